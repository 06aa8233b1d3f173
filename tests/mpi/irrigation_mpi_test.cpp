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
    // The scratch directory must come before the stream and the registry before the settings:
    // members are built in this order, cs is made from dir, and the constructor body then stores
    // pointers to several of them in s.
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridRegistry registry;
    memory_handling mh;
    std::map<std::string, double**> grids;
    // Subbasin codes 1 and 2 lead to records 1 and 2. Record 0 stands for the whole basin, so both
    // vectors have three entries.
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords{3};
    // Rows count from 1, hence one extent more than there are rows; extent 0 belongs to no row.
    std::vector<RowExtent> extents{static_cast<std::size_t>(kRows) + 1, RowExtent{1, kCols}};
    std::vector<IrrigationTableEntry> table{3};
    SubModelSettings s;

    // Allocates a 1-based grid, fills it with one value and registers it under the name. Use each
    // name once per basin: a second call would replace the pointer in grids, and the destructor
    // would no longer free the first matrix.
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
        // Columns 1 and 2 stay in subbasin 1, columns 3 and 4 go to subbasin 2, and column 5 lies
        // outside the basin.
        for (int r = 1; r <= kRows; ++r) {
            z[r][3] = z[r][4] = 2;
            z[r][5] = ND;
        }
        const int P = teval::parallel::Size();
        double** regions = Add("MPIRegions", ND);
        Add("MPIHelper", 0);
        // The counter runs on across the row end, highest process first. With 3 processes row 1
        // gets 2, 1, 0, 2 and row 2 gets 1, 0, 2, 1, so both subbasins are spread over several
        // processes.
        int k = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) regions[r][c] = (P - 1 - k++ % P);
        // The basin has 8 valid cells of 1 km2. Each subbasin holds 4 of them, hence the share 0.5
        // below.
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
        // Element 0 only shifts the index to 1-based columns. Code 0 and code 9, which has no
        // table entry, must give no irrigation; the 1 in column 5 lies outside the basin and must
        // not count.
        const double row1[] = {0, 1, 2, 1, 0, 1}, row2[] = {0, 1, 9, 1, 2, 1};
        for (int c = 1; c <= kCols; ++c) {
            codes[1][c] = row1[c];
            codes[2][c] = row2[c];
        }
        // Lower than the 48 mm the table asks for under code 2, so those cells end at 30.
        Add("Max_Pumping", 30);
        Add("irrigation_amounts", 0);
        Add("SB_1_grid", 0.2);
        Add("SBLOW_grid", 0.15);
        Add("SBHIGH_grid", 0.3);
        Add("ETR2ETP", 0.9);
        Add("root_depth1", 0.5);
        // Entry 0 is no irrigation type; its code gives the number of entries that follow.
        table[0].code = 2;
        for (int i = 1; i <= 2; ++i) {
            IrrigationTableEntry& e = table[static_cast<std::size_t>(i)];
            e.method = 1;
            // Type 1 draws on surface water (origin 2), type 2 on groundwater (origin 1), so only
            // type 1 is cut by the river and reservoir limits.
            e.origin = i == 1 ? 2 : 1;
            e.tabcnt = 1;
            e.month = {0, 6};
            e.day = {0, 1};
            // On 1 June type 1 asks for 24 mm and type 2 for 48 mm; the step of 1440 minutes takes
            // the whole daily amount.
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
    // The bounds must be those used in Add. The body runs before the members are destroyed, so mh
    // is still there to free the matrices.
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
    // Index 0 is unused. Subbasin 1 may take 5 mm from its river; subbasin 2 may take 20 mm from
    // the river and 4 mm from reservoirs.
    std::vector<double> river{0, 5, 20}, reservoir{0, 0, 4}, riverTracer{0, 0, 0}, reservoirTracer{0, 0, 0};
    std::vector<double*> maxIrrigation{river.data(), riverTracer.data()};
    std::vector<double*> fromReservoirs{reservoir.data(), reservoirTracer.data()};
    RoutingTargetRecord targets;
    // Subbasin 1 drains into subbasin 2, so what is taken upstream lowers the limit downstream.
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
    // About 33.6 / 1.7 = 19.8 mm. Cells without river demand add nothing above the line but count
    // in the weights. The zero terms keep the order of adding, which the exact comparisons below
    // depend on.
    const double d1 = (24 * w[1][1] + 0 * w[1][2] + 24 * w[2][1] + 0 * w[2][2]) / (w[1][1] + w[1][2] + w[2][1] + w[2][2]);
    const double k1 = std::min(5.0, d1);
    // The river covers 5 of 19.8 mm, so every type 1 cell of subbasin 1 gets about a quarter of
    // its 24 mm.
    const double f1 = k1 / d1;
    const double d2 = (24 * w[1][3] + 0 * w[1][4] + 24 * w[2][3] + 0 * w[2][4]) / (w[1][3] + w[1][4] + w[2][3] + w[2][4]);
    // Reservoir water goes first, then the river up to the rest of the demand: min(20 - 5, 12.8 -
    // 4) = 8.8 mm. Demand is met in full and f2 is 1.
    const double f2 = (4 + std::min(20 - k1 * 0.5 / 0.5, d2 - 4)) / d2;
    const int rank = teval::parallel::Rank();
    double** regions = b.grids["MPIRegions"];
    double** a = b.grids["irrigation_amounts"];
    double** p = b.grids["precipitation"];
    const double expected[3][6] = {{0}, {0, 24 * f1, 30, 24 * f2, 0, 0}, {0, 24 * f1, 0, 24 * f2, 30, 0}};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
            // A process computes its own cells only, so the values of the others are not compared
            // here.
            if (regions[r][c] != rank) continue;
            EXPECT_EQ(a[r][c], expected[r][c]) << r << "," << c;
            // The irrigation is added to the 2 mm of precipitation.
            EXPECT_EQ(p[r][c], 2 + expected[r][c]) << r << "," << c;
        }
    // the subbasin results are the same everywhere
    const ZoneRecord* records = m.GetSurfaceWaterRecords();
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records[1].n, 4);
    EXPECT_EQ(records[1].sx, 24 * f1 * w[1][1] + 0 * w[1][2] + 24 * f1 * w[2][1] + 0 * w[2][2]);
    // The step overwrites the river limit with the share of the demand that was met, while the
    // reservoir entry keeps its 4 mm.
    EXPECT_EQ(river[1], k1 / d1);
    EXPECT_EQ(river[2], 1);
    EXPECT_EQ(reservoir[2], 4);
    // 5 mm over 4 km2 are 20 thousand m3; spread over 1440 minutes that is 20 / 86.4 = 0.23 m3/s
    // less flow.
    EXPECT_EQ(rivers[1].flowm3s, 10 - k1 * 8 * 0.5 / (0.06 * 1440));
    m.DeleteModule();
}

