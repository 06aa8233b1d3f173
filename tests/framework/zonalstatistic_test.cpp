/*
 * Drives zonalstatistic through whole runs and compares the text tables it writes with hand-worked
 * or independently computed numbers. A run constructs a writer over a caller-owned, 1-based array
 * of ZoneRecord, writes the header, then repeats BeginStep, adding cells and EndStep until Release
 * writes the completed lines still buffered. Cells enter one by one, through a prepared plan or
 * through shares merged later, and the tables must agree whichever way is taken. Other tests cover
 * the rules around that path: missing values, buffer limits, incomplete periods, file errors,
 * signal handling and the link table. The records are shared with the writer, so some tests read
 * or fill them directly between the calls.
 */
#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "framework/memory_handling.h"
#include "framework/signals.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ReadFile;
using testsupport::ScratchDir;

namespace {

// Zone numbers start at 1, so the array gets one extra record and index 0 holds no zone. Without
// rel the area is split evenly, for example 1/3 each for three codes. A rel that is given must be
// at least as long as codes, because it is indexed without a check.
std::vector<ZoneRecord> MakeZones(const std::vector<double>& codes, const std::vector<double>& rel = {}) {
    std::vector<ZoneRecord> z(codes.size() + 1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        z[i + 1].zonenwert = codes[i];
        z[i + 1].rel = rel.empty() ? 1.0 / static_cast<double>(codes.size()) : rel[i];
    }
    return z;
}

// std::getline yields nothing after a final newline, so a table of three header lines and one data
// line gives exactly four entries. The size checks in the tests rely on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Splits at single tabs and keeps padding blanks, so a month is returned as " 1". Empty fields
// between two tabs are kept, but an empty one at the end of the line is dropped.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

// The data values (after the date columns) of a table line.
std::vector<double> Values(const std::string& line, int dateColumns = 4) {
    std::vector<double> v;
    auto f = Fields(line);
    // Starting at dateColumns skips the date. A table with the minute column has five date fields
    // and would need dateColumns = 5. std::stod throws on text that is no number, so a header line
    // passed in by mistake fails the test.
    for (std::size_t i = static_cast<std::size_t>(dateColumns); i < f.size(); ++i) v.push_back(std::stod(f[i]));
    return v;
}

// One step: per zone the values to add with weight 1.
void Step(zonalstatistic& s, const std::map<int, std::vector<double>>& perZone, int64_t hour) {
    // The map key is the index into the zone records, not the zone code: with codes 4 and 9, key 2
    // means code 9. An empty map still opens and closes a step, which gives a line without values.
    // Only the hour varies, so lines can be told apart by their fourth column.
    s.BeginStep();
    for (const auto& [zone, values] : perZone)
        for (double v : values) s.AddValue(0, 0, zone, v, 1.0);
    s.EndStep(2020, 1, 1, hour, 0, 1);
}

}  // namespace

// Zone 1 averages (1 + 1.5) / 2 = 1.25 and zone 3, code 7, averages 3.5. The last column pools the
// values, 9.5 / 4 = 2.375, and leaves out the zone that took none, although that zone covers half
// the area.
TEST(ZonalStatistic, ExampleTableByteForByte) {
    ScratchDir dir;
    CapturedStream cs(dir);
    auto zones = MakeZones({1, 5, 7}, {0.25, 0.5, 0.25});
    int err = -1;
    zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 3, 2001, 5, "tempgrid.txt", dir.path() + "/", {},
                     false);
    ASSERT_EQ(err, 0);
    StatisticLinkTable links;
    EXPECT_EQ(s.WriteHeader("tempgrid", "(default)", links.Entries(), links.Count()), 0);
    // zones 1 and 7 with equal weight sums, zone 5 without values
    Step(s, {{1, {1.0, 1.5}}, {3, {3.0, 4.0}}}, 0);
    // The single line is still buffered at this point. Release writes it, so the file must not be
    // read earlier.
    s.Release();
    EXPECT_EQ(ReadFile(dir.file("tempgrid.txt")),
              "YY\tMM\tDD\tHH\t\"1\"\t\"5\"\t\"7\"\ttot_average\n"
              "tempgrid_submodel:(default)\n"
              "--\t--\t--\t--\t0.2500000\t0.5000000\t0.2500000\t1.0000\n"
              "2020\t 1\t 1\t 0\t1.25000\t-9999.00000\t3.50000\t2.37500\n");

    // The link entry mirrors the table for readers in memory, with indexes starting at 1 like the
    // zones. Index 4, one past the three zones, is the average column: its code is 0, its area
    // fraction is the sum 1.0, and ColumnBound names it as the last index.
    const StatisticLink& e = links[0];
    EXPECT_EQ(e.Label, "tempgrid_submodel:(default)");
    EXPECT_EQ(e.ColumnBound, 4);
    EXPECT_EQ(e.ZoneCodes[1], 1u);
    EXPECT_EQ(e.ZoneCodes[3], 7u);
    EXPECT_EQ(e.ZoneCodes[4], 0u);
    EXPECT_EQ(e.AreaFractions[2], 0.5);
    EXPECT_EQ(e.AreaFractions[4], 1.0);
    EXPECT_EQ(e.CurrentValues[1], 1.25);
    EXPECT_EQ(e.CurrentValues[2], -9999);
    EXPECT_EQ(e.CurrentValues[4], 2.375);
    // One writer takes one entry, so the next must still be free.
    EXPECT_TRUE(links[1].IsFree());
    EXPECT_EQ(s.Link().Year, 2020);
}

