// The grid reader: formats, geometry checks, nodata, resampling, hole filling and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>

#include "framework/gifreader.h"
#include "framework/gridformat.h"
#include "tests/framework/gridfile_support.h"

using gridtest::BinaryBytes;
using gridtest::GridFileTest;
using gridtest::Rows;

namespace {

const Rows kValues = {{1.5, 2, 3, 4}, {5, -9999, 7, 8.25}, {9, 10, 11, 12}};

// The header goes in unchanged, so it must end in white space, or its last number would run into
// the first value. Values are printed with six fixed decimals (10 becomes 10.000000); anything
// finer is rounded away before the reader sees it.
std::string AsciiGrid(const std::string& header, const Rows& rows) {
    std::string s = header;
    for (const auto& row : rows) {
        for (double v : row) s += std::to_string(v) + " ";
        s += "\n";
    }
    return s;
}

const char* const kHeader = "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata_value -9999\n";

std::vector<double> Flat(const Rows& rows) {
    std::vector<double> out;
    for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Header and cells go through one vector and so share one precision. Six header numbers are padded
// with zeros to the twelve of a binary header, while a caller passing twelve keeps them as given.
// The cells therefore start at byte 96 in a double file and at byte 48 in a float file.
std::string BinaryGrid(const std::vector<double>& header6, const Rows& rows, bool doublePrecision) {
    std::vector<double> v = header6;
    v.resize(12, 0);
    const std::vector<double> flat = Flat(rows);
    v.insert(v.end(), flat.begin(), flat.end());
    return BinaryBytes(v, doublePrecision);
}

}  // namespace

TEST_F(GridFileTest, ReadsEveryFormatWithTheModelGeometry) {
    // The cases differ in spelling only: upper-case keywords, CENTER instead of CORNER, a file
    // whose header and values share a line with tabs and a CRLF in between, and both binary
    // precisions. Each must give the same cells.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"a.asc", AsciiGrid(kHeader, kValues)},
        {"caps.asc",
         AsciiGrid("NCOLS 4\nNROWS 3\nXLLCENTER 100\nYLLCENTER 200\nCELLSIZE 10\nNODATA_VALUE -9999\n", kValues)},
        {"oneline.asc",
         "ncols\t4 nrows 3 xllcorner 100 yllcorner 200 cellsize 10 nodata_value -9999 1.5 2 3 4 5 "
         "-9999 7 8.25 9 10\r\n11\t\t12"},
        {"d.bin", BinaryGrid({4, 3, 100, 200, 10, -9999}, kValues, true)},
        {"f.bin", BinaryGrid({4, 3, 100, 200, 10, -9999}, kValues, false)},
    };
    for (const Case& c : cases) {
        dir.write(c.name, c.content);
        double** g = Read(c.name);
        // Stops the test on null, because the next line reads through the pointer.
        ASSERT_NE(g, nullptr) << c.name;
        EXPECT_EQ(Values(g), kValues) << c.name;
        // GridHeader counts from 1: entry 1 is the number of columns, entry 6 the nodata value.
        EXPECT_EQ(mo.GridHeader[1], 4);
        EXPECT_EQ(mo.GridHeader[6], -9999);
    }
}

TEST_F(GridFileTest, FractionalCornerIsRegularAndFloored) {
    // half a cell off: the same cells, the header keeps the floored corner
    dir.write("a.asc",
              AsciiGrid("ncols 4\nnrows 3\nxllcorner 100.5\nyllcorner 200.5\ncellsize 10\nNODATA -9999\n", kValues));
    double** g = Read("a.asc");
    EXPECT_EQ(Values(g), kValues);
    EXPECT_EQ(mo.GridHeader[3], 100);
    EXPECT_EQ(mo.GridHeader[4], 200);
}

