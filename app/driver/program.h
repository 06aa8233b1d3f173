#pragma once
// Program entry of the two Richards programs (the shared entry of app/common with their options,
// version and usage).
#include <string>

#include "app/common/program.h"

CommandLine ParseCommandLine(int argc, char** argv);
// The version text without any "$".
std::string VersionText();

// Runs the program and returns the exit status.
int TevalMain(int argc, char** argv);
