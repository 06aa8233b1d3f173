// Flow-time zones of surface routing: the zones of every subbasin from "flow_times", their shift at
// the start of a step, the outflow of zone 1 through the two linear storages into Qg at its end.
//
// The zones are the same on every process. The runoff the sub-steps add to them is summed exactly
// (per zone, over cells and processes) and enters the zones once, at the end of the step, so that
// Qg and the state block do not depend on the number of processes or threads.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "lateral/surfrout.h"
#include "lateral/surfrout_physics.h"
#include "setup/tracerini.h"

namespace par = teval::parallel;

namespace {

constexpr int kNotInitialized = 57;

template <class... A>
std::string Format(const char* f, A... a) {
    std::string s;
    AppendFormatted(s, f, a...);
    return s;
}

// The contribution fields of a zone: direct runoff, then interflow.
enum Field { kQDsx, kQDn, kQDrel, kQIsx, kQIn, kQIrel };

// Turns a non-zero return code of a collective call into a fatal error that names the failed
// operation, so no step goes on with half-shared zones.
void CheckCollective(diagnostics_stream* ds, int rc, const char* what) {
    if (rc != 0) ThrowFatal(ds, std::string("MPI: ") + what + " failed: " + par::ErrorText(rc), errcode::NonCodeException);
}

}  // namespace

// stepSums is one flat array: quantity t (0 is water, then the tracers) is outermost, then the
// field, then the slot of subbasin and zone. With slotCount 10, water's kQDrel (2) starts at
// element 20. A field value of kFields or more would land in the next quantity's block.
teval::ExactSum& surfaceroutingclass::Contribution(int t, int field, int s, int k) {
    return stepSums[(static_cast<std::size_t>(t) * kFields + static_cast<std::size_t>(field)) * slotCount + Slot(s, k)];
}

// Opens, appends and closes on each call, so text logged just before a ThrowFatal has already been
// handed over to the file. A log that cannot be opened or written only gives a warning and the run
// goes on; distribution merely selects the wording.
void surfaceroutingclass::AppendLog(const std::string& text, bool distribution) {
    if (Rank != 0) return;
    const std::string name = Format("modell_%d.log", 0);
    std::FILE* f = std::fopen(name.c_str(), "a");
    if (!f) {
        if (msg) {
            if (distribution)
                *msg << "WARNING:warning: error opening log-file " << name << "[end-entry]";
            else
                *msg << "WARNING: log-file " << name << " could not be opened" << "[end-entry]";
        }
        return;
    }
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    // fclose stands first in the condition, so the file is closed even after a failed fputs. Its
    // result counts too, because buffered text may fail to reach the disk only at closing.
    if (std::fclose(f) != 0 || !ok)
        if (msg) *msg << "WARNING: log-file " << name << " could not be written" << "[end-entry]";
}

