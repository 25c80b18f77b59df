// The player in a terminal, given files the sound layer cannot open among one it can:
// each unplayable entry is passed over with its error line, the good one plays, and
// the player ends as usual.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sweeps/e2e_helpers.h"

namespace {

using namespace sweeps;

struct Bad {
  const char* name;
  std::string bytes;
};

std::vector<Bad> unplayable(const e2e::Sandbox& box) {
  e2e::write_wav(box.path("whole.wav"), 0.3);
  std::string wav;
  {
    std::ifstream in(box.path("whole.wav"), std::ios::binary);
    wav.assign(std::istreambuf_iterator<char>(in), {});
  }
  return {
      {"zeros.mp3", std::string(4096, '\0')},
      {"cut.wav", wav.substr(0, 30)},
      {"broken.aiff", "FORM\x00\x00\x01\x00" + std::string(200, 'x')},
      {"empty.ogg", ""},
      {"notes.mid", "MThd\x00\x00\x00\x06\x00\x01"},
  };
}

TEST(UnplayableFiles, ArePassedOverWithTheirErrorLine) {
  e2e::Sandbox box;
  std::vector<Bad> bad = unplayable(box);
  for (const Bad& b : bad) box.write_file(b.name, b.bytes);
  ASSERT_TRUE(e2e::write_wav(box.path("good.wav"), 0.3));

  // The bad ones before and after the good one; the last entry tried gives the line
  // printed at the end.
  std::vector<std::string> args;
  for (size_t i = 0; i < bad.size(); ++i) {
    if (i == 2) args.push_back("good.wav");
    args.push_back(bad[i].name);
  }
  auto p = start_vorl(box, args);
  ASSERT_EQ(p->wait_exit(30), 0) << p->output();
  const std::string& out = p->output();
  EXPECT_NE(out.find(title_line("good")), std::string::npos) << out;
  for (const Bad& b : bad) {
    std::string title = std::string(b.name).substr(0, std::string(b.name).find('.'));
    EXPECT_EQ(out.find(title_line(title)), std::string::npos) << b.name << " was taken for playable";
  }
  std::string tail = std::string(e2e::kShutdownBytes) + "Error: could not open file " + bad.back().name + "\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  // The one error line is the player's own, at the end: no library had its say.
  EXPECT_EQ(out.find("rror"), out.size() - tail.size() + std::strlen(e2e::kShutdownBytes) + 1) << out;
}

TEST(UnplayableFiles, OnlyUnplayableOnesEndThePlayerAfterOneRound) {
  e2e::Sandbox box;
  std::vector<Bad> bad = unplayable(box);
  std::vector<std::string> args;
  for (const Bad& b : bad) {
    box.write_file(b.name, b.bytes);
    args.push_back(b.name);
  }
  auto p = start_vorl(box, args);
  ASSERT_EQ(p->wait_exit(30), 0) << p->output();
  std::string tail = std::string(e2e::kShutdownBytes) + "Error: could not open file " + bad.back().name + "\r\n";
  const std::string& out = p->output();
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(out.find("playing "), std::string::npos) << out;
}

}  // namespace
