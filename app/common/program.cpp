#include "app/common/program.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/common/interrupts.h"
#include "framework/signals.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "framework/zonalstatistic.h"

namespace par = teval::parallel;

int DiagLevelFromText(const std::string& text) {
    const std::string t = ToUpperCase(text);
    if (t == "FATAL") return 0;
    if (t == "ERROR") return 1;
    if (t == "WARNING") return 2;
    if (t == "INFO") return 3;
    return 4;
}

namespace teval::app {

CommandLine ParseCommandLine(int argc, char** argv, bool modeOptions) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-diaglevel:", 0) == 0) {
            cl.diagLevel = DiagLevelFromText(a.substr(11));
            cl.diagLevelArg = i;
        } else if (a.rfind("-diagfile:", 0) == 0) {
            cl.diagFile = a.substr(10);
            cl.diagFileArg = i;
        } else if (modeOptions && a.rfind("-mode:", 0) == 0) {
            cl.modeArg = i;
            cl.routingMode = true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i == cl.diagLevelArg || i == cl.diagFileArg || i == cl.modeArg) continue;
        if (a == "--help" || a == "-h") {
            cl.help = true;
            continue;
        }
        if (modeOptions &&
            (a.find("-dumpmode") != std::string::npos || a.find("-closeAfterDump") != std::string::npos ||
             a.find("-repairAfterDump") != std::string::npos))
            continue;
        // an earlier occurrence of a diagnostics option stays a path, as in the other programs
        if (!modeOptions && a.rfind("-", 0) == 0 && a.rfind("-diaglevel:", 0) != 0 && a.rfind("-diagfile:", 0) != 0) {
            cl.unknownOptions.push_back(i);
            continue;
        }
        cl.controlFileArgs.push_back(i);
    }
    return cl;
}

std::string WithoutDollars(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '$') out += c;
    return out;
}

}  // namespace teval::app

