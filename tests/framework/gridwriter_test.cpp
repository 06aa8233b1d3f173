// Grid writers: texts, binary layout and header statistics, the domain cut, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

#include "tests/framework/gridfile_support.h"

using gridtest::BinaryValues;
using gridtest::GridFileTest;
using gridtest::Rows;

namespace {

// Nodata value of the cell values in these tests, and the one binary files carry whatever the
// model itself uses.
constexpr double N = -9999;

// Adds row windows and readers for binary results to the grid file fixture. The vector owns the
// windows while the model object only points into it, so it must not be resized without setting
// that pointer again.
struct WriterTest : GridFileTest {
    std::vector<RowExtent> extents;
    void SetExtents(std::vector<RowExtent> perRow) {
        // Rows count from 1, so element 0 is a filler and the window of row 1 lands at index 1.
        extents = {RowExtent{}};
        extents.insert(extents.end(), perRow.begin(), perRow.end());
        // Taken after the insertion, which may move the elements and would leave an earlier
        // pointer dangling.
        mo.RowExtents = extents.data();
    }
    std::vector<double> BinaryFile(const std::string& name, bool dbl) {
        return BinaryValues(testsupport::ReadFile(Path(name)), dbl);
    }
    std::vector<double> Statistics(const std::string& name, bool dbl) {
        // A binary file starts with twelve header values: six for the geometry, then count,
        // minimum, maximum, sum, mean and standard deviation. The cells begin at element 12.
        std::vector<double> v = BinaryFile(name, dbl);
        return std::vector<double>(v.begin() + 6, v.begin() + 12);
    }
};

}  // namespace

// Header numbers have six decimals, while cells have six significant digits: 7.123456789 becomes
// 7.12346 and 1234567 becomes 1.23457e+06.
TEST_F(WriterTest, AsciiGridText) {
    double** g = Grid({{1.5, 2, 3, 4}, {5, N, 7.123456789, 8e-7}, {9, 10, 11, 1234567}});
    mo.WriteGridFile("a.asc", g, 1, 0, 0);
    EXPECT_EQ(testsupport::ReadFile(Path("a.asc")),
              "ncols\t4\nnrows\t3\nxllcorner\t100.000000\nyllcorner\t200.000000\ncellsize\t10.000000\n"
              "nodata_value\t-9999.000000\n1.5\t2\t3\t4\n5\t-9999\t7.12346\t8e-07\n9\t10\t11\t1.23457e+06\n");
}

TEST_F(WriterTest, MissingRowsInEachForm) {
    SetGeometry(2, 2, 0, 0, 1, -1);
    double** g = Grid({{1, 2}, {3, 4}});
    g[2] = nullptr;  // a row this object does not hold (the fixture frees by chunk, not by row)
    mo.WriteGridFile("a.asc", g, 1, 0, 0);
    // The header ends with the nodata line, whose value closes with 000, so the text after the
    // last such line end is the cells alone.
    EXPECT_EQ(testsupport::ReadFile(Path("a.asc")).substr(testsupport::ReadFile(Path("a.asc")).rfind("000\n") + 4),
              "1\t2\n-9999\t-9999\n");
    // The plain text writer fills a missing row with -9999 although the model's nodata is -1; the
    // domain writer fills it with the model's value.
    mo.WriteGridFileInDomain("d.asc", g, 1, 0, 0);
    EXPECT_EQ(testsupport::ReadFile(Path("d.asc")).substr(testsupport::ReadFile(Path("d.asc")).rfind("000\n") + 4),
              "1\t2\n-1\t-1\n");
    mo.WriteGridFile("b.bin", g, 0, 1, 0);
    std::vector<double> v = BinaryFile("b.bin", true);
    EXPECT_EQ(std::vector<double>(v.begin() + 12, v.end()), (std::vector<double>{1, 2, -9999, -9999}));
    EXPECT_EQ(v[6], 2);  // the missing row adds nothing
}

