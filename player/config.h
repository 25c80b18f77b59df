// The configuration file "vorl.conf", the number reading and the value conversions.
#pragma once

#include <cstdint>
#include <string>

#include "player/state.h"

namespace vorl {

// Full path of `name` in the user's configuration folder; creates nothing.
std::string GETCONFIG(const std::string& name);
// The same for the operating system named by `os` ("[WINDOWS]...", "[MACOSX]...", any
// other text for the remaining systems), so every system's rule can be exercised.
std::string GETCONFIGFOR(const std::string& os, const std::string& name);
// The operating-system text of the platform the program runs on.
std::string OSNAME();
// Yes when the path's attributes can be read and it is not a folder.
bool ISFILE(const std::string& path);
// Applies the settings of "vorl.conf" when that file exists.
void CONFIGSTEP(Player& p);
// Number reading in extended precision; every other character than the number ends
// it. An "&H", "&O" or "&B" integer beyond 64 bits throws RuntimeError.
long double READNUMBER(const std::string& text);
// A volume of 0 to 100 into the 0.0 to 1.0 setting, clamped.
float VOLUMECONV(long double number);
// A width into the 16-bit setting: rounded, wrapped to 16 bits, never negative.
int16_t WIDTHCONV(long double number);

}  // namespace vorl