TEST(IrrigationDistributed, EveryProcessWritesTheStatePartOfOneProcessAndTakesItsOwnCellsBack) {
    // hourly method 3 from the river (type 1) and from groundwater (type 2) on every irrigated cell; the
    // routing's limits stand on process 0 only, as the routing works them out there
    auto hourly = [](Basin& basin) {
        for (int i = 1; i <= 2; ++i) {
            basin.table[static_cast<std::size_t>(i)].method = 3;
            basin.table[static_cast<std::size_t>(i)].tabcnt = 0;
        }
        basin.s.ControlFile = basin.dir.write("run.ctl.intern", "[irrigation]\n1\n60\ngw.stat 0\nsw.stat 0\n");
    };
    Basin b;
    hourly(b);
    // All values lie below SBLOW_grid (0.15) and differ from cell to cell, so an amount restored
    // to the wrong cell would show.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) b.grids["SB_1_grid"][r][c] = 0.1 + 0.01 * r + 0.001 * c;
    const int rank = teval::parallel::Rank();
    auto make = [&](Basin& basin, std::vector<double>& river, std::vector<double>& reservoir,
                    std::vector<double*>& rows, std::vector<double*>& reservoirRows, RoutingTargetRecord& targets) {
        // The caller owns the vectors passed in, because the model keeps pointers to them; they
        // must outlive it. EXPECT is used as ASSERT cannot stand in a lambda that returns a value.
        int status = -1;
        auto m = std::make_unique<irrigationclass>(status, basin.s);
        EXPECT_EQ(status, 0) << basin.cs.console.str();
        rows = {river.data()};
        reservoirRows = {reservoir.data()};
        targets.Target = {0, 2, 0};
        m->SetMaxIrrigation(rows.data(), reservoirRows.data());
        m->SetRoutingTargets(&targets);
        return m;
    };
    std::vector<double> river{0, 100, 100}, reservoir{0, 0, 0};
    std::vector<double*> rows, reservoirRows;
    RoutingTargetRecord targets;
    auto m = make(b, river, reservoir, rows, reservoirRows, targets);
    m->Step(0, 0, 1, 6, 2020);
    // in place: the model holds the arrays
    river.assign({0, rank == 0 ? 0.75 : -1, rank == 0 ? 3.5 : -1});
    // The -1 off process 0 would appear in the text if a process wrote its own limits instead of
    // those of process 0.
    reservoir.assign({0, 0, rank == 0 ? 2.25 : -1});
    std::string part = m->StateText();
    // process 0's text, the same on every process
    std::vector<char> zero(part.begin(), part.end());
    int size = static_cast<int>(zero.size());
    // The length goes first so that the others can size their buffers before the bytes arrive.
    teval::parallel::BroadcastInts(&size, 1);
    zero.resize(static_cast<std::size_t>(size));
    teval::parallel::BroadcastBytes(zero.data(), zero.size());
    EXPECT_EQ(part, std::string(zero.begin(), zero.end()));
    EXPECT_NE(part.find("0.75 3.5 (irrigation: river limit"), std::string::npos) << part;
    EXPECT_NE(part.find("0 2.25 (irrigation: reservoir limit"), std::string::npos) << part;
    // Six cells: four of code 1 and two of code 2 inside the basin.
    EXPECT_NE(part.find("6 (irrigation: cells whose amount goes on"), std::string::npos) << part;

    // a run on this many processes takes the part back: every cell goes on with its amount
    Basin second;
    hourly(second);
    // 0.2 lies between the low and high thresholds, so this step tests amounts carried over from
    // the first one.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) second.grids["SB_1_grid"][r][c] = b.grids["SB_1_grid"][r][c] = 0.2;
    std::vector<double> river2{0, 0, 0}, reservoir2{0, 0, 0};
    std::vector<double*> rows2, reservoirRows2;
    RoutingTargetRecord targets2;
    auto restarted = make(second, river2, reservoir2, rows2, reservoirRows2, targets2);
    restarted->ReadState(second.dir.write("storage.ftz_" + std::to_string(rank), part));
    if (rank == 0) {
        EXPECT_EQ(river2, river);
        EXPECT_EQ(reservoir2, reservoir);
    }
    // Ample limits again, the same for both models. The size stays 3, so the pointers the models
    // hold remain valid.
    for (auto* v : {&river, &river2}) v->assign({0, 100, 100});
    for (auto* v : {&reservoir, &reservoir2}) v->assign({0, 0, 0});
    m->Step(0, 1, 1, 6, 2020);
    restarted->Step(0, 1, 1, 6, 2020);
    double** regions = b.grids["MPIRegions"];
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (regions[r][c] != rank) continue;
            EXPECT_EQ(second.grids["irrigation_amounts"][r][c], b.grids["irrigation_amounts"][r][c]) << r << "," << c;
            // Keeps the comparison above from passing with zeros on both sides.
            if (b.grids["irrigation_codes"][r][c] == 1) {
                EXPECT_GT(b.grids["irrigation_amounts"][r][c], 0) << r << "," << c;
            }
        }
    m->DeleteModule();
    restarted->DeleteModule();
}

