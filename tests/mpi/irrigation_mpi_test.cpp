// The irrigation step under mpirun: every process works on its own cells, process 0 does the
// subbasin steps in the cell order of one process, and every result equals that of one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "framework/parallel.h"
#include "tests/common/testsupport.h"
#include "vegetation/irrigate.h"

namespace {

constexpr double ND = -9999;
constexpr int kRows = 2, kCols = 5;

// The two-subbasin basin of the serial tests; the cells dealt round-robin to the processes.
struct Basin {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    memory_handling mh;
    std::map<std::string, double**> grids;
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords{3};
    std::vector<RowExtent> extents{static_cast<std::size_t>(kRows) + 1, RowExtent{1, kCols}};
    std::vector<IrrigationTableEntry> table{3};
    SubModelSettings s;

    double** Add(const std::string& name, double value) {
        double** g = mh.matrix(1, kRows, 1, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = value;
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g;
        grids[name] = g;
        return g;
    }
    Basin() {
        double** z = Add("zones", 1);
        for (int r = 1; r <= kRows; ++r) {
            z[r][3] = z[r][4] = 2;
            z[r][5] = ND;
        }
        const int P = teval::parallel::Size();
        double** regions = Add("MPIRegions", ND);
        Add("MPIHelper", 0);
        int k = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) regions[r][c] = (P - 1 - k++ % P);
        zoneRecords[0].rel = 8;
        for (int j = 1; j <= 2; ++j) {
            zoneRecords[static_cast<std::size_t>(j)].zonenwert = j;
            zoneRecords[static_cast<std::size_t>(j)].rel = 0.5;
        }
        double** w = Add("RelCellArea", 1);
        // weights whose sum depends on the order of adding: only one-process cell order gives the
        // serial result
        w[1][1] = 0.1;
        w[1][2] = 0.1;
        w[2][1] = 1.3;
        w[2][2] = 0.2;
        w[2][3] = 1.3;
        Add("precipitation", 2);
        double** codes = Add("irrigation_codes", 0);
        const double row1[] = {0, 1, 2, 1, 0, 1}, row2[] = {0, 1, 9, 1, 2, 1};
        for (int c = 1; c <= kCols; ++c) {
            codes[1][c] = row1[c];
            codes[2][c] = row2[c];
        }
        Add("Max_Pumping", 30);
        Add("irrigation_amounts", 0);
        Add("SB_1_grid", 0.2);
        Add("SBLOW_grid", 0.15);
        Add("SBHIGH_grid", 0.3);
        Add("ETR2ETP", 0.9);
        Add("root_depth1", 0.5);
        table[0].code = 2;
        for (int i = 1; i <= 2; ++i) {
            IrrigationTableEntry& e = table[static_cast<std::size_t>(i)];
            e.method = 1;
            e.origin = i == 1 ? 2 : 1;
            e.tabcnt = 1;
            e.month = {0, 6};
            e.day = {0, 1};
            e.amount = {0, 24.0 * i};
        }
        s.Messages = cs.ds.get();
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zoneRecords.data();
        s.ZoneCount = 2;
        s.LargestZoneCode = 2;
        s.RowExtents = extents.data();
        s.ncols = kCols;
        s.nrows = kRows;
        s.FirstRow = 1;
        s.LastRow = kRows;
        s.cellsize = 1000;
        s.nodata = ND;
        s.MessageInterval = 0;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
        s.OutputDirectory = dir.path() + "/";
        s.IrrigationTable = &table;
        s.ControlFile = dir.write("run.ctl.intern", "[irrigation]\n1\n1440\ngw.stat 0\nsw.stat 0\n");
    }
    ~Basin() {
        for (auto& g : grids) mh.FreeMatrix(g.second, 1, kRows, 1, kCols, kRows);
    }
};

}  // namespace

TEST(IrrigationDistributed, EveryProcessEndsWithTheResultsOfOneProcess) {
    Basin b;
    int status = -1;
    irrigationclass m(status, b.s);
    ASSERT_EQ(status, 0) << b.cs.console.str();
    std::vector<double> river{0, 5, 20}, reservoir{0, 0, 4}, riverTracer{0, 0, 0}, reservoirTracer{0, 0, 0};
    std::vector<double*> maxIrrigation{river.data(), riverTracer.data()};
    std::vector<double*> fromReservoirs{reservoir.data(), reservoirTracer.data()};
    RoutingTargetRecord targets;
    targets.Target = {0, 2, 0};
    std::vector<RiverExchangeRecord> rivers(3);
    for (int j = 1; j <= 2; ++j) {
        rivers[static_cast<std::size_t>(j)].descriptionIndex = j;
        rivers[static_cast<std::size_t>(j)].flowm3s = 10.0 * j;
        rivers[static_cast<std::size_t>(j)].catchmentArea = 4.0 * j;
    }
    m.SetMaxIrrigation(maxIrrigation.data(), fromReservoirs.data());
    m.SetRoutingTargets(&targets);
    m.SetRiverExchangeRecords(rivers.data());
    m.Step(0, 0, 1, 6, 2020);

    // what one process computes: demands in cell order with the weights
    double** w = b.grids["RelCellArea"];
    const double d1 = (24 * w[1][1] + 0 * w[1][2] + 24 * w[2][1] + 0 * w[2][2]) / (w[1][1] + w[1][2] + w[2][1] + w[2][2]);
    const double k1 = std::min(5.0, d1);
    const double f1 = k1 / d1;
    const double d2 = (24 * w[1][3] + 0 * w[1][4] + 24 * w[2][3] + 0 * w[2][4]) / (w[1][3] + w[1][4] + w[2][3] + w[2][4]);
    const double f2 = (4 + std::min(20 - k1 * 0.5 / 0.5, d2 - 4)) / d2;
    const int rank = teval::parallel::Rank();
    double** regions = b.grids["MPIRegions"];
    double** a = b.grids["irrigation_amounts"];
    double** p = b.grids["precipitation"];
    const double expected[3][6] = {{0}, {0, 24 * f1, 30, 24 * f2, 0, 0}, {0, 24 * f1, 0, 24 * f2, 30, 0}};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (regions[r][c] != rank) continue;
            EXPECT_EQ(a[r][c], expected[r][c]) << r << "," << c;
            EXPECT_EQ(p[r][c], 2 + expected[r][c]) << r << "," << c;
        }
    // the subbasin results are the same everywhere
    const ZoneRecord* records = m.GetSurfaceWaterRecords();
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records[1].n, 4);
    EXPECT_EQ(records[1].sx, 24 * f1 * w[1][1] + 0 * w[1][2] + 24 * f1 * w[2][1] + 0 * w[2][2]);
    EXPECT_EQ(river[1], k1 / d1);
    EXPECT_EQ(river[2], 1);
    EXPECT_EQ(reservoir[2], 4);
    EXPECT_EQ(rivers[1].flowm3s, 10 - k1 * 8 * 0.5 / (0.06 * 1440));
    m.DeleteModule();
}
