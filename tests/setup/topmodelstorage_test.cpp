// The TOPMODEL root-zone storage when the root depth, and with it the capacity, changes.
#include "setup/topmodelstorage.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TopmodelStorage, CapacityChangesKeepOrAddTheWater) {
    struct Case {
        const char* what;
        double Q, R, V, S, I, partition;
        double added;  // water the change adds (mm)
    } cases[] = {
        {"shrinking root zone", 100, 60, 0.7, 50, 0.4, 0.9, 0},
        {"growing within the inactive store", 100, 130, 0.7, 50, 0.4, 0.9, 0},
        {"growing to the whole inactive store", 100, 150, 0.7, 50, 0.4, 0.9, 0},
        {"no inactive store yet, shrinking", 100, 80, 0.5, 0, 0, 1, 0},
        {"unchanged", 100, 100, 0.7, 50, 0.4, 0.9, 0},
        {"growing beyond the inactive store", 100, 180, 0.7, 50, 0.4, 0.9, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double V = c.V, S = c.S, I = c.I, partition = c.partition;
        teval::setup::AdjustTopmodelStorage(c.Q, c.R, V, S, I, partition);
        const double before = c.Q * c.V + c.S * c.I;
        EXPECT_NEAR(c.R * V + S * I, before + c.added, 1e-12 * before);
        // the total capacity of root zone and inactive store stays, except where it had to grow
        EXPECT_NEAR(c.R + S, std::max(c.Q + c.S, c.R), 1e-12 * c.R);
        EXPECT_GE(S, 0);
        EXPECT_GE(V, 0);
        EXPECT_LE(V, 1 + 1e-15);
        EXPECT_LE(I, 1 + 1e-15);
        // the saturated share of the root zone keeps its unsaturated part in mm
        EXPECT_NEAR((1 - partition) * c.R, (1 - c.partition) * c.Q, 1e-12 * c.Q);
    }
}

TEST(TopmodelStorage, BeyondTheInactiveStoreTheNewCapacityIsSaturated) {
    double V = 0.2, S = 10, I = 0.5, partition = 1;
    teval::setup::AdjustTopmodelStorage(100, 200, V, S, I, partition);
    EXPECT_EQ(S, 0);
    EXPECT_EQ(I, 1);
    // the root zone's and the inactive store's deficits stay; the rest of the new capacity is full
    EXPECT_NEAR((1 - V) * 200, (1 - 0.2) * 100 + (1 - 0.5) * 10, 1e-12);
}
