// Hole filling of the grid reader: which cells are holes, where their values come from, what is
// reported, and the limits of the search.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/framework/gridfile_support.h"

using gridtest::GridFileTest;
using gridtest::Rows;

namespace {

constexpr double N = -9999;

struct HoleTest : GridFileTest {
    GridRegistry registry;

    // A square model of size n whose zone grid covers every cell.
    void Square(int n) {
        SetGeometry(n, n, 0, 0, 1, N);
        mo.SetRegistry(&registry);
        registry[1].Grid = Filled(0);
        registry[1].Name = "[zone_grid]";
        registry[1].FileName = "zones.asc";
    }
    // Writes the rows as an ASCII grid of the model geometry and reads it with the fill settings.
    double** ReadRows(const Rows& rows, int fillMode, int neighbours, double def = 0, double fileNodata = N) {
        std::string s = "ncols " + std::to_string(mo.ncols) + "\nnrows " + std::to_string(mo.nrows) +
                        "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value " + std::to_string(fileNodata) + "\n";
        for (const auto& row : rows) {
            for (double v : row) s += std::to_string(v) + " ";
            s += "\n";
        }
        dir.write("h.asc", s);
        return Read("h.asc", fillMode, 0, def, neighbours);
    }
    Rows Empty() const { return Rows(mo.nrows, std::vector<double>(mo.ncols, N)); }
};

}  // namespace

TEST_F(HoleTest, NeighbourSearchWalksSquareRingsNorthToSouthWestToEast) {
    struct Candidate {
        int dr, dc;
        double value;
    };
    struct Case {
        const char* what;
        std::vector<Candidate> candidates;
        double expected;
    } cases[] = {
        {"north neighbour", {{-1, 0, 5}}, 5},
        {"diagonal neighbour is in the first ring", {{-1, 1, 8}, {1, -1, 9}}, 8},
        {"north row before the hole's row", {{0, -1, 1}, {-1, 1, 2}}, 2},
        {"hole's row before the south row", {{1, -1, 3}, {0, 1, 4}}, 4},
        {"west before east", {{0, -1, 1}, {0, 1, 2}}, 1},
        {"first ring before the second", {{-2, -2, 1}, {1, 1, 2}}, 2},
        {"second ring scanned from its north-west corner", {{1, 2, 6}, {-2, -2, 7}}, 7},
        {"third ring", {{3, 0, 3}}, 3},
    };
    for (const Case& c : cases) {
        Square(7);
        Rows rows = Empty();
        for (const Candidate& k : c.candidates) rows[3 + k.dr][3 + k.dc] = k.value;
        double** g = ReadRows(rows, 1, 1);
        EXPECT_EQ(g[4][4], c.expected) << c.what;
    }
}

TEST_F(HoleTest, FilledValuesAreNotSeenByLaterHoles) {
    // (3,3) is filled from (1,1) first; (4,4) would see that value in its first ring, but must find
    // the value of the file two rings away
    Square(7);
    Rows rows = Empty();
    rows[0][0] = 7;
    rows[5][5] = 9;
    double** g = ReadRows(rows, 1, 1);
    EXPECT_EQ(g[3][3], 7);
    EXPECT_EQ(g[4][4], 9);
}

TEST_F(HoleTest, SearchEndsAfterTenRings) {
    for (int distance : {10, 11}) {
        Square(23);
        Rows rows = Empty();
        for (auto& row : rows) row.assign(23, 1);
        for (int r = 12 - distance + 1; r <= 12 + distance - 1; ++r)
            for (int c = 12 - distance + 1; c <= 12 + distance - 1; ++c)
                if (r >= 1 && r <= 23 && c >= 1 && c <= 23) rows[r - 1][c - 1] = N;
        if (distance == 10) {
            EXPECT_EQ(ReadRows(rows, 1, 1)[12][12], 1);
        } else {
            EXPECT_MODEL_ERROR(ReadRows(rows, 1, 1), 25);
            EXPECT_NE(cs.console.str().find("In " + Path("h.asc") + " is a too big hole at x/y = 12/12!"),
                      std::string::npos);
            EXPECT_NE(testsupport::ReadFile(Path("modell_0.log"))
                          .find("In " + Path("h.asc") + " is a too big hole at x/y = 12/12\n!\n"),
                      std::string::npos);
        }
    }
}

