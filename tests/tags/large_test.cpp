// Files longer than 4 GiB, made as sparse files: positions and sizes add up past 32
// bits without wrapping, and the readers pass the data by moving the position.
#include <gtest/gtest.h>

#include "tags/tags.h"
#include "tests/tags/fixture.h"

using tagtest::Bytes;
using tagtest::Found;

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// write_sparse removes the file when a step fails, so the check for existence tells a full disk
// from a reader's mistake.
Found read_sparse(tagtest::ReaderFn reader, const std::string& name, uint64_t length,
                  const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  tagtest::TempDir dir;
  std::string p = dir.write_sparse(name, length, pieces);
  EXPECT_TRUE(std::filesystem::exists(p)) << "no room for a sparse file";
  Found f;
  reader(p, f.artist, f.title);
  return f;
}

}  // namespace

TEST(LargeFiles, WavDataChunksPastFourGiB) {
  const uint32_t size = 0x7FFFFFFE;  // the largest even good size
  std::vector<std::pair<uint64_t, std::string>> pieces = {
      {0, Bytes().str("RIFF").le32(0xFFFFFFFFu).str("WAVE").s}};
  // Three chunks bring the position to 12 + 3 * 2147483654 = 6442450974. Cut to 32 bits that would
  // be 2147483678, inside the second chunk's hole, where there is no LIST to find.
  uint64_t at = 12;
  for (int i = 0; i < 3; ++i) {
    pieces.push_back({at, Bytes().str("data").le32(size).s});
    // The sum 8 + size is formed in 32 bits and still fits. The size is even, so no pad byte has
    // to be counted.
    at += 8 + size;
  }
  Bytes list = Bytes().str("LIST").le32(4 + 8 + 4).str("INFO").str("INAM").le32(4).str("Far!");
  pieces.push_back({at, list.s});
  ASSERT_GT(at, 4 * kGiB);
  EXPECT_EQ(read_sparse(vorl::WAVINFO, "big.wav", at + list.size(), pieces), Found({"", "Far!"}));
}

TEST(LargeFiles, AiffChunksPastFourGiB) {
  const uint32_t size = 0x7FFFFFFE;
  std::vector<std::pair<uint64_t, std::string>> pieces = {
      {0, Bytes().str("FORM").be32(0xFFFFFFFFu).str("AIFF").s}};
  uint64_t at = 12;
  for (int i = 0; i < 3; ++i) {
    pieces.push_back({at, Bytes().str("SSND").be32(size).s});
    at += 8 + size;
  }
  // AIFF keeps the text in a chunk of its own, and AUTH fills the artist.
  Bytes name = Bytes().str("AUTH").be32(4).str("Deep");
  pieces.push_back({at, name.s});
  EXPECT_EQ(read_sparse(vorl::AIFFINFO, "big.aiff", at + name.size(), pieces), Found({"Deep", ""}));
}

TEST(LargeFiles, FlacBlocksPastFourGiB) {
  std::vector<std::pair<uint64_t, std::string>> pieces = {{0, "fLaC"}};
  uint64_t at = 4;
  // A FLAC block length has only 24 bits, so it takes 256 padding blocks to get past the mark.
  while (at < 4 * kGiB + 100) {
    pieces.push_back({at, Bytes().raw({1}).be24(0xFFFFFF).s});
    at += 4 + 0xFFFFFF;
  }
  Bytes list = Bytes().le32(0).le32(1).le32(8).str("TITLE=Up");
  // 0x84 is the last-block flag 0x80 plus type 4, the Vorbis comment.
  pieces.push_back({at, Bytes().raw({0x84}).be24(static_cast<uint32_t>(list.size())).bytes(list).s});
  EXPECT_EQ(read_sparse(vorl::FLACINFO, "big.flac", at + 4 + list.size(), pieces), Found({"", "Up"}));
}

TEST(LargeFiles, Id3v1AtTheEndOfAFileOverFourGiB) {
  // Cut to 32 bits this length would be 1 GiB + 3, and the 128 bytes before that point are a hole
  // without a tag.
  const uint64_t length = 5 * kGiB + 3;
  Bytes tag = Bytes().str("TAG").field("Tail", 30).field("End", 30).zeros(65);
  EXPECT_EQ(read_sparse(vorl::MP3INFO, "big.mp3", length, {{length - 128, tag.s}}), Found({"End", "Tail"}));
}
