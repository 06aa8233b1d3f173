#pragma once
// The model-wide flow arrays of the channel routing. Tracer t: 0 water (mm per step over the area of
// the flow index), 1..T concentrations. Flow index g: 1..n a subbasin's index in the zone ranking,
// n + c the slot of inflow c (and of the internal abstraction that feeds it).
#include <vector>

struct RoutingFlows {
    // [t][g]: the step value of every flow index; n + ZL + AL + 3 entries per tracer
    std::vector<std::vector<double>> routedFlow;
    // [t][k][g]: the flow arriving at g in sub-interval k = 1..O (k = 0 unused); n + ZL + 1 per sub-interval
    std::vector<std::vector<std::vector<double>>> subIntervalFlow;
    // [t][g][p]: translation positions p = 1..O + elementCount of the channel that starts at g
    // (a SUMTRIB member's too, sized like its channel's); empty for flow indexes without channel
    std::vector<std::vector<std::vector<double>>> channelStorage;
    // [g], subbasins 1..n: the water that enters g's channel after the irrigation's river withdrawal and
    // the river infiltration of the step, before an observed value replaces it (mean over the
    // sub-intervals), where withdrawn[g] says that water was taken from the reach in this step
    std::vector<double> afterWithdrawal;
    std::vector<char> withdrawn;
    // [g], subbasins 1..n: the water a reach still owes (mm per step over the area its flows refer to):
    // what the land took from it (irrigation, river infiltration, a reservoir's irrigation) beyond what
    // entered it. It is taken first from the reach's next inflows and lowers the limits the land reads.
    std::vector<double> debt;
};

// Observed discharge around the step: rows 0..20, row kCurrentObservedRow the record of the step,
// the rows before it the ten records before, the rows after it the ten after; columns 1..m as in the
// observed-discharge file. Empty without that file.
using ObservedRows = std::vector<std::vector<double>>;
constexpr int kObservedRowCount = 21;
constexpr int kCurrentObservedRow = 10;