TEST_F(GridFileTest, BinaryHeaderStatisticsReachTheObjectButAsciiLeavesThem) {
    // A marker value: the ascii header has only six entries, so reading one must not touch entry
    // 7.
    mo.GridHeader[7] = 42;
    dir.write("a.asc", AsciiGrid(kHeader, kValues));
    Read("a.asc");
    EXPECT_EQ(mo.GridHeader[7], 42);
    // All twelve header numbers are given here. Entries 7 and 12, the first and last beyond the
    // common six, are checked, and both survive the float file exactly.
    dir.write("f.bin", BinaryGrid({4, 3, 100, 200, 10, -9999, 11, 1.5, 12, 77, 7, 3.5}, kValues, false));
    Read("f.bin");
    EXPECT_EQ(mo.GridHeader[7], 11);
    EXPECT_EQ(mo.GridHeader[12], 3.5);
}

TEST_F(GridFileTest, OtherNodataOfTheModelGeometryIsRemappedNotResampled) {
    // values that resampling would blend (it takes neighbours) must stay exactly as they are
    const Rows file = {{1, 2, -1, 4}, {5, 6, 7, 8}, {-1, 10, 11, 12}};
    // Only the two cells holding the file's nodata change, at row 1, column 3 and row 3, column 1.
    const Rows expected = {{1, 2, -9999, 4}, {5, 6, 7, 8}, {-9999, 10, 11, 12}};
    dir.write("hi.asc", AsciiGrid("ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata -1\n", file));
    EXPECT_EQ(Values(Read("hi.asc")), expected);
    // The same grid again with a nodata value below the model's -9999, where -1 lies above it.
    // Remapping has to work from either side.
    Rows low = file;
    low[0][2] = low[2][0] = -99999;
    dir.write("lo.asc", AsciiGrid("ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata -99999\n", low));
    EXPECT_EQ(Values(Read("lo.asc")), expected);
}

TEST_F(GridFileTest, BinaryGridOfAModelWithAnotherNodataReadsBack) {
    // With -1 as the model's own nodata, the written file must carry that value for the cells to
    // come back unchanged. The small whole numbers are exact in float too, so both precisions can
    // be compared for equality.
    SetGeometry(4, 3, 100, 200, 10, -1);
    double** g = Grid({{1, -1, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, -1}});
    for (char dbl : {0, 1}) {
        mo.WriteGridFile("own.bin", g, 0, dbl, 0);
        EXPECT_EQ(Values(Read("own.bin")), Values(g)) << int(dbl);
    }
}

TEST_F(GridFileTest, ResamplingSamplesTheSourceAtTargetCellCentres) {
    // a linear field is reproduced exactly by bilinear interpolation: any shift of the sample point shows
    auto f = [](double x, double y) { return 2 * x + 3 * y - 700; };
    // In each case the outermost source cell centres enclose the target centres, which run from
    // 105 to 135 in x and from 205 to 225 in y. No target cell thus falls back on an edge value,
    // which would break the linear field.
    struct Case {
        const char* what;
        int cols, rows;
        double xll, yll, cs;
    } cases[] = {
        {"half the cell size", 8, 6, 100, 200, 5},
        {"shifted by half a cell", 6, 5, 95, 195, 10},
        {"coarser and larger", 3, 3, 90, 190, 20},
    };
    for (const Case& c : cases) {
        // Row 0 is the northern one, so y falls as r grows. With 8 x 6 cells of 5 units the first
        // centre is (102.5, 227.5), and f gives 205 + 682.5 - 700 = 187.5.
        Rows src(c.rows, std::vector<double>(c.cols));
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) src[r][k] = f(c.xll + (k + 0.5) * c.cs, c.yll + (c.rows - r - 0.5) * c.cs);
        char header[256];
        std::snprintf(header, sizeof header, "ncols %d\nnrows %d\nxllcorner %g\nyllcorner %g\ncellsize %g\nnd -9999\n",
                      c.cols, c.rows, c.xll, c.yll, c.cs);
        dir.write("r.asc", AsciiGrid(header, src));
        double** g = Read("r.asc");
        // The grid read back counts from 1, hence k - 0.5 and 3 - r + 0.5. Cell (1, 1) has its
        // centre at (105, 225), where f is 210 + 675 - 700 = 185.
        for (int r = 1; r <= 3; ++r)
            for (int k = 1; k <= 4; ++k)
                EXPECT_NEAR(g[r][k], f(100 + (k - 0.5) * 10, 200 + (3 - r + 0.5) * 10), 1e-9)
                    << c.what << " row " << r << " col " << k;
    }
}

