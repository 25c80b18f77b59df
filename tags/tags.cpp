#include "tags/tags.h"

namespace vorl {

void AUDIOINFO(const std::string&, std::string&, std::string&) {}

}  // namespace vorl