TEST_F(HoleTest, FillModes) {
    struct Case {
        int fillMode, neighbours;
        double expected;
    } cases[] = {
        {1, 1, 4},              // the neighbour
        {1, 0, 42},             // the default
        {2, 1, 42},             // the default, neighbours or not
        {2, 0, 42}, {0, 1, N},  // no filling
        {3, 1, N},
    };
    for (const Case& c : cases) {
        Square(3);
        Rows rows = Empty();
        rows[0][0] = 4;
        double** g = ReadRows(rows, c.fillMode, c.neighbours, 42);
        EXPECT_EQ(g[2][2], c.expected) << c.fillMode << "/" << c.neighbours;
    }
}

TEST_F(HoleTest, OnlyCellsInsideTheZoneGridAreHolesAndOutsideBecomesNodataOnceFilled) {
    Square(3);
    registry[1].Grid[1][3] = N;  // outside the domain
    registry[1].Grid[3][1] = N;
    // no hole: values outside the domain stay
    double** g = ReadRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 2, 0, 42);
    EXPECT_EQ(Values(g), (Rows{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    // one hole inside: filled, and the cells outside become nodata; a nodata cell outside is no hole
    g = ReadRows({{1, 2, 3}, {4, N, 6}, {N, 8, 9}}, 2, 0, 42);
    EXPECT_EQ(Values(g), (Rows{{1, 2, N}, {4, 42, 6}, {N, 8, 9}}));
}

TEST_F(HoleTest, AnotherFileNodataIsMappedButLeavesNoHoles) {
    Square(3);
    double** g = ReadRows({{1, 2, 3}, {4, -1, 6}, {7, 8, 9}}, 2, 0, 42, -1);
    EXPECT_EQ(g[2][2], N);
}

TEST_F(HoleTest, ReplacementsAreReportedAndLogged) {
    Square(3);
    Rows rows = Empty();
    rows[0][1] = 5;
    ReadRows(rows, 1, 1);
    const std::string path = Path("h.asc");
    const std::string log = testsupport::ReadFile(Path("modell_0.log"));
    EXPECT_NE(log.find("y: 1 x: 1  in " + path + " -9999.000000 replaced by 5.000000!\n"), std::string::npos);
    EXPECT_NE(log.find("y: 3 x: 3  in " + path + " -9999.000000 replaced by 5.000000!\n"), std::string::npos);
    EXPECT_NE(log.find("in " + path + ": 8 nodata values replaced!\n\n"), std::string::npos);
    auto entries = Entries();
    EXPECT_TRUE(Has(entries, 4, "y: 1 x: 1in " + path + ": -9999 replaced by 5"));
    EXPECT_TRUE(Has(entries, 4, "In " + path + ": 8 nodata values replaced!"));
}

TEST_F(HoleTest, UnwritableLogFileIsFatal) {
    Square(3);
    ASSERT_EQ(mkdir(Path("modell_0.log").c_str(), 0755), 0);
    EXPECT_MODEL_ERROR(ReadRows(Empty(), 2, 0), 5);
    EXPECT_NE(cs.console.str().find("error opening log file modell_0.log"), std::string::npos);
}

TEST_F(HoleTest, WithoutZoneGridNothingIsFilled) {
    Square(3);
    registry[1].Grid = nullptr;
    double** g = ReadRows(Empty(), 2, 0, 42);
    EXPECT_EQ(g[2][2], N);
    EXPECT_TRUE(Has(Entries(), 2, "no zone grid: holes in " + Path("h.asc") + " are not filled"));
}
