#include "os/inputs.h"

#include <poll.h>

namespace vorl::os {

namespace {

// The descriptors of the last look and what it found on each; a descriptor of -1 has
// no answer (anymore).
struct Answer {
  int fd = -1;
  int32_t waiting = 0;
};
Answer answers[2];

}  // namespace

void wait_inputs(int keys, int channel) {
  // poll leaves a negative descriptor out, so a channel of -1 costs nothing.
  pollfd fds[2] = {{keys, POLLIN, 0}, {channel, POLLIN, 0}};
  const int ready = ::poll(fds, 2, 0);
  for (int i = 0; i < 2; ++i) {
    answers[i].fd = ready < 0 ? -1 : fds[i].fd;
    answers[i].waiting = (fds[i].revents & POLLIN) != 0 ? 1 : 0;
  }
}

int32_t input_seen(int fd) {
  if (fd < 0) return -1;
  for (Answer& a : answers) {
    if (a.fd != fd) continue;
    a.fd = -1;
    return a.waiting;
  }
  return -1;
}

}  // namespace vorl::os
