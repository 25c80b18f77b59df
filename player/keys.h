// The key step: carries out the key code of the pass.
#pragma once

#include "player/state.h"

namespace vorl {

void KEYSTEP(Player& p);

}  // namespace vorl
