/*
 * Hands the process's arguments to the shell's run and returns its exit code.
 */
#include "shell/run.h"

int main(int argc, char** argv) { return pellum::run(argc, argv); }
