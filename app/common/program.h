#pragma once
// Program entry both drivers share: command line, message stream, banner, one run per control file,
// and the one place where a failure code becomes the exit status. Each program gives its
// differences as a ProgramDescription.
#include <string>
#include <vector>

class diagnostics_stream;

struct CommandLine {
    int diagLevel = 4;
    std::string diagFile;
    int diagLevelArg = -1, diagFileArg = -1, modeArg = -1;  // positions of the remembered options
    bool routingMode = false;
    bool help = false;                 // "--help" or "-h": the usage, nothing run, no diagnostics file
    std::vector<int> controlFileArgs;  // positions of the control-file arguments
    std::vector<int> unknownOptions;   // positions of options the program does not take
};

// Threshold level of a "-diaglevel:" value (any case): FATAL 0 .. INFO 3, anything else 4.
int DiagLevelFromText(const std::string& text);

namespace teval::app {

struct ProgramDescription {
    // "-mode:" and the dump options are options, and any other argument is a control file; else the
    // program takes only the two diagnostics options and refuses any other argument beginning with "-".
    bool modeOptions = true;
    // The options of a program that refuses others, as its refusal names them.
    std::string optionsText;
    // The version text as written in the source; every '$' is removed before it is written.
    std::string version;
    // The word of the top-level failure entry "FATAL: <word> <code> caught at top level!".
    std::string failureWord = "Exception";
    // Without any control file the usage is shown (code 2); else only a command line without any
    // argument shows it, and options alone run nothing and end with exit code 0.
    bool usageWithoutControlFile = true;
    void (*writeUsage)(diagnostics_stream& ds) = nullptr;
};

// Runs one control file and returns the exit code of its time loop.
using ControlFileRunner = int (*)(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine& cl);

CommandLine ParseCommandLine(int argc, char** argv, bool modeOptions);
std::string WithoutDollars(const std::string& text);

// Runs the program and returns the exit status. Failures end the process here (the distributed
// build aborts every process); nothing below prints and exits.
int ProgramMain(int argc, char** argv, const ProgramDescription& program, ControlFileRunner run);

}  // namespace teval::app
