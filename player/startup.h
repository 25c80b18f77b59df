// Start-up, the general error handler and the shutdown sequence.
#pragma once

#include <cstdint>

#include "player/state.h"

namespace vorl {

// The program: both roles, every road out ends with exit status 0.
[[noreturn]] void main_program(int argc, char** argv);

// Restores the console, releases the channel, prints LASTERR and exits with status 0.
[[noreturn]] void SHUTDOWN(Player& p);

// Prints ESC "[0m" and the runtime-error line, then runs the shutdown sequence.
[[noreturn]] void RUNTIMEERROR(Player& p, int32_t error_number, int32_t location);

}  // namespace vorl
