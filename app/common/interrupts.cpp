#include "app/common/interrupts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>

#include "framework/diagnostics_stream.h"
#include "framework/parallel.h"
#include "framework/signals.h"

namespace par = teval::parallel;

namespace teval::app {

int ReadMenuAnswer(std::istream* console) {
    if (!console) return 0;  // no console: go on
    std::string word;
    // the end of standard input (a batch job) ends the run with the step, writing everything
    if (!(*console >> word)) return console->eof() ? 1 : 0;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

int InterruptService::Serve(diagnostics_stream& ds, std::istream* console, bool& served, bool deferTermination) {
    // The handler only ever turns the interrupt flag from 0 into 1 and then ignores SIGINT until it
    // is re-armed, so the flag is cleared only once it is set.
    served = par::AllReduceMaxInt(teval::GetRunCommand()) == 1;
    // A termination request is served like answer 1, a second one before that like answer 2.
    const int terminate = par::AllReduceMaxInt(teval::GetTerminateCount());
    if (terminate >= 2) {
        // every process stops, whichever heard the second
        teval::SetTerminateCount(2);
        teval::StopIfTerminatedTwice(&ds);
    }
    if (terminate > terminateServed_ && !deferTermination) {
        terminateServed_ = terminate;
        ds << "WARNING: program terminated by SIGTERM: the run ends with this step, writing all grids and buffers "
              "(a second SIGTERM stops it at once, without saving them)"
           << "[end-entry]";
        if (served && teval::GetRunCommand() != 0) teval::SetRunCommand(0);
        return 1;
    }
    int command = 0;
    if (served) {
        if (teval::GetRunCommand() != 0) teval::SetRunCommand(0);
        if (par::Rank() == 0) {
            ds << menu_ << "[end-entry]";
            ds.FlushConsole();
            command = ReadMenuAnswer(console);
        }
    }
    return par::AllReduceMaxInt(command);
}

void InterruptService::BeginSaving(diagnostics_stream& ds) {
    const bool owed = teval::EnterSaving();
    if (par::AllReduceMaxInt(owed ? 1 : 0) == 0) return;
    // every process stops, whichever heard the second
    teval::SetTerminateCount(2);
    teval::StopIfTerminatedTwice(&ds);
}

}  // namespace teval::app
