// The river exchange records of the routing: the infiltration the soil leaves in a record is taken
// from its reach within the step (and the reach's written value holds it), and every step leaves the
// reach's flow, discharge and velocity.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "routing/abflussmodell.h"
#include "tests/routing/routing_fixture.h"

using routingtest::Basin;

namespace {

ModelDate Hour(int h) { return ModelDate{0, h % 24, 1 + h / 24, 1, 2020}; }

struct RiverRun {
    Basin b;
    std::vector<RiverExchangeRecord> river = std::vector<RiverExchangeRecord>(4);
    std::vector<double> q = {0, 0.4, 0.7, 0.2};
    double* rows[1] = {q.data()};
    std::unique_ptr<abflussmodellklasse> m;
    RiverRun() {
        b.Replace("2       method", "1       method");
        m = b.MakeOk();
        m->SetRunoffInput(rows);
        m->InitRouting();
        m->SetRiverflowTable(river.data());
    }
};

}  // namespace

TEST(RiverExchange, InfiltrationLeavesTheReachAndRecordsHoldTheStepsFlow) {
    RiverRun dry, wet;
    // the set-up enters the reaches of TG 30: OL 10 and OL 20, description 1, channels 1 and 2
    for (int g : {1, 2}) {
        EXPECT_EQ(wet.river[static_cast<std::size_t>(g)].descriptionIndex, 1);
        EXPECT_EQ(wet.river[static_cast<std::size_t>(g)].channelIndex, g);
        EXPECT_EQ(wet.river[static_cast<std::size_t>(g)].catchmentArea, 3);
    }
    EXPECT_EQ(wet.river[3].descriptionIndex, 0) << "the description's own subbasin has no reach";
    dry.m->RoutingStep(Hour(0));
    wet.m->RoutingStep(Hour(0));
    ASSERT_GT(wet.river[1].flowm3s, 0);
    const double dt = 60;
    // a reach whose flow fell below what the soil took of the flow of the step before (share above 1)
    // gives what entered it and owes the rest, which the next step's inflow gives first
    for (double share : {0.25, 1.5}) {
        SCOPED_TRACE(share);
        // the soil leaves the step's infiltration, summed over the processes, as m3/s
        const double x = share * wet.river[1].flowm3s;
        wet.river[1].infiltrationSubstep = x;
        wet.river[1].infiltrationStep = 0.5;  // the soil's running sum: not the routing's
        dry.m->RoutingStep(Hour(1));
        wet.m->RoutingStep(Hour(1));
        const int O = wet.m->SubIntervals();
        const double asked = x * 60 * dt / 3000;  // mm over the reach's 3 km2
        const double owed = std::max(0.0, asked - 0.4);
        const double taken = (dry.m->Description(1)->StepBalance(1).inflow[0] -
                              wet.m->Description(1)->StepBalance(1).inflow[0]) /
                             O * 3 * 1000;
        EXPECT_NEAR(taken, (asked - owed) * 3000, 1e-12 * x * 60 * dt);
        EXPECT_NEAR(wet.m->Flows().debt[1], owed, 1e-12);
        // OL 10 has no description of its own: its written value is the water that entered its reach
        EXPECT_DOUBLE_EQ(dry.m->RoutedDischarge(1), 0.4);
        EXPECT_NEAR(wet.m->RoutedDischarge(1), 0.4 - asked + owed, 1e-12);
        EXPECT_GE(wet.m->RoutedDischarge(1), 0);
        // the other reach keeps its water
        EXPECT_EQ(dry.m->Description(1)->StepBalance(2).inflow[0], wet.m->Description(1)->StepBalance(2).inflow[0]);
        for (RiverRun* r : {&dry, &wet}) {
            const RiverExchangeRecord& rec = r->river[1];
            EXPECT_EQ(rec.infiltrationSubstep, 0);
            EXPECT_EQ(rec.infiltrationStep, 0);
            // what the reach owes the soil may not take in the next step
            const double q = r->m->Flows().routedFlow[0][1] - r->m->Flows().debt[1];
            EXPECT_EQ(rec.flow_mm[0], q);
            EXPECT_DOUBLE_EQ(rec.flowm3s, q * 3 * 16.6666667 / dt);
            // the velocity of the table row whose depth range holds q
            const auto& t = r->m->Description(1)->GetChannel(1).table;
            std::size_t row = 1;
            while (row + 1 < t.depthPerStep.size() && t.depthPerStep[row] < q) ++row;
            if (row > 1 && t.depthPerStep[row] >= q) --row;
            EXPECT_EQ(rec.speed, t.velocity[row]);
        }
        if (owed > 0) {
            // the next step's inflow gives the debt first, though the soil takes nothing
            dry.m->RoutingStep(Hour(2));
            wet.m->RoutingStep(Hour(2));
            EXPECT_NEAR(wet.m->RoutedDischarge(1), 0.4 - owed, 1e-12);
            EXPECT_EQ(wet.m->Flows().debt[1], 0);
            EXPECT_EQ(wet.river[1].flow_mm[0], wet.m->Flows().routedFlow[0][1]);
        }
        // the runs go on alike
        dry.m->RoutingStep(Hour(2));
        wet.m->RoutingStep(Hour(2));
    }
}
