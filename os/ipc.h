// Control channel: a per-user Unix-domain socket owned by the first instance.
//
// The socket "vorl_ipc" lives in $XDG_RUNTIME_DIR when that is an absolute path, else
// in /tmp/vorl-<uid>. Whoever holds the exclusive lock on "vorl_ipc.lock" beside it is
// the player (unless a player of this user still answers on the socket); everybody else
// is a remote control. Only the player's own user can reach
// it: the folder is private, the socket is 0600 and every peer's uid is checked.
#pragma once

#include <limits.h>

#include <cstdint>
#include <string>

// The longest message the channel carries: a command word and the longest path the
// platform can name. A message is never cut into another one: a longer one is not
// sent, and one that reaches the player anyway is dropped whole.
constexpr int32_t IPC_MESSAGE_MAX = PATH_MAX + 16;

// What became of a message.
enum class Delivery {
  Taken,        // the player read it and hung up
  Queued,       // it waits in the queue of a player that has not come to it yet
  NoPlayer,     // nobody holds the channel: the player had gone before it took it
  Unreachable,  // a player holds the channel but the message could not be given to it
  TooLong,      // longer than IPC_MESSAGE_MAX; nothing was sent
};

// 1 this process owns the channel (player), 0 another process does (remote control),
// -1 any other failure.
int32_t ipc_init();
// The player's listening descriptor, -1 when it does not listen: the loop asks whether
// a caller waits on it in its one look of a pass (vorl::os::wait_inputs).
int ipc_listening();
// Never waits; uses the loop's look of this pass when there was one. Copies one client's message into `buffer` when it has at most size - 1
// bytes, puts a zero byte after them and answers their count; 0 when no message was
// taken (a longer one is dropped). A client that has sent nothing for a second is
// dropped, and the next one is looked at.
int32_t ipc_check_message(char* buffer, int32_t size);
// Delivers one message in one write and waits for the player to hang up, the sign that
// it has read it. While a player holds the lock but does not listen (it is starting or
// ending at this very moment), or its queue is full, it tries again in short steps;
// each of these waits, like the one for the hang-up, lasts a few seconds at most.
Delivery ipc_send_message(const std::string& message);
// Closes the player's end: from now on no message is taken, and the clients that wait
// in the queue learn that theirs was not. The lock stays until ipc_cleanup.
void ipc_stop_listening();
// Safe on every road, also when the channel was never created.
void ipc_cleanup();

// The folder that holds the socket and its lock, "" when no usable one can be had: a
// runtime folder that is not a private folder of this user is not used.
std::string ipc_folder();
// Makes sure `dir` is a private folder of this user: creates it with mode 0700 when it
// is missing, and answers false when it exists but is not a folder (a link does not
// count) owned by this user with no access for anyone else.
bool ipc_private_folder(const std::string& dir);
