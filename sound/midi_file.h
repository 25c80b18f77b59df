// What the sound layer needs to know of a Standard MIDI File itself: where its music
// ends and how ticks map to seconds. FluidSynth's player only learns its total ticks
// once it has played, and lingers past the last event, so the length and the seek
// targets come from the file's own tempo map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorl::snd {

class MidiTiming {
 public:
  // False when `smf` is not a Standard MIDI File (no "MThd" header, no tracks).
  bool parse(const std::vector<unsigned char>& smf);
  // Ticks of the last event of the longest track.
  int64_t end_tick() const { return end_tick_; }
  double seconds_at(int64_t tick) const;
  int64_t tick_at(double seconds) const;
  double length_seconds() const { return seconds_at(end_tick_); }

 private:
  struct Tempo {
    int64_t tick;
    double seconds;        // where the tempo takes over
    double sec_per_tick;   // from there on
  };
  std::vector<Tempo> map_;  // sorted by tick, first at tick 0
  int64_t end_tick_ = 0;
};

// The Standard MIDI File inside an RMI file (RIFF "RMID", chunk "data"); other input
// comes back unchanged.
std::vector<unsigned char> unwrap_rmi(std::vector<unsigned char> bytes);

}  // namespace vorl::snd
