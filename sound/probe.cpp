// Chooses the decoder for a file: by what the file's first bytes say it is, and only
// when they say nothing known, by its extension. So a FLAC file named .wav plays, and a
// WAV file is never handed to the MP3 decoder (which would take it).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/formats.h"
#include "sound/decoder.h"

namespace vorl::snd {
namespace {

enum class Kind { unknown, none, sndfile, vorbis, mpeg, module, midi };

std::string lower_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool at(const std::vector<unsigned char>& b, size_t off, const char* magic) {
  size_t n = std::strlen(magic);
  return b.size() >= off + n && std::memcmp(b.data() + off, magic, n) == 0;
}

// A plausible MPEG audio frame header at `off`.
bool mpeg_frame_at(const std::vector<unsigned char>& b, size_t off) {
  if (b.size() < off + 4) return false;
  const unsigned char* h = b.data() + off;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  if (((h[1] >> 3) & 3) == 1) return false;  // reserved version
  if (((h[1] >> 1) & 3) == 0) return false;  // reserved layer
  if ((h[2] >> 4) == 15 || (h[2] >> 4) == 0) return false;
  if (((h[2] >> 2) & 3) == 3) return false;  // reserved rate
  return true;
}

bool module_tag(const std::vector<unsigned char>& b) {
  if (b.size() < 1084) return false;
  const char* t = reinterpret_cast<const char*>(b.data() + 1080);
  static const char* tags[] = {"M.K.", "M!K!", "M&K!", "FLT4", "FLT8", "4CHN", "6CHN", "8CHN", "CD81", "OKTA", "OCTA"};
  for (const char* tag : tags) {
    if (std::memcmp(t, tag, 4) == 0) return true;
  }
  // "xxCH" and "xxCN": two digits of channel count.
  bool digits = t[0] >= '0' && t[0] <= '9' && t[1] >= '0' && t[1] <= '9';
  return digits && ((t[2] == 'C' && t[3] == 'H') || (t[2] == 'C' && t[3] == 'N'));
}

// A WAV file whose audio is MPEG (format tags 0x50 and 0x55). libsndfile would decode
// it through a libmpg123 handle of its own, which prints its complaints about damaged
// frames on the terminal; libmpg123 reads such a file itself, quietly.
bool wave_holds_mpeg(const std::vector<unsigned char>& b) {
  for (size_t off = 12; off + 10 <= b.size();) {
    size_t size = static_cast<size_t>(b[off + 4]) | static_cast<size_t>(b[off + 5]) << 8 |
                  static_cast<size_t>(b[off + 6]) << 16 | static_cast<size_t>(b[off + 7]) << 24;
    if (at(b, off, "fmt ")) {
      unsigned tag = static_cast<unsigned>(b[off + 8]) | static_cast<unsigned>(b[off + 9]) << 8;
      return tag == 0x50 || tag == 0x55;
    }
    if (size > b.size()) return false;
    off += 8 + size + (size & 1);
  }
  return false;
}

// The bytes at the start of a file that name its decoder on their own, once the rules
// of by_content before them have not.
struct Signature {
  size_t offset;
  const char* magic;
  Kind kind;
};
constexpr Signature kSignatures[] = {
    {0, "RIFF", Kind::sndfile}, {0, "RIFX", Kind::sndfile}, {0, "RF64", Kind::sndfile},
    {0, "FORM", Kind::sndfile}, {0, "fLaC", Kind::sndfile}, {0, "OggS", Kind::sndfile},
    {0, ".snd", Kind::sndfile}, {0, "caff", Kind::sndfile}, {0, "riff", Kind::sndfile},
    {0, "MThd", Kind::midi},    {0, "IMPM", Kind::module},  {0, "Extended Module: ", Kind::module},
    {44, "SCRM", Kind::module},
};

Kind by_content(const std::vector<unsigned char>& b, std::FILE* f) {
  if (at(b, 4, "ftyp")) return Kind::none;  // MP4 family
  if (at(b, 0, "RIFF") && at(b, 8, "RMID")) return Kind::midi;
  if (at(b, 0, "RIFF") && at(b, 8, "WAVE") && wave_holds_mpeg(b)) return Kind::mpeg;
  // The first packet follows the page's segment table, whatever its length: Vorbis must
  // never reach libsndfile, which hands it to libvorbis without the setup check.
  if (at(b, 0, "OggS") && b.size() > 27 && at(b, 27 + b[26], "\x01vorbis")) return Kind::vorbis;
  for (const Signature& s : kSignatures) {
    if (at(b, s.offset, s.magic)) return s.kind;
  }
  if (module_tag(b)) return Kind::module;
  if (at(b, 0, "ID3") && b.size() >= 10) {
    // An ID3v2 tag in front: decide by what follows it.
    size_t size = (static_cast<size_t>(b[6] & 0x7F) << 21) | (static_cast<size_t>(b[7] & 0x7F) << 14) |
                  (static_cast<size_t>(b[8] & 0x7F) << 7) | static_cast<size_t>(b[9] & 0x7F);
    size_t after = 10 + size + ((b[5] & 0x10) ? 10 : 0);
    std::vector<unsigned char> next(b.begin() + static_cast<long>(std::min(after, b.size())), b.end());
    if (after >= b.size()) {
      // A large tag (cover art): look past it in the file.
      next.assign(4, 0);
      if (std::fseek(f, static_cast<long>(after), SEEK_SET) != 0 || std::fread(next.data(), 1, 4, f) != 4) next.clear();
    }
    if (at(next, 0, "fLaC")) return Kind::sndfile;
    return Kind::mpeg;
  }
  if (mpeg_frame_at(b, 0)) return Kind::mpeg;
  // A frame sync with a damaged header after it: libsndfile would take it for MPEG too,
  // through a libmpg123 handle of its own that prints its complaints on the terminal.
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return Kind::mpeg;
  return Kind::unknown;
}

Kind by_extension(const os::Format* format) {
  if (format == nullptr) return Kind::sndfile;  // libsndfile knows its own formats, and refuses the rest
  switch (format->decoder) {
    case os::Decoding::sndfile: return Kind::sndfile;
    case os::Decoding::mpeg: return Kind::mpeg;
    case os::Decoding::module: return Kind::module;
    case os::Decoding::midi: return Kind::midi;
    case os::Decoding::never: break;
  }
  return Kind::none;
}

}  // namespace

std::unique_ptr<Decoder> open_decoder(const std::string& path, const OpenOptions& opt) {
  const os::Format* format = os::format_of(lower_extension(path));
  if (format != nullptr && format->decoder == os::Decoding::never) return nullptr;
  std::FILE* f = os::fopen_regular(path);
  if (!f) return nullptr;
  // Enough for a module's tag at 1080 and a modest ID3v2 tag in front of a FLAC stream.
  std::vector<unsigned char> head(8192);
  size_t got = std::fread(head.data(), 1, head.size(), f);
  head.resize(got);
  Kind kind = got == 0 ? Kind::none : by_content(head, f);
  std::fclose(f);
  if (kind == Kind::unknown) kind = by_extension(format);
  switch (kind) {
    case Kind::sndfile: return open_sndfile(path);
    case Kind::vorbis: return open_vorbis(path);
    case Kind::mpeg: return open_mpg123(path);
    case Kind::module: return open_xmp(path, opt.out_rate);
    case Kind::midi: return open_midi(path, opt);
    default: return nullptr;
  }
}

}  // namespace vorl::snd
