// Stack files: writer layouts, reader round trips, geometry checks and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>

#include "tests/framework/gridfile_support.h"

using gridtest::BinaryBytes;
using gridtest::BinaryValues;
using gridtest::GridFileTest;

namespace {

// Fixture for a grid of 3 columns and 2 rows with corner (100, 200) and cell size 10. It keeps
// each stack that a test makes or reads and frees them all at the end, so a test needs no cleanup
// even when an assertion ends it early.
struct StackTest : GridFileTest {
    StackTest() { SetGeometry(3, 2, 100, 200, 10, -9999); }
    ~StackTest() override {
        // The row count must still be the one the stacks were allocated with, so a test that
        // changes the geometry does so before it makes its first stack.
        for (auto& s : stacks_) mo.Free3DMatrix(s, 1, mo.nrows);
    }
    // Cell (r, c) level k holds 100 r + 10 c + k, a few cells nodata.
    double*** Stack(int levels) {
        double*** s = mo.Allocate3DMatrix(1, mo.nrows, 1, mo.ncols, levels, mo.nrows);
        stacks_.push_back(s);
        // The level index runs from 0 to levels, so a stack of 2 levels has 3 values per cell. The
        // added 0.25 is exact in binary: cell (2, 2) level 2 holds 222.25. Cell (2, 3) is nodata
        // at every level.
        for (int r = 1; r <= mo.nrows; ++r)
            for (int c = 1; c <= mo.ncols; ++c)
                for (int k = 0; k <= levels; ++k)
                    s[r][c][k] = (r == 2 && c == 3) ? mo.nodata : 100 * r + 10 * c + k + 0.25;
        return s;
    }
    // Hands a stack to the fixture for freeing. Null is passed over; a stack may be handed in only
    // once, or it would be freed twice.
    double*** Own(double*** s) {
        if (s) stacks_.push_back(s);
        return s;
    }
    // The pointer is cleared first, so the read starts without a stack. If the read throws, Own is
    // not reached and nothing is registered.
    int ReadStack(const std::string& name, double***& s) {
        s = nullptr;
        int levels = mo.ReadStackFile(name, s, 0);
        Own(s);
        return levels;
    }
    // Lists the values with the level running fastest, then the column, then the row, which is
    // also their order in the files.
    std::vector<double> Flat(double*** s, int levels) const {
        std::vector<double> out;
        for (int r = 1; r <= mo.nrows; ++r)
            for (int c = 1; c <= mo.ncols; ++c)
                for (int k = 0; k <= levels; ++k) out.push_back(s[r][c][k]);
        return out;
    }
    // Gives an ascii header that fits the fixture's geometry; the caller appends the values. The
    // level count is a double so that tests can announce impossible counts such as -1 or 1e9, and
    // the mix of tabs and blanks has to be accepted by the reader.
    std::string Header(double levels, double nodata = -9999) {
        char h[400];
        std::snprintf(h, sizeof h,
                      "stack_ncols\t3\nnrows\t2\nxll\t100\nyll\t200\ncs\t10\nnodata\t%g\ncnt 0\nmin 0\n"
                      "max 0\nsum 0\naverage 0\nnumlevels %g\n",
                      nodata, levels);
        return h;
    }

private:
    std::vector<double***> stacks_;
};

}  // namespace

TEST_F(StackTest, RoundTripsOfEveryFormat) {
    struct Case {
        char ascii, dbl;
        double tolerance;
    } cases[] = {{1, 0, 1e-3}, {0, 1, 0}, {0, 0, 1e-4}};
    // Zero levels is the smallest stack, with one value per cell. Doubles must come back exactly,
    // while ascii and float files are allowed a small loss.
    for (int levels : {0, 2}) {
        for (const Case& c : cases) {
            double*** s = Stack(levels);
            mo.WriteStackFile("s.stk", s, levels, c.ascii, c.dbl, 0);
            // GridHeader counts from 1 in the order of the file header: entry 1 is the number of
            // columns, 6 the nodata value and 12 the level count.
            EXPECT_EQ(mo.GridHeader[12], levels);
            double*** back = nullptr;
            ASSERT_EQ(ReadStack("s.stk", back), levels);
            const std::vector<double> a = Flat(s, levels), b = Flat(back, levels);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_NEAR(b[i], a[i], c.tolerance) << int(c.ascii) << int(c.dbl) << " level count " << levels;
            EXPECT_EQ(mo.GridHeader[1], 3);
            EXPECT_EQ(mo.GridHeader[6], -9999);
        }
    }
}

