#pragma once
// What the channel routing hands the irrigation besides its withdrawal limits.
#include <vector>

// The routing targets: for every subbasin index the index of the subbasin whose routing description
// takes it as inflow (0 or less: none).
struct RoutingTargetRecord {
    std::vector<int> Descriptions;  // the routing's own order of its descriptions
    std::vector<int> Target;        // 1..U
};

// The routing's release record (abfrel); kept by the irrigation, never read there.
struct ReleaseRecord;
