// The benchmarks' test music, made on the spot so that no recording is committed and
// every tool is measured on the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace material {

// Chords with a few harmonics, a bass line and a little noise (interleaved stereo), so
// the lossy encoders have something like music to work on.
std::vector<float> music(int rate, double seconds);
// Writes interleaved stereo through libsndfile; `format` is a full SF_FORMAT_* value
// (MP3 goes through LAME).
bool write_pcm(const std::string& path, int format, const std::vector<float>& frames, int rate);
// Four channels of notes on two samples (a soft square and a sine), 500 rows of 0.12 s:
// one minute.
std::vector<uint8_t> module_minute();
// A minute of a small band: piano chords, strings, a bass line and drums.
std::vector<uint8_t> midi_minute();
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace material
