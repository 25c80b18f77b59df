/*
 * Replays the player's terminal output and answers questions about it, either by drawing the bytes
 * into a grid of cells or by searching the raw byte stream for status frames. Screen::feed splits
 * the stream into code points, controls and escape sequences, and put, line_feed and sequence
 * apply them to one shared cursor and grid. The frame functions work on PtyProcess::output()
 * instead, using byte offsets that callers pass from one call to the next; scan_rows does the
 * finding and parse_status_row the reading. The remaining functions write tracks, start the binary
 * in a sandbox and check how it left the terminal and the control channel.
 */
#include "tests/e2e/screen.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/audio_files.h"

namespace e2e {

namespace {

// UTF-8 bytes of the form 10xxxxxx, which carry on a code point and do not open one.
bool continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Length of the UTF-8 code point a lead byte opens (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  // Tested from the longest form down, since each lower test would also accept the leads of the
  // longer ones. A continuation byte met out of place falls through to 1, so feed still moves on
  // past it.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Expects one whole code point as code_points or feed cuts it. The bytes E4 BD A0 give 0x4, then
// 0x13D, then 0x4F60.
uint32_t decode(const std::string& cp) {
  unsigned char lead = static_cast<unsigned char>(cp[0]);
  if (cp.size() == 1) return lead;
  // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  uint32_t value = lead & (0xFF >> (cp.size() + 1));
  for (size_t i = 1; i < cp.size(); ++i) value = (value << 6) | (static_cast<unsigned char>(cp[i]) & 0x3F);
  return value;
}

// The player's rule.
int player_width_of(const std::string& cp) { return decode(cp) > 0x1100 ? 2 : 1; }

// A terminal's rule: two columns for the East Asian wide and fullwidth ranges and the
// emoji, one for everything else (box drawing, such as the bar's glyph, included).
int terminal_width_of(const std::string& cp) {
  // Both ends of a range are included. U+2501 lies in none of them and gets one column here, while
  // player_width_of gives it two, so widths from display_width and columns from Screen are not
  // interchangeable.
  static const uint32_t wide[][2] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  uint32_t v = decode(cp);
  for (const auto& range : wide)
    if (v >= range[0] && v <= range[1]) return 2;
  return 1;
}

}  // namespace

// Grouping goes by continuation bytes alone and does not look at the length the lead byte
// announces. A continuation byte at the very start has nothing to join and becomes an entry of its
// own.
std::vector<std::string> code_points(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i])) && !out.empty())
      out.back() += text[i];
    else
      out.emplace_back(1, text[i]);
  }
  return out;
}

// Escape sequences would be counted as ordinary characters, so text with colours has to go through
// strip_sequences first, as title_line_widths does.
int display_width(const std::string& text) {
  int w = 0;
  for (const auto& cp : code_points(text)) w += player_width_of(cp);
  return w;
}

std::string strip_sequences(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    // A sequence opened by ESC [ runs up to its final byte, 0x40 to 0x7E; digits and semicolons
    // lie below that range. One cut off by the end of the text is dropped whole.
    if (i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      // Leaves i on the final byte, which the loop's own increment then steps over.
      i = j;
    } else {
      // Any other escape is taken to be two bytes long.
      ++i;
    }
  }
  return out;
}

