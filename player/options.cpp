#include "player/options.h"

namespace vorl {

bool COMMANDLINEWALK(Player&, int, char**) { return true; }
float ISNUMBER(const std::string&) { return 0; }
void LOADSOUNDBANK(const std::string&) {}

}  // namespace vorl
