#include "player/keys.h"

namespace vorl {

void KEYSTEP(Player&) {}

}  // namespace vorl
