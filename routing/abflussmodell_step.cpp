// The channel routing's step and its coupling: the runoff input, the irrigation's records and the
// river exchange records, the routing of every description, the irrigation limits along the river
// network, the comparison with observed discharge and the routed-discharge and tracer tables.
#include <algorithm>
#include <cmath>

#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "routing/abflussmodell.h"

namespace {
constexpr int kNoRunoff = 43;
// Once endOfFileCount reaches this value, CompareWithObserved stops scoring and fills the rows
// that enter the window with nodata.
constexpr int kEndOfObservation = 10;
}  // namespace

// Takes over the pointer without copying, so the caller's array must outlive the run. The flow
// arrays are sized and zeroed on each call, which also clears the debts; debts to be carried over
// have to be set after this call.
void abflussmodellklasse::SetRunoffInput(double** qg) {
    // Off process 0 the method is 0 as well, so the flow arrays stay empty there and RoutingStep
    // leaves out its routing block.
    if (method == 0) return;
    if (routingOnly && !qg)
        InitRoutingMode();
    else
        Qg = qg;
    const std::size_t T = static_cast<std::size_t>(tracerCount) + 1;
    // The subbasin indexes 0..n come first, and the slots for the inflows of the whole section lie
    // behind them in the same row. The totals must therefore be final before this call.
    const std::size_t size = static_cast<std::size_t>(ZoneCount + totals.zl + totals.al) + 3;
    flows.routedFlow.assign(T, std::vector<double>(size, 0.0));
    flows.afterWithdrawal.assign(static_cast<std::size_t>(ZoneCount) + 1, 0.0);
    flows.withdrawn.assign(static_cast<std::size_t>(ZoneCount) + 1, 0);
    flows.debt.assign(static_cast<std::size_t>(ZoneCount) + 1, 0.0);
    // This test stands behind the routing-only branch because InitRoutingMode is what can still
    // provide Qg when the caller passes null.
    if (!Qg) {
        const SwitchedOffSection* soil = SwitchedOff("[unsatzon_model]");
        ThrowFatal(msg,
                   "No valid discharges for discharge routing!\nYou have to run the model including at least "
                   "precipitation interpolation and soil model\nif discharges are wished." +
                       (soil ? "\n" + soil->Text() + ": switch " + SectionName + " off too, or " + soil->section + " on"
                             : std::string()),
                   kNoRunoff);
    }
}

void abflussmodellklasse::SetIrrigationTable(ZoneRecord* table) {
    if (method == 0) return;
    irrigationTable = table;
    // Entry 0 of descriptions is an empty pointer, so this and the other loops over the
    // descriptions start at 1.
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->SetIrrigationTable(table);
}

void abflussmodellklasse::SetRiverflowTable(RiverExchangeRecord* table) {
    if (method == 0) return;
    riverflowTable = table;
    // Each description also receives its own number, because the one table is shared by all of
    // them.
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        descriptions[d]->SetRiverflowTable(table, static_cast<int>(d));
}

void abflussmodellklasse::CollectReservoirs(std::vector<OutletReservoir*>& list) const {
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->CollectReservoirs(list);
}

void abflussmodellklasse::FlushBuffers() {
    if (method == 0) return;
    if (routedWriter) routedWriter->FlushLines();
    for (std::size_t t = 1; t < routedTracers.size(); ++t)
        if (routedTracers[t].writer) routedTracers[t].writer->FlushLines();
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->FlushBuffers();
}

void abflussmodellklasse::GatherLakeCells() {
    const int64_t* counts = lakeCellsPerProcess.data();
    // With a single process the grids already hold every lake cell, so ponding, transpiration,
    // down exchange and tracers need no exchange. The lake input below is gathered in either case,
    // because it goes into the separate array precOnLakes.
    if (ProcessCount > 1) {
        auto gather = [&](int index) {
            if (index > 0) MPIGatherRegionCells(index, lakeCodesIndex, counts, (*Registry)[index].Grid);
        };
        for (int index : {pondingIndex, transpirationIndex, downExchangeIndex}) gather(index);
        LakeTracersFromStacks();
    }
    if (lakeInputIndex > 0) MPIGatherRegionCells(lakeInputIndex, lakeCodesIndex, counts, precOnLakes);
}

