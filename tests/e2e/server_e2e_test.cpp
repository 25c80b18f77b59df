// Server mode through the real binary: standing by, taking tracks from remote
// controls, running off the end and standing by again, and lines the player prints
// while its display is up.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/pty.h"
#include "tests/e2e/screen.h"

namespace {

using e2e::PtyProcess;
using e2e::StatusRow;

bool standing_by(const StatusRow& r) { return r.state == "waiting " && r.title == "standing by" && !r.has_time; }

using e2e::playing;

TEST(ServerEndToEnd, StandsByPlaysWhatIsAddedAndStandsByAgain) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("a.wav"), 0.6, 8000, 1));
  ASSERT_TRUE(e2e::write_wav(box.path("b.wav"), 0.6, 8000, 1));
  auto p = e2e::start_vorl(box, {"--server"});
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 10, 0)) << p->output();
  EXPECT_EQ(p->output().find("please specify"), std::string::npos);

  // Idle, "--play" and "--next" find nothing to start.
  size_t mark = p->output().size();
  EXPECT_EQ(e2e::remote(box, {"--play"}), "");
  EXPECT_EQ(e2e::remote(box, {"--next"}), "");
  // Both messages wait in the channel's queue; one is taken a pass.
  ASSERT_TRUE(e2e::type_and_wait_passes(*p, "", 4)) << p->output().substr(mark);
  EXPECT_TRUE(e2e::wait_for_row(*p, standing_by, 5, mark));
  EXPECT_TRUE(standing_by(e2e::last_row(p->output())));
  EXPECT_FALSE(p->exited());

  mark = p->output().size();
  EXPECT_EQ(e2e::remote(box, {"--add", "a.wav"}), "");
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("a"), 5, mark, &mark)) << p->output().substr(mark);
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 5, mark)) << "off the end of the playlist";
  EXPECT_EQ(e2e::remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   " + box.path("a.wav") + "\r\n")
      << "idle: no entry is marked";

  // Added after the end: the new entry starts.
  mark = p->output().size();
  EXPECT_EQ(e2e::remote(box, {"--add", "b.wav"}), "");
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("b"), 5, mark, &mark)) << p->output().substr(mark);
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 5, mark));

  // "--play" after the end starts again from the first entry, and runs through all.
  mark = p->output().size();
  EXPECT_EQ(e2e::remote(box, {"--play"}), "");
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("a"), 5, mark, &mark)) << p->output().substr(mark);
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("b"), 5, mark, &mark));
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 5, mark));

  // So does the key "x"; "b" after the end finds nothing more.
  mark = p->output().size();
  p->send_keys("x");
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("a"), 5, mark, &mark)) << p->output().substr(mark);
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 5, mark, &mark));
  ASSERT_TRUE(e2e::type_and_wait_passes(*p, "b", 3));
  EXPECT_TRUE(standing_by(e2e::last_row(p->output())));
  EXPECT_EQ(p->output().find("playing \x1b[0;33mb", mark), std::string::npos);

  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  e2e::expect_left_clean(*p);
  e2e::expect_channel_free(box);
}

TEST(ServerEndToEnd, ATrackThatCannotBePlayedLeavesItStandingBy) {
  e2e::Sandbox box;
  box.write_file("bad.wav", "no sound in here");
  auto p = e2e::start_vorl(box, {"--server", "bad.wav"});
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 10, 0)) << p->output();
  ASSERT_TRUE(e2e::type_and_wait_passes(*p, "", 10)) << p->output();
  EXPECT_FALSE(p->exited());
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0) << p->output();
  // The failure is told once, at the end, after the display is gone.
  e2e::expect_left_clean(*p, "Error: could not open file bad.wav\r\n");
}

TEST(ServerEndToEnd, TheVolumeChosenWhileIdleIsTheNextTracksVolume) {
  e2e::Sandbox box;
  ASSERT_TRUE(e2e::write_wav(box.path("tone.wav"), 1, 48000, 2));
  const std::string capture = box.path("out.raw");
  auto p = e2e::start_vorl(box, {"--server", "-v", "0"}, 80,
                           {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 10, 0)) << p->output();
  // Up 26 times from silence: full volume, kept for the next track.
  std::string up;
  for (int i = 0; i < 26; ++i) up += "\x1b[A";
  ASSERT_TRUE(e2e::type_and_wait_passes(*p, up, 26));
  const size_t before = e2e::size_or_zero(capture);
  const size_t mark = p->output().size();
  EXPECT_EQ(e2e::remote(box, {"--add", "tone.wav"}), "");
  size_t at = mark;
  ASSERT_TRUE(e2e::wait_for_row(*p, playing("tone"), 5, mark, &at));
  ASSERT_TRUE(e2e::wait_for_row(*p, standing_by, 5, at));
  const size_t after = e2e::size_or_zero(capture);
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0);
  EXPECT_EQ(e2e::capture_peak(capture, 0, before), 0.0f) << "nothing plays while idle";
  EXPECT_NEAR(e2e::capture_peak(capture, before, after), 8000.0f / 32768.0f, 0.02f);
}

// A line the player prints while its display is up ("Not found: " for an added path
// that does not exist) must stand on a line of its own, with the display redrawn
// below it and nothing of the old display left around it.
TEST(ServerEndToEnd, ALinePrintedDuringTheDisplayStandsClear) {
  e2e::Sandbox box;
  // A title that fills the whole width, so that the line cannot simply cover it.
  const std::string title = "a-title-that-is-wider-than-the-room-left-for-it-on-an-eighty-column-line";
  ASSERT_TRUE(e2e::write_wav(box.path(title + ".wav"), 20, 8000, 1));
  auto p = e2e::start_vorl(box, {title + ".wav"});
  auto shown = [](const StatusRow& r) { return r.state == "playing "; };
  ASSERT_TRUE(e2e::wait_for_row(*p, shown, 10, 0)) << p->output();
  const size_t mark = p->output().size();
  // Longer than the terminal is wide: the line takes both rows of the display.
  const std::string missing = "missing-" + std::string(60, 'x') + ".wav";
  EXPECT_EQ(e2e::remote(box, {"--add", missing}), "");
  const std::string line = "Not found: " + box.path(missing);
  ASSERT_GT(line.size(), 80u);
  ASSERT_LT(line.size(), 160u);
  ASSERT_TRUE(p->read_until(line, 5, mark)) << p->output().substr(mark);
  ASSERT_TRUE(e2e::wait_for_row(*p, shown, 5, p->output().find(line, mark)));
  e2e::Screen screen(80, 24);
  screen.feed(p->output());
  EXPECT_EQ(screen.text(0) + screen.text(1), line);
  EXPECT_EQ(screen.text(2).rfind("playing ", 0), 0u) << screen.text(2);
  EXPECT_EQ(screen.other_rows_in_use(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(e2e::remote(box, {"--quit"}), "");
  ASSERT_EQ(p->wait_exit(10), 0);
  e2e::expect_left_clean(*p);
}

}  // namespace
