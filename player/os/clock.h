// Time of day and the uniform random number generator that is reseeded from it.
#pragma once

// Seconds since local midnight, with the fraction.
double vorl_timeofday();
// Reseeds the generator from a time-of-day value.
void vorl_randomize(double seed);
// The next uniform value, 0 <= r < 1.
float vorl_rnd();
