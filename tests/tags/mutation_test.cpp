// Randomized mutation of well-formed tagged files: every reader must come through
// truncated, stretched and garbled input without a crash, a hang or a read outside
// the bytes (the sanitizer build reports those). Seeds are fixed, so a failure repeats.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tags/tags.h"
#include "tests/tags/fixture.h"

using tagtest::Bytes;

namespace {

Bytes vc(const std::vector<std::string>& comments) {
  Bytes b = Bytes().le32(3).str("lib").le32(static_cast<uint32_t>(comments.size()));
  for (const std::string& c : comments) b.le32(static_cast<uint32_t>(c.size())).str(c);
  return b;
}

Bytes le_chunk(const std::string& id, const std::string& data) {
  Bytes b = Bytes().str(id).le32(static_cast<uint32_t>(data.size())).str(data);
  if (data.size() % 2 != 0) b.zeros(1);
  return b;
}

Bytes be_chunk(const std::string& id, const std::string& data) {
  Bytes b = Bytes().str(id).be32(static_cast<uint32_t>(data.size())).str(data);
  if (data.size() % 2 != 0) b.zeros(1);
  return b;
}

struct Seed {
  const char* name;
  tagtest::ReaderFn reader;
  std::string content;
};

std::vector<Seed> seeds() {
  const Bytes list = vc({"TITLE=Song", "ALBUM=x", "ARTIST=Band"});
  Bytes flac = Bytes().str("fLaC").raw({0}).be24(34).zeros(34).raw({1}).be24(8).zeros(8)
                   .raw({0x84}).be24(static_cast<uint32_t>(list.size())).bytes(list);
  Bytes ogg = Bytes().str("OggS").zeros(24).raw({3}).str("vorbis").bytes(list).raw({1}).str("framing");
  Bytes info = Bytes().str("INFO").bytes(le_chunk("INAM", std::string("Song\0", 5)))
                   .bytes(le_chunk("IART", std::string("Band\0", 5)));
  Bytes wav = Bytes().str("RIFF").le32(200).str("WAVE").bytes(le_chunk("fmt ", std::string(16, '\1')))
                  .bytes(le_chunk("data", std::string(33, '\x7f'))).bytes(le_chunk("LIST", info.s));
  Bytes aiff = Bytes().str("FORM").be32(100).str("AIFC").bytes(be_chunk("COMM", std::string(18, '\2')))
                   .bytes(be_chunk("NAME", "Song")).bytes(be_chunk("AUTH", "Bands"))
                   .bytes(be_chunk("SSND", std::string(20, '\0')));
  Bytes mp3 = Bytes().fill(50, '\xff').str("TAG").field("Song", 30).field("Band", 30).zeros(65);
  Bytes mp4 = Bytes().be32(16).str("ftypM4A ").zeros(8).str("\xA9nam").be32(20).str("data").zeros(8)
                  .str("Song").str("\xA9" "ART").be32(20).str("data").zeros(8).str("Band");
  Bytes mod = Bytes().field("Module", 20).fill(1100, '\x55');
  Bytes xm = Bytes().str("Extended Module: ").field("Song", 20).zeros(60);
  Bytes s3m = Bytes().field("Song", 28).zeros(80);
  Bytes it = Bytes().str("IMPM").field("Song", 26).zeros(50);
  Bytes midi = Bytes().str("MThd").be32(6).zeros(6).str("MTrk").be32(30)
                   .raw({0, 0xff, 0x03, 4}).str("Song").raw({0, 0xff, 0x02, 4}).str("Band");
  return {
      {"m.flac", vorl::FLACINFO, flac.s}, {"m.ogg", vorl::OGGINFO, ogg.s},
      {"m.wav", vorl::WAVINFO, wav.s},    {"m.aifc", vorl::AIFFINFO, aiff.s},
      {"m.mp3", vorl::MP3INFO, mp3.s},    {"m.m4a", vorl::MP4INFO, mp4.s},
      {"m.mod", vorl::MODINFO, mod.s},    {"m.xm", vorl::XMINFO, xm.s},
      {"m.s3m", vorl::S3MINFO, s3m.s},    {"m.it", vorl::ITINFO, it.s},
      {"m.mid", vorl::MIDIINFO, midi.s},
  };
}

// Sizes and counts that sit on the edges the readers test.
const uint32_t kEdgeWords[] = {0, 1, 3, 4, 7, 8, 16, 17, 10000, 10001, 0x7FFFFFFF,
                               0x80000000u, 0xFFFFFFFFu, 0xFFFFFF, 65536};

std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int steps = 1 + static_cast<int>(pick(4));
  for (int k = 0; k < steps; ++k) {
    switch (pick(6)) {
      case 0:  // flip one byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // cut the file short
        s.resize(pick(s.size() + 1));
        break;
      case 2: {  // an edge value over 4 bytes, in either byte order
        if (s.size() < 4) break;
        uint32_t w = kEdgeWords[pick(std::size(kEdgeWords))];
        size_t at = pick(s.size() - 3);
        bool big = pick(2) == 1;
        for (size_t b = 0; b < 4; ++b) {
          s[at + b] = static_cast<char>((w >> (8 * (big ? 3 - b : b))) & 0xFF);
        }
        break;
      }
      case 3:  // insert random bytes
        s.insert(pick(s.size() + 1), std::string(1 + pick(12), static_cast<char>(pick(256))));
        break;
      case 4: {  // repeat a slice, so that headers and keys turn up twice
        if (s.empty()) break;
        size_t from = pick(s.size());
        size_t len = 1 + pick(std::min<size_t>(32, s.size() - from));
        s.insert(pick(s.size() + 1), s.substr(from, len));
        break;
      }
      default:  // set a run of bytes to 0x00 or 0xFF
        if (!s.empty()) {
          size_t at = pick(s.size());
          size_t len = 1 + pick(std::min<size_t>(8, s.size() - at));
          s.replace(at, len, std::string(len, pick(2) == 1 ? '\xff' : '\0'));
        }
        break;
    }
  }
  return s;
}

}  // namespace

TEST(Mutation, ReadersSurviveDamagedFiles) {
  constexpr int kCasesPerReader = 600;
  tagtest::TempDir dir;
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.name);
    // The seed itself gives its tags, so the mutations start from a file that is read.
    std::string artist, title;
    seed.reader(dir.write(seed.name, seed.content), artist, title);
    EXPECT_EQ(title, seed.name == std::string("m.mod") ? "Module" : "Song");

    std::mt19937 rng(20270101u + static_cast<unsigned>(seed.content.size()));
    for (int i = 0; i < kCasesPerReader; ++i) {
      std::string content = mutate(seed.content, rng);
      std::string path = dir.write(seed.name, content);
      std::string a, t;
      seed.reader(path, a, t);
      // A found text is made of the file's own bytes, cleaned.
      ASSERT_LE(a.size(), content.size()) << "case " << i;
      ASSERT_LE(t.size(), content.size()) << "case " << i;
      ASSERT_EQ(vorl::CLEANSTRING(a), a) << "case " << i;
      ASSERT_EQ(vorl::CLEANSTRING(t), t) << "case " << i;
    }
  }
}
