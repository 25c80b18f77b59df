// The command-line walk, the number test and the sound-bank choice.
#pragma once

#include <string>

#include "player/state.h"

namespace vorl {

// Walks the arguments (argv[1] on) in order. Answers false after printing the error
// line of an unusable option value; the caller then runs the shutdown sequence.
bool COMMANDLINEWALK(Player& p, int argc, char** argv);
// -1 when `s` is a number, else 0.
float ISNUMBER(const std::string& s);
void LOADSOUNDBANK(const std::string& path);

}  // namespace vorl
