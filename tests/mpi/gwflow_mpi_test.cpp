// The groundwater model under mpirun: with the cells shared out in strips that split rows between
// processes, every process's cells take the same heads, balances, flows, baseflow and tracer
// concentrations, bit for bit, as the whole basin solved by one process, with both methods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "lateral/gwflow.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tests/common/testsupport.h"
#include "tests/mpi/strip_fixture.h"

namespace {

constexpr double ND = -9999;
constexpr int kRows = 9, kCols = 11;

// Rows lie end to end in one block of 10 × 12 doubles, and get() hands out row pointers, so cells
// are addressed [row][column] from 1 with row 0 and column 0 spare. The pointers lead into data,
// which must therefore never be resized.
struct Grid {
    explicit Grid(double v) : data((kRows + 1) * (kCols + 1), v), rows(kRows + 1) {
        for (int r = 0; r <= kRows; ++r) rows[r] = data.data() + r * (kCols + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

// Cuts off two corners and leaves a hole inside row 5: 3 + 3 + 1 = 7 cells, the number the test's
// cell count subtracts.
bool Outside(int r, int c) { return (r == 1 && c <= 3) || (r == kRows && c >= 9) || (r == 5 && c == 6); }

// One set of the model's inputs and the model over them; `strips` shares the cells out.
struct Model {
    GridRegistry registry;
    std::vector<std::unique_ptr<Grid>> grids;
    // Zone codes 1 and 2 index their own records; element 0 is filler, as in the other tables here
    // that are used from 1.
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(3);
    std::vector<RowExtent> extents = std::vector<RowExtent>(kRows + 1, RowExtent{1, kCols});
    std::vector<SoilTableEntry> soils = std::vector<SoilTableEntry>(2);
    std::vector<TracerInfo> tracers = std::vector<TracerInfo>(2);
    StatisticLinkTable links;
    // Declared last so that it is destroyed first, before the grids and tables whose addresses its
    // settings carry.
    std::unique_ptr<gwflowclass> m;

    // Registers a uniform grid under its name. Each Grid has its own allocation, so the returned
    // pointer stays valid while later calls make the vector grow.
    double** Add(const std::string& name, double v) {
        grids.push_back(std::make_unique<Grid>(v));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = grids.back()->get();
        return grids.back()->get();
    }

    Model(int method, testsupport::ScratchDir& dir, diagnostics_stream* ds, stripfixture::Basin* strips) {
        double** zone = Add("zones", 1);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) zone[r][c] = Outside(r, c) ? ND : (c <= 5 ? 1 : 2);
        double** ground = Add("[elevation_model]", 100);
        double** distance = Add("groundwater_distance", -2);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                ground[r][c] = 100 + 0.3 * r - 0.2 * c;
                // Varies between -1.5 and -1.7 so that cells side by side differ: at row 2, column
                // 3 the remainder is 23 % 5 = 3, which gives -1.65.
                distance[r][c] = -1.5 - 0.05 * ((r * 7 + c * 3) % 5);
            }
        Add("groundwater_recharge", 0);
        Add("soil_types", 1);
        Add("baseflow", 0);
        for (int l = 1; l <= 2; ++l) {
            const std::string n = std::to_string(l);
            Add("aquifer_thickness_" + n, 15);
            double** kx = Add("gw_k_x_" + n, 1e-4);
            Add("gw_k_y_" + n, 2e-4);
            Add("gw_storage_coeff_" + n, l == 1 ? 0.1 : 2e-3);
            double** h = Add("gw_boundary_fix_h_" + n, ND);
            double** q = Add("gw_boundary_fix_q_" + n, ND);
            if (l == 2) {
                // Only layer 2 gets irregular cells: two fixed heads on the right edge, one fixed
                // flow and one cell with a tenth of the conductivity.
                h[2][kCols] = h[3][kCols] = 97;
                q[6][3] = -2e-7;
                kx[4][4] = 1e-5;
            }
        }
        Add("gw_kolmation_1", 3e-8);
        soils[1].TotalDepth = 3;
        tracers[1].name = "chl";
        tracers[1].gwini = 1;
        tracers[1].statcode = 0;
        tracers[1].statext = "sta";
        tracers[1].gridext = "asc";
        zones[1].zonenwert = 1;
        zones[2].zonenwert = 2;
        SubModelSettings s;
        s.Messages = ds;
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zones.data();
        s.ZoneCount = 2;
        s.LargestZoneCode = 2;
        s.ncols = kCols;
        s.nrows = kRows;
        s.cellsize = 50;
        s.nodata = ND;
        s.SoilTable = &soils;
        s.OutputDirectory = dir.path() + "/";
        s.End.year = 2100;
        s.FirstRow = 1;
        s.LastRow = kRows;
        s.RowExtents = extents.data();
        // The inputs above are filled for all rows in both variants. Only here does the split
        // model learn of other processes, through the owner grid, its row range and the halo
        // lists; strips must outlive the model.
        if (strips) {
            const int i = registry.FindFreeIndex();
            registry[i].Name = "MPIRegions";
            registry[i].FileName = "MPIRegions";
            registry[i].Grid = strips->MPIRegions;
            s.FirstRow = strips->FirstRow;
            s.LastRow = strips->LastRow;
            s.RowExtents = strips->RowExtents;
            s.HaloSend = &strips->send;
            s.HaloReceive = &strips->receive;
            s.ProcessCellCounts = &strips->counts;
        } else {
            for (int r = 1; r <= kRows; ++r) {
                // Starts as an empty range, and first == 0 marks a row without a cell so far,
                // which works because columns count from 1. Row 1 ends as 4 to 11, while row 5
                // stays 1 to 11 and spans its hole.
                extents[r] = RowExtent{0, -1};
                for (int c = 1; c <= kCols; ++c)
                    if (!Outside(r, c)) {
                        if (extents[r].first == 0) extents[r].first = c;
                        extents[r].last = c;
                    }
            }
        }
        const std::string control = dir.write(
            "gw" + std::to_string(method) + ".ctl",
            "[groundwater_flow]\n1\n60\n" + std::to_string(method) +
                "\n9 maxiter: unconverged, the order of the sweep shows\n1e-12\n1\n0\n0\n2\n0 0\ncp.txt\n0\n"
                "h1\n0\nx1\n0\ny1\n0\nb1\n0\nh2\n0\nx2\n0\ny2\n0\nb2\n0\n");
        s.ControlFile = control;
        // Starts at a failing value, so a constructor that leaves it untouched is noticed.
        // ASSERT_EQ returns from the function and cannot be used in a constructor, hence
        // EXPECT_EQ.
        int status = -1;
        m = std::make_unique<gwflowclass>(status, s);
        EXPECT_EQ(status, 0);
        m->SetSubStepCount(2);
        m->InitTracerStatistics(status, 1, &tracers, links.Entries(), links.Count());
        EXPECT_EQ(status, 0);
        m->SetFlag(1);
    }
};

}  // namespace

// Every process solves the whole basin by itself and also its share of the split one, then
// compares the two on the cells it owns, so no reference results have to be sent around.
TEST(GroundwaterMpi, StripsGiveTheBitsOfTheWholeBasin) {
    testsupport::ScratchDir dir;
    // The rank in the name keeps the processes' diagnostics files apart.
    testsupport::CapturedStream cs(dir, 4, "diag" + std::to_string(teval::parallel::Rank()) + ".xml");
    stripfixture::Basin strips(kRows, kCols, Outside);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Model whole(method, dir, cs.ds.get(), nullptr);
        Model split(method, dir, cs.ds.get(), &strips);
        // With two sub-steps per step, k = 0, 1, 2 gives the second argument of StartStep as 1, 1,
        // 2: one full step and the first half of the next.
        for (int k = 0; k < 3; ++k) {
            // All processes advance the two models in the same order, so that the split model's
            // exchanges meet their counterparts.
            for (Model* x : {&whole, &split}) {
                x->m->StartStep(0, 1 + k / 2, 1, 1, 2020);
                x->m->Substep();
            }
            int compared = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    if (!strips.Own(r, c)) continue;
                    ++compared;
                    for (int l = 1; l <= 2; ++l)
                        for (auto g : {gwflowclass::kHead, gwflowclass::kBalance, gwflowclass::kFlowX,
                                       gwflowclass::kFlowY, gwflowclass::kLeakage}) {
                            const double a = whole.m->LayerGridOf(l, g)[r][c], b = split.m->LayerGridOf(l, g)[r][c];
                            // Comparing bytes is stricter than ==, which would let 0.0 pass for
                            // -0.0.
                            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                                << "sub-step " << k << " layer " << l << " grid " << g << " cell " << r << " " << c
                                << ": " << a << " " << b;
                        }
                    for (int l = 1; l <= 2; ++l) {
                        const double a = whole.m->TracerStorage(1, l)[r][c], b = split.m->TracerStorage(1, l)[r][c];
                        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "tracer, layer " << l << " cell " << r << " " << c;
                    }
                }
            EXPECT_GT(compared, 0);
            // The owned cells of all processes must add up to 99 - 7 = 92, so a cell that no
            // process compared shows up here. The sum is collective: every process has to reach
            // it.
            EXPECT_EQ(teval::parallel::AllReduceSumInt64(compared), kRows * kCols - 7);
        }
        // the baseflow the soil takes
        double** wb = nullptr;
        double** sb = nullptr;
        // Looks the grid up by name in each registry after the sub-steps; an entry's Name may be
        // unset and is tested before it is read.
        for (Model* x : {&whole, &split})
            for (int i = 1; i < kRegistryFull; ++i)
                if (x->registry[i].Name && *x->registry[i].Name == "baseflow") (x == &whole ? wb : sb) = x->registry[i].Grid;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (strips.Own(r, c)) {
                    EXPECT_EQ(std::memcmp(&wb[r][c], &sb[r][c], sizeof(double)), 0) << r << " " << c;
                }
        // The split model must also stop after the same number of iterations, not just arrive at
        // equal values.
        EXPECT_EQ(whole.m->Iterations(), split.m->Iterations());
    }
}