TEST_F(WriterTest, BinaryLayoutAndSinglePrecision) {
    double** g = Grid({{1.1, 2, 3, 4}, {5, N, 7, 8}, {9, 10, 11, 12}});
    mo.WriteGridFile("f.bin", g, 0, 0, 0);
    const std::string bytes = testsupport::ReadFile(Path("f.bin"));
    // Twelve header values and 3 x 4 cells at 4 bytes each make 96 bytes; the double version below
    // has 192.
    ASSERT_EQ(bytes.size(), (12u + 12u) * 4);
    std::vector<double> v = BinaryValues(bytes, false);
    EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 6), (std::vector<double>{4, 3, 100, 200, 10, -9999}));
    EXPECT_EQ(v[12], static_cast<double>(1.1f));  // converted to float
    // Cells are stored row by row, so offset 5 is the second cell of the second row, the nodata
    // one.
    EXPECT_EQ(v[12 + 5], -9999);
    // the header statistics in single precision
    EXPECT_EQ(v[6], 11);
    EXPECT_EQ(v[8], 12);
    // The valid cells add up to 72.1. Sum and mean are expected as double results narrowed at the
    // end, and the comparison is exact.
    EXPECT_EQ(v[9], static_cast<double>(static_cast<float>(72.1)));
    EXPECT_EQ(v[10], static_cast<double>(static_cast<float>(72.1 / 11)));
    mo.WriteGridFile("d.bin", g, 0, 1, 0);
    EXPECT_EQ(testsupport::ReadFile(Path("d.bin")).size(), (12u + 12u) * 8);
}

TEST_F(WriterTest, HeaderStatistics) {
    const Rows values = {{1, 2, 3, 4}, {5, N, 7, 8}, {9, 10, 11, 12}};
    // sample deviation of the counted cells, each with the same weight
    auto sd = [](std::vector<double> xs, double w) {
        // The summed weight takes the place of the cell count: eleven cells at 0.5 give n = 5.5.
        // At n of 2 or less the deviation is the nodata value.
        double n = w * xs.size(), s = 0, q = 0;
        for (double x : xs) s += w * x, q += w * x * x;
        return n > 2 ? std::sqrt((q - s * s / n) / (n - 1)) : -9999;
    };
    const std::vector<double> all = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12};
    // Cells inside the windows {2, 3}, {1, 4} and {4, 4}: 2 and 3, then 5, 7 and 8 without the
    // nodata cell, then 12. That is six cells with sum 37.
    const std::vector<double> windows = {2, 3, 5, 7, 8, 12};
    struct Case {
        const char* what;
        std::vector<RowExtent> extents;  // empty: none
        bool weights;
        std::vector<double> expected;  // count, min, max, sum, mean, sd
    } cases[] = {
        {"all valid cells", {}, false, {11, 1, 12, 72, 72.0 / 11, sd(all, 1)}},
        {"row windows", {{2, 3}, {1, 4}, {4, 4}}, false, {6, 2, 12, 37, 37.0 / 6, sd(windows, 1)}},
        {"a row without window counts whole",
         {{2, 3}, {0, -1}, {4, 4}},
         false,
         {6, 2, 12, 37, 37.0 / 6, sd(windows, 1)}},
        {"a window with last below first counts nothing", {{3, 2}, {5, 4}, {1, 1}}, false, {1, 9, 9, 9, 9, -9999}},
        {"weighted by the cell area", {{1, 4}, {1, 4}, {1, 4}}, true, {5.5, 1, 12, 36, 36 / 5.5, sd(all, 0.5)}},
        {"no valid cell", {{1, 1}, {2, 2}, {5, 4}}, false, {0, 0, 0, 0, -9999, -9999}},
    };
    for (const Case& c : cases) {
        double** g = Grid(values);
        // The windows of this case reach only cell (1,1) and the nodata cell (2,2), so clearing
        // the first leaves nothing to count. Minimum, maximum and sum are then 0, mean and
        // deviation -9999.
        if (std::string(c.what) == "no valid cell") g[1][1] = N;
        // The model object is shared by the cases, so windows from the previous one have to be
        // removed.
        mo.RowExtents = nullptr;
        if (!c.extents.empty()) SetExtents(c.extents);
        mo.RelCellArea = c.weights ? Filled(0.5) : nullptr;
        mo.WriteGridFile("s.bin", g, 0, 1, 0);
        const std::vector<double> got = Statistics("s.bin", true);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.what << ": header value " << i + 7;
            // GridHeader counts from 1, so its elements 7 to 12 hold what the file has at 6 to 11.
            EXPECT_EQ(mo.GridHeader[7 + i], got[i]) << c.what;
        }
    }
}

