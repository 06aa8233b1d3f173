#pragma once
// The river of one subbasin as the soil columns see it: channel routing writes its flows and tracer
// concentrations, the unsaturated zone the river infiltration it took. One record per subbasin index
// 0..m (record 0 carries no channel); the table exists only with the groundwater model. The layout is
// sent between processes as it stands, so fields keep their order and types.

struct RiverExchangeRecord {
    double flow_mm[10] = {};             // [0] routed flow in mm per step; [1..9] tracer concentrations
    double flowm3s = 0;                  // routed discharge (m3/s)
    double speed = 0;                    // flow velocity (m/s)
    double catchmentArea = 0;            // km2
    double infiltrationSubstep = 0;      // m3 taken by the soil in the current sub-step
    double infiltrationStep = 0;         // m3 of the step: sum of the sub-step values / sub-step count
    int descriptionIndex = 0;            // routing description owning the channel; 0: no channel
    int channelIndex = 0;                // channel within that description
};
