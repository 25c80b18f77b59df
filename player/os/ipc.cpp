/*
 * Fixed answers: set-up gives -1, polling finds no message.
 */
#include "player/os/ipc.h"

int32_t ipc_init() { return -1; }
int32_t ipc_check_message(char*, int32_t) { return 0; }
void ipc_send_message(const std::string&) {}
void ipc_cleanup() {}
