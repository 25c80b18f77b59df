// The remote control: turns the first argument into control messages and sends them.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

// Runs the remote control for argv[1] on. Answers 0 when it is done (the caller exits
// 0). Otherwise the player went away before it took a message, and this process has
// taken the channel: the answer is ipc_init's (1, or -1 when the channel could not be
// made), and the caller goes on as the player with the same command line.
int32_t REMOTECONTROL(int argc, char** argv);

// What became of one message of a remote control.
struct Sent {
  bool taken = false;   // the player took it, or has it in its queue
  int32_t channel = 0;  // not 0: the player had gone, and this is ipc_init's answer since
};
// Delivers one message. One that cannot be delivered has printed its line on standard
// error.
Sent REMOTESEND(const std::string& message);

}  // namespace vorl
