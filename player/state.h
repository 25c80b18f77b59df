// The player state: one set of variables that lives for the whole run. Flags hold -1
// for on and 0 for off; every value starts at 0 or the empty text and start-up gives
// the settings their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playlist/playlist.h"

namespace vorl {

struct Player {
  Playlist FILE;            // the playlist in play order; its size is the slot count
  int32_t NFILES = 0;       // entries in use
  int32_t IPC_STATUS = 0;   // 1 player, 0 remote control, -1 failure

  float VOLUME = 0;         // 0.0 to 1.0
  int16_t REPEAT = 0;       // 0 off, -1 repeat all, 1 repeat one
  int16_t SHUFFLE = 0;
  int16_t NOOUTPUT = 0;
  int16_t TIMEVIS = 0;      // 1 time left, -1 time played
  int16_t NYAN = 0;         // rainbow title
  int16_t SERVER = 0;       // stay alive when idle
  int16_t MAXWIDTH = 0;     // cap of the status width, 0 = none

  int32_t MARQUEEOFFSET = 0;  // code point at which the scrolling title starts
  int16_t MARQUEEFRAME = 0;   // frame count of the scrolling title

  int32_t I = 0;            // current index into FILE
  int32_t MUSICHANDLE = 0;  // sound handle of the loaded track, 0 = none
  int32_t NEWHANDLE = 0;    // handle being opened by the track change
  int16_t KEYIN = 0;        // key code of the current pass; 27 ends the loop
  int16_t PLAYNEXT = 0;     // pending move: 1 next, -1 previous, 0 none
  int16_t AUTONEXT = 0;     // the pending move comes from a natural end
  int32_t FAILCOUNT = 0;    // entries in a row that failed to open
  int16_t GOTOIDLE = 0;     // request to become idle
  std::string LASTERR;      // last "Error: could not open file " message, or why there is no sound

  std::string STATE;        // "waiting ", "playing ", "paused  " or "stopped "
  std::string SONGNAME;     // the title shown on the title line
  std::string ARTISTNAME;
  std::string SONGTITLE;

  // Worked out by the status step and kept from pass to pass.
  std::string PROGRESS;       // "" without a track, else " -" or " " and a time text
  int16_t PERCENT = 0;        // share played, 0 to 100
  int16_t TW = 0;             // display width of the pass, at least 1
  int16_t FIXEDWIDTH = 0;     // columns of STATE plus columns of PROGRESS
  int16_t MAXTITLEWIDTH = 0;  // columns left for the title, at least 1
  // The title's counts are exact whatever its length (a tag may hold megabytes): a
  // count kept in 16 bits would wrap and leave no window, or a window of nothing.
  int32_t CURRENTSONGWIDTH = 0;
  std::string VISIBLETITLE;   // the title as shown in the pass
  std::string PADDEDTITLE;    // SONGNAME and one blank: the ring the scrolling title runs through
  int32_t PADDEDLENGTH = 0;   // code points of PADDEDTITLE
  // The ring's code points, found once per title so that a pass cuts its window by
  // position instead of walking the title: where each begins in PADDEDTITLE (one entry
  // more, the ring's end), its columns, and the columns of the whole ring.
  std::vector<size_t> RINGSTARTS;
  std::vector<uint8_t> RINGWIDTHS;
  int32_t RINGCOLUMNS = 0;
  std::string PROGRESSBAR;
};

}  // namespace vorl
