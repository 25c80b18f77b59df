// No command is lost on the control channel: remote controls started all at once or
// one after another, a player on its way out, a client that never writes, long paths,
// and a player that leaves after a successor took the runtime folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sweeps/e2e_helpers.h"

namespace {

using namespace sweeps;

const char* const kPlaying = "\x1b[0;37mplaying \x1b[0;33m";

std::unique_ptr<PtyProcess> start_server(const e2e::Sandbox& box) {
  auto p = start_vorl(box, {"--server"});
  EXPECT_TRUE(p->read_until("waiting ", 20)) << p->output();
  return p;
}

void quit(PtyProcess& player, const e2e::Sandbox& box) {
  EXPECT_EQ(remote(box, {"--quit"}), "");
  EXPECT_EQ(player.wait_exit(20), 0) << player.output();
}

// A small track: a tone at a low rate, so that many of them cost little.
void track(const std::string& path, double seconds = 1) { ASSERT_TRUE(e2e::write_wav(path, seconds, 8000, 1)); }

// The entries of a printed playlist listing, without its heading and marks.
std::vector<std::string> entries(const std::string& listing) {
  std::vector<std::string> out;
  const std::string heading = "=== Current Playlist ===\r\n";
  if (listing.rfind(heading, 0) != 0) return out;
  for (size_t at = heading.size(); at < listing.size();) {
    size_t end = listing.find("\r\n", at);
    if (end == std::string::npos) end = listing.size();
    if (end - at > 3) out.push_back(listing.substr(at + 3, end - at - 3));
    at = end + 2;
  }
  return out;
}

// A folder under `parent` whose path is exactly `length` bytes long.
std::string folder_of_length(const std::string& parent, size_t length) {
  std::string dir = parent;
  while (dir.size() + 101 < length) {
    dir += "/" + std::string(50, 'd');
    mkdir(dir.c_str(), 0700);
  }
  dir += "/" + std::string(length - dir.size() - 1, 'd');
  mkdir(dir.c_str(), 0700);
  return dir;
}

TEST(ChannelEndToEnd, ThirtyAddsStartedTogetherAllArrive) {
  // A file manager runs one `vorl --add FILE` per selected file, all at once.
  e2e::Sandbox box;
  std::vector<std::string> names, expected;
  for (int k = 0; k < 30; ++k) {
    names.push_back("f" + std::to_string(10 + k) + ".wav");
    track(box.path(names.back()));
    expected.push_back(box.path(names.back()));
  }
  auto player = start_server(box);
  std::vector<std::unique_ptr<PtyProcess>> adds;
  for (const std::string& name : names) adds.push_back(start_vorl(box, {"--add", name}));
  for (auto& add : adds) {
    EXPECT_EQ(add->wait_exit(60), 0);
    EXPECT_EQ(add->output(), "");
  }
  std::vector<std::string> got = entries(remote(box, {"--playlist"}));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  quit(*player, box);
}

TEST(ChannelEndToEnd, FiftyCommandsInARowAreAllCarriedOut) {
  e2e::Sandbox box;
  std::filesystem::create_directories(box.path("list"));
  track(box.path("list/t10.wav"), 60);
  for (int k = 11; k <= 60; ++k)
    std::filesystem::create_hard_link(box.path("list/t10.wav"), box.path("list/t" + std::to_string(k) + ".wav"));
  auto player = start_server(box);
  EXPECT_EQ(remote(box, {"--add", "list"}), "");
  ASSERT_TRUE(player->read_until(title_line("t10"), 20)) << player->output();

  // A script, each command started as the one before it ends.
  e2e::Options o;
  o.args = {"-c", "i=0; while [ $i -lt 50 ]; do \"$0\" --next || exit 1; i=$((i+1)); done", VORL_BINARY};
  o.env = box.environment();
  o.cwd = box.root();
  auto script = PtyProcess::start("/bin/sh", o);
  EXPECT_EQ(script->wait_exit(240), 0);
  EXPECT_EQ(script->output(), "");
  const std::string listing = remote(box, {"--playlist"});
  EXPECT_NE(listing.find("-> " + box.path("list/t60.wav") + "\r\n"), std::string::npos)
      << "fifty moves on from the first of 51: " << listing;
  quit(*player, box);
}

TEST(ChannelEndToEnd, QuitThenStartAlwaysPlaysTheNewFile) {
  // `vorl --quit; vorl b.wav`: the second finds the first still on its way out.
  e2e::Sandbox box;
  track(box.path("a.wav"), 60);
  track(box.path("b.wav"), 60);
  auto player = start_vorl(box, {"a.wav"});
  ASSERT_TRUE(player->read_until(title_line("a"), 20)) << player->output();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(remote(box, {"--quit"}), "");
    auto next = start_vorl(box, {"b.wav"});
    ASSERT_TRUE(next->read_until(title_line("b"), 20)) << "b.wav did not play: " << next->output();
    EXPECT_EQ(player->wait_exit(20), 0) << player->output();
    player = std::move(next);
  }
  quit(*player, box);
}

