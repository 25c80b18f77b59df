#include "player/status.h"

#include <cmath>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "player/os/console.h"
#include "sound/sound.h"
#include "terminal/terminal.h"

namespace vorl {

int16_t TOINT16(double value) {
  float single = static_cast<float>(value);
  float rounded = std::nearbyint(single);  // the default rounding: ties to even
  if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

// A count stored in a 16-bit integer keeps its low 16 bits.
static int16_t low16(int32_t value) { return static_cast<int16_t>(value); }

static void work_out_progress(Player& p) {
  if (p.MUSICHANDLE == 0) {
    p.PROGRESS = "";
    p.PERCENT = 0;
    return;
  }
  p.PROGRESS = p.TIMEVIS == 1 ? " -" : " ";
  p.PROGRESS += p.TIMEVIS == 1 ? TIMELEFT(p.MUSICHANDLE) : TIMEELAPSED(p.MUSICHANDLE);
  double length = sound_length(p.MUSICHANDLE);
  if (length > 0) {
    int16_t percent = TOINT16(sound_elapsed(p.MUSICHANDLE) / length * 100);
    p.PERCENT = percent > 100 ? 100 : percent < 0 ? 0 : percent;
  } else {
    p.PERCENT = 0;
  }
}

// The title window of this pass; moves the scrolling title on every fourth pass.
static void work_out_title(Player& p) {
  if (p.CURRENTSONGWIDTH <= p.MAXTITLEWIDTH) {
    p.VISIBLETITLE = p.SONGNAME;
    p.MARQUEEOFFSET = 0;
    return;
  }
  p.PADDEDTITLE = p.SONGNAME + " ";
  p.PADDEDLENGTH = low16(ULEN(p.PADDEDTITLE));
  p.VISIBLETITLE = "";
  int16_t added_width = 0;
  int16_t idx = 0;
  while (added_width < p.MAXTITLEWIDTH) {
    int32_t charidx = (int32_t(p.MARQUEEOFFSET) + idx) % p.PADDEDLENGTH + 1;
    std::string next = UMID(p.PADDEDTITLE, charidx, 1);
    int32_t w = UWIDTH(next);
    // A wide code point never goes into the last free column; a code point that
    // measures nothing would never fill the window.
    if (added_width + w > p.MAXTITLEWIDTH || w < 1) break;
    p.VISIBLETITLE += next;
    added_width = low16(added_width + w);
    idx = low16(idx + 1);
  }
  if (added_width < p.MAXTITLEWIDTH) p.VISIBLETITLE.append(size_t(p.MAXTITLEWIDTH - added_width), ' ');
  p.MARQUEEFRAME = low16(p.MARQUEEFRAME + 1);
  if (p.MARQUEEFRAME % 4 == 0) {
    p.MARQUEEOFFSET = low16(p.MARQUEEOFFSET + 1);
    if (p.MARQUEEOFFSET >= p.PADDEDLENGTH) p.MARQUEEOFFSET = 0;
  }
}

std::string STATUSFRAME(Player& p, int32_t width) {
  work_out_progress(p);
  if (p.NOOUTPUT != 0) return "";

  p.TW = low16(width);
  if (p.MAXWIDTH > 0 && p.MAXWIDTH < p.TW) p.TW = p.MAXWIDTH;
  if (p.TW < 1) p.TW = 1;
  p.FIXEDWIDTH = low16(UWIDTH(p.STATE) + UWIDTH(p.PROGRESS));
  p.MAXTITLEWIDTH = low16(p.TW - p.FIXEDWIDTH);
  if (p.MAXTITLEWIDTH < 1) p.MAXTITLEWIDTH = 1;
  p.CURRENTSONGWIDTH = low16(UWIDTH(p.SONGNAME));
  work_out_title(p);

  std::string frame = TERMCOLOR(7) + p.STATE;
  if (p.NYAN == -1)
    frame += ANIMATEDRAINBOWTEXT(p.VISIBLETITLE);
  else
    frame += TERMCOLOR(3) + p.VISIBLETITLE;
  frame += TERMCOLOR(7) + p.PROGRESS + CLEARREST() + "\n";
  p.PROGRESSBAR = BAR(low16(UWIDTH(p.STATE) + UWIDTH(p.VISIBLETITLE) + UWIDTH(p.PROGRESS)),
                      p.PERCENT, 11, 7);
  frame += p.PROGRESSBAR + CLEARREST() + CURSORBACK();
  return frame;
}

void STATUSSTEP(Player& p) {
  // The width is asked only for a pass that draws.
  std::string frame = STATUSFRAME(p, p.NOOUTPUT == 0 ? termwidth() : -1);
  if (frame.empty()) return;
  // One write per pass, so the terminal never shows half a frame: stdio would split a
  // line-buffered frame at its line end. Whatever stdio still holds goes out first.
  std::fflush(stdout);
  const char* data = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a console that takes nothing loses the frame
    data += n;
    left -= size_t(n);
  }
}

}  // namespace vorl
