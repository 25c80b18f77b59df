/*
 * Pins how the player's configuration file is found, read and turned into settings. Path, number
 * and conversion functions are pure enough to be checked against tables, while the configuration
 * step runs for real over a file in a temporary folder that XDG_CONFIG_HOME points to. Each run of
 * the step changes a player held by the fixture and prints its complaints, so the tests compare
 * both the player's fields and the captured output. The player keeps its values from one run to
 * the next within a test, which is why the table loops set it back to the defaults first.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "player/config.h"
#include "player/error.h"
#include "tests/player/settings_support.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_folder.h"

namespace {

using settings_test::defaults;
using settings_test::ScopedEnv;
using settings_test::StdoutCapture;
using settings_test::TempDir;

// ---------------------------------------------------------------- where the file lies

struct PathCase {
  // Text naming the system. The part up to the first "]" picks the rule, so "[MACOSX]extra" still
  // takes the macOS one, while "[WINDOWS" without its bracket does not take the Windows one.
  std::string os;
  // Variables to override for the row. No value is kept apart from an empty one, although both
  // lead to the fallback: an empty APPDATA turns to USERPROFILE, and an empty HOME turns to /tmp.
  std::vector<std::pair<const char*, std::optional<std::string>>> env;
  std::string expected;
};

TEST(ConfigPath, EachSystemsRule) {
  const std::optional<std::string> unset;
  const std::vector<PathCase> cases = {
      {"[WINDOWS][64BIT]", {{"APPDATA", "C:\\Users\\me\\AppData\\Roaming"}}, "C:\\Users\\me\\AppData\\Roaming\\vorl.conf"},
      {"[WINDOWS][64BIT]", {{"APPDATA", "C:\\Data\\"}}, "C:\\Data\\vorl.conf"},
      {"[WINDOWS][64BIT]", {{"APPDATA", ""}, {"USERPROFILE", "C:\\Users\\me"}}, "C:\\Users\\me\\AppData\\Roaming\\vorl.conf"},
      {"[WINDOWS][64BIT]", {{"APPDATA", unset}, {"USERPROFILE", unset}}, "\\AppData\\Roaming\\vorl.conf"},
      {"[MACOSX]", {{"HOME", "/Users/me"}}, "/Users/me/Library/Application Support/vorl.conf"},
      {"[MACOSX]", {{"HOME", "/Users/me/"}}, "/Users/me/Library/Application Support/vorl.conf"},
      {"[MACOSX]", {{"HOME", ""}}, "/tmp/Library/Application Support/vorl.conf"},
      {"[MACOSX]", {{"HOME", "/"}}, "/Library/Application Support/vorl.conf"},
      {"[LINUX]", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/me"}}, "/x/cfg/vorl.conf"},
      {"[LINUX]", {{"XDG_CONFIG_HOME", "/x/cfg/"}}, "/x/cfg/vorl.conf"},
      {"[LINUX]", {{"XDG_CONFIG_HOME", "/x/cfg//"}}, "/x/cfg//vorl.conf"},  // only one "/" goes
      {"[LINUX]", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/me"}}, "/home/me/.config/vorl.conf"},
      {"[LINUX]", {{"XDG_CONFIG_HOME", unset}, {"HOME", unset}}, "/tmp/.config/vorl.conf"},
      {"[LINUX]", {{"XDG_CONFIG_HOME", " /x "}}, " /x /vorl.conf"},  // used as it is, untrimmed
      // Anything but the two exact texts up to the first "]" takes the last rule.
      {"[windows]", {{"XDG_CONFIG_HOME", "/x"}, {"APPDATA", "C:\\A"}}, "/x/vorl.conf"},
      {"[WINDOWS", {{"XDG_CONFIG_HOME", "/x"}, {"APPDATA", "C:\\A"}}, "/x/vorl.conf"},
      {"", {{"XDG_CONFIG_HOME", "/x"}}, "/x/vorl.conf"},
      {"[MACOSX]extra", {{"HOME", "/Users/me"}}, "/Users/me/Library/Application Support/vorl.conf"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.os + " -> " + c.expected);
    // Pointers let the vector grow without moving the overrides themselves. They live until the
    // end of this pass, so one row's variables are gone before the next row sets its own. No row
    // names a variable twice, so the order in which they are destroyed does not matter.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(vorl::GETCONFIGFOR(c.os, "vorl.conf"), c.expected);
  }
}

// Both variables are set on either system, so the result shows which one the rule prefers: macOS
// passes over XDG_CONFIG_HOME, and Linux takes it before HOME.
TEST(ConfigPath, ThisSystemUsesItsOwnRule) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere");
  ScopedEnv home("HOME", "/home/me");
#if defined(__APPLE__)
  // The first eight characters are exactly "[MACOSX]"; whatever follows them is left open here,
  // whereas the Linux text must match in full.
  EXPECT_EQ(vorl::OSNAME().substr(0, 8), "[MACOSX]");
  EXPECT_EQ(vorl::GETCONFIG("vorl.conf"), "/home/me/Library/Application Support/vorl.conf");
#else
  EXPECT_EQ(vorl::OSNAME(), "[LINUX]");
  EXPECT_EQ(vorl::GETCONFIG("vorl.conf"), "/somewhere/vorl.conf");
#endif
}

// ---------------------------------------------------------------- the configuration step

class ConfigStep : public ::testing::Test {
 protected:
  // Runs the configuration step over a file holding `bytes`; answers what it printed.
  std::string run(const std::string& bytes) {
    dir.write("vorl.conf", bytes);
    return runstep();
  }
  // Runs the step over whatever lies in the folder now, without writing a file or resetting the
  // player. The returned string is built before the capture and the environment override end, in
  // that order.
  std::string runstep() {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.root());
    StdoutCapture out;
    vorl::CONFIGSTEP(p);
    return out.text();
  }
  TempDir dir;
  // GoogleTest builds a new fixture for each test, so a test starts from the defaults, but a
  // second run inside it starts from what the first one left.
  vorl::Player p = defaults();
};

TEST_F(ConfigStep, NoFileLeavesTheDefaultsAndPrintsNothing) {
  EXPECT_EQ(runstep(), "");
  EXPECT_EQ(p.VOLUME, 1.0f);
  std::filesystem::create_directory(dir.path("vorl.conf"));
  EXPECT_EQ(runstep(), "") << "a folder of that name counts as no file";
  EXPECT_EQ(p.VOLUME, 1.0f);
}

TEST_F(ConfigStep, AFileThatCannotBeOpenedIsReportedWithItsPath) {
  // A socket exists and is no folder, yet cannot be opened for reading, whoever runs
  // the test (a file without read permission would still open for root).
  const std::string path = dir.path("vorl.conf");
  // An assertion rather than an expectation: without the socket the step would find no file and
  // print nothing, and the checks below would mislead.
  ASSERT_TRUE(test_support::make_socket_file(path));
  EXPECT_EQ(runstep(), "Could not read config: " + path + "\n");
  EXPECT_EQ(p.VOLUME, 1.0f);
}

// Only a regular file is read: a named pipe would hold up the start until a writer
// came, and a device would be read for ever.
TEST_F(ConfigStep, AnythingButARegularFileCannotBeRead) {
  const std::string path = dir.path("vorl.conf");
  // Each row makes the entry at the configuration path and returns 0 on success, as mkfifo and
  // symlink do.
  struct Case {
    const char* name;
    std::function<int()> make;
  } cases[] = {
      {"named pipe", [&] { return ::mkfifo(path.c_str(), 0600); }},
      {"link to an endless device", [&] { return ::symlink("/dev/zero", path.c_str()); }},
      {"link to a pipe", [&] {
         // The link's target is relative, so it is resolved in the link's own folder, where the
         // pipe was just made.
         return ::mkfifo(dir.path("pipe").c_str(), 0600) == 0 ? ::symlink("pipe", path.c_str()) : -1;
       }},
  };
  for (const auto& c : cases) {
    // Both names must be free before the next row, since mkfifo and symlink fail on an existing
    // name. Removing a link takes away the link and not its target, so /dev/zero is left alone.
    std::filesystem::remove(path);
    std::filesystem::remove(dir.path("pipe"));
    ASSERT_EQ(c.make(), 0) << c.name;
    // The deadline turns a step that blocks on a pipe, or reads a device without end, into a
    // failed test instead of a test run that hangs.
    EXPECT_EQ(test_support::returns_within(std::string("the configuration step on a ") + c.name,
                                           [&] { return runstep(); }),
              "Could not read config: " + path + "\n")
        << c.name;
    EXPECT_EQ(p.VOLUME, 1.0f) << c.name;
  }
}

// With HOME empty the file would lie in /tmp, where anyone can put one: only a file of
// this user's (or root's) that nobody else can write to is read.
TEST_F(ConfigStep, AFileOthersCouldHaveWrittenIsNotRead) {
  const std::string path = dir.path("vorl.conf");
  // Write permission for the group alone, for others alone, and for both: either one is enough to
  // refuse the file.
  for (mode_t mode : {0620, 0602, 0666}) {
    dir.write("vorl.conf", "volume=5\n");
    // The mode is set after writing, so the umask in force when the file is created has no say in
    // it.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(runstep(), "Could not read config: " + path + "\n") << std::oct << mode;
    EXPECT_EQ(p.VOLUME, 1.0f) << std::oct << mode;
  }
  // The content is still that of the last refused pass, so the change from 0666 to 0644 alone
  // makes the file acceptable. Its volume of 5 then becomes 5 / 100 = 0.05.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(runstep(), "");
  EXPECT_EQ(p.VOLUME, 0.05f) << "the user's own file, readable by all, is read";
}

TEST_F(ConfigStep, AnotherUsersFileIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string path = dir.write("vorl.conf", "volume=5\nserver=true\n");
  // With a mode the previous test accepts, the owner is the one reason left to refuse this file.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(runstep(), "Could not read config: " + path + "\n");
  EXPECT_EQ(p.VOLUME, 1.0f);
  EXPECT_EQ(p.SERVER, 0);
}

TEST_F(ConfigStep, LineEndings) {
  struct Case {
    std::string name, bytes;
    // A flag that is on is stored as -1 and one that is off as 0. Two flags on separate lines show
    // whether the text was split between them.
    int16_t shuffle, nyan;
  };
  const std::vector<Case> cases = {
      {"LF", "shuffle=true\nnyan=true\n", -1, -1},
      {"CR", "shuffle=true\rnyan=true\r", -1, -1},
      {"CR LF", "shuffle=true\r\nnyan=true\r\n", -1, -1},
      {"LF CR", "shuffle=true\n\rnyan=true\n\r", -1, -1},
      {"blank lines between", "shuffle=true\r\n\r\n\n\n\r\rnyan=true", -1, -1},
      {"no line end at the end", "shuffle=true\nnyan=true", -1, -1},
      {"byte 26 ends the text", "shuffle=true\x1anyan=true\n", -1, 0},
      {"byte 26 after a line end", "shuffle=true\n\x1a\nnyan=true\n", -1, 0},
      {"byte 26 keeps the text before it", "nyan=true\x1a", 0, -1},
      {"empty file", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a flag switched on by an earlier row would still be on, and the empty file's
    // row, which expects two zeros, would fail.
    p = defaults();
    EXPECT_EQ(run(c.bytes), "");
    EXPECT_EQ(p.SHUFFLE, c.shuffle);
    EXPECT_EQ(p.NYAN, c.nyan);
  }
}

TEST_F(ConfigStep, EveryKeyAndItsValues) {
  // One line of the file and the whole state it should leave, so a key that touched a neighbouring
  // field would show up. The value is split off at the first "=": "nyan==true" gives "=true",
  // which is not "true". Spaces inside a number are skipped, so "volume=5 0" reads 50 and gives
  // 0.5.
  struct Case {
    std::string line;
    float volume;
    // Repeat takes two texts: "1" gives 1 and "true" gives -1. Even "-1" and "01" give 0, so the
    // value is compared as text and not read as a number. Both "width" and "maxwidth" fill the
    // last field.
    int16_t shuffle, repeat, server, nyan, nooutput, maxwidth;
  };
  // Starting from the defaults: volume 1, everything else 0.
  const std::vector<Case> cases = {
      {"volume=50", 0.5f, 0, 0, 0, 0, 0, 0},
      {"volume = 50", 0.5f, 0, 0, 0, 0, 0, 0},
      {"  volume=50  ", 0.5f, 0, 0, 0, 0, 0, 0},
      {"volume=150", 1, 0, 0, 0, 0, 0, 0},
      {"volume=-5", 0, 0, 0, 0, 0, 0, 0},
      {"volume=", 0, 0, 0, 0, 0, 0, 0},
      {"volume=50%", 0.5f, 0, 0, 0, 0, 0, 0},
      {"volume=1e2", 1, 0, 0, 0, 0, 0, 0},
      {"volume=&H32", 0.5f, 0, 0, 0, 0, 0, 0},
      {"volume=loud", 0, 0, 0, 0, 0, 0, 0},
      {"volume=5 0", 0.5f, 0, 0, 0, 0, 0, 0},
      {"shuffle=true", 1, -1, 0, 0, 0, 0, 0},
      {"shuffle=True", 1, 0, 0, 0, 0, 0, 0},
      {"shuffle=1", 1, 0, 0, 0, 0, 0, 0},
      {"shuffle=true # on", 1, 0, 0, 0, 0, 0, 0},
      {"shuffle=true\t", 1, 0, 0, 0, 0, 0, 0},  // tabs are not trimmed
      {"shuffle = true", 1, -1, 0, 0, 0, 0, 0},
      {"repeat=1", 1, 0, 1, 0, 0, 0, 0},
      {"repeat=true", 1, 0, -1, 0, 0, 0, 0},
      {"repeat=-1", 1, 0, 0, 0, 0, 0, 0},
      {"repeat=yes", 1, 0, 0, 0, 0, 0, 0},
      {"repeat=01", 1, 0, 0, 0, 0, 0, 0},
      {"server=true", 1, 0, 0, -1, 0, 0, 0},
      {"nyan=true", 1, 0, 0, 0, -1, 0, 0},
      {"nyan==true", 1, 0, 0, 0, 0, 0, 0},
      {"nooutput=true", 1, 0, 0, 0, 0, -1, 0},
      {"width=80", 1, 0, 0, 0, 0, 0, 80},
      {"width=80.5", 1, 0, 0, 0, 0, 0, 80},
      {"maxwidth=81.5", 1, 0, 0, 0, 0, 0, 82},
      {"width=-3", 1, 0, 0, 0, 0, 0, 0},
      {"width=65616", 1, 0, 0, 0, 0, 0, 80},
      {"width=40000", 1, 0, 0, 0, 0, 0, 0},
      {"maxwidth=32767.5", 1, 0, 0, 0, 0, 0, 0},
      {"maxwidth=32767", 1, 0, 0, 0, 0, 0, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    p = defaults();
    EXPECT_EQ(run(c.line + "\n"), "");
    EXPECT_EQ(p.VOLUME, c.volume);
    EXPECT_EQ(p.SHUFFLE, c.shuffle);
    EXPECT_EQ(p.REPEAT, c.repeat);
    EXPECT_EQ(p.SERVER, c.server);
    EXPECT_EQ(p.NYAN, c.nyan);
    EXPECT_EQ(p.NOOUTPUT, c.nooutput);
    EXPECT_EQ(p.MAXWIDTH, c.maxwidth);
    // No line in the table changes this field, so it keeps its default of 1.
    EXPECT_EQ(p.TIMEVIS, 1);
  }
}

TEST_F(ConfigStep, LaterLinesWinAndFlagsCanBeSwitchedOff) {
  p.SHUFFLE = -1;  // as if set before: the file can switch it off
  // Width and maxwidth set the same field, so 60 replaces 100 here. The run below swaps the two
  // lines and gets 100, which shows that position decides and neither key outranks the other.
  EXPECT_EQ(run("width=100\nmaxwidth=60\nserver=true\nvolume=20\nserver=false\nvolume=30\nshuffle=no\n"), "");
  EXPECT_EQ(p.MAXWIDTH, 60);
  EXPECT_EQ(p.SERVER, 0);
  EXPECT_EQ(p.VOLUME, 0.3f);
  EXPECT_EQ(p.SHUFFLE, 0);
  EXPECT_EQ(run("maxwidth=60\nwidth=100\n"), "");
  EXPECT_EQ(p.MAXWIDTH, 100);
}

TEST_F(ConfigStep, IgnoredLinesPrintNothing) {
  // Covers comments, also after leading spaces, lines without "=", and lines whose key is empty
  // once trimmed. The commented lines do contain "=", so they must be dropped before the key is
  // looked up, or they would be reported as unknown.
  EXPECT_EQ(run("  # volume=5\n#volume=5\nnovalue\n=5\n = true\n\n   \nvolume 5\n"), "");
  EXPECT_EQ(p.VOLUME, 1.0f);
}

TEST_F(ConfigStep, UnknownKeysArePrintedWithTheTrimmedLine) {
  // Keys are case-sensitive, and just spaces are trimmed. A tab therefore stays part of the key,
  // so "\tnyan" and "repeat\t" are unknown and the tab is printed as "?".
  const std::string out = run("Volume=50\n  colour = red  \nvolume=40\n\tnyan=true\nrepeat\t=true\n");
  EXPECT_EQ(out,
            "Config not understood:\nVolume=50\n"
            "Config not understood:\ncolour = red\n"
            "Config not understood:\n?nyan=true\n"
            "Config not understood:\nrepeat?=true\n");
  EXPECT_EQ(p.VOLUME, 0.4f) << "reading goes on after an unknown key";
  EXPECT_EQ(p.NYAN, 0);
  EXPECT_EQ(p.REPEAT, 0);
}

// The line goes to the terminal as titles and paths do: a sequence in the file that
// would set the window's title, clear the screen or move the cursor arrives as text.
TEST_F(ConfigStep, AnUnknownLineIsPrintedWithoutTheBytesATerminalObeys) {
  // The literal is split after \x9b because a hex escape takes every hex digit that follows and
  // would swallow the "31". The bytes c2 9b encode one control character, U+009B, and come out as
  // a single "?", while the three bytes of the printable character at the end pass unchanged.
  const std::string out = run("\x1b]0;owned\x07=1\n\x1b[2J\x1b[H=2\nkey\xc2\x9b" "31m=\xe6\x97\xa5\n");
  EXPECT_EQ(out,
            "Config not understood:\n?]0;owned?=1\n"
            "Config not understood:\n?[2J?[H=2\n"
            "Config not understood:\nkey?31m=\xe6\x97\xa5\n");
}

// Only the file's own size is read, and never more than 64 KiB: a file of /proc claims
// to hold nothing however much it gives (or fails to give), and a sparse file claims
// far more than a configuration needs.
TEST_F(ConfigStep, NeverReadsPastTheFilesSizeNorSixtyFourKibibytes) {
  const std::string path = dir.path("vorl.conf");
  for (const char* pseudo : {"/proc/self/pagemap", "/proc/self/mem", "/proc/net/unix", "/proc/self/environ"}) {
    SCOPED_TRACE(pseudo);
    std::filesystem::remove(path);
    ASSERT_EQ(::symlink(pseudo, path.c_str()), 0);
    p = defaults();
    const std::string out = runstep();
    // Root-owned or the user's own, and readable: read, and nothing in it.
    EXPECT_TRUE(out.empty() || out == "Could not read config: " + path + "\n") << out;
    EXPECT_EQ(p.VOLUME, 1.0f);
  }
  // The last link must go first, or the write below would follow it into /proc.
  std::filesystem::remove(path);
  {
    // The lines within the first 64 KiB count, the rest is never read.
    std::string bytes = "volume=20\n" + std::string(64 * 1024 - 20, '#') + "\nnyan=true\nserver=true\n";
    // The lengths add up to the bound: 10 bytes for the volume line, 65516 for the "#" line, 1 for
    // its line end and 9 for "nyan=true" make 65536. The line end after "nyan=true" is already
    // byte 65537, so that line has to count without one.
    dir.write("vorl.conf", bytes);
    ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 30), 0) << "a sparse gibibyte";
    p = defaults();
    EXPECT_EQ(runstep(), "");
    EXPECT_EQ(p.VOLUME, 0.2f);
    EXPECT_EQ(p.NYAN, -1) << "a line ending at the bound is read";
    EXPECT_EQ(p.SERVER, 0) << "a line past the bound is not";
  }
}

// The rule ssh uses for its own files: a folder that others can write to could hold a
// file of theirs, or a link in place of the file, whatever the file's own attributes.
TEST_F(ConfigStep, AFileInAFolderOthersCanWriteIsNotRead) {
  dir.write("conf/vorl.conf", "volume=5\n");
  const std::string folder = dir.path("conf");
  // Set here because runstep points at the fixture's root folder, not at this one.
  ScopedEnv xdg("XDG_CONFIG_HOME", folder);
  // The last mode adds the sticky bit, as /tmp usually has it. That stops others from removing the
  // file but not from creating entries, and the folder is refused all the same.
  for (mode_t mode : {0770, 0707, 0777, 01777}) {
    // Prints the mode in decimal, so 0770 shows up as 504.
    SCOPED_TRACE(std::to_string(mode));
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    p = defaults();
    StdoutCapture out;
    vorl::CONFIGSTEP(p);
    EXPECT_EQ(out.text(), "Could not read config: " + folder + "/vorl.conf\n");
    EXPECT_EQ(p.VOLUME, 1.0f);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  p = defaults();
  StdoutCapture out;
  vorl::CONFIGSTEP(p);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(p.VOLUME, 0.05f) << "a folder only its owner writes to";
}

TEST_F(ConfigStep, OverflowingNumberIsAnUnexpectedFailure) {
  // The hex number is 2^64, one more than 64 bits can hold. Unlike "volume=loud", which quietly
  // becomes 0, it leaves the step as an exception, even though the line before it is valid.
  dir.write("vorl.conf", "volume=50\nwidth=&H10000000000000000\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.root());
  EXPECT_THROW(vorl::CONFIGSTEP(p), vorl::RuntimeError);
}

// ---------------------------------------------------------------- the number reading

TEST(NumberReading, Forms) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // The longest valid start of the text counts and the rest is ignored, so "5e+" is 5 and "abc" is
  // 0. Spaces are skipped within decimal numbers but end a based one: "1 000" is 1000, "&H3 2" is
  // 3. The letters d and f mark an exponent as e does. Based digits stop at the first one the base
  // lacks, so "&b1021" reads 10, which is 2.
  const std::vector<std::pair<std::string, long double>> cases = {
      {"42", 42}, {"1 000", 1000}, {"1 e 2", 100}, {" \t 7 \t", 7}, {"- 5", -5},
      {"50abc", 50}, {"50%", 50}, {"2,5", 2}, {"1e2", 100}, {"2.5e-1", 0.25L}, {"5-3", 5},
      {"1E2", 100}, {"1d3", 1000}, {"1D3", 1000}, {"1f-1", 0.1L}, {"1F+1", 10}, {"5e", 5}, {"5e+", 5},
      {"1e2e3", 100}, {"1.2.3", 1.2L}, {"++5", 0}, {"+5", 5}, {"-2.5", -2.5L}, {".5", 0.5L}, {"5.", 5},
      {"", 0}, {".", 0}, {"-", 0}, {"abc", 0}, {"+-5", 0}, {"e5", 0}, {".e5", 0}, {"-0", 0},
      {"0001.5", 1.5L}, {"1e4999", inf}, {"-1e4999", -inf}, {"1e-4999", 0},
      {"1e99999999999999999999999", inf}, {"0e99999999", 0},
      {"&H32", 50}, {"&B101", 5}, {"&O17", 15}, {"&h1f", 31}, {"&hFfz", 255}, {"&o78", 7}, {"&b1021", 2},
      {"  &H32", 50}, {"&H3 2", 3}, {"&H", 0}, {"&Hz", 0}, {"&", 0}, {"&X1", 0}, {"&H ", 0}, {"& H32", 0},
      {"-&H32", 0}, {"+&H32", 0},
      {"&HFFFFFFFFFFFFFFFF", 18446744073709551615.0L},
      {"&H0000000000000000000000001", 1},
      {"&O1777777777777777777777", 18446744073709551615.0L},
  };
  for (const auto& [text, expected] : cases) {
    // The quotes make empty texts and outer spaces visible in a failure message.
    SCOPED_TRACE("'" + text + "'");
    EXPECT_EQ(vorl::READNUMBER(text), expected);
  }
}

TEST(NumberReading, KeepsExtendedPrecision) {
  EXPECT_EQ(vorl::READNUMBER("0.1"), 0.1L);
  // Fails if the value passes through a double on its way. This needs a long double wider than a
  // double; 2^53 + 1 below is likewise the first whole number a double cannot hold.
  EXPECT_NE(vorl::READNUMBER("0.1"), static_cast<long double>(0.1));
  EXPECT_EQ(vorl::READNUMBER("9007199254740993"), 9007199254740993.0L);  // 2^53 + 1
}

TEST(NumberReading, BasedIntegersBeyond64BitsOverflow) {
  // The first two are exactly 2^64 in base 16 and base 8. The limit is on the value and not the
  // digit count, since the table above accepts a 1 behind many leading zeros.
  const std::vector<std::string> texts = {"&H10000000000000000", "&O2000000000000000000000",
                                         "&B" + std::string(65, '1'), "&H1FFFFFFFFFFFFFFFFFFFF"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(vorl::READNUMBER(text), vorl::RuntimeError);
  }
}

// ---------------------------------------------------------------- the conversions

TEST(Conversions, Volume) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // The number is a percentage: divided by 100 and held between 0 and 1, infinities included.
  const std::vector<std::pair<long double, float>> cases = {
      {50, 0.5f}, {150, 1}, {-5, 0}, {0, 0}, {100, 1}, {30, 0.3f}, {50.5L, 0.505f}, {1, 0.01f},
      {inf, 1}, {-inf, 0},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(static_cast<double>(number));
    EXPECT_EQ(vorl::VOLUMECONV(number), expected);
  }
  // Negative zero compares equal to zero, so the table could not tell them apart; the sign is
  // checked on its own.
  EXPECT_FALSE(std::signbit(vorl::VOLUMECONV(-0.0L)));
}

TEST(Conversions, Width) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // The steps are: round to single precision, give 0 outside the 32-bit range, round halves to the
  // even number, keep the low 16 bits as a signed value, and turn negatives into 0. So 65616 -
  // 65536 = 80, and 40000 becomes -25536 and then 0. 32767.5 rounds to 32768, which reads as
  // -32768 and gives 0. The low bits of 3e9 would read 24064, so its 0 comes from the range check.
  const std::vector<std::pair<long double, int16_t>> cases = {
      {80, 80}, {80.5L, 80}, {81.5L, 82}, {0.5L, 0}, {1.5L, 2}, {-3, 0}, {65616, 80}, {40000, 0},
      {32767.5L, 0}, {32767, 32767}, {32766.5L, 32766}, {65536 + 100, 100},
      {-65531, 5},  // its low 16 bits read 5
      {3e9L, 0}, {2147483647, 0},  // as a single-precision value it is 2^31, outside the range
      {-2147483648.0L, 0}, {1e30L, 0}, {inf, 0}, {-inf, 0},
      {81.49999999L, 82},  // rounded to single precision (81.5) before the halves rule
  };
  for (const auto& [number, expected] : cases) {
    // The cast serves the message alone; the conversion below gets the full value.
    SCOPED_TRACE(static_cast<double>(number));
    EXPECT_EQ(vorl::WIDTHCONV(number), expected);
  }
}

}  // namespace
