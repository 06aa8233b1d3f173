// The start of the channel routing: the flow arrays filled with the first runoff, internal inflows
// joined to their abstractions, every channel in the steady state of its flow, and the first runoff
// routed until the channels hold water along their whole length.
#include <cmath>

#include "routing/abflussmodell.h"

#include "framework/stepcost.h"
#include "framework/valuerange.h"

using teval::routing::ChannelTable;

// Fills the translation storage of every channel as if its present inflow had been running for a
// long time. It reads routedFlow, so the first runoff has to be there and SetFlowArrays must have
// been called; without flow arrays it does nothing.
void routingclass::InitChannelStorages() {
    if (!flows_) return;
    const int O = subIntervals_;
    const std::vector<std::vector<double>>& rf = flows_->routedFlow;
    for (int m = 1; m <= ChannelCount(); ++m) {
        ChannelTable& tb = channels_[static_cast<std::size_t>(m)].table;
        const int g = InflowIndexOf(m);
        if (g < 1) continue;
        // a tributary whose observed discharge replaces its routed one starts at the observed value,
        // as its translation positions do
        double q = rf[0][static_cast<std::size_t>(g)];
        // Only OL channels, numbered up to counts_.ol, can start from an observed value; SUMTRIB
        // channels keep the routed one.
        double observed = 0;
        if (m <= counts_.ol && ObservedValue(g, observed)) q = observed;
        // The discharge selects one row of the channel's table, and both the flood share and the
        // delay below come from that row.
        const int r = GetTableIndex(m, q);
        // both storages hold the steady state of the row's share
        const double f = tb.floodShare[static_cast<std::size_t>(r)];
        for (int s = 1; s <= static_cast<int>(tb.subChannelCount); ++s) {
            const std::size_t ss = static_cast<std::size_t>(s);
            for (int k = 1; k <= O; ++k) {
                const std::size_t kk = static_cast<std::size_t>(k);
                // Qaus takes the whole discharge and QausFlood the flood share of it: q = 5 mm and
                // f = 0.2 give 5 and 1 in every sub-interval.
                tb.Qaus[ss][kk] = q;
                tb.QausFlood[ss][kk] = f * q;
                for (int t = 1; t <= tracerCount_; ++t) {
                    // The concentration is the routed one even where q was replaced by an
                    // observation. Main channel and flood plain start equal, so there is no
                    // difference between them at the beginning.
                    const double c = rf[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
                    tb.concMain[ss][static_cast<std::size_t>(t)][kk] = c;
                    tb.concFlood[ss][static_cast<std::size_t>(t)][kk] = c;
                }
            }
            tb.qvzuq[ss] = f;
            // Each sub-channel has its own block of positions, and the last one in use lies the
            // row's delay behind the sub-intervals. With O = 4, a block length of 10 and a delay
            // of 3, sub-channel 1 gets 7 and sub-channel 2 gets 17.
            tb.lastPosition[ss] = O + tb.blockLength * (s - 1) + tb.delay[static_cast<std::size_t>(r)];
        }
    }
}

// Runs once the descriptions are set up, and its steps build on one another: first runoff, flow
// arrays, connections, steady state, then the warm-up passes. Entry 0 of descriptions is unused,
// so the loops begin at 1. With method 0 there is no routing and nothing is touched.
void abflussmodellklasse::InitRouting() {
    if (method == 0) return;
    const int n = ZoneCount;
    const int slots = n + totals.zl;
    const int T = tracerCount;
    std::vector<std::vector<double>>& rf = flows.routedFlow;

    // 1.-3. the first runoff, the inflow slots empty
    for (int t = 0; t <= T; ++t) {
        std::vector<double>& r = rf[static_cast<std::size_t>(t)];
        // Runoff that is absent, as a whole or for one tracer, counts as 0.
        for (int i = 1; i <= n; ++i) r[static_cast<std::size_t>(i)] = Qg && Qg[t] ? Qg[t][i] : 0.0;
        for (int i = n + 1; i <= slots; ++i) r[static_cast<std::size_t>(i)] = 0;
    }
    SetObservedDepthFactors();
    // Has to come before step 7: InitChannelStorages returns without filling anything as long as
    // its description has no flow arrays.
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->SetObservedDepthFactors(&observedDepth);
        descriptions[d]->SetFlowArrays(flows, observedRows, observedColumn);
        descriptions[d]->SetConnectionFlags(&connectionFlagMap);
        descriptions[d]->SetStepDecay(&stepDecay);
    }
    FillSubIntervals();

    // 4.-6. every internal inflow is fed by exactly one internal abstraction of another description
    if (msg) *msg << "checking connection of internal inflows and abstractions" << "[end-entry]";
    const std::string head = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    // The abstraction modes that feed an inflow of another description; abstractions of other
    // modes are passed over in both checks below.
    auto internal = [](int mode) { return mode == 3 || mode == 6 || mode == 8; };
    const int count = DescriptionCount();
    // Collects the codes of inflows whose abstraction belongs to a description routed later: an
    // inflow in description 2 is listed when description 5 feeds it, but not when description 1
    // does. Cleared first so that a repeated call does not list codes twice.
    inflowsFedLate.clear();
    for (int d = 1; d <= count; ++d) {
        routingclass& inflowOwner = *descriptions[static_cast<std::size_t>(d)];
        const teval::routing::EntryCounts& c = inflowOwner.Counts();
        for (int k = 1; k <= c.zl; ++k) {
            if (inflowOwner.InflowMode(k) != kInflowIntern) continue;
            const int code = inflowOwner.InflowCode(k);
            bool found = false;
            // The search goes on after a match, since only a full pass over all abstractions shows
            // a second one with the same code, which ends the run.
            for (int f = 1; f <= count; ++f) {
                routingclass& source = *descriptions[static_cast<std::size_t>(f)];
                for (int l = 1; l <= source.AbstractionCount(); ++l) {
                    OutletAbstraction& a = source.Abstraction(l);
                    if (!internal(a.Mode()) || a.Code() != code) continue;
                    if (found)
                        ThrowFatal(msg,
                                   head + "in routing description " + std::to_string(f) + " for TG " +
                                       std::to_string(source.Code()) + ":\nInflow " + std::to_string(code) +
                                       " is already connected to an internal abstraction.\nEach abstaction (AL-element) "
                                       "must be conencted to exactly one internal inflow(ZL-element)\n",
                                   300);
                    if (source.Code() == inflowOwner.Code())
                        ThrowFatal(msg,
                                   head + "Abstraction AL " + std::to_string(a.Code()) + " from routing description " +
                                       std::to_string(f) + " and inflow ZL " + std::to_string(code) +
                                       " are both defined for the same routing-subbasin TG " +
                                       std::to_string(source.Code()) + ".\nthis is not allowed\n",
                                   301);
                    // Flow index of the first OL of the receiving description, or 0 when it has
                    // none.
                    const int firstChannel =
                        c.ol > 0 ? inflowOwner.FlowIndexOf(inflowOwner.GetChannel(1).code) : 0;
                    // The check after this loop relies on Connected() being true for each
                    // abstraction joined here.
                    a.ConnectInternalInflow(inflowOwner.FlowIndexOf(inflowOwner.Code()), firstChannel,
                                            inflowOwner.BasinArea(), inflowOwner.AreaFactor(),
                                            inflowOwner.BasinArea());
                    // routed after the inflow, the abstraction's water reaches it in the next step
                    if (f > d) inflowsFedLate.push_back(code);
                    found = true;
                }
            }
            if (!found)
                ThrowFatal(msg,
                           head + "in routing description " + std::to_string(d) + " for TG " +
                               std::to_string(inflowOwner.Code()) + ":\nInternal Inflow ZL " + std::to_string(code) +
                               " has no conenction to an internal abstraction.\nthis is not allowed\n",
                           302);
        }
    }
    // The opposite direction: an internal abstraction that no inflow asked for. This must wait
    // until all inflows are joined, or an abstraction claimed by a later description would be
    // reported.
    for (int d = 1; d <= count; ++d) {
        routingclass& source = *descriptions[static_cast<std::size_t>(d)];
        for (int l = 1; l <= source.AbstractionCount(); ++l) {
            OutletAbstraction& a = source.Abstraction(l);
            if (internal(a.Mode()) && !a.Connected())
                ThrowFatal(msg,
                           head + "in routing description " + std::to_string(d) + " for TG " +
                               std::to_string(source.Code()) + ":\nInternal abstraction AL " + std::to_string(a.Code()) +
                               " is not connected to any internal inflow.\n",
                           303);
        }
    }

    // 7.
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->InitChannelStorages();

    // 8.-9. the longest routing in whole hours decides how often the first runoff passes
    double units = 0;
    // Work of one sub-interval, summed over all channels: a channel with 4 sub-channels and 2
    // members counts 4 + 1 + 2 = 7.
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        for (int m = 1; m <= descriptions[d]->ChannelCount(); ++m) {
            const teval::routing::Channel& c = descriptions[d]->GetChannel(m);
            units += c.table.subChannelCount + 1.0 + static_cast<double>(c.members.size());
        }
    // When states are read, the warm-up is left out and the estimate is given with 0 passes. The
    // storages hold the steady state of step 7 at this point.
    if (readgrids != 0) {
        teval::routing::TellRoutingCosts(msg, ModuleName, units, subIntervals, tracerCount, 0, 0, timestep);
        return;
    }
    double longest = 0;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        // Each description adds the travel time of its slowest channel, taken from table row 1 and
        // cut to whole hours, as if the descriptions lay one behind the other. Channels of 5.8 h
        // and 3.2 h in one description add 5, a channel of 2.9 h in the next adds 2, together 7.
        // Times that are not finite are skipped.
        const routingclass& r = *descriptions[d];
        double slowest = 0;
        for (int m = 1; m <= r.ChannelCount(); ++m) {
            const std::vector<double>& travel = r.GetChannel(m).table.travelTime;
            if (travel.size() > 1 && std::isfinite(travel[1])) slowest = std::max(slowest, std::trunc(travel[1]));
        }
        longest += slowest;
    }
    // Hours to time steps, rounded up: 7 h with a step of 120 minutes make 3.5 and so 4 passes.
    // Travel times below one hour were cut to 0, and the lower limit still gives them one pass.
    const double passes = std::max(1.0, std::ceil(longest / timestep * 60));
    // The limit is tested before the conversion, because a double too large for long long has no
    // defined result.
    const long long N = passes < 1e9 ? static_cast<long long>(passes) : 1000000000LL;
    teval::routing::TellRoutingCosts(msg, ModuleName, units, subIntervals, tracerCount, N, longest, timestep);
    if (msg) *msg << "routing the initialization discharges (" << N << " times)" << "[end-entry]";
    // Routing overwrites routedFlow, so the first runoff is kept here with its inflow slots. The
    // minimum keeps the copy inside a row shorter than slots + 1.
    std::vector<std::vector<double>> saved(rf.size());
    for (std::size_t t = 0; t < rf.size(); ++t)
        saved[t].assign(rf[t].begin(), rf[t].begin() + std::min<std::ptrdiff_t>(slots + 1, static_cast<std::ptrdiff_t>(rf[t].size())));
    // The passes are no steps of the calendar, so RouteStep gets a date of zeros.
    const ModelDate none{0, 0, 0, 0, 0};
    for (long long pass = 1; pass <= N; ++pass) {
        // Rebuilt in each pass from the restored step values, so that nothing routed in the pass
        // before enters as new runoff.
        FillSubIntervals();
        // The ascending order is what the test f > d above refers to: water of a later description
        // reaches an earlier one only in the next pass or step.
        for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->RouteStep(none);
        if (msg) *msg << ".";
        // Also done after the last pass: only the channel storages keep the effect of the warm-up,
        // while routedFlow holds the first runoff again.
        for (std::size_t t = 0; t < rf.size(); ++t) std::copy(saved[t].begin(), saved[t].end(), rf[t].begin());
    }
    if (msg) *msg << "[end-entry]";
}

