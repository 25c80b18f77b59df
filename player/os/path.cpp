/*
 * Holds the shared SLASH text; both path calls answer 0.
 */
#include "player/os/path.h"

namespace vorl {

std::string SLASH = "/";

}  // namespace vorl

int32_t vorl_canread(const char*) { return 0; }
int32_t vorl_realpath(const char*, char*, int32_t) { return 0; }
