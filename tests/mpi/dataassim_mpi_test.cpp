// The reservoir rule of the data assimilation under mpirun: process 0 sets the lake's level, and the
// ponding water of the lake cells reaches the processes that own them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "tests/routing/dataassim_fixture.h"
#include "tests/routing/reservoir_fixture.h"

TEST(DataAssimilationDistributed, LakeLevelReachesTheOwnersOfTheLakeCells) {
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    // the square lake (cells at 400, 400.5, 401 and 401 m); its reservoir lives on process 0
    reservoirtest::Lake lake;
    lake.SquareLake();
    std::unique_ptr<SP_class> reservoir;
    if (rank == 0) reservoir = lake.Make(" 1 file = lake.txt V0 = 20000 C0 = 1 0 0 0 0 0 0 0 0");
    dataassimtest::Basin b(2, 2, 5);
    b.Register("ponding_storage", lake.ponding.get());
    b.Register("lake_codes", lake.lakeCodes.get());
    // the four cells dealt round robin, the highest process first
    meteotest::TestGrid& regions = b.Add("MPIRegions", 0);
    b.Add("MPIHelper", 0);
    b.lakeCells.assign(static_cast<std::size_t>(size) + 1, 0);
    for (int k = 0; k < 4; ++k) {
        const int owner = size - 1 - k % size;
        regions.get()[1 + k / 2][1 + k % 2] = owner;
        ++b.lakeCells[static_cast<std::size_t>(owner)];
    }
    if (reservoir) b.reservoirs.push_back(reservoir.get());
    // what the other processes hold before is stale
    if (rank != 0)
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) lake.ponding.get()[r][c] = -1;
    const std::string list = b.dir.write("levels.txt", dataassimtest::ListHeader() + "2020 1 1 3 400.73\n");
    auto m = b.MakeOk(dataassimtest::Section({dataassimtest::ReservoirRule(1, list)}));
    EXPECT_EQ(m->Rules().size(), rank == 0 ? 1u : 0u);
    m->DoAssimilation(0, 3, 1, 1, 2020);
    const double z[2][2] = {{400, 400.5}, {401, 401}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) {
            if (static_cast<int>(regions.get()[r][c]) != rank && rank != 0) continue;
            const double want = std::max(0.0, 400.73 - z[r - 1][c - 1]) * 1000;
            EXPECT_NEAR(lake.ponding.get()[r][c], want, 1e-9 * std::max(1.0, want)) << r << " " << c;
        }
    if (rank == 0) {
        EXPECT_EQ(reservoir->Level(), 400.73);
        EXPECT_NEAR(reservoir->Volume(), 1e4 * (0.73 + 0.23), 1e-9 * 1e4);
    }
    m->DeleteModule();
}
