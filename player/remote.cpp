#include "player/remote.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "os/console.h"
#include "os/ipc.h"
#include "player/listing.h"
#include "player/options.h"
#include "player/words.h"
#include "playlist/playlist.h"

namespace vorl {

namespace {

// Spaces the messages of a series so the player is listening again for the next one.
void PAUSE() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

void REMOTECONTROL(int argc, char** argv) {
  auto ARG = [&](int n) { return n < argc ? std::string(argv[n]) : std::string(); };
  const std::string first = ARG(1);
  std::string CMD_MSG;

  if (first.empty()) {
    vorl_printline("vorl is already running. Give me something to do, e.g. vorl <file>, --next, --pause, --quit");
    return;
  }
  if (first == "--server") {
    vorl_printline("vorl server is already running.");
    return;
  }
  if (first == "--soundbank") {
    if (argc < 3) {
      vorl_printline("error: --soundbank needs a file (or 'default')");
      return;
    }
    const std::string bank = ARG(2);
    CMD_MSG = std::string(kSoundbankMessage) + (bank == kDefaultBank ? bank : ABSPATH(bank));
  } else if (first == "-v" || first == "--volume") {
    if (argc < 3 || ISNUMBER(ARG(2)) == 0) {
      vorl_printline("error: --volume needs a number (0-100)");
      return;
    }
    CMD_MSG = std::string(kVolumeMessage) + ARG(2);
  } else if (first == "-w" || first == "--width") {
    if (argc < 3 || ISNUMBER(ARG(2)) == 0) {
      vorl_printline("error: --width needs a number (0 = full width)");
      return;
    }
    CMD_MSG = std::string(kWidthMessage) + ARG(2);
  } else if (const RemoteWord* word = word_of_option(first)) {
    CMD_MSG = word->message;
  } else if (first == "--add") {
    for (int ARGINDEX = 2; ARGINDEX < argc; ++ARGINDEX) {
      ipc_send_message(std::string(kAddMessage) + ABSPATH(ARG(ARGINDEX)));
      PAUSE();
    }
    return;
  } else if (first == "--playlist") {
    REMOTEPLAYLIST();
    return;
  } else {
    ipc_send_message(std::string(kReplaceMessage) + ABSPATH(first));
    for (int ARGINDEX = 2; ARGINDEX < argc; ++ARGINDEX) {
      PAUSE();
      ipc_send_message(std::string(kAddMessage) + ABSPATH(ARG(ARGINDEX)));
    }
    return;
  }
  ipc_send_message(CMD_MSG);
}

}  // namespace vorl
