// What outside texts look like on the terminal: every byte that a terminal could take
// as a command becomes "?", whether it arrives as UTF-8 or as a byte by itself, and
// well-formed UTF-8 passes untouched.
#include <string>

#include <gtest/gtest.h>

#include "os/console.h"

namespace {

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(Printable, CommandBytesBecomeQuestionMarks) {
  const PrintableCase cases[] = {
      {"plain text", "Song 1", "Song 1"},
      {"C0 controls and DEL", "a\x1b[2J\tb\x7f", "a?[2J?b?"},
      {"C1 control as UTF-8", "csi\xc2\x9b" "2J", "csi?2J"},
      {"lone CSI byte", "csi\x9b" "2J", "csi?2J"},
      {"lone bytes 0x80 and 0x9f", "\x80x\x9f", "?x?"},
      {"lone 0xA0-0xFF bytes stay", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},
      {"two-byte letter", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"NBSP, the first code point past C1", "\xc2\xa0", "\xc2\xa0"},
      {"continuation bytes 0x80-0x9f in three bytes", "\xe2\x80\x9c" "q" "\xe2\x80\x9d", "\xe2\x80\x9c" "q" "\xe2\x80\x9d"},
      {"wide character", "\xe6\x97\xa5", "\xe6\x97\xa5"},
      {"four-byte character", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"sequence cut short", "\xe2\x80", "\xe2?"},
      {"sequence cut by a control", "\xe2\x9b\x1b", "\xe2??"},
      {"overlong form of CSI", "\xc1\x9b", "\xc1?"},
      {"surrogate half", "\xed\xa0\x80", "\xed\xa0?"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
      {"stray continuation after a sequence", "\xc3\xa9\x9b", "\xc3\xa9?"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vorl_printable(c.text), c.shown) << c.name;
}

}  // namespace
