#include "terminal/terminal.h"

namespace vorl {

double OFFSET = 0;

std::string TERMCOLOR(uint32_t) { return {}; }
std::string CLEARREST() { return "\x1b[K"; }
std::string CLEARLINE() { return "\x1b[2K"; }
std::string CURSORBACK() { return "\x1b[F"; }
void CURSOROFF() {}
void CURSORON() {}
std::string BAR(int16_t, int16_t, int32_t, int32_t) { return {}; }
std::string ANIMATEDRAINBOWTEXT(const std::string& text) { return text; }
float MOD_DOUBLE(double, double) { return 0; }
int32_t ULEN(const std::string&) { return 0; }
std::string UMID(const std::string&, int32_t, int32_t) { return {}; }
int32_t UWIDTH(const std::string&) { return 0; }
int32_t GETCODEPOINT(const std::string&) { return 0; }
std::string TIMELEFT(int32_t) { return {}; }
std::string TIMEELAPSED(int32_t) { return {}; }
std::string AFTERLAST(const std::string&, const std::string& text) { return text; }
std::string BEFORELAST(const std::string&, const std::string& text) { return text; }

}  // namespace vorl
