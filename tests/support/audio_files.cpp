/*
 * Writes test audio through libsndfile, either a sine or silence synthesised from a Wav or samples
 * the caller supplies. Success means that every write and the final close succeeded; a failure
 * after opening can leave a partial file behind.
 */
#include "tests/support/audio_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace test_support {

bool write_wav(const std::string& path, const Wav& wav) {
  SF_INFO info{};
  info.samplerate = wav.rate;
  info.channels = wav.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  bool ok = true;
  // Tags go in before the audio so that they land ahead of the sample data; the call stands left
  // of && so it runs regardless of ok.
  if (!wav.title.empty()) ok = sf_set_string(f, SF_STR_TITLE, wav.title.c_str()) == 0 && ok;
  if (!wav.artist.empty()) ok = sf_set_string(f, SF_STR_ARTIST, wav.artist.c_str()) == 0 && ok;
  const sf_count_t frames = sf_count_t(wav.seconds * wav.rate);
  std::vector<short> samples(size_t(frames) * size_t(wav.channels));
  for (sf_count_t i = 0; i < frames; ++i) {
    short s = wav.silent ? 0 : short(8000 * std::sin(2 * M_PI * 440 * double(i) / wav.rate));
    // Truncation to short gives 0 at i = 0 and wherever the sine lies within one step of zero.
    if (!wav.silent && wav.no_zero_samples && s == 0) s = 1;
    for (int c = 0; c < wav.channels; ++c) samples[size_t(i) * size_t(wav.channels) + size_t(c)] = s;
  }
  ok = sf_writef_short(f, samples.data(), frames) == frames && ok;
  return sf_close(f) == 0 && ok;
}

bool write_wav(const std::string& path, double seconds, int rate, int channels) {
  Wav wav;
  wav.seconds = seconds;
  wav.rate = rate;
  wav.channels = channels;
  return write_wav(path, wav);
}

bool write_samples(const std::string& path, int format, int rate, int channels, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // Checked before opening, so a refused format leaves an existing file untouched.
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // A trailing partial frame is dropped: 7 stereo samples make 3 frames.
  const size_t ch = static_cast<size_t>(channels), frames = samples.size() / ch;
  bool ok = true;
  // In pieces: libvorbis's encoder, as libsndfile drives it, crashes on very long writes.
  for (size_t at = 0; at < frames && ok; at += 4096) {
    // 10000 frames go out as 4096, 4096 and 1808.
    sf_count_t n = static_cast<sf_count_t>(std::min<size_t>(4096, frames - at));
    ok = sf_writef_float(f, samples.data() + at * ch, n) == n;
  }
  return sf_close(f) == 0 && ok;
}

}  // namespace test_support
