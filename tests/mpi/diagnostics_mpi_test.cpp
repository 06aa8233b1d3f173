// The console of a distributed run: mpirun forwards each process's output as it is written, so a
// line of process 0 written in pieces can have another process's line in its middle.
#include <gtest/gtest.h>

#include <iomanip>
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

}  // namespace
