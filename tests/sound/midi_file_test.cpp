// The tempo map read from MIDI files: lengths and seek targets in seconds.
#include "sound/midi_file.h"

#include <gtest/gtest.h>

#include <initializer_list>

using vorl::snd::MidiTiming;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes header(unsigned format, unsigned tracks, unsigned division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<unsigned char>(format), 0, static_cast<unsigned char>(tracks),
          static_cast<unsigned char>(division >> 8), static_cast<unsigned char>(division & 0xFF)};
}

void add_track(Bytes& file, const Bytes& events, long declared = -1) {
  uint32_t n = declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(events.size());
  Bytes h = {'M', 'T', 'r', 'k', static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
             static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  file.insert(file.end(), h.begin(), h.end());
  file.insert(file.end(), events.begin(), events.end());
}

// A delta of 960 ticks is written 0x87 0x40; 480 is 0x83 0x60.
const Bytes kTempo250 = {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90};  // at 0: 250000 us a quarter

TEST(MidiTiming, TempoChangesAndTracksMakeTheLength) {
  struct Case {
    const char* what;
    Bytes file;
    double length;
  };
  std::vector<Case> cases;
  {
    // 120 bpm until tick 960 (1 s), then 240 bpm until 1920 (0.5 s more). Running
    // status on the note-offs.
    Bytes f = header(0, 1, 480);
    add_track(f, {0x00, 0x90, 60, 100, 0x87, 0x40, 60, 0, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0x90, 62,
                  100, 0x87, 0x40, 62, 0, 0x00, 0xFF, 0x2F, 0x00});
    cases.push_back({"tempo change", f, 1.5});
  }
  {
    // Format 1: the tempo in the first track, the longest music in the second.
    Bytes f = header(1, 2, 480);
    add_track(f, {kTempo250.begin(), kTempo250.end()});
    add_track(f, {0x00, 0xC0, 5, 0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    cases.push_back({"two tracks", f, 0.5});
  }
  {
    // SMPTE timing: 25 frames of 40 ticks, 1000 ticks a second; tempo changes count for nothing.
    Bytes f = header(0, 1, 0xE728);
    add_track(f, {kTempo250.begin(), kTempo250.end()});
    Bytes more = {0x93, 0x44, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00};  // delta 2500
    f.insert(f.end(), more.begin(), more.end());
    // Fix the track length for the added events.
    uint32_t n = static_cast<uint32_t>(kTempo250.size() + more.size());
    f[14 + 4] = static_cast<unsigned char>(n >> 24);
    f[14 + 5] = static_cast<unsigned char>(n >> 16);
    f[14 + 6] = static_cast<unsigned char>(n >> 8);
    f[14 + 7] = static_cast<unsigned char>(n);
    cases.push_back({"smpte", f, 2.5});
  }
  {
    // A track cut short in the middle of an event: what is whole counts.
    Bytes f = header(0, 1, 480);
    add_track(f, {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x87, 0x40, 0x90}, 1000);
    cases.push_back({"cut short", f, 0.5});
  }
  {
    // Sysex and a meta text among the notes.
    Bytes f = header(0, 1, 96);
    add_track(f, {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x60, 0x90, 60, 1,
                  0x60, 0xFF, 0x2F, 0x00});
    cases.push_back({"sysex and text", f, 1.0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MidiTiming t;
    ASSERT_TRUE(t.parse(c.file));
    EXPECT_NEAR(t.length_seconds(), c.length, 1e-9);
  }
}

TEST(MidiTiming, SecondsAndTicksMapBothWays) {
  Bytes f = header(0, 1, 480);
  add_track(f, {0x00, 0x90, 60, 100, 0x87, 0x40, 60, 0, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x87, 0x40, 0x80,
                60, 0, 0x00, 0xFF, 0x2F, 0x00});
  MidiTiming t;
  ASSERT_TRUE(t.parse(f));
  EXPECT_EQ(t.end_tick(), 1920);
  for (auto [tick, seconds] : std::initializer_list<std::pair<int64_t, double>>{
           {0, 0.0}, {480, 0.5}, {960, 1.0}, {1440, 1.25}, {1920, 1.5}}) {
    EXPECT_NEAR(t.seconds_at(tick), seconds, 1e-9) << tick;
    EXPECT_EQ(t.tick_at(seconds), tick) << seconds;
  }
  EXPECT_EQ(t.tick_at(-1.0), 0);
}

TEST(MidiTiming, OnlyMidiFilesParse) {
  MidiTiming t;
  EXPECT_FALSE(t.parse({}));
  EXPECT_FALSE(t.parse({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}));
  EXPECT_FALSE(t.parse(header(0, 0, 480)));  // no track at all
  EXPECT_FALSE(t.parse(header(0, 1, 0)));    // no time base
}

TEST(MidiTiming, RmiIsUnwrapped) {
  Bytes smf = header(0, 1, 480);
  add_track(smf, {0x00, 0xFF, 0x2F, 0x00});
  Bytes rmi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y',
               'd', 'a', 't', 'a', static_cast<unsigned char>(smf.size()), 0, 0, 0};
  rmi.insert(rmi.end(), smf.begin(), smf.end());
  EXPECT_EQ(vorl::snd::unwrap_rmi(rmi), smf);
  EXPECT_EQ(vorl::snd::unwrap_rmi(smf), smf);
  Bytes no_data(rmi.begin(), rmi.begin() + 22);
  EXPECT_TRUE(vorl::snd::unwrap_rmi(no_data).empty());
}

}  // namespace
