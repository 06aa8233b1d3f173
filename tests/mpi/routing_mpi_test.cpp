// The channel routing's set-up under mpirun: process 0 alone reads the descriptions, every process
// hands the irrigation its records (zeros off process 0), and the lake cells of every process are
// counted, summed to all, and given process 0's ponding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/parallel.h"
#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"

using routingtest::Basin;

namespace {
// Every valid cell dealt round robin in row order, the highest process first ("MPIRegions").
double** DealCells(Basin& b, int size) {
    double** regions = b.Add("MPIRegions", -9999);
    b.Add("MPIHelper", 0);
    double** zones = b.grids.at("zones")->get();
    int k = 0;
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c)
            if (zones[r][c] > -9999) regions[r][c] = size - 1 - k++ % size;
    return regions;
}
}  // namespace

TEST(RoutingDistributed, ProcessZeroReadsTheDescriptionsAndEveryProcessCountsItsLakeCells) {
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    Basin b;
    double** regions = DealCells(b, size);
    double** zones = b.grids.at("zones")->get();
    // lake cells everywhere but in column 1; process 0's ponding differs from the others'
    double** lakes = b.Add("lake_codes", -9999);
    double** ponding = b.Add("ponding_storage", 0);
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 2; c <= Basin::cols; ++c) {
            lakes[r][c] = 1;
            ponding[r][c] = rank == 0 ? 100 * r + c : -1;
        }
    b.Add("real_transpiration0", 0);
    b.Add("precipitation", 0);
    b.lake = "[lake_model]\n1 lakes on\n0\n0\n0\n0 readgrids\n";

    auto m = b.MakeOk();
    EXPECT_EQ(m->GetMethod(), rank == 0 ? 2 : 0);
    EXPECT_EQ(m->RoutingActive(), rank == 0 ? 1 : 2);
    EXPECT_EQ(m->DescriptionCount(), rank == 0 ? 1 : 0);
    // the irrigation's records on every process, zeros off process 0
    ASSERT_NE(m->GetMaxIrrig(), nullptr);
    ASSERT_NE(m->GetMaxIrrigFromReservoirs(), nullptr);
    ASSERT_NE(m->GetRoutingTarget(), nullptr);
    ASSERT_NE(m->GetAbfrel(), nullptr);
    EXPECT_EQ(m->GetRoutingTarget()->Target.size(), 4u);
    EXPECT_EQ(m->GetRoutingTarget()->Target[1], rank == 0 ? 3 : 0);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(m->GetMaxIrrig()[0][i], 0);

    m->InitLakes();
    EXPECT_EQ(m->LakeModel(), 1);
    std::vector<int64_t> expected(static_cast<std::size_t>(size) + 1, 0);
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 2; c <= Basin::cols; ++c)
            if (zones[r][c] > -9999) ++expected[static_cast<std::size_t>(regions[r][c])];
    EXPECT_EQ(m->LakeCellsPerProcess(), expected);
    // every process's own lake cells hold process 0's ponding
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 2; c <= Basin::cols; ++c)
            if (zones[r][c] > -9999 && regions[r][c] == rank) {
                EXPECT_EQ(ponding[r][c], 100 * r + c) << r << " " << c;
            }
    m->DeleteModule();
}

TEST(RoutingDistributed, TheLakesReadFromTheStateFileReachTheCellsOfEveryProcess) {
    // process 0 alone reads the routing's block; the lake it sets from the volume read must give every
    // process's own cells their ponds, not leave them those of the set-up's V0 (which the next step
    // would gather back into the lake)
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    auto makeBasin = [&](Basin& b, const char* v0) {
        DealCells(b, size);
        double** zones = b.grids.at("zones")->get();
        double** lakes = b.Add("lake_codes", -9999);
        double** soilZones = b.Add("zonegrid_soilmodel", -9999);
        for (int r = 1; r <= Basin::rows; ++r)
            for (int c = 1; c <= Basin::cols; ++c) {
                soilZones[r][c] = zones[r][c];
                if (c >= 3 && zones[r][c] > -9999) lakes[r][c] = 1;
            }
        b.Add("[elevation_model]", 400);
        b.Add("max_ponding_storage", 2000);
        b.Add("ponding_storage", 0);
        b.Add("real_transpiration0", 0);
        b.Add("precipitation", 0);
        b.lake = "[lake_model]\n1 lakes on\n0 evaporation\n0 snow\n0 groundwater\n0 readgrids\n";
        b.Replace("end of the descriptions", std::string("SP 1 file = lake1.txt V0 = ") + v0 +
                                                 " C0 = 0 0 0 0 0 0 0 0 0\nend of the descriptions");
        b.routing += "[abstraction_rule_reservoir_1]\n2\n0 0\n2e7 1.5\n";
    };
    std::vector<std::vector<double>> q(1, std::vector<double>(4, 0.1));
    std::vector<double*> rows{q[0].data()};
    auto setUp = [&](Basin& b) {
        auto m = b.MakeOk();
        m->SetRunoffInput(rows.data());
        m->InitLakes();
        m->InitRouting();
        return m;
    };
    // the first run ends with its lake at V0 = 3e6 m3 and writes the block (process 0)
    Basin first;
    makeBasin(first, "3e6");
    const std::string state = first.dir.path() + "/state.ftz";
    {
        auto m = setUp(first);
        m->ReadStorageFile(state, 0);
        m->SetFlag(1);
        m->DeleteModule();
    }
    // the second run sets its lake up at 6e6 m3 and reads 3e6 m3 from the block
    Basin second;
    makeBasin(second, "6e6");
    auto m = setUp(second);
    if (rank == 0) second.dir.write("state.ftz", testsupport::ReadFile(state));
    m->ReadStorageFile(second.dir.path() + "/state.ftz", 1);
    double** zones = second.grids.at("zones")->get();
    double** regions = second.grids.at("MPIRegions")->get();
    double** ponding = second.grids.at("ponding_storage")->get();
    int n = 0;
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 3; c <= Basin::cols; ++c)
            if (zones[r][c] > -9999) ++n;
    // a flat lake of n cells of 1 km2: the depth is the volume over the area
    const double depth = 3e6 / (n * 1e6) * 1000;
    int own = 0;
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 3; c <= Basin::cols; ++c)
            if (zones[r][c] > -9999 && regions[r][c] == rank) {
                EXPECT_NEAR(ponding[r][c], depth, 1e-6) << r << " " << c;
                ++own;
            }
    EXPECT_GT(teval::parallel::AllReduceSumInt64(own), 0);
    m->DeleteModule();
}
