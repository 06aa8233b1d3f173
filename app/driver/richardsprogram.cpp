// Program entry of the two Richards programs: their options, version text and usage.
#include <string>

#include "app/driver/program.h"
#include "app/driver/runner.h"
#include "framework/diagnostics_stream.h"

namespace {

// __DATE__ and __TIME__ are fixed when this source is compiled, so rebuilding only other sources
// leaves the compile time shown here unchanged.
const char* const kVersion = "$Richards 10.05.05$, last change: $15 November 2020, 19:26$, compiled at " __DATE__ " " __TIME__;

// Writes two separate entries, the usage as FATAL and the explanation of the dump options as INFO;
// each opens with its level word and is closed by "[end-entry]", so the text between may span
// several lines.
void WriteUsage(diagnostics_stream& ds) {
    ds << "FATAL: \nusage: tevalvz[o]<32|64>|tevalmpi64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
          "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-mode:routing] "
          "[-dumpmode[:<n>] [-closeAfterDump|-repairAfterDump]]\n"
       << "[end-entry]";
    ds << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards approach "
          "only) leave the expected range, a dumpfile is written containing the actual internal registers (can "
          "be used for debugging) "
       << "\n-closeAfterDump: Teval stops the program execution immediately (usefull to prevent the hard disk "
          "from being filled up with dumpfiles)"
       << "\n-repairAfterDump: let Teval try to repair the unexpected results, e.g. a soil temperature that is "
          "higher or lower than that of both neighboring soil layers will be set to the maxumum/minimum of the "
          "neighboring layers etc. Although the error is repaired it may well happen that the hard disk is "
          "flooded with other dump files."
       << "[end-entry]";
}

}  // namespace

// The true here and program.modeOptions in TevalMain are set separately; changing one does not
// change the other.
CommandLine ParseCommandLine(int argc, char** argv) { return teval::app::ParseCommandLine(argc, argv, true); }

std::string VersionText() { return teval::app::WithoutDollars(kVersion); }

int TevalMain(int argc, char** argv) {
    teval::app::ProgramDescription program;
    program.modeOptions = true;
    // This text still carries its dollar signs; only VersionText returns it without them.
    program.version = kVersion;
    program.failureWord = "Exception";
    program.usageWithoutControlFile = true;
    program.writeUsage = WriteUsage;
    // RunControlFile is overloaded, and ProgramMain's parameter type selects the overload to pass,
    // so a changed signature can break this call.
    return teval::app::ProgramMain(argc, argv, program, RunControlFile);
}
