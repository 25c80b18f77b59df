// Time of day and the uniform random number generator that is reseeded from it.
#pragma once

#include <functional>

// Seconds since local midnight, with the fraction.
double vorl_timeofday();
// Reseeds the generator from a time-of-day value.
void vorl_randomize(double seed);
// The next uniform value, 0 <= r < 1.
float vorl_rnd();

// Test seam: while `draw` is set, vorl_rnd() returns its values instead of the
// generator's; while `reseed` is set, vorl_randomize() reports each seed to it (and
// still reseeds the generator). Empty functions restore the plain behaviour.
void vorl_set_random_source(std::function<float()> draw, std::function<void(double)> reseed);

// Test seam: while `source` is set, vorl_timeofday() answers its values instead of the
// system clock's (a wait across midnight, or one that need not take real seconds). An
// empty function restores the plain behaviour.
void vorl_set_timeofday_source(std::function<double()> source);
