// A small model of the terminal the player draws on: what a person would see after
// the bytes written so far. It knows the sequences the player is meant to use (CR,
// LF, ESC "[K", ESC "[F", colours, cursor on and off) and records anything else, so a
// test can tell that a display was drawn in place and that nothing strayed onto other
// lines. Columns are a terminal's: two for East Asian wide characters and emoji, one
// for the rest.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/pty.h"

namespace e2e {

class Screen {
 public:
  Screen(int columns, int rows);

  // Takes more bytes; a code point or sequence cut at the end waits for the rest.
  void feed(const std::string& bytes);
  // A terminal that truncates its lines (as xterm does), no reflow.
  void resize(int columns);

  int columns() const { return columns_; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Lines scrolled off the top: a display drawn in place never makes one.
  int scrolled() const { return scrolled_; }
  // Sequences and control bytes this model does not know, in order.
  const std::vector<std::string>& unknown() const { return unknown_; }

  // The text of a row (wide code points once), trailing blanks dropped.
  std::string text(int row) const;
  // The columns of a row up to its last non-blank cell.
  int used_columns(int row) const;
  // Rows other than `first` and `first` + 1 that hold anything.
  std::vector<int> other_rows_in_use(int first) const;

 private:
  void put(const std::string& code_point, int width);
  void line_feed();
  void sequence(const std::string& params, char final);

  int columns_, rows_;
  std::vector<std::vector<std::string>> cells_;  // "" marks the right half of a wide cell
  int row_ = 0, column_ = 0;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  int scrolled_ = 0;
  std::vector<std::string> unknown_;
  std::string pending_;
};

// Columns of a UTF-8 text by the player's rule: two for every code point above U+1100.
int display_width(const std::string& text);
// The text's code points.
std::vector<std::string> code_points(const std::string& text);
// The text with every escape sequence taken out.
std::string strip_sequences(const std::string& text);

// The title row of a status frame as shown: state word, title and time text.
struct StatusRow {
  std::string state;  // "playing ", "paused  ", "stopped " or "waiting "
  std::string title;
  bool has_time = false;
  bool elapsed = false;  // the time played is shown (no "-")
  int seconds = 0;
};
bool parse_status_row(const std::string& row, StatusRow& r);
// Calls `each` with the title row of every whole frame that begins at or after byte
// `from` of `out`, in order, until it answers true; answers where that frame's title
// line ends, or npos.
size_t scan_rows(const std::string& out, size_t from, const std::function<bool(const StatusRow&)>& each);
// Reads until a frame after byte `from` satisfies `ok`; answers whether one came, and
// sets `*at` (when given) to where that frame's title line ends.
bool wait_for_row(PtyProcess& p, const std::function<bool(const StatusRow&)>& ok, double timeout_seconds,
                  size_t from, size_t* at = nullptr);
// Types `keys` and reads until `count` frames have been drawn after them: as many
// passes of the player's loop have run, each of which takes one typed key.
bool type_and_wait_passes(PtyProcess& p, const std::string& keys, int count, double timeout_seconds = 10);
// The row of the last whole frame in the output.
StatusRow last_row(const std::string& out);

// The columns (by the player's rule) of the title lines drawn from byte `from` on, one
// entry for each change.
std::vector<int> title_line_widths(const std::string& out, size_t from);

// Loudest sample between two byte offsets of SDL's disk driver capture (the player's
// output is 32-bit float).
float capture_peak(const std::string& path, size_t from, size_t to);
// A file's size, 0 while it does not exist.
size_t size_or_zero(const std::string& path);
// Waits until the file holds at least `bytes` (SDL's disk driver writes its capture in
// real time); answers its size then, or what it had when the time ran out.
size_t wait_for_size(const std::string& path, size_t bytes, double timeout_seconds = 20);
// Bytes of the disk driver's capture per second of sound (float32 stereo at 48 kHz).
constexpr size_t kCaptureBytesPerSecond = 48000 * 2 * 4;

// Writes a WAV file of a tone with the title and artist in its RIFF INFO chunk (an
// empty text writes no field); answers whether it worked.
bool write_tagged_wav(const std::string& path, double seconds, const std::string& artist,
                      const std::string& title, int rate = 8000, int channels = 1);

// `binary` (or a second invocation of it) in the sandbox's root folder.
std::unique_ptr<PtyProcess> start_in(const std::string& binary, const Sandbox& box,
                                     std::vector<std::string> args, int columns,
                                     const std::map<std::string, std::string>& extra_env);
// Runs a second invocation to its end; answers what it wrote.
std::string remote_in(const std::string& binary, const Sandbox& box, std::vector<std::string> args);
// A new player can start in the sandbox: the channel was released.
void expect_channel_free_in(const std::string& binary, const Sandbox& box);

// The entries of a printed playlist listing (after its heading line), without their
// marks; `current`, when given, gets the marked one.
std::vector<std::string> listing_entries(const std::string& printed, std::string* current);

// A track for a player to start on: its file name in the sandbox and its length.
struct Track {
  std::string name;
  double seconds = 5;
};
// The eight tracks a.wav to h.wav, in this order.
std::vector<Track> eight_tracks(double seconds = 5);
// The tracks' names, in their order.
std::vector<std::string> names(const std::vector<Track>& tracks);
// Writes the tracks into the sandbox (tones at 8 kHz, mono); fails the test when one
// cannot be written.
bool write_tracks(const Sandbox& box, const std::vector<Track>& tracks);
// Frames of the track `title` playing.
std::function<bool(const StatusRow&)> playing(const std::string& title);
// These tracks written, `binary` started on them after `options`, and the first of
// them playing: answers the player once its title shows; the test has failed when
// the answer is null.
std::unique_ptr<PtyProcess> start_playing_in(const std::string& binary, const Sandbox& box,
                                             const std::vector<Track>& tracks,
                                             const std::vector<std::string>& options);

#ifdef VORL_BINARY
inline std::unique_ptr<PtyProcess> start_playing(const Sandbox& box, const std::vector<Track>& tracks,
                                                 const std::vector<std::string>& options = {}) {
  return start_playing_in(VORL_BINARY, box, tracks, options);
}
// The same for the binary under test (VORL_BINARY of each test program).
inline std::unique_ptr<PtyProcess> start_vorl(const Sandbox& box, std::vector<std::string> args,
                                              int columns = 80,
                                              const std::map<std::string, std::string>& extra_env = {}) {
  return start_in(VORL_BINARY, box, std::move(args), columns, extra_env);
}
inline std::string remote(const Sandbox& box, std::vector<std::string> args) {
  return remote_in(VORL_BINARY, box, std::move(args));
}
inline void expect_channel_free(const Sandbox& box) { expect_channel_free_in(VORL_BINARY, box); }
// The running player's playlist as "--playlist" prints it: the entries without their
// marks; `current`, when given, gets the marked one.
inline std::vector<std::string> listing(const Sandbox& box, std::string* current = nullptr) {
  return listing_entries(remote(box, {"--playlist"}), current);
}
#endif

// The title line's start for a playing track with this title (colours as drawn).
std::string title_line(const std::string& title, const std::string& state = "playing ");

// Echo and line mode are back on, and the output ends with the shutdown sequence
// (followed by `after`, the last line printed, when given).
void expect_left_clean(const PtyProcess& p, const std::string& after = "");

}  // namespace e2e
