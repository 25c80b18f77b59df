/*
 * Turns the command line into settings and playlist entries, working from left to right. Options
 * write straight into Player, so a later one overrides an earlier one, and any argument that is no
 * known option is expanded as a path. The first bad value stops the walk, with the earlier changes
 * kept.
 */
#include "player/options.h"

#include <cstdio>

#include "player/config.h"
#include "os/console.h"
#include "playlist/playlist.h"
#include "sound/sound.h"

namespace vorl {

bool COMMANDLINEWALK(Player& p, int argc, char** argv) {
  const int32_t n = argc > 0 ? argc - 1 : 0;
  // Asking for an argument after the last gives the empty text.
  auto arg = [&](int32_t k) -> std::string { return k >= 1 && k <= n ? argv[k] : ""; };

  for (p.I = 1; p.I <= n; ++p.I) {
    const std::string a = arg(p.I);
    if (a == "-v" || a == "--volume") {
      if (!(p.I < n && ISNUMBER(arg(p.I + 1)))) {
        vorl_printline("error: -v/--volume needs a number (0-100)");
        return false;
      }
      ++p.I;
      p.VOLUME = VOLUMECONV(READNUMBER(arg(p.I)));
    } else if (a == "-w" || a == "--width") {
      if (!(p.I < n && ISNUMBER(arg(p.I + 1)))) {
        vorl_printline("error: -w/--width needs a number (0 = full width)");
        return false;
      }
      p.MAXWIDTH = WIDTHCONV(READNUMBER(arg(p.I + 1)));
      ++p.I;
    } else if (a == "-s" || a == "--shuffle") {
      p.SHUFFLE = -1;
    } else if (a == "-n" || a == "--nooutput") {
      p.NOOUTPUT = -1;
    } else if (a == "-N" || a == "--nyan") {
      p.NYAN = -1;
    } else if (a == "--server") {
      p.SERVER = -1;
    } else if (a == "-r" || a == "--repeat") {
      // Only a following "1" is consumed: "-r 1" repeats one track, while "-r 2" repeats all and
      // leaves "2" to be taken as a path.
      if (arg(p.I + 1) == "1") {
        p.REPEAT = 1;
        ++p.I;
      } else {
        p.REPEAT = -1;
      }
    } else if (a == "-b" || a == "--soundbank") {
      if (!(p.I < n && ISFILE(arg(p.I + 1)))) {
        vorl_printline("error loading soundbank");
        return false;
      }
      LOADSOUNDBANK(arg(p.I + 1));
      ++p.I;
    } else {
      // Each path is expanded on its own, so a folder named twice is listed twice.
      RESETVISITED();
      ADDPATH(p.FILE, p.NFILES, a);
    }
  }
  return true;
}

// Accepts blanks around the text, one leading sign and at most one point: " -3.5 " passes, while
// "1.2.3", "1e3", "+" and the empty text do not.
float ISNUMBER(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && s[begin] == ' ') ++begin;
  while (end > begin && s[end - 1] == ' ') --end;
  if (begin == end) return 0;
  if (s[begin] == '+' || s[begin] == '-') ++begin;
  if (begin == end) return 0;
  int points = 0;
  for (size_t i = begin; i < end; ++i) {
    if (s[i] == '.') {
      if (++points > 1) return 0;
    } else if (s[i] < '0' || s[i] > '9') {
      return 0;
    }
  }
  return -1;
}

void LOADSOUNDBANK(const std::string& path) { sound_set_midi_bank(path); }

}  // namespace vorl
