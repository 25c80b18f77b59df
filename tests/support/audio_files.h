// Audio files written on the spot by libsndfile, for the tests and the benchmarks.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// A 16-bit PCM WAV file of a 440 Hz sine tone at 8000 of 32767 (or silence).
struct Wav {
  double seconds = 1;
  int rate = 44100;
  int channels = 2;
  bool silent = false;
  // No sample of the tone is 0, so that a capture can tell the tone from silence
  // everywhere in it.
  bool no_zero_samples = false;
  // RIFF INFO fields; an empty text writes no field.
  std::string artist, title;
};
bool write_wav(const std::string& path, const Wav& wav);
// The usual case: a tone of `seconds`; answers whether the file was written.
bool write_wav(const std::string& path, double seconds, int rate = 44100, int channels = 2);

// Interleaved float samples in any format libsndfile writes (`format` a full
// SF_FORMAT_* value); false when it cannot write that format here.
bool write_samples(const std::string& path, int format, int rate, int channels, const std::vector<float>& samples);

}  // namespace test_support