// The domain writer overwrites cells outside the row windows in the caller's own matrix. A row
// with window {0, -1} becomes nodata throughout, though the plain writer's statistics count such a
// row whole.
TEST_F(WriterTest, InDomainCutsTheCallersGrid) {
    SetExtents({{2, 3}, {0, -1}, {1, 4}});
    double** g = Grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    mo.WriteGridFileInDomain("d.asc", g, 1, 0, 0);
    EXPECT_EQ(Values(g), (Rows{{N, 2, 3, N}, {N, N, N, N}, {9, 10, 11, 12}}));
    const std::string text = testsupport::ReadFile(Path("d.asc"));
    EXPECT_EQ(text.substr(text.rfind("000\n") + 4), "-9999\t2\t3\t-9999\n-9999\t-9999\t-9999\t-9999\n9\t10\t11\t12\n");
    // The first call has already cut the matrix, so the binary run needs fresh values to show its
    // own cut.
    g = Grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    mo.WriteGridFileInDomain("d.bin", g, 0, 1, 0);
    EXPECT_EQ(Values(g), (Rows{{N, 2, 3, N}, {N, N, N, N}, {9, 10, 11, 12}}));
    // Two cells are left in row 1 and four in row 3.
    EXPECT_EQ(mo.GridHeader[7], 6);
}

TEST_F(WriterTest, NodataOfTheModelIsWrittenAsMinus9999AndSaidOnce) {
    SetGeometry(2, 1, 0, 0, 1, -1);
    double** g = Grid({{-1, 3}});
    mo.WriteGridFile("a.bin", g, 0, 1, 0);
    mo.WriteGridFile("b.bin", g, 0, 0, 0);
    EXPECT_EQ(BinaryFile("a.bin", true)[5], -9999);
    EXPECT_EQ(BinaryFile("a.bin", true)[12], -9999);
    EXPECT_EQ(BinaryFile("b.bin", false)[12], -9999);
    EXPECT_EQ(mo.GridHeader[6], -9999);
    mo.WriteGridFile("c.asc", g, 1, 0, 0);  // ASCII keeps the model's nodata
    EXPECT_NE(testsupport::ReadFile(Path("c.asc")).find("nodata_value\t-1.000000\n-1\t3\n"), std::string::npos);
    auto entries = Entries();
    // Two binary files were written with the replaced nodata value, yet there is one warning in
    // total.
    EXPECT_EQ(CountLevel(entries, 2), 1);
}

TEST_F(WriterTest, PathsOfOutputFiles) {
    double** g = Filled(1);
    mo.WriteGridFile("rel.asc", g, 1, 0, 0);
    EXPECT_TRUE(testsupport::FileExists(Path("rel.asc")));
    mo.WriteGridFile(Path("abs.asc"), g, 1, 0, 0);
    EXPECT_TRUE(testsupport::FileExists(Path("abs.asc")));
    const char* home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string oldHome = home ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
    mo.WriteGridFile("~/home.asc", g, 1, 0, 0);
    setenv("HOME", oldHome.c_str(), 1);
    EXPECT_TRUE(testsupport::FileExists(Path("home.asc")));
    EXPECT_MODEL_ERROR(mo.WriteGridFile(std::string(2401, 'n'), g, 1, 0, 0), 17);
}

// On Linux /dev/full opens normally but refuses the data with a disk-full error. The text writer
// reports this on closing, with code 27, the binary writer as a write error, with code 18.
TEST_F(WriterTest, Failures) {
    double** g = Filled(1);
    struct Case {
        const char* what;
        std::string name;
        char ascii, dbl, netcdf;
        int code;
        std::string text;  // @ stands for the path
    } cases[] = {
        {"ascii create", "no/dir/a.asc", 1, 0, 0, 26, "error creating @ for writing in text mode."},
        {"binary create", "no/dir/a.bin", 0, 1, 0, 26, "error creating @ for writing in binary mode."},
        {"ascii full disk", "/dev/full", 1, 0, 0, 27, "error closing @"},
        {"binary full disk", "/dev/full", 0, 0, 0, 18, "write error @ ! (18)"},
    };
    for (const Case& c : cases)
        ExpectFatal([&] { mo.WriteGridFile(c.name, g, c.ascii, c.dbl, c.netcdf); }, c.code, c.text,
                    c.name[0] == '/' ? c.name : Path(c.name), c.what);
}

TEST_F(WriterTest, InterruptDispositionIsRestored) {
    double** g = Filled(1);
    // The plus sign turns the lambda into a plain function pointer, which std::signal takes and
    // which can be compared afterwards.
    auto handler = +[](int) {};
    std::signal(SIGINT, handler);
    mo.WriteGridFile("a.bin", g, 0, 1, 0);
    EXPECT_EQ(gridtest::SigintHandler(), handler);
    // The handler has to be back on the error path too, when the file can't even be created and
    // the writer leaves by an exception.
    EXPECT_MODEL_ERROR(mo.WriteGridFile("no/dir/a.bin", g, 0, 1, 0), 26);
    EXPECT_EQ(gridtest::SigintHandler(), handler);
    // Signal handling is shared by the whole process, so the default is set again for the tests
    // that follow.
    std::signal(SIGINT, SIG_DFL);
}
