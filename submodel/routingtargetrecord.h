#pragma once
// What the channel routing hands the irrigation besides its withdrawal limits.
#include <vector>

// The routing targets, per subbasin index 0..n of the routing's zone ranking.
struct RoutingTargetRecord {
    std::vector<int> Order;         // positions 1..: the tributary indexes in the order the descriptions name them (0: free)
    std::vector<int> Target;        // index of the subbasin whose routing description takes i as tributary (0: none)
    std::vector<int> Descriptions;  // number of the routing description whose outlet is subbasin i (0: none)
};

// The routing's areas per subbasin index 0..n (abfrel): the area fraction of the zone ranking (index 0
// the total area in km2), which a routing description replaces at its outlet by the fraction of its
// whole upstream catchment, and the description's area factor there (else 1). Kept by the irrigation.
struct ReleaseRecord {
    std::vector<double> RelativeArea;
    std::vector<double> Factor;
};
