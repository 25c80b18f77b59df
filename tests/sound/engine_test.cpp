// The sound operations on real files, with the mixed output pulled by the test instead
// of played, so what comes out can be compared frame by frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmp.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <thread>

#include "sound/decoder.h"
#include "sound/sound.h"
#include "sound/sound_testing.h"
#include "tests/sound/fixtures.h"
#include "tests/sound/modules.h"
#include "tests/support/deadline.h"

using fixtures::Tone;

// libvorbis, as libsndfile 1.2 drives it, keeps its stream info when a damaged Ogg file
// is refused, and libvorbisenc keeps a little of its setup when it encodes more than two
// channels (for the fixtures); neither is ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\nleak:vorbis_encode_setup_init\n";
}

namespace {

constexpr int kRate = 48000;
const bool pull_mode_chosen = (sound_testing_pull_mode(kRate), true);

std::vector<float> pull(size_t frames) {
  std::vector<float> out(frames * 2);
  sound_testing_pull(out.data(), frames);
  return out;
}

size_t frames_of(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

// Frames a pause, a resume or a jump glides over (about 5 ms).
constexpr size_t kFade = kRate / 200;

// The level of frame `i` of a sound brought up from silence.
float faded_in(size_t i) { return std::min(1.0f, static_cast<float>(i + 1) * (1.0f / kFade)); }

// Paused, and the fade out of it pulled, as a device goes on asking for frames.
void pause_heard(int32_t h) {
  sound_pause(h);
  std::vector<float> out(kFade * 4);
  sound_testing_pull(out.data(), kFade * 2);
}

// Plays the sound from where it is to its end; the frames that came out.
std::vector<float> play_to_end(int32_t h, double limit_seconds = 30) {
  std::vector<float> all;
  sound_play(h);
  for (size_t n = 0; sound_playing(h) && n < frames_of(limit_seconds); n += 1024) {
    std::vector<float> part = pull(1024);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// As the player does: stopped first, so it goes once brought down, which the frames
// pulled here carry, as a device goes on asking for them.
void finish(int32_t h) {
  sound_stop(h);
  sound_close(h);
  std::vector<float> out(kFade * 4);
  sound_testing_pull(out.data(), kFade * 2);
}

bool wait_until(const std::function<bool()>& what) {
  for (int i = 0; i < 2000; ++i) {
    if (what()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return what();
}

std::string tone_file(const std::string& name, int format, const Tone& t) {
  std::string p = fixtures::path(name);
  EXPECT_TRUE(fixtures::write_tone(p, format, t)) << name;
  return p;
}

// Every test starts with no sound left over from another.
class SoundEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wait_until([] { return sound_testing_live_sounds() == 0; })); }
};

struct Format {
  const char* name;
  int format;
  double level_tolerance;  // relative, on the RMS level
};

const Format kFormats[] = {
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.01},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.001},
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 0.03},
    {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.01},
    {"ulaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 0.03},
    {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.01},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.05},
    {"lame.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.05},
};

TEST_F(SoundEngine, EveryFileFormatGivesItsToneAtItsLevel) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    Tone t;
    t.freq = 440;
    t.amp = 0.5;
    std::string p = tone_file(f.name, f.format, t);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    EXPECT_EQ(sound_playing(h), 0);
    EXPECT_EQ(sound_elapsed(h), 0.0);
    EXPECT_NEAR(sound_length(h), 1.0, 1e-9);
    sound_play(h);
    EXPECT_EQ(sound_playing(h), -1);
    std::vector<float> out = pull(frames_of(0.5));
    size_t from = frames_of(0.05);  // past any codec start-up
    EXPECT_NEAR(fixtures::frequency(out, 0, kRate, from), 440.0, 1.0);
    EXPECT_NEAR(fixtures::frequency(out, 1, kRate, from), 440.0, 1.0);
    EXPECT_NEAR(fixtures::rms(out, 0, from), 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(2.0) * f.level_tolerance);
    EXPECT_NEAR(sound_elapsed(h), 0.5, 1e-9);
    finish(h);
  }
}