// The expected numbers are summed here with plain loops, apart from the writer. Kind 2 is run over
// three steps and over one, and kind 4 over three steps, to cover both ways of choosing the
// divisor.
TEST(ZonalStatistic, WeightedMeansMatchAnIndependentComputation) {
    // 4 x 5 cells in 3 zones over 3 steps, weights from a grid with a nodata cell and one row
    // outside the weight grid.
    const int rows = 4, cols = 5, steps = 3;
    memory_handling mh;
    // The weight grid has only three rows while the cells run to row 4, so row 4 falls outside it
    // and must count with factor 1.
    double** weights = mh.matrix(1, 3, 1, cols, 3);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= cols; ++c) weights[r][c] = 0.5 + 0.1 * r + 0.07 * c;
    weights[2][3] = -9999;  // counts with its plain weight
    // 7r + 3c leaves the same remainder by 3 as r, so the zone depends on the row alone: rows 1 to
    // 4 go to zones 2, 3, 1 and 2. Zone 2 therefore mixes a weighted row with the one outside the
    // grid, and zone 3 holds the nodata cell.
    auto zoneOf = [](int r, int c) { return 1 + (r * 7 + c * 3) % 3; };
    auto valueOf = [](int r, int c, int t) { return 0.3 * r - 0.11 * c + 1.7 * t + (r * c % 4); };
    auto cellWeight = [](int r, int c) { return 1.0 + (r + c) % 2; };

    struct Case {
        int code;
        bool mean;
    } cases[] = {{2003, true}, {4003, false}, {2001, true}};
    for (const auto& c : cases) {
        ScratchDir dir;
        auto zones = MakeZones({11, 22, 33});
        int err = -1;
        zonalstatistic s(err, nullptr, weights, 3, cols, zones.data(), 3, c.code, 12, dir.file("w.txt"), "", {}, false);
        ASSERT_EQ(err, 0);
        s.WriteHeader("w", "t", nullptr, 0);
        // The last three digits of the code are the steps per line and the thousands are the kind,
        // so 4003 means kind 4 with a line after three steps.
        const int perLine = c.code % 1000;
        // independent sums: per zone sum of w*g*v and w*g, per step and over the line
        std::vector<double> lineSx(4, 0), lineRcs(4, 0), stepRcs(4, 0);
        std::vector<std::vector<double>> expected;
        for (int t = 1; t <= steps; ++t) {
            s.BeginStep();
            std::fill(stepRcs.begin(), stepRcs.end(), 0.0);
            std::vector<double> stepSx(4, 0);
            for (int r = 1; r <= rows; ++r)
                for (int cc = 1; cc <= cols; ++cc) {
                    // Mirrors the weight rule under test: a cell outside the grid or at nodata
                    // gets factor 1 instead of being dropped. The row test must come first,
                    // because row 4 does not exist in the matrix.
                    double g = (r <= 3 && weights[r][cc] > -9999) ? weights[r][cc] : 1.0;
                    double w = cellWeight(r, cc), v = valueOf(r, cc, t);
                    int z = zoneOf(r, cc);
                    s.AddValue(r, cc, z, v, w);
                    stepSx[z] += w * g * v;
                    stepRcs[z] += w * g;
                }
            s.EndStep(2021, 3, 4, t, 0, 1);
            for (int z = 1; z <= 3; ++z) {
                lineSx[z] += stepSx[z];
                lineRcs[z] += stepRcs[z];
            }
            // With three steps, a code ending in 003 closes one line at t = 3 and a code ending in
            // 001 closes a line at each t.
            if (t % perLine == 0) {
                std::vector<double> line;
                double totSx = 0, totRcs = 0;
                for (int z = 1; z <= 3; ++z) {
                    // Means divide by the weights of all steps in the line, sums only by those of
                    // the last step. With equal weights each step, a zone with step means 1, 2 and
                    // 3 gives 2 in the first case and 6 in the second.
                    double rcs = c.mean ? lineRcs[z] : stepRcs[z];
                    line.push_back(lineSx[z] / rcs);
                    totSx += lineSx[z];
                    totRcs += rcs;
                }
                line.push_back(totSx / totRcs);
                expected.push_back(line);
                // Both line sums start again after a completed line, otherwise the next line would
                // still contain the steps of this one.
                std::fill(lineSx.begin(), lineSx.end(), 0.0);
                std::fill(lineRcs.begin(), lineRcs.end(), 0.0);
            }
        }
        s.Release();
        auto lines = Lines(ReadFile(dir.file("w.txt")));
        // The three extra lines are the column heads, the label and the area fractions. The data
        // therefore starts at index 3.
        ASSERT_EQ(lines.size(), 3 + expected.size()) << c.code;
        for (std::size_t l = 0; l < expected.size(); ++l) {
            auto got = Values(lines[3 + l]);
            ASSERT_EQ(got.size(), expected[l].size());
            // The table is written with 12 decimals, so rounding in the text stays far below the
            // tolerance of 1e-9.
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[l][k], 1e-9) << c.code;
        }
    }
    mh.FreeMatrix(weights, 1, 3, 1, cols, 3);
}

// Runs the same three steps through the different kinds. Over the whole line the mean of both
// zones is (6 + 60) / 6 = 11, while the summing kinds divide by the last step's two values and
// give 66 / 2 = 33.
TEST(ZonalStatistic, KindsAndStepsPerLine) {
    // zone means per step: zone 1 gets 1, 2, 3; zone 2 gets 10, 20, 30 (equal weights)
    const std::vector<std::map<int, std::vector<double>>> steps = {
        {{1, {1}}, {2, {10}}}, {{1, {2}}, {2, {20}}}, {{1, {3}}, {2, {30}}}};
    // An empty lines vector means that the file ends after its header. For the listed kinds the
    // average still covers both zones: 5003 with only code 9 listed prints 20 for that zone and 11
    // for the average.
    struct Case {
        int code;
        std::vector<int> listed;
        std::string head;  // column heads after the date
        std::vector<std::vector<double>> lines;
    } cases[] = {
        {2003, {}, "\t\"4\"\t\"9\"\ttot_average", {{2, 20, 11}}},
        {4003, {}, "\t\"4\"\t\"9\"\ttot_average", {{6, 60, 33}}},
        {2001, {}, "\t\"4\"\t\"9\"\ttot_average", {{1, 10, 5.5}, {2, 20, 11}, {3, 30, 16.5}}},
        {1003, {}, "\ttot_average", {{11}}},
        {3003, {}, "\ttot_average", {{33}}},
        {2000, {}, "\t\"4\"\t\"9\"\ttot_average", {}},  // no line is ever complete
        {5003, {9}, "\t\"9\"\ttot_average", {{20, 11}}},
        {6003, {4, 9}, "\t\"4\"\t\"9\"\ttot_average", {{6, 60, 33}}},
        {6003, {9, 4}, "\t\"9\"\t\"4\"\ttot_average", {{60, 6, 33}}},     // columns follow the list
        {5001, {}, "\ttot_average", {{5.5}, {11}, {16.5}}},               // no listed codes: the average only
        {5003, {4, 9, 4}, "\t\"4\"\t\"9\"\ttot_average", {{2, 20, 11}}},  // list cut to the zone count
        {7003, {4}, "\ttot_average", {{33}}},                             // higher kinds: the summed average
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto zones = MakeZones({4, 9}, {0.5, 0.5});
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 2, c.code, 2, dir.file("k.txt"), "", c.listed,
                         false);
        ASSERT_EQ(err, 0) << c.code;
        s.WriteHeader("q", "t", nullptr, 0);
        for (std::size_t t = 0; t < steps.size(); ++t) Step(s, steps[t], static_cast<int64_t>(t));
        s.Release();
        auto lines = Lines(ReadFile(dir.file("k.txt")));
        // The line count is checked before the lines are indexed, since a table that is too short
        // would otherwise be read past its end.
        ASSERT_EQ(lines.size(), 3 + c.lines.size()) << c.code;
        EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH" + c.head) << c.code;
        for (std::size_t l = 0; l < c.lines.size(); ++l) {
            auto got = Values(lines[3 + l]);
            ASSERT_EQ(got.size(), c.lines[l].size()) << c.code;
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], c.lines[l][k]) << c.code;
        }
    }
}

