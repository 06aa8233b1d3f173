// Tracers of the channel routing: a statistics table of the routed concentrations per tracer and
// the decay factors of radioactive tracers per step and per sub-interval.
#include <cmath>

#include "routing/abflussmodell.h"
#include "setup/tracerini.h"

namespace {
// printf's "%.Ns": at most n characters of text
std::string Head(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

// Share of a tracer left after days, with half-life halfTime in days (N/N0 = exp(-t ln2 / T1/2));
// 0 without a positive half-life.
double DecayOver(double days, double halfTime) {
    // The constant is 1/ln 2, so the result is 2^(-days/halfTime): 8 days at a half-life of 8 days
    // give exp(-0.693) = 0.5.
    return halfTime > 0 ? std::exp(-days / (halfTime * 1.442695041111)) : 0.0;
}
}  // namespace

// Tracers count from 1 and entry 0 of each array stays unused. No exception leaves the method:
// failures end in status. Tracers built before a failure stay in routedTracers until
// ReleaseTracerStatistics clears them, which works because tracerCount is set first.
void abflussmodellklasse::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                               StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    try {
        tracerCount = count;
        if (count <= 0) return;
        // Index count must exist, so 3 tracers need a table of at least 4 entries.
        if (!table || static_cast<int>(table->size()) <= count)
            ThrowFatal(msg,
                       "the tracer table of " + ModuleName + " holds fewer than its " + std::to_string(count) +
                           " tracers",
                       errcode::NonCodeException);
        // Only the pointer is kept, so the caller's table must outlive its use here.
        tracerTable = table;
        const std::size_t T = static_cast<std::size_t>(count) + 1;
        // Without the clear, resize would keep entries of an earlier call.
        routedTracers.clear();
        routedTracers.resize(T);
        // A factor of 1 means no decay and stays for tracers that are not radioactive.
        stepDecay.assign(T, 1.0);
        subIntervalDecay.assign(T, 1.0);
        // Element 0 of OutputList is skipped; an empty list must not be advanced past its end.
        std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
        for (int t = 1; t <= count; ++t) {
            const TracerInfo& info = (*table)[static_cast<std::size_t>(t)];
            if (info.radioactive == 1) {
                stepDecay[static_cast<std::size_t>(t)] = DecayOver(timestep / 60 / 24, info.half_time);
                subIntervalDecay[static_cast<std::size_t>(t)] =
                    DecayOver(timestep / subIntervals / 60 / 24, info.half_time);
            }
            RoutedTracer& r = routedTracers[static_cast<std::size_t>(t)];
            // The writer below receives the address of this array, so it is filled first and must
            // not be resized while the writer exists.
            r.zones.assign(subbasinRecords.size(), ZoneRecord{});
            for (std::size_t i = 0; i < subbasinRecords.size(); ++i) {
                r.zones[i].zonenwert = subbasinRecords[i].zonenwert;
                r.zones[i].rel = subbasinRecords[i].rel;
                r.zones[i].RelCellSum = subbasinRecords[i].RelCellSum;
            }
            // A name "tritium" with statext "stat" gives "tri", five characters of ModuleName and
            // ".sta".
            r.file = info.path + Head(info.name, 3) + Head(ModuleName, 5) + "." + Head(info.statext, 3);
            int error = 0;
            r.writer = std::make_unique<zonalstatistic>(error, msg, nullptr, nrows, ncols, r.zones.data(), ZoneCount,
                                                        info.statcode, 99, r.file, OutputDirectory, listed,
                                                        timestep < 60);
            if (error != 0) throw ModelError(error);
            const std::string header =
                "tracer concentration for tracer " + std::to_string(t) + " (" + info.name + ") ";
            const int entry = r.writer->WriteHeader(ModuleName, header, links, linkCount);
            // The link points into the caller's array, which must therefore still exist at
            // release.
            if (entry >= 0 && links) r.link = links + entry;
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

void abflussmodellklasse::ReleaseTracerStatistics() {
    if (method == 0 || tracerCount <= 0) return;
    for (std::size_t t = 1; t < routedTracers.size(); ++t) {
        RoutedTracer& r = routedTracers[t];
        if (r.writer) {
            r.writer->Release();
            // the entry must not keep pointing into the writer's arrays once it is gone
            if (r.link) *r.link = StatisticLink{};
            r.link = nullptr;
            // The writer goes before the zones whose address it was given.
            r.writer.reset();
        }
        r.file.clear();
        r.zones.clear();
    }
    routedTracers.clear();
}