// Starts from the routed depth in mm per step, puts the flow left after withdrawals in its place
// where that applies, and converts to m3/s only with discharge unit 1. The comparison and the
// routed-discharge table both call it, so they see the same value.
double abflussmodellklasse::SimulatedDischarge(int i) const {
    const std::size_t ii = static_cast<std::size_t>(i);
    double sim = flows.routedFlow[0][ii];
    // a reach the irrigation or the soil draws from carries its runoff less what they took: what an
    // observed value replaces there is that water (a subbasin with a description of its own has its
    // outlet's flow)
    const bool ownDescription = ii < routingTarget.Descriptions.size() && routingTarget.Descriptions[ii] > 0;
    // The flag holds for one step: RoutingStep clears withdrawn before the routing, so a value of
    // afterWithdrawal from an earlier step is not picked up here.
    if (!ownDescription && ii < flows.withdrawn.size() && flows.withdrawn[ii]) sim = flows.afterWithdrawal[ii];
    if (dischargeUnit == 1) {
        // RelativeArea[i] times RelativeArea[0] is the area in km2, and 1 mm over 1 km2 is 1000
        // m3, which over a step in minutes gives 1000 / 60 = 16.6666667. Example: 2 mm over 90 km2
        // in a step of 60 minutes is 2 * 90 * 16.6666667 / 60 = 50 m3/s.
        sim = sim * abfrel.RelativeArea[static_cast<std::size_t>(i)] * abfrel.RelativeArea[0] * 16.6666667 / timestep;
        const int d = routingTarget.Descriptions[static_cast<std::size_t>(i)];
        if (d > 0 && d < static_cast<int>(descriptions.size())) {
            const double factor = descriptions[static_cast<std::size_t>(d)]->AreaFactor();
            if (factor != 0) sim /= factor;
        }
    }
    return sim;
}

// Uses the same area rule as SimulatedDischarge, and the two must stay in step: the debts and the
// observed depth factors are converted with this area. Example: a share of 0.25 of 400 km2 with an
// area factor of 0.5 gives 100 / 0.5 = 200 km2.
double abflussmodellklasse::ReachArea(int i) const {
    const std::size_t ii = static_cast<std::size_t>(i);
    double area = abfrel.RelativeArea[ii] * abfrel.RelativeArea[0];
    const int d = routingTarget.Descriptions.size() > ii ? routingTarget.Descriptions[ii] : 0;
    if (d > 0 && d < static_cast<int>(descriptions.size())) {
        const double factor = descriptions[static_cast<std::size_t>(d)]->AreaFactor();
        if (factor != 0) area /= factor;
    }
    return area;
}

// Needs a non-null irrigationTable, which RoutingStep tests before the call. It must run after the
// limits have been summed down the network, since it subtracts from the finished sums.
void abflussmodellklasse::LowerLimitsByDebts() {
    for (int i = 1; i <= ZoneCount && static_cast<std::size_t>(i) < flows.debt.size(); ++i) {
        const std::size_t ii = static_cast<std::size_t>(i);
        const double owed = flows.debt[ii];
        if (!(owed > 0)) continue;
        // the limit is a depth over the subbasin's own area, the debt one over the area the reach's
        // flows refer to
        const double own = irrigationTable[i].rel * abfrel.RelativeArea[0];
        // Scaling by the two areas keeps the volume. Example: a debt of 2 mm over 50 km2 is 4 mm
        // over an own area of 25 km2, so a limit of 10 mm falls to 6 mm. Without an own area the
        // limit becomes 0, which also avoids the division.
        const double limit = own > 0 ? maxirrig[0][ii] - owed * ReachArea(i) / own : 0.0;
        maxirrig[0][ii] = std::max(0.0, limit);
    }
}