// Tables of one value per zone weigh the zones by their area fractions in the average column, not by
// how many values they took: zone 4 (a fifth of the area) takes its value twice a step.
TEST(ZonalStatistic, AverageWeighedByAreaFractions) {
    const std::vector<std::map<int, std::vector<double>>> steps = {
        {{1, {1, 1}}, {2, {10}}}, {{1, {2, 2}}, {2, {20}}}, {{1, {3, 3}}, {2, {30}}}, {{2, {40}}}};
    // With fractions 0.2 and 0.8 the first step gives 0.2 * 1 + 0.8 * 10 = 8.2, while pooling the
    // three values would give 12 / 3 = 4. Where only zone 9 has a value, the divisor shrinks to
    // 0.8 and the average is that value, 40. For 2002 the second line has zone means 3 and (30 +
    // 40) / 2 = 35, so 0.6 + 28 = 28.6.
    struct Case {
        int code;
        std::vector<int> listed;
        std::vector<std::vector<double>> lines;
    } cases[] = {
        {2001, {}, {{1, 10, 8.2}, {2, 20, 16.4}, {3, 30, 24.6}, {-9999, 40, 40}}},  // a zone without values is left out
        {2002, {}, {{1.5, 15, 12.3}, {3, 35, 28.6}}},
        {4002, {}, {{3, 30, 24.6}, {-9999, 70, 70}}},  // sums over the steps; the last step tells a value
        {1002, {}, {{12.3}, {28.6}}},
        {5002, {9}, {{15, 12.3}, {35, 28.6}}},  // the average of all zones, not only the listed ones
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ScratchDir dir;
        auto zones = MakeZones({4, 9}, {0.2, 0.8});
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 2, c.code, 3, dir.file("a.txt"), "", c.listed,
                         false);
        ASSERT_EQ(err, 0);
        // Switches the average column from pooled cell weights to area fractions. It is set before
        // the first step, so all lines of the table use the same rule.
        s.WeightAverageByArea();
        s.WriteHeader("q", "t", nullptr, 0);
        for (std::size_t t = 0; t < steps.size(); ++t) Step(s, steps[t], static_cast<int64_t>(t));
        s.Release();
        auto lines = Lines(ReadFile(dir.file("a.txt")));
        ASSERT_EQ(lines.size(), 3 + c.lines.size());
        for (std::size_t l = 0; l < c.lines.size(); ++l) {
            auto got = Values(lines[3 + l]);
            ASSERT_EQ(got.size(), c.lines[l].size());
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.lines[l][k], 1e-9) << l << " " << k;
        }
    }
}

// Missing is decided per column from the weight that was added. The average is missing only if no
// zone has a value; in the second step it equals the one zone that has, 4.000.
TEST(ZonalStatistic, ColumnsWithoutValuesAreMissing) {
    ScratchDir dir;
    auto zones = MakeZones({1, 2});
    int err = -1;
    zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 2, 2001, 3, dir.file("m.txt"), "", {}, false);
    s.WriteHeader("m", "t", nullptr, 0);
    Step(s, {}, 0);            // nothing at all: the average is missing too
    Step(s, {{2, {4.0}}}, 1);  // zone 1 without values
    s.BeginStep();
    // Without a weight there is nothing to divide by, so the zone must show -9999 and not 0 or 5.
    s.AddValue(1, 1, 1, 5.0, 0.0);  // a value of weight 0 is no value
    s.EndStep(2020, 1, 1, 2, 0, 1);
    s.Release();
    auto lines = Lines(ReadFile(dir.file("m.txt")));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "2020\t 1\t 1\t 0\t-9999.000\t-9999.000\t-9999.000");
    EXPECT_EQ(lines[4], "2020\t 1\t 1\t 1\t-9999.000\t4.000\t4.000");
    EXPECT_EQ(lines[5], "2020\t 1\t 1\t 2\t-9999.000\t-9999.000\t-9999.000");
}

// Looks at the records directly instead of the table, so that the weight of a single cell can be
// checked exactly.
TEST(ZonalStatistic, WeightGridNodataAndOutsideCellsCountPlainly) {
    memory_handling mh;
    double** g = mh.matrix(1, 2, 1, 2, 2);
    g[1][1] = 3.0;
    g[1][2] = -9999.0;
    g[2][1] = -10000.0;
    g[2][2] = 0.5;
    auto zones = MakeZones({1});
    int err = -1;
    zonalstatistic s(err, nullptr, g, 2, 2, zones.data(), 1, 2001, 5, "unused.txt", "", {}, false);
    // Cell (1,1) has grid weight 3, so weight 2 becomes 2 * 3 = 6, and (2,2) gives 2 * 0.5 = 1.
    // Nodata, the value -10000 below it, and the cells in row 3, column 3 and row 0 all keep the
    // plain 2.
    struct Case {
        int row, col;
        double w, rcs;
    } cases[] = {{1, 1, 2, 6}, {1, 2, 2, 2}, {2, 1, 2, 2}, {2, 2, 2, 1}, {3, 1, 2, 2}, {1, 3, 2, 2}, {0, 1, 2, 2}};
    for (const auto& c : cases) {
        s.BeginStep();
        s.AddValue(c.row, c.col, 1, 10.0, c.w);
        s.EndStep(2020, 1, 1, 0, 0, 1);  // the sums reach the records when the step closes
        EXPECT_EQ(zones[1].n, c.w);
        EXPECT_EQ(zones[1].RelCellSum, c.rcs) << c.row << "," << c.col;
        EXPECT_EQ(zones[1].sx, 10.0 * c.rcs);
    }
    // The last case left weight in zone 1, so the zero below also shows that a new step starts
    // from empty records.
    s.BeginStep();
    s.AddValue(1, 1, 2, 10.0, 1);  // no zone 2: ignored
    s.AddValue(1, 1, -1, 10.0, 1);
    s.EndStep(2020, 1, 1, 0, 0, 1);
    EXPECT_EQ(zones[0].n + zones[1].n, 0);
    mh.FreeMatrix(g, 1, 2, 1, 2, 2);
}

