/*
 * Builds small RIFF and AIFF files in memory, many of them malformed, and checks which artist and
 * title are read from them. The helpers nest: entries become chunks, chunks become a list, and the
 * container wraps the lot, with sizes worked out on the way unless a case writes its own. Each
 * test hands a table to run_cases; a row holds a name, the file's bytes, the expected artist and
 * title, and in some rows the values held beforehand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tags/tags.h"
#include "tests/tags/fixture.h"

using tagtest::Bytes;
using tagtest::Found;
using namespace std::string_literals;

namespace {

// A RIFF chunk: id, little-endian size, data and the pad byte after odd data.
Bytes chunk(const std::string& id, const std::string& data) {
  // The size leaves out the pad byte: "Lavf5" is stored with size 5 but takes 8 + 5 + 1 = 14
  // bytes.
  Bytes b = Bytes().str(id).le32(static_cast<uint32_t>(data.size())).str(data);
  if (data.size() % 2 != 0) b.zeros(1);
  return b;
}

// The list's size covers the INFO mark and the entries with their pad bytes, so a single INAM of
// "A" gives 4 + 10 = 14.
Bytes info(const std::vector<std::pair<std::string, std::string>>& entries) {
  Bytes list = Bytes().str("INFO");
  for (const auto& [id, text] : entries) list.bytes(chunk(id, text));
  return chunk("LIST", list.s);
}

// A `size` of 0 means the true one, which counts the form type and the chunks. Passing 4 declares
// an end right behind the form type, leaving the chunks outside it.
Bytes riff(const std::string& form, const Bytes& chunks, uint32_t size = 0) {
  return Bytes().str("RIFF").le32(size != 0 ? size : static_cast<uint32_t>(4 + chunks.size()))
      .str(form).bytes(chunks);
}

// Sixteen bytes of data describing 8-bit mono PCM at 8000 Hz; the even length needs no pad byte.
const Bytes kFmt = chunk("fmt ", Bytes().raw({1, 0, 1, 0}).le32(8000).le32(8000).raw({1, 0, 8, 0}).s);

using tagtest::Case;
using tagtest::run_cases;

}  // namespace

// Two rows differ just in where the 8-byte steps fall. Behind a data header claiming 1000 bytes,
// 24 zeros take three steps and the next lands on LIST; with 20 zeros the steps fall at 16 and 24,
// so the LIST at 20 is missed.
TEST(WavInfo, WalksChunksAndInfoLists) {
  // The hand-written list sizes matter. 4 + 9 + 1 + 8 + 6 covers the list exactly, so after the
  // entry claiming 500 bytes the walk resumes at the next LIST. 4 + 8 + 2 ends two bytes into a
  // ten-byte text, which is still read whole. 4 + 7 leaves less than an 8-byte entry header and,
  // being odd, needs the pad byte. The `s` suffix keeps the zero byte in "Song\0", which would
  // otherwise end the string.
  std::vector<Case> cases = {
      {"header alone: nothing to walk, inputs cleaned", riff("WAVE", Bytes()).s, {"a", ""}, {" a", ""}},
      {"11 bytes", riff("WAVE", Bytes()).s.substr(0, 11), {" a", ""}, {" a", ""}},
      {"RIFX", Bytes().str("RIFX").le32(4).str("WAVE").bytes(info({{"INAM", "A"}})).s, {}},
      {"RF64", Bytes().str("RF64").le32(4).str("WAVE").bytes(info({{"INAM", "A"}})).s, {}},
      {"wrong form type", riff("AVI ", info({{"INAM", "A"}})).s, {}},
      {"fmt, data, then the INFO list",
       riff("WAVE", Bytes().bytes(kFmt).bytes(chunk("data", std::string(100, '\x80')))
                        .bytes(info({{"INAM", "Song\0"s}, {"IART", "Band\0"s}}))).s,
       {"Band", "Song"}},
      {"the last INAM of two lists wins",
       riff("WAVE", Bytes().bytes(info({{"INAM", "A"}, {"IART", "X"}})).bytes(kFmt)
                        .bytes(info({{"INAM", "B"}}))).s,
       {"X", "B"}},
      {"an empty INAM after a full one",
       riff("WAVE", Bytes().bytes(info({{"INAM", "A"}, {"INAM", ""}}))).s, {"", ""}},
      {"odd entry followed by its pad byte",
       riff("WAVE", info({{"ISFT", "Lavf5"}, {"INAM", "After"}})).s, {"", "After"}},
      {"adtl list stepped over whole",
       riff("WAVE", Bytes().bytes(chunk("LIST", Bytes().str("adtl").bytes(chunk("INAM", "No")).s))
                        .bytes(info({{"IART", "Yes"}}))).s,
       {"Yes", ""}},
      {"LIST of size 3 is an ordinary chunk with a pad byte",
       riff("WAVE", Bytes().bytes(chunk("LIST", "INF")).bytes(info({{"INAM", "T"}}))).s, {"", "T"}},
      {"RMID form", riff("RMID", Bytes().bytes(chunk("data", "MThd")).bytes(info({{"INAM", "Mid"}}))).s,
       {"", "Mid"}},
      {"chunks behind the declared RIFF end are walked",
       riff("WAVE", Bytes().bytes(kFmt).bytes(info({{"INAM", "Late"}})), 4).s, {"", "Late"}},
      {"a bad size walks on 8 bytes, into the data it claimed",
       riff("WAVE", Bytes().str("data").le32(0xFFFFFFFFu).bytes(info({{"INAM", "Inside"}}))).s,
       {"", "Inside"}},
      {"an oversized chunk is walked 8 bytes at a time through its samples",
       riff("WAVE", Bytes().str("data").le32(1000).zeros(24).bytes(info({{"INAM", "Landed"}}))).s,
       {"", "Landed"}},
      {"a list that the walk does not land on is not found",
       riff("WAVE", Bytes().str("data").le32(1000).zeros(20).bytes(info({{"INAM", "Missed"}}))).s,
       {}},
      {"a data chunk of size 0 is walked through too",
       riff("WAVE", Bytes().str("data").le32(0).zeros(8).bytes(info({{"IART", "Zero"}}))).s,
       {"Zero", ""}},
      {"an entry running past the end of the file ends its list only",
       riff("WAVE", Bytes().str("LIST").le32(4 + 9 + 1 + 8 + 6)
                        .str("INFO").bytes(chunk("INAM", "A")).str("IART").le32(500).zeros(6)
                        .bytes(info({{"IART", "Z"}}))).s,
       {"Z", "A"}},
      {"a negative entry size ends its list, the rest is stepped over",
       riff("WAVE", Bytes().str("LIST").le32(4 + 8 + 8 + 2)
                        .str("INFO").str("INAM").le32(0x80000000u).bytes(chunk("IART", "B"))
                        .bytes(info({{"INAM", "C"}}))).s,
       {"", "C"}},
      {"an entry longer than its list is read whole and the walk goes on behind it",
       riff("WAVE", Bytes().str("LIST").le32(4 + 8 + 2)
                        .str("INFO").str("INAM").le32(10).str("Overlong!!").bytes(info({{"IART", "N"}}))).s,
       {"N", "Overlong!!"}},
      {"an odd last chunk without its pad byte",
       riff("WAVE", Bytes().bytes(info({{"INAM", "T"}})).str("junk").le32(3).str("abc")).s, {"", "T"}},
      {"a list whose size leaves no room for an entry",
       riff("WAVE", Bytes().str("LIST").le32(4 + 7).str("INFO").str("INAM").raw({1, 0, 0}).zeros(1)
                        .bytes(info({{"IART", "After"}}))).s,
       {"After", ""}},
  };
  run_cases(vorl::WAVINFO, "t.wav", cases);
}

TEST(AiffInfo, WalksBigEndianChunks) {
  // Differs from chunk() in byte order: the size of "Song" is stored as 00 00 00 04.
  auto ck = [](const std::string& id, const std::string& data) {
    Bytes b = Bytes().str(id).be32(static_cast<uint32_t>(data.size())).str(data);
    if (data.size() % 2 != 0) b.zeros(1);
    return b;
  };
  // As in riff(), a nonzero `size` replaces the computed one.
  auto form = [](const std::string& type, const Bytes& chunks, uint32_t size = 0) {
    return Bytes().str("FORM").be32(size != 0 ? size : static_cast<uint32_t>(4 + chunks.size()))
        .str(type).bytes(chunks);
  };
  // Filler of even length, to be stepped over on the way to the text chunks.
  const Bytes comm = ck("COMM", std::string(18, '\0'));
  const Bytes ssnd = ck("SSND", std::string(40, '\x11'));
  // Rows that start with "kept" tell a chunk passed over from one read as empty: the first leaves
  // the old title, the second clears it. A little-endian 4 reads as 0x04000000 here, far past the
  // end of the file, so its NAME is passed over. Eleven bytes fall short of the 12-byte header and
  // leave "a " untouched, while the complete header alone is enough to have it trimmed to "a".
  std::vector<Case> cases = {
      {"COMM, NAME, AUTH, SSND",
       form("AIFF", Bytes().bytes(comm).bytes(ck("NAME", "Song")).bytes(ck("AUTH", "Band")).bytes(ssnd)).s,
       {"Band", "Song"}},
      {"a 5-byte NAME is followed by its pad byte",
       form("AIFF", Bytes().bytes(ck("NAME", "Five!")).bytes(ck("AUTH", "Next"))).s, {"Next", "Five!"}},
      {"size 80 00 00 00 is bad: the walk goes on behind the header",
       form("AIFF", Bytes().str("SSND").raw({0x80, 0, 0, 0}).bytes(ck("NAME", "Behind"))).s,
       {"", "Behind"}},
      {"a NAME with a bad size is passed over and clears nothing",
       form("AIFF", Bytes().str("NAME").raw({0x80, 0, 0, 0}).bytes(ck("AUTH", "A"))).s,
       {"A", "kept"}, {"", "kept"}},
      {"little-endian sizes do not fit",
       form("AIFF", Bytes().str("NAME").le32(4).str("Song")).s, {"", "kept"}, {"", "kept"}},
      {"an empty NAME after a full one",
       form("AIFF", Bytes().bytes(ck("NAME", "A")).bytes(ck("NAME", ""))).s, {"", ""}},
      {"the last NAME and AUTH win",
       form("AIFC", Bytes().bytes(ck("NAME", "A")).bytes(ck("AUTH", "X")).bytes(ck("NAME", "B"))
                        .bytes(ck("AUTH", "Y"))).s,
       {"Y", "B"}},
      {"AIFC NAME behind the declared FORM end",
       form("AIFC", Bytes().bytes(comm).bytes(ck("NAME", "Late")), 4).s, {"", "Late"}},
      {"text bytes kept as stored, control bytes dropped",
       form("AIFF", ck("NAME", " Caf\xc3\xa9\0 "s)).s, {"", "Caf\xc3\xa9"}},
      {"wrong form type", form("AIFX", ck("NAME", "A")).s, {}},
      {"little-endian container id", Bytes().str("MROF").be32(4).str("AIFF").bytes(ck("NAME", "A")).s, {}},
      {"11 bytes", form("AIFF", Bytes()).s.substr(0, 11), {"a ", ""}, {"a ", ""}},
      {"header alone", form("AIFF", Bytes()).s, {"a", ""}, {"a ", ""}},
  };
  run_cases(vorl::AIFFINFO, "t.aiff", cases);
}
