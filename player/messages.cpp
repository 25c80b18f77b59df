#include "player/messages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "os/ipc.h"
#include "os/text.h"
#include "player/config.h"
#include "player/listing.h"
#include "player/options.h"
#include "player/words.h"
#include "playlist/playlist.h"
#include "sound/sound.h"
#include "terminal/terminal.h"

namespace vorl {

namespace {

// Writes `rest` only on a match, so the caller may cut the argument there; a message that is just
// the prefix gives an empty argument.
bool STARTSWITH(const std::string& s, std::string_view prefix, size_t& rest) {
  if (!s.starts_with(prefix)) return false;
  rest = prefix.size();
  return true;
}

// The default bank is chosen by passing the empty path. A name that is no file returns early,
// leaving both the bank and the track as they were.
void SOUNDBANKMESSAGE(Player& p, std::string SBFILE) {
  if (SBFILE == kDefaultBank) {
    LOADSOUNDBANK("");
  } else if (ISFILE(SBFILE)) {
    LOADSOUNDBANK(SBFILE);
  } else {
    return;
  }
  if (p.MUSICHANDLE == 0 || sound_playing(p.MUSICHANDLE) == 0) return;
  // The bank belongs to the opened sound, so a playing track is reopened to hear it.
  double TMPPOS = sound_elapsed(p.MUSICHANDLE);
  // The position had to be read before this, because the handle is given up here. Zeroing it makes
  // a failed reopen look like no track.
  sound_stop(p.MUSICHANDLE);
  sound_close(p.MUSICHANDLE);
  p.MUSICHANDLE = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (p.I >= 0 && p.I < static_cast<int32_t>(p.FILE.size())) p.MUSICHANDLE = sound_open(p.FILE[p.I]);
  if (p.MUSICHANDLE != 0) {
    sound_set_volume(p.MUSICHANDLE, p.VOLUME);
    sound_seek(p.MUSICHANDLE, TMPPOS);
    sound_play(p.MUSICHANDLE);
  } else {
    p.GOTOIDLE = -1;
  }
}

// The lines that an expansion prints ("Not found: ", "Not readable: ") start where the
// cursor stands, on the status display, and would leave the rest of its two rows
// around them. The rows are erased first; the status step draws them anew below.
void erase_display(const Player& p) {
  if (p.NOOUTPUT != 0) return;
  std::string erase = CLEARREST() + "\n" + CLEARREST() + CURSORBACK();
  std::fputs(erase.c_str(), stdout);
  std::fflush(stdout);
}

void ADDMESSAGE(Player& p, const std::string& arg) {
  std::string NEW_FILE = std::string(vorl_trimspaces(arg));
  int32_t BEFORE = p.NFILES;
  RESETVISITED();
  erase_display(p);
  ADDPATH(p.FILE, p.NFILES, NEW_FILE);
  if (p.MUSICHANDLE == 0 && p.NFILES > BEFORE) {
    p.I = BEFORE - 1;
    p.PLAYNEXT = 1;
    p.FAILCOUNT = 0;
  }
}

// The path is tested before the list is emptied, so a wrong path keeps the old list. The loaded
// track is not closed here; the pending move replaces it.
void REPLACEMESSAGE(Player& p, const std::string& arg) {
  std::string REPLACE_FILE = std::string(vorl_trimspaces(arg));
  if (!PATHEXISTS(REPLACE_FILE)) return;
  p.NFILES = 0;
  RESETVISITED();
  erase_display(p);
  ADDPATH(p.FILE, p.NFILES, REPLACE_FILE);
  if (p.NFILES > 0) {
    // The whole list may be shuffled, since no entry of the new list is playing yet.
    if (p.SHUFFLE == -1) SHUFFLEARRAY(p.FILE, p.NFILES);
    p.I = -1;
    p.PLAYNEXT = 1;
    p.FAILCOUNT = 0;
  }
}

void CARRYOUTCOMMAND(Player& p, Command command) {
  switch (command) {
    case Command::next:
      p.PLAYNEXT = 1;
      break;
    case Command::prev:
      p.PLAYNEXT = -1;
      break;
    case Command::play:
      if (p.MUSICHANDLE == 0) {
        if (p.NFILES > 0) {
          p.I = -1;
          p.PLAYNEXT = 1;
        }
      } else if (sound_playing(p.MUSICHANDLE) == 0) {
        sound_play(p.MUSICHANDLE);
        p.STATE = "playing ";
      }
      break;
    case Command::pause:
      if (p.MUSICHANDLE != 0 && sound_playing(p.MUSICHANDLE) != 0) {
        sound_pause(p.MUSICHANDLE);
        p.STATE = "paused  ";
      }
      break;
    case Command::stop:
      if (p.MUSICHANDLE != 0) {
        sound_stop(p.MUSICHANDLE);
        p.STATE = "stopped ";
      }
      break;
    case Command::quit:
      // The same key code that ends the loop from the keyboard.
      p.KEYIN = 27;
      break;
    case Command::repeat:
      p.REPEAT = -1;
      break;
    case Command::repeat1:
      p.REPEAT = 1;
      break;
    case Command::repeatoff:
      p.REPEAT = 0;
      break;
    case Command::shuffle:
      if (p.MUSICHANDLE != 0)
        SHUFFLEARRAYEXCEPT(p.FILE, p.NFILES, p.I);
      else
        SHUFFLEARRAY(p.FILE, p.NFILES);
      break;
    case Command::nyan:
      // Flips every bit, which switches between the two flag values: ~0 is -1 and ~-1 is 0.
      p.NYAN = static_cast<int16_t>(~p.NYAN);
      break;
    case Command::nyanoff:
      p.NYAN = 0;
      break;
  }
}

}  // namespace

void CARRYOUTMESSAGE(Player& p, const std::string& CLIENT_CMD) {
  const std::string& m = CLIENT_CMD;
  size_t at = 0;
  if (const RemoteWord* word = word_of_message(m)) {
    CARRYOUTCOMMAND(p, word->command);
  } else if (STARTSWITH(m, kSoundbankMessage, at)) {
    SOUNDBANKMESSAGE(p, m.substr(at));
  } else if (STARTSWITH(m, kWidthMessage, at)) {
    std::string MSGARG = m.substr(at);
    // Text that is no number is dropped silently, leaving the current width.
    if (ISNUMBER(MSGARG) != 0) p.MAXWIDTH = WIDTHCONV(READNUMBER(MSGARG));
  } else if (STARTSWITH(m, kVolumeMessage, at)) {
    std::string MSGARG = m.substr(at);
    if (ISNUMBER(MSGARG) != 0) {
      p.VOLUME = VOLUMECONV(READNUMBER(MSGARG));
      if (p.MUSICHANDLE != 0) sound_set_volume(p.MUSICHANDLE, p.VOLUME);
    }
  } else if (STARTSWITH(m, kAddMessage, at)) {
    ADDMESSAGE(p, m.substr(at));
  } else if (STARTSWITH(m, kReplaceMessage, at)) {
    REPLACEMESSAGE(p, m.substr(at));
  } else if (STARTSWITH(m, kPlaylistMessage, at)) {
    WRITEPLAYLIST(p, m.substr(at));
  }
}

void MESSAGESTEP(Player& p) {
  // The longest message the channel carries, and the zero byte after it.
  constexpr int32_t SIZE = IPC_MESSAGE_MAX + 1;
  char INCOMING_BUF[SIZE + 1];
  std::fill(INCOMING_BUF, INCOMING_BUF + SIZE, ' ');
  INCOMING_BUF[SIZE] = 0;
  // The channel copies at most SIZE - 1 bytes, which is exactly IPC_MESSAGE_MAX, so the longest
  // message fits with its zero byte.
  int32_t MSG_LEN = ipc_check_message(INCOMING_BUF, SIZE);
  if (MSG_LEN <= 0) return;
  // Built from the count, so the blanks that filled the buffer never become part of the message.
  CARRYOUTMESSAGE(p, std::string(INCOMING_BUF, static_cast<size_t>(MSG_LEN)));
}

}  // namespace vorl
