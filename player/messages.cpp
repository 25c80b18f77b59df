#include "player/messages.h"

namespace vorl {

void MESSAGESTEP(Player&) {}

}  // namespace vorl
