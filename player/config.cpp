#include "player/config.h"

namespace vorl {

std::string GETCONFIG(const std::string& name) { return name; }
void CONFIGSTEP(Player&) {}
long double READNUMBER(const std::string&) { return 0; }
float VOLUMECONV(long double) { return 0; }
int16_t WIDTHCONV(long double) { return 0; }

}  // namespace vorl
