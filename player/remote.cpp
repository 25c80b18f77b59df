#include "player/remote.h"

namespace vorl {

void REMOTECONTROL(int, char**) {}

}  // namespace vorl
