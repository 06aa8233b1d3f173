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

TEST(RoutingDistributed, ProcessZeroReadsTheDescriptionsAndEveryProcessCountsItsLakeCells) {
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    Basin b;
    // every valid cell dealt round robin in row order, the highest process first
    double** regions = b.Add("MPIRegions", -9999);
    b.Add("MPIHelper", 0);
    double** zones = b.grids.at("zones")->get();
    int k = 0;
    for (int r = 1; r <= Basin::rows; ++r)
        for (int c = 1; c <= Basin::cols; ++c)
            if (zones[r][c] > -9999) regions[r][c] = size - 1 - k++ % size;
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
