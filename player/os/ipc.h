// Control channel: a per-user Unix-domain socket owned by the first instance.
#pragma once

#include <cstdint>
#include <string>

// 1 this process owns the channel (player), 0 another process does (remote control),
// -1 any other failure.
int32_t ipc_init();
// Never waits. Copies at most size - 1 bytes of one client's message into `buffer`,
// puts a zero byte after them and answers their count; 0 when no message was taken.
int32_t ipc_check_message(char* buffer, int32_t size);
// Never waits and never retries; a message that cannot be delivered is lost.
void ipc_send_message(const std::string& message);
// Safe on every road, also when the channel was never created.
void ipc_cleanup();
