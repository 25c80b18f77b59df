// Control channel: a per-user Unix-domain socket owned by the first instance.
//
// The socket "vorl_ipc" lives in $XDG_RUNTIME_DIR when that is an absolute path, else
// in /tmp/vorl-<uid>. Whoever holds the exclusive lock on "vorl_ipc.lock" beside it is
// the player (unless a player of this user still answers on the socket); everybody else
// is a remote control. Only the player's own user can reach
// it: the folder is private, the socket is 0600 and every peer's uid is checked.
#pragma once

#include <cstdint>
#include <string>

// 1 this process owns the channel (player), 0 another process does (remote control),
// -1 any other failure.
int32_t ipc_init();
// Never waits. Copies at most size - 1 bytes of one client's message into `buffer`,
// puts a zero byte after them and answers their count; 0 when no message was taken.
int32_t ipc_check_message(char* buffer, int32_t size);
// Delivers one message, or loses it silently. Waits only while a player holds the lock
// but does not listen yet (it is starting at this very moment), and then at most one
// second.
void ipc_send_message(const std::string& message);
// Safe on every road, also when the channel was never created.
void ipc_cleanup();

// The folder that holds the socket and its lock, "" when no usable one can be had: a
// runtime folder that is not a private folder of this user is not used.
std::string ipc_folder();
// Makes sure `dir` is a private folder of this user: creates it with mode 0700 when it
// is missing, and answers false when it exists but is not a folder (a link does not
// count) owned by this user with no access for anyone else.
bool ipc_private_folder(const std::string& dir);
