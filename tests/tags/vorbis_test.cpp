/*
 * Builds FLAC and Ogg files in memory, byte by byte, and checks the artist and title that
 * FLACINFO, OGGINFO and PARSEVORBISCOMMENTS take from them. comment_list makes the Vorbis comment
 * list, which flac_block wraps in a metadata block and ogg_with places behind a page and a header
 * marker. Counts can be overridden and some cases write lengths by hand, so a file can claim more
 * or less than it holds. Texts are compared as pairs, artist first, then title. Starting texts
 * matter too: a reader that finds nothing hands them back, cleaned or untouched depending on how
 * far it got.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tags/tags.h"
#include "tests/tags/fixture.h"

using tagtest::Bytes;
using tagtest::Found;
using namespace std::string_literals;

namespace {

// A Vorbis comment list; the count is the number of comments unless given.
Bytes comment_list(const std::vector<std::string>& comments, int64_t count = -1,
                   const std::string& vendor = "vendor") {
  Bytes b;
  b.le32(static_cast<uint32_t>(vendor.size())).str(vendor);
  // A negative count selects the real number of comments. The parameter is 64 bits wide so that
  // 0xFFFFFFFF arrives as a positive number and is written as four FF bytes, which read as -1 in a
  // signed 32-bit field; a plain -1 would write the true size instead.
  b.le32(static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(comments.size()) : count));
  for (const std::string& c : comments) b.le32(static_cast<uint32_t>(c.size())).str(c);
  return b;
}

Bytes flac_block(int type, bool last, const Bytes& data) {
  // The flag takes the top bit and the type the low seven, so a last block of type 4 starts with
  // 0x84. The length is 24 bits, big-endian, unlike the little-endian lengths inside the comment
  // list; data above 0xFFFFFF bytes would not fit it.
  return Bytes().raw({(last ? 0x80 : 0) | type}).be24(static_cast<uint32_t>(data.size())).bytes(data);
}

const Bytes kStreamInfo = flac_block(0, false, Bytes().zeros(34));
const Bytes kPadding = flac_block(1, false, Bytes().zeros(100));

using tagtest::Case;
using tagtest::run_cases;

}  // namespace

// The last matching comment wins, even an empty one. Once the signature matches, the starting
// texts are cleaned even if no comment block is reached; without the signature they come back as
// they were.
TEST(FlacInfo, WalksTheMetadataBlocks) {
  const Bytes flac = Bytes().str("fLaC");
  // A case holds a name, the file's bytes, the expected pair and, if given, the starting pair. In
  // the case that runs past its block, a length of 12 is followed by 8 bytes of text, and a
  // padding block supplies further bytes, so only the check against the block's end can stop the
  // read. In the file cut inside its comment block, a length of 40 has 9 bytes behind it; the 31
  // missing ones read as zero and are cleaned off, leaving "Cut". The s suffix on "ARTIST=a\0b"
  // keeps the text from ending at the zero byte.
  std::vector<Case> cases = {
      {"last title and last artist win, key case ignored",
       Bytes(flac).bytes(kStreamInfo).bytes(kPadding)
           .bytes(flac_block(4, true, comment_list({"TITLE=A", "title=B", "ARTIST=X"}))).s,
       {"X", "B"}},
      {"comment block behind a last-block flag is never reached; inputs only cleaned",
       Bytes(flac).bytes(flac_block(0, true, Bytes().zeros(34)))
           .bytes(flac_block(4, true, comment_list({"TITLE=A", "ARTIST=X"}))).s,
       {"a", "t"}, {" a ", "\tt "}},
      {"an empty title after a full one wins",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"TITLE=Song", "TITLE="}))).s,
       {"", ""}, {"", "old"}},
      {"blank before '=' is no key; lower-case artist is",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"TITLE = Song", "artist=Band"}))).s,
       {"Band", ""}},
      {"value keeps its case, loses control bytes and outer blanks",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"Title=\t My Song \r\n", "ARTIST=a\0b"s}))).s,
       {"ab", "My Song"}},
      {"short comments and other keys pass", 
       Bytes(flac).bytes(flac_block(4, true, comment_list({"", "TITLE", "ALBUM=x", "ARTISTS=y", "TITLE=t"}))).s,
       {"", "t"}},
      {"signature alone: walk ends at once",
       Bytes(flac).s, {"a", "t"}, {"a ", " t"}},
      {"ID3v2 in front fails the signature; inputs stay uncleaned",
       Bytes().str("ID3").raw({3, 0, 0, 0, 0, 0, 0}).str("fLaC")
           .bytes(flac_block(4, true, comment_list({"TITLE=A"}))).s,
       {" a ", " t "}, {" a ", " t "}},
      {"lower-case signature", Bytes().str("flac").bytes(flac_block(4, true, comment_list({"TITLE=A"}))).s,
       {}},
      {"file shorter than the signature", Bytes().str("fLa").s, {" a", ""}, {" a", ""}},
      {"block of 3 bytes: nothing read, walk ends there",
       Bytes(flac).bytes(flac_block(4, false, Bytes().zeros(3)))
           .bytes(flac_block(4, true, comment_list({"TITLE=A"}))).s,
       {}},
      {"only the first comment block is parsed",
       Bytes(flac).bytes(flac_block(4, false, comment_list({})))
           .bytes(flac_block(4, true, comment_list({"TITLE=A"}))).s,
       {}},
      {"vendor length leaving no room for the count",
       Bytes(flac).bytes(flac_block(4, true, Bytes().le32(4).str("abcd").raw({1, 0, 0}))).s, {}},
      {"vendor length that just leaves room for the count (count 0)",
       Bytes(flac).bytes(flac_block(4, true, Bytes().le32(4).str("abcd").le32(0))).s, {}},
      {"negative vendor length",
       Bytes(flac).bytes(flac_block(4, true, Bytes().le32(0xFFFFFFF0u).le32(1).le32(7).str("TITLE=A"))).s,
       {}},
      {"negative or zero count reads no comment",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"TITLE=A"}, -1 & 0xFFFFFFFF))).s, {}},
      {"count above the comments held: the walk stops at the block's end",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"TITLE=A", "ARTIST=B"}, 0x7FFFFFFF))).s,
       {"B", "A"}},
      {"count below the comments held",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"TITLE=A", "ARTIST=B"}, 1))).s, {"", "A"}},
      {"a comment that runs past its block ends the loop",
       Bytes(flac).bytes(flac_block(4, false, Bytes().bytes(comment_list({"TITLE=A"}, 3))
                                                  .le32(12).str("ARTIST=X")))
           .bytes(flac_block(1, true, Bytes().zeros(8))).s,
       {"", "A"}},
      {"a comment of negative length ends the loop",
       Bytes(flac).bytes(flac_block(4, true, Bytes().bytes(comment_list({"TITLE=A"}, 3))
                                                 .le32(0xFFFFFFFFu).str("ARTIST=X"))).s,
       {"", "A"}},
      {"a comment ending on the block's last byte is read",
       Bytes(flac).bytes(flac_block(4, true, comment_list({"ARTIST=Z"}))).s, {"Z", ""}},
      {"file cut inside the comment block: missing bytes read as zero",
       Bytes(flac).raw({0x84}).be24(200).bytes(comment_list({"ARTIST=X"}, 3)).le32(40).str("TITLE=Cut").s,
       {"X", "Cut"}},
      {"file cut inside a block header: walk ends without a flag",
       Bytes(flac).bytes(kStreamInfo).raw({0x04, 0x00, 0x00}).s, {}},
      {"blocks walked until the file ends without a last-block flag",
       Bytes(flac).bytes(kStreamInfo).bytes(kPadding).s, {}},
  };
  run_cases(vorl::FLACINFO, "t.flac", cases);
}

// A picture block of the largest size is passed by moving the position.
TEST(FlacInfo, StepsOverLargeBlocks) {
  // 0xFFFFFF is the largest length 24 bits can hold, 16,777,215 bytes. The type byte 6 has no
  // last-block flag, so the walk must go on behind this block.
  Bytes flac = Bytes().str("fLaC").bytes(kStreamInfo).raw({6}).be24(0xFFFFFF);
  flac.zeros(0xFFFFFF);
  // This block starts at offset 16,777,261: 4 bytes of signature, 38 of stream info, 4 of header
  // and the large body. A step that is off by one byte would miss its header.
  flac.bytes(flac_block(4, true, comment_list({"TITLE=Behind", "ARTIST=Picture"})));
  EXPECT_EQ(tagtest::run_reader(vorl::FLACINFO, flac.s, "big.flac"), Found({"Picture", "Behind"}));

  // A block that claims more than the file holds ends the walk at the file's end.
  Bytes cut = Bytes().str("fLaC").raw({6}).be24(0xFFFFFF).zeros(10);
  // No comment block is met, so the starting pair is what remains.
  EXPECT_EQ(tagtest::run_reader(vorl::FLACINFO, cut.s, "cut.flac", {"a", "t"}), Found({"a", "t"}));
}

namespace {

// An Ogg file whose first page holds the comment header; only the bytes matter to the
// reader, so the page header is a plausible 27 bytes plus one lacing value.
Bytes ogg_with(const Bytes& list, size_t gap = 0) {
  // These are 28 bytes of page header, whose last value, 30, is the length of the filler packet
  // that follows. The comment header therefore starts at offset 58 when gap is 0.
  Bytes b = Bytes().str("OggS").raw({0, 2}).zeros(20).raw({1, 30}).fill(30, 'x');
  // The gap moves the comment header to a chosen offset, which the tests of the search limit rely
  // on.
  b.zeros(gap);
  return b.raw({3}).str("vorbis").bytes(list);
}

}  // namespace

TEST(OggInfo, ReadsTheFirstCommentHeader) {
  // Unlike in FLAC, the loop stops as soon as both texts are found, so in the first case "B"
  // replaces "A" but "C" is never looked at. A blank title counts as found, which is why "Real"
  // does not replace it. In the two-page case the bytes "OggS" are read as a comment length of
  // 1,399,285,583, far past the buffer, and that ends the loop with only the title found.
  std::vector<Case> cases = {
      {"loop ends once both texts are found",
       ogg_with(comment_list({"TITLE=A", "TITLE=B", "ARTIST=X", "TITLE=C"})).s, {"X", "B"}},
      {"title only: every comment examined",
       ogg_with(comment_list({"TITLE=A", "ALBUM=Q", "title=Last"})).s, {"", "Last"}},
      {"blank title counts as found, then cleaned away",
       ogg_with(comment_list({"TITLE=   ", "ARTIST=X", "TITLE=Real"})).s, {"X", ""}},
      {"count 10001 reads nothing", ogg_with(comment_list({"TITLE=A"}, 10001)).s, {}},
      {"count 10000 is read", ogg_with(comment_list({"TITLE=A"}, 10000)).s, {"", "A"}},
      {"negative count", ogg_with(comment_list({"TITLE=A"}, 0xFFFFFFFF)).s, {}},
      {"count missing behind the vendor text",
       ogg_with(Bytes().le32(3).str("abc").raw({1, 0})).s, {"", "t"}, {"", "t"}},
      {"vendor length past the buffer",
       ogg_with(Bytes().le32(100000).le32(1).le32(7).str("TITLE=A")).s, {}},
      {"negative vendor length",
       ogg_with(Bytes().le32(0x80000000u).le32(1).le32(7).str("TITLE=A")).s, {}},
      {"comment past the buffer's end stops the loop",
       ogg_with(Bytes().bytes(comment_list({"ARTIST=X"}, 2)).le32(9).str("TITLE=A")).s, {"X", ""}},
      {"list spanning two pages: the second page header stops it",
       ogg_with(Bytes().bytes(comment_list({"TITLE=A"}, 2)).str("OggS").raw({0, 0}).zeros(22)
                    .le32(8).str("ARTIST=X")).s,
       {"", "A"}},
      {"Opus comment header has no Vorbis header",
       Bytes().str("OggS").zeros(24).str("OpusTags").bytes(comment_list({"TITLE=A"})).s,
       {" a", " t"}, {" a", " t"}},
      {"wrong signature", Bytes().str("oggs").raw({3}).str("vorbis").bytes(comment_list({"TITLE=A"})).s,
       {}},
      {"signature alone", Bytes().str("OggS").s, {" a", ""}, {" a", ""}},
  };
  run_cases(vorl::OGGINFO, "t.ogg", cases);
}

TEST(OggInfo, SearchesOnlyTheFirst64KiB) {
  const Bytes list = comment_list({"TITLE=Edge", "ARTIST=Cap"});
  // The 7 bytes taken off are the marker, the byte 3 and "vorbis", which ogg_with adds even for an
  // empty list. That leaves 58.
  const size_t head = ogg_with(Bytes()).size() - 7;  // bytes in front of the header
  // A list whose last byte is the buffer's last byte is read whole.
  Bytes at_end = ogg_with(list, 65536 - head - 7 - list.size());
  // The list is 42 bytes long, so the gap is 65536 - 58 - 7 - 42 = 65429. The exact size is
  // asserted because the checks below mean nothing if the layout shifts.
  ASSERT_EQ(at_end.size(), 65536u);
  // With bytes behind the cap, the file is longer than what is searched, and the full list must
  // still be read.
  at_end.str("trailing audio");
  EXPECT_EQ(tagtest::run_reader(vorl::OGGINFO, at_end.s, "e.ogg"), Found({"Cap", "Edge"}));
  // One byte later the artist's last byte lies past the cap.
  Bytes one_late = ogg_with(list, 65536 - head - 7 - list.size() + 1);
  // The artist comment claims 10 bytes but only 9 lie within the cap. It is dropped whole rather
  // than shortened to "Ca", while the title in front of it stays.
  EXPECT_EQ(tagtest::run_reader(vorl::OGGINFO, one_late.s, "l.ogg"), Found({"", "Edge"}));
  // A header that begins behind the cap is not found.
  Bytes behind = ogg_with(list, 65536 - head);
  // The marker starts at offset 65536, the first byte outside. The blank in " a" survives because
  // texts are not cleaned when no header is found.
  EXPECT_EQ(tagtest::run_reader(vorl::OGGINFO, behind.s, "b.ogg", {" a", ""}), Found({" a", ""}));
}

TEST(ParseVorbisComments, FindsTheFirstHeaderAnywhereInTheBuffer) {
  std::string artist, title;
  // The junk holds the marker without its final "s", so the search must carry on after a near miss
  // and find the complete one right behind it.
  vorl::PARSEVORBISCOMMENTS(Bytes().str("junk\x03vorbi").raw({3}).str("vorbis")
                                .bytes(comment_list({"ARTIST=A", "TITLE=T"})).s,
                            artist, title);
  EXPECT_EQ(Found({artist, title}), Found({"A", "T"}));
  // An empty buffer has no header, so both texts keep the values of the call before.
  vorl::PARSEVORBISCOMMENTS("", artist, title);
  EXPECT_EQ(Found({artist, title}), Found({"A", "T"}));
}
