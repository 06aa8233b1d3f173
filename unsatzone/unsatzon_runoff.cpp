// The unsaturated zone's runoff concentration: flow-time zones of the subbasins, their queues and
// the per-subbasin runoff arrays.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "unsatzone/cellcontributions.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

// Element-wise sum for combining records of several processes. Just n and RelCellSum are added; sx
// is reset, and the other fields of inout stay as they are, so both arrays must list the same
// zones in the same order.
void AddUnsatzonFlowTimeZoneRecords(const FlowTimeZoneRecord* in, FlowTimeZoneRecord* inout, int count) {
    for (int i = 0; i < count; ++i) {
        inout[i].n += in[i].n;
        inout[i].RelCellSum += in[i].RelCellSum;
        inout[i].sx = 0;
    }
}

namespace {
// printf into a string of any length
template <class... A>
std::string Format(const char* f, A... a) {
    // The first call just measures the length, the second writes. A negative result (a formatting
    // error) ends as an empty string, and the extra character for the terminator is cut off again.
    const int n = std::snprintf(nullptr, 0, f, a...);
    std::string s(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(s.data(), s.size(), f, a...);
    s.resize(static_cast<std::size_t>(std::max(n, 0)));
    return s;
}
constexpr int kNotInitialized = 57;
}  // namespace

std::string unsatzonmodellklasse::FlowTimesFile() {
    // Index 0 means the grid was not found; the plain grid name then stands in, so messages have
    // something to show.
    const int i = FindGridIndex("flow_times");
    return i && (*Registry)[i].FileName ? *(*Registry)[i].FileName : std::string("flow_times");
}

void unsatzonmodellklasse::RunoffArray::Allocate(int tracerCount, int zoneCount) {
    // Index 0 is kept in both directions, so tracers and subbasins can be used as indices
    // directly. The table points into the rows: a new Allocate invalidates pointers handed out by
    // RunoffGetter before.
    rows.assign(static_cast<std::size_t>(tracerCount) + 1, std::vector<double>(static_cast<std::size_t>(zoneCount) + 1));
    table.clear();
    for (auto& r : rows) table.push_back(r.data());
}

double** unsatzonmodellklasse::RunoffGetter(RunoffArray& a, const char* name) {
    // Callers must expect a null pointer for method 0; this comes before the checks, so arrays
    // that were never allocated raise no error then.
    if (method == 0) return nullptr;
    const std::string n(name);
    if (a.table.empty())
        ThrowFatal(msg, n + " not initialized (may be, tracer module not linked? -> programmers error!)",
                   kNotInitialized);
    if (!a.table[0])
        ThrowFatal(msg, n + "[0] not initialized (may be, tracer module not linked? -> programmers error!)",
                   kNotInitialized);
    return a.table.data();
}

void unsatzonmodellklasse::SetLinearStorageBypass(bool bypass) {
    // Switching on empties the queues from zone 2 upwards but keeps zone 1 and the shares in rel.
    // Switching off changes the flag alone; the emptied zones are not restored.
    linearStorageBypass = bypass;
    if (!bypass) return;
    for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& perTracer : *queues)
            for (auto& q : perTracer)
                for (std::size_t k = 2; k < q.size(); ++k) q[k].n = q[k].sx = q[k].RelCellSum = 0;
}

double** unsatzonmodellklasse::GetQg() { return RunoffGetter(Qg, "Qg"); }
double** unsatzonmodellklasse::GetQD() { return RunoffGetter(QD, "QD"); }
double** unsatzonmodellklasse::GetQI() { return RunoffGetter(QI, "QI"); }
double** unsatzonmodellklasse::GetQBb() { return RunoffGetter(QBb, "QBb"); }

