#pragma once
// Program entry of the two Richards programs: command line, message stream, banner, one run per
// control file, and the one place where a failure code becomes the exit status.
#include <string>
#include <vector>

struct CommandLine {
    int diagLevel = 4;
    std::string diagFile;
    int diagLevelArg = -1, diagFileArg = -1, modeArg = -1;  // positions of the remembered options
    bool routingMode = false;
    std::vector<int> controlFileArgs;  // positions of the control-file arguments
};

// Threshold level of a "-diaglevel:" value (any case): FATAL 0 .. INFO 3, anything else 4.
int DiagLevelFromText(const std::string& text);
CommandLine ParseCommandLine(int argc, char** argv);
// The version text without any "$".
std::string VersionText();

// Runs the program and returns the exit status. Failures end the process here (the distributed
// build aborts every process); nothing below prints and exits.
int TevalMain(int argc, char** argv);