TEST_F(GridFileTest, ResamplingTreatsTheFilesNodataAsMissing) {
    // 8 x 6 cells of 5 units: target cell (2, 2) lies between source rows 3-4 and columns 3-4. A cell
    // without a valid source is the model's nodata, a hole for the hole filling like any other.
    GridRegistry registry;
    mo.SetRegistry(&registry);
    registry[1].Name = "[zone_grid]";
    registry[1].FileName = "zones.asc";
    for (double modelNodata : {-9999.0, -1.0}) {
        SetGeometry(4, 3, 100, 200, 10, modelNodata);
        registry[1].Grid = Filled(1);
        // Each file nodata meets each model nodata, so the two are equal in some rounds and differ
        // in others. 0 is included because it could pass for an ordinary value: blended with three
        // cells of 50 it would give 37.5 instead of a hole.
        for (double fileNodata : {-9999.0, 0.0, -1.0}) {
            Rows src(6, std::vector<double>(8, 50));
            // Counted from 1 this is source cell (3, 3), one of the four around the centre of
            // target cell (2, 2). A single missing neighbour is enough to make the target cell
            // missing.
            src[2][2] = fileNodata;
            char header[200];
            std::snprintf(header, sizeof header, "ncols 8\nnrows 6\nxllcorner 100\nyllcorner 200\ncellsize 5\nnd %g\n",
                          fileNodata);
            dir.write("m.asc", AsciiGrid(header, src));
            double** g = Read("m.asc");
            EXPECT_EQ(g[2][2], modelNodata) << fileNodata << " in a model of " << modelNodata;
            // Cells (1, 1) and (3, 4) draw on source cells away from the missing one and must keep
            // the plain 50, so the hole does not spread.
            EXPECT_EQ(g[1][1], 50) << fileNodata;
            EXPECT_EQ(g[3][4], 50) << fileNodata;
            if (fileNodata == modelNodata) {
                // With hole filling switched on, the hole takes the fill value 42 passed as the
                // last argument.
                EXPECT_EQ(Read("m.asc", 2, 0, 42)[2][2], 42) << modelNodata;
            }
        }
    }
}

TEST_F(GridFileTest, ResamplingMaskGivesItsMissingCells) {
    // Cells where the mask is 0 take the resampled value. The other two use different numbers,
    // -9999 and -12345, to show that the mask's own value is handed on and not the model's nodata.
    // The source itself has no missing cell.
    double** mask = Grid({{0, 0, -9999, 0}, {0, -12345, 0, 0}, {0, 0, 0, 0}});
    mo.SetInputGeoReference(0, 0, 0, mask);
    dir.write("m.asc", AsciiGrid("ncols 8\nnrows 6\nxllcorner 100\nyllcorner 200\ncellsize 5\nnd -9999\n",
                                 Rows(6, std::vector<double>(8, 3))));
    EXPECT_EQ(Values(Read("m.asc")), (Rows{{3, 3, -9999, 3}, {3, -12345, 3, 3}, {3, 3, 3, 3}}));
}

