// Stack files read and written by several processes: the collective binary writer gives the bytes
// of one process, binary stacks are read in parallel row windows, ASCII stacks and stacks read on
// process 0 are scattered and masked, and failures stop every process with the same code.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "strip_fixture.h"
#include "tests/common/testsupport.h"

using stripfixture::Basin;
namespace par = teval::parallel;

namespace {
// The ragged basin of the strip tests: corners and a notch outside the domain.
bool Outside(int r, int c) {
    return (r == 1 && c < 3) || (r == 9 && c > 9) || (c == 12 && r < 4) || (r == 5 && c == 4);
}
double Value(int r, int c, int k) { return 100.0 * r + c + 0.25 + 1000.0 * k; }

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// A directory every process sees: process 0's scratch directory.
class SharedDir {
public:
    SharedDir() {
        std::string path = local_.path();
        int length = static_cast<int>(path.size());
        par::BroadcastInts(&length, 1);
        path.resize(static_cast<std::size_t>(length));
        par::BroadcastBytes(path.data(), path.size());
        path_ = path;
    }
    ~SharedDir() { par::Barrier(); }  // nobody reads while process 0 removes its directory
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    testsupport::ScratchDir local_;
    std::string path_;
};

// The one-process writer and reader of the same geometry.
struct Serial : modelobject {
    explicit Serial(const std::string& dir, int cols = 12, int rows = 9) {
        SetGeometry(cols, rows, 0, 0, 1, -9999);
        InputDirectory = OutputDirectory = dir + "/";
    }
};

// The value a stack file holds at cell (r, c), level k: one cell is the model's nodata.
double Canonical(int r, int c, int k) { return r == 2 && c == 5 && k == 1 ? -9999 : Value(r, c, k); }

// Fills levels 0..L of every cell this process holds: its own cells and those outside the domain with
// the file's values (the same on every process), other processes' cells with values of its own that
// must not reach the file. An ASCII stack is written by process 0 alone, after the callers gathered
// every cell there: gathered fills every cell with the file's values.
void Fill(Basin& b, double*** s, int levels, bool gathered = false) {
    for (int r = b.lo; r <= b.hi; ++r)
        for (int c = 1; c <= b.ncols; ++c)
            for (int k = 0; k <= levels; ++k)
                s[r][c][k] = gathered || b.Own(r, c) || b.owner[r][c] < 0 ? Canonical(r, c, k) : -1.0 - b.Rank;
}
}  // namespace

TEST(StackFiles, BinaryStackOfSeveralProcessesEqualsThatOfOne) {
    Basin b(9, 12, Outside);
    SharedDir dir;
    b.OutputDirectory = dir.path() + "/";
    struct Case {
        int levels;
        char doublePrecision;
    };
    for (const Case& k : {Case{2, 1}, Case{2, 0}, Case{0, 1}}) {
        double*** s = b.NewStack(k.levels, 0);
        Fill(b, s, k.levels);
        // a longer file from an earlier run is cut to the stack's size
        if (b.Rank == 0) WriteBytes(dir.file("par.bin"), std::string(20000, 'x'));
        par::Barrier();
        b.WriteStackFile("par.bin", s, k.levels, 0, k.doublePrecision, 0);
        if (b.Rank != 0) continue;
        Serial one(dir.path());
        double*** whole = one.Allocate3DMatrix(1, 9, 1, 12, k.levels, 9);
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c)
                for (int l = 0; l <= k.levels; ++l) whole[r][c][l] = Canonical(r, c, l);
        one.WriteStackFile("one.bin", whole, k.levels, 0, k.doublePrecision, 0);
        one.Free3DMatrix(whole, 1, 9);
        const std::string expected = testsupport::ReadFile(dir.file("one.bin"));
        EXPECT_EQ(expected.size(), (12 + 9 * 12 * (k.levels + 1)) * (k.doublePrecision ? 8u : 4u));
        EXPECT_TRUE(testsupport::ReadFile(dir.file("par.bin")) == expected)
            << "levels " << k.levels << ", double " << int(k.doublePrecision);
    }
}

// Stretches that end with a row, the next row beginning outside the domain, and a row wholly outside
// the domain between two stretches: every cell of the file is written once, as by one process (a
// longer file left from an earlier run shows cells nobody wrote).
TEST(StackFiles, CellsOutsideTheDomainBetweenStretchesAreWritten) {
    struct Shape {
        const char* name;
        bool (*outside)(int, int);
    };
    const Shape shapes[] = {
        {"rows beginning outside", [](int, int c) { return c == 1; }},
        {"an empty row between stretches", [](int r, int c) { return c == 1 || r == 5; }},
    };
    for (const Shape& shape : shapes) {
        Basin b(9, 6, shape.outside);
        SharedDir dir;
        b.OutputDirectory = dir.path() + "/";
        const int levels = 1;
        double*** s = b.NewStack(levels, 0);
        for (int r = b.lo; r <= b.hi; ++r)
            for (int c = 1; c <= 6; ++c)
                for (int k = 0; k <= levels; ++k) s[r][c][k] = b.Own(r, c) || b.owner[r][c] < 0 ? Value(r, c, k) : -1;
        if (b.Rank == 0) WriteBytes(dir.file("par.bin"), std::string(2000, 'x'));
        par::Barrier();
        b.WriteStackFile("par.bin", s, levels, 0, 1, 0);
        if (b.Rank != 0) continue;
        Serial one(dir.path(), 6, 9);
        double*** whole = one.Allocate3DMatrix(1, 9, 1, 6, levels, 9);
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 6; ++c)
                for (int k = 0; k <= levels; ++k) whole[r][c][k] = Value(r, c, k);
        one.WriteStackFile("one.bin", whole, levels, 0, 1, 0);
        one.Free3DMatrix(whole, 1, 9);
        EXPECT_TRUE(testsupport::ReadFile(dir.file("par.bin")) == testsupport::ReadFile(dir.file("one.bin")))
            << shape.name;
    }
}