Screen::Screen(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(size_t(rows), std::vector<std::string>(size_t(columns), " ")) {}

// Cells beyond the new width are lost, and widening again brings back blanks. A cursor at column
// 60 of 80 ends up at 39 when the width becomes 40.
void Screen::resize(int columns) {
  for (auto& r : cells_) r.resize(size_t(columns), " ");
  columns_ = columns;
  if (column_ >= columns_) column_ = columns_ - 1;
  wrap_pending_ = false;
}

// Moves down without touching the column; the return to column 0 comes from a CR in the stream or
// from put when it wraps.
void Screen::line_feed() {
  wrap_pending_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // On the bottom row the cursor stays where it is and the content moves up by one: the top row
  // goes and a blank one joins below.
  cells_.erase(cells_.begin());
  cells_.emplace_back(size_t(columns_), " ");
  ++scrolled_;
}

void Screen::put(const std::string& cp, int width) {
  // The wrap is put off until the next character arrives, so a row filled exactly to its last
  // column does not move the cursor down. A wide character also wraps when only one column is
  // left: at column 79 of 80, 79 + 2 is more than 80.
  if (wrap_pending_ || column_ + width > columns_) {
    column_ = 0;
    line_feed();
  }
  auto& r = cells_[size_t(row_)];
  r[size_t(column_)] = cp;
  // The empty string keeps the right half in use for used_columns while adding nothing to text.
  if (width == 2) r[size_t(column_) + 1] = "";
  column_ += width;
  if (column_ >= columns_) {
    // The cursor is kept inside the grid, and the flag records that it really stands past the last
    // column. Without the flag the next character would overwrite the last cell.
    column_ = columns_ - 1;
    wrap_pending_ = true;
  }
}

// Takes the parameters without ESC [ and the final byte separately. What no branch handles ends up
// in unknown_, including K with a parameter, so a new sequence in the player's output needs a
// branch here.
void Screen::sequence(const std::string& params, char final) {
  auto number = [&](int fallback) {
    if (params.empty()) return fallback;
    return std::atoi(params.c_str());
  };
  if (final == 'm' && params.find('?') == std::string::npos) return;  // colours: not drawn here
  if (final == 'K' && params.empty()) {
    // After the last column has been written the cursor stands past it, so nothing
    // written is erased (VTE and conhost; xterm and the Linux console erase that last
    // column).
    const int from = wrap_pending_ ? columns_ : column_;
    for (int c = from; c < columns_; ++c) cells_[size_t(row_)][size_t(c)] = " ";
    wrap_pending_ = false;
    return;
  }
  if (final == 'F') {
    // Moving up stops at the top row. An empty parameter means one row.
    row_ = std::max(0, row_ - number(1));
    column_ = 0;
    wrap_pending_ = false;
    return;
  }
  if (params == "?25" && (final == 'l' || final == 'h')) {
    cursor_visible_ = final == 'h';
    return;
  }
  unknown_.push_back("ESC[" + params + final);
}

// The result does not depend on how the bytes were split between calls. Each break leaves i at the
// start of an unfinished sequence or code point, and the erase at the end keeps those bytes for
// the next call.
void Screen::feed(const std::string& bytes) {
  pending_ += bytes;
  size_t i = 0;
  while (i < pending_.size()) {
    unsigned char b = static_cast<unsigned char>(pending_[i]);
    if (b == '\x1b') {
      if (i + 1 >= pending_.size()) break;
      if (pending_[i + 1] != '[') {
        unknown_.push_back(std::string("ESC") + pending_[i + 1]);
        i += 2;
        continue;
      }
      size_t j = i + 2;
      while (j < pending_.size() && !(pending_[j] >= 0x40 && pending_[j] <= 0x7E)) ++j;
      if (j >= pending_.size()) break;
      sequence(pending_.substr(i + 2, j - i - 2), pending_[j]);
      i = j + 1;
    } else if (b == '\r') {
      column_ = 0;
      wrap_pending_ = false;
      ++i;
    } else if (b == '\n') {
      line_feed();
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      unknown_.push_back("control " + std::to_string(b));
      ++i;
    } else {
      size_t n = sequence_length(b);
      // A lead byte announcing three bytes with only two received waits here for the third.
      if (i + n > pending_.size()) break;
      std::string cp = pending_.substr(i, n);
      put(cp, terminal_width_of(cp));
      i += n;
    }
  }
  pending_.erase(0, i);
}

std::string Screen::text(int row) const {
  std::string out;
  for (const auto& cell : cells_[size_t(row)]) out += cell;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Blanks written on purpose count as empty, as the grid does not tell them from cells that were
// never drawn.
int Screen::used_columns(int row) const {
  int last = 0;
  const auto& r = cells_[size_t(row)];
  for (int c = 0; c < columns_; ++c)
    if (r[size_t(c)] != " ") last = c + 1;
  return last;
}

std::vector<int> Screen::other_rows_in_use(int first) const {
  std::vector<int> out;
  for (int r = 0; r < rows_; ++r)
    if (r != first && r != first + 1 && used_columns(r) > 0) out.push_back(r);
  return out;
}

bool parse_status_row(const std::string& row, StatusRow& r) {
  // The title matches as little as it can, so a time at the end of the row is split off. "playing
  // song -01:30" gives the title "song", 90 seconds and elapsed false; "playing song 100:05" has
  // three digits of minutes, so the whole "song 100:05" becomes the title.
  static const std::regex pattern("^(playing |paused  |stopped |waiting )(.*?)(?: (-?)([0-9]{2}):([0-9]{2}))?$");
  std::smatch m;
  if (!std::regex_match(row, m, pattern)) return false;
  // Reached only on a match: a row that does not fit leaves the caller's r as it was.
  r = StatusRow{};
  r.state = m[1];
  r.title = m[2];
  r.has_time = m[4].matched;
  if (r.has_time) {
    r.elapsed = m[3].length() == 0;
    r.seconds = std::stoi(m[4]) * 60 + std::stoi(m[5]);
  }
  return true;
}

size_t scan_rows(const std::string& out, size_t from, const std::function<bool(const StatusRow&)>& each) {
  static const char* const states[] = {"playing ", "paused  ", "stopped ", "waiting "};
  // The opening colour also appears after the title within the same line (see title_line), so it
  // marks a row only when one of the state words follows. Each state word is eight characters
  // long, blank included, which is what the comparison below relies on.
  const std::string open = "\x1b[0;37m", close = "\x1b[K\r\n";
  size_t pos = from;
  for (;;) {
    size_t s = out.find(open, pos);
    if (s == std::string::npos) return std::string::npos;
    bool is_state = false;
    for (const char* st : states) is_state = is_state || out.compare(s + open.size(), 8, st) == 0;
    if (!is_state) {
      pos = s + 1;
      continue;
    }
    size_t e = out.find(close, s);
    // A row still being written counts as not found; the caller can scan again from the same
    // offset once more output is in.
    if (e == std::string::npos) return std::string::npos;
    StatusRow r;
    // The screen shows the text without its sequences; trailing blanks make no difference.
    std::string row = strip_sequences(out.substr(s, e - s));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (parse_status_row(row, r) && each(r)) return e;
    pos = e;
  }
}

// Rows already in the output after `from` are tested before anything is read, so a frame that came
// earlier can satisfy the call. Callers wanting only new frames pass the current output size.
bool wait_for_row(PtyProcess& p, const std::function<bool(const StatusRow&)>& ok, double timeout_seconds,
                  size_t from, size_t* at) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  size_t pos = from;
  for (;;) {
    size_t seen = pos;
    size_t hit = scan_rows(p.output(), pos, [&](const StatusRow& r) { return ok(r); });
    if (hit != std::string::npos) {
      if (at) *at = hit;
      return true;
    }
    // Rows already looked at are not looked at again.
    size_t last = p.output().rfind("\x1b[K\r\n");
    // One past the last complete line end, so the next scan starts behind every row already tested
    // but before any row still incomplete.
    if (last != std::string::npos && last + 1 > seen) pos = last + 1;
    double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const size_t size = p.output().size();
    // Only output beyond the current size can end this read. Running into the half-second limit
    // just starts another round; when the process has exited as well, one last scan covers what
    // the final read brought in.
    if (!p.read_until("\x1b[K\r\n", std::min(left, 0.5), size) && p.exited()) {
      hit = scan_rows(p.output(), pos, [&](const StatusRow& r) { return ok(r); });
      if (at) *at = hit;
      return hit != std::string::npos;
    }
  }
}

bool type_and_wait_passes(PtyProcess& p, const std::string& keys, int count, double timeout_seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // Frames drawn before the keys went in are read first, so that they are not counted;
  // at most one more can be on its way.
  p.read_until("\x1b[never", 0.05);
  p.send_keys(keys);
  size_t at = p.output().size();
  // The extra frame allows for one already under way when the keys went in. A count of 2 waits for
  // three frame ends, the first of which may belong to a frame begun before the keys.
  ++count;
  for (int i = 0; i < count; ++i) {
    double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !p.read_until("\x1b[F", left, at)) return false;
    // Steps over the three bytes of the match so that the same frame end is not counted twice.
    at = p.output().find("\x1b[F", at) + 3;
  }
  return true;
}

