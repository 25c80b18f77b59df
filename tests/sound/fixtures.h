// Audio files made on the spot for the sound layer's tests, and small measurements of
// what came out.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// A fresh folder for this process's files, removed at exit.
const std::string& dir();
std::string path(const std::string& name);

struct Tone {
  int rate = 48000;
  int channels = 2;
  double seconds = 1.0;
  double freq = 440.0;
  double amp = 0.5;
};
// The interleaved samples of a sine tone as written to the files below.
std::vector<float> tone_samples(const Tone& t);
// Writes the tone with libsndfile; `format` is a full SF_FORMAT_* value. False when
// libsndfile cannot write that format here.
bool write_tone(const std::string& file, int format, const Tone& t);
// One sine tone per channel: channel c at `freqs[c]` Hz, all at `amp`, for `seconds`.
bool write_channel_tones(const std::string& file, int format, int rate, const std::vector<double>& freqs, double amp,
                         double seconds);
void write_bytes(const std::string& file, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& file);

// A four-channel ProTracker module playing one looped sine sample on channel 1, tuned
// so that note period 214 (C-3) gives about `freq` Hz; it plays `rows` rows at speed 6,
// tempo 125 (0.12 s a row), then ends.
std::vector<uint8_t> make_mod(int rows);
// A type-0 MIDI file: 120 bpm, 480 ticks a quarter; note 69 held for `seconds`
// (at most a few minutes), then the end of the track.
std::vector<uint8_t> make_midi(double seconds, int tempo_us_per_quarter = 500000);
// A type-0 MIDI file at 120 bpm, 480 ticks a quarter: the notes in turn, each held for
// nine tenths of `seconds_each`, with full reverb and chorus, then the end of the track.
std::vector<uint8_t> make_midi_notes(const std::vector<int>& notes, double seconds_each);
// A SoundFont with one preset (bank 0, program 0) whose only sample is a looped sine
// of `sample_freq` Hz at root key 69: note 69 sounds at `sample_freq`.
std::vector<uint8_t> make_soundfont(double sample_freq);

// The checksum of the Ogg page of `n` bytes at `page`, its own checksum field counted
// as zero.
uint32_t ogg_crc(const uint8_t* page, size_t n);
// Gives every page of the Ogg stream in `ogg` the serial number `serial` and makes
// their checksums right again. The bytes must be pages from the first to the last.
void set_ogg_serial(std::vector<uint8_t>& ogg, uint32_t serial);

// Bytes in the MPEG-1 layer III frame at the start of `bytes`, 0 when there is none.
size_t mpeg_frame_length(const std::vector<uint8_t>& bytes);

// Measurements over interleaved stereo frames.
double rms(const std::vector<float>& s, int channel, size_t from = 0, size_t to = SIZE_MAX);
double peak(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX);
// Amplitude of the sine of `freq` Hz in one channel (by correlation; other tones whose
// whole periods fit the span add nothing).
double tone_amplitude(const std::vector<float>& s, int channel, double freq, int rate, size_t from = 0,
                      size_t to = SIZE_MAX);
// Frequency from upward zero crossings of one channel.
double frequency(const std::vector<float>& s, int channel, int rate, size_t from = 0, size_t to = SIZE_MAX);

}  // namespace fixtures
