#include "player/remote.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// A remote control's own failures go to standard error, apart from what it was asked.
void COMPLAIN(const char* line) { std::fprintf(stderr, "%s\n", line); }

const char* const TOO_LONG = "vorl: the command is too long to send to the player; nothing was sent.";
const char* const NOT_TAKEN = "vorl: the player did not take the command; it was not carried out.";

// A message that found no player is tried on whoever has taken the channel first (a
// player started at that moment), this many times at most.
const int SUCCESSOR_TRIES = 5;

// Sends the messages of a series, spaced a tenth of a second apart (and once more after
// the last when `pause_after`); none of them when one is longer than the channel
// carries, and none after one that could not be delivered (the rest would fare no
// better). Answers as REMOTECONTROL does.
int32_t SENDSERIES(const std::vector<std::string>& series, bool pause_after) {
  for (const std::string& message : series) {
    if (message.size() > static_cast<size_t>(IPC_MESSAGE_MAX)) {
      COMPLAIN(TOO_LONG);
      return 0;
    }
  }
  for (size_t k = 0; k < series.size(); ++k) {
    if (k > 0) PAUSE();
    Sent sent = REMOTESEND(series[k]);
    if (!sent.taken) return sent.channel;
  }
  if (pause_after && !series.empty()) PAUSE();
  return 0;
}

}  // namespace

Sent REMOTESEND(const std::string& message) {
  Sent sent;
  for (int tries = 1;; ++tries) {
    switch (ipc_send_message(message)) {
      case Delivery::Taken:
      case Delivery::Queued:
        sent.taken = true;
        return sent;
      case Delivery::TooLong:
        COMPLAIN(TOO_LONG);
        return sent;
      case Delivery::Unreachable:
        COMPLAIN(NOT_TAKEN);
        return sent;
      case Delivery::NoPlayer:
        break;
    }
    // Started now, this process would be the player: so it is.
    sent.channel = ipc_init();
    if (sent.channel != 0) return sent;
    if (tries == SUCCESSOR_TRIES) {
      COMPLAIN(NOT_TAKEN);
      return sent;
    }
  }
}

int32_t REMOTECONTROL(int argc, char** argv) {
  auto ARG = [&](int n) { return n < argc ? std::string(argv[n]) : std::string(); };
  const std::string first = ARG(1);
  std::string CMD_MSG;

  if (first.empty()) {
    vorl_printline("vorl is already running. Give me something to do, e.g. vorl <file>, --next, --pause, --quit");
    return 0;
  }
  if (first == "--server") {
    vorl_printline("vorl server is already running.");
    return 0;
  }
  if (first == "--soundbank") {
    if (argc < 3) {
      vorl_printline("error: --soundbank needs a file (or 'default')");
      return 0;
    }
    const std::string bank = ARG(2);
    CMD_MSG = std::string(kSoundbankMessage) + (bank == kDefaultBank ? bank : ABSPATH(bank));
  } else if (first == "-v" || first == "--volume") {
    if (argc < 3 || ISNUMBER(ARG(2)) == 0) {
      vorl_printline("error: --volume needs a number (0-100)");
      return 0;
    }
    CMD_MSG = std::string(kVolumeMessage) + ARG(2);
  } else if (first == "-w" || first == "--width") {
    if (argc < 3 || ISNUMBER(ARG(2)) == 0) {
      vorl_printline("error: --width needs a number (0 = full width)");
      return 0;
    }
    CMD_MSG = std::string(kWidthMessage) + ARG(2);
  } else if (const RemoteWord* word = word_of_option(first)) {
    CMD_MSG = word->message;
  } else if (first == "--add") {
    std::vector<std::string> series;
    for (int ARGINDEX = 2; ARGINDEX < argc; ++ARGINDEX) series.push_back(std::string(kAddMessage) + ABSPATH(ARG(ARGINDEX)));
    return SENDSERIES(series, true);
  } else if (first == "--playlist") {
    return REMOTEPLAYLIST();
  } else {
    std::vector<std::string> series = {std::string(kReplaceMessage) + ABSPATH(first)};
    for (int ARGINDEX = 2; ARGINDEX < argc; ++ARGINDEX) series.push_back(std::string(kAddMessage) + ABSPATH(ARG(ARGINDEX)));
    return SENDSERIES(series, false);
  }
  return SENDSERIES({CMD_MSG}, false);
}

}  // namespace vorl
