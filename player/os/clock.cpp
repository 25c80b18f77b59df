/*
 * Fixed answers: time and random value are 0, reseeding does nothing.
 */
#include "player/os/clock.h"

double vorl_timeofday() { return 0; }
void vorl_randomize(double) {}
float vorl_rnd() { return 0; }
