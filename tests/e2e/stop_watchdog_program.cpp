// A program on the common program entry whose run computes for ever in an OpenMP region and never
// looks for a stop request: the stand-in for any loop, of today or of later, that does not. A second
// SIGTERM must still end it within seconds, with 98 and a well-formed diagnostics file.
//   <program> <any control-file name> [-diagfile:<file>]
#include <omp.h>

#include <chrono>
#include <thread>

#include "app/common/program.h"
#include "framework/diagnostics_stream.h"
#include "framework/signals.h"

namespace {

int ComputeForEver(diagnostics_stream& ds, int, char**, int, const CommandLine&) {
    // as the programs' runs do once set up
    teval::LeaveSaving();
    InstallTerminateHandler();
    InstallCtrlCHandler();
    ds << "INFO: computing for ever without looking for a stop request"
       << "[end-entry]";
    ds.FlushConsole();
#pragma omp parallel
    {
        // thread 0 writes its entries piece by piece, so that the end may find one open
        const bool writes = omp_get_thread_num() == 0;
        for (long step = 0;; ++step) {
            if (writes) ds << "INFO: step " << step;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (writes) ds << " of a loop that never ends" << "[end-entry]";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    teval::app::ProgramDescription program;
    program.modeOptions = false;
    program.version = "stop watchdog test program";
    return teval::app::ProgramMain(argc, argv, program, ComputeForEver);
}