namespace {

void WriteBanner(diagnostics_stream& ds, const std::string& version) {
    ds << std::string(76, '-').c_str() << "[end-entry]";
    ds << (par::IsDistributed() ? "Teval-Ryx (MPI) " : "Teval-Ryx (OpenMP) ") << "[end-entry]";
    ds << "64-bit Version on Linux "
       << "[end-entry]";
    ds << "Version: " << teval::app::WithoutDollars(version) << "[end-entry]";
    ds << "spatially distributed hydrological water balance and runoff model"
       << "[end-entry]";
    ds << "raster based, step by step in model time, controlled by one or more control files"
       << "[end-entry]";
    ds << "questions and reports: the maintainers of this source tree"
       << "[end-entry]";
    ds << std::string(75, '-').c_str() << "[end-entry]";
    ds.FlushConsole();
}

void ReportInstances(diagnostics_stream& ds) {
    if (!par::IsDistributed()) return;
    const int rank = par::Rank(), size = par::Size();
    if (rank == 0) {
        ds << "\n this is the MPI-Version of Teval, here is instance " << 1 << " of " << size << "[end-entry]";
    } else {
        std::printf("\n this is the MPI-Version of Teval, here is instance %d of %d\n", rank + 1, size);
    }
#pragma omp parallel
    {
        std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
        if (omp_get_thread_num() == 0)
            std::printf("*** There are %d OpenMP threads total for MPI process %d\n", omp_get_num_threads(), rank);
    }
    std::fflush(stdout);
    // every report is out before any process can end the run
    par::Barrier();
}

// ---- the end of a failed run ------------------------------------------------------------------------
// Process 0 alone writes, so the failure of another process reaches the user through it: the failing
// process reports its FATAL entries to process 0, whose failure watch writes them, named with the
// process, and ends every process with the code. Whoever ends the run first (process 0's main thread
// with a failure of its own, or its watch) writes the last entries; the other waits for the end.
std::atomic<bool> g_endTaken{false};
bool TakeTheEnd() { return !g_endTaken.exchange(true); }
[[noreturn]] void AwaitTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A process other than 0 that ends the run waits this long before its abort, so that process 0,
// ending alike, closes its diagnostics file first.
constexpr auto kOtherProcessWait = std::chrono::seconds(2);

// When every process fails alike, process 0 reports its own failure: the watch waits this long for
// further reports before it writes them, and so leaves the end to process 0's own failure.
constexpr double kCollectSeconds = 2;
// How long a failed process tries to send its report, and then waits to be ended by process 0.
constexpr double kSendSeconds = 5;
constexpr auto kEndWait = std::chrono::seconds(30);

diagnostics_stream* g_watchedStream = nullptr;  // the stream of process 0 that its watch writes to

void EndWithReports(const std::vector<par::FailureReport>& reports) {
    if (!TakeTheEnd() || !g_watchedStream) return;
    diagnostics_stream& ds = *g_watchedStream;
    {
        auto hold = ds.Hold();
        ds.EndOpenEntry();
        for (const par::FailureReport& r : reports) {
            const std::string process = "process " + std::to_string(r.rank) + ": ";
            for (const std::string& entry : r.entries) ds << "FATAL: " << process + entry << "[end-entry]";
            if (r.entries.empty())
                ds << "FATAL: " << process + "failed with code " + std::to_string(r.code) << "[end-entry]";
        }
        ds << "FATAL: Program aborted with exit code " << reports.front().code << "[end-entry]";
        ds.Close();
    }
    std::fflush(stdout);
    par::Abort(reports.front().code);
}

// A process other than 0: its report to process 0, which ends every process. Without a watch on
// process 0 (or should it not answer) the process prints its entries itself and ends the run.
[[noreturn]] void ReportToProcessZero(std::unique_ptr<diagnostics_stream>& ds, int code) {
    const std::vector<std::string> entries = ds ? ds->HeldFatalEntries() : std::vector<std::string>();
    ds.reset();
    std::fflush(stdout);
    if (par::SendFailureReport(code, entries, kSendSeconds)) std::this_thread::sleep_for(kEndWait);
    for (const std::string& entry : entries) std::printf("(mpi-rank %2d) FATAL: %s\n", par::Rank(), entry.c_str());
    std::fflush(stdout);
    // when every process fails alike, process 0 ends the run and its diagnostics file is complete: a
    // moment so that this abort does not cut it short
    std::this_thread::sleep_for(kOtherProcessWait);
    par::Abort(code);
}

[[noreturn]] void EndWithFailure(std::unique_ptr<diagnostics_stream>& ds, const std::string& word, int code) {
    if (!TakeTheEnd()) AwaitTheEnd();
    if (ds) {
        *ds << "FATAL: " << word << " " << code << " caught at top level!"
            << "[end-entry]";
        *ds << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    }
    if (par::Rank() != 0) ReportToProcessZero(ds, code);
    ds.reset();  // writes the closing lines before the process ends
    std::fflush(stdout);
    par::Abort(code);
}

// Run command 2: no FATAL entries, no clean-up; the diagnostics file is still closed properly.
[[noreturn]] void EndWithoutSaving(std::unique_ptr<diagnostics_stream>& ds, int code) {
    if (!TakeTheEnd()) AwaitTheEnd();
    ds.reset();
    std::fflush(stdout);
    if (par::Rank() != 0) std::this_thread::sleep_for(kOtherProcessWait);
    par::Abort(code);
}

// ---- the stop watchdog ------------------------------------------------------------------------------
// After a second SIGTERM the process ends within seconds whatever it computes. The loops that look for
// the request end the run themselves; where none looks (a sub-model iterating for minutes, or any loop
// added later) this thread takes the end as they would, while OpenMP threads may still compute.
constexpr auto kStopGrace = std::chrono::seconds(5);       // the run's own stop comes first
constexpr auto kCloseWait = std::chrono::milliseconds(1500);  // for a writer that holds the stream

// The entry the run's own stop writes, then the diagnostics file closed; a writer holding the stream
// longer than kCloseWait leaves the file as it is rather than torn or waited for.
void CloseStoppedStream(diagnostics_stream* ds) {
    if (ds) {
        auto hold = ds->TryHold(kCloseWait);
        if (hold.owns_lock()) {
            ds->EndOpenEntry();
            teval::WriteStopWarning(*ds);
            ds->Close();
        }
    }
    std::fflush(stdout);
}

void WatchForStop() {
    while (!teval::AwaitStopRequest(std::chrono::hours(1))) {
    }
    std::this_thread::sleep_for(kStopGrace);
    if (!TakeTheEnd()) return;  // the run ends by itself
    if (par::Rank() == 0) {
        // a console or file that blocks must not hold the end: the closing has its own thread and a
        // bounded time
        auto closed = std::make_shared<std::atomic<bool>>(false);
        diagnostics_stream* ds = g_watchedStream;
        try {
            std::thread([ds, closed] {
                CloseStoppedStream(ds);
                *closed = true;
            }).detach();
        } catch (const std::system_error&) {
            CloseStoppedStream(ds);  // no thread to spare: closed here, with the same bounded wait
            *closed = true;
        }
        const auto until = std::chrono::steady_clock::now() + kCloseWait + std::chrono::seconds(1);
        while (!*closed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        std::this_thread::sleep_for(kOtherProcessWait);  // process 0 closes its file first
    }
    par::AbortFromAnyThread(errcode::StoppedNow);
}

}  // namespace

int teval::app::ProgramMain(int argc, char** argv, const ProgramDescription& program, ControlFileRunner run) {
    par::Init(&argc, &argv);
    par::Barrier();
    const CommandLine cl = ParseCommandLine(argc, argv, program.modeOptions);
    std::unique_ptr<diagnostics_stream> ds;
    try {
        // asking for the usage leaves no diagnostics file behind
        ds = std::make_unique<diagnostics_stream>(
            cl.diagFile, cl.diagLevel, std::cout, cl.help ? DiagnosticsFile::None : DiagnosticsFile::Written);
    } catch (const ModelError& e) {
        std::fflush(stdout);
        par::Abort(e.code());
    }
    g_watchedStream = ds.get();
    // one program run a process (tests run several): nothing has claimed the end before it starts
    g_endTaken = false;
    static std::once_flag watchdogStarted;
    std::call_once(watchdogStarted, [&ds] {
        try {
            std::thread(WatchForStop).detach();
        } catch (const std::system_error&) {
            *ds << "WARNING: no thread for the stop watchdog: a second SIGTERM stops the run only where a loop "
                   "looks for it"
                << "[end-entry]";
        }
    });
    par::StartFailureWatch(EndWithReports, kCollectSeconds);
    int exitCode = 0;
    bool asked = false;
    try {
        WriteBanner(*ds, program.version);
        ReportInstances(*ds);
        ds->FlushConsole();
        if (cl.help) {
            // the usage asked for is an answer, not a failure: the program ends as after a run, with
            // the usage's status and without the entries of a run's end
            if (program.writeUsage) program.writeUsage(*ds);
            asked = true;
            exitCode = errcode::Usage;
        } else if (argc < 2 || (program.usageWithoutControlFile && cl.controlFileArgs.empty())) {
            // options alone run nothing: they show the usage, or end with nothing done
            if (program.writeUsage) program.writeUsage(*ds);
            throw ModelError(errcode::Usage);
        }
        // a mistyped option ends the program before any control file runs
        if (!asked && !cl.unknownOptions.empty())
            ThrowFatal(ds.get(),
                       "unknown option " + std::string(argv[cl.unknownOptions.front()]) +
                           ": the options of this program are " + program.optionsText,
                       errcode::ControlFileOpen);
        for (std::size_t k = 0; !asked && k < cl.controlFileArgs.size(); ++k) {
            exitCode = run(*ds, argc, argv, cl.controlFileArgs[k], cl);
            const std::string unwritten = UnwrittenPeriodsText(zonalstatistic::TakeUnwrittenPeriods());
            if (!unwritten.empty()) *ds << "INFO: " << unwritten << "[end-entry]";
            // a terminated job starts no further run, on every process alike
            if (par::AllReduceMaxInt(teval::GetTerminateCount()) > 0) break;
        }
    } catch (const StopWithoutSaving& stop) {
        EndWithoutSaving(ds, stop.code);
    } catch (const ModelError& e) {
        EndWithFailure(ds, program.failureWord, e.code());
    } catch (const std::exception& e) {
        *ds << "FATAL: " << std::string(e.what()) << "[end-entry]";
        EndWithFailure(ds, program.failureWord, errcode::NonCodeException);
    } catch (...) {
        EndWithFailure(ds, program.failureWord, errcode::NonCodeException);
    }
    // a process that fails at its very end still reaches process 0's watch
    par::Barrier();
    par::StopFailureWatch();
    // A SIGTERM after the last step let the run save and end: it ends as one served in a step does.
    const bool terminated = par::AllReduceMaxInt(teval::GetTerminateCount()) > 0;
    if (!asked && exitCode == 0 && terminated) exitCode = errcode::Interrupted;
    // from here the end is this one's: a stop watchdog that took it first ends the process
    if (!TakeTheEnd()) AwaitTheEnd();
    if (!asked) {
        *ds << "exitcode " << exitCode << "[end-entry]";
        *ds << "o.k.\n\nthe end."
            << "[end-entry]";
    }
    par::Finalize();
    ds.reset();
    return exitCode;
}