// The callback refuses every row, which drives scan_rows to the end of the output while `last`
// keeps being overwritten. With no whole row the result has an empty state.
StatusRow last_row(const std::string& out) {
  StatusRow last;
  scan_rows(out, 0, [&](const StatusRow& r) {
    last = r;
    return false;
  });
  return last;
}

// The first opening colour at or after `from` is taken as the start of a title line, without
// checking for a state word, so `from` must not lie inside one. Widths of 80, 80, 60, 60, 80 are
// returned as 80, 60, 80.
std::vector<int> title_line_widths(const std::string& out, size_t from) {
  std::vector<int> widths;
  size_t pos = from;
  for (;;) {
    size_t s = out.find("\x1b[0;37m", pos);
    if (s == std::string::npos) break;
    size_t e = out.find("\x1b[K\r\n", s);
    if (e == std::string::npos) break;
    int w = display_width(strip_sequences(out.substr(s, e - s)));
    if (widths.empty() || widths.back() != w) widths.push_back(w);
    // Going on from the frame's end skips the same colour where it is used in the rest of the
    // frame.
    pos = out.find("\x1b[F", e);
    if (pos == std::string::npos) break;
  }
  return widths;
}

float capture_peak(const std::string& path, size_t from, size_t to) {
  std::ifstream in(path, std::ios::binary);
  // Rounds down to a whole 4-byte sample, such as 10 to 8; starting in the middle of one would
  // read unrelated bytes as floats. NaN and infinite samples are left out of the peak, and a file
  // that cannot be opened gives 0.
  from -= from % 4;
  in.seekg(std::streamoff(from));
  float peak = 0, sample;
  for (size_t at = from; at + 4 <= to && in.read(reinterpret_cast<char*>(&sample), sizeof sample); at += 4)
    if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
  return peak;
}

