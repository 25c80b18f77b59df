// The look at the setup headers that every Ogg Vorbis file gets before libvorbis reads
// it, on files that libsndfile writes, their serial numbers and codebooks then changed.
#include "sound/vorbis_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/sound/fixtures.h"

// libvorbisenc keeps a little of its setup when libsndfile drives it; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_encode_setup_init\n"; }

namespace {

using vorl::snd::OggLink;
using vorl::snd::setup_headers_are_sound;

std::vector<uint8_t> vorbis_bytes(const std::string& name, uint32_t serial, double freq = 440) {
  fixtures::Tone t;
  t.seconds = 0.5;
  t.freq = freq;
  std::string p = fixtures::path(name);
  EXPECT_TRUE(fixtures::write_tone(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, t));
  std::vector<uint8_t> b = fixtures::read_bytes(p);
  fixtures::set_ogg_serial(b, serial);
  return b;
}

std::string written(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string p = fixtures::path(name);
  fixtures::write_bytes(p, bytes);
  return p;
}

// Where the setup header starts, and the end of the page that holds it.
size_t setup_at(const std::vector<uint8_t>& b) {
  static const char kSetup[] = "\x05vorbis";
  auto it = std::search(b.begin(), b.end(), kSetup, kSetup + 7);
  EXPECT_NE(it, b.end());
  return static_cast<size_t>(it - b.begin());
}

// Every serial number is a serial, the ones with the top bit set too; a serial that no
// page carries (the same but for the top bit) is no stream.
TEST(VorbisHeaders, EverySerialNumberIsFound) {
  for (uint32_t serial : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(serial);
    std::string p = written("serial.ogg", vorbis_bytes("serial-src.ogg", serial));
    EXPECT_TRUE(setup_headers_are_sound(p, {{0, serial}}));
    EXPECT_FALSE(setup_headers_are_sound(p, {{0, serial ^ 0x80000000u}}));
  }
}

// In a chain each link is looked for at its own offset by its own serial.
TEST(VorbisHeaders, EveryLinkOfAChainIsLookedAt) {
  std::vector<uint8_t> a = vorbis_bytes("chain-a.ogg", 0x1234u);
  const int64_t second = static_cast<int64_t>(a.size());
  for (uint32_t serial : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(serial);
    std::vector<uint8_t> chain = a, b = vorbis_bytes("chain-b.ogg", serial, 660);
    chain.insert(chain.end(), b.begin(), b.end());
    std::string p = written("chain.ogg", chain);
    EXPECT_TRUE(setup_headers_are_sound(p, {{0, 0x1234u}, {second, serial}}));
    EXPECT_FALSE(setup_headers_are_sound(p, {{0, 0x1234u}, {second, serial ^ 0x80000000u}}));
    // Found from the second link's offset on only.
    EXPECT_FALSE(setup_headers_are_sound(p, {{second, 0x1234u}}));
  }
  EXPECT_FALSE(setup_headers_are_sound(written("no-links.ogg", a), {}));
}

// A codebook that libvorbis cannot take is found in the packet and in the file; so is
// a packet that is no setup header.
TEST(VorbisHeaders, DamagedCodebooksAreRefused) {
  const uint32_t serial = 0xFFFFFFFFu;
  const std::vector<uint8_t> good = vorbis_bytes("books.ogg", serial);
  const size_t at = setup_at(good);
  // The first codebook follows the packet's type, "vorbis" and the count of books: its
  // sync pattern, then its dimension in 16 bits.
  ASSERT_EQ(std::memcmp(&good[at + 8], "BCV", 3), 0);
  const std::vector<uint8_t> packet(good.begin() + static_cast<long>(at), good.end());
  EXPECT_TRUE(vorl::snd::codebooks_are_sound(packet));
  EXPECT_TRUE(setup_headers_are_sound(written("books-good.ogg", good), {{0, serial}}));

  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;  // written there
  } damages[] = {
      {"dimension 0", at + 11, {0, 0}},
      {"sync pattern", at + 8, {'X'}},
      {"packet type", at, {3}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = good;
    std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<long>(d.offset));
    EXPECT_FALSE(vorl::snd::codebooks_are_sound({bad.begin() + static_cast<long>(at), bad.end()}));
    fixtures::set_ogg_serial(bad, serial);  // the checksums made right again
    EXPECT_FALSE(setup_headers_are_sound(written("books-bad.ogg", bad), {{0, serial}}));
  }
  // Cut inside the codebooks.
  EXPECT_FALSE(vorl::snd::codebooks_are_sound({packet.begin(), packet.begin() + 40}));
}

}  // namespace