TEST(GridResample, BordersAndIdentity) {
    memory_handling mh;
    // Two by two unit cells with the lower left corner at (0, 0). The centres lie at 0.5 and 1.5,
    // and row 1 is the upper one, at y = 1.5.
    double** src = mh.matrix(1, 2, 1, 2, 2);
    src[1][1] = 1, src[1][2] = 2, src[2][1] = 3, src[2][2] = 4;
    // In the quarter case the target centres lie at 0.25, 0.75, 1.25 and 1.75. The first is
    // outside the source centres and takes the edge value 1; the second gives 1 + 0.25 * (2 - 1) =
    // 1.25. The next row down lies a quarter of the way to source row 2, which adds 0.25 * 2 =
    // 0.5. In the border case the centres fall at -4 and 8, so each target cell gets a corner
    // value.
    struct Case {
        const char* what;
        double tx, ty, tcs;
        int rows, cols;
        std::vector<double> expected;  // row by row
    } cases[] = {
        {"same geometry is the identity", 0, 0, 1, 2, 2, {1, 2, 3, 4}},
        {"centre of the source", 0.5, 0.5, 1, 1, 1, {2.5}},
        {"beyond every border the nearest edge", -10, -10, 12, 2, 2, {1, 2, 3, 4}},
        {"quarter cells",
         0,
         0,
         0.5,
         4,
         4,
         {1, 1.25, 1.75, 2, 1.5, 1.75, 2.25, 2.5, 2.5, 2.75, 3.25, 3.5, 3, 3.25, 3.75, 4}},
    };
    for (const Case& c : cases) {
        double** t = mh.matrix(1, c.rows, 1, c.cols, c.rows);
        // The target's column range comes before its row range here, while matrix and FreeMatrix
        // take the rows first.
        GifReader::ResampleToGrid(src, 1, 2, 1, 2, 0, 0, 1, c.tx, c.ty, c.tcs, t, 1, c.cols, 1, c.rows, nullptr);
        std::vector<double> got;
        for (int r = 1; r <= c.rows; ++r)
            for (int k = 1; k <= c.cols; ++k) got.push_back(t[r][k]);
        // Exact comparison is possible because the expected numbers are sums of powers of two.
        EXPECT_EQ(got, c.expected) << c.what;
        mh.FreeMatrix(t, 1, c.rows, 1, c.cols, c.rows);
    }
    mh.FreeMatrix(src, 1, 2, 1, 2, 2);
}

// ---- failures -------------------------------------------------------------------------------------------

TEST_F(GridFileTest, FailureTable) {
    // Cutting this text at its last "10.0" removes the value at row 3, column 2 and what follows,
    // which is the position the eof.asc message must name.
    const std::string ok = AsciiGrid(kHeader, kValues);
    // The binary files are cut at chosen places: seven of twelve header numbers, eleven of twelve
    // doubles, five of twelve floats. The huge sizes test the arithmetic: 2e9 x 2e9 doubles need
    // 3.2e19 bytes, more than 64 bits can count, and 100000 x 100000 values exceed 32 bits. The
    // content of pic.gif comes from a literal that ends at its first zero byte, so the file holds
    // seven bytes.
    struct Case {
        const char* name;
        std::string content;
        std::string text;  // @ stands for the path
        int code;
    } cases[] = {
        {"unknown.txt", "just some text\n",
         "could not recognise file format (neither ascii, nor single, double, or "
         "GIF) for @",
         22},
        {"hdr.asc", "ncols 4\nnrows three\n", "error reading ascii value #2 from @", 22},
        {"hdr6.asc", "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata_value",
         "error reading "
         "ascii value #6 from @",
         22},
        {"dshort.bin", BinaryBytes({4, 3, 100, 200, 10, -9999, 0}, true),
         "error reading double value from the "
         "header of @",
         22},
        {"fshort.bin", BinaryBytes({4, 3, 100, 200, 10, -9999, 0}, false),
         "error reading double value #8 from the "
         "header of @",
         22},
        {"dbody.bin", BinaryGrid({4, 3, 100, 200, 10, -9999}, kValues, true).substr(0, 96 + 8 * 11),
         "error reading double grid @", 22},
        {"fbody.bin", BinaryGrid({4, 3, 100, 200, 10, -9999}, kValues, false).substr(0, 48 + 4 * 5),
         "error reading double grid @", 22},
        {"irr.bin", BinaryGrid({8, 6, 100, 200, 5, -9999}, kValues, false), "error reading (irregular) float  grid @",
         22},
        {"huge.bin", BinaryGrid({2e9, 2e9, 100, 200, 5, -9999}, kValues, true),
         "error reading (irregular) float  grid @", 22},
        {"eof.asc", ok.substr(0, ok.rfind("10.0")), "error reading ascii grid @ in ASCII-Format in row 3, col 2", 22},
        {"huge.asc", "ncols 100000 nrows 100000 xll 0 yll 0 cs 1 nd -9999 1 2 3",
         "@ is shorter than the 10000000000 "
         "values its header announces",
         22},
        {"cs0.asc", "ncols 2 nrows 2 xll 0 yll 0 cs 0 nd -9999 1 2 3 4",
         "invalid header in @ (ncols, nrows, xllcorner, yllcorner or cellsize)", 22},
        {"negcols.asc", "ncols -2 nrows 2 xll 0 yll 0 cs 10 nd -9999 1 2 3 4",
         "invalid header in @ (ncols, nrows, xllcorner, yllcorner or cellsize)", 22},
        {"nanx.bin", BinaryGrid({4, 3, NAN, 200, 5, -9999}, kValues, true),
         "invalid header in @ (ncols, nrows, xllcorner, yllcorner or cellsize)", 22},
        {"pic.gif", "GIF89a\x04\x00\x03\x00", "error reading GIF @ (file ends inside the GIF header)", 22},
    };
    // dir.write is an argument of the call, so the file exists before ExpectFatal runs the read.
    // Its result is the path that replaces @ in the expected text.
    for (const Case& c : cases)
        ExpectFatal([&] { Read(c.name); }, c.code, c.text, dir.write(c.name, c.content), c.name);
}

