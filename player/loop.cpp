#include "player/loop.h"

namespace vorl {

void MAINLOOP(Player&) {}

}  // namespace vorl
