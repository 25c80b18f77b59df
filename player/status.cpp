#include "player/status.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unistd.h>

#include <cstdio>

#include "os/console.h"
#include "os/file.h"
#include "sound/sound.h"
#include "terminal/terminal.h"

namespace vorl {

// A count stored in a 16-bit integer keeps its low 16 bits.
static int16_t low16(int32_t value) { return static_cast<int16_t>(value); }

static void work_out_progress(Player& p) {
  if (p.MUSICHANDLE == 0) {
    p.PROGRESS = "";
    p.PERCENT = 0;
    return;
  }
  p.PROGRESS = p.TIMEVIS == 1 ? " -" : " ";
  const double length = sound_length(p.MUSICHANDLE);
  const double elapsed = sound_elapsed(p.MUSICHANDLE);
  p.PROGRESS += p.TIMEVIS == 1 ? TIMELEFT(length, elapsed) : TIMEELAPSED(elapsed);
  if (length > 0) {
    int16_t percent = TOINT16(elapsed / length * 100);
    p.PERCENT = percent > 100 ? 100 : percent < 0 ? 0 : percent;
  } else {
    p.PERCENT = 0;
  }
}

static bool beginning(unsigned char b) { return (b & 0xC0) != 0x80; }

static int32_t clamp32(size_t n) {
  return n > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// Keeps PADDEDTITLE the ring of SONGNAME, with the positions and columns of its code
// points. The walk is done once per title; later passes only compare the two texts.
static void follow_title(Player& p) {
  const std::string& title = p.SONGNAME;
  std::string& ring = p.PADDEDTITLE;
  if (ring.size() == title.size() + 1 && ring.back() == ' ' &&
      ring.compare(0, title.size(), title) == 0 &&
      p.RINGSTARTS.size() == size_t(p.PADDEDLENGTH) + 1)
    return;
  ring.assign(title);
  ring += ' ';
  p.RINGSTARTS.clear();
  p.RINGWIDTHS.clear();
  size_t columns = 0;
  size_t at = 0;
  // Continuation bytes before the first beginning byte belong to no code point.
  while (at < ring.size() && !beginning(static_cast<unsigned char>(ring[at]))) ++at;
  while (at < ring.size()) {
    size_t end = at + 1;
    while (end < ring.size() && !beginning(static_cast<unsigned char>(ring[end]))) ++end;
    // Measured by the display's own rule, one code point at a time.
    auto w = static_cast<uint8_t>(UWIDTH(ring.substr(at, end - at)));
    p.RINGSTARTS.push_back(at);
    p.RINGWIDTHS.push_back(w);
    columns += w;
    at = end;
  }
  p.RINGSTARTS.push_back(ring.size());
  p.PADDEDLENGTH = clamp32(p.RINGWIDTHS.size());
  p.RINGCOLUMNS = clamp32(columns);
}

// The title window of this pass; moves the scrolling title on every fourth pass.
static void work_out_title(Player& p) {
  if (p.CURRENTSONGWIDTH <= p.MAXTITLEWIDTH) {
    p.VISIBLETITLE = p.SONGNAME;
    p.MARQUEEOFFSET = 0;
    return;
  }
  // The window runs through the ring from MARQUEEOFFSET, one code point at a time, and
  // on from the ring's end to its beginning; the bytes are taken a stretch at a time.
  const int64_t length = p.PADDEDLENGTH;
  const std::string& ring = p.PADDEDTITLE;
  int64_t k = (int64_t(p.MARQUEEOFFSET) % length + length) % length;
  int64_t stretch = k;
  int32_t added_width = 0;
  p.VISIBLETITLE.clear();
  while (added_width < p.MAXTITLEWIDTH) {
    int32_t w = p.RINGWIDTHS[size_t(k)];
    // A wide code point never goes into the last free column.
    if (added_width + w > p.MAXTITLEWIDTH) break;
    added_width += w;
    if (++k == length) {
      p.VISIBLETITLE.append(ring, p.RINGSTARTS[size_t(stretch)], ring.size() - p.RINGSTARTS[size_t(stretch)]);
      stretch = k = 0;
    }
  }
  size_t from = p.RINGSTARTS[size_t(stretch)];
  p.VISIBLETITLE.append(ring, from, p.RINGSTARTS[size_t(k)] - from);
  if (added_width < p.MAXTITLEWIDTH) p.VISIBLETITLE.append(size_t(p.MAXTITLEWIDTH - added_width), ' ');
  p.MARQUEEFRAME = low16(p.MARQUEEFRAME + 1);
  if (p.MARQUEEFRAME % 4 == 0) {
    p.MARQUEEOFFSET = p.MARQUEEOFFSET + 1;
    if (p.MARQUEEOFFSET >= p.PADDEDLENGTH) p.MARQUEEOFFSET = 0;
  }
}

// The frame as a terminal `columns` wide takes it without wrapping: each line's text
// ends with the last code point that fits, and every sequence stays, so the colours
// and the cursor's moves are those of the whole frame. A line that wrapped would push
// each later frame one row lower. The title line is measured by the display's rule (a
// stray continuation byte, which a terminal shows as a mark, as one column); the bar's
// glyphs are one column each, as the bar is laid out.
static void cut_to_terminal(std::string& frame, int32_t columns) {
  std::string out;
  out.reserve(frame.size());
  int32_t used = 0;
  bool bar = false;
  bool full = false;  // a code point did not fit: the rest of the line's text goes
  for (size_t i = 0; i < frame.size();) {
    if (frame[i] == '\x1b') {
      // ESC "[", parameters, then the final byte.
      size_t end = i + 2;
      while (end < frame.size() && !(frame[end] >= 0x40 && frame[end] <= 0x7E)) ++end;
      end = std::min(end + 1, frame.size());
      out.append(frame, i, end - i);
      i = end;
      continue;
    }
    if (frame[i] == '\n') {
      out += '\n';
      used = 0;
      bar = true;
      full = false;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < frame.size() && !beginning(static_cast<unsigned char>(frame[end]))) ++end;
    const int32_t w = bar ? 1 : std::max<int32_t>(UWIDTH(frame.substr(i, end - i)), 1);
    if (!full && used + w <= columns) {
      out.append(frame, i, end - i);
      used += w;
    } else {
      full = true;
    }
    i = end;
  }
  frame.swap(out);
}

void COMPOSESTATUS(Player& p, int32_t width, std::string& frame) {
  frame.clear();
  work_out_progress(p);
  if (p.NOOUTPUT != 0) return;

  // The sequences of the display, made once.
  static const std::string state_colour = TERMCOLOR(7);
  static const std::string title_colour = TERMCOLOR(3);
  static const std::string clear_rest = CLEARREST();
  static const std::string cursor_back = CURSORBACK();

  p.TW = low16(width);
  if (p.MAXWIDTH > 0 && p.MAXWIDTH < p.TW) p.TW = p.MAXWIDTH;
  if (p.TW < 1) p.TW = 1;
  const int32_t fixed = UWIDTH(p.STATE) + UWIDTH(p.PROGRESS);
  p.FIXEDWIDTH = low16(fixed);
  p.MAXTITLEWIDTH = low16(p.TW - p.FIXEDWIDTH);
  if (p.MAXTITLEWIDTH < 1) p.MAXTITLEWIDTH = 1;
  follow_title(p);
  p.CURRENTSONGWIDTH = p.RINGCOLUMNS - 1;  // the ring's blank is one column
  work_out_title(p);

  frame.reserve(64 + p.VISIBLETITLE.size() + 3 * size_t(p.TW));
  frame += state_colour;
  frame += p.STATE;
  if (p.NYAN == -1) {
    frame += ANIMATEDRAINBOWTEXT(p.VISIBLETITLE);
  } else {
    frame += title_colour;
    frame += p.VISIBLETITLE;
  }
  frame += state_colour;
  frame += p.PROGRESS;
  frame += clear_rest;
  frame += '\n';
  // The window is exactly MAXTITLEWIDTH columns wide while the title scrolls, and the
  // title itself otherwise: the bar is as wide as the title line.
  const bool scrolled = p.CURRENTSONGWIDTH > p.MAXTITLEWIDTH;
  const int32_t shown = scrolled ? int32_t(p.MAXTITLEWIDTH) : p.CURRENTSONGWIDTH;
  p.PROGRESSBAR.clear();
  APPENDBAR(p.PROGRESSBAR, int32_t(std::min<int64_t>(int64_t(fixed) + shown, INT32_MAX)), p.PERCENT, 11, 7);
  frame += p.PROGRESSBAR;
  frame += clear_rest;
  frame += cursor_back;
  // Both lines are as wide as the fixed part and the title's window, which is at least
  // one column: wider than a terminal narrower than that. An unknown width (no
  // terminal, or one that reports 0 columns) cuts nothing.
  if (width >= 1 && int64_t(fixed) + shown > width) cut_to_terminal(frame, width);
}

std::string STATUSFRAME(Player& p, int32_t width) {
  std::string frame;
  COMPOSESTATUS(p, width, frame);
  return frame;
}

void STATUSSTEP(Player& p) {
  // The width is asked only for a pass that draws.
  // One buffer for the whole run: a pass composes into the room the last one left.
  static std::string frame;
  COMPOSESTATUS(p, p.NOOUTPUT == 0 ? termwidth() : -1, frame);
  if (frame.empty()) return;
  // One write per pass, so the terminal never shows half a frame: stdio would split a
  // line-buffered frame at its line end. Whatever stdio still holds goes out first.
  std::fflush(stdout);
  os::write_all(STDOUT_FILENO, frame);  // a console that takes nothing loses the frame
}

}  // namespace vorl
