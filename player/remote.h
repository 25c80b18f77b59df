// The remote control: turns the first argument into control messages and sends them.
#pragma once

namespace vorl {

// Runs the remote control for argv[1] on; returns when done (the caller exits 0).
void REMOTECONTROL(int argc, char** argv);

}  // namespace vorl
