// The distributed build's runoff of a step. One process adds every cell's contribution to the
// flow-time queues and baseflow records in cell order (row, then column), sub-step after sub-step.
// Where every process holds one stretch of cells in that order, the records travel from strip to
// strip, top strip first, and each process adds its own contributions where one process would:
// the sums are those of one process bit for bit, and only the records travel, not every cell's
// values to process 0 (which made process 0 the bottleneck of each step's end).
#include <algorithm>
#include <stdexcept>
#include <string>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "unsatzone/cellcontributions.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;
namespace par = teval::parallel;

namespace {
// Messages between two processes keep their order, and every earlier exchange is complete before
// the step's end: any tag would do.
constexpr int kRunoffTag = 0;
}  // namespace

bool unsatzonmodellklasse::RunoffStripsInCellOrder() {
    if (runoffStripsKnown != 0) return runoffStripsKnown > 0;
    // the first and last cell this process adds runoff of (-1: none), as AccumulateRunoff walks them
    const double width = static_cast<double>(ncols) + 1.0;
    std::vector<double> ends = {-1.0, -1.0};
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            const double key = r * width + c;
            if (ends[0] < 0) ends[0] = key;
            ends[1] = key;
        }
    }
    AllGatherOrFail(ends, "the cells each process holds");
    struct Strip {
        double first, last;
        int rank;
    };
    std::vector<Strip> strips, empty;
    for (int p = 0; p < ProcessCount && 2 * static_cast<std::size_t>(p) + 1 < ends.size(); ++p) {
        const std::size_t k = 2 * static_cast<std::size_t>(p);
        (ends[k] >= 0 ? strips : empty).push_back({ends[k], ends[k + 1], p});
    }
    std::sort(strips.begin(), strips.end(), [](const Strip& a, const Strip& b) { return a.first < b.first; });
    bool ordered = ends.size() == 2 * static_cast<std::size_t>(ProcessCount);
    for (std::size_t k = 1; k < strips.size(); ++k) ordered = ordered && strips[k - 1].last < strips[k].first;
    // a process without cells still takes its turn: it may hold river infiltration
    runoffStrips.clear();
    for (const Strip& s : strips) runoffStrips.push_back(s.rank);
    for (const Strip& s : empty) runoffStrips.push_back(s.rank);
    runoffStripsKnown = ordered ? 1 : -1;
    // strips that interleave take the gather to process 0, which sorts the contributions
    return ordered;
}

std::size_t unsatzonmodellklasse::LayOutRunoffRecords(int copy) {
    std::size_t at = 0;
    auto slot = [&](auto& rec) {
        double* v = runoffRecords.data() + at;
        if (copy > 0) {
            v[0] = rec.n;
            v[1] = rec.sx;
            v[2] = rec.RelCellSum;
        } else if (copy < 0) {
            rec.n = v[0];
            rec.sx = v[1];
            rec.RelCellSum = v[2];
        }
        at += 3;
    };
    runoffRiverBase = at;
    for (RiverExchangeRecord& r : riverTable) {
        if (copy > 0) runoffRecords[at] = r.infiltrationSubstep;
        if (copy < 0) r.infiltrationSubstep = runoffRecords[at];
        ++at;
    }
    runoffQueueBase.clear();
    for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& perTracer : *queues)
            for (auto& zonesOfSubbasin : perTracer) {
                runoffQueueBase.push_back(at);
                for (FlowTimeZoneRecord& rec : zonesOfSubbasin) slot(rec);
            }
    runoffBaseflowBase = at;
    for (ZoneRecord& rec : qbRecords) slot(rec);
    runoffTracerBase.assign(1, 0);
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        runoffTracerBase.push_back(at);
        for (ZoneRecord& rec : tracers[t].records) slot(rec);
    }
    return at;
}