size_t size_or_zero(const std::string& path) {
  // The error_code form reports a missing file without throwing, so wait_for_size can poll before
  // the file has been created.
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : size_t(n);
}

size_t wait_for_size(const std::string& path, size_t bytes, double timeout_seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  size_t n = size_or_zero(path);
  while (n < bytes && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = size_or_zero(path);
  }
  return n;
}

bool write_tagged_wav(const std::string& path, double seconds, const std::string& artist,
                      const std::string& title, int rate, int channels) {
  test_support::Wav wav;
  wav.seconds = seconds;
  wav.rate = rate;
  wav.channels = channels;
  wav.artist = artist;
  wav.title = title;
  return test_support::write_wav(path, wav);
}

std::vector<Track> eight_tracks(double seconds) {
  std::vector<Track> tracks;
  for (char c = 'a'; c <= 'h'; ++c) tracks.push_back({std::string(1, c) + ".wav", seconds});
  return tracks;
}

std::vector<std::string> names(const std::vector<Track>& tracks) {
  std::vector<std::string> out;
  for (const Track& t : tracks) out.push_back(t.name);
  return out;
}

bool write_tracks(const Sandbox& box, const std::vector<Track>& tracks) {
  for (const Track& t : tracks) {
    if (!test_support::write_wav(box.path(t.name), t.seconds, 8000, 1)) {
      ADD_FAILURE() << "cannot write " << t.name;
      return false;
    }
  }
  return true;
}

// The title is captured by value because the returned function outlives the argument. The state is
// compared with its trailing blank, as parse_status_row stores it.
std::function<bool(const StatusRow&)> playing(const std::string& title) {
  return [title](const StatusRow& r) { return r.state == "playing " && r.title == title; };
}