TEST_F(StackTest, AsciiLayout) {
    double*** s = Stack(1);
    mo.WriteStackFile("s.stk", s, 1, 1, 0, 0);
    std::string expected =
        "stack_ncols\t3.000000\nnrows\t2.000000\nxll\t100.000000\nyll\t200.000000\ncs\t10.000000\n"
        "nodata\t-9999.000000\ncnt\t0.000000\nmin\t0.000000\nmax\t0.000000\nsum\t0.000000\naverage\t0.000000\n"
        "numlevels\t1.000000\n"
        "110.25\n111.25\n120.25\n121.25\n130.25\n131.25\n210.25\n211.25\n220.25\n221.25\n-9999\n-9999\n";
    EXPECT_EQ(testsupport::ReadFile(Path("s.stk")), expected);
}

TEST_F(StackTest, BinaryLayoutWithModelNodataAsMinus9999) {
    // This must come before the stack is made, because Stack fills cell (2, 3) with the nodata
    // value in force at that moment.
    SetGeometry(3, 2, 100, 200, 10, -1);
    double*** s = Stack(2);
    mo.WriteStackFile("s.bin", s, 2, 0, 1, 0);
    std::vector<double> v = BinaryValues(testsupport::ReadFile(Path("s.bin")), true);
    // Twelve header values and 2 rows x 3 columns x 3 levels make 30. Cell (2, 2) level 2 is then
    // at 12 + 4 * 3 + 2 = 26, and the nodata of cell (2, 3) level 1 at 12 + 5 * 3 + 1 = 28.
    ASSERT_EQ(v.size(), 12u + 3 * 2 * 3);
    EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 12),
              (std::vector<double>{3, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 2}));
    // value (r, c, k) at 12 + ((r - 1) ncols + (c - 1)) (L + 1) + k
    EXPECT_EQ(v[12 + (1 * 3 + 1) * 3 + 2], 222.25);
    EXPECT_EQ(v[12 + (1 * 3 + 2) * 3 + 1], -9999);
    // and read back, the model's nodata again
    double*** back = nullptr;
    ReadStack("s.bin", back);
    EXPECT_EQ(back[2][3][1], -1);
    EXPECT_EQ(back[2][2][2], 222.25);
    EXPECT_TRUE(Has(Entries(), 2, "nodata value -1 of the model is written as -9999 in binary grid and stack files"));
}

TEST_F(StackTest, SmallSingleStackShorterThanTwelveDoubles) {
    SetGeometry(1, 1, 0, 0, 1, -9999);
    // Thirteen floats take 52 bytes, less than the 96 of a header in doubles, so the format must
    // be recognised although a double header cannot be read in full.
    dir.write("one.bin", BinaryBytes({1, 1, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 0, 4.5}, false));
    double*** s = nullptr;
    EXPECT_EQ(ReadStack("one.bin", s), 0);
    EXPECT_EQ(s[1][1][0], 4.5);
}