void abflussmodellklasse::SetObservedDepthFactors() {
    const std::size_t n = static_cast<std::size_t>(ZoneCount);
    observedDepth.assign(n + 1, 1.0);
    // With the discharge unit mm the observed values are depths already, so the factors of 1 stay.
    if (dischargeUnit != 1 || abfrel.RelativeArea.size() <= n) return;
    for (std::size_t i = 1; i <= n; ++i) {
        // the catchment the routed depth of i refers to, as SimulatedDischarge converts it
        const double area = ReachArea(static_cast<int>(i));
        // Example: for 90 km2 and 60 minutes, 1 m3/s is 3600 m3 per step, a depth of 0.04 mm. An
        // area of 0 gives the factor 0 instead of a division by zero.
        observedDepth[i] = area > 0 ? teval::routing::DischargeToMm(1, area, timestep) : 0.0;
    }
}

void abflussmodellklasse::RoutingStep(const ModelDate& date) {
    // 1.-2.
    SetCurrentDate(date.minute, date.hour, date.day, date.month, date.year);
    if (routingOnly) {
        // The text is rebuilt only when the day changes. progressDay starts at -1, which no date
        // has, so the first step builds it too.
        if (date.day != progressDay) {
            progressText.clear();
            AppendFormatted(progressText, "routing only for day %.04d-%.02d-%.02d", static_cast<int>(date.year),
                            static_cast<int>(date.month), static_cast<int>(date.day));
            progressDay = static_cast<int>(date.day);
        }
    } else {
        progressText.clear();
    }

    // 3. the lakes' cells to process 0
    if (lakeGridsSet && lakeModel != 0 && routingActive > 0) GatherLakeCells();

    // 4.-13. the routing itself, on process 0
    if (Rank == 0 && method != 0 && Qg && !flows.routedFlow.empty()) {
        WriteProgressMessage(date.minute, date.hour, date.day, date.month, date.year, nullptr, progressText.c_str());
        const int n = ZoneCount;
        const int T = tracerCount;
        std::vector<std::vector<double>>& rf = flows.routedFlow;

        // 5. the withdrawals wanted per subbasin, less what the reservoirs give
        if (irrigationTable) {
            // The limits start from 0 because step 10 adds to them. In the same pass sx turns from
            // a sum over cells into a mean depth, 0 for a subbasin without irrigated cells; the
            // table itself is changed, and the later parts of the step read this mean.
            for (int i = 1; i <= n; ++i) {
                for (int t = 0; t <= T; ++t) maxirrig[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = 0;
                ZoneRecord& r = irrigationTable[i];
                r.sx = r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0.0;
            }
            for (int i = 1; i <= n; ++i) {
                ZoneRecord& r = irrigationTable[i];
                // What the reservoirs give counts first, and a surplus from them must not turn
                // into a negative demand. Example: 5 mm wanted and 2 mm from reservoirs leaves 3
                // mm; with 7 mm from reservoirs it leaves 0.
                r.sx = std::max(0.0, r.sx - maxirrigFromReservoirs[0][static_cast<std::size_t>(i)]);
            }
        }
        // 6. runoff, 7. the inflow files of every description before any is routed, 8. sub-intervals
        std::fill(flows.withdrawn.begin(), flows.withdrawn.end(), 0);
        // Only the indexes 1..n are overwritten. The inflow slots above n keep their content,
        // because water for an inflow fed late waits there from the step before. A tracer without
        // a runoff array starts at 0.
        for (int t = 0; t <= T; ++t)
            for (int i = 1; i <= n; ++i)
                rf[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = Qg[t] ? Qg[t][i] : 0.0;
        for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadInflows(rf, date);
        // Must follow the reading of the inflows, as it spreads routedFlow, inflow slots included,
        // over the sub-intervals.
        FillSubIntervals();
        // 9. upstream descriptions first: the list order
        for (std::size_t d = 1; d < descriptions.size(); ++d) {
            descriptions[d]->RouteStep(date);
            if (riverflowTable) descriptions[d]->UpdateRiverflowTable();
        }
        // 10. what a subbasin may take from the river is carried down to the reaches below it
        if (irrigationTable) {
            const std::vector<int>& order = routingTarget.Order;
            const std::vector<int>& target = routingTarget.Target;
            for (int pos = 1; pos <= n && pos < static_cast<int>(order.size()); ++pos) {
                const int m = order[static_cast<std::size_t>(pos)];
                // Positions that hold no valid subbasin index are skipped, as m is used unchecked
                // as an index below.
                if (m < 1 || m > n) continue;
                const double weight = irrigationTable[m].rel;
                double o = 0;
                // A subbasin with a description passes on its remaining demand. One without passes
                // on only a deficit: a negative routed flow becomes a positive depth over the
                // weight rel. Example: -2 mm with a relative area of 0.3 and a weight of 0.1 gives
                // 6 mm; a positive flow gives a negative o, which counts as 0 below.
                if (routingTarget.Descriptions[static_cast<std::size_t>(m)] > 0)
                    o = irrigationTable[m].sx;
                else if (weight > 0)
                    o = -rf[0][static_cast<std::size_t>(m)] * abfrel.RelativeArea[static_cast<std::size_t>(m)] / weight;
                int hops = 0;
                // The walk starts at the target, so a subbasin's own demand does not raise its own
                // limit. It ends at a reach without a valid target, and the hop count ends it
                // after n steps even if the targets formed a ring.
                for (int t = target[static_cast<std::size_t>(m)]; t > 0 && t <= n && hops < n;
                     t = target[static_cast<std::size_t>(t)], ++hops) {
                    const double below = irrigationTable[t].rel;
                    // The depth is rescaled so that the volume stays the same in each reach
                    // passed. Example: 3 mm at a weight of 0.02 adds 1 mm to a reach with a weight
                    // of 0.06.
                    if (below > 0) maxirrig[0][static_cast<std::size_t>(t)] += std::max(0.0, o) * weight / below;
                }
            }
        }
        // what a reach still owes lowers what the irrigation may take from it in the next step
        if (irrigationTable) LowerLimitsByDebts();
        // 11.
        CompareWithObserved(date);
        // 12. routed discharge
        if (routedWriter) {
            // CompareWithObserved has run by now, so observed values it handed to the writer are
            // in place before the step is closed.
            routedWriter->BeginStep();
            for (int i = 1; i <= n; ++i) {
                ZoneRecord& r = subbasinRecords[static_cast<std::size_t>(i)];
                // Each subbasin enters as one cell of weight 1 per step, so sx divided by
                // RelCellSum is the plain mean over the steps summed.
                r.n += 1;
                r.RelCellSum += 1;
                r.sx += SimulatedDischarge(i);
            }
            routedWriter->EndStepLocal(date.year, date.month, date.day, date.hour, date.minute);
        }
        // 13. tracers: only process 0 holds them, so nothing is reduced
        for (std::size_t t = 1; t < routedTracers.size(); ++t) {
            RoutedTracer& tr = routedTracers[t];
            if (!tr.writer) continue;
            tr.writer->BeginStep();
            for (int i = 1; i <= n; ++i) {
                ZoneRecord& r = tr.zones[static_cast<std::size_t>(i)];
                r.n += 1;
                r.RelCellSum += 1;
                // Tracer tables take the concentration straight from routedFlow; neither the
                // withdrawals nor the discharge unit change it.
                r.sx += rf[t][static_cast<std::size_t>(i)];
            }
            tr.writer->EndStep(date.year, date.month, date.day, date.hour, date.minute, 0);
        }
    }

    // 14. the lakes' ponding and tracer concentrations back to the processes that own the cells
    if (lakeGridsSet && pondingIndex > 0 && lakeCodesIndex > 0) {
        // This stands outside the block for process 0, because the other processes have to take
        // part to receive their cells.
        MPIScatterRegionCells(pondingIndex, lakeCodesIndex, lakeCellsPerProcess.data());
        LakeTracersToStacks();
    }
}

void abflussmodellklasse::CompareWithObserved(const ModelDate& date) {
    if (!observedReader || observedRows.size() < static_cast<std::size_t>(kObservedRowCount)) return;
    const int n = ZoneCount;
    // Moves each row one place forward; the oldest lands at the end, where its storage is filled
    // anew. The missing flags must rotate together with the rows, or a flag would describe another
    // step's row.
    auto shift = [&] {
        std::rotate(observedRows.begin(), observedRows.begin() + 1, observedRows.end());
        std::rotate(observedRowMissing.begin(), observedRowMissing.begin() + 1, observedRowMissing.end());
    };
    // a step whose row the file lacks or holds a value no gauge gives keeps its routed discharge
    if (observedRowMissing[kCurrentObservedRow] && observedMissingSteps++ == 0) firstMissingStep = date;
    if (endOfFileCount >= kEndOfObservation) {
        if (msg)
            *msg << "INFO: observed runoff: actual date " << date.day << "." << date.month << "." << date.year << " "
                 << date.hour << "h not found (end of discharge file at " << readerDate.day << "." << readerDate.month
                 << "." << readerDate.year << ", " << readerDate.hour << "h)"
                 << "[end-entry]";
        shift();
        // behind the file's last row nothing is observed, nothing replaced
        std::vector<double>& last = observedRows[kObservedRowCount - 1];
        // Entry 0 is spared because the value columns count from 1.
        std::fill(last.begin() + 1, last.end(), nodata);
        observedRowMissing[kObservedRowCount - 1] = observedAnyColumnUsed ? 1 : 0;
        return;
    }
    // Counts only steps that reach the comparison. With an rSquareOffset of 3 the steps 1 to 3 are
    // left out of the scores and the fourth is the first to count.
    ++stepCount;
    const bool toWriter = routedWriter && ((qstatCode >= 2000 && qstatCode <= 2999) ||
                                           (qstatCode >= 4000 && qstatCode <= 4999) ||
                                           (qstatCode >= 5000 && qstatCode <= 6999));
    // May be null without a writer, but it is dereferenced only under toWriter, which requires
    // one.
    const std::vector<int>* columns = routedWriter ? &routedWriter->Columns() : nullptr;
    for (int i = 1; i <= n; ++i) {
        const int c = observedColumn[static_cast<std::size_t>(i)];
        if (toWriter && c >= 0 && c <= observedColumns) {
            // From code 5000 on, only the subbasin of the first output list entry, OutputList[1],
            // passes its observed values; below that, every subbasin among the writer's columns
            // does.
            const bool selection = qstatCode >= 5000;
            const bool first = !OutputList.empty() && OutputList.size() > 1 && IndexOfCode(OutputList[1]) == i;
            if (!selection || first)
                for (std::size_t j = 0; j < columns->size(); ++j)
                    if ((*columns)[j] == i)
                        routedWriter->ObservedValues()[j + 1] = observedRows[kCurrentObservedRow + 1][static_cast<std::size_t>(c)];
        }
        if (c <= 0 || c > observedColumns || stepCount <= rSquareOffset) continue;
        const double sim = SimulatedDischarge(i);
        // The same simulated value is compared with each of the first kFitShifts rows of the
        // window, giving one set of scores per time shift between the two series.
        for (int j = 0; j < kFitShifts; ++j) {
            const double obs = observedRows[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
            // Drops zero, negative values and NaN alike, which also keeps the logarithm of obs
            // defined. The linear scores therefore leave out observed flows of 0 too.
            if (!(obs > 0)) continue;
            // Keeps sums only, so scores can be formed at the end without storing the series.
            // Example: 5 simulated and 4 observed add 1 to both deviation sums, 4 to ObservedSum
            // and 16 to ObservedSquares.
            auto add = [](FitRecord& r, double s, double o) {
                r.DeviationCount += 1;
                r.ObservedCount += 1;
                r.ObservedSum += o;
                r.ObservedSquares += o * o;
                r.DeviationSum += s - o;
                r.DeviationSquares += (s - o) * (s - o);
            };
            add(fitLinear[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)], sim, obs);
            // A simulated 0 enters the linear record but not this one, so the two counts can
            // differ; TellDebtsAndScores reports that difference.
            if (sim > 0)
                add(fitLogarithmic[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)], std::log(sim),
                    std::log(obs));
        }
    }
    // the window moves on by one step
    shift();
    // Must come after the shift, which has just put the outdated row in this last place.
    FillObservedRow(kObservedRowCount - 1, true);
}

void abflussmodellklasse::RewindInflows() {
    // Only process 0 with the routing switched on has read the descriptions and opened their
    // files.
    if (Rank != 0 || method == 0) return;
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        if (descriptions[d]) descriptions[d]->RewindInflows();
    RewindObservedDischarge();
}

void abflussmodellklasse::TellAbstractionShortfalls() {
    if (!msg) return;
    std::string lines;
    double asked = 0, given = 0;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        const routingclass* r = descriptions[d].get();
        if (!r) continue;
        for (int l = 1; l <= r->AbstractionCount(); ++l) {
            const routingclass::AbstractionTally t = r->Tally(l);
            // Abstractions that got all they asked for are skipped before the sums, so the totals
            // in the message cover only the ones it lists.
            if (t.shortSteps == 0) continue;
            const OutletAbstraction& a = r->Abstraction(l);
            asked += t.asked;
            given += t.given;
            AppendFormatted(lines, "\n  abstraction %d (%s, TG %d): asked %.6g m3, given %.6g m3, less in %lld of %lld steps",
                            a.Code(), AbstractionModeWord(a.Mode()), r->Code(), t.asked, t.given, t.shortSteps,
                            t.steps);
        }
    }
    if (lines.empty()) return;
    std::string head;
    AppendFormatted(head,
                    "the abstractions given less than they asked over the run: asked %.6g m3, given %.6g m3 (asked: "
                    "what the rule, rule table or input file of every step asked before the water at the outlet or "
                    "in the reservoir limited it, summed over the steps; given: what they took); per "
                    "abstraction",
                    asked, given);
    *msg << "INFO: " << head << lines << "[end-entry]";
}