// The buffer holds 2097152 bytes, and the size of a line in it decides how many lines fit before
// they are written. The limit is rounded down to whole lines.
TEST(ZonalStatistic, BufferFlushRule) {
    // A line takes 8 bytes per value column plus 32 for the date: three zones and the average make
    // 4 * 8 + 32 = 64. The total-only kinds come to 43690 lines, which fits 48 bytes a line. With
    // 300000 zones one line is larger than the whole buffer, so the limit is raised from 0 to 1.
    struct Case {
        int zones, code;
        std::vector<int> listed;
        uint64_t maxLines;
    } cases[] = {
        {1000, 2001, {}, 260},                           // 2097152 / (8 * 1001 + 32)
        {3, 1001, {}, 43690},                            // total-only kinds
        {3, 3001, {}, 43690},     {3, 4001, {}, 32768},  // 2097152 / 64
        {3, 5001, {1, 2}, 37449},                        // 2097152 / 56
        {3, 7001, {1, 2}, 37449},                        // higher kinds size like the listed kinds
        {300000, 2001, {}, 1},                           // at least one line
    };
    for (const auto& c : cases) {
        std::vector<double> codes;
        for (int i = 1; i <= c.zones; ++i) codes.push_back(i);
        auto zones = MakeZones(codes);
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), c.zones, c.code, 5, "unused.txt", "", c.listed,
                         false);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(s.MaxLines(), c.maxLines) << c.zones << " " << c.code;
    }

    // the 260th completed line of 1000 zones writes the buffer
    ScratchDir dir;
    CapturedStream cs(dir);
    std::vector<double> codes;
    for (int i = 1; i <= 1000; ++i) codes.push_back(i);
    auto zones = MakeZones(codes);
    int err = -1;
    const std::string path = dir.file("big.txt");
    zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 1000, 2001, 1, path, "", {}, false);
    s.WriteHeader("big", "t", nullptr, 0);
    // Stops one line short of the limit. The file must then hold only its three header lines, with
    // all 259 data lines still in memory.
    for (int line = 1; line <= 259; ++line) Step(s, {{line % 1000 + 1, {1.0}}}, line);
    EXPECT_EQ(Lines(ReadFile(path)).size(), 3u);
    EXPECT_EQ(s.LinesUsed(), 259u);
    Step(s, {{7, {2.0}}}, 260);
    EXPECT_EQ(s.LinesUsed(), 0u);
    auto lines = Lines(ReadFile(path));
    EXPECT_EQ(lines.size(), 263u);
    EXPECT_EQ(Fields(lines.back()).size(), 4u + 1001u);
    // The message counts four date columns, 1000 zones and the average, 1005 values of 8 bytes
    // each. Over 260 lines that is 2090400 bytes.
    EXPECT_NE(
        cs.console.str().find("write " + path + "(" + std::to_string(1005 * 260 * 8) + " of 2097152 buffer-bytes)"),
        std::string::npos);
}

// A line covers two steps here. The third step is added before the flush, so at that moment there
// is one complete line and one half-filled one, and only the first may reach the file.
TEST(ZonalStatistic, FlushWritesCompletedLinesOnlyAndOnce) {
    ScratchDir dir;
    auto zones = MakeZones({1});
    int err = -1;
    zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 1, 2002, 1, dir.file("f.txt"), "", {}, false);
    s.WriteHeader("f", "t", nullptr, 0);
    Step(s, {{1, {1}}}, 0);
    Step(s, {{1, {3}}}, 1);
    Step(s, {{1, {10}}}, 2);  // first step of the next line
    s.FlushLines();
    const std::string once = ReadFile(dir.file("f.txt"));
    // A second flush with nothing new must not append the same line again.
    s.FlushLines();
    EXPECT_EQ(ReadFile(dir.file("f.txt")), once);
    EXPECT_EQ(Lines(once).size(), 4u);
    Step(s, {{1, {20}}}, 3);  // the carried sums survived the flush
    s.Release();
    auto lines = Lines(ReadFile(dir.file("f.txt")));
    ASSERT_EQ(lines.size(), 5u);
    // A line carries the date of its last step, so hours 0 and 1 appear as 1 with the mean (1 + 3)
    // / 2 = 2.0. Likewise (10 + 20) / 2 = 15.0 stands at hour 3.
    EXPECT_EQ(lines[3], "2020\t 1\t 1\t 1\t2.0\t2.0");
    EXPECT_EQ(lines[4], "2020\t 1\t 1\t 3\t15.0\t15.0");
    s.Release();  // a second release does nothing
    EXPECT_EQ(Lines(ReadFile(dir.file("f.txt"))).size(), 5u);
}

