// Sums of single cells' contributions in cell order: the processes' lists arrive in rank order (the
// highest rank may hold the top rows), yet the sums are the serial ones bit for bit, where adding
// the processes' partial sums rounds differently.
#include "unsatzone/cellcontributions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using namespace teval::unsatzone;

struct Sum {
    double n = 0, sx = 0, rcs = 0;
};

struct Cell {
    int row, col;
    double v;
};

// adds the contributions into sums[record]
void AddAll(const std::vector<double>& cells, std::vector<Sum>& sums) {
    std::vector<std::size_t> order;
    AddInCellOrder(cells, order, [&](int record, int, int, double n, double sx, double rcs, bool withSx) {
        Sum& s = sums.at(static_cast<std::size_t>(record));
        s.n += n;
        if (withSx) s.sx += sx;
        s.rcs += rcs;
    });
}

TEST(CellContributions, ProcessListsInAnyRankOrderGiveTheSerialSums) {
    // 1e16 + 1 + 1 rounds to 1e16 cell by cell, but to 1e16 + 2 when the two ones are summed apart
    struct Case {
        const char* name;
        std::vector<std::vector<Cell>> processes;  // in rank order
    };
    const std::vector<Case> cases = {
        {"one process", {{{1, 1, 1e16}, {1, 2, 1}, {2, 1, 1}}}},
        {"top rows on the higher rank", {{{2, 1, 1}, {3, 4, 1}}, {{1, 1, 1e16}}}},
        {"a row split between processes", {{{1, 2, 1}, {1, 3, 1}}, {{1, 1, 1e16}}}},
        {"three processes, highest first in rows", {{{3, 1, 1}}, {{2, 7, 1}}, {{1, 9, 1e16}}}},
    };
    for (const Case& c : cases) {
        std::vector<Cell> serial;
        std::vector<double> gathered;
        double naive = 0;  // the processes' partial sums added in rank order
        for (const auto& p : c.processes) {
            double partial = 0;
            for (const Cell& x : p) {
                AppendContribution(gathered, x.row, x.col, 0, 1, 1, 1, x.v, 1);
                partial += x.v;
                serial.push_back(x);
            }
            naive += partial;
        }
        std::sort(serial.begin(), serial.end(),
                  [](const Cell& a, const Cell& b) { return a.row < b.row || (a.row == b.row && a.col < b.col); });
        double expected = 0;
        for (const Cell& x : serial) expected += x.v;
        std::vector<Sum> sums(1);
        AddAll(gathered, sums);
        EXPECT_EQ(sums[0].sx, expected) << c.name;
        EXPECT_EQ(sums[0].n, static_cast<double>(serial.size())) << c.name;
        if (c.processes.size() > 1) {
            EXPECT_NE(naive, expected) << c.name << ": the fixture does not round apart";
        }
    }
}

TEST(CellContributions, OneCellsContributionsKeepTheirOrderAndAreaOnlyLeavesSx) {
    // cell (2,1) of process 1 adds 1e16 then 1 then 1 to record 0: in that order the ones vanish;
    // an area-only contribution (negative subbasin) adds its weights, never its sx
    std::vector<double> cells;
    AppendContribution(cells, 3, 1, 1, 2, 4, 0.5, -0.0, 0.5);  // process 0
    AppendContribution(cells, 2, 1, 0, 1, 1, 1, 1e16, 1);       // process 1
    AppendContribution(cells, 2, 1, 0, 1, 1, 1, 1, 1);
    AppendContribution(cells, 2, 1, 0, 1, 1, 1, 1, 1);
    AppendContribution(cells, 2, 1, 1, -2, 4, 0.25, 7, 0.25);
    std::vector<Sum> sums(2);
    sums[1].sx = -0.0;
    std::vector<int> subbasins, zones;
    std::vector<std::size_t> order;
    AddInCellOrder(cells, order, [&](int record, int s, int z, double n, double sx, double rcs, bool withSx) {
        subbasins.push_back(s);
        zones.push_back(z);
        Sum& t = sums.at(static_cast<std::size_t>(record));
        t.n += n;
        if (withSx) t.sx += sx;
        t.rcs += rcs;
    });
    EXPECT_EQ(sums[0].sx, 1e16);
    EXPECT_EQ(sums[0].n, 3);
    EXPECT_EQ(sums[1].n, 0.75);
    EXPECT_EQ(sums[1].rcs, 0.75);
    EXPECT_EQ(sums[1].sx, 0.0);
    EXPECT_TRUE(std::signbit(sums[1].sx)) << "an area-only contribution changed sx";
    EXPECT_EQ(subbasins, (std::vector<int>{1, 1, 1, 2, 2}));
    EXPECT_EQ(zones, (std::vector<int>{1, 1, 1, 4, 4}));
}

}  // namespace