// Works in two passes over the grid: the first finds the highest zone of each subbasin, which
// sizes the arrays, the second sums the cell weights per zone. The weights then become shares
// (rel) and the prefill of the queues. With several processes all of them must call it, since it
// reduces and broadcasts.
void surfaceroutingclass::BuildFlowTimeZones() {
    if (method == 0) return;
    const int m = ZoneCount;
    // A negative tracer count is taken as none; index 0, the water, exists in any case.
    const int n = std::max(tracerCount, 0);
    if (msg) *msg << "looking for longest flow travel time" << "[end-entry]";
    // Indexed by subbasin from 1, element 0 is unused. A value left at 0 means that no cell of the
    // subbasin was found.
    maxzeit.assign(static_cast<std::size_t>(m) + 1, 0.0);
    // a cell without a travel time, or one below the first zone, joins zone 1
    auto zoneOf = [&](int r, int c) {
        if (!flowTimes) return 1.0;
        const double v = flowTimes[r][c];
        // The negated comparison also sends NaN to zone 1. Other times are rounded down: 3.7
        // belongs to zone 3.
        return v == nodata || !(v >= 1) ? 1.0 : std::floor(v);
    };
    long long outside = 0;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // The count of outside cells and the weights are later added up over the processes, so
            // a cell accepted by two of them would count twice.
            if (!OwnCell(r, c)) continue;
            const int s = SubbasinOf(r, c);
            if (s < 1 || s > m) continue;
            if (flowTimes && (flowTimes[r][c] == nodata || !(flowTimes[r][c] >= 1))) ++outside;
            maxzeit[static_cast<std::size_t>(s)] = std::max(maxzeit[static_cast<std::size_t>(s)], zoneOf(r, c));
        }
    // Without a grid every subbasin gets exactly one zone, even one in which no cell was found.
    if (!flowTimes) std::fill(maxzeit.begin() + 1, maxzeit.end(), 1.0);
    if (ProcessCount > 1) {
        // The maximum must be agreed on before anything is allocated: the zone vectors and
        // stepSums take their lengths from it, and ShareZones combines them element by element
        // across processes.
        par::ReduceMaxDoubles(maxzeit.data(), maxzeit.size(), 0);
        par::BroadcastDoubles(maxzeit.data(), static_cast<int>(maxzeit.size()), 0);
        outside = par::AllReduceSumInt64(outside);
    }
    if (msg) *msg << "done and reduced to rank 0" << "[end-entry]";
    if (outside > 0 && msg && Rank == 0)
        *msg << "WARNING: " << outside << " cells of the flow-time grid " << *(*Registry)[flowTimesIndex].FileName
             << " hold nodata or a time below 1 inside the basin; their runoff enters zone 1" << "[end-entry]";

    // zone arrays of water and every tracer, 0..maxzeit, all zero; subbasins without cells keep none
    auto allocate = [&](Queues& q) {
        q.assign(static_cast<std::size_t>(n) + 1, {});
        for (auto& t : q) {
            t.assign(static_cast<std::size_t>(m) + 1, {});
            // One record more than zones, so that zone k sits at index k: with maxzeit 5 the
            // vector has 6 records, and a subbasin without cells has record 0 alone.
            for (int s = 1; s <= m; ++s)
                t[static_cast<std::size_t>(s)].assign(static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(s)]) + 1,
                                                      FlowTimeZoneRecord{});
        }
    };
    allocate(zoneQD);
    allocate(zoneQI);
    slotBase.assign(static_cast<std::size_t>(m) + 1, 0);
    slotCount = 0;
    for (int s = 1; s <= m; ++s) {
        // Running offsets pack subbasins of different length without gaps: 3, 2 and 4 zones give
        // the bases 0, 3 and 5 and a slotCount of 9.
        slotBase[static_cast<std::size_t>(s)] = slotCount;
        slotCount += static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(s)]);
    }
    stepSums.assign((static_cast<std::size_t>(n) + 1) * kFields * slotCount, teval::ExactSum());
    auto zones = [&](Queues& q, int t, int s) -> std::vector<FlowTimeZoneRecord>& {
        return q[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)];
    };

    if (!flowTimes) {
        for (int t = 0; t <= n; ++t)
            for (int s = 1; s <= m; ++s)
                if (maxzeit[static_cast<std::size_t>(s)] >= 1) {
                    // The single zone takes the full share, for water and for every tracer.
                    zones(zoneQD, t, s)[1].rel = 1;
                    zones(zoneQI, t, s)[1].rel = 1;
                }
        AppendLog("flow time distribution will not be calculated (no flow time grid provided)\n", false);
    } else {
        // the cells' weights per zone, summed exactly over the processes
        for (int r = FirstRow; r <= LastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnCell(r, c)) continue;
                const int s = SubbasinOf(r, c);
                if (s < 1 || s > m) continue;
                const int k = static_cast<int>(zoneOf(r, c));
                // Without an area grid each cell weighs 1. The weights go into the direct-runoff
                // fields only; interflow gets a copy after the exchange.
                const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
                Contribution(0, kQDn, s, k).Add(w);
                Contribution(0, kQDrel, s, k).Add(w);
            }
            if (msg) *msg << ".";
        }
        if (msg) *msg << "[end-entry]";
        // From here on each process holds the same rounded weights, so the checks below decide
        // alike everywhere.
        ShareZones();
        std::string log = "Flow time distribution:\n";
        for (int s = 1; s <= m; ++s) {
            const int code = static_cast<int>(ZoneRecords[s].zonenwert);
            const int mz = static_cast<int>(maxzeit[static_cast<std::size_t>(s)]);
            std::vector<FlowTimeZoneRecord>& qd = zones(zoneQD, 0, s);
            std::vector<FlowTimeZoneRecord>& qi = zones(zoneQI, 0, s);
            for (int k = 1; k <= mz; ++k) {
                const auto K = static_cast<std::size_t>(k);
                qi[K].n = qd[K].n;
                qi[K].RelCellSum = qd[K].RelCellSum;
            }
            double g = 0;
            for (int k = 1; k <= mz; ++k) g += qd[static_cast<std::size_t>(k)].n;
            // Reached also when the subbasin has no cells at all. The lines of the subbasins
            // before it are logged first, as ThrowFatal ends the set-up.
            if (mz < 1 || g == 0) {
                AppendLog(log, true);
                ThrowFatal(msg, "all cells in " + *(*Registry)[flowTimesIndex].FileName + ", subbasin " +
                                    std::to_string(code) + " are NODATA!",
                           6);
            }
            log += Format("TG\t%4d\t(%3d\tZonen):", code, mz);
            for (int k = 1; k <= mz; ++k) {
                // Weights of 2, 5 and 3 give the shares 0.2, 0.5 and 0.3, used alike for water and
                // tracers and for both flow components.
                const double rel = qd[static_cast<std::size_t>(k)].n / g;
                for (int t = 0; t <= n; ++t)
                    for (Queues* q : {&zoneQD, &zoneQI}) {
                        FlowTimeZoneRecord& z = zones(*q, t, s)[static_cast<std::size_t>(k)];
                        z.rel = rel;
                        z.zonenwert = k;
                    }
                log += Format("\t%5.3f", rel);
            }
            log += "\n";
            // Tested only after the shares of all zones are in the text, so the log shows the
            // distribution that was refused.
            if (!(qd[1].rel > 0)) {
                AppendLog(log, true);
                ThrowFatal(msg,
                           "in flow-travel-time grid: the first time zone of subbasin " + std::to_string(code) +
                               " has no cells!",
                           61);
            }
            for (int k = 1; k <= mz; ++k) qd[static_cast<std::size_t>(k)].n = 0;
        }
        AppendLog(log, true);
    }
    // The weights passed through the same sums as the runoff; left in place, they would enter the
    // zones again at the end of the first step.
    for (teval::ExactSum& e : stepSums) e.Clear();

    // Zone z starts with the weight of the cells whose travel time is z or more, as the steps before
    // the run would have brought it down the queue: every sub-step adds the weights once, so the
    // prefill carries them once per sub-step too (else the first steps' outflows would be too high).
    const double N = std::max(1, subStepCount);
    // Only water (index 0) is prefilled. The tracers' zones start at zero, which is why FinishStep
    // checks RelCellSum before dividing.
    for (int s = 1; s <= m; ++s) {
        const int mz = static_cast<int>(maxzeit[static_cast<std::size_t>(s)]);
        for (Queues* q : {&zoneQD, &zoneQI}) {
            std::vector<FlowTimeZoneRecord>& v = zones(*q, 0, s);
            // Runs from the last zone down so that each zone adds a neighbour that is already
            // complete: weights 2, 5, 3 become 10, 8, 3, and with 4 sub-steps 40, 32, 12.
            for (int k = mz - 1; k >= 1; --k) {
                v[static_cast<std::size_t>(k)].n += v[static_cast<std::size_t>(k) + 1].n;
                v[static_cast<std::size_t>(k)].RelCellSum += v[static_cast<std::size_t>(k) + 1].RelCellSum;
            }
            for (int k = 1; k <= mz; ++k) {
                v[static_cast<std::size_t>(k)].n *= N;
                v[static_cast<std::size_t>(k)].RelCellSum *= N;
            }
        }
    }
}

