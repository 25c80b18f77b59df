/*
 * Plays the part of the sound layer with a map of plain records, no audio and no clock: a position
 * changes only through these calls or when a test writes to the record. Lengths and the bank are
 * copied in at opening, so tests set them beforehand. Calls on an unknown or closed handle do
 * nothing and go unlogged.
 */
#include "tests/support/fake_sound.h"

#include <cstdio>

#include "sound/sound.h"

namespace fake_sound {

std::set<std::string> unopenable;
std::map<std::string, double> lengths;
std::map<int32_t, Sound> sounds;
std::vector<std::string> calls;
std::string midi_bank;
std::string unavailable;
static int32_t next_handle = 1;

void reset() {
  unopenable.clear();
  lengths.clear();
  sounds.clear();
  calls.clear();
  midi_bank.clear();
  unavailable.clear();
  // Restarting at 1 lets a test expect exact log lines such as "play 1".
  next_handle = 1;
}

// Throws std::out_of_range for a handle never given out; closed sounds can still be read.
Sound& sound(int32_t handle) { return sounds.at(handle); }

int32_t last_open() {
  // Handles rise with each open, so the search runs backwards: with 1 to 3 opened and 3 closed, it
  // answers 2.
  for (auto it = sounds.rbegin(); it != sounds.rend(); ++it)
    if (!it->second.closed) return it->first;
  return 0;
}

static Sound* find(int32_t handle) {
  auto it = sounds.find(handle);
  return it == sounds.end() || it->second.closed ? nullptr : &it->second;
}

static std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace fake_sound

using namespace fake_sound;

int32_t sound_open(const std::string& path) {
  // Logged before the check, so refused opens show too; they use up no handle.
  calls.push_back("open " + path);
  if (unopenable.count(path) || !unavailable.empty()) return 0;
  Sound s;
  s.path = path;
  auto it = lengths.find(path);
  s.length = it == lengths.end() ? 0 : it->second;
  s.bank = midi_bank;
  int32_t h = next_handle++;
  sounds[h] = s;
  return h;
}

void sound_set_volume(int32_t h, float v) {
  if (Sound* s = find(h)) {
    s->volume = v;
    calls.push_back("volume " + std::to_string(h) + " " + number(v));
  }
}

void sound_play(int32_t h) {
  if (Sound* s = find(h)) {
    // A finished sound starts over; length 0 means unknown and never counts as finished.
    if (s->length > 0 && s->elapsed >= s->length) s->elapsed = 0;
    s->playing = true;
    calls.push_back("play " + std::to_string(h));
  }
}

void sound_pause(int32_t h) {
  if (Sound* s = find(h)) {
    s->playing = false;
    calls.push_back("pause " + std::to_string(h));
  }
}

void sound_stop(int32_t h) {
  if (Sound* s = find(h)) {
    s->playing = false;
    s->elapsed = 0;
    calls.push_back("stop " + std::to_string(h));
  }
}

int32_t sound_playing(int32_t h) {
  Sound* s = find(h);
  return s && s->playing ? -1 : 0;
}

double sound_length(int32_t h) {
  Sound* s = find(h);
  return s ? s->length : 0;
}

double sound_elapsed(int32_t h) {
  Sound* s = find(h);
  return s ? s->elapsed : 0;
}

void sound_seek(int32_t h, double seconds) {
  Sound* s = find(h);
  if (!s || seconds < 0) return;
  calls.push_back("seek " + std::to_string(h) + " " + number(seconds));
  // At length 10 and position 4, seeking to 12 stops the sound but leaves the position at 4.
  if (s->length > 0 && seconds >= s->length) {
    s->playing = false;
    return;
  }
  s->elapsed = seconds;
}

void sound_close(int32_t h) {
  if (Sound* s = find(h)) {
    s->closed = true;
    calls.push_back("close " + std::to_string(h));
  }
}

void sound_set_midi_bank(const std::string& path) {
  calls.push_back("bank " + path);
  midi_bank = path;
}

std::string sound_unavailable() { return unavailable; }
