// Flow-time zones of the soil model's direct runoff and its start state from the topographic index.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/signals.h"
#include "topmodel/bodenmod.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// More zones than any subbasin can have: the time is no travel time (and would not fit an int).
constexpr double kMaxZone = 1e9;

}  // namespace

// Valid after BuildFlowTimeZones, which replaces the travel times in the grid by zone numbers.
// Without a grid each cell lies in zone 1.
int bodenmodellklasse::ZoneOf(int r, int c) const { return flowTimes ? static_cast<int>(flowTimes[r][c]) : 1; }

// Opens and closes the log on each call, so the text is in the file even when the caller throws
// right afterwards.
void bodenmodellklasse::AppendModelLog(const std::string& text) {
    teval::SigintGuard quiet;
    std::FILE* f = std::fopen("modell.log", "a");
    if (!f) ThrowFatal(msg, "logdatei laesst sich nicht oeffnen", 5);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    const int err = errno;
    // The close stands first in the condition, so that the file is closed after a failed write as
    // well.
    if (std::fclose(f) != 0 || !written)
        ThrowFatal(msg, std::string("error writing modell.log (") + std::strerror(err) + ")", errcode::WriteError);
}

// Sorts the cells into zones of one time step each and sizes the queues by them. It may run just
// once on a grid: the travel times are overwritten by zone numbers, which a second run would take
// for times.
void bodenmodellklasse::BuildFlowTimeZones() {
    if (msg)
        *msg << "looking for longest flow travel time"
             << "[end-entry]";
    const int n = subbasinCount;
    // Subbasins count from 1, so index 0 stays unused; the queues below have a spare entry 0 for
    // the same reason.
    maxzeit.assign(At(n) + 1, 0.0);
    if (!flowTimes) {
        for (int k = 1; k <= n; ++k) maxzeit[At(k)] = 1;
    } else {
        // a cell without a travel time reaches the outlet within the step
        long long withoutTime = 0;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int k = SubbasinOf(r, c);
                if (k <= 0) continue;
                const double t = flowTimes[r][c];
                // Seconds become minutes and then steps, rounded up: 5400 s with a time step of 60
                // give 1.5 and so zone 2.
                double zone = std::ceil(t / 60 / timestep);
                // The negated comparison catches NaN besides zero and negative times; the upper
                // bound keeps the later conversion to int defined.
                if (t == nodata || !(zone >= 1) || zone > kMaxZone) {
                    zone = 1;
                    ++withoutTime;
                }
                flowTimes[r][c] = zone;
                if (zone > maxzeit[At(k)]) maxzeit[At(k)] = zone;
            }
        if (withoutTime > 0 && msg)
            *msg << "WARNING: " << withoutTime << " cells of the flow travel time grid " << flowTimesFile
                 << " hold no positive travel time within a subbasin of " << ModuleName
                 << "; their direct runoff reaches the outlet in the step it forms"
                 << "[end-entry]";
    }
    queues.assign(At(n) + 1, {});
    for (int k = 1; k <= n; ++k)
        queues[At(k)].assign(static_cast<std::size_t>(maxzeit[At(k)]) + 1, FlowTimeZoneRecord{});

    if (!flowTimes) {
        // The single zone takes the whole subbasin. Its weight need not be set, because Step
        // empties the last zone before the cells add theirs.
        for (int k = 1; k <= n; ++k) queues[At(k)][1].rel = 1;
        AppendModelLog("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
        return;
    }
    for (int r = FirstRow; r <= LastRow; ++r) {
        if (msg) *msg << ".";
        for (int c = 1; c <= ncols; ++c) {
            const int k = SubbasinOf(r, c);
            if (k <= 0) continue;
            FlowTimeZoneRecord& z = queues[At(k)][At(ZoneOf(r, c))];
            const double w = Weight(r, c);
            // Here n sums cell weights, unlike in CellLoop, where it counts cells; the shares
            // below are formed from it.
            z.n += w;
            z.RelCellSum += w;
        }
    }
    if (msg) *msg << "[end-entry]";

    std::string log = "Fliesszeitverteilung:\n";
    char buffer[64];
    for (int k = 1; k <= n; ++k) {
        const int zones = static_cast<int>(maxzeit[At(k)]);
        const int code = static_cast<int>(subbasins[At(k)].zonenwert);
        std::snprintf(buffer, sizeof buffer, "TG\t%4d\t(%3d\tZonen):", code, zones);
        log += buffer;
        std::vector<FlowTimeZoneRecord>& q = queues[At(k)];
        double sum = 0;
        for (int z = 1; z <= zones; ++z) sum += q[At(z)].n;
        // Stops before the division by sum; the log is written first, so that it shows the
        // subbasins handled so far.
        if (sum == 0) {
            AppendModelLog(log);
            ThrowFatal(
                msg,
                "all cells in flow time grid " + flowTimesFile + ", sub basin " + std::to_string(code) + " are NODATA!",
                6);
        }
        for (int z = 1; z <= zones; ++z) {
            // Share of the zone in the subbasin: weights of 30, 50 and 20 give 0.3, 0.5 and 0.2.
            q[At(z)].rel = q[At(z)].n / sum;
            q[At(z)].zonenwert = z;
            std::snprintf(buffer, sizeof buffer, "\t%5.3f", q[At(z)].rel);
            log += buffer;
        }
        // Just the first zone must hold cells; an empty zone farther out is accepted and keeps the
        // share 0.
        if (!(q[1].rel > 0)) {
            AppendModelLog(log);
            ThrowFatal(msg,
                       "Error in flow-travel-time grid: the first time zone of subbasin " + std::to_string(k) +
                           " has no cells!",
                       61);
        }
        log += "\n";
    }
    AppendModelLog(log);

    // the queue starts as if every cell had sent empty contributions on their way
    for (int k = 1; k <= n; ++k) {
        std::vector<FlowTimeZoneRecord>& q = queues[At(k)];
        // Runs from the far end so that each zone adds a total already complete: weights 30, 50,
        // 20 become 100, 70, 20. The first shift leaves 70, 20, 0, the cells add 30, 50, 20, and
        // the weights are 100, 70, 20 again. Without this the first steps would divide by too
        // small an area.
        for (int z = static_cast<int>(maxzeit[At(k)]) - 1; z >= 1; --z) {
            q[At(z)].n += q[At(z) + 1].n;
            q[At(z)].RelCellSum += q[At(z) + 1].RelCellSum;
        }
    }
}

