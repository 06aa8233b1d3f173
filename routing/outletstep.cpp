// The elements at the outlet in a description's step: the abstractions, then the reservoirs in
// series, and what the routing model asks of them as a whole.
#include "routing/routingclass.h"

// Appends to what the caller's list already holds, in order from the first to the last reservoir
// of the series. The pointers are borrowed: reservoirs_ keeps ownership, so the list must not
// outlive it.
void routingclass::CollectReservoirs(std::vector<OutletReservoir*>& list) const {
    for (const auto& r : reservoirs_) list.push_back(r.get());
}

void routingclass::FlushBuffers() {
    for (auto& a : abstractions_) a->FlushOutput();
    for (auto& r : reservoirs_) r->FlushOutput();
}

// Abstractions come first because the last reservoir has to cover their sum. Each reservoir then
// replaces the outlet's flow and concentrations with its own, so the next one in the series
// receives what the one before released.
void routingclass::RouteOutletElements(int own, bool dated, const ModelDate& date) {
    abstractionSum_ = 0;
    if (abstractions_.empty() && reservoirs_.empty()) return;
    const int O = subIntervals_;
    const int T = tracerCount_;
    auto& sif = flows_->subIntervalFlow;
    auto& rf = flows_->routedFlow;
    const std::size_t o = static_cast<std::size_t>(own);
    const double outletArea = basinArea_ / areaFactor_;
    const bool irrigated = irrigationTable_ && dated && maxirrigFromReservoirs_;
    // MmToDischarge gives m3/s, and dt_ * 60 seconds turn that into the volume of the step: 0.5
    // m3/s over 60 minutes is 1800 m3.
    const double irrigationVolume =
        irrigated ? dt_ * 60 * MmToDischarge(maxirrigFromReservoirs_[0][own], outletArea, dt_) : 0.0;
    std::vector<double>& values = abstractionValues_;
    // the slot of an internal inflow receives the abstracted discharge
    auto feedSlot = [&](int code, double q) {
        // Internal inflows sit behind the subbasins: with 12 subbasins, code 2 feeds slot 14. A
        // code beyond the arrays leaves the flows untouched.
        const std::size_t slot = static_cast<std::size_t>(subbasinCount_ + code);
        if (slot >= rf[0].size() || slot >= sif[0][1].size()) return;
        for (int k = 1; k <= O; ++k) {
            sif[0][static_cast<std::size_t>(k)][slot] = q;
            for (int t = 1; t <= T; ++t)
                sif[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)][slot] = rf[static_cast<std::size_t>(t)][o];
        }
        rf[0][slot] = q;
    };

    // 6. abstractions
    if (!abstractions_.empty()) {
        // With reservoirs, the last one's volume counts, less the irrigation already promised from
        // it, so the same water is not offered twice.
        availableWater_ = reservoirs_.empty()
                              ? rf[0][o]
                              : DischargeToMm((reservoirs_.back()->Volume() - irrigationVolume) / dt_ / 60, outletArea, dt_);
        for (auto& a : abstractions_) {
            // Mode 8 draws inside the reservoir's sub-steps. Its rate is known only after
            // WaterBalance, so its row and slot follow in the reservoir loop.
            if (a->Mode() == 8) continue;
            const double amount = a->ComputeAbstraction(rf, abstractionSum_, availableWater_, date);
            values[0] = MmToDischarge(amount, outletArea, dt_);
            for (int t = 1; t <= T; ++t)
                values[static_cast<std::size_t>(t)] =
                    reservoirs_.empty() ? rf[static_cast<std::size_t>(t)][o] : reservoirs_.back()->Concentration(t);
            if (dated) a->BufferOutputRow(date, values);
            // Without a reservoir the amount leaves the routed flow here. With one, the flow stays
            // whole and the last reservoir gives the water as its abstraction volume B;
            // subtracting here too would take it twice.
            if (reservoirs_.empty()) {
                rf[0][o] -= amount;
                for (int k = 1; k <= O; ++k) sif[0][static_cast<std::size_t>(k)][o] -= amount;
            }
            if (a->Mode() == 3 || a->Mode() == 6) feedSlot(a->Code(), values[0]);
        }
    }

    // 7. reservoirs in series at the outlet
    for (std::size_t i = 0; i < reservoirs_.size(); ++i) {
        OutletReservoir& res = *reservoirs_[i];
        const bool last = i + 1 == reservoirs_.size();
        // Only the last reservoir of the series pays for irrigation and abstractions, matching the
        // volume offered above.
        const double I = last && dated && irrigationTable_ ? irrigationVolume : 0.0;
        const double B = last && dated ? dt_ * 60 * MmToDischarge(abstractionSum_, outletArea, dt_) : 0.0;
        values[0] = MmToDischarge(rf[0][o], outletArea, dt_);
        for (int t = 1; t <= T; ++t) values[static_cast<std::size_t>(t)] = rf[static_cast<std::size_t>(t)][o];
        res.WaterBalance(*flows_, values, abstractions_, dt_, I, B, date);
        for (auto& a : abstractions_) {
            if (a->Mode() != 8) continue;
            values[0] = a->ReservoirRate();
            for (int t = 1; t <= T; ++t) values[static_cast<std::size_t>(t)] = res.Concentration(t);
            feedSlot(a->Code(), values[0]);
            if (date.year > 0) a->BufferOutputRow(date, values);
        }
        rf[0][o] = DischargeToMm(res.Outflow(), outletArea, dt_);
        for (int t = 1; t <= T; ++t) rf[static_cast<std::size_t>(t)][o] = res.Concentration(t);
        // A reservoir yields one mean outflow for the step, so every sub-interval gets the same
        // value.
        for (int t = 0; t <= T; ++t)
            for (int k = 1; k <= O; ++k)
                sif[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)][o] = rf[static_cast<std::size_t>(t)][o];
        if (dated) {
            if (last && maxirrigFromReservoirs_) {
                // The volume left is offered in the unit in which the start of this method reads
                // the table back, mm over the outlet area.
                maxirrigFromReservoirs_[0][own] = DischargeToMm(res.Volume() / 60 / dt_, outletArea, dt_);
                for (int t = 1; t <= T; ++t) maxirrigFromReservoirs_[t][own] = res.Concentration(t);
            }
            res.BufferOutputRow(date);
        }
    }
}
