// The status step: time text, share played, and the two status lines.
#pragma once

#include <cstdint>
#include <string>

#include "player/state.h"

namespace vorl {

// Works out the time text and the share played and, unless output is off, redraws
// both status lines with one write.
void STATUSSTEP(Player& p);

// The status step without the console: `width` is what termwidth answered. Moves the
// scrolling title as a drawn pass does and answers the bytes of both status lines, or
// "" (having changed nothing but PROGRESS and PERCENT) while output is off.
std::string STATUSFRAME(Player& p, int32_t width);
// STATUSFRAME into `frame`, replacing what it held and keeping its room.
void COMPOSESTATUS(Player& p, int32_t width, std::string& frame);

}  // namespace vorl
