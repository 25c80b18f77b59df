// The message step: polls the control channel once and carries out a message.
#pragma once

#include "player/state.h"

namespace vorl {

void MESSAGESTEP(Player& p);

}  // namespace vorl
