/*
 * Fixed answers: no quit signal, no key, no terminal width.
 */
#include "player/os/console.h"

void vorl_install_signals() {}
void quit_signal_handler(int) {}
int32_t vorl_signal_quit() { return 0; }
int32_t terminkey() { return -1; }
void echooff() {}
void echoon() {}
int32_t termwidth() { return -1; }