void abflussmodellklasse::TellDebtsAndScores() {
    if (!msg) return;
    std::string owed;
    double total = 0;
    for (int i = 1; i <= ZoneCount && static_cast<std::size_t>(i) < flows.debt.size(); ++i) {
        const double mm = flows.debt[static_cast<std::size_t>(i)];
        if (!(mm > 0)) continue;
        // 1 mm over 1 km2 is 1000 m3. Example: 0.5 mm owed over 40 km2 is 20000 m3.
        const double m3 = mm * ReachArea(i) * 1000;
        total += m3;
        AppendFormatted(owed, "\n  subbasin %d: %.6g m3 (%.6g mm per step over %.6g km2)", CodeOfIndex(i), m3, mm,
                        ReachArea(i));
    }
    if (!owed.empty()) {
        std::string head;
        AppendFormatted(head, "the reaches still owe %.6g m3 at the end of the run: water the irrigation or the soil "
                              "took from them beyond what entered them in a step, which their next inflows give "
                              "first (the state file carries it)",
                        total);
        *msg << "INFO: " << head << owed << "[end-entry]";
    }
    // a step whose routed discharge is not above 0 has no logarithm
    if (!observedReader || fitLinear.size() <= static_cast<std::size_t>(kCurrentObservedRow)) return;
    const std::vector<FitRecord>& linear = fitLinear[kCurrentObservedRow];
    const std::vector<FitRecord>& logarithmic = fitLogarithmic[kCurrentObservedRow];
    for (int i = 1; i <= ZoneCount && static_cast<std::size_t>(i) < linear.size(); ++i) {
        const std::size_t ii = static_cast<std::size_t>(i);
        // Both records count the same steps except those with a simulated value not above 0.
        // Example: 100 linear and 97 logarithmic entries mean that 3 steps were left out.
        const double left = linear[ii].DeviationCount - logarithmic[ii].DeviationCount;
        if (left > 0)
            *msg << "INFO: the gauge of subbasin " << CodeOfIndex(i) << " leaves " << left << " of its "
                 << linear[ii].DeviationCount
                 << " steps compared out of its logarithmic scores: their routed discharge is not above 0"
                 << "[end-entry]";
    }
}
