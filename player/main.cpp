/*
 * Hands the arguments to vorl::main_program, which ends the process itself.
 */
#include "player/startup.h"

int main(int argc, char** argv) { vorl::main_program(argc, argv); }