// Turns the travel times into zone numbers, sizes the queues by the longest time of each subbasin,
// derives the shares of the zones and prefills the queues. The flowTimes grid is overwritten in
// place, so a second run on the same grid would divide zone numbers as if they were times.
void unsatzonmodellklasse::BuildFlowTimeZones() {
    const int m = zoneCount;
    const int n = std::max(tracerCount, 0);
    const double nd = nodata;
    if (msg) *msg << "looking for longest flow travel time" << "[end-entry]";
    maxzeit.assign(static_cast<std::size_t>(m) + 1, 0.0);
    auto subbasin = [&](int r, int c) {
        const int code = static_cast<int>(soilZones[r][c]);
        // Codes outside the table give 0, which the loops below skip as belonging to no subbasin.
        return code >= 0 && code <= largestCode ? zoneTable[static_cast<std::size_t>(code)] : 0;
    };
    // Travel times of 0 or less and nodata inside the basin would address no zone that passes its
    // water on: they count as the outlet zone.
    long nodataCells = 0;
    if (flowTimes) {
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnCell(r, c)) continue;
                const int s = subbasin(r, c);
                if (s < 1) continue;
                double zone = 1;
                if (flowTimes[r][c] == nd)
                    ++nodataCells;
                else
                    zone = std::max(1.0, std::ceil(flowTimes[r][c] / 60.0 / timestep));
                // From here on the grid holds zone numbers. A time of 5400 with a timestep of 60
                // gives 1.5, rounded up to zone 2; a time of 0 gives zone 1.
                flowTimes[r][c] = zone;
                maxzeit[static_cast<std::size_t>(s)] = std::max(maxzeit[static_cast<std::size_t>(s)], zone);
            }
        // A collective call: it has to stay outside the test for nodata cells, or processes
        // without such cells would not take part.
        if (ProcessCount > 1)
            nodataCells = static_cast<long>(teval::parallel::AllReduceSumInt64(nodataCells));
        if (nodataCells > 0 && msg && Rank == 0)
            *msg << "WARNING: the flow-time grid " << FlowTimesFile() << " holds " << nodataCells
                 << " nodata cells inside the basin; their runoff enters the outlet zone" << "[end-entry]";
    } else {
        std::fill(maxzeit.begin() + 1, maxzeit.end(), 1.0);
    }
    if (ProcessCount > 1) {
        // The processes need the same maxima, because they size the queues and the broadcast below
        // relies on equal lengths.
        for (int s = 1; s <= m; ++s)
            maxzeit[static_cast<std::size_t>(s)] = teval::parallel::AllReduceMaxDouble(maxzeit[static_cast<std::size_t>(s)]);
        if (msg) *msg << "done and reduced to rank 0" << "[end-entry]";
    } else if (msg) {
        *msg << "done" << "[end-entry]";
    }

    auto allocate = [&](auto& q) {
        // Indexed by tracer, subbasin and zone, tracer 0 included. Subbasin 0 stays an empty
        // vector, and a subbasin without cells gets zone 0 alone, so zone 1 must not be touched
        // there before the check of mz.
        q.assign(static_cast<std::size_t>(n) + 1, {});
        for (auto& t : q) {
            t.assign(static_cast<std::size_t>(m) + 1, {});
            for (int s = 1; s <= m; ++s)
                t[static_cast<std::size_t>(s)].assign(
                    static_cast<std::size_t>(std::max(0.0, maxzeit[static_cast<std::size_t>(s)])) + 1,
                    FlowTimeZoneRecord{});
        }
    };
    allocate(zoneFZT_QD);
    allocate(zoneFZT_QI);
    const std::string logName = Format("modell_%d.log", 0);
    auto rec = [](auto& q, int t, int s) -> std::vector<FlowTimeZoneRecord>& {
        return q[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)];
    };

    if (!flowTimes) {
        for (int t = 0; t <= n; ++t)
            for (int s = 1; s <= m; ++s) {
                // Without a grid each subbasin has one zone, which takes the whole runoff.
                rec(zoneFZT_QD, t, s)[1].rel = 1;
                rec(zoneFZT_QI, t, s)[1].rel = 1;
            }
        if (Rank == 0) {
            std::FILE* f = std::fopen(logName.c_str(), "a");
            const char* line = "flow time distribution will not be calculated since no flow time grid was provided\n";
            bool ok = f && std::fputs(line, f) >= 0;
            if (f && std::fclose(f) != 0) ok = false;
            if (!ok && msg) *msg << "WARNING: log file " << logName << " could not be opened" << "[end-entry]";
        }
    } else {
        // several processes: the cells' weights are added on process 0 in cell order, as one process
        // adds them
        const bool gather = ProcessCount > 1;
        std::vector<double> cells;
        // Uses n for now as the sum of weights from which the shares are formed. Both queues get
        // the same weights, and at() stops a zone number outside the queue.
        auto addWeight = [&](int s, std::size_t z, double w) {
            for (auto* q : {&rec(zoneFZT_QD, 0, s), &rec(zoneFZT_QI, 0, s)}) {
                q->at(z).n += w;
                q->at(z).RelCellSum += w;
            }
        };
        for (int r = FirstRow; r <= LastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnCell(r, c)) continue;
                const int s = subbasin(r, c);
                if (s < 1) continue;
                // Without RelCellArea each cell counts 1, so the shares become shares of the cell
                // count.
                const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
                const auto z = static_cast<std::size_t>(flowTimes[r][c]);
                if (gather)
                    AppendContribution(cells, r, c, 0, s, static_cast<int>(z), w, 0.0, w);
                else
                    addWeight(s, z, w);
            }
            if (msg) *msg << ".";
        }
        if (msg) *msg << "[end-entry]";
        if (gather) {
            std::vector<double> all;
            const int err = teval::parallel::GatherDoubles(cells.data(), cells.size(), all);
            if (err != 0)
                ThrowFatal(msg, "gathering the flow-time zones failed: " + teval::parallel::ErrorText(err),
                           errcode::NonCodeException);
            std::vector<std::size_t> order;
            AddInCellOrder(all, order, [&](int, int s, int z, double w, double, double, bool) {
                addWeight(s, static_cast<std::size_t>(z), w);
            });
            for (int s = 1; s <= m; ++s) {
                auto& qd = rec(zoneFZT_QD, 0, s);
                auto& qi = rec(zoneFZT_QI, 0, s);
                const int count = static_cast<int>(qd.size());
                // Holds n and RelCellSum in turn for each zone. The values of the QD queue serve
                // both queues, since addWeight gave them the same sums; after the broadcast each
                // process continues with the sums of process 0.
                std::vector<double> nr(static_cast<std::size_t>(count) * 2);
                for (int k = 0; k < count; ++k) {
                    nr[static_cast<std::size_t>(2 * k)] = qd[static_cast<std::size_t>(k)].n;
                    nr[static_cast<std::size_t>(2 * k + 1)] = qd[static_cast<std::size_t>(k)].RelCellSum;
                }
                teval::parallel::BroadcastDoubles(nr.data(), 2 * count, 0);
                for (int k = 0; k < count; ++k)
                    for (auto* q : {&qd, &qi}) {
                        (*q)[static_cast<std::size_t>(k)].n = nr[static_cast<std::size_t>(2 * k)];
                        (*q)[static_cast<std::size_t>(k)].RelCellSum = nr[static_cast<std::size_t>(2 * k + 1)];
                    }
            }
        }
        std::FILE* log = nullptr;
        if (Rank == 0) {
            log = std::fopen(logName.c_str(), "a");
            if (!log) {
                if (msg) *msg << "WARNING: error opening log-file " << logName << "[end-entry]";
            } else {
                std::fputs("flow time distribution:\n", log);
            }
        }
        // Does nothing where no log is open, so the loop below runs the same on each process
        // whether or not it writes.
        auto put = [&](const std::string& text) {
            if (log) std::fputs(text.c_str(), log);
        };
        // Resets the handle so that later calls of put or closeLog leave the closed file alone.
        auto closeLog = [&] {
            if (log && std::fclose(log) != 0 && msg)
                *msg << "WARNING: error closing log-file " << logName << "[end-entry]";
            log = nullptr;
        };
        // The checks below throw while the log is open; the handler ends the line, closes the file
        // and passes the error on.
        try {
            for (int s = 1; s <= m; ++s) {
                const int code = static_cast<int>(zones[static_cast<std::size_t>(s)].zonenwert);
                const int mz = static_cast<int>(maxzeit[static_cast<std::size_t>(s)]);
                put(Format("TG\t%4d\t(%3d\tZonen):", code, mz));
                double g = 0;
                for (int k = 1; k <= mz; ++k) g += rec(zoneFZT_QD, 0, s)[static_cast<std::size_t>(k)].n;
                // Tested before the division by g. A subbasin without cells has mz = 0 and ends
                // here as well.
                if (mz < 1 || g == 0)
                    ThrowFatal(msg,
                               "all cells in " + FlowTimesFile() + ", subbasin " + std::to_string(code) +
                                   " are NODATA!",
                               6);
                std::vector<double> share(static_cast<std::size_t>(mz) + 1);
                // Weights of 3 and 1 in two zones give shares of 0.75 and 0.25.
                for (int k = 1; k <= mz; ++k)
                    share[static_cast<std::size_t>(k)] = rec(zoneFZT_QD, 0, s)[static_cast<std::size_t>(k)].n / g;
                // The shares were summed for tracer 0 but hold for each tracer and both queues.
                for (int t = 0; t <= n; ++t)
                    for (int k = 1; k <= mz; ++k)
                        for (auto* q : {&rec(zoneFZT_QD, t, s), &rec(zoneFZT_QI, t, s)}) {
                            (*q)[static_cast<std::size_t>(k)].zonenwert = k;
                            (*q)[static_cast<std::size_t>(k)].rel = share[static_cast<std::size_t>(k)];
                        }
                for (int k = 1; k <= mz; ++k) put(Format("\t%5.3f", share[static_cast<std::size_t>(k)]));
                // Zone 1 is the outlet end of the queue; a subbasin without weight there is
                // refused. The negated test also catches a share that is not a number.
                if (!(share[1] > 0))
                    ThrowFatal(msg,
                               "in flow-travel-time grid: the first time zone of subbasin " + std::to_string(code) +
                                   " has no cells!",
                               61);
                // Has to follow the shares, which are read from n. RelCellSum is kept, as the
                // prefill below builds on it.
                for (int k = 1; k <= mz; ++k) rec(zoneFZT_QD, 0, s)[static_cast<std::size_t>(k)].n = 0;
                put("\n");
            }
        } catch (...) {
            put("\n");
            closeLog();
            throw;
        }
        closeLog();
    }

    // Prefill: zone k holds the weight earlier steps would have brought down the queue. Zone 1 gets
    // the whole weight F times per step (once per sub-step), so the prefill carries F times the
    // weights too; only process 0 starts with it, since zone 1 is summed over processes.
    const double F = std::max(1, subStepCount);
    for (int s = 1; s <= m; ++s) {
        const int mz = static_cast<int>(maxzeit[static_cast<std::size_t>(s)]);
        for (auto* q : {&rec(zoneFZT_QD, 0, s), &rec(zoneFZT_QI, 0, s)}) {
            auto& v = *q;
            if (Rank != 0) {
                // Clears the amounts alone; rel and zonenwert stay, so the shares remain available
                // on each process.
                for (auto& z : v) z.n = z.RelCellSum = 0;
                continue;
            }
            // Runs from the far end so that each zone adds the sum already formed behind it:
            // weights 3, 2, 1 become 6, 3, 1.
            for (int k = mz - 1; k >= 1; --k) {
                v[static_cast<std::size_t>(k)].n += v[static_cast<std::size_t>(k + 1)].n;
                v[static_cast<std::size_t>(k)].RelCellSum += v[static_cast<std::size_t>(k + 1)].RelCellSum;
            }
            // A loop of its own, after the summing: scaling inside the loop above would apply F
            // again to sums already scaled. With F = 4 the sums 6, 3, 1 become 24, 12, 4.
            for (int k = 1; k <= mz; ++k) {
                v[static_cast<std::size_t>(k)].n *= F;
                v[static_cast<std::size_t>(k)].RelCellSum *= F;
            }
        }
    }
}
