// The main loop's one look at its inputs in a pass: whether keys wait on the terminal
// and whether a caller waits on the control channel, asked in a single poll. Each look
// is a system call of its own, and a pass that finds nothing is little more than its
// system calls, so the key read and the channel use this answer instead of asking again.
#pragma once

#include <cstdint>

namespace vorl::os {

// Asks once, without waiting, whether something waits to be read on `keys` and on
// `channel` (-1: that one is not looked at), and keeps the answer for `input_seen`.
void wait_inputs(int keys, int channel);
// What the last wait_inputs found on `fd`: 1 something waits, 0 nothing, -1 it was not
// looked at (or the look failed), and the asker looks for itself. An answer is given
// once: the next ask, until the next look, gets -1.
int32_t input_seen(int fd);

}  // namespace vorl::os
