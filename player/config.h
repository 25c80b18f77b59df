// The configuration file "vorl.conf", the number reading and the value conversions.
#pragma once

#include <cstdint>
#include <string>

#include "player/state.h"

namespace vorl {

// Full path of `name` in the user's configuration folder; creates nothing.
std::string GETCONFIG(const std::string& name);
// Applies the settings of "vorl.conf" when that file exists.
void CONFIGSTEP(Player& p);
// Number reading in extended precision.
long double READNUMBER(const std::string& text);
float VOLUMECONV(long double number);
int16_t WIDTHCONV(long double number);

}  // namespace vorl
