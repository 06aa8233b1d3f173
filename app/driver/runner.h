#pragma once
// One control file from initialisation to clean-up.
#include <memory>

#include "app/driver/program.h"

class diagnostics_stream;
class ModellApplication;

// Runs the control file at argv[argIndex] and returns the exit code of its time loop.
int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine& cl);
// The same with a given application object. Run command 2 ("stop at once without saving buffers")
// passes StopWithoutSaving on and leaves the application unreleased: releasing its objects would
// write their buffered output, and the process ends right after anyway.
int RunControlFile(std::unique_ptr<ModellApplication> app, diagnostics_stream& ds, int argc, char** argv, int argIndex);
