#include "player/status.h"

namespace vorl {

void STATUSSTEP(Player&) {}

}  // namespace vorl
