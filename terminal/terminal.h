// Terminal text: escape sequences, colours, the progress bar, the rainbow title, UTF-8
// counting and slicing, display widths and time texts.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

// Hue offset of the rainbow title: the only state of this library.
extern double OFFSET;

std::string TERMCOLOR(uint32_t colour);
std::string CLEARREST();
std::string CLEARLINE();
std::string CURSORBACK();
void CURSOROFF();
void CURSORON();
std::string BAR(int32_t width, int16_t percent, int32_t played, int32_t rest);
// BAR appended to `out`.
void APPENDBAR(std::string& out, int32_t width, int16_t percent, int32_t played, int32_t rest);
std::string ANIMATEDRAINBOWTEXT(const std::string& text);
float MOD_DOUBLE(double a, double b);

// Counts, slices and measures texts of any length.
int32_t ULEN(const std::string& text);
std::string UMID(const std::string& text, int32_t first, int32_t count);
int32_t UWIDTH(const std::string& text);
int32_t GETCODEPOINT(const std::string& text);
// "mm:ss" of the time left and of the time played, from a sound's length and position
// in seconds; the seconds are kept as TOINT16 keeps them, and below 0 count as 0.
std::string TIMELEFT(double length, double elapsed);
std::string TIMEELAPSED(double elapsed);
// A value stored in a 16-bit integer: converted to single precision, rounded to the
// nearest integer with ties to even, its low 16 bits kept (0 outside the 32-bit range).
int16_t TOINT16(long double value);
std::string AFTERLAST(const std::string& separator, const std::string& text);
std::string BEFORELAST(const std::string& separator, const std::string& text);

}  // namespace vorl
