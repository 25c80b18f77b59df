// The playlist listing exchange: the player writes the listing file, the remote
// control waits for it and prints it.
#pragma once

#include <string>

#include "player/state.h"

namespace vorl {

// The temporary folder for listing files, always ending in the separator.
std::string TMPDIR();
// The listing file's name for a request made `seconds` after midnight, with `r` the
// generator's uniform value in [0, 1).
std::string LISTINGNAME(const std::string& tmpdir, double seconds, float r);
// The whole listing text, every line ended with CR LF.
std::string LISTINGTEXT(const Player& p);
// Player side: writes the listing to `plout` + ".part", then renames it to `plout`.
// A listing that cannot be written is dropped without a word (the asker times out).
void WRITEPLAYLIST(const Player& p, const std::string& plout);
// Remote side of "--playlist": asks for the listing and prints it when it comes.
// Answers as REMOTECONTROL does.
int32_t REMOTEPLAYLIST();

}  // namespace vorl