TEST(StackFiles, ParallelBinaryReadGivesEachProcessItsRows) {
    Basin b(9, 12, Outside);
    SharedDir dir;
    b.InputDirectory = b.OutputDirectory = dir.path() + "/";
    for (int levels : {2, 0}) {
        double*** s = b.NewStack(levels, 0);
        Fill(b, s, levels);
        b.WriteStackFile("s.bin", s, levels, 0, 1, 0);
        double*** back = nullptr;
        ASSERT_EQ(b.ReadStackFile("s.bin", back, 0), levels);
        ASSERT_NE(back, nullptr);
        for (int r = b.FirstRow; r <= b.LastRow; ++r)
            for (int c = 1; c <= 12; ++c)
                for (int k = 0; k <= levels; ++k)  // cells of other processes too: the file's values
                    EXPECT_EQ(back[r][c][k], Canonical(r, c, k)) << r << "," << c << "," << k;
        EXPECT_EQ(b.GridHeader[12], levels);
        EXPECT_EQ(b.GridHeader[1], 12);
        b.Free3DMatrix(back, b.FirstRow, b.LastRow);
    }
}

TEST(StackFiles, StacksReadByProcessZeroAreScatteredAndMasked) {
    Basin b(9, 12, Outside);
    SharedDir dir;
    b.InputDirectory = b.OutputDirectory = dir.path() + "/";
    struct Case {
        const char* name;
        char ascii;
        int readOnProcess0;
        int levels;
    };
    // a one-level stack is scattered like any other: its level count is known from the header
    for (const Case& k : {Case{"s.stk", 1, 0, 2}, Case{"s.bin", 0, 1, 2}, Case{"one.stk", 1, 0, 0}}) {
        double*** s = b.NewStack(k.levels, 0);
        Fill(b, s, k.levels, k.ascii);
        b.WriteStackFile(k.name, s, k.levels, k.ascii, 1, 0);
        double*** back = nullptr;
        ASSERT_EQ(b.ReadStackFile(k.name, back, k.readOnProcess0), k.levels) << k.name;
        ASSERT_NE(back, nullptr);
        const int first = b.Rank == 0 ? 1 : b.FirstRow, last = b.Rank == 0 ? 9 : b.LastRow;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= 12; ++c)
                for (int l = 0; l <= k.levels; ++l) {
                    double want = Canonical(r, c, l);
                    if (b.Rank != 0 && !b.Own(r, c)) want = l == 0 ? 0 : -9999;  // not sent, masked
                    EXPECT_EQ(back[r][c][l], want) << k.name << " " << r << "," << c << "," << l;
                }
        b.Free3DMatrix(back, first, last);
    }
}

TEST(StackFiles, FailuresStopEveryProcessWithOneCode) {
    Basin b(9, 12, Outside);
    SharedDir dir;
    testsupport::ScratchDir local;
    testsupport::CapturedStream diag(local);
    b.SetMessages(diag.ds.get());
    b.InputDirectory = b.OutputDirectory = dir.path() + "/";
    double*** s = b.NewStack(1, 0);
    Fill(b, s, 1);
    b.WriteStackFile("s.bin", s, 1, 0, 1, 0);
    if (b.Rank == 0) {
        // the file ends a few values early: found from its size before anything is read
        std::string bytes = testsupport::ReadFile(dir.file("s.bin"));
        WriteBytes(dir.file("short.bin"), bytes.substr(0, bytes.size() - 24));
    }
    par::Barrier();
    double*** back = nullptr;
    EXPECT_MODEL_ERROR(b.ReadStackFile("short.bin", back, 0), 22);
    EXPECT_EQ(back, nullptr);
    EXPECT_MODEL_ERROR(b.ReadStackFile("missing.bin", back, 0), 21);
    EXPECT_MODEL_ERROR(b.WriteStackFile("no/such/dir/s.bin", s, 1, 0, 1, 0), 26);
    // a device that takes no byte: the writes (or the size) fail on every process alike (one process
    // writes through the buffered writer of its own tests)
    if (b.ProcessCount > 1) {
        EXPECT_MODEL_ERROR(b.WriteStackFile("/dev/full", s, 1, 0, 1, 0), 18);
    }
    const std::string text = diag.CloseAndRead() + diag.console.str();
    b.SetMessages(nullptr);
    if (b.Rank == 0) {  // the console of process 0
        if (b.ProcessCount > 1) {
            EXPECT_NE(text.find("MPI-IO: opening " + dir.file("no/such/dir/s.bin")), std::string::npos) << text;
        }
        EXPECT_NE(text.find("error reading double stack"), std::string::npos) << text;
    }
}
