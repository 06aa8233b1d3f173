#pragma once
// Records that the unsaturated zone, groundwater, irrigation and channel routing exchange per
// subbasin (river link). Arrays of them are indexed by subbasin 1..U; element 0 is unused.
#include <cstdint>
#include <vector>

// The river of one subbasin as the unsaturated zone and the channel routing share it: ten leading
// doubles, five further doubles and two integers. Only the fields the irrigation reads are named.
struct RiverExchangeRecord {
    double DischargeMm = 0;          // discharge of the subbasin's channel in mm per step
    double Leading[9] = {};          // the other leading values
    double DischargeM3s = 0;         // the channel's discharge in m3/s
    double Further2 = 0;
    double CatchmentAreaKm2 = 0;     // catchment area of the channel
    double Further4 = 0, Further5 = 0;
    int32_t RoutingDescription = 0;  // index of the subbasin's routing description; 0: none
    int32_t Integer2 = 0;
};

// The routing targets of the channel routing: for every subbasin index the index of the subbasin
// whose routing description takes it as inflow (0 or less: none).
struct RoutingTargetRecord {
    std::vector<int> Descriptions;  // the routing's own order of its descriptions
    std::vector<int> Target;        // 1..U
};

// The routing's release record (abfrel); kept by the irrigation, never read there.
struct ReleaseRecord;
