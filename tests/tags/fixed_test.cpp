/*
 * Builds small MP3, tracker, MP4 and MIDI files byte by byte and checks what the readers take from
 * fixed places or from a search over a limited stretch at the start. The content goes through
 * run_cases or run_reader, which write it to a fresh folder and call the reader on given start
 * texts; one test hands its bytes straight to PARSEMP4ATOM instead. Start texts with outer spaces
 * tell apart whether a reader left them alone, cleaned them or replaced them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tags/tags.h"
#include "tests/tags/fixture.h"

using tagtest::Bytes;
using tagtest::Found;
using namespace std::string_literals;

namespace {

using tagtest::Case;
using tagtest::run_cases;

// An ID3v1 block: "TAG", title and artist fields, then album, year, comment, genre.
Bytes id3(const std::string& title, const std::string& artist, const std::string& sig = "TAG") {
  // With a three-byte signature the widths add up to 128: 3 + 30 + 30 + 30 + 4 + 30 + 1. The rows
  // about exact length and position depend on that sum.
  return Bytes().str(sig).field(title, 30).field(artist, 30).field("Album", 30).str("1999")
      .field("Comment", 30).raw({12});
}

}  // namespace

TEST(Mp3Info, ReadsTheId3v1BlockAtTheEnd) {
  // The front looks like an ID3v2 header with a title. The row without a closing tag expects empty
  // texts, so nothing may be taken from here.
  const Bytes audio = Bytes().str("ID3").raw({3, 0, 0, 0, 0, 10}).str("TIT2 head").fill(400, '\xff');
  // id3() takes the title first but Found lists the artist first, so the pairs look swapped.
  // Without a tag in the last 128 bytes the start texts stay as they are, spaces included. With
  // one, even an empty field replaces the old text: the artist "was" becomes "".
  std::vector<Case> cases = {
      {"tag after the audio", Bytes(audio).bytes(id3("Song", "Band")).s, {"Band", "Song"}},
      {"exactly 128 bytes", id3("T", "A").s, {"A", "T"}},
      {"127 bytes", id3("T", "A").s.substr(1), {" a", "t "}, {" a", "t "}},
      {"lower-case signature", Bytes(audio).bytes(id3("T", "A", "tag")).s, {" a", ""}, {" a", ""}},
      {"no tag", Bytes(audio).fill(128, ' ').s, {}},
      {"a tag that is not in the last 128 bytes", Bytes().bytes(id3("T", "A")).str("x").s, {}},
      {"space and zero padding vanish",
       Bytes(audio).str("TAG").field("  Spaced", 30).fill(30, ' ').zeros(65).s, {"", "Spaced"},
       {"was", "was"}},
      {"zero bytes inside a field are dropped, not an end",
       Bytes(audio).bytes(id3("AB\0CD"s, "x\0\0y\0"s)).s, {"xy", "ABCD"}},
      {"full 30-byte fields without terminator",
       Bytes(audio).bytes(id3(std::string(30, 'T'), std::string(30, 'A'))).s,
       {std::string(30, 'A'), std::string(30, 'T')}},
      {"8-bit bytes kept, control bytes dropped",
       Bytes(audio).bytes(id3("Caf\xe9\t\r\n", "\x01\x1f" "B\xff")).s, {"B\xff", "Caf\xe9"}},
  };
  run_cases(vorl::MP3INFO, "t.mp3", cases);
}

TEST(TrackerInfo, TakesTheSongTitleFromItsFixedPlace) {
  struct Tracker {
    tagtest::ReaderFn reader;
    const char* name;
    // The shortest file the reader accepts; one byte less must leave both texts alone.
    size_t minimum;
    size_t offset;
    size_t count;
  } trackers[] = {
      {vorl::MODINFO, "t.mod", 1080, 0, 20},
      {vorl::XMINFO, "t.xm", 60, 17, 20},
      {vorl::S3MINFO, "t.s3m", 96, 0, 28},
      {vorl::ITINFO, "t.it", 64, 4, 20},
  };
  for (const Tracker& t : trackers) {
    SCOPED_TRACE(t.name);
    // Every byte outside the field is '#', so a field taken one byte off shows it.
    std::string name;
    // At most 28 characters, from 'A' upwards, none of them '#', a space or a control byte, so
    // cleaning leaves the name whole.
    for (size_t i = 0; i < t.count; ++i) name.push_back(static_cast<char>('A' + i));
    // The parts add up to minimum + 40 bytes, for the MOD row 0 + 20 + 1100 = 1120. No format
    // signature is written, so the title must come out on length alone.
    Bytes file = Bytes().fill(t.offset, '#').str(name).fill(t.minimum + 40 - t.offset - t.count, '#');
    std::string exact = file.s.substr(0, t.minimum);
    std::string short_one = file.s.substr(0, t.minimum - 1);
    EXPECT_EQ(tagtest::run_reader(t.reader, exact, t.name, {" a", " b"}), Found({" a", name}));
    EXPECT_EQ(tagtest::run_reader(t.reader, short_one, t.name, {" a", " b"}), Found({" a", " b"}));
    EXPECT_EQ(tagtest::run_reader(t.reader, file.s, t.name), Found({"", name}));

    // A field of zeros still counts as a title and replaces "old" with an empty text, while the
    // artist, which these readers do not set, keeps its spaces.
    std::string zeros = exact;
    std::fill(zeros.begin() + static_cast<long>(t.offset),
              zeros.begin() + static_cast<long>(t.offset + t.count), '\0');
    EXPECT_EQ(tagtest::run_reader(t.reader, zeros, t.name, {" art ", "old"}), Found({" art ", ""}));
    EXPECT_EQ(tagtest::run_reader(t.reader, "", t.name, {" a", " b"}), Found({" a", " b"}));
  }

  // The IT song name has 26 bytes; only its first 20 are taken.
  Bytes it = Bytes().str("IMPM").field("abcdefghijklmnopqrstuvwxyz", 26).zeros(100);
  EXPECT_EQ(tagtest::run_reader(vorl::ITINFO, it.s, "t.it"), Found({"", "abcdefghijklmnopqrst"}));
  // An XM header, as trackers write it: the name padded with spaces.
  Bytes xm = Bytes().str("Extended Module: ").field("", 20).raw({0x1a}).field("FastTracker v2.00", 20)
                 .raw({4, 1}).le32(276).zeros(300);
  // Fills the blank name field, which starts behind the 17 characters of "Extended Module: ".
  std::copy_n("Space Debris        ", 20, xm.s.begin() + 17);
  EXPECT_EQ(tagtest::run_reader(vorl::XMINFO, xm.s, "t.xm"), Found({"", "Space Debris"}));
}

namespace {

// A metadata item: the tag, a filler so that "data" begins `distance` bytes after the
// tag's first byte, the atom size, "data", type and locale, the value.
Bytes mp4_item(const std::string& tag, size_t distance, uint32_t size, const std::string& value) {
  // Tag and size take four bytes each, so the filler is distance - 8; a distance below 8 would
  // wrap around. The size is written as given, so that rows can state a wrong one; the true one is
  // 16 plus the length of the value.
  return Bytes().str(tag).fill(distance - 8, '.').be32(size).str("data").be32(1).be32(0).str(value);
}

const std::string kNam = "\xA9nam";
// Split in two because 'A' is a hex digit and would otherwise be read as part of the escape.
const std::string kArt = "\xA9" "ART";
const Bytes kMoov = Bytes().be32(24).str("ftypM4A ").zeros(12).be32(0).str("moov");

}  // namespace

TEST(Mp4Info, FindsTheFirstItemOfEachTag) {
  // A size of 16 leaves no value bytes, so the old title stays; 17 gives one byte. 0x80000011 is
  // negative as a signed number and must be refused, although its low bits say 17. Unlike the MP3
  // reader, this one cleans the start texts even when it finds nothing.
  std::vector<Case> cases = {
      {"title and artist items",
       Bytes(kMoov).bytes(mp4_item(kNam, 8, 16 + 4, "Song")).bytes(mp4_item(kArt, 8, 16 + 4, "Band")).s,
       {"Band", "Song"}},
      {"data 63 bytes after the tag", Bytes(kMoov).bytes(mp4_item(kNam, 63, 17, "S")).s, {"", "S"}},
      {"data 64 bytes after the tag: nothing, later ones not tried",
       Bytes(kMoov).bytes(mp4_item(kNam, 64, 17, "S")).bytes(mp4_item(kNam, 8, 17, "L")).s, {}},
      {"only the first occurrence of the tag counts",
       Bytes(kMoov).bytes(mp4_item(kNam, 8, 0xFFFF, "S")).bytes(mp4_item(kNam, 8, 17, "L")).s, {}},
      {"size 16", Bytes(kMoov).bytes(mp4_item(kNam, 8, 16, "")).str("tail").s, {"", "keep"}, {"", "keep"}},
      {"size 17", Bytes(kMoov).bytes(mp4_item(kNam, 8, 17, "X")).s, {"", "X"}, {"", "keep"}},
      {"atom ending on the buffer's last byte",
       Bytes(kMoov).bytes(mp4_item(kNam, 8, 16 + 5, "Exact")).s, {"", "Exact"}},
      {"atom one byte longer than the buffer",
       Bytes(kMoov).bytes(mp4_item(kNam, 8, 16 + 6, "Exact")).s, {}},
      {"negative size", Bytes(kMoov).bytes(mp4_item(kNam, 8, 0x80000011u, "X")).zeros(64).s, {}},
      {"value cleaned", Bytes(kMoov).bytes(mp4_item(kArt, 8, 16 + 7, " A\0b\n  "s)).s, {"Ab", ""}},
      {"no item: inputs cleaned anyway", Bytes(kMoov).zeros(100).s, {"a", "t"}, {" a", "t "}},
      {"empty file: inputs cleaned anyway", "", {"a", "t"}, {" a", "t "}},
  };
  run_cases(vorl::MP4INFO, "t.m4a", cases);
}

TEST(Mp4Info, SearchesOnlyTheFirst32KiB) {
  const Bytes item = mp4_item(kNam, 8, 16 + 4, "Last");
  // kMoov has 32 bytes and the item 24, so 32712 filler bytes make the item end exactly on the
  // limit. The bytes added after the check make the file longer than the searched part.
  Bytes inside = Bytes(kMoov).fill(32768 - kMoov.size() - item.size(), 'm').bytes(item);
  ASSERT_EQ(inside.size(), 32768u);
  inside.fill(100, 'm');
  EXPECT_EQ(tagtest::run_reader(vorl::MP4INFO, inside.s, "in.mp4"), Found({"", "Last"}));
  // One more filler byte pushes the last letter over the limit. The atom no longer fits, and the
  // title must stay empty rather than become "Las".
  Bytes past = Bytes(kMoov).fill(32768 - kMoov.size() - item.size() + 1, 'm').bytes(item);
  EXPECT_EQ(tagtest::run_reader(vorl::MP4INFO, past.s, "past.mp4"), Found({"", ""}));
  Bytes behind = Bytes(kMoov).fill(32768 - kMoov.size(), 'm').bytes(item);
  EXPECT_EQ(tagtest::run_reader(vorl::MP4INFO, behind.s, "behind.mp4"), Found({"", ""}));
}

TEST(ParseMp4Atom, LeavesTheValueAloneUnlessTheAtomFits) {
  std::string value = "keep";
  vorl::PARSEMP4ATOM("", kNam, value);
  vorl::PARSEMP4ATOM(kNam, kNam, value);
  // The four bytes ahead of "data" are the tag itself, so there is no room for a size.
  vorl::PARSEMP4ATOM(kNam + "data", kNam, value);
  vorl::PARSEMP4ATOM("data" + kNam, kNam, value);
  EXPECT_EQ(value, "keep");
  // Distance 12 puts four filler bytes between tag and size, and 18 is 16 plus two value bytes.
  vorl::PARSEMP4ATOM(mp4_item(kNam, 12, 18, "v\x01").s, kNam, value);
  EXPECT_EQ(value, "v\x01");  // the reader cleans, not the search
}

namespace {

Bytes midi_head() {
  // The closing zero is the delta time of the first event, so callers append the event directly.
  // The track length stays 200 whatever follows, and the rows expect their texts all the same.
  return Bytes().str("MThd").be32(6).raw({0, 1, 0, 1, 0, 96}).str("MTrk").be32(200).raw({0});
}

}  // namespace

TEST(MidiInfo, TakesTheFirstTextEventsThatFit) {
  // Event 0x03 gives the title and 0x02 the artist. In the row ff 03 ff 03 02, the length 255 does
  // not fit and the search resumes at the second 03, so "ok" is not found. In the row with 0x81
  // 0x48, one length byte means 129 characters, "H" and 128 times 'a'; a variable-length number
  // would have meant 200.
  std::vector<Case> cases = {
      {"name and text events", Bytes(midi_head()).raw({0xff, 0x03, 5}).str("Hello").raw({0, 0xff, 0x02, 4})
                                   .str("Band").raw({0, 0xff, 0x2f, 0}).s,
       {"Band", "Hello"}},
      {"an empty name ends the search",
       Bytes(midi_head()).raw({0xff, 0x03, 0, 0, 0xff, 0x03, 3}).str("Two").s, {"", ""}, {"", "in"}},
      {"a text running past the end is passed over",
       Bytes(midi_head()).raw({0xff, 0x03, 16}).str("abc").raw({0xff, 0x03, 2}).str("ok").s, {"", "ok"}},
      {"the search goes on behind the length byte",
       Bytes(midi_head()).raw({0xff, 0x03, 0xff, 0x03, 2}).str("ok").s, {}},
      {"a pair in the last two bytes", Bytes(midi_head()).raw({0xff, 0x03}).s, {"a", ""}, {" a", ""}},
      {"a text ending on the last byte", Bytes(midi_head()).raw({0xff, 0x02, 3}).str("End").s, {"End", ""}},
      {"the length is one byte, never a variable-length number",
       Bytes(midi_head()).raw({0xff, 0x03, 0x81, 0x48}).fill(200, 'a').s,
       {"", "H" + std::string(128, 'a')}},
      {"found outside any chunk, as in an RMI wrapper",
       Bytes().str("RIFF").le32(100).str("RMIDdata").le32(80).bytes(midi_head())
           .raw({0xff, 0x03, 3}).str("Rmi").s,
       {"", "Rmi"}},
      {"control bytes dropped", Bytes(midi_head()).raw({0xff, 0x03, 6}).str(" A\r\nB ").s, {"", "AB"}},
      {"empty file: inputs cleaned anyway", "", {"a", "t"}, {" a", "t "}},
  };
  run_cases(vorl::MIDIINFO, "t.mid", cases);
}

TEST(MidiInfo, SearchesOnlyTheFirst16KiB) {
  const Bytes event = Bytes().raw({0xff, 0x03, 4}).str("Name");
  // The head has 23 bytes and the event 7, so 16354 filler bytes make the name end on the limit.
  Bytes inside = Bytes(midi_head()).fill(16384 - midi_head().size() - event.size(), 'x').bytes(event);
  ASSERT_EQ(inside.size(), 16384u);
  inside.fill(10, 'x');
  EXPECT_EQ(tagtest::run_reader(vorl::MIDIINFO, inside.s, "in.mid"), Found({"", "Name"}));
  // Only three of the four announced letters lie within the limit here, so the event is passed
  // over.
  Bytes past = Bytes(midi_head()).fill(16384 - midi_head().size() - event.size() + 1, 'x').bytes(event);
  EXPECT_EQ(tagtest::run_reader(vorl::MIDIINFO, past.s, "past.mid"), Found({"", ""}));
  Bytes behind = Bytes(midi_head()).fill(16384 - midi_head().size(), 'x').bytes(event);
  EXPECT_EQ(tagtest::run_reader(vorl::MIDIINFO, behind.s, "behind.mid"), Found({"", ""}));
}
