// The number reading and the number test on arbitrary text, and the conversions that
// turn a read number into the volume and width settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "player/config.h"
#include "player/error.h"
#include "player/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const float test = vorl::ISNUMBER(text);
  if (test != 0 && test != -1) std::abort();

  long double number = 0;
  try {
    number = vorl::READNUMBER(text);
  } catch (const vorl::RuntimeError&) {
    // The designed failure of an "&H", "&O" or "&B" integer beyond 64 bits; a text
    // that passes the number test never has one.
    if (test != 0) std::abort();
    return 0;
  }

  const float volume = vorl::VOLUMECONV(number);
  if (!(volume >= 0 && volume <= 1)) std::abort();
  if (vorl::WIDTHCONV(number) < 0) std::abort();
  return 0;
}