TEST_F(GridFileTest, NullGridWithoutAllocationIsRefused) {
    dir.write("a.asc", AsciiGrid(kHeader, kValues));
    double** none = nullptr;
    // The fourth argument is 0 here, so the reader may not allocate and has nowhere to put the
    // values. The tests that pass 1 let it start from a null pointer.
    EXPECT_MODEL_ERROR(mo.ReadGridFile("a.asc", none, 0, 0, 0, 0, 0, 0, 0, 0), 22);
    EXPECT_NE(cs.console.str().find("error reading grid " + Path("a.asc") +
                                    " no memory allocated (pointer given to function is NULL)"),
              std::string::npos);
    // an existing grid is filled in place
    double** g = Filled(0);
    // The pointer is passed by reference, so the copy shows whether the reader swapped the grid
    // for a new one.
    double** same = g;
    mo.ReadGridFile("a.asc", g, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(g, same);
    EXPECT_EQ(Values(g), kValues);
}

TEST_F(GridFileTest, FailedReadLeavesTheCallersPointerAndLeaksNothing) {
    // A complete header followed by three of twelve values: the read fails in the cells, after the
    // size is known.
    dir.write("eof.asc", std::string(kHeader) + "1 2 3");
    double** g = nullptr;
    // Taken before the read, so that a matrix allocated for it and not released on failure would
    // raise the count.
    const std::size_t live = memory_handling::LiveMatrixCount();
    EXPECT_MODEL_ERROR(mo.ReadGridFile("eof.asc", g, 0, 1, 0, 0, 0, 0, 0, 0), 22);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(memory_handling::LiveMatrixCount(), live);
}

TEST_F(GridFileTest, UnreadableValuesBecomeNodataWithAWarning) {
    // The text 1,5 must count as one unreadable value. Split at the comma, it would put a 1 into
    // the last cell instead of nodata.
    dir.write("bad.asc", std::string(kHeader) + "1 2 x 4\n5 6 7 8\n9 10 11 1,5\n");
    double** g = Read("bad.asc");
    EXPECT_EQ(Values(g), (Rows{{1, 2, -9999, 4}, {5, 6, 7, 8}, {9, 10, 11, -9999}}));
    auto entries = Entries();
    EXPECT_TRUE(Has(entries, 2, "unreadable value in " + Path("bad.asc") + " at row 1, col 3 set to nodata"));
    EXPECT_TRUE(Has(entries, 2, "unreadable value in " + Path("bad.asc") + " at row 3, col 4 set to nodata"));
    // Level 2 entries are warnings and level 0 is fatal: a bad value must not end the read.
    EXPECT_EQ(CountLevel(entries, 0), 0);
}

TEST_F(GridFileTest, NonFiniteValuesAreUnreadableInEveryFormat) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Used for the binary files only; the ascii cases spell the same two bad cells as text. In
    // range.asc the numbers are well formed, but 1e400 and -1e999 are beyond the range of a
    // double.
    const Rows bad = {{1, nan, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, -inf}};
    const Rows expected = {{1, -9999, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, -9999}};
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"nan.asc", std::string(kHeader) + "1 nan 3 4\n5 6 7 8\n9 10 11 -inf\n"},
        {"words.asc", std::string(kHeader) + "1 NaN 3 4\n5 6 7 8\n9 10 11 -infinity\n"},
        {"range.asc", std::string(kHeader) + "1 1e400 3 4\n5 6 7 8\n9 10 11 -1e999\n"},
        {"d.bin", BinaryGrid({4, 3, 100, 200, 10, -9999}, bad, true)},
        {"f.bin", BinaryGrid({4, 3, 100, 200, 10, -9999}, bad, false)},
    };
    for (const Case& c : cases) {
        dir.write(c.name, c.content);
        EXPECT_EQ(Values(Read(c.name)), expected) << c.name;
    }
    // Fetched once after the reads; the path in each message tells the cases apart.
    auto entries = Entries();
    for (const Case& c : cases) {
        EXPECT_TRUE(Has(entries, 2, "unreadable value in " + Path(c.name) + " at row 1, col 2 set to nodata")) << c.name;
        EXPECT_TRUE(Has(entries, 2, "unreadable value in " + Path(c.name) + " at row 3, col 4 set to nodata")) << c.name;
    }
    EXPECT_EQ(CountLevel(entries, 0), 0);
}

