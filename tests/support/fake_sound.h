// A scripted stand-in for the sound layer: the test decides which paths open, what
// length and position each sound reports and whether it plays, and reads back the
// calls the code under test made.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake_sound {

struct Sound {
  std::string path;
  double length = 0;
  double elapsed = 0;
  bool playing = false;
  float volume = 0;
  bool closed = false;
  std::string bank;  // the bank chosen when it was opened
};

// Paths that fail to open; everything else opens.
extern std::set<std::string> unopenable;
// Length given to sounds opened from a path; 0 (unknown) when not listed.
extern std::map<std::string, double> lengths;
// Every sound ever opened, by handle (handles count up from 1 and are never reused).
extern std::map<int32_t, Sound> sounds;
// "open path", "play 3", "stop 3", "close 3", "volume 3 0.5", "seek 3 12.5", ...
extern std::vector<std::string> calls;
extern std::string midi_bank;
// What sound_unavailable answers; while it is not empty no path opens.
extern std::string unavailable;

// Forgets every sound, call and setting.
void reset();
Sound& sound(int32_t handle);
// The open handle most recently opened, 0 when none is open.
int32_t last_open();

}  // namespace fake_sound