TEST_F(StackTest, NonFiniteValuesAreUnreadableInEveryFormat) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // 3 x 2 cells of levels 0 and 1; cell (1, 2) level 1 and cell (2, 3) level 0 are not finite
    std::vector<double> values = {1, 2, 3, nan, 5, 6, 7, 8, 9, 10, -inf, 12};
    std::vector<double> binary = {3, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1};
    // With two values per cell, cell (1, 2) level 1 is at index (0 * 3 + 1) * 2 + 1 = 3 and cell
    // (2, 3) level 0 at (1 * 3 + 2) * 2 = 10. In range.stk the text 1e400 is too large for a
    // double, so it counts as not finite as well.
    binary.insert(binary.end(), values.begin(), values.end());
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"s.stk", Header(1) + "1 2 3 nan 5 6 7 8 9 10 -inf 12\n"},
        {"range.stk", Header(1) + "1 2 3 1e400 5 6 7 8 9 10 -infinity 12\n"},
        {"d.bin", BinaryBytes(binary, true)},
        {"f.bin", BinaryBytes(binary, false)},
    };
    for (const Case& c : cases) {
        dir.write(c.name, c.content);
        double*** s = nullptr;
        ASSERT_EQ(ReadStack(c.name, s), 1) << c.name;
        EXPECT_EQ(s[1][2][1], -9999) << c.name;
        EXPECT_EQ(s[2][3][0], -9999) << c.name;
        // The value after the unreadable one must still arrive, which shows that a bad value takes
        // up its own place and the reading goes on.
        EXPECT_EQ(s[2][3][1], 12) << c.name;
    }
    auto entries = Entries();
    for (const Case& c : cases) {
        EXPECT_TRUE(Has(entries, 2, "unreadable value in " + Path(c.name) + " at row 1, column 2, level 1 set to nodata"))
            << c.name;
        EXPECT_TRUE(Has(entries, 2, "unreadable value in " + Path(c.name) + " at row 2, column 3, level 0 set to nodata"))
            << c.name;
    }
}

TEST_F(StackTest, OwnershipOfTheStack) {
    double*** old = Stack(0);
    mo.WriteStackFile("s.bin", old, 0, 0, 1, 0);
    double*** s = old;
    // Called directly, because ReadStack would clear the pointer and hide whether the old stack is
    // left alone. The new stack is registered by hand afterwards.
    mo.ReadStackFile("s.bin", s, 0);
    EXPECT_NE(s, old);  // a new stack; the old one stays valid and is freed by its owner
    Own(s);
    EXPECT_EQ(old[1][1][0], 110.25);
    double*** kept = s;
    EXPECT_MODEL_ERROR(mo.ReadStackFile("missing.bin", s, 0), 21);
    // A failed open leaves the caller's pointer as it was, so it still refers to the stack read
    // before.
    EXPECT_EQ(s, kept);
}

TEST_F(StackTest, FailureTable) {
    const std::vector<double> h = {3, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1};
    // A full body has 12 values, 6 per row. Eleven doubles break off within row 2, which is all
    // the double reader reports; nine floats end after cell (2, 2) level 0, so the float reader
    // names column 2 too.
    auto body = [&](int values, bool dbl) {
        std::vector<double> v = h;
        for (int i = 0; i < values; ++i) v.push_back(i);
        return BinaryBytes(v, dbl);
    };
    struct Case {
        const char* name;
        std::string content;
        std::string text;  // @ stands for the path
        int code;
    } cases[] = {
        {"short.bin", "abc", "error reading from @", 22},
        {"unknown.bin", std::string(200, 'x'),
         "could not recognise file format (ascii, single float or double float) "
         "for stack @",
         22},
        {"grid.asc", "ncols 3\nnrows 2\n" + std::string(100, ' '),
         "could not recognise file format (ascii, single "
         "float or double float) for stack @",
         22},
        {"d.bin", body(11, true), "error reading double stack @at row 2", 22},
        {"f.bin", body(9, false), "error reading float stack @at row 2, column 2", 22},
        {"a.stk", Header(1) + "1.0000 2.0000 3.0000 4.0000 5.0000 6.0000 7.0000 8.0000 9.0000",
         "error reading ascii stack @at row 2, column 2, level 1", 22},
        {"hdr.stk", "stack_ncols 3 nrows 2 xll x", "error reading ascii value #3 from @", 22},
        {"neg.stk", Header(-1), "invalid level count in the header of @", 22},
        {"huge.stk", Header(1e9), "@ is shorter than the 6000000006 values its header announces", 22},
        {"huge.bin", BinaryBytes({3, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1e9, 1, 2}, true),
         "error reading double stack @at row 1", 22},
    };
    for (const Case& c : cases) {
        double*** s = nullptr;
        // The file is written while the arguments are evaluated, so it exists before the read is
        // run. The path returned by dir.write replaces the @ in the expected text.
        ExpectFatal([&] { ReadStack(c.name, s); }, c.code, c.text, dir.write(c.name, c.content), c.name);
    }
    double*** s = nullptr;
    EXPECT_MODEL_ERROR(mo.ReadStackFile("missing.stk", s, 0), 21);
    EXPECT_NE(cs.console.str().find("error opening " + Path("missing.stk") + "\n"), std::string::npos);
}