std::unique_ptr<PtyProcess> start_playing_in(const std::string& binary, const Sandbox& box,
                                             const std::vector<Track>& tracks,
                                             const std::vector<std::string>& options) {
  if (tracks.empty() || !write_tracks(box, tracks)) return nullptr;
  std::vector<std::string> args = options;
  for (const Track& t : tracks) args.push_back(t.name);
  auto p = start_in(binary, box, args, 80, {});
  // An untagged track's title is its file name without the extension.
  const std::string& first = tracks.front().name;
  // The row shows "a" for a.wav. A name without a dot is used whole, since substr then gets npos
  // as its length.
  const std::string title = first.substr(0, first.rfind('.'));
  if (!p || !wait_for_row(*p, playing(title), 10, 0)) {
    ADD_FAILURE() << "the first track did not play: " << (p ? p->output() : std::string());
    return nullptr;
  }
  return p;
}

std::unique_ptr<PtyProcess> start_in(const std::string& binary, const Sandbox& box,
                                     std::vector<std::string> args, int columns,
                                     const std::map<std::string, std::string>& extra_env) {
  Options o;
  o.args = std::move(args);
  o.env = box.environment();
  // Applied after the sandbox's own environment, so an entry here replaces one of the same name.
  for (const auto& [k, v] : extra_env) o.env[k] = v;
  o.cwd = box.root();
  o.columns = columns;
  return PtyProcess::start(binary, o);
}

std::string remote_in(const std::string& binary, const Sandbox& box, std::vector<std::string> args) {
  auto r = start_in(binary, box, std::move(args), 80, {});
  EXPECT_EQ(r->wait_exit(10), 0) << r->output();
  return r->output();
}

std::string title_line(const std::string& title, const std::string& state) {
  // Begins with the same bytes scan_rows looks for, so a change to the player's colours has to be
  // made in both places.
  return "\x1b[0;37m" + state + "\x1b[0;33m" + title + "\x1b[0;37m";
}

void expect_left_clean(const PtyProcess& p, const std::string& after) {
  termios t = p.terminal_settings();
  EXPECT_TRUE(t.c_lflag & ECHO) << "echo is off after the player";
  EXPECT_TRUE(t.c_lflag & ICANON) << "line mode is off after the player";
  // Compared with the very end of the output, so anything printed after the expected last line
  // fails the check. Callers wait for the player to exit first.
  const std::string tail = kShutdownBytes + after;
  const std::string& out = p.output();
  EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      << "the output does not end with the shutdown sequence: "
      << ::testing::PrintToString(out.substr(out.size() > 300 ? out.size() - 300 : 0));
}

void expect_channel_free_in(const std::string& binary, const Sandbox& box) {
  EXPECT_FALSE(std::filesystem::exists(box.runtime_dir() + "/vorl_ipc")) << "the socket is left behind";
  // Started without arguments, the binary prints the request for a file only after it has become
  // the player, so that message shows the channel could be taken, and the process ends by itself.
  auto next = start_in(binary, box, {}, 80, {});
  EXPECT_EQ(next->wait_exit(10), 0);
  EXPECT_NE(next->output().find("please specify file to play"), std::string::npos)
      << "a new start did not become the player: " << next->output();
}

std::vector<std::string> listing_entries(const std::string& printed, std::string* current) {
  std::vector<std::string> entries;
  // Starts at the line end of the heading, which leaves the heading out; a listing with nothing
  // after it gives an empty result.
  size_t pos = printed.find("\r\n");
  while (pos != std::string::npos && pos + 2 < printed.size()) {
    size_t end = printed.find("\r\n", pos + 2);
    std::string line = printed.substr(pos + 2, end - pos - 2);
    // Entries carry a mark three characters wide, "-> " on the current one. `current` is left
    // untouched when no line has that mark.
    if (current && line.rfind("-> ", 0) == 0) *current = line.substr(3);
    entries.push_back(line.substr(3));
    pos = end;
  }
  return entries;
}

}  // namespace e2e
