// The playlist listing exchange: the player writes the listing file, the remote
// control waits for it and prints it.
#pragma once

#include <string>

#include "player/state.h"

namespace vorl {

std::string TMPDIR();
// Player side: writes the listing to `plout` + ".part", then renames it to `plout`.
void WRITEPLAYLIST(const Player& p, const std::string& plout);
// Remote side of "--playlist": asks for the listing and prints it when it comes.
void REMOTEPLAYLIST();

}  // namespace vorl
