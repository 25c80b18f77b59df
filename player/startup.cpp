#include "player/startup.h"

#include <cstdio>
#include <cstdlib>

namespace vorl {

void main_program(int, char**) { std::exit(0); }

void SHUTDOWN(Player&) { std::exit(0); }

void RUNTIMEERROR(Player& p, int32_t, int32_t) { SHUTDOWN(p); }

}  // namespace vorl
