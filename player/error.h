// Unexpected failures: thrown anywhere in the player or the remote control, caught
// once by the program's entry, which prints the runtime-error line and shuts down.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace vorl {

struct RuntimeError : std::runtime_error {
  RuntimeError(int32_t error_number, int32_t location_number)
      : std::runtime_error("vorl runtime error"), number(error_number), location(location_number) {}
  int32_t number;
  int32_t location;
};

}  // namespace vorl