// The step's exact contributions of all processes into the zones of water and every tracer (zone
// record 0 is no zone), on every process.
void surfaceroutingclass::ShareZones() {
    const int m = ZoneCount;
    const int n = static_cast<int>(zoneQD.size()) - 1;
    // The total arrives on process 0 alone; the others get the finished zones by the broadcast
    // further down.
    if (ProcessCount > 1) CheckCollective(msg, par::ReduceExactSums(stepSums.data(), stepSums.size(), 0), "sum of the zones");
    std::vector<double> values;
    if (Rank == 0) {
        for (int t = 0; t <= n; ++t)
            for (int s = 1; s <= m; ++s)
                for (int k = 1; k <= static_cast<int>(maxzeit[static_cast<std::size_t>(s)]); ++k) {
                    FlowTimeZoneRecord& d = zoneQD[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
                    FlowTimeZoneRecord& i = zoneQI[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
                    struct {
                        double* v;
                        int field;
                    } const parts[6] = {{&d.sx, kQDsx}, {&d.n, kQDn}, {&d.RelCellSum, kQDrel},
                                        {&i.sx, kQIsx}, {&i.n, kQIn}, {&i.RelCellSum, kQIrel}};
                    for (const auto& p : parts) {
                        teval::ExactSum& e = Contribution(t, p.field, s, k);
                        // A slot without contributions leaves its zone value untouched.
                        if (e.Empty()) continue;
                        // The old zone value joins the exact sum before the one rounding, so the
                        // order of the additions cannot show in the result. The sum now contains
                        // the zone itself and must be cleared before it is used again.
                        e.Add(*p.v);
                        *p.v = e.Round();
                    }
                }
    }
    if (ProcessCount <= 1) return;
    // process 0's zones to all
    for (Queues* q : {&zoneQD, &zoneQI})
        for (auto& t : *q)
            for (auto& s : t)
                for (FlowTimeZoneRecord& z : s)
                    if (Rank == 0) values.insert(values.end(), {z.n, z.sx, z.RelCellSum});
    // Only process 0 has filled values, so the length goes out first and the others make room.
    // Packing and unpacking must walk the records and their three numbers in the same order.
    int count = static_cast<int>(values.size());
    par::BroadcastInts(&count, 1, 0);
    values.resize(static_cast<std::size_t>(count));
    par::BroadcastDoubles(values.data(), count, 0);
    std::size_t at = 0;
    for (Queues* q : {&zoneQD, &zoneQI})
        for (auto& t : *q)
            for (auto& s : t)
                for (FlowTimeZoneRecord& z : s) {
                    z.n = values[at++];
                    z.sx = values[at++];
                    z.RelCellSum = values[at++];
                }
}

// Clearing belongs directly after sharing: sums kept into the next step would bring the same
// runoff in twice.
void surfaceroutingclass::AddStepContributions() {
    ShareZones();
    for (teval::ExactSum& e : stepSums) e.Clear();
}

// Moves each queue one zone towards the outlet, so what was in zone 2 is now in zone 1, and opens
// the statistics of the step. It must run before the sub-steps add runoff, or their contributions
// would be shifted as well.
void surfaceroutingclass::StartStep(int minute, int hour, int day, int month, int year) {
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    if (method == 0) return;
    for (Writer& w : writers)
        if (w.stat) w.stat->BeginStep();
    for (std::size_t t = 1; t < tracerStatistics.size(); ++t)
        if (tracerStatistics[t].statistic) tracerStatistics[t].statistic->BeginStep();
    for (Queues* q : {&zoneQD, &zoneQI})
        for (auto& perTracer : *q)
            for (auto& v : perTracer) {
                // Gives -1 for the empty vector of subbasin 0 and 0 for a subbasin without cells;
                // both are passed over.
                const int mz = static_cast<int>(v.size()) - 1;
                // Goes upwards so that each zone is read before it is overwritten: 40, 32, 12
                // become 32, 12, 0. rel and zonenwert stay, as they describe the position and not
                // the water in it.
                for (int k = 1; k < mz; ++k) {
                    FlowTimeZoneRecord& z = v[static_cast<std::size_t>(k)];
                    const FlowTimeZoneRecord& next = v[static_cast<std::size_t>(k) + 1];
                    z.n = next.n;
                    z.sx = next.sx;
                    z.RelCellSum = next.RelCellSum;
                }
                if (mz >= 1) {
                    FlowTimeZoneRecord& last = v[static_cast<std::size_t>(mz)];
                    last.n = last.sx = last.RelCellSum = 0;
                }
            }
    substepsInStep = 0;
}

// Brings in the step's runoff, routes zone 1 through the storages on process 0, mixes the
// components into Qg and then shares the results. Every process must call it, after the last
// sub-step.
void surfaceroutingclass::FinishStep(int minute, int hour, int day, int month, int year) {
    if (method == 0) return;
    if (!tracersSetUp || Qg.table.empty())
        ThrowFatal(msg, "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)",
                   kNotInitialized);
    using namespace teval::surfrout;
    const int m = ZoneCount;
    const int n = static_cast<int>(zoneQD.size()) - 1;
    AddStepContributions();
    const double dt = timestep;  // minutes
    auto subbasinValue = [](const std::vector<double>& v, int s) {
        return s >= 0 && s < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(s)] : 0.0;
    };
    auto qbb = [&](int t, int s) { return QBb && QBb[t] ? QBb[t][s] : 0.0; };
    if (Rank == 0) {
        for (int s = 1; s <= m; ++s) {
            const auto S = static_cast<std::size_t>(s);
            // Such a subbasin has no record 1 to read.
            if (maxzeit[S] < 1) continue;
            const double area = ZoneRecords[s].rel;
            // On entry out still holds the outflow and tracer values of the previous step, which
            // are the storage's state; they are replaced in place.
            auto storage = [&](Queues& q, double** zoneOut, RunoffArray& out, double k, Writer& w) {
                const FlowTimeZoneRecord& z1 = q[0][S][1];
                // a zone 1 without weight passes nothing on, for water as for tracers
                const double f = z1.RelCellSum > 0 ? z1.sx / z1.RelCellSum : 0.0;
                zoneOut[0][s] = f;
                const double a = RecessionFactor(dt, k);
                // Kept in e because the tracer mixing below needs the previous outflow; out.at(0,
                // s) is therefore overwritten only after the tracer loop.
                const double e = out.at(0, s);
                const double Q = StorageOutflow(f, e, a);
                for (int t = 1; t <= n; ++t) {
                    const FlowTimeZoneRecord& zt = q[static_cast<std::size_t>(t)][S][1];
                    const double in = zt.RelCellSum > 0 ? zt.sx / zt.RelCellSum : 0.0;
                    zoneOut[t][s] = in;
                    double& c = out.at(t, s);
                    // Weights the stored and the entering tracer value by their parts of the
                    // outflow. With e 2, c 10, a 0.5, f 4, in 20 and Q 3 this gives (10 + 40) / 3
                    // = 16.7. Without outflow the value is set to 0.
                    c = Q > 0 ? (e * c * a + f * in * (1 - a)) / Q : 0.0;
                }
                out.at(0, s) = Q;
                if (w.stat) w.stat->AddValue(0, 0, s, Q, area);
            };
            storage(zoneQD, qdOut, QDd, subbasinValue(kelsqd, s), writers[kStatQD]);
            storage(zoneQI, qiOut, QIi, subbasinValue(kelsqi, s), writers[kStatQI]);
            // Needs both storage calls done, as it adds their new outflows; a missing QBb counts
            // as 0.
            Qg.at(0, s) = QDd.at(0, s) + QIi.at(0, s) + qbb(0, s);
            if (writers[kStatQB].stat) writers[kStatQB].stat->AddValue(0, 0, s, qbb(0, s), area);
            if (writers[kStatQG].stat) writers[kStatQG].stat->AddValue(0, 0, s, Qg.at(0, s), area);
        }
    }
    // Stands outside the rank test: values are added on process 0 only, but each process closes
    // the step.
    for (StatIndex i : {kStatQD, kStatQI, kStatQG, kStatQB})
        if (writers[i].stat) writers[i].stat->EndStep(year, month, day, hour, minute, 0);
    if (writers[kStatStorage].stat) writers[kStatStorage].stat->EndStep(year, month, day, hour, minute, 1);
    for (int t = 1; t <= n; ++t) {
        auto* stat = static_cast<std::size_t>(t) < tracerStatistics.size()
                         ? tracerStatistics[static_cast<std::size_t>(t)].statistic.get()
                         : nullptr;
        if (Rank == 0)
            for (int s = 1; s <= m; ++s) {
                const double D = QDd.at(0, s), I = QIi.at(0, s), B = qbb(0, s);
                const double sum = D + I + B;
                // Mean weighted by flow: D 1, I 2, B 1 with the values 10, 20, 30 give (10 + 40 +
                // 30) / 4 = 20. A total of 0 gives 0 rather than a division by zero.
                Qg.at(t, s) = sum > 0 ? (D * QDd.at(t, s) + I * QIi.at(t, s) + B * qbb(t, s)) / sum : 0.0;
                if (stat) stat->AddValue(0, 0, s, Qg.at(t, s), 1);
            }
        if (stat) stat->EndStep(year, month, day, hour, minute, 1);
        const SurfaceTracer& x = tracers[static_cast<std::size_t>(t)];
        if (x.ownStorage) WriteGridEntry(x.storageIndex, 1, false);
    }
    // the storages' states and the runoff are the same on every process
    if (ProcessCount > 1) {
        // Has to follow the tracer loop, which fills the tracer rows of Qg on process 0 only.
        for (RunoffArray* a : {&Qg, &QDd, &QIi, &QD, &QI})
            for (auto& row : a->rows) par::BroadcastDoubles(row.data(), static_cast<int>(row.size()), 0);
    }
    for (Entry* e : {eVelocity, eFluxes}) {
        WriteGridEntry(e->index, 1, false);
        WriteStackEntry(e->index);
    }
}

// Returns null when the routing is switched off, so callers must test for it. Otherwise the
// pointer leads into the table held by Qg, indexed by quantity and then subbasin; it stays the
// property of Qg.
double** surfaceroutingclass::GetQg() {
    if (method == 0) return nullptr;
    if (Qg.table.empty())
        ThrowFatal(msg, "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)",
                   kNotInitialized);
    if (!Qg.table[0])
        ThrowFatal(msg,
                   "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)",
                   kNotInitialized);
    return Qg.table.data();
}