// Gives every sub-interval the full step value, not a fraction of it: 6 mm per step stay 6 in each
// of 4 sub-intervals. Entry 0 is unused and not copied. The entries of routedFlow behind the
// inflow slots are left out, since the sub-interval rows end there: 10 subbasins and 2 inflows
// fill entries 1 to 12.
void abflussmodellklasse::FillSubIntervals() {
    const std::size_t slots = static_cast<std::size_t>(ZoneCount + totals.zl);
    for (std::size_t t = 0; t < flows.subIntervalFlow.size(); ++t)
        for (int k = 1; k <= subIntervals; ++k) {
            std::vector<double>& s = flows.subIntervalFlow[t][static_cast<std::size_t>(k)];
            const std::vector<double>& r = flows.routedFlow[t];
            std::copy(r.begin() + 1, r.begin() + static_cast<std::ptrdiff_t>(slots) + 1, s.begin() + 1);
        }
}

namespace teval::routing {

// Makes two estimates, one for a single step and one for all passes of the initial routing. The
// work is units times sub-intervals times the water and its tracers: 7 units, 24 sub-intervals and
// 2 tracers give 7 * 24 * 3 = 504 per step, and 4 passes give 2016.
void TellRoutingCosts(diagnostics_stream* msg, const std::string& model, double units, int subIntervals, int tracers,
                      long long passes, double longestHours, double timestep) {
    // the routing runs on one thread
    const double perStep = units * subIntervals * (tracers + 1.0);
    const std::string work = "[routing_model] sub-intervals of a step = " + std::to_string(subIntervals) + " over " +
                             RangeNumber(units) + " sub-channels and flow indexes of the channels, for the water and " +
                             std::to_string(tracers) + " tracers";
    StepEstimate step(model, 0, 1);
    step.Add(perStep, kRoutingUnitSeconds, work, "fewer sub-intervals make it shorter");
    step.Warn(msg);
    // With 0 passes, as in a run that reads its states, the work added here is 0.
    StepEstimate init(model, 0, 1, "the initial routing of");
    init.Add(static_cast<double>(passes) * perStep, kRoutingUnitSeconds,
             "the slowest travel times of the channels add up to " + RangeNumber(longestHours) + " h, " +
                 RangeNumber(static_cast<double>(passes)) + " passes of a time step of " + RangeNumber(timestep) +
                 " min, each of " + work,
             "shorter channels or a larger qMin make fewer passes, a run that reads the routing's states none");
    init.Warn(msg);
}

}  // namespace teval::routing