// Steps that do not fill a line are dropped from the table but reported. The reports are collected
// across all writers and fetched once by the static TakeUnwrittenPeriods.
TEST(ZonalStatistic, IncompleteLastLinesAreNamedAtRelease) {
    ScratchDir dir;
    // The list is shared by all writers in the process, so whatever earlier tests left in it is
    // taken out first. Otherwise the count of three below would depend on the order of the tests.
    zonalstatistic::TakeUnwrittenPeriods();
    struct Case {
        const char* name;
        int code, steps;
    };
    // one line per step, a line of three steps left with two, a whole line, a writer switched off,
    // the same period again, a run of a single step
    const std::vector<Case> cases = {{"step.zon", 2001, 5}, {"three.zon", 2003, 5}, {"whole.zon", 2003, 6},
                                     {"off.zon", 0, 5},     {"also.zon", 4003, 5},  {"single.zon", 2024, 1}};
    // Writers keep pointers into these records. The outer vector may grow, because moving an inner
    // vector leaves its elements where they are, but the inner vectors themselves must not be
    // resized while the writers live.
    std::vector<std::vector<ZoneRecord>> zones;
    std::vector<std::unique_ptr<zonalstatistic>> writers;
    for (const Case& c : cases) {
        zones.push_back(MakeZones({1}));
        int err = -1;
        writers.push_back(std::make_unique<zonalstatistic>(err, nullptr, nullptr, 1, 1, zones.back().data(), 1, c.code,
                                                           1, dir.file(c.name), "", std::vector<int>{}, false));
        writers.back()->WriteHeader("t", "t", nullptr, 0);
        // Hours start at 6. With three steps per line, hours 6 to 8 fill a line and hours 9 and 10
        // are left over, which is the period named in the message.
        for (int h = 0; h < c.steps; ++h) Step(*writers.back(), {{1, {1}}}, 6 + h);
    }
    for (auto& w : writers) w->Release();
    const auto periods = zonalstatistic::TakeUnwrittenPeriods();
    // Reports follow the order of release: three.zon, also.zon, single.zon. The length of a step
    // comes from the distance between steps, so a run with a single step has none and reports 0
    // minutes, and the text then speaks of a step instead of hours.
    ASSERT_EQ(periods.size(), 3u);
    EXPECT_EQ(periods[0].path, dir.file("three.zon"));
    EXPECT_EQ(periods[0].steps, 2);
    EXPECT_EQ(periods[0].stepMinutes, 60);
    EXPECT_EQ(periods[2].steps, 1);
    EXPECT_EQ(periods[2].stepMinutes, 0);
    // Tables with the same unwritten period share one entry in the text, here three.zon and
    // also.zon. A different period follows after a semicolon.
    EXPECT_EQ(UnwrittenPeriodsText(periods),
              "the last period of these tables is incomplete and is not written (a line holds a whole period, "
              "counted from the start of the run): 2 hours, the steps of 1.1.2020 09:00 to 1.1.2020 10:00, of " +
                  dir.file("three.zon") + ", " + dir.file("also.zon") + "; 1 step, the step of 1.1.2020 06:00, of " +
                  dir.file("single.zon"));
    // Taking the reports also empties the list, so the same period is not named twice.
    EXPECT_TRUE(zonalstatistic::TakeUnwrittenPeriods().empty());
    EXPECT_EQ(UnwrittenPeriodsText({}), "");
}

// The minute flag adds a fifth date column to the head, the area line and the data lines alike.
// Without it the 45 passed to EndStep is left out of the line.
TEST(ZonalStatistic, MinuteColumnAndPrecisionForms) {
    // For 1/3 precision 2 gives 0.33, precision 0 gives 0 without a decimal point, and 99 gives
    // 0.333333. The area line keeps its own number of decimals whatever the precision is.
    struct Case {
        bool minute;
        int precision;
        std::string head, areas, line;
    } cases[] = {
        {true, 2, "YY\tMM\tDD\tHH\tmm\t\"3\"\ttot_average", "--\t--\t--\t--\t--\t1.0000000\t1.0000",
         "1999\t12\t31\t23\t45\t0.33\t0.33"},
        {false, 99, "YY\tMM\tDD\tHH\t\"3\"\ttot_average", "--\t--\t--\t--\t1.0000000\t1.0000",
         "1999\t12\t31\t23\t0.333333\t0.333333"},
        {false, 0, "YY\tMM\tDD\tHH\t\"3\"\ttot_average", "--\t--\t--\t--\t1.0000000\t1.0000", "1999\t12\t31\t23\t0\t0"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto zones = MakeZones({3});
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 1, 2001, c.precision, dir.file("p.txt"), "", {},
                         c.minute);
        s.WriteHeader("p", "t", nullptr, 0);
        s.BeginStep();
        s.AddValue(1, 1, 1, 1.0 / 3.0, 1);
        s.EndStep(1999, 12, 31, 23, 45, 1);
        s.Release();
        auto lines = Lines(ReadFile(dir.file("p.txt")));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.head);
        EXPECT_EQ(lines[2], c.areas);
        EXPECT_EQ(lines[3], c.line);
    }
}

// Code 1000 is switched off like 0 and negative codes, unlike 2000, which still writes a header.
// Being switched off is no error: err is 0 and Valid is 1, yet WriteHeader returns -1, takes no
// link entry and creates no file.
TEST(ZonalStatistic, SwitchedOffWriterDoesNothing) {
    ScratchDir dir;
    for (int code : {1000, 0, -5}) {
        auto zones = MakeZones({1});
        // A marker value in the caller's record. An active writer would reset it at BeginStep, so
        // finding 7 at the end shows that the records were left alone.
        zones[1].n = 7;
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 1, code, 5, dir.file("off.txt"), "", {}, false);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(s.Valid(), 1);
        StatisticLinkTable links;
        EXPECT_EQ(s.WriteHeader("off", "t", links.Entries(), links.Count()), -1);
        s.BeginStep();
        s.AddValue(1, 1, 1, 3, 1);
        s.EndStep(2020, 1, 1, 0, 0, 1);
        s.FlushLines();
        s.Release();
        EXPECT_EQ(zones[1].n, 7);
        EXPECT_TRUE(links[0].IsFree());
        EXPECT_FALSE(testsupport::FileExists(dir.file("off.txt")));
    }
}

// Kind 5 takes a list of zone codes, and 6 is not among 1, 5 and 7. The constructor reports this
// through err and the console and leaves an object whose Release can still be called.
TEST(ZonalStatistic, ConstructionFailures) {
    ScratchDir dir;
    CapturedStream cs(dir);
    auto zones = MakeZones({1, 5, 7});
    int err = -1;
    zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 3, 5001, 5, dir.file("bad.txt"), "", {5, 6}, false);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(s.Valid(), 0);
    EXPECT_NE(cs.console.str().find("there is a code in the output list which no zone exists for (6)"),
              std::string::npos);
    s.Release();  // no flush, no file
    EXPECT_FALSE(testsupport::FileExists(dir.file("bad.txt")));
}

// The directory is put in front of relative names as plain text, so it must bring its own trailing
// slash. Absolute names and names starting with ~/ ignore it. The ~ becomes the home directory, or
// stays as it is when HOME is unset or empty.
TEST(ZonalStatistic, FilePaths) {
    const char* home = std::getenv("HOME");
    const std::string homeDir = home ? home : "";
    struct Case {
        std::string name, directory, expected;
    } cases[] = {
        {"/abs/x.txt", "/data/", "/abs/x.txt"},
        {"out/x.txt", "/data/", "/data/out/x.txt"},
        {"x.txt", "", "x.txt"},
        {"~/x.txt", "/data/", homeDir.empty() ? "~/x.txt" : homeDir + "/x.txt"},
        {"a" + std::string(3000, 'b'), "/d/", "/d/a" + std::string(3000, 'b')},  // never cut
    };
    for (const auto& c : cases) {
        auto zones = MakeZones({1});
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 1, 2001, 5, c.name, c.directory, {}, false);
        EXPECT_EQ(s.FilePath(), c.expected);
    }
}