TEST(ChannelEndToEnd, FilesAndANextStartedTogetherLeaveAPlayer) {
  // `vorl files & vorl --next &`: when the --next wins the channel it has nothing to
  // play and ends, and the files must not end with it.
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    e2e::Sandbox box;
    track(box.path("a.wav"), 60);
    track(box.path("b.wav"), 60);
    std::unique_ptr<PtyProcess> files, next;
    if (trial % 2 == 0) {
      files = start_vorl(box, {"a.wav", "b.wav"});
      next = start_vorl(box, {"--next"});
    } else {
      next = start_vorl(box, {"--next"});
      files = start_vorl(box, {"a.wav", "b.wav"});
    }
    ASSERT_TRUE(files->read_until(kPlaying, 20)) << files->output() << "\n--next: " << next->output();
    EXPECT_EQ(next->wait_exit(20), 0);
    EXPECT_FALSE(files->exited());
    quit(*files, box);
    if (HasFailure()) return;
  }
}

TEST(ChannelEndToEnd, AClientThatNeverWritesDoesNotHoldUpTheOthers) {
  e2e::Sandbox box;
  std::vector<std::string> expected;
  for (int k = 0; k < 5; ++k) {
    expected.push_back(box.path("s" + std::to_string(k) + ".wav"));
    track(expected.back());
  }
  auto player = start_server(box);
  const int silent = connect_client(box, false);
  ASSERT_GE(silent, 0);
  for (const std::string& path : expected) EXPECT_EQ(remote(box, {"--add", path}), "");
  EXPECT_EQ(entries(remote(box, {"--playlist"})), expected) << "with the silent client still connected";
  close(silent);
  quit(*player, box);
}

TEST(ChannelEndToEnd, LongPathsAreCarriedWhole) {
  // A path cut inside the folder's name would name the folder, and add all of it.
  e2e::Sandbox box;
  const std::string folder = folder_of_length(box.root(), 507);
  ASSERT_EQ(folder.size(), 507u);
  for (const char* name : {"target.wav", "one.wav", "two.wav", "three.wav", "four.wav", "five.wav"})
    track(folder + "/" + name, 0.3);
  auto player = start_server(box);
  EXPECT_EQ(remote(box, {"--add", folder + "/target.wav"}), "");
  EXPECT_EQ(entries(remote(box, {"--playlist"})), std::vector<std::string>{folder + "/target.wav"});

  // The listing's own name is a long path too when the temporary folder's is.
  const std::string temp = folder_of_length(box.temp_dir(), 485);
  e2e::Options o;
  o.args = {"--playlist"};
  o.env = box.environment();
  o.env["TEMP"] = temp;
  o.cwd = box.root();
  auto asker = PtyProcess::start(VORL_BINARY, o);
  EXPECT_EQ(asker->wait_exit(20), 0);
  EXPECT_EQ(entries(asker->output()), std::vector<std::string>{folder + "/target.wav"}) << asker->output();
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "nothing is left in the temporary folder";
  quit(*player, box);
}

TEST(ChannelEndToEnd, APlayerThatLeavesAfterTheRuntimeFolderWasEmptiedLeavesTheNewOneReachable) {
  // Logging out and in, or a cleaner, empties the runtime folder under a running player.
  e2e::Sandbox box;
  auto old_player = start_server(box);
  for (const auto& entry : std::filesystem::directory_iterator(box.runtime_dir())) std::filesystem::remove(entry);
  auto new_player = start_server(box);
  old_player->send_keys("q");
  EXPECT_EQ(old_player->wait_exit(20), 0) << old_player->output();
  EXPECT_EQ(remote(box, {"--playlist"}), "=== Current Playlist ===\r\n   (empty)\r\n");
  quit(*new_player, box);
}

}  // namespace
