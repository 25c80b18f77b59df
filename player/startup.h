// Start-up, the general error handler and the shutdown sequence.
#pragma once

#include <cstdint>
#include <functional>

#include "player/error.h"
#include "player/state.h"

namespace vorl {

// The program: both roles, every road out ends with exit status 0.
[[noreturn]] void main_program(int argc, char** argv);

// Restores the console, releases the channel, prints LASTERR and exits with status 0.
[[noreturn]] void SHUTDOWN(Player& p);

// Prints ESC "[0m" and the runtime-error line, then runs the shutdown sequence.
[[noreturn]] void RUNTIMEERROR(Player& p, int32_t error_number, int32_t location);

// Where start-up leaves the program.
enum class Road {
  MainLoop,  // the player runs
  Shutdown,  // a start-up check failed; its line has been printed
  Exit,      // the remote control is done: the process ends without the shutdown sequence
};

// Start-up from the playlist's creation to the initial state (the error handler is the
// caller's): the role decision, the player's set-up, configuration, command line.
Road STARTUP(Player& p, int argc, char** argv);

// The shutdown sequence up to its last step, the process's end; for tests.
void SHUTDOWNSTEPS(Player& p);

// Runs `body` under the general error handler: an exception that escapes it ends the
// player through RUNTIMEERROR. `location` is the number the runtime-error line shows.
void RUNGUARDED(Player& p, int32_t location, const std::function<void()>& body);

}  // namespace vorl