TEST_F(GridFileTest, RetriesAreWarningsUntilTheFileAppears) {
    int waits = 0;
    const std::string content = AsciiGrid(kHeader, kValues);
    // Replaces the pause between attempts, so the test controls what happens there. The file
    // appears during the third pause and the fourth attempt succeeds, after warnings with 5, 4 and
    // 3 retries left. The hook refers to locals of this test and must not be called once it has
    // ended.
    teval::gridio::SetRetryWait([&](int) {
        if (++waits == 3) dir.write("late.asc", content);
    });
    double** g = Read("late.asc");
    EXPECT_EQ(Values(g), kValues);
    EXPECT_EQ(waits, 3);
    auto entries = Entries();
    for (int n : {5, 4, 3})
        EXPECT_TRUE(Has(entries, 2,
                        "error opening " + Path("late.asc") +
                            ". Will try again in 200 ms... (retriesleft = " + std::to_string(n) + ")"));
    EXPECT_EQ(CountLevel(entries, 0), 0) << "a recovered read leaves no FATAL line";
}

TEST_F(GridFileTest, MissingFileFailsAfterSixAttempts) {
    int waits = 0;
    teval::gridio::SetRetryWait([&](int) { ++waits; });
    // Code 21 stands for a file that cannot be opened, unlike the 22 for unusable content.
    EXPECT_MODEL_ERROR(Read("missing.asc"), 21);
    // Six attempts have five pauses between them. Each pause has its warning, and the last failure
    // is the one fatal entry.
    EXPECT_EQ(waits, 5);
    auto entries = Entries();
    EXPECT_EQ(CountLevel(entries, 2), 5);
    EXPECT_TRUE(Has(entries, 0, "still error opening " + Path("missing.asc") + " - no retry."));
}

TEST_F(GridFileTest, NamesAreCompletedWithTheInputDirectory) {
    dir.write("sub/a.asc", AsciiGrid(kHeader, kValues));
    EXPECT_EQ(Values(Read("sub/a.asc")), kValues);
    EXPECT_EQ(Values(Read(Path("sub/a.asc"))), kValues);  // absolute: unchanged
    EXPECT_EQ(Values(Read("sub/a.asc<var>3")), kValues);  // a variable part is not part of the file name
    // An overlong name has its own code, 17, and not the 21 of a missing file.
    EXPECT_MODEL_ERROR(Read(std::string(2401, 'x')), 17);
}

