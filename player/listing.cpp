#include "player/listing.h"

namespace vorl {

std::string TMPDIR() { return "/tmp/"; }
void WRITEPLAYLIST(const Player&, const std::string&) {}
void REMOTEPLAYLIST() {}

}  // namespace vorl