TEST(IrrigationDistributed, AStateFileWithoutThePartIsToldOnceByProcessZero) {
    // the last process's state file holds no part (on one process: the only file), the others' one
    Basin b;
    int status = -1;
    irrigationclass m(status, b.s);
    ASSERT_EQ(status, 0) << b.cs.console.str();
    std::vector<double> river{0, 0, 0}, reservoir{0, 0, 0};
    std::vector<double*> rows{river.data()}, reservoirRows{reservoir.data()};
    m.SetMaxIrrigation(rows.data(), reservoirRows.data());
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    // Two subbasins and no tracers, then the limits of subbasins 1 and 2, and no cells to go on.
    const std::string part =
        "2 0 (irrigation: subbasins and tracers of the limits of the next step)\n"
        "0.5 1 (irrigation: river limit maxirrig per subbasin, tracer 0)\n"
        "0 0 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 0)\n"
        "0 (irrigation: cells whose amount goes on: row, column, mm per step)\n";
    m.ReadState(b.dir.write("storage.ftz_" + std::to_string(rank),
                            "[snow_model]\n2 (number of subbasins)\n\n" + (rank == size - 1 ? std::string() : part)));
    if (rank == 0) {
        const std::string console = b.cs.console.str();
        const std::string said = "/storage.ftz_" + std::to_string(size - 1) +
                                 (size > 1 ? " of process " + std::to_string(size - 1) : std::string()) +
                                 " holds no irrigation part";
        EXPECT_NE(console.find(said), std::string::npos) << console;
        // First and last occurrence coincide, so the message stands there once; the check before
        // it rules out that both are missing.
        EXPECT_EQ(console.find("holds no irrigation part"), console.rfind("holds no irrigation part")) << console;
        EXPECT_EQ(console.find("FATAL"), std::string::npos) << console;
        // With several processes, process 0 has a part and takes its limits 0.5 and 1; alone it
        // has none and the zeros stay.
        EXPECT_EQ(river, (size > 1 ? std::vector<double>{0, 0.5, 1} : std::vector<double>{0, 0, 0}));
    }
    m.DeleteModule();
}