TEST_F(SoundEngine, MonoIsPlayedOnBothSidesAndOtherRatesAreConverted) {
  Tone t;
  t.rate = 44100;
  t.channels = 1;
  t.freq = 1000;
  t.amp = 0.4;
  t.seconds = 1.0;
  int32_t h = sound_open(tone_file("mono44.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  EXPECT_DOUBLE_EQ(sound_length(h), 1.0);
  sound_play(h);
  std::vector<float> out = pull(frames_of(0.5));
  size_t from = frames_of(0.05);
  EXPECT_NEAR(fixtures::frequency(out, 0, kRate, from), 1000.0, 1.0);
  EXPECT_NEAR(fixtures::rms(out, 0, from), 0.4 / std::sqrt(2.0), 0.004);
  EXPECT_NEAR(fixtures::rms(out, 1, from), 0.4 / std::sqrt(2.0), 0.004);
  EXPECT_NEAR(sound_elapsed(h), 0.5, 1.0 / 44100);
  std::vector<float> rest = play_to_end(h);
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 1.0);
  // About half a second more came out at the output rate.
  size_t last = 0;
  for (size_t i = 0; i < rest.size() / 2; ++i) {
    if (std::fabs(rest[2 * i]) > 0.01) last = i;
  }
  EXPECT_NEAR(static_cast<double>(last), 0.5 * kRate, 64);
  finish(h);
}

TEST_F(SoundEngine, MoreThanTwoChannelsAreFoldedIntoTwo) {
  Tone t;
  t.channels = 4;
  t.amp = 0.4;
  int32_t h = sound_open(tone_file("quad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  sound_play(h);
  std::vector<float> out = pull(4800);
  std::vector<float> ref = fixtures::tone_samples(t);
  for (size_t i = 0; i < 4800; ++i) {
    ASSERT_NEAR(out[2 * i], ref[4 * i], 1e-6) << i;
    ASSERT_NEAR(out[2 * i + 1], ref[4 * i + 1], 1e-6) << i;
  }
  finish(h);
}

TEST_F(SoundEngine, VolumeScalesTheLevelAtOnce) {
  Tone t;
  t.amp = 0.5;
  int32_t h = sound_open(tone_file("vol.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  sound_play(h);
  std::vector<float> full = pull(4800);
  sound_set_volume(h, 0.5f);
  std::vector<float> half = pull(4800);
  double a = fixtures::rms(full, 0), b = fixtures::rms(half, 0, 256);
  EXPECT_NEAR(b / a, 0.5, 0.005);
  // Set while paused, it holds when playing resumes.
  sound_pause(h);
  sound_set_volume(h, 0.0f);
  sound_play(h);
  EXPECT_EQ(fixtures::peak(pull(4800), 256), 0.0);
  sound_set_volume(h, 1.0f);
  EXPECT_NEAR(fixtures::rms(pull(4800), 0, 256) / a, 1.0, 0.005);
  finish(h);
}

TEST_F(SoundEngine, PauseGivesSilenceAndHoldsThePosition) {
  Tone t;
  t.seconds = 2;
  std::string p = tone_file("pause.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t);
  std::vector<float> ref = fixtures::tone_samples(t);
  int32_t h = sound_open(p);
  ASSERT_NE(h, 0);
  sound_play(h);
  pull(frames_of(0.3));
  sound_pause(h);
  EXPECT_EQ(sound_playing(h), 0);
  double at = sound_elapsed(h);
  EXPECT_NEAR(at, 0.3, 1e-9);
  // The wave is brought down from where it was, then silence.
  const size_t start = frames_of(0.3);
  std::vector<float> held = pull(frames_of(0.3));
  for (size_t i = 0; i < kFade; ++i) {
    ASSERT_NEAR(held[2 * i], ref[2 * (start + i)] * (1.0f - faded_in(i)), 1e-6) << i;
  }
  EXPECT_EQ(fixtures::peak(held, kFade), 0.0);
  EXPECT_EQ(sound_elapsed(h), at);
  // Played again from the same frame, brought up.
  sound_play(h);
  std::vector<float> out = pull(1000);
  for (size_t i = 0; i < 1000; ++i) ASSERT_NEAR(out[2 * i], ref[2 * (start + i)] * faded_in(i), 1e-6) << i;
  finish(h);
}

// Pause, resume, a seek while playing and a stop bring the wave down and up over a few
// milliseconds: on a 1 kHz tone at -6 dBFS no sample moves from the one before by more
// than the tone itself does (0.065) and a little; a cut would step by up to 0.5.
TEST_F(SoundEngine, PauseResumeSeekAndStopHaveNoStep) {
  Tone t;
  t.seconds = 2;
  t.freq = 1000;
  t.amp = 0.5;
  int32_t h = sound_open(tone_file("steps.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  std::vector<float> out;
  auto heard = [&](double seconds) {
    std::vector<float> part = pull(frames_of(seconds));
    out.insert(out.end(), part.begin(), part.end());
  };
  const std::function<void()> moves[] = {
      [&] { sound_pause(h); }, [&] { sound_play(h); },          [&] { sound_seek(h, 1.2371); },
      [&] { sound_seek(h, 0.3); }, [&] { sound_stop(h); }, [&] { sound_play(h); },
  };
  sound_seek(h, 0.1003);  // not on a zero crossing
  sound_play(h);
  heard(0.0513);
  for (const auto& move : moves) {
    move();
    heard(0.0377);
  }
  float worst = 0;
  for (size_t i = 2; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - out[i - 2]));
  EXPECT_LT(worst, 0.07f);
  EXPECT_GT(fixtures::peak(out), 0.49);
  finish(h);
}

// Seeks land on the very frame asked for: what follows a seek is what a decode from the
// start gives at that frame.
TEST_F(SoundEngine, SeeksAreSampleExact) {
  struct Case {
    const char* name;
    int format;
  } cases[] = {{"seek.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {"seek.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
               {"seek.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
               {"seek.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tone t;
    t.seconds = 3;
    t.freq = 523.25;
    int32_t h = sound_open(tone_file(c.name, c.format, t));
    ASSERT_NE(h, 0);
    const size_t len = frames_of(sound_length(h));
    ASSERT_EQ(len, frames_of(3.0));
    std::vector<float> ref = play_to_end(h);
    ASSERT_GE(ref.size() / 2, len);
    const size_t positions[] = {0, 1, 2, 777, 1023, 1024, 4095, 4096, 4097, 12345, 47999, 48000, 70001, 100000,
                                len / 2, len - 2000, len - 257, 33333, 5};
    size_t heard_to = 0;  // the frame after the last one pulled
    for (size_t p : positions) {
      SCOPED_TRACE(p);
      pause_heard(h);
      sound_seek(h, static_cast<double>(p) / kRate);
      EXPECT_DOUBLE_EQ(sound_elapsed(h), static_cast<double>(p) / kRate);
      sound_play(h);
      std::vector<float> out = pull(kFade + 256);
      // Brought up, except from the sound's very first frame, which begins as the file.
      double worst = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        float level = p == 0 ? 1.0f : faded_in(i / 2);
        worst = std::max(worst, double(std::fabs(out[i] - ref[2 * p + i] * level)));
      }
      EXPECT_LE(worst, 1e-6);
      heard_to = p + kFade + 256;
    }
    // A seek while playing moves the position as well: the old place is brought down,
    // the new one up.
    sound_seek(h, 1.25);
    EXPECT_DOUBLE_EQ(sound_elapsed(h), 1.25);
    EXPECT_EQ(sound_playing(h), -1);
    std::vector<float> out = pull(2 * kFade + 256);
    for (size_t i = 0; i < 2 * kFade; ++i) {
      ASSERT_NEAR(out[i], ref[2 * heard_to + i] * (1.0f - faded_in(i / 2)), 1e-6) << i;
    }
    for (size_t i = 2 * kFade; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], ref[2 * 60000 + i - 2 * kFade] * faded_in(i / 2 - kFade), 1e-6) << i;
    }
    finish(h);
  }
}

TEST_F(SoundEngine, NaturalEndStopsAtTheLengthAndPlayStartsOver) {
  Tone t;
  t.seconds = 0.5;
  std::string p = tone_file("end.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t);
  std::vector<float> ref = fixtures::tone_samples(t);
  int32_t h = sound_open(p);
  ASSERT_NE(h, 0);
  std::vector<float> out = play_to_end(h);
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), sound_length(h));
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.5);
  // Exactly the file's frames came out, and silence after them.
  ASSERT_GE(out.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_FLOAT_EQ(out[i], ref[i]) << i;
  EXPECT_EQ(fixtures::peak(out, ref.size() / 2), 0.0);
  EXPECT_EQ(fixtures::peak(pull(2048)), 0.0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.5);
  // A seek after the end moves it without starting it.
  sound_seek(h, 0.25);
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.25);
  EXPECT_EQ(fixtures::peak(pull(2048)), 0.0);
  sound_seek(h, 0.5);  // at the end again: stays where it is
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.25);
  // Played to its end again, then play starts over from 0.
  play_to_end(h);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.5);
  sound_play(h);
  EXPECT_EQ(sound_playing(h), -1);
  EXPECT_EQ(sound_elapsed(h), 0.0);
  out = pull(1000);
  for (size_t i = 0; i < 2000; ++i) ASSERT_FLOAT_EQ(out[i], ref[i]) << i;
  finish(h);
}

TEST_F(SoundEngine, SeekRulesStopAndRewind) {
  Tone t;
  t.seconds = 1;
  int32_t h = sound_open(tone_file("rules.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  sound_seek(h, 0.5);  // moves a stopped sound without starting it
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 0.5);
  sound_play(h);
  pull(4800);
  EXPECT_NEAR(sound_elapsed(h), 0.6, 1e-9);
  sound_seek(h, -1.0);  // ignored
  EXPECT_EQ(sound_playing(h), -1);
  EXPECT_NEAR(sound_elapsed(h), 0.6, 1e-9);
  sound_seek(h, 1.0);  // at the end: stops where it is
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_NEAR(sound_elapsed(h), 0.6, 1e-9);
  EXPECT_EQ(fixtures::peak(pull(2048), kFade), 0.0);  // once brought down
  sound_play(h);  // and plays on from there
  EXPECT_EQ(sound_playing(h), -1);
  pull(4800);
  EXPECT_NEAR(sound_elapsed(h), 0.7, 1e-9);
  sound_seek(h, 99.0);
  EXPECT_EQ(sound_playing(h), 0);
  sound_stop(h);
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_EQ(sound_elapsed(h), 0.0);
  EXPECT_EQ(fixtures::peak(pull(2048), kFade), 0.0);
  EXPECT_EQ(sound_elapsed(h), 0.0);
  sound_play(h);
  pull(480);
  EXPECT_NEAR(sound_elapsed(h), 0.01, 1e-9);
  finish(h);
}

TEST_F(SoundEngine, TwoSoundsMix) {
  Tone a, b;
  a.freq = 440;
  a.amp = 0.25;
  b.freq = 660;
  b.amp = 0.3;
  int32_t ha = sound_open(tone_file("mix-a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, a));
  int32_t hb = sound_open(tone_file("mix-b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, b));
  ASSERT_NE(ha, 0);
  ASSERT_NE(hb, 0);
  EXPECT_NE(ha, hb);
  sound_play(ha);
  sound_play(hb);
  std::vector<float> out = pull(4800);
  std::vector<float> ra = fixtures::tone_samples(a), rb = fixtures::tone_samples(b);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], ra[i] + rb[i], 1e-6) << i;
  // Each keeps its own volume and position.
  sound_set_volume(hb, 0.0f);
  sound_pause(ha);
  EXPECT_EQ(fixtures::peak(pull(4800), 256), 0.0);
  EXPECT_NEAR(sound_elapsed(ha), 0.1, 1e-9);
  EXPECT_NEAR(sound_elapsed(hb), 0.2, 1e-9);
  finish(ha);
  finish(hb);
}

TEST_F(SoundEngine, CloseWhilePlayingPlaysOnToTheEnd) {
  Tone t;
  t.seconds = 0.4;
  int32_t h = sound_open(tone_file("close.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  ASSERT_TRUE(wait_until([] { return sound_testing_live_sounds() == 1; }));
  sound_play(h);
  pull(4800);
  sound_close(h);
  // The handle is gone at once.
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_EQ(sound_elapsed(h), 0.0);
  EXPECT_EQ(sound_length(h), 0.0);
  // The sound is not.
  std::vector<float> rest = pull(frames_of(0.4));
  std::vector<float> ref = fixtures::tone_samples(t);
  for (size_t i = 0; i < ref.size() - 9600; ++i) ASSERT_FLOAT_EQ(rest[i], ref[9600 + i]) << i;
  EXPECT_EQ(fixtures::peak(rest, ref.size() / 2 - 4800), 0.0);
  EXPECT_TRUE(wait_until([] { return sound_testing_live_sounds() == 0; }));

  // Closed while paused or stopped, it goes once brought down, and makes no sound after.
  int32_t p = sound_open(fixtures::path("close.wav"));
  int32_t s = sound_open(fixtures::path("close.wav"));
  sound_play(p);
  sound_play(s);
  pull(480);
  sound_pause(p);
  sound_stop(s);
  sound_close(p);
  sound_close(s);
  std::vector<float> after = pull(4800);
  EXPECT_GT(fixtures::peak(after), 0.0);
  EXPECT_EQ(fixtures::peak(after, kFade), 0.0);
  EXPECT_TRUE(wait_until([] { return sound_testing_live_sounds() == 0; }));
  EXPECT_EQ(fixtures::peak(pull(4800)), 0.0);
}

TEST_F(SoundEngine, HandlesThatAreNotOpenAnswerZero) {
  for (int32_t h : {0, 12345, -7}) {
    sound_play(h);
    sound_pause(h);
    sound_stop(h);
    sound_seek(h, 1.0);
    sound_set_volume(h, 0.5f);
    EXPECT_EQ(sound_playing(h), 0);
    EXPECT_EQ(sound_length(h), 0.0);
    EXPECT_EQ(sound_elapsed(h), 0.0);
    sound_close(h);
  }
}

TEST_F(SoundEngine, ContentDecidesTheDecoder) {
  Tone t;
  t.seconds = 0.5;
  // FLAC named .wav, WAV named .mp3 and .mid: each plays by what it is.
  std::string flac = tone_file("really-flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, t);
  std::string wav_mp3 = tone_file("really-wav.mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, t);
  std::string wav_mid = tone_file("really-wav.mid", SF_FORMAT_WAV | SF_FORMAT_PCM_16, t);
  std::string ogg_noext = tone_file("ogg-without-extension", SF_FORMAT_OGG | SF_FORMAT_VORBIS, t);
  std::string mp3_ogg = tone_file("really-mp3.ogg", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, t);
  // FLAC behind an ID3v2 tag (as some taggers write it), small and larger than the
  // part of the file first looked at: it is FLAC, not MP3.
  std::vector<std::string> tagged;
  for (size_t size : {size_t(0x400), size_t(0x4000)}) {
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) bytes[9 - i] = static_cast<uint8_t>((size >> (7 * i)) & 0x7F);  // synchsafe
    bytes.resize(10 + size, 0);
    std::vector<uint8_t> body = fixtures::read_bytes(flac);
    bytes.insert(bytes.end(), body.begin(), body.end());
    tagged.push_back(fixtures::path("tagged" + std::to_string(size) + ".mp3"));
    fixtures::write_bytes(tagged.back(), bytes);
  }
  for (const std::string& p : {flac, wav_mp3, wav_mid, ogg_noext, mp3_ogg, tagged[0], tagged[1]}) {
    SCOPED_TRACE(p);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    EXPECT_DOUBLE_EQ(sound_length(h), 0.5);
    sound_play(h);
    std::vector<float> out = pull(4800);
    EXPECT_NEAR(fixtures::frequency(out, 0, kRate, 480), 440.0, 2.0);
    finish(h);
  }
  // MP4 and M4A are never opened, whatever they hold.
  std::string m4a = tone_file("tone.m4a", SF_FORMAT_WAV | SF_FORMAT_PCM_16, t);
  std::string mp4 = tone_file("tone.MP4", SF_FORMAT_WAV | SF_FORMAT_PCM_16, t);
  EXPECT_EQ(sound_open(m4a), 0);
  EXPECT_EQ(sound_open(mp4), 0);
  std::vector<uint8_t> ftyp = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '};
  ftyp.resize(4096, 0);
  fixtures::write_bytes(fixtures::path("ftyp.wav"), ftyp);
  EXPECT_EQ(sound_open(fixtures::path("ftyp.wav")), 0);
}

TEST_F(SoundEngine, UnreadableFilesGiveZero) {
  fixtures::write_bytes(fixtures::path("empty.wav"), {});
  fixtures::write_bytes(fixtures::path("empty.mp3"), {});
  std::vector<uint8_t> noise(20000);
  uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  fixtures::write_bytes(fixtures::path("noise.wav"), noise);
  fixtures::write_bytes(fixtures::path("noise.flac"), noise);
  fixtures::write_bytes(fixtures::path("noise.ogg"), noise);
  fixtures::write_bytes(fixtures::path("noise.bin"), noise);
  fixtures::write_bytes(fixtures::path("noise.mid"), noise);
  fixtures::write_bytes(fixtures::path("noise.xm"), noise);
  mkdir(fixtures::path("folder.wav").c_str(), 0700);
  for (const char* name : {"empty.wav", "noise.wav", "noise.flac", "noise.ogg", "noise.bin", "noise.mid", "noise.xm", "folder.wav",
                           "missing.wav", "empty.mp3"}) {
    EXPECT_EQ(sound_open(fixtures::path(name)), 0) << name;
  }
  EXPECT_EQ(sound_open(""), 0);
}

// A file that holds no samples at all (a bare header) is at its natural end as soon as
// it plays: it lasts one frame, of silence, since a length of 0 would tell a player that
// the length is not known, and it would wait at the start for ever.
TEST_F(SoundEngine, FilesWithNoSamplesEndAtOnce) {
  const Format kEmpty[] = {{"none.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
                           {"none.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
                           {"none.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
                           {"none.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0}};
  // libsndfile writes nothing at all for a FLAC file without samples; the encoder's
  // own writes the stream header alone, its count of samples 0 ("not known").
  std::vector<uint8_t> flac = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8, 0x02, 0xF0};
  flac.resize(flac.size() + 4 + 16, 0);  // the rest of the count, and the checksum
  fixtures::write_bytes(fixtures::path("none.flac"), flac);
  for (const Format& f : kEmpty) {
    SCOPED_TRACE(f.name);
    Tone t;
    t.seconds = 0;
    std::string path = fixtures::path(f.name);
    if ((f.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) path = tone_file(f.name, f.format, t);
    int32_t h = sound_open(path);
    ASSERT_NE(h, 0);
    // A FLAC stream may not tell its length; it is known once the sound has ended.
    if ((f.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
      EXPECT_DOUBLE_EQ(sound_length(h), 1.0 / kRate);
    }
    EXPECT_EQ(sound_elapsed(h), 0.0);
    sound_play(h);
    EXPECT_EQ(fixtures::peak(pull(1024)), 0.0);
    EXPECT_EQ(sound_playing(h), 0);
    EXPECT_DOUBLE_EQ(sound_length(h), 1.0 / kRate);
    EXPECT_DOUBLE_EQ(sound_elapsed(h), sound_length(h));
    finish(h);
  }
}

// Truncated and damaged files either fail to open or play what can be decoded, and
// always come to an end.
TEST_F(SoundEngine, DamagedFilesPlayWhatDecodesAndEnd) {
  Tone t;
  t.seconds = 1;
  struct Src {
    const char* name;
    int format;
  } srcs[] = {{"dmg.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
              {"dmg.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
              {"dmg.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
              {"dmg.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
              {"dmg.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  for (const Src& s : srcs) {
    std::vector<uint8_t> bytes = fixtures::read_bytes(tone_file(s.name, s.format, t));
    ASSERT_GT(bytes.size(), 200u);
    std::vector<std::vector<uint8_t>> variants;
    for (size_t cut : {size_t(12), size_t(44), bytes.size() / 10, bytes.size() / 2, bytes.size() - 1})
      variants.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    for (size_t stride : {size_t(97), size_t(1001)}) {
      std::vector<uint8_t> v = bytes;
      for (size_t i = 60; i < v.size(); i += stride) v[i] ^= 0x5A;
      variants.push_back(v);
    }
    for (size_t k = 0; k < variants.size(); ++k) {
      SCOPED_TRACE(std::string(s.name) + " variant " + std::to_string(k));
      std::string p = fixtures::path(std::to_string(k) + "-" + s.name);
      fixtures::write_bytes(p, variants[k]);
      int32_t h = sound_open(p);
      if (!h) continue;
      double len = sound_length(h);
      EXPECT_GE(len, 0.0);
      play_to_end(h, len + 2.0);
      EXPECT_EQ(sound_playing(h), 0);
      if (len > 0) {
        EXPECT_DOUBLE_EQ(sound_elapsed(h), len);
      }
      sound_seek(h, len / 3);
      sound_play(h);
      pull(2048);
      finish(h);
    }
  }
  EXPECT_TRUE(wait_until([] { return sound_testing_live_sounds() == 0; }));
}

// An MP3 whose Xing/LAME header is gone: mpg123 can only estimate its length at the
// open; the exact length follows shortly, without holding up the open.
TEST_F(SoundEngine, Mp3WithoutHeaderGetsItsExactLength) {
  Tone t;
  t.seconds = 4;
  std::vector<uint8_t> bytes =
      fixtures::read_bytes(tone_file("vbr.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, t));
  // The estimate from the first frame's bit rate is far off for a VBR stream.
  size_t first = fixtures::mpeg_frame_length(bytes);
  ASSERT_GT(first, 0u);
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(first));
  std::string p = fixtures::path("vbr-headerless.mp3");
  fixtures::write_bytes(p, bytes);
  int32_t h = sound_open(p);
  ASSERT_NE(h, 0);
  EXPECT_GT(sound_length(h), 0.0);
  // Decoded to its end, the frames that came out give the true length.
  sound_play(h);
  size_t frames = 0;
  while (sound_playing(h) && frames < frames_of(10)) {
    std::vector<float> part = pull(64);
    frames += 64;
  }
  double decoded = static_cast<double>(frames) / kRate;
  EXPECT_NEAR(sound_length(h), decoded, 64.0 / kRate + 1e-9);
  EXPECT_NEAR(sound_length(h), 4.0, 0.1);  // what was encoded, less the lost first frame and plus padding
  EXPECT_DOUBLE_EQ(sound_elapsed(h), sound_length(h));
  finish(h);
}

// Loudness in blocks of a millisecond, of both channels.
std::vector<double> envelope(const std::vector<float>& s) {
  std::vector<double> env;
  const size_t block = kRate / 1000;
  for (size_t at = 0; at + block <= s.size() / 2; at += block) {
    env.push_back(fixtures::rms(s, 0, at, at + block) + fixtures::rms(s, 1, at, at + block));
  }
  return env;
}

// How far, in milliseconds, the output after seeking to `t` lies from the output that
// a play from the start gives at `t` (matched on the loudness envelope).
double seek_error_ms(int32_t h, const std::vector<double>& ref_env, double t) {
  pause_heard(h);
  sound_seek(h, t);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), t);
  sound_play(h);
  std::vector<double> env = envelope(pull(frames_of(0.6)));
  const long at = std::lround(t * 1000), window = 500;
  long best = 0;
  double best_diff = 1e300;
  for (long off = -60; off <= 60; ++off) {
    if (at + off < 0 || at + off + window > static_cast<long>(ref_env.size())) continue;
    double diff = 0;
    for (long i = 0; i < window; ++i) diff += std::fabs(env[i] - ref_env[at + off + i]);
    if (diff < best_diff) {
      best_diff = diff;
      best = off;
    }
  }
  return static_cast<double>(best);
}

TEST_F(SoundEngine, ModulesPlaySeekAndEnd) {
  std::string p = fixtures::path("sine.mod");
  fixtures::write_bytes(p, fixtures::make_mod(40));  // 40 rows of 0.12 s
  int32_t h = sound_open(p);
  ASSERT_NE(h, 0);
  EXPECT_NEAR(sound_length(h), 4.8, 0.001);
  std::vector<float> ref = play_to_end(h);
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), sound_length(h));
  // Period 214 plays the 32-sample sine at about 518 Hz (PAL Amiga clock).
  EXPECT_NEAR(fixtures::frequency(ref, 0, kRate, frames_of(0.01), frames_of(0.11)), 518.0, 8.0);
  EXPECT_GT(fixtures::rms(ref, 0, 0, frames_of(4.7)), 0.01);
  // Channel 1 is panned left, but not hard: the usual separation leaves some of it in
  // the right ear.
  double right_share = fixtures::rms(ref, 1, 0, frames_of(4.7)) / fixtures::rms(ref, 0, 0, frames_of(4.7));
  EXPECT_GT(right_share, 0.1);
  EXPECT_LT(right_share, 0.3);
  EXPECT_NEAR(static_cast<double>(ref.size() / 2), 4.8 * kRate, 1024 + 48);
  std::vector<double> ref_env = envelope(ref);
  for (double t : {0.0, 0.05, 0.5, 1.234, 2.0, 3.3, 4.1, 0.7}) {
    SCOPED_TRACE(t);
    EXPECT_LE(std::fabs(seek_error_ms(h, ref_env, t)), 10.0);
  }
  // A module named as something else is still a module, and one named .mod that is not
  // one does not open.
  std::string misnamed = fixtures::path("module.wav");
  fixtures::write_bytes(misnamed, fixtures::make_mod(8));
  int32_t m = sound_open(misnamed);
  EXPECT_NE(m, 0);
  EXPECT_NEAR(sound_length(m), 0.96, 0.001);
  finish(m);
  std::vector<uint8_t> bytes = fixtures::make_mod(8);
  for (size_t cut : {size_t(100), size_t(1084), size_t(1084 + 1024), bytes.size() - 10}) {
    std::string q = fixtures::path("cut" + std::to_string(cut) + ".mod");
    fixtures::write_bytes(q, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    int32_t c = sound_open(q);
    if (!c) continue;
    play_to_end(c, sound_length(c) + 2);
    EXPECT_EQ(sound_playing(c), 0);
    finish(c);
  }
  finish(h);
}

// What libxmp renders of a module when it loads the file itself, at `separation`.
std::vector<float> libxmp_render(const std::string& path, int separation) {
  std::vector<float> out;
  xmp_context c = xmp_create_context();
  if (xmp_load_module(c, path.c_str()) == 0) {
    if (xmp_start_player(c, kRate, 0) == 0) {
      xmp_set_player(c, XMP_PLAYER_MIX, separation);
      xmp_frame_info fi{};
      while (xmp_play_frame(c) == 0) {
        xmp_get_frame_info(c, &fi);
        if (fi.loop_count > 0) break;
        const int16_t* frame = static_cast<const int16_t*>(fi.buffer);
        for (int i = 0; i < fi.buffer_size / 2; ++i) out.push_back(frame[i] / 32768.0f);
      }
      xmp_end_player(c);
    }
    xmp_release_module(c);
  }
  xmp_free_context(c);
  return out;
}

struct ModuleCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int separation;  // the one the module is meant to be heard at
};

std::vector<ModuleCase> module_cases() {
  fixtures::ItModule compressed;
  compressed.compressed = true;
  return {{"song.mod", fixtures::make_mod(16), 70},   {"song.xm", fixtures::make_xm(), 100},
          {"song.s3m", fixtures::make_s3m(), 100},    {"song.it", fixtures::make_it(), 100},
          {"packed.it", fixtures::make_it(compressed), 100}};
}

// Every module is heard as libxmp renders the file itself, the last compressed sample
// of an IT file included, until the fade of its last few tens of milliseconds.
TEST_F(SoundEngine, ModulesSoundAsTheLibraryRendersTheFile) {
  const size_t fade = frames_of(0.03);
  for (const ModuleCase& c : module_cases()) {
    SCOPED_TRACE(c.name);
    std::string p = fixtures::path(c.name);
    fixtures::write_bytes(p, c.bytes);
    std::vector<float> ref = libxmp_render(p, c.separation);
    const size_t frames = ref.size() / 2;
    ASSERT_GT(frames, fade * 10);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    std::vector<float> out = play_to_end(h);
    ASSERT_GE(out.size(), ref.size());
    size_t differ = 0;
    for (size_t i = 0; i < (frames - fade) * 2; ++i) differ += out[i] != ref[i];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(fixtures::peak(out, frames), 0.0);
    finish(h);
  }
}

// A song ends where its last tick ends, whatever was sounding: the sound is faded out
// over the last few tens of milliseconds, never stopped on a step.
TEST_F(SoundEngine, ModulesFadeOutAtTheirEnd) {
  for (const ModuleCase& c : module_cases()) {
    SCOPED_TRACE(c.name);
    std::string p = fixtures::path(c.name);
    fixtures::write_bytes(p, c.bytes);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    const double length = sound_length(h);
    std::vector<float> out = play_to_end(h);
    EXPECT_DOUBLE_EQ(sound_elapsed(h), length);
    size_t end = out.size() / 2;
    while (end > 0 && out[2 * end - 1] == 0.0f && out[2 * end - 2] == 0.0f) --end;
    EXPECT_NEAR(static_cast<double>(end) / kRate, length, 0.03);
    // Loud up to the fade, which takes it down smoothly to nothing.
    const double before = fixtures::rms(out, 0, end - frames_of(0.1), end - frames_of(0.04));
    EXPECT_GT(before, 0.02);
    EXPECT_LT(fixtures::peak(out, end - frames_of(0.001), end), before * 0.01);
    double steepest = 0;
    for (size_t i = end - frames_of(0.05); i < end + 1; ++i) {
      for (int ch = 0; ch < 2; ++ch) steepest = std::max(steepest, double(std::fabs(out[2 * i + ch] - out[2 * (i - 1) + ch])));
    }
    EXPECT_LT(steepest, before * 0.5);
    finish(h);
  }
}

// XM, S3M and IT set their own pans, and a note panned hard left is heard in the left
// ear only; MOD's fixed Amiga panning is narrowed, as module players do.
TEST_F(SoundEngine, ModulePansAreThoseTheFileSets) {
  fixtures::ItModule left_it;
  left_it.channel_pan = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    double least, most;  // the right ear's level over the left's
  } cases[] = {
      {"left.xm", fixtures::make_xm(0), 0, 1e-5},
      {"left.it", fixtures::make_it(left_it), 0, 1e-5},
      {"amiga.mod", fixtures::make_mod(16), 0.1, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = fixtures::path(c.name);
    fixtures::write_bytes(p, c.bytes);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    sound_play(h);
    std::vector<float> out = pull(frames_of(1.0));
    const double left = fixtures::rms(out, 0, frames_of(0.05)), right = fixtures::rms(out, 1, frames_of(0.05));
    EXPECT_GT(left, 0.02);
    EXPECT_GE(right / left, c.least);
    EXPECT_LE(right / left, c.most);
    finish(h);
  }
}

std::string bank_file(double freq) {
  std::string p = fixtures::path("sine" + std::to_string(static_cast<int>(freq)) + ".sf2");
  fixtures::write_bytes(p, fixtures::make_soundfont(freq));
  return p;
}

std::string midi_file(const std::string& name, double seconds) {
  std::string p = fixtures::path(name);
  fixtures::write_bytes(p, fixtures::make_midi(seconds));
  return p;
}

// The first note of the test tune, held from 0 to about 80 ms: its pitch tells the bank.
double first_note_frequency(int32_t h) {
  sound_play(h);
  std::vector<float> out = pull(frames_of(0.1));
  sound_stop(h);
  return fixtures::frequency(out, 0, kRate, frames_of(0.01), frames_of(0.075));
}

TEST_F(SoundEngine, MidiUsesTheBankChosenBeforeItsOpen) {
  std::string tune = midi_file("tune.mid", 1.0);
  std::string low = bank_file(441), high = bank_file(882);
  sound_set_midi_bank(low);
  int32_t a = sound_open(tune);
  sound_set_midi_bank(high);
  int32_t b = sound_open(tune);
  // Names of no file leave the choice as it was.
  sound_set_midi_bank(fixtures::path("no-such-bank.sf2"));
  sound_set_midi_bank(fixtures::dir());
  int32_t c = sound_open(tune);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  ASSERT_NE(c, 0);
  EXPECT_NEAR(first_note_frequency(a), 441.0, 3.0);
  EXPECT_NEAR(first_note_frequency(b), 882.0, 6.0);
  EXPECT_NEAR(first_note_frequency(c), 882.0, 6.0);
  // Played again after the bank changed, each keeps the one it was opened with.
  sound_set_midi_bank(low);
  EXPECT_NEAR(first_note_frequency(b), 882.0, 6.0);
  EXPECT_NEAR(first_note_frequency(a), 441.0, 3.0);
  // "" is the built-in bank: a real instrument, not our sine.
  sound_set_midi_bank("");
  int32_t d = sound_open(tune);
  ASSERT_NE(d, 0);
  sound_play(d);
  std::vector<float> out = pull(frames_of(0.1));
  EXPECT_GT(fixtures::rms(out, 0), 0.001);
  EXPECT_GT(std::fabs(fixtures::frequency(out, 0, kRate, frames_of(0.01), frames_of(0.075)) - 441.0), 3.0);
  // A bank file that is no SoundFont: the built-in one plays instead.
  std::string bogus = fixtures::path("bogus.sf2");
  fixtures::write_bytes(bogus, {'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'n', 'k'});
  sound_set_midi_bank(bogus);
  int32_t e = sound_open(tune);
  EXPECT_NE(e, 0);
  for (int32_t h : {a, b, c, d, e}) finish(h);
  sound_set_midi_bank("");
}

// A named pipe opens only when a writer comes, and a device never ends: only regular
// files, links followed, are opened, by the layer and by each decoder on its own.
TEST_F(SoundEngine, OnlyRegularFilesOpenAndNothingWaits) {
  std::vector<std::string> special;
  for (const char* name : {"pipe.mp3", "pipe.wav", "pipe.ogg", "pipe.mod", "pipe.mid", "pipe.bin"}) {
    special.push_back(fixtures::path(name));
    ASSERT_EQ(mkfifo(special.back().c_str(), 0600), 0) << name;
  }
  for (const char* name : {"zero.wav", "zero.mp3", "zero.mid", "zero.xm"}) {
    special.push_back(fixtures::path(name));
    ASSERT_EQ(symlink("/dev/zero", special.back().c_str()), 0) << name;
  }
  special.push_back(fixtures::path("pipe-link.wav"));
  ASSERT_EQ(symlink("pipe.wav", special.back().c_str()), 0);
  vorl::snd::OpenOptions opt;
  using test_support::returns_within;
  for (const std::string& p : special) {
    EXPECT_EQ(returns_within("sound_open of " + p, [&] { return sound_open(p); }), 0) << p;
    EXPECT_EQ(returns_within("the libsndfile decoder on " + p, [&] { return vorl::snd::open_sndfile(p); }), nullptr)
        << p;
    EXPECT_EQ(returns_within("the Vorbis decoder on " + p, [&] { return vorl::snd::open_vorbis(p); }), nullptr) << p;
    EXPECT_EQ(returns_within("the MP3 decoder on " + p, [&] { return vorl::snd::open_mpg123(p); }), nullptr) << p;
    EXPECT_EQ(returns_within("the module decoder on " + p, [&] { return vorl::snd::open_xmp(p, kRate); }), nullptr)
        << p;
    EXPECT_EQ(returns_within("the MIDI decoder on " + p, [&] { return vorl::snd::open_midi(p, opt); }), nullptr) << p;
  }
  // A link to a playable file plays.
  std::string wav = tone_file("linked-to.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone{});
  ASSERT_EQ(symlink(wav.c_str(), fixtures::path("link.wav").c_str()), 0);
  int32_t h = sound_open(fixtures::path("link.wav"));
  EXPECT_NE(h, 0);
  finish(h);
  // A pipe named as the SoundFont is passed over for the built-in bank.
  opt.midi_bank = fixtures::path("pipe.mid");
  std::string tune = midi_file("bank-pipe.mid", 0.5);
  EXPECT_NE(returns_within("the MIDI decoder with a named pipe as its bank",
                           [&] { return vorl::snd::open_midi(tune, opt); }),
            nullptr);
}

TEST_F(SoundEngine, MidiLengthSeekAndEndFollowTheTempoMap) {
  sound_set_midi_bank(bank_file(441));
  std::string tune = midi_file("long.mid", 3.0);
  int32_t h = sound_open(tune);
  ASSERT_NE(h, 0);
  EXPECT_NEAR(sound_length(h), 3.0, 1e-9);
  std::vector<float> ref = play_to_end(h);
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), 3.0);
  EXPECT_NEAR(static_cast<double>(ref.size() / 2), 3.0 * kRate, 1024);
  std::vector<double> ref_env = envelope(ref);
  for (double t : {0.0, 0.03, 0.5, 1.234, 2.0, 2.35, 0.77}) {
    SCOPED_TRACE(t);
    EXPECT_LE(std::fabs(seek_error_ms(h, ref_env, t)), 10.0);
  }
  finish(h);

  // The same music wrapped as RMI, and named as a karaoke file.
  std::vector<uint8_t> smf = fixtures::read_bytes(tune);
  std::vector<uint8_t> rmi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
  uint32_t n = static_cast<uint32_t>(smf.size());
  for (int i = 0; i < 4; ++i) rmi.push_back(static_cast<uint8_t>(n >> (8 * i)));
  rmi.insert(rmi.end(), smf.begin(), smf.end());
  if (rmi.size() & 1) rmi.push_back(0);
  uint32_t riff = static_cast<uint32_t>(rmi.size() - 8);
  for (int i = 0; i < 4; ++i) rmi[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  fixtures::write_bytes(fixtures::path("tune.rmi"), rmi);
  fixtures::write_bytes(fixtures::path("tune.kar"), smf);
  for (const char* name : {"tune.rmi", "tune.kar"}) {
    SCOPED_TRACE(name);
    int32_t r = sound_open(fixtures::path(name));
    ASSERT_NE(r, 0);
    EXPECT_NEAR(sound_length(r), 3.0, 1e-9);
    EXPECT_NEAR(first_note_frequency(r), 441.0, 3.0);
    finish(r);
  }
  // Cut short, it plays what is there and ends.
  for (size_t cut : {size_t(14), size_t(30), smf.size() / 2}) {
    std::string q = fixtures::path("cut" + std::to_string(cut) + ".mid");
    fixtures::write_bytes(q, std::vector<uint8_t>(smf.begin(), smf.begin() + static_cast<long>(cut)));
    int32_t c = sound_open(q);
    if (!c) continue;
    play_to_end(c, sound_length(c) + 2);
    EXPECT_EQ(sound_playing(c), 0);
    finish(c);
  }
  sound_set_midi_bank("");
}

}  // namespace

namespace {

// The music ends with its last event, and what still sounds then rings out: its
// release and reverb are heard until they die away, and only then does the sound end.
// The length and the position keep to the music: the position never passes the length.
TEST_F(SoundEngine, MidiRingsOutAfterItsLastEvent) {
  sound_set_midi_bank("");
  std::string p = fixtures::path("ringing.mid");
  fixtures::write_bytes(p, fixtures::make_midi_notes({60, 64, 67}, 0.5));
  int32_t h = sound_open(p);
  ASSERT_NE(h, 0);
  const double length = sound_length(h);
  EXPECT_NEAR(length, 1.5, 1e-9);
  sound_play(h);
  std::vector<float> out;
  // While it is still heard, its position is short of the length: a player that moves
  // on at the length lets it ring out.
  double furthest = 0;
  while (sound_playing(h) && out.size() / 2 < frames_of(length + 10)) {
    std::vector<float> part = pull(1024);
    out.insert(out.end(), part.begin(), part.end());
    double at = sound_elapsed(h);
    if (sound_playing(h)) furthest = std::max(furthest, at);
  }
  EXPECT_EQ(sound_playing(h), 0);
  EXPECT_LT(furthest, length);
  EXPECT_GT(furthest, length - 0.001);
  EXPECT_DOUBLE_EQ(sound_elapsed(h), length);
  size_t end = out.size() / 2;
  while (end > 0 && out[2 * end - 1] == 0.0f && out[2 * end - 2] == 0.0f) --end;
  const size_t last_event = frames_of(length);
  // Rings on past the last event, for no more than a few seconds...
  EXPECT_GT(fixtures::rms(out, 0, last_event, last_event + frames_of(0.05)), 1e-3);
  EXPECT_GT(end, last_event + frames_of(0.1));
  EXPECT_LT(end, last_event + frames_of(5.1));
  // ...and dies away there, with no step at the sound's end.
  EXPECT_LT(fixtures::peak(out, end - frames_of(0.01), end), 1e-4);
  EXPECT_EQ(fixtures::peak(out, end), 0.0);
  finish(h);
}

// After a seek, only the music of the new position is heard: no note that sounded where
// the decoder had got to (ahead of what was heard) rings on into it. The built-in bank's
// instruments have real releases, which is where such notes hide; what a seek while
// playing gives is exactly what the same seek gives a sound that has played nothing.
TEST_F(SoundEngine, MidiSeekPlaysOnlyTheNewPosition) {
  sound_set_midi_bank("");
  std::vector<int> notes;
  for (int k = 0; k < 12; ++k) notes.push_back(60 + 3 * k);
  std::string p = fixtures::path("notes.mid");
  fixtures::write_bytes(p, fixtures::make_midi_notes(notes, 0.5));
  for (double from : {1.5, 4.3}) {
    for (double to : {4.1, 4.0, 1.0, 5.2}) {
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
      int32_t fresh = sound_open(p);
      ASSERT_NE(fresh, 0);
      EXPECT_NEAR(sound_length(fresh), 6.0, 1e-9);
      sound_seek(fresh, to);
      sound_play(fresh);
      std::vector<float> ref = pull(frames_of(0.5));
      finish(fresh);
      int32_t h = sound_open(p);
      ASSERT_NE(h, 0);
      sound_seek(h, from);
      sound_play(h);
      pull(frames_of(0.3));
      sound_seek(h, to);  // while playing, the decoder well ahead of what was heard
      // Once the old place is brought down, the new one comes up as the fresh one did.
      std::vector<float> out = pull(kFade + frames_of(0.5));
      double worst = 0;
      for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, double(std::fabs(out[2 * kFade + i] - ref[i])));
      EXPECT_LE(worst, 1e-6);
      EXPECT_GT(fixtures::peak(ref), 0.01);
      finish(h);
    }
  }
}

}  // namespace

namespace {

// One tone per channel, each heard where its channel is meant to be: the front to its
// side, the centre on both at -3 dB, the back and side channels to their side at -3 dB,
// the LFE not at all, all scaled so that every channel at full scale together does not
// clip.
TEST_F(SoundEngine, ChannelsAreFoldedByTheirPlaces) {
  const double kScale = 1.0 / (1.0 + 2 * 0.70710678), kHalf = 0.70710678 * kScale;
  struct Place {
    double left, right;
  };
  const Place front_left{kScale, 0}, front_right{0, kScale}, centre{kHalf, kHalf}, lfe{0, 0}, back_left{kHalf, 0},
      back_right{0, kHalf};
  const double kScale71 = 1.0 / (1.0 + 3 * 0.70710678), kHalf71 = 0.70710678 * kScale71;
  const struct {
    Place front_left, front_right, centre, back_left, back_right, side_left, side_right;
  } seven{{kScale71, 0}, {0, kScale71}, {kHalf71, kHalf71}, {kHalf71, 0}, {0, kHalf71}, {kHalf71, 0}, {0, kHalf71}};
  struct Case {
    const char* name;
    int format;
    std::vector<Place> places;  // the format's order
    double tolerance;
  } cases[] = {
      {"surround.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {front_left, front_right, centre, lfe, back_left, back_right},
       1e-3},
      {"surround-ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
       {front_left, front_right, centre, lfe, back_left, back_right}, 1e-3},
      {"surround.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       {front_left, front_right, centre, lfe, back_left, back_right}, 1e-3},
      {"surround.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       {front_left, centre, front_right, back_left, back_right, lfe}, 0.01},
      // Three channels: FL FR FC, scaled for the one centre alone.
      {"three.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {{1 / 1.70710678, 0}, {0, 1 / 1.70710678}, {0.70710678 / 1.70710678, 0.70710678 / 1.70710678}}, 1e-3},
      // 7.1: the side channels too go to their side at -3 dB, scaled for the centre,
      // back and side on each.
      {"seven-one.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {seven.front_left, seven.front_right, seven.centre, lfe, seven.back_left, seven.back_right, seven.side_left,
        seven.side_right},
       1e-3},
      {"seven-one.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       {seven.front_left, seven.front_right, seven.centre, lfe, seven.back_left, seven.back_right, seven.side_left,
        seven.side_right},
       1e-3},
      {"seven-one.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       {seven.front_left, seven.centre, seven.front_right, seven.side_left, seven.side_right, seven.back_left,
        seven.back_right, lfe},
       0.01},
  };
  const double amp = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole periods of every tone fit the span measured, so each is seen alone.
    std::vector<double> freqs;
    for (size_t i = 0; i < c.places.size(); ++i) freqs.push_back(300.0 + 200.0 * static_cast<double>(i));
    std::string p = fixtures::path(c.name);
    ASSERT_TRUE(fixtures::write_channel_tones(p, c.format, kRate, freqs, amp, 1.0));
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    sound_play(h);
    std::vector<float> out = pull(frames_of(0.75));
    const size_t from = frames_of(0.25), to = frames_of(0.75);
    for (size_t i = 0; i < freqs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(fixtures::tone_amplitude(out, 0, freqs[i], kRate, from, to), amp * c.places[i].left, c.tolerance);
      EXPECT_NEAR(fixtures::tone_amplitude(out, 1, freqs[i], kRate, from, to), amp * c.places[i].right, c.tolerance);
    }
    finish(h);
  }
  // At full scale on every channel at once, nothing clips.
  Tone t;
  t.channels = 6;
  t.amp = 1.0;
  int32_t h = sound_open(tone_file("loud.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, t));
  ASSERT_NE(h, 0);
  sound_play(h);
  std::vector<float> out = pull(4800);
  EXPECT_LE(fixtures::peak(out), 1.0 + 1e-6);
  EXPECT_GT(fixtures::peak(out), 0.9);
  finish(h);
}

// Two Ogg files one after the other, as `cat` makes a chained stream: the links play
// in turn, each at its own rate and channel count, and the length is both together.
TEST_F(SoundEngine, ChainedOggPlaysEveryLink) {
  struct Case {
    const char* name;
    Tone first, second;
  } cases[3];
  cases[0].name = "chain-shapes.ogg";
  cases[0].first = {44100, 2, 4.0, 440.0, 0.5};
  cases[0].second = {22050, 1, 4.0, 660.0, 0.5};
  cases[1].name = "chain-same.ogg";
  cases[1].first = {48000, 2, 2.0, 440.0, 0.5};
  cases[1].second = {48000, 2, 2.0, 660.0, 0.5};
  cases[2].name = "chain-more.ogg";
  cases[2].first = {22050, 1, 2.0, 440.0, 0.5};
  cases[2].second = {48000, 6, 2.0, 660.0, 0.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    std::vector<uint8_t> a = fixtures::read_bytes(tone_file("a-" + std::string(c.name), ogg, c.first));
    std::vector<uint8_t> b = fixtures::read_bytes(tone_file("b-" + std::string(c.name), ogg, c.second));
    a.insert(a.end(), b.begin(), b.end());
    std::string p = fixtures::path(c.name);
    fixtures::write_bytes(p, a);
    const double split = c.first.seconds, total = c.first.seconds + c.second.seconds;
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    EXPECT_NEAR(sound_length(h), total, 1e-4);
    std::vector<float> out = play_to_end(h, total + 2);
    EXPECT_EQ(sound_playing(h), 0);
    EXPECT_DOUBLE_EQ(sound_elapsed(h), sound_length(h));
    EXPECT_NEAR(static_cast<double>(out.size() / 2), total * kRate, 1024 + 64);
    // One tone on every channel of a 5.1 link folds to that tone at its level.
    const double second_level = c.second.amp;
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(ch);
      EXPECT_NEAR(fixtures::frequency(out, ch, kRate, frames_of(0.5), frames_of(split - 0.5)), 440.0, 1.0);
      EXPECT_NEAR(fixtures::frequency(out, ch, kRate, frames_of(split + 0.5), frames_of(total - 0.5)), 660.0, 1.0);
      EXPECT_NEAR(fixtures::rms(out, ch, frames_of(0.5), frames_of(split - 0.5)), c.first.amp / std::sqrt(2.0), 0.02);
      EXPECT_NEAR(fixtures::rms(out, ch, frames_of(split + 0.5), frames_of(total - 0.5)),
                  second_level / std::sqrt(2.0), 0.02);
    }
    // Seeks land in either link, and in time.
    for (double t : {split + 1.0, 0.5, split + 0.25, split - 0.5}) {
      SCOPED_TRACE(t);
      pause_heard(h);
      sound_seek(h, t);
      EXPECT_DOUBLE_EQ(sound_elapsed(h), t);
      sound_play(h);
      std::vector<float> part = pull(frames_of(0.3));
      EXPECT_NEAR(sound_elapsed(h), t + 0.3, 1e-4);
      double expect = t < split - 0.3 ? 440.0 : 660.0;
      if (t > split - 0.3 && t < split) continue;  // the boundary inside
      EXPECT_NEAR(fixtures::frequency(part, 0, kRate, frames_of(0.02)), expect, 2.0);
    }
    // Played from a place in the first link, it goes on through the second to the end.
    sound_pause(h);
    sound_seek(h, split - 0.5);
    std::vector<float> rest = play_to_end(h, total);
    EXPECT_NEAR(static_cast<double>(rest.size() / 2), (total - split + 0.5) * kRate, 1024 + 64);
    finish(h);
  }
}

// Ogg serial numbers take all 32 bits, and encoders draw them from the whole range:
// files whose serial has the top bit set open and play like any other, alone and as
// either link of a chain.
TEST_F(SoundEngine, OggOfEverySerialOpens) {
  const int ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  auto with_serial = [&](const std::string& name, const Tone& t, uint32_t serial) {
    std::vector<uint8_t> b = fixtures::read_bytes(tone_file(name, ogg, t));
    fixtures::set_ogg_serial(b, serial);
    return b;
  };
  const Tone first{48000, 2, 1.0, 440.0, 0.5}, second{44100, 1, 1.0, 660.0, 0.5};
  struct Case {
    const char* name;
    uint32_t first, second;  // serials; no second link when both are the same
  } cases[] = {
      {"serial-low.ogg", 0x7FFFFFFFu, 0x7FFFFFFFu},       {"serial-top.ogg", 0x80000000u, 0x80000000u},
      {"serial-max.ogg", 0xFFFFFFFFu, 0xFFFFFFFFu},       {"chain-second-high.ogg", 0x1234u, 0xFFFFFFFFu},
      {"chain-first-high.ogg", 0x80000000u, 0x7FFFFFFFu}, {"chain-both-high.ogg", 0x80000001u, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool chained = c.first != c.second;
    std::vector<uint8_t> bytes = with_serial("a-" + std::string(c.name), first, c.first);
    if (chained) {
      std::vector<uint8_t> b = with_serial("b-" + std::string(c.name), second, c.second);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    std::string p = fixtures::path(c.name);
    fixtures::write_bytes(p, bytes);
    int32_t h = sound_open(p);
    ASSERT_NE(h, 0);
    const double total = chained ? 2.0 : 1.0;
    EXPECT_NEAR(sound_length(h), total, 1e-4);
    std::vector<float> out = play_to_end(h, total + 2);
    EXPECT_DOUBLE_EQ(sound_elapsed(h), sound_length(h));
    EXPECT_NEAR(fixtures::frequency(out, 0, kRate, frames_of(0.1), frames_of(0.9)), 440.0, 1.0);
    EXPECT_NEAR(fixtures::rms(out, 1, frames_of(0.1), frames_of(0.9)), 0.5 / std::sqrt(2.0), 0.02);
    if (chained) {
      EXPECT_NEAR(fixtures::frequency(out, 1, kRate, frames_of(1.1), frames_of(1.9)), 660.0, 1.0);
    }
    finish(h);
  }
}

// The formats the seek tests play, each at a rate its files are often made at.
struct SeekCase {
  const char* suffix;
  int format;
  int rate;
};
constexpr SeekCase kSeekCases[] = {{"44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
                                   {".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
                                   {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000},
                                   {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000}};

// Four seconds of a 440 Hz tone in the case's format, opened and playing for half a
// second already; 0 when it does not open.
int32_t open_playing_seek_tone(const std::string& name, const SeekCase& c) {
  Tone t;
  t.rate = c.rate;
  t.seconds = 4;
  t.freq = 440;
  int32_t h = sound_open(tone_file(name, c.format, t));
  if (h == 0) return 0;
  sound_play(h);
  pull(frames_of(0.5));
  return h;
}

// A device asks for a period of frames at a time; the frames it has not got in time are
// silence. Between two periods the worker has done what it would (a quick worker on a
// quiet machine): with that, a seek while playing costs at most a period of silence,
// once, and nothing later.
TEST_F(SoundEngine, SeeksWhilePlayingLeaveNoGap) {
  constexpr size_t kPeriod = 1024;  // frames a device period asks for
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.suffix);
    int32_t h = open_playing_seek_tone(std::string("gap") + c.suffix, c);
    ASSERT_NE(h, 0);
    for (double to : {2.0, 0.6, 3.0, 0.2}) {  // forward and back
      SCOPED_TRACE(to);
      // The ring is full of what follows the old place.
      sound_testing_settle();
      sound_seek(h, to);
      std::vector<float> out;
      for (int n = 0; n < 12; ++n) {
        sound_testing_settle();
        std::vector<float> part(kPeriod * 2);
        sound_testing_pull_now(part.data(), kPeriod);
        out.insert(out.end(), part.begin(), part.end());
      }
      size_t longest = 0, run = 0;
      for (size_t i = 0; i < out.size() / 2; ++i) {
        run = std::fabs(out[2 * i]) < 1e-3 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      EXPECT_LE(longest, kPeriod);
      EXPECT_GT(fixtures::rms(out, 0, out.size() / 2 - kPeriod), 0.3);
    }
    finish(h);
  }
}

// The period a device asks for next may come at any moment, the worst being just after
// the worker has shown the mixer where a seek's data starts: that period takes the seek
// in, and finds the first of the new data already there. The seek then costs at most
// the period that came before, and the new data plays from where that period begins.
std::vector<float> g_worst_period;

void pull_worst_period() { sound_testing_pull_now(g_worst_period.data(), g_worst_period.size() / 2); }

TEST_F(SoundEngine, APeriodThatTakesASeekInFindsItsFirstData) {
  constexpr size_t kPeriod = 1024;
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.suffix);
    int32_t h = open_playing_seek_tone(std::string("first") + c.suffix, c);
    ASSERT_NE(h, 0);
    for (double to : {2.0, 0.6, 3.0, 0.2}) {
      SCOPED_TRACE(to);
      sound_testing_settle();
      g_worst_period.assign(kPeriod * 2, 0.0f);
      sound_testing_when_seek_shown(pull_worst_period);
      sound_seek(h, to);
      sound_testing_settle();
      sound_testing_when_seek_shown(nullptr);
      // The period glides out of the old place over about 5 ms and into the new one
      // over as long: past the glide out, the new data has to be there. A resampled
      // sound's first piece comes out a little short of a period; its first half is
      // the tone in any case.
      const size_t glided_out = static_cast<size_t>(c.rate) * 6 / 1000;
      EXPECT_GT(fixtures::rms(g_worst_period, 0, glided_out, kPeriod / 2), 0.1);
      pull(kPeriod);
    }
    finish(h);
  }
}

}  // namespace
