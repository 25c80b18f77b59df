// Console and signal layer: keys without waiting, echo and line mode, terminal width,
// and the quit flag raised by SIGINT and SIGTERM.
#pragma once

#include <cstdint>

void vorl_install_signals();
void quit_signal_handler(int signal_number);
int32_t vorl_signal_quit();
// Key codes: -1 none, 1001-1004 Up/Down/Right/Left, other keys as their console code.
int32_t terminkey();
void echooff();
void echoon();
// Columns of the terminal on standard output, -1 when it is not a terminal.
int32_t termwidth();
