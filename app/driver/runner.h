#pragma once
// One control file from initialisation to clean-up.
#include "app/driver/program.h"

class diagnostics_stream;

// Runs the control file at argv[argIndex] and returns the exit code of its time loop.
int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine& cl);
