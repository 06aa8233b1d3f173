// The date line of the state file under several processes: each reads its own file, process 0 alone
// writes. A process whose file tells another date or step than process 0's is told through process 0,
// with its own WARNINGs, as its FATAL entries are; copies of one file say what one process says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "submodel/stateblock.h"
#include "tests/common/testsupport.h"

namespace par = teval::parallel;

namespace {

const char* const kBlocks = "[unsatzon_model]\n3 (number of subasins)\n\n[snow_model]\n3 (number of subasins)\n\n";
const char* const kLabel = "(date of the last step: year, month, day, hour, minute; time step in minutes)\n";
const char* const kContinued = "2020 1 2 7 0 60 ";  // the run below starts at the step after it
const ModelDate kStart{0, 8, 2, 1, 2020};

struct Told {
    int code = 0;                       // the code the check threw on this process
    std::vector<std::string> warnings;  // process 0: its WARNINGs
    std::vector<std::string> fatal;     // the other processes: their FATAL entries kept for process 0
};

// Every process checks its own file "storage.ftz_<rank>": process 1's ends with tail, the others' with
// the date line the run continues (all of them with tail where every is set).
Told CheckOn(const std::string& tail, bool every = false) {
    testsupport::ScratchDir dir;
    const int rank = par::Rank();
    const std::string path = dir.write("storage.ftz_" + std::to_string(rank),
                                       kBlocks + (rank == 1 || every ? tail : kContinued + std::string(kLabel)));
    testsupport::CapturedStream cs{dir};
    const std::string file = cs.ds->FileName();
    Told told;
    teval::StateDateCheck check;
    try {
        check.Check(cs.ds.get(), path, kStart, 60, 60);
    } catch (const ModelError& e) {
        told.code = e.code();
    }
    told.fatal = cs.ds->HeldFatalEntries();
    cs.ds.reset();
    if (rank == 0) told.warnings = testsupport::DiagnosticsEntries(file, 2);
    par::Barrier();
    return told;
}

// Whether an entry holds the text (as the diagnostics file stores it).
bool Says(const std::vector<std::string>& entries, const std::string& text) {
    const std::string want = diagnostics_stream::PrepareText(text);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.find(want) != std::string::npos; });
}

}  // namespace

TEST(StateDateOfProcesses, AnotherDateOrStepOfAProcessIsTold) {
    if (par::Size() < 2) GTEST_SKIP() << "needs two processes";
    const std::string differ = "the processes' state files hold different states: the state file ";
    const std::string zero =
        "/storage.ftz_0 of process 0 holds the state after the step of 2.1.2020 07:00 of a run "
        "of 60-minute steps; the state file ";
    struct Case {
        const char* what;
        std::string tail;
        std::vector<std::string> said;  // in process 0's WARNINGs
        std::size_t warnings;
    } cases[] = {
        {"copies of one file", kContinued + std::string(kLabel), {}, 0},
        {"process 1 six hours older",
         "2020 1 2 1 0 60 " + std::string(kLabel),
         {"process 1: the state file ",
          "/storage.ftz_1 holds the state after the step of 2.1.2020 01:00, but this run starts at 2.1.2020 08:00, "
          "not at the step after it, 2.1.2020 02:00: the 6 hours from 2.1.2020 02:00 are run by neither",
          differ, zero,
          "/storage.ftz_1 of process 1 holds the state after the step of 2.1.2020 01:00 of a run of 60-minute steps"},
         2},
        {"process 1 of 30-minute steps",
         "2020 1 2 7 30 30 " + std::string(kLabel),
         {"process 1: the state file ", "of a run of 30-minute steps, but this run has 60-minute steps", zero,
          "/storage.ftz_1 of process 1 holds the state after the step of 2.1.2020 07:30 of a run of 30-minute steps"},
         2},
        {"process 1 without a date line", "", {zero, "/storage.ftz_1 of process 1 holds no date line"}, 1},
        {"process 1 with its line's label lost",
         "2020 1 2 1 0 60\n",
         {"process 1: the state file ", "ends with text where its date line stands, line 7, \"2020 1 2 1 0 60\"",
          "/storage.ftz_1 of process 1 holds no date line"},
         2},
    };
    for (const Case& c : cases) {
        const Told told = CheckOn(c.tail);
        EXPECT_EQ(told.code, 0) << c.what;
        if (par::Rank() != 0) continue;
        EXPECT_EQ(told.warnings.size(), c.warnings) << c.what;
        for (const std::string& s : c.said) EXPECT_TRUE(Says(told.warnings, s)) << c.what << ": " << s;
        // process 2 holds process 0's state: it is not named
        EXPECT_FALSE(Says(told.warnings, "process 2")) << c.what;
    }
}

TEST(StateDateOfProcesses, EveryProcessOfOneStateSaysWhatOneProcessSays) {
    const Told told = CheckOn("2020 1 2 1 0 60 " + std::string(kLabel), true);
    EXPECT_EQ(told.code, 0);
    if (par::Rank() != 0) return;
    ASSERT_EQ(told.warnings.size(), 1u);
    EXPECT_TRUE(Says(told.warnings, "/storage.ftz_0 holds the state after the step of 2.1.2020 01:00"));
}

TEST(StateDateOfProcesses, ARefusedLineOfAProcessIsItsFailure) {
    if (par::Size() < 2) GTEST_SKIP() << "needs two processes";
    const Told told = CheckOn("2020 13 2 1 0 60 " + std::string(kLabel));
    EXPECT_EQ(told.code, par::Rank() == 1 ? 71 : 0);
    if (par::Rank() == 0) {
        EXPECT_TRUE(told.warnings.empty());
    }
    if (par::Rank() == 1) {
        EXPECT_TRUE(Says(told.fatal, "month of the last step = 13 is outside its range [1, 12]"));
    }
}
