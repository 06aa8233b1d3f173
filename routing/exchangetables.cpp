// The river exchange records of a description's reaches: the channel area and numbers once, the
// routed flow, discharge and velocity after every step, for the soil columns by the rivers.
#include <algorithm>

#include "routing/routingclass.h"

using teval::routing::Channel;

void routingclass::SetRiverflowTable(RiverExchangeRecord* table, int number) {
    riverflowTable_ = table;
    if (!table || !flows_) return;
    const int grouped = counts_.ol + counts_.sumtrib;
    for (int i = 1; i <= grouped; ++i) {
        const Channel& c = channels_[static_cast<std::size_t>(i)];
        auto set = [&](int d) {
            if (d < 1) return;
            riverflowTable_[d].catchmentArea = c.area;
            riverflowTable_[d].descriptionIndex = number;
            riverflowTable_[d].channelIndex = i;
        };
        for (int member : c.members) set(FlowIndexOf(member));
        set(FlowIndexOf(c.code));
    }
    UpdateRiverflowTable();
}

void routingclass::UpdateRiverflowTable() {
    if (!riverflowTable_ || !flows_) return;
    const int grouped = counts_.ol + counts_.sumtrib;
    const auto& rf = flows_->routedFlow;
    for (int i = 1; i <= grouped; ++i) {
        const Channel& c = channels_[static_cast<std::size_t>(i)];
        auto update = [&](int d) {
            if (d < 1) return;
            RiverExchangeRecord& rec = riverflowTable_[d];
            double q = rf[0][static_cast<std::size_t>(d)];
            // what the reach owes the soil may not take in the next step
            const double owed = static_cast<std::size_t>(d) < flows_->debt.size() ? flows_->debt[static_cast<std::size_t>(d)] : 0.0;
            if (owed > 0) q = std::max(0.0, q - owed);
            rec.infiltrationSubstep = rec.infiltrationStep = 0;
            rec.flow_mm[0] = q;
            for (int t = 1; t <= tracerCount_ && t < 10; ++t) rec.flow_mm[t] = rf[static_cast<std::size_t>(t)][static_cast<std::size_t>(d)];
            rec.flowm3s = MmToDischarge(q, c.area, dt_);
            rec.speed = c.table.velocity[static_cast<std::size_t>(GetTableIndex(i, q))];
        };
        for (int member : c.members) update(FlowIndexOf(member));
        update(FlowIndexOf(c.code));
    }
}