TEST_F(StackTest, GeometryMustMatch) {
    GridRegistry registry;
    const std::string zones = "/a/very/long/directory/name/that/goes/on/zones.asc";
    registry[1].FileName = zones;
    mo.SetRegistry(&registry);
    // Replaces the first occurrence only. The text searched for must be in the header, since
    // replace throws when the position is not found.
    auto with = [&](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        const char* what;
        std::string header;
        bool accepted;
    } cases[] = {
        {"fraction of the corner", with(Header(0), "xll\t100", "xll\t100.7"), true},
        {"other nodata (ascii)", Header(0, -9998), false},
        {"other cell size", with(Header(0), "cs\t10", "cs\t11"), false},
    };
    for (const Case& c : cases) {
        dir.write("g.stk", c.header + "1 2 3 4 5 6\n");
        double*** s = nullptr;
        if (c.accepted) {
            EXPECT_EQ(ReadStack("g.stk", s), 0) << c.what;
        } else {
            EXPECT_MODEL_ERROR(ReadStack("g.stk", s), 24);
        }
    }
    // The message shortens both file names to their last 35 characters. The pairs after them list
    // the model's measure first and the file's second, so 10 11 comes from the case with the other
    // cell size.
    auto last35 = [](const std::string& t) { return t.size() > 35 ? t.substr(t.size() - 35) : t; };
    const std::string path = Path("g.stk");
    EXPECT_NE(cs.console.str().find(path + " has not the specified grid measures (in gridtest)\n" + last35(zones) +
                                    " " + last35(path) + "\n3 3\n2 2\n100 100\n200 200\n10 11\n-9999 -9999\n"),
              std::string::npos)
        << cs.console.str();
}

TEST_F(StackTest, WriterFailures) {
    double*** s = Stack(1);
    for (char ascii : {0, 1}) {
        EXPECT_MODEL_ERROR(mo.WriteStackFile("no/such/dir/s.stk", s, 1, ascii, 1, 0), 26);
        EXPECT_NE(cs.console.str().find("error opening " + Path("no/such/dir/s.stk") + "\n"), std::string::npos);
        // a full disk never passes for success
        int code = -1;
        try {
            // /dev/full opens normally and refuses the data only when they are flushed, so this
            // small stack gets as far as closing. The code starts at -1, so a writer that throws
            // nothing fails the check too.
            mo.WriteStackFile("/dev/full", s, 1, ascii, 1, 0);
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, 27);  // the buffered data fail when the file is closed
    }
}

TEST_F(StackTest, InterruptDispositionIsRestored) {
    double*** s = Stack(0);
    // The plus sign turns the lambda into a plain function pointer, which signal accepts and the
    // check can compare. A custom handler and the default are both tried, so restoring a fixed
    // disposition would not pass.
    auto handler = +[](int) {};
    std::signal(SIGINT, handler);
    mo.WriteStackFile("s.stk", s, 0, 1, 0, 0);
    double*** back = nullptr;
    ReadStack("s.stk", back);
    EXPECT_EQ(gridtest::SigintHandler(), handler);
    std::signal(SIGINT, SIG_DFL);
    ReadStack("s.stk", back);
    EXPECT_EQ(gridtest::SigintHandler(), SIG_DFL);
}

TEST_F(StackTest, AsciiStackOfSeveralProcessesIsWrittenByProcessZero) {
    // binary stacks and reading with several processes are tested under mpirun
    double*** s = Stack(1);
    // Setting the count and the rank by hand lets this single process play the second of two.
    mo.ProcessCount = 2;
    mo.Rank = 1;
    mo.WriteStackFile("r1.stk", s, 1, 1, 0, 0);
    EXPECT_FALSE(testsupport::FileExists(Path("r1.stk")));
    EXPECT_EQ(mo.GridHeader[12], 1);  // the others only take its header
}
