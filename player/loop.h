// The main loop and its steps.
#pragma once

#include <cstdint>

#include "player/state.h"

namespace vorl {

// Runs passes until the key code is 27 or an idle request arrives outside server mode,
// then returns; the caller runs the shutdown sequence.
void MAINLOOP(Player& p);

// One pass without the frame limiter: key read, message step, key step, natural-end
// test, track-change step, idle step, status step. Answers false when the idle step
// ended the player (the shutdown sequence must run now; the status step did not run),
// true otherwise; the loop goes on while the answer is true and KEYIN is not 27.
bool MAINPASS(Player& p);

// The steps of a pass that run after the key step, for callers that supply the key
// and the message themselves. Same answer as MAINPASS.
bool AFTERKEYSTEP(Player& p);

void NATURALENDTEST(Player& p);
// Applies the pending move (PLAYNEXT not 0).
void TRACKCHANGE(Player& p);
// Answers false outside server mode: the player ends.
bool IDLESTEP(Player& p);

// The frame limiter's rule, in nanoseconds of a monotonic clock: the pass released at
// `previous` lets the next one go at `previous` + one frame, or at `now` when that time
// has already passed, so passes never come more than 30 times a second.
int64_t FRAMERELEASE(int64_t previous, int64_t now);
constexpr int64_t FRAME_NS = 1000000000 / 30;

}  // namespace vorl
