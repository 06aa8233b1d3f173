// The console of a distributed run: mpirun forwards each process's output as it is written, so a
// line of process 0 written in pieces can have another process's line in its middle. The failure of
// one process reaches process 0, the only one that writes.
#include <gtest/gtest.h>

#include <iomanip>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/parallel.h"
#include "tests/common/testsupport.h"

namespace {

// Records every write that reaches it, as the launcher would see them.
class WriteRecorder : public std::streambuf {
public:
    std::vector<std::string> writes;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        writes.emplace_back(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) writes.emplace_back(1, static_cast<char>(c));
        return c;
    }
};

TEST(DistributedConsole, EachLineOfProcessZeroIsOneWrite) {
    testsupport::ScratchDir dir;
    WriteRecorder recorder;
    std::ostream console(&recorder);
    {
        diagnostics_stream ds(dir.file("d.xml"), 4, console);
        ds << "first line" << "[end-entry]";
        ds << "\n this is the MPI-Version of Teval, here is instance " << 1 << " of " << 3 << "[end-entry]";
        ds << "WARNING: value " << std::setprecision(3) << 2.0 / 3.0 << " at " << std::string("row 7")
           << "[end-entry]";
        ds << "a";
        ds << ".";
        ds.FlushConsole();  // progress dots are seen before the entry ends
        ds << "[end-entry]";
    }
    if (teval::parallel::Rank() != 0) {
        EXPECT_TRUE(recorder.writes.empty());
        return;
    }
    std::vector<std::string> expected = {
        "first line\n",
        "(mpi-rank  0) \n this is the MPI-Version of Teval, here is instance 1 of 3\n",
        "(mpi-rank  0) value 0.667 at row 7\n",
        "(mpi-rank  0) a.",
        "\n",
    };
    // what is left after the last line: the head of a line that never came
    expected.push_back("(mpi-rank  0) ");
    EXPECT_EQ(recorder.writes, expected);
}

// Every process runs the same entries; only the others keep their FATAL ones (what the console of
// process 0 would show), for their failure report.
TEST(DistributedConsole, ProcessesOtherThanZeroKeepTheirFatalEntries) {
    testsupport::ScratchDir dir;
    std::ostringstream console;
    diagnostics_stream ds(dir.file("d.xml"), 4, console);
    ds << "INFO: reading grid " << std::string("zones.asc") << "[end-entry]";
    ds << "FATAL: error reading storage content file " << std::string("./grids/storage.ftz_2") << "[end-entry]";
    ds << "WARNING: not kept" << "[end-entry]";
    ds << "FATAL: " << "Exception " << 21 << " caught at " << std::setprecision(2) << 0.125 << "[end-entry]";
    ds << "a line not ended";
    ds << "FATAL: " << std::string("FATAL: a level word inside a string")
       << std::string("; the entry goes on");  // the open entry counts too
    const std::vector<std::string> held = ds.HeldFatalEntries();
    if (teval::parallel::Rank() == 0) {
        EXPECT_TRUE(held.empty());
        return;
    }
    EXPECT_TRUE(console.str().empty());
    const std::vector<std::string> expected = {
        "error reading storage content file ./grids/storage.ftz_2",
        "Exception 21 caught at 0.12",
        "FATAL: a level word inside a string; the entry goes on",  // a string piece is data, as on the console
    };
    EXPECT_EQ(held, expected);
    // a long series keeps its first half and its latest entries
    for (int i = 0; i < 40; ++i) ds << "FATAL: entry " << i << "[end-entry]";
    const std::vector<std::string> series = ds.HeldFatalEntries();
    ASSERT_EQ(series.size(), 32u);
    EXPECT_EQ(series[0], expected[0]);
    EXPECT_EQ(series[15], "entry 12");
    EXPECT_EQ(series[16], "entry 24");
    EXPECT_EQ(series[31], "entry 39");
}

std::mutex g_reportsMutex;
std::vector<teval::parallel::FailureReport> g_reports;

// Records the reports and answers the reporting process, from the watch's thread.
void RecordReports(const std::vector<teval::parallel::FailureReport>& reports) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    g_reports = reports;
    int answer = 1;
    EXPECT_EQ(teval::parallel::SendInts(&answer, 1, reports.front().rank, 7), 0);
}

// The last process reports a failure while process 0 waits in a collective operation for it: the
// watch of process 0, a thread of its own, hands the report over with the process number, code and
// entries (and answers, so that the last process joins the collective only then).
TEST(FailureWatch, TheReportOfAnotherProcessReachesProcessZeroWaitingForIt) {
    namespace par = teval::parallel;
    if (par::Size() < 2) GTEST_SKIP() << "one process";
    if (!par::FailureWatchAvailable()) GTEST_SKIP() << "the runtime allows no second thread";
    const int last = par::Size() - 1;
    const std::vector<std::string> entries = {"error reading storage content file x", "", "Program aborted"};
    if (par::Rank() == 0) par::StartFailureWatch(RecordReports, 0.2);
    par::Barrier();
    if (par::Rank() == last) {
        EXPECT_TRUE(par::SendFailureReport(21, entries, 5));
        int answer = 0;
        EXPECT_EQ(par::RecvInts(&answer, 1, 0, 7), 0);
        EXPECT_EQ(answer, 1);
    }
    par::Barrier();
    if (par::Rank() == 0) {
        par::StopFailureWatch();
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].rank, last);
        EXPECT_EQ(g_reports[0].code, 21);
        EXPECT_EQ(g_reports[0].entries, entries);
    }
}

}  // namespace
