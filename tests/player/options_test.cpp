/*
 * Runs the command-line walk on made-up argument lists and compares the player's settings, its
 * playlist, the printed text and the calls that reach the scripted sound layer. For each call,
 * walk() puts a program name in front, moves into a scratch folder and captures standard output,
 * leaving the text in out. The player and the call log outlive a call, so a test that walks
 * several times has to restore the defaults or reset the log itself wherever old values would
 * matter. The last tests call the number check and the bank loader directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "player/config.h"
#include "player/options.h"
#include "tests/player/settings_support.h"
#include "tests/support/fake_sound.h"

namespace {

using settings_test::defaults;
using settings_test::ScopedCwd;
using settings_test::ScopedEnv;
using settings_test::StdoutCapture;
using settings_test::TempDir;

// These are compared with the whole output, so a second line or a missing line break fails too.
const char* const VOLUME_ERROR = "error: -v/--volume needs a number (0-100)\n";
const char* const WIDTH_ERROR = "error: -w/--width needs a number (0 = full width)\n";
const char* const BANK_ERROR = "error loading soundbank\n";

// Runs the walk in a scratch folder, so relative paths name files made by the test.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override { fake_sound::reset(); }
  bool walk(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"vorl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so that vector must be complete before the first
    // one is taken; adding a string later could move them. The strings also have to outlive the
    // call.
    for (std::string& a : all) argv.push_back(a.data());
    // Ends the array the way main() receives it. The count passed on is all.size(), which leaves
    // this null out.
    argv.push_back(nullptr);
    ScopedCwd cwd(dir.root());
    StdoutCapture capture;
    const bool ok = vorl::COMMANDLINEWALK(p, static_cast<int>(all.size()), argv.data());
    out = capture.text();
    return ok;
  }
  // FILE may hold more slots than are in use; only the first NFILES are entries.
  std::vector<std::string> entries() const { return {p.FILE.begin(), p.FILE.begin() + p.NFILES}; }
  TempDir dir;
  vorl::Player p = defaults();
  std::string out;
};

TEST_F(Walk, NoArguments) {
  EXPECT_TRUE(walk({}));
  EXPECT_EQ(p.I, 1);
  EXPECT_EQ(p.NFILES, 0);
  EXPECT_EQ(out, "");
}

TEST_F(Walk, VolumeValues) {
  // The argument after -v is taken as its value even when it begins with a minus, so "-5" is a
  // number held at 0 and not an option. When the option is repeated, the later value wins.
  const std::vector<std::pair<std::vector<std::string>, float>> cases = {
      {{"-v", "50"}, 0.5f},   {{"-v", "150"}, 1},       {{"-v", "-5"}, 0},     {{"-v", "+50"}, 0.5f},
      {{"-v", "50.5"}, 0.505f}, {{"-v", "."}, 0},       {{"--volume", "30"}, 0.3f},
      {{"-v", " 40 "}, 0.4f}, {{"-v", "0"}, 0},         {{"-v", "20", "-v", "70"}, 0.7f},
  };
  for (const auto& [args, volume] : cases) {
    SCOPED_TRACE(args[1]);
    p = defaults();
    EXPECT_TRUE(walk(args));
    EXPECT_EQ(p.VOLUME, volume);
    EXPECT_EQ(p.NFILES, 0) << "the value is used up";
    EXPECT_EQ(p.I, static_cast<int32_t>(args.size()) + 1);
    EXPECT_EQ(out, "");
  }
}

TEST_F(Walk, WidthValues) {
  // The value is cut to 16 signed bits: 65616 - 65536 = 80, while 40000 becomes negative and ends
  // as 0. Halves go to the even neighbour, so 80.5 gives 80 and 81.5 gives 82.
  const std::vector<std::pair<std::vector<std::string>, int16_t>> cases = {
      {{"-w", "80"}, 80}, {{"-w", "0"}, 0}, {{"-w", "-5"}, 0}, {{"-w", "80.5"}, 80},
      {{"-w", "65616"}, 80}, {{"--width", "81.5"}, 82}, {{"-w", "40000"}, 0},
  };
  for (const auto& [args, width] : cases) {
    SCOPED_TRACE(args[1]);
    p = defaults();
    // Starts from a width that no case expects, so the rows with 0 prove that the value was really
    // written.
    p.MAXWIDTH = 7;
    EXPECT_TRUE(walk(args));
    EXPECT_EQ(p.MAXWIDTH, width);
    EXPECT_EQ(p.NFILES, 0);
    EXPECT_EQ(out, "");
  }
}

TEST_F(Walk, UnusableValuesPrintTheirLineAndStopTheWalk) {
  std::filesystem::create_directory(dir.path("folder"));
  // A missing value and an unusable one print the same line. In {"-w", "-s"} the -s is tried as
  // the width and refused, and it does not get a second chance as an option. "default" fails here
  // because the walk wants an existing file and the scratch folder has none of that name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-v"}, VOLUME_ERROR},          {{"-v", "abc"}, VOLUME_ERROR},      {{"-v", "1e2"}, VOLUME_ERROR},
      {{"-v", "5,5"}, VOLUME_ERROR},   {{"--volume", ""}, VOLUME_ERROR},   {{"-v", "&H32"}, VOLUME_ERROR},
      {{"-w"}, WIDTH_ERROR},           {{"-w", "-s"}, WIDTH_ERROR},        {{"--width", "wide"}, WIDTH_ERROR},
      {{"-b"}, BANK_ERROR},            {{"-b", "missing.sf2"}, BANK_ERROR}, {{"--soundbank", "folder"}, BANK_ERROR},
      {{"-b", "default"}, BANK_ERROR}, {{"-b", ""}, BANK_ERROR},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " '" + args[1] + "'" : ""));
    p = defaults();
    fake_sound::reset();
    EXPECT_FALSE(walk(args));
    EXPECT_EQ(out, line);
    EXPECT_EQ(p.VOLUME, 1.0f);
    EXPECT_EQ(p.MAXWIDTH, 0);
    EXPECT_EQ(p.SHUFFLE, 0) << "a rejected value is not used up, but nothing after it runs";
    EXPECT_TRUE(fake_sound::calls.empty());
  }
}

TEST_F(Walk, NothingAfterAnErrorRuns) {
  dir.write("a.mp3", "");
  dir.write("b.mp3", "");
  EXPECT_FALSE(walk({"a.mp3", "-v", "loud", "b.mp3", "-s"}));
  EXPECT_EQ(out, VOLUME_ERROR);
  // What came before the error stays in place: a.mp3 is already in the list, while b.mp3 and -s
  // are never reached.
  EXPECT_EQ(entries(), std::vector<std::string>{"a.mp3"});
  EXPECT_EQ(p.SHUFFLE, 0);
}

TEST_F(Walk, FlagsOnlySwitchOn) {
  EXPECT_TRUE(walk({"-s", "-n", "-N", "--server"}));
  EXPECT_EQ(p.SHUFFLE, -1);
  EXPECT_EQ(p.NOOUTPUT, -1);
  EXPECT_EQ(p.NYAN, -1);
  EXPECT_EQ(p.SERVER, -1);
  // No option clears a flag, so without fresh defaults the long forms would pass on what the short
  // ones had set.
  p = defaults();
  EXPECT_TRUE(walk({"--shuffle", "--nooutput", "--nyan"}));
  EXPECT_EQ(p.SHUFFLE, -1);
  EXPECT_EQ(p.NOOUTPUT, -1);
  EXPECT_EQ(p.NYAN, -1);
  EXPECT_EQ(p.SERVER, 0);
  EXPECT_EQ(p.REPEAT, 0);
}

TEST_F(Walk, RepeatTakesAnOptionalOne) {
  // "01" is not the optional 1 and is therefore read as a path; the file has to exist for it to
  // become an entry.
  dir.write("01", "");
  dir.write("a.mp3", "");
  struct Case {
    std::vector<std::string> args;
    int16_t repeat;
    std::vector<std::string> entries;
  };
  // Only the exact text "1" is used up by -r. Each -r sets the mode anew, so "-r 1 -r" ends at -1
  // and "-r -r 1" at 1.
  const std::vector<Case> cases = {
      {{"-r", "1"}, 1, {}},
      {{"--repeat", "1", "a.mp3"}, 1, {"a.mp3"}},
      {{"-r"}, -1, {}},
      {{"-r", "01"}, -1, {"01"}},
      {{"-r", "a.mp3"}, -1, {"a.mp3"}},
      {{"-r", "1", "-r"}, -1, {}},
      {{"-r", "-r", "1"}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    p = defaults();
    EXPECT_TRUE(walk(c.args));
    EXPECT_EQ(p.REPEAT, c.repeat);
    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(p.I, static_cast<int32_t>(c.args.size()) + 1);
  }
}

TEST_F(Walk, SoundBankIsHandedOverAsTyped) {
  dir.write("bank.sf2", "");
  dir.write("notabank.txt", "");
  // To the walk "default" is an ordinary file name, so it is accepted only because this file
  // exists.
  dir.write("default", "");
  EXPECT_TRUE(walk({"-b", "bank.sf2"}));
  EXPECT_EQ(fake_sound::calls, std::vector<std::string>{"bank bank.sf2"});
  EXPECT_EQ(p.NFILES, 0);

  fake_sound::reset();
  EXPECT_TRUE(walk({"--soundbank", "./bank.sf2", "-b", "notabank.txt", "-b", "default"}));
  // The path arrives relative, just as typed, and its extension is not checked. Each -b calls the
  // sound layer as it is met, so all three calls appear and the last one stays in force.
  EXPECT_EQ(fake_sound::calls,
            (std::vector<std::string>{"bank ./bank.sf2", "bank notabank.txt", "bank default"}));
  EXPECT_EQ(fake_sound::midi_bank, "default") << "a later bank replaces an earlier one";
  EXPECT_EQ(out, "");
}

TEST_F(Walk, EverythingElseIsAPath) {
  // Made as files so that the playlist keeps them whatever it tests for.
  const std::vector<std::string> words = {"--Volume", "-V", "--help", "--next", "-", "-x", "song.mp3", " spaced "};
  for (const std::string& w : words) dir.write(w, "");
  EXPECT_TRUE(walk(words));
  EXPECT_EQ(entries(), words);
  EXPECT_EQ(p.I, static_cast<int32_t>(words.size()) + 1);
}

TEST_F(Walk, OptionsAndPathsMix) {
  dir.write("song.mp3", "");
  dir.write("other.flac", "");
  EXPECT_TRUE(walk({"song.mp3", "-s", "other.flac"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"song.mp3", "other.flac"}));
  EXPECT_EQ(p.SHUFFLE, -1);

  p = defaults();
  EXPECT_TRUE(walk({"-v", "30", "-r", "1", "-w", "60", "song.mp3"}));
  EXPECT_EQ(p.VOLUME, 0.3f);
  EXPECT_EQ(p.REPEAT, 1);
  EXPECT_EQ(p.MAXWIDTH, 60);
  EXPECT_EQ(entries(), std::vector<std::string>{"song.mp3"});
}

TEST_F(Walk, TheSameFolderTwiceIsExpandedTwice) {
  std::filesystem::create_directory(dir.path("music"));
  dir.write("music/a.mp3", "");
  EXPECT_TRUE(walk({"music", "music"}));
  ASSERT_EQ(p.NFILES, 2);
  // The list is not checked for duplicates: naming a folder twice gives its file two entries.
  EXPECT_EQ(p.FILE[0], p.FILE[1]);
}

TEST_F(Walk, OptionsApplyOnTopOfTheConfigurationFile) {
  dir.write("vorl.conf", "volume=80\nwidth=100\nrepeat=1\nshuffle=true\n");
  {
    // The inner block ends the environment change and the capture before walk() starts a capture
    // of its own.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.root());
    StdoutCapture quiet;
    vorl::CONFIGSTEP(p);
  }
  EXPECT_EQ(p.VOLUME, 0.8f);
  // A plain -r replaces the configured 1 with -1, and a width of 0 counts as a given value, so it
  // overrides the configured 100.
  EXPECT_TRUE(walk({"-v", "30", "-r", "-w", "0"}));
  EXPECT_EQ(p.VOLUME, 0.3f);
  EXPECT_EQ(p.MAXWIDTH, 0);
  EXPECT_EQ(p.REPEAT, -1);
  EXPECT_EQ(p.SHUFFLE, -1) << "no option switches a flag off";
}

TEST(IsNumber, YesAndNo) {
  // The answer is -1 for yes and 0 for no, as a float. Digits are not required: a lone "." passes,
  // which is why "-v ." sets the volume to 0 and prints no error.
  for (const char* yes : {"42", " 42 ", "-42", "+4.2", "4.", ".4", ".", "0", "007", "  -.5"}) {
    SCOPED_TRACE(std::string("'") + yes + "'");
    EXPECT_EQ(vorl::ISNUMBER(yes), -1.0f);
  }
  // Only spaces are trimmed, so a tab at either end is refused, as is a space after the sign. The
  // last two texts consist of bytes outside ASCII.
  for (const char* no : {"", " ", "+", "-", "--4", "+-4", "4.2.1", "4 2", "1e3", "0x1F", "&H1F", "\t4", "4\t",
                         "- 4", "4-", "5,5", "abc", "4..", "\xc2\xb9", "\xd9\xa3"}) {
    SCOPED_TRACE(std::string("'") + no + "'");
    EXPECT_EQ(vorl::ISNUMBER(no), 0.0f);
  }
}

TEST(LoadSoundBank, PassesThePathUnchanged) {
  fake_sound::reset();
  vorl::LOADSOUNDBANK("");
  vorl::LOADSOUNDBANK(" banks/x.sf2 ");
  // The second text shows two spaces because the path keeps its own leading one. No existence
  // check happens at this level; the walk refuses a missing file before it gets here.
  EXPECT_EQ(fake_sound::calls, (std::vector<std::string>{"bank ", "bank  banks/x.sf2 "}));
}

}  // namespace
