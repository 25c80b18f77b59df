// Writes the seed inputs of every fuzz target: small, well-formed examples of each
// case a target knows, from which the fuzzer starts. Usage: fuzz_seeds <folder>; the
// seeds land in <folder>/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/extensions.h"
#include "player/words.h"
#include "tests/support/bytes.h"

namespace fs = std::filesystem;

namespace {

using testing_bytes::Bytes;

// Lays the list out as a Vorbis comment block: vendor string, entry count, then each entry behind
// its byte length. These lengths are little-endian even inside FLAC, whose block headers are
// big-endian.
Bytes comments(const std::vector<std::string>& list) {
  Bytes b;
  b.le32(3).str("lib").le32(static_cast<uint32_t>(list.size()));
  for (const std::string& c : list) b.le32(static_cast<uint32_t>(c.size())).str(c);
  return b;
}

// The size field leaves out the pad byte that brings odd data to an even length: "Bands" is stored
// with size 5 and takes 4 + 4 + 5 + 1 = 14 bytes.
Bytes chunk(const std::string& id, const std::string& data, bool big_endian) {
  Bytes b;
  b.str(id);
  if (big_endian)
    b.be32(static_cast<uint32_t>(data.size()));
  else
    b.le32(static_cast<uint32_t>(data.size()));
  b.str(data);
  if (data.size() % 2 != 0) b.zeros(1);
  return b;
}

// The index becomes the first byte of an audioinfo seed, so an unknown extension ends the program
// rather than yield a seed for another reader. Case matters: "flac" and "FLAC" are separate
// entries.
int extension_index(const std::string& ext) {
  for (size_t i = 0; i < vorlfuzz::kExtensionCount; ++i) {
    if (ext == vorlfuzz::kExtensions[i]) return static_cast<int>(i);
  }
  std::fprintf(stderr, "fuzz_seeds: no extension %s\n", ext.c_str());
  std::exit(1);
}

// Numbers a target's seeds from 1 in the order of the put calls, so a seed inserted in the middle
// renames those after it.
class Writer {
 public:
  Writer(const fs::path& root, const std::string& target) : dir_(root / target) {
    fs::create_directories(dir_);
  }
  void put(const std::string& bytes) {
    std::ofstream out(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

void audioinfo(const fs::path& root) {
  Writer w(root, "audioinfo");
  auto put = [&](const std::string& ext, const Bytes& file) {
    w.put(std::string(1, static_cast<char>(extension_index(ext))) + file.s);
  };
  const Bytes list = comments({"TITLE=Song", "ALBUM=x", "artist=Band"});
  Bytes flac;
  // Three metadata blocks: STREAMINFO (type 0), padding (type 1), and a Vorbis comment, where 0x84
  // is type 4 with the last-block bit 0x80.
  flac.str("fLaC").raw({0}).be24(34).zeros(34).raw({1}).be24(8).zeros(8)
      .raw({0x84}).be24(static_cast<uint32_t>(list.s.size())).str(list.s);
  put("flac", flac);
  Bytes ogg;
  ogg.str("OggS").zeros(24).raw({3}).str("vorbis").str(list.s).raw({1}).str("framing");
  put("ogg", ogg);
  Bytes info;
  // The explicit length 5 keeps the closing NUL, which the bare literal would lose.
  info.str("INFO").str(chunk("INAM", std::string("Song\0", 5), false).s)
      .str(chunk("IART", std::string("Band\0", 5), false).s);
  Bytes wav;
  // The 33 data bytes get a pad byte before LIST; a walk by the size alone would land one byte
  // early.
  wav.str("RIFF").le32(200).str("WAVE").str(chunk("fmt ", std::string(16, '\1'), false).s)
      .str(chunk("data", std::string(33, '\x7f'), false).s).str(chunk("LIST", info.s, false).s);
  put("wav", wav);
  for (const char* form : {"AIFF", "AIFC"}) {
    Bytes aiff;
    aiff.str("FORM").be32(100).str(form).str(chunk("COMM", std::string(18, '\2'), true).s)
        .str(chunk("NAME", "Song", true).s).str(chunk("AUTH", "Bands", true).s)
        .str(chunk("SSND", std::string(20, '\0'), true).s);
    put(form == std::string("AIFF") ? "aiff" : "aifc", aiff);
  }
  Bytes mp3;
  // An ID3v1 tag is the last 128 bytes of a file: 3 + 30 + 30 + 65.
  mp3.fill(50, '\xff').str("TAG").field(" Song ", 30).field("Band", 30).zeros(65);
  put("mp3", mp3);
  Bytes mp4;
  // Each data atom's size covers its own header: 4 + 4 + 8 + 4 = 20. "ART" is a separate literal
  // because its A would extend the hex escape.
  mp4.be32(16).str("ftypM4A ").zeros(4).str("\xA9nam").be32(20).str("data").zeros(8)
      .str("Song").str("\xA9" "ART").be32(20).str("data").zeros(8).str("Band");
  put("m4a", mp4);
  put("mp4", mp4);
  Bytes mod;
  mod.field("Module", 20).fill(1100, '\x55');
  put("mod", mod);
  Bytes xm;
  xm.str("Extended Module: ").field("Song", 20).zeros(60);
  put("xm", xm);
  Bytes s3m;
  s3m.field("Song", 28).zeros(80);
  put("s3m", s3m);
  Bytes it;
  it.str("IMPM").field("Song", 26).zeros(50);
  put("it", it);
  Bytes midi;
  midi.str("MThd").be32(6).zeros(6).str("MTrk").be32(30)
      .raw({0, 0xff, 0x03, 4}).str("Song").raw({0, 0xff, 0x02, 4}).str("Band");
  put("mid", midi);
  put("kar", midi);
  put("txt", Bytes().str("not a track"));
}

void number(const fs::path& root) {
  Writer w(root, "number");
  for (const char* text : {"0", "42", "-7", "+3.5", " 12 ", "1.5e3", "2D-2", "7f", "1 000",
                           ".5", "1..2", "&H7F", "&hFFFFFFFFFFFFFFFF", "&O777", "&B1011",
                           "&H", "1e999999", "1e-99999", "abc", "\t-0.0"}) {
    w.put(text);
  }
}

void config(const fs::path& root) {
  Writer w(root, "config");
  w.put("volume=50\nshuffle=true\nrepeat=1\nserver=false\nnyan=true\nnooutput=false\nwidth=80\n");
  w.put("# comment\r\n  volume = &H40 \r\nmaxwidth=1e3\r\nrepeat=true\r\n");
  w.put("colour=red\nvolume\n=5\n\x1a" "volume=99\n");
  w.put("width=-3\n\rvolume=1e9999\n\n\rrepeat=0");
}

void parsem3u(const fs::path& root) {
  Writer w(root, "parsem3u");
  const std::string lists[] = {
      "#EXTM3U\n#EXTINF:215,Artist - Title\na.mp3\n",
      "  a.mp3  \r\n\tB.OGG\r\n  #note\r\nsub/d.flac",
      "d.flac\re.mid\n\rinner.m3u\n\ndeeper/f.wav\n",
      "c.txt\nsub\nempty\nmissing.mp3\nlist.m3u\na.mp3\na.mp3\n",
      "\xef\xbb\xbf" "a.mp3\nsub/e.mid\n",
      "a.mp3\x1a" "B.OGG\n",
      "",
  };
  // Steps of 5 pair each list path (low two bits) with its own mix of the flags: 0 is relative and
  // empty, 5 absolute and empty, 10 relative and full, 15 absolute and full.
  for (int place = 0; place < 16; place += 5) {
    for (const std::string& list : lists) w.put(std::string(1, static_cast<char>(place)) + list);
  }
}

void message(const fs::path& root) {
  Writer w(root, "message");
  std::vector<std::string> messages;
  // Taken from the player's own table, so a word added there gets its seeds without a change here.
  for (const vorl::RemoteWord& word : vorl::kRemoteWords) messages.emplace_back(word.message);
  // None holds ".." or a path starting with "/", since the target returns early on those.
  const std::string more[] = {
      "play", " NEXT", "NEXT\n", "PLAYx",
      "SOUNDBANK:default", "SOUNDBANK:bank.sf2", "SOUNDBANK:DEFAULT", "SOUNDBANK:sub", "SOUNDBANK:",
      "WIDTH:0", "WIDTH: 72 ", "WIDTH:-5", "WIDTH:80.5", "WIDTH:70000", "WIDTH:1e3",
      "VOL:50", "VOL:+50", "VOL:150", "VOL:5.", "VOL:.", "VOL:", "VOL:50%",
      "ADD:a.mp3", "ADD: sub ", "ADD:.", "ADD:list.m3u", "ADD:missing", "ADD:empty",
      "PLAY:sub", "PLAY:empty", "PLAY:missing", "PLAY: a.mp3",
      "GET_PLAYLIST:listing.txt", "GET_PLAYLIST:sub/out", "GET_PLAYLIST:",
      std::string("ADD:a.mp3\0x", 11),
  };
  messages.insert(messages.end(), std::begin(more), std::end(more));
  // Idle with an empty list; playing entry 0 of six; paused at the last of six with
  // shuffle on; stopped, seventeen entries, the entry not to be reopened.
  const std::string states[] = {std::string("\x00\x00", 2), std::string("\x09\x01", 2), "\x1a\x02",
                                std::string("\x0f\x21", 2)};
  // The target reads the two state bytes bit by bit: in 0x1a 0x02, track 2 is paused, length
  // choice 2 gives six entries, bit 16 sets shuffle, and index choice 2 is entry 5.
  for (const std::string& state : states) {
    for (const std::string& m : messages) w.put(state + m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  audioinfo(root);
  number(root);
  config(root);
  parsem3u(root);
  message(root);
  return 0;
}
