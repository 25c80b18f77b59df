// The main loop and its steps.
#pragma once

#include "player/state.h"

namespace vorl {

// Runs passes until the key code is 27 or an idle request arrives outside server mode,
// then returns; the caller runs the shutdown sequence.
void MAINLOOP(Player& p);

}  // namespace vorl