// Each stage of writing has its own error code: 15 for opening, 16 for closing and 18 for writing
// the lines.
TEST(ZonalStatistic, FileFailuresCarryTheirCodes) {
    ScratchDir dir;
    CapturedStream cs(dir);
    auto zones = MakeZones({1});
    int err = -1;
    {
        zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 1, 2001, 5, dir.file("no/such/x.txt"), "", {},
                         false);
        EXPECT_MODEL_ERROR(s.WriteHeader("x", "t", nullptr, 0), 15);
        EXPECT_NE(cs.console.str().find("error opening \n" + dir.file("no/such/x.txt")), std::string::npos);
    }
    // On Linux, /dev/full can be opened but refuses every write for lack of space. On systems
    // without it only the open failure is tested, and that check has already run by now.
    if (!testsupport::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {
        // a short header stays in the stream buffer: the failure shows at the close
        zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 1, 2001, 5, "/dev/full", "", {}, false);
        EXPECT_MODEL_ERROR(s.WriteHeader("x", "t", nullptr, 0), 16);
        EXPECT_NE(cs.console.str().find("cannot close /dev/full"), std::string::npos);
    }
    {
        // many lines exceed the stream buffer: the write itself fails
        zonalstatistic s(err, cs.ds.get(), nullptr, 1, 1, zones.data(), 1, 2001, 5, "/dev/full", "", {}, false);
        // 2000 lines stay far below the line limit for one zone, so the steps only collect in
        // memory and the error appears at FlushLines. About 30 characters a line make roughly
        // 60000 bytes.
        for (int t = 0; t < 2000; ++t) Step(s, {{1, {1.0}}}, t);
        EXPECT_MODEL_ERROR(s.FlushLines(), 18);
        EXPECT_NE(cs.console.str().find("write error /dev/full ! (18)"), std::string::npos);
    }
}

// Writing a file may change how SIGINT is handled meanwhile, but afterwards the earlier handling
// must be back. It is checked once with the program's own handler installed and once with the
// default.
TEST(ZonalStatistic, WritersRestoreTheInterruptDisposition) {
    ScratchDir dir;
    auto zones = MakeZones({1});
    int err = -1;
    zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 1, 2001, 5, dir.file("i.txt"), "", {}, false);
    struct sigaction before, after;
    InstallCtrlCHandler();
    s.WriteHeader("i", "t", nullptr, 0);
    // A null new action makes sigaction only read the current handling, so the check itself
    // changes nothing.
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, &OnCtrlC);
    RestoreDefaultCtrlC();
    // Taken after the default is restored and before the flush, so it is the state that FlushLines
    // has to leave behind.
    sigaction(SIGINT, nullptr, &before);
    Step(s, {{1, {1.0}}}, 0);
    s.FlushLines();
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Three writers compete for a table of two entries. WriteHeader returns the index it took, or -1
// when no entry is free, and the third table is written without a link.
TEST(ZonalStatistic, LinkTableEntries) {
    ScratchDir dir;
    StatisticLinkTable links(2);
    auto zones = MakeZones({1, 2});
    std::vector<std::unique_ptr<zonalstatistic>> writers;
    std::vector<int> taken;
    for (int k = 0; k < 3; ++k) {
        int err = -1;
        writers.push_back(std::make_unique<zonalstatistic>(err, nullptr, nullptr, 1, 1, zones.data(), 2, 1001, 5,
                                                           dir.file("l" + std::to_string(k)), "", std::vector<int>{},
                                                           false));
        taken.push_back(writers.back()->WriteHeader("name" + std::to_string(k), "sec", links.Entries(), links.Count()));
    }
    EXPECT_EQ(taken, (std::vector<int>{0, 1, -1}));  // the third finds no free entry below the count
    EXPECT_EQ(links[1].Label, "name1_submodel:sec");
    EXPECT_EQ(links[0].ColumnBound, 2);  // total-only: index 1 is the average
    EXPECT_TRUE(links[2].IsFree());
}

// The accumulators of in are added onto io, as 2 + 20 = 22 for sx. The input's codes 99 and 98 and
// its fractions must not replace those already in io.
TEST(ZonalStatistic, AddZoneRecordsSumsTheAccumulators) {
    ZoneRecord in[2] = {{1, 2, 99, 0.5, 3}, {4, 5, 98, 0.25, 6}};
    ZoneRecord io[2] = {{10, 20, 7, 0.1, 30}, {40, 50, 8, 0.2, 60}};
    zonalstatistic::AddZoneRecords(in, io, 2);
    EXPECT_EQ(io[0].n, 11);
    EXPECT_EQ(io[0].sx, 22);
    EXPECT_EQ(io[0].RelCellSum, 33);
    EXPECT_EQ(io[1].sx, 55);
    EXPECT_EQ(io[1].zonenwert, 8);  // code and area fraction stay
    EXPECT_EQ(io[1].rel, 0.2);
}

