#pragma once
// The model-wide flow arrays of the channel routing. Tracer t: 0 water (mm per step over the area of
// the flow index), 1..T concentrations. Flow index g: 1..n a subbasin's index in the zone ranking,
// n + c the slot of inflow c (and of the internal abstraction that feeds it).
#include <mutex>
#include <vector>

#include "framework/memory_handling.h"

struct RoutingFlows {
    // [t][g]: the step value of every flow index; n + ZL + AL + 3 entries per tracer
    std::vector<std::vector<double>> routedFlow;
    // [t][k][g]: the flow arriving at g in sub-interval k = 1..O (k = 0 unused); n + ZL + 1 per sub-interval
    std::vector<std::vector<std::vector<double>>> subIntervalFlow;
    // [t][g][p]: translation positions p = 1..O + elementCount of the channel that starts at g
    // (a SUMTRIB member's too, sized like its channel's); empty for flow indexes without channel
    std::vector<std::vector<std::vector<double>>> channelStorage;
    // [g], subbasins 1..n: the water that enters g's channel after the irrigation's river withdrawal of
    // the step, before an observed value replaces it (mean over the sub-intervals), where withdrawn[g]
    // says the withdrawal was made in this step
    std::vector<double> afterWithdrawal;
    std::vector<char> withdrawn;
};

// Observed discharge around the step: rows 0..20, row kCurrentObservedRow the record of the step,
// the rows before it the ten records before, the rows after it the ten after; columns 1..m as in the
// observed-discharge file. Empty without that file.
using ObservedRows = std::vector<std::vector<double>>;
constexpr int kObservedRowCount = 21;
constexpr int kCurrentObservedRow = 10;

namespace teval::routing {

// The memory the routing of the process takes with its channel tables and sub-interval arrays, counted
// before it is taken: a routing the machine cannot hold ends at once, naming its count, instead of being
// ended by the system when its pages are first written. Each plan holds its share until it is destroyed.
class MemoryPlan {
public:
    MemoryPlan() = default;
    MemoryPlan(const MemoryPlan&) = delete;
    MemoryPlan& operator=(const MemoryPlan&) = delete;
    ~MemoryPlan() {
        std::lock_guard<std::mutex> lock(Mutex());
        Total() -= own_;
    }
    // Adds the bytes to the plan; false when the plans of the process then exceed the machine's memory.
    bool Add(double bytes) {
        std::lock_guard<std::mutex> lock(Mutex());
        own_ += bytes;
        Total() += bytes;
        return Total() <= memory_handling::MachineMemory();
    }
    // The bytes of every plan alive.
    static double Sum() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Total();
    }

private:
    static double& Total() {
        static double total = 0;
        return total;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    double own_ = 0;
};

}  // namespace teval::routing
