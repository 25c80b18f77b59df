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

// The error numbers of the runtime-error line. The first four are for failures that
// carry none of their own.
constexpr int32_t ERROR_OTHER = 5;
constexpr int32_t ERROR_OUT_OF_MEMORY = 7;
constexpr int32_t ERROR_OUT_OF_RANGE = 9;
constexpr int32_t ERROR_UNKNOWN = 51;
constexpr int32_t ERROR_OVERFLOW = 6;
constexpr int32_t ERROR_READ = 57;
constexpr int32_t ERROR_ACCESS = 75;

// Its location numbers: the stage of the run in which a failure came, or the place
// that raised it.
constexpr int32_t LOCATION_STARTUP = 1;
constexpr int32_t LOCATION_MAINLOOP = 2;
constexpr int32_t LOCATION_LISTING_OPEN = 1121;
constexpr int32_t LOCATION_LISTING_READ = 1122;
constexpr int32_t LOCATION_LISTING_DELETE = 1123;
constexpr int32_t LOCATION_BASED_NUMBER = 1201;
constexpr int32_t LOCATION_CONFIG_READ = 1202;

}  // namespace vorl
