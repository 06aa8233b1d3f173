#include "app/common/program.h"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/common/interrupts.h"
#include "framework/signals.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"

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
        if (modeOptions &&
            (a.find("-dumpmode") != std::string::npos || a.find("-closeAfterDump") != std::string::npos ||
             a.find("-repairAfterDump") != std::string::npos))
            continue;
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

[[noreturn]] void EndWithFailure(std::unique_ptr<diagnostics_stream>& ds, const std::string& word, int code) {
    if (ds) {
        *ds << "FATAL: " << word << " " << code << " caught at top level!"
            << "[end-entry]";
        *ds << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        ds.reset();  // writes the closing lines before the process ends
    }
    std::fflush(stdout);
    // When every process fails alike, process 0 ends the run and its diagnostics file is complete;
    // the others wait a moment so that their abort does not cut it short.
    if (par::Rank() != 0) std::this_thread::sleep_for(std::chrono::seconds(2));
    par::Abort(code);
}

// Run command 2: no FATAL entries, no clean-up; the diagnostics file is still closed properly.
[[noreturn]] void EndWithoutSaving(std::unique_ptr<diagnostics_stream>& ds, int code) {
    ds.reset();
    std::fflush(stdout);
    if (par::Rank() != 0) std::this_thread::sleep_for(std::chrono::seconds(2));
    par::Abort(code);
}

}  // namespace

int teval::app::ProgramMain(int argc, char** argv, const ProgramDescription& program, ControlFileRunner run) {
    par::Init(&argc, &argv);
    par::Barrier();
    const CommandLine cl = ParseCommandLine(argc, argv, program.modeOptions);
    std::unique_ptr<diagnostics_stream> ds;
    try {
        ds = std::make_unique<diagnostics_stream>(cl.diagFile, cl.diagLevel);
    } catch (const ModelError& e) {
        std::fflush(stdout);
        par::Abort(e.code());
    }
    int exitCode = 0;
    try {
        WriteBanner(*ds, program.version);
        ReportInstances(*ds);
        ds->FlushConsole();
        // options alone run nothing: they show the usage, or end with nothing done
        if (argc < 2 || (program.usageWithoutControlFile && cl.controlFileArgs.empty())) {
            if (program.writeUsage) program.writeUsage(*ds);
            throw ModelError(errcode::Usage);
        }
        for (int argIndex : cl.controlFileArgs) {
            exitCode = run(*ds, argc, argv, argIndex, cl);
            if (teval::GetTerminateCount() > 0) break;  // a terminated job starts no further run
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
    *ds << "exitcode " << exitCode << "[end-entry]";
    *ds << "o.k.\n\nthe end."
        << "[end-entry]";
    par::Finalize();
    ds.reset();
    return exitCode;
}