double* unsatzonmodellklasse::RunoffSlot(int record, int s, int z) {
    auto fail = [&]() -> double* {
        throw std::out_of_range("runoff record " + std::to_string(record) + " of subbasin " + std::to_string(s) +
                                ", zone " + std::to_string(z));
    };
    if (s < 0) return fail();
    const auto S = static_cast<std::size_t>(s);
    if (record == kRiverInfiltrationRecord)
        return S < riverTable.size() ? runoffRecords.data() + runoffRiverBase + S : fail();
    if (record == kBaseflowRecord)
        return S < qbRecords.size() ? runoffRecords.data() + runoffBaseflowBase + 3 * S : fail();
    if (record < kBaseflowRecord) {
        const auto t = static_cast<std::size_t>(kBaseflowRecord - record);
        return t < tracers.size() && S < tracers[t].records.size()
                   ? runoffRecords.data() + runoffTracerBase[t] + 3 * S
                   : fail();
    }
    const auto& queues = record % 2 == 0 ? zoneFZT_QD : zoneFZT_QI;
    const auto t = static_cast<std::size_t>(record / 2);
    if (z < 0 || t >= queues.size() || S >= queues[t].size() || static_cast<std::size_t>(z) >= queues[t][S].size())
        return fail();
    // the queues' bases lie QD before QI, tracer by tracer, subbasin by subbasin
    std::size_t index = t * queues[0].size() + S;
    if (record % 2 != 0) index += zoneFZT_QD.size() * zoneFZT_QD[0].size();
    return runoffRecords.data() + runoffQueueBase[index] + 3 * static_cast<std::size_t>(z);
}

void unsatzonmodellklasse::AddToRunoffSlot(int record, int s, int z, double n, double sx, double relCellSum,
                                           bool withSx) {
    double* to = RunoffSlot(record, s, z);
    if (record == kRiverInfiltrationRecord) {  // s: the river exchange record, n: its infiltration
        *to += n;
        return;
    }
    to[0] += n;
    if (withSx) to[1] += sx;
    to[2] += relCellSum;
}

void unsatzonmodellklasse::AddRunoffAlongStrips() {
    runoffRecords.assign(LayOutRunoffRecords(0), 0.0);
    if (Rank == 0) LayOutRunoffRecords(1);
    auto add = [&](const std::vector<double>& cells, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k + kContributionDoubles <= end; k += kContributionDoubles) {
            const double* v = &cells[k];
            const int subbasin = static_cast<int>(v[3]);
            AddToRunoffSlot(static_cast<int>(v[2]), subbasin < 0 ? -subbasin : subbasin, static_cast<int>(v[4]), v[5],
                            v[6], v[7], subbasin > 0);
        }
    };
    int holder = 0;
    auto hand = [&](int to) {
        if (to == holder) return;
        int err = 0;
        if (Rank == holder) err = par::SendDoubles(runoffRecords.data(), runoffRecords.size(), to, kRunoffTag);
        if (Rank == to) err = par::RecvDoubles(runoffRecords.data(), runoffRecords.size(), holder, kRunoffTag);
        if (err != 0)
            ThrowFatal(msg,
                       "passing the runoff of the step from process " + std::to_string(holder) + " to process " +
                           std::to_string(to) + " failed: " + par::ErrorText(err),
                       errcode::NonCodeException);
        holder = to;
    };
    // the river infiltration goes with each process's first turn; then sub-step by sub-step
    const std::size_t strips = runoffStrips.size();
    const std::size_t passes = std::max<std::size_t>(runoffPassStart.size(), 1);
    for (std::size_t j = 0; j < passes * strips; ++j) {
        const int p = runoffStrips[j % strips];
        hand(p);
        if (Rank != p) continue;
        if (j < strips) add(riverRunoff, 0, riverRunoff.size());
        const std::size_t k = j / strips;
        if (k < runoffPassStart.size())
            add(runoffCells, runoffPassStart[k],
                k + 1 < runoffPassStart.size() ? runoffPassStart[k + 1] : runoffCells.size());
    }
    hand(0);
    if (Rank == 0) LayOutRunoffRecords(-1);
}
