// The message step: polls the control channel once and carries out a message.
#pragma once

#include <string>

#include "player/state.h"

namespace vorl {

// Step 2 of every pass: one poll without waiting, and the message that came, if any.
void MESSAGESTEP(Player& p);
// Carries out one received control message, exactly as it arrived; any text that is
// no control message changes nothing.
void CARRYOUTMESSAGE(Player& p, const std::string& CLIENT_CMD);

}  // namespace vorl