// Derives the start state in an order that must hold: mean index and Q0 from the raw index, then
// the scaled index, then the mean deficit, and last the deficit of each cell. It may run once, as
// it rewrites topoIndex, and before the first Step, which relies on the scaled form.
void bodenmodellklasse::StartDeficit() {
    const int n = subbasinCount;
    const std::size_t n1 = At(n) + 1;
    double** SD = own[gSD].grid;
    double** SIF = own[gSIF].grid;
    // weighted means as in the step: the deficits then average to the mean deficit, so that the
    // step's first mean takes over the start mean unchanged
    std::vector<double> sum(n1, 0.0), weight(n1, 0.0);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int k = SubbasinOf(r, c);
            if (k <= 0) continue;
            const double w = Weight(r, c);
            sum[At(k)] += w * topoIndex[r][c];
            weight[At(k)] += w;
        }
    for (int k = 1; k <= n; ++k) {
        meanIndex[At(k)] = weight[At(k)] > 0 ? sum[At(k)] / weight[At(k)] : -9999;
        Q0[At(k)] = teval::topmodel::BaseflowAtZeroDeficit(timestep, par.Tkorr[At(k)], meanIndex[At(k)]);
    }

    sum.assign(n1, 0.0);
    weight.assign(n1, 0.0);
    // a cell's deficit is its glacier-free part's; the step counts the glacierized part with the
    // deficit its index gives it (the mean less T), which leaves the mean x = (sum of (1 - g) w SD
    // - sum of g w T) / (sum of (1 - g) w), the mean a state written at the end of a run restarts from
    std::vector<double> glacierSum(n1, 0.0), glacierWeight(n1, 0.0);
    long long withoutDeficit = 0;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int k = SubbasinOf(r, c);
            if (k <= 0) continue;
            // An index of 9 with a mean of 7 and m = 10 becomes 20, so that cell's deficit lies 20
            // below the mean. The line stands before the nodata test because cells without a start
            // deficit need the scaled index too.
            topoIndex[r][c] = (topoIndex[r][c] - meanIndex[At(k)]) * par.m[At(k)];
            if (SD[r][c] == nodata) {
                ++withoutDeficit;
                continue;
            }
            const double w = Weight(r, c);
            sum[At(k)] += w * SD[r][c];
            weight[At(k)] += w;
            const double g = GlacierShare(r, c);
            if (g > 0) {
                // Subtracting g w (SD + T) from w SD leaves (1 - g) w SD - g w T. Take two cells
                // of weight 1: SD = 10, T = 5 without glacier, and SD = 20, T = -5 with g = 0.5.
                // The sum is 30 - 7.5 = 22.5 over a weight of 1.5, a mean of 15, and the step's
                // weighting returns 15 again.
                glacierSum[At(k)] += g * w * (SD[r][c] + topoIndex[r][c]);
                glacierWeight[At(k)] += g * w;
            }
        }
    for (int k = 1; k <= n; ++k) {
        const double free = weight[At(k)] - glacierWeight[At(k)];
        // A subbasin wholly under glacier has no free weight and keeps the plain mean, which
        // avoids a division by zero.
        if (glacierWeight[At(k)] > 0 && free > 0) {
            sum[At(k)] -= glacierSum[At(k)];
            weight[At(k)] = free;
        }
    }
    if (withoutDeficit > 0 && msg)
        *msg << "WARNING: " << withoutDeficit << " cells of a subbasin of " << ModuleName
             << " hold no start saturation deficit; the mean deficit is taken over the others"
             << "[end-entry]";
    for (int k = 1; k <= n; ++k) {
        SDmean[At(k)] = weight[At(k)] > 0 ? sum[At(k)] / weight[At(k)] : 0;
        QB[At(k)] = Q0[At(k)] * std::exp(-SDmean[At(k)] / par.m[At(k)]);
    }

    sum.assign(n1, 0.0);
    weight.assign(n1, 0.0);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int k = SubbasinOf(r, c);
            if (k <= 0) continue;
            // The start deficits read from the grid act through their mean alone: each cell is now
            // set from mean and index, including those that held nodata.
            SD[r][c] = SDmean[At(k)] - topoIndex[r][c];
            if (SIF[r][c] == nodata) continue;
            const double w = Weight(r, c);
            // The start interflow is the share 1 - kELSQI of the stored water: a factor of 0.9 and
            // a store of 10 give 1.
            sum[At(k)] += w * (1 - par.kELSQI[At(k)]) * SIF[r][c];
            weight[At(k)] += w;
        }
    for (int k = 1; k <= n; ++k) {
        QI[At(k)] = weight[At(k)] > 0 ? sum[At(k)] / weight[At(k)] : 0;
        // The start total consists of interflow and baseflow; direct runoff and delayed baseflow
        // are not in it.
        QgRows[0][k] = QI[At(k)] + QB[At(k)];
    }
}