// The sums do not depend on the order of the cells: values whose double sums lose their small parts
// differently in every order give the same table added forwards, backwards and through a plan of the
// cells (with a weight grid), and each zone mean is the exact sum rounded once.
TEST(ZonalStatistic, SumsAreExactWhateverTheOrderOfTheCells) {
    const int rows = 3, cols = 4;
    memory_handling mh;
    double** weights = mh.matrix(1, rows, 1, cols, rows);
    double** grid = mh.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            weights[r][c] = (r == 2 && c == 2) ? -9999.0 : 2.0;
            grid[r][c] = 0.25 * (r * cols + c);
        }
    // Near 1e17 neighbouring doubles are 16 apart, so a small value added while such a number is
    // in the sum is rounded away. Each large value has its negative in the same zone, so an exact
    // sum must still show the small ones.
    grid[1][1] = 1e17;
    grid[3][2] = -1e17;
    grid[2][3] = 3e16;
    grid[3][4] = -3e16;
    auto zoneOf = [](int, int c) { return c <= 2 ? 1 : 2; };
    enum Order { kForwards, kBackwards, kPlanned };
    std::vector<std::string> tables;
    std::vector<double> zoneOneMeans, zoneOneWeights;
    for (Order order : {kForwards, kBackwards, kPlanned}) {
        ScratchDir dir;
        auto zones = MakeZones({1, 2});
        int err = -1;
        zonalstatistic s(err, nullptr, weights, rows, cols, zones.data(), 2, 2001, 12, dir.file("o.txt"), "", {},
                         false);
        ASSERT_EQ(err, 0);
        s.WriteHeader("o", "t", nullptr, 0);
        std::vector<zonalstatistic::PlannedCell> plan;
        zonalstatistic::PlanTotals totals;
        // The plan runs through the rows downwards and the columns upwards, an order that matches
        // neither of the two AddValue passes.
        for (int r = rows; r >= 1; --r)
            for (int c = 1; c <= cols; ++c) s.PlanCell(plan, r, c, zoneOf(r, c));
        // The totals belong to exactly this list of cells, so they are taken once the plan is
        // complete and before any step adds it.
        s.SumPlan(plan, totals);
        s.BeginStep();
        if (order == kPlanned) {
            s.AddPlanned(plan, totals, grid);
        } else {
            for (int k = 0; k < rows * cols; ++k) {
                const int i = order == kForwards ? k : rows * cols - 1 - k;
                // Turns the running number back into 1-based row and column. With four columns, i
                // = 5 is row 2, column 2.
                const int r = 1 + i / cols, c = 1 + i % cols;
                s.AddValue(r, c, zoneOf(r, c), grid[r][c], 1);
            }
        }
        s.EndStep(2020, 1, 1, 0, 0, 1);
        // The mean is taken from the records between EndStep, which fills them, and Release. It is
        // therefore compared as a full double and not as the 12 decimals of the table.
        zoneOneMeans.push_back(zones[1].sx / zones[1].RelCellSum);
        zoneOneWeights.push_back(zones[1].RelCellSum);
        s.Release();
        tables.push_back(ReadFile(dir.file("o.txt")));
    }
    EXPECT_EQ(tables[1], tables[0]);
    EXPECT_EQ(tables[2], tables[0]);
    // zone 1: 1e17 and -1e17 cancel, 1.5, 2.25 and 3.25 weigh 2, 2.5 at the weight nodata 1
    for (std::size_t k = 0; k < 3; ++k) {
        // 2 * (1.5 + 2.25 + 3.25) + 1 * 2.5 = 16.5, and the weights are 5 * 2 + 1 = 11. The two
        // large cells add nothing to the sum but still count in the weight.
        EXPECT_EQ(zoneOneMeans[k], 16.5 / 11) << k;
        EXPECT_EQ(zoneOneWeights[k], 11) << k;
    }
    mh.FreeMatrix(weights, 1, rows, 1, cols, rows);
    mh.FreeMatrix(grid, 1, rows, 1, cols, rows);
}

// A plan long enough to be added in partial sums gives the table of the cells added one by one, with
// values that lose their small parts in any double sum.
TEST(ZonalStatistic, LongPlansGiveTheSumsOfSingleCells) {
    // 40 * 50 = 2000 cells. Every third column holds multiples of 1e16 and the others values near
    // 1, so the result would depend on the grouping if the partial sums were rounded.
    const int rows = 40, cols = 50;
    memory_handling mh;
    double** grid = mh.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            grid[r][c] = ((r * 7 + c * 13) % 17 - 8) * ((c % 3 == 0) ? 1e16 : 0.1) + 1.0 / c;
    auto zoneOf = [](int r, int c) { return (r + c) % 3 == 0 ? 2 : 1; };
    std::vector<std::string> tables;
    for (bool planned : {false, true}) {
        ScratchDir dir;
        auto zones = MakeZones({1, 2});
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 0, 0, zones.data(), 2, 2001, 15, dir.file("o.txt"), "", {}, false);
        ASSERT_EQ(err, 0);
        s.WriteHeader("o", "t", nullptr, 0);
        std::vector<zonalstatistic::PlannedCell> plan;
        zonalstatistic::PlanTotals totals;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) s.PlanCell(plan, r, c, zoneOf(r, c));
        // Plan and totals are built once and used for both steps, because they depend on the cells
        // and weights and not on the grid values.
        s.SumPlan(plan, totals);
        for (int step = 0; step < 2; ++step) {
            s.BeginStep();
            if (planned)
                s.AddPlanned(plan, totals, grid);
            else
                for (int r = rows; r >= 1; --r)
                    for (int c = cols; c >= 1; --c) s.AddValue(r, c, zoneOf(r, c), grid[r][c], 1);
            s.EndStep(2020, 1, 1, step, 0, 1);
            grid[3][3] += 0.5;  // the second step sees a changed cell
        }
        s.Release();
        tables.push_back(ReadFile(dir.file("o.txt")));
        grid[3][3] -= 1.0;
    }
    EXPECT_EQ(tables[1], tables[0]);
    mh.FreeMatrix(grid, 1, rows, 1, cols, rows);
}

