// Console and signal layer: keys without waiting, echo and line mode, terminal width,
// and the quit flag raised by SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#pragma once

#include <cstdint>
#include <string>

void vorl_install_signals();
void quit_signal_handler(int signal_number);
int32_t vorl_signal_quit();
// The arrow keys' codes, outside the range of character codes.
constexpr int32_t VORL_KEY_UP = 1001;
constexpr int32_t VORL_KEY_DOWN = 1002;
constexpr int32_t VORL_KEY_RIGHT = 1003;
constexpr int32_t VORL_KEY_LEFT = 1004;

// Key codes: -1 none, the four arrows above, other keys as their console code. Uses the
// loop's look of this pass (vorl::os::wait_inputs) when there was one, and looks for
// itself otherwise.
int32_t terminkey();
void echooff();
void echoon();
// Columns of the terminal on standard output, -1 when it is not a terminal.
int32_t termwidth();

// `text` as it may go to the terminal: the bytes that a terminal takes as commands (the
// C0 controls, DEL, the C1 controls U+0080-U+009F, and the bytes 0x80-0x9F that are no
// part of a well-formed UTF-8 sequence) become "?"; well-formed UTF-8 stays as it is.
// For texts from outside (file names, tags, playlist entries) printed as they are.
std::string vorl_printable(const std::string& text);
// Writes `line` as it is and a line end to standard output, and flushes it: the
// program's messages are seen at once, whatever comes after them.
void vorl_printline(const std::string& line);

// The key decoder behind terminkey, over the bytes the terminal has delivered so far.
// Takes one key from the front of `bytes` and removes the bytes it used. `pending`
// holds the second code of a function key (which gives 0 first and its code on the
// next call), -1 when there is none. Home 71, End 79, Page Up 73, Page Down 81,
// Insert 82, Delete 83; F1-F10 give 0 then 59-68; an escape sequence that is cut off
// gives a lone Esc (27) and leaves the rest; a complete sequence of any other key is
// dropped whole and gives -1, and so is ESC followed by a byte that begins no sequence
// (an Alt chord: Alt+q must not quit).
int32_t vorl_decodekey(std::string& bytes, int32_t& pending);
// True when `bytes` begins with an escape sequence that more bytes could still complete.
bool vorl_keyincomplete(const std::string& bytes);