TEST_F(GridFileTest, LogFlagWritesTheReadingEntries) {
    dir.write("a.asc", AsciiGrid(kHeader, kValues));
    mo.Registry = nullptr;
    // The third argument turns on the level 4 entries checked below.
    Read("a.asc", 1, 1);
    auto entries = Entries();
    EXPECT_TRUE(Has(entries, 4, "reading " + Path("a.asc") + " for gridtest..."));
    EXPECT_TRUE(Has(entries, 4, "... " + Path("a.asc") + " checking nodata values and replace"));
}

TEST_F(GridFileTest, InterruptDispositionIsRestored) {
    dir.write("a.asc", AsciiGrid(kHeader, kValues));
    // The plus turns the lambda into a plain function pointer. The list in the loop needs it, as
    // both elements must have the same type.
    auto handler = +[](int) {};
    for (void (*before)(int) : {handler, SIG_DFL}) {
        std::signal(SIGINT, before);
        Read("a.asc");
        EXPECT_EQ(gridtest::SigintHandler(), before);
        // The failing read leaves by another path and has to put the handler back as well.
        EXPECT_MODEL_ERROR(Read("nothing.asc"), 21);
        EXPECT_EQ(gridtest::SigintHandler(), before);
    }
    std::signal(SIGINT, SIG_DFL);
}

TEST_F(GridFileTest, LargeGridsRoundTripInEveryFormat) {
    // large enough for the blocks read and the rows formatted by several threads
    SetGeometry(1100, 1000, 0, 0, 1, -9999);
    double** g = mo.matrix(1, 1000, 1, 1100, 1000);
    Own(g);
    // About one cell in 101 is nodata, in row 1 for instance column 70. The 0.001 term adds digits
    // that a float cannot hold exactly, so a mix-up of the precisions would show.
    for (int r = 1; r <= 1000; ++r)
        for (int c = 1; c <= 1100; ++c)
            g[r][c] = (r * 31 + c) % 101 == 0 ? -9999 : r * 1.25 - c * 0.5 + 0.001 * (c % 7);
    struct Case {
        char ascii, dbl;
    } cases[] = {{0, 1}, {0, 0}, {1, 0}};
    for (const Case& c : cases) {
        // The same name without an extension serves all three formats, so the reader has to tell
        // them apart by the content.
        mo.WriteGridFile("big", g, c.ascii, c.dbl, 0);
        double** back = Read("big");
        // Counted and checked once, as a failure for each of 1.1 million cells would flood the
        // output.
        int mismatches = 0;
        for (int r = 1; r <= 1000; ++r)
            for (int k = 1; k <= 1100; ++k) {
                // What each format can preserve: a double file the exact value, an ascii file the
                // value as printed, a float file the value rounded to float.
                const double expected = c.dbl     ? g[r][k]
                                        : c.ascii ? std::stod(gridtest::PrintG(g[r][k]))
                                                  : static_cast<double>(static_cast<float>(g[r][k]));
                mismatches += back[r][k] != expected;
            }
        EXPECT_EQ(mismatches, 0) << int(c.ascii) << int(c.dbl);
    }
}

// A failed read of process 0 in the distributed read ends with the reader's code, the pointer untouched.
TEST_F(GridFileTest, SeveralProcessesFailTogetherWithTheCodeOfProcessZero) {
    dir.write("a.asc", AsciiGrid(kHeader, kValues));
    mo.ProcessCount = 2;
    // Stays null through the failed read, so the second call can allocate into the same variable.
    double** g = nullptr;
    EXPECT_MODEL_ERROR(mo.ReadGridFile("missing.asc", g, 1, 1, 0, 0, 1, 0, 0, 1), 21);  // open
    EXPECT_EQ(g, nullptr);
    mo.ReadGridFile("a.asc", g, 0, 1, 0, 0, 0, 1, 1, 1);  // process 0 reading and keeping the whole grid
    EXPECT_EQ(Values(Own(g)), kValues);
}