// A plan added in slices (shares, as threads add them, merged in any order) with the plan's totals
// gives the table of the whole plan added at once: weights, cancelling values, a zone with no cell in
// some slices, empty and uneven slices.
TEST(ZonalStatistic, PlansAddedInSlicesGiveTheTableOfTheWholePlan) {
    const int rows = 12, cols = 9;
    memory_handling mh;
    double** grid = mh.matrix(1, rows, 1, cols, rows);
    double** weights = mh.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            grid[r][c] = ((r * 5 + c * 3) % 11 - 5) * (c % 4 == 0 ? 1e16 : 0.3) + 1.0 / (r + c);
            weights[r][c] = (r + c) % 5 == 0 ? -9999.0 : 0.5 + 0.25 * (c % 3);
        }
    // zone 3 only in the last two rows, so that most slices hold none of its cells
    auto zoneOf = [](int r, int c) { return r > 10 ? 3 : 1 + (r + c) % 2; };
    // Empty bounds add the plan in one call. Otherwise each pair of neighbouring bounds is a
    // half-open slice, so {0, n / 2, n} adds cells 0 to n / 2 - 1 and then the rest.
    auto run = [&](const std::vector<std::size_t>& bounds, const std::string& path) {
        auto zones = MakeZones({1, 2, 3});
        int err = -1;
        zonalstatistic s(err, nullptr, weights, rows, cols, zones.data(), 3, 2001, 15, path, "", {}, false);
        EXPECT_EQ(err, 0);
        s.WriteHeader("w", "t", nullptr, 0);
        std::vector<zonalstatistic::PlannedCell> plan;
        zonalstatistic::PlanTotals totals;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) s.PlanCell(plan, r, c, zoneOf(r, c));
        s.SumPlan(plan, totals);
        for (int step = 0; step < 2; ++step) {
            s.BeginStep();
            if (bounds.empty()) {
                s.AddPlanned(plan, totals, grid);
            } else {
                std::vector<zonalstatistic::Share> shares;
                for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
                    shares.push_back(s.MakeShare());
                    s.AddPlannedShare(plan, bounds[k], bounds[k + 1], grid, shares.back());
                }
                // Merging in reverse shows that the shares need no fixed order.
                for (auto it = shares.rbegin(); it != shares.rend(); ++it) s.AddShare(*it);
                // The slices bring in only the values, so the totals of the whole plan are added
                // once after them. Adding them per slice would count the weights several times and
                // make the means too small.
                s.AddPlanTotals(totals);
            }
            s.EndStep(2020, 1, 1, step, 0, 1);
            grid[2][4] += 0.5;
        }
        s.Release();
        grid[2][4] -= 1.0;
        return ReadFile(path);
    };
    ScratchDir dir;
    const std::string whole = run({}, dir.file("whole.txt"));
    // Three header lines and two steps. This makes sure that the comparison below is not between
    // two tables without data.
    ASSERT_EQ(Lines(whole).size(), 5u);
    const std::size_t n = static_cast<std::size_t>(rows * cols);
    // The bounds must start at 0, end at n and never fall, so that each cell is added exactly
    // once. Repeated bounds such as 0, 0 and 7, 7 make empty slices.
    const std::vector<std::vector<std::size_t>> splits = {
        {0, n}, {0, n / 2, n}, {0, 0, 7, 7, 50, n}, {0, 1, 2, 3, n - 1, n}, {0, 13, 26, 39, 52, 65, 78, 91, n}};
    for (const auto& bounds : splits) EXPECT_EQ(run(bounds, dir.file("slices.txt")), whole) << bounds.size();
    mh.FreeMatrix(grid, 1, rows, 1, cols, rows);
    mh.FreeMatrix(weights, 1, rows, 1, cols, rows);
}

// A writer whose owner fills the records itself (no cell added) writes the owner's records; a zone no
// cell was added to keeps them beside zones that got cells.
TEST(ZonalStatistic, RecordsFilledByTheirOwnerAreKept) {
    ScratchDir dir;
    auto zones = MakeZones({1, 2});
    int err = -1;
    zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 2, 2001, 2, dir.file("q.txt"), "", {}, false);
    ASSERT_EQ(err, 0);
    s.WriteHeader("q", "t", nullptr, 0);
    s.BeginStep();
    // The records are filled after BeginStep, since opening a step clears them. The fields give
    // the means 7 / 2 = 3.5 and 3 / 1 = 3.0, and the average pools them to 10 / 3.
    zones[1] = ZoneRecord{2, 7, 1, 0.5, 2};
    zones[2] = ZoneRecord{1, 3, 2, 0.5, 1};
    s.EndStep(2020, 1, 1, 0, 0, 1);
    s.BeginStep();
    zones[2] = ZoneRecord{1, 5, 2, 0.5, 1};
    // Zone 1 now gets a cell, so its sums come from AddValue, while zone 2 keeps the record its
    // owner has just set. The average combines both sources: (4 + 5) / 2 = 4.5.
    s.AddValue(1, 1, 1, 4.0, 1);
    s.EndStep(2020, 1, 1, 1, 0, 1);
    s.Release();
    auto lines = Lines(ReadFile(dir.file("q.txt")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(Values(lines[3]), (std::vector<double>{3.5, 3.0, 3.33}));  // 10 / 3 with 2 decimals
    EXPECT_EQ(Values(lines[4]), (std::vector<double>{4.0, 5.0, 4.5}));
}

// Cells added to shares apart (as threads do) and then put into the step give the table of the same
// cells added one by one, byte for byte, however the cells are split; an inactive writer's share is
// empty and takes nothing.
TEST(ZonalStatistic, SharesAddedApartGiveTheTableOfAddValue) {
    auto valueOf = [](int r, int c) { return 1e16 * ((r + c) % 2) + 0.1 * r - 0.37 * c; };
    // A split of 0 adds the cells straight to the writer and gives the reference table. Other
    // values spread the same cells over that many shares.
    auto run = [&](int split, const std::string& path) {
        auto zones = MakeZones({1, 2, 3});
        int err = -1;
        zonalstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), 3, 2001, 99, path, "", {}, false);
        EXPECT_EQ(err, 0);
        s.WriteHeader("w", "t", nullptr, 0);
        for (int t = 1; t <= 2; ++t) {
            s.BeginStep();
            // The shares are made anew in each step, so sums already merged in the first step
            // cannot enter the second.
            std::vector<zonalstatistic::Share> shares;
            for (int k = 0; k < split; ++k) shares.push_back(s.MakeShare());
            for (int r = 1; r <= 20; ++r)
                for (int c = 1; c <= 20; ++c) {
                    const int z = 1 + (r * c) % 3;
                    if (split == 0) {
                        s.AddValue(r, c, z, valueOf(r, c) * t, 1.0 + c % 2);
                    } else {
                        // The formula scatters neighbouring cells over different shares, so no
                        // share holds a closed block of the grid.
                        s.AddValue(shares[static_cast<std::size_t>((r * 7 + c) % split)], r, c, z, valueOf(r, c) * t,
                                   1.0 + c % 2);
                    }
                }
            // The shares have to be merged before EndStep, which closes the sums of the step.
            for (auto it = shares.rbegin(); it != shares.rend(); ++it) s.AddShare(*it);
            s.EndStep(2020, 1, 1, t, 0, 1);
        }
        s.Release();
        return ReadFile(path);
    };
    ScratchDir dir;
    const std::string direct = run(0, dir.file("direct.txt"));
    ASSERT_EQ(Lines(direct).size(), 5u);
    for (int split : {1, 3, 8}) EXPECT_EQ(run(split, dir.file("split.txt")), direct) << split;
    // switched off: no share to add to
    auto zones = MakeZones({1});
    int err = -1;
    // Code 0 switches the writer off. Its share has no sums to index, so AddValue and AddShare
    // must accept an empty share and leave it empty.
    zonalstatistic off(err, nullptr, nullptr, 1, 1, zones.data(), 1, 0, 5, dir.file("off.txt"), "", {}, false);
    zonalstatistic::Share share = off.MakeShare();
    EXPECT_TRUE(share.sums.empty());
    off.AddValue(share, 1, 1, 1, 5, 1);
    off.AddShare(share);
    EXPECT_TRUE(share.sums.empty());
}
