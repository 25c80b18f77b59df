// The status step: time text, share played, and the two status lines.
#pragma once

#include "player/state.h"

namespace vorl {

void STATUSSTEP(Player& p);

}  // namespace vorl
