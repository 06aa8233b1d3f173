// The sub-step of surface routing: the surface water the soil left in "directflow" is moved over the
// terrain in inner steps of adaptive length, the water that reaches river cells goes back to their
// "directflow", and every cell's runoff enters the flow-time zones.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "lateral/surfrout.h"
#include "lateral/surfrout_physics.h"
#include "setup/tracerini.h"

namespace par = teval::parallel;

namespace {

// Fields of a zone's accumulators, filled by FinalPass: the three QD fields belong to directflow,
// the three QI fields to interflow. Under index 0 (water) the n fields grow by 1 per cell, under a
// tracer's index they grow with the amount of water.
enum Field { kQDsx, kQDn, kQDrel, kQIsx, kQIn, kQIrel };

// Sums over the own cells, one exact sum per quantity and thread, merged after the pass.
class ThreadSums {
public:
    ThreadSums(int quantities, int threads)
        : q_(quantities), sums_(static_cast<std::size_t>(quantities) * static_cast<std::size_t>(std::max(threads, 1))) {}
    // Outside a parallel region the calling thread gets block 0. The thread number is not checked
    // against the size, so the constructor needs the same team size as the pass that adds.
    teval::ExactSum* ForThread() {
        const int t = omp_in_parallel() ? omp_get_thread_num() : 0;
        return &sums_[static_cast<std::size_t>(t) * static_cast<std::size_t>(q_)];
    }
    // The blocks lie one after another, so a quantity recurs every q_ entries: with 4 quantities
    // and 2 threads, quantity 1 is merged from entries 1 and 5.
    teval::ExactSum Total(int quantity) const {
        teval::ExactSum s;
        for (std::size_t k = static_cast<std::size_t>(quantity); k < sums_.size(); k += static_cast<std::size_t>(q_))
            s.Merge(sums_[k]);
        return s;
    }

private:
    int q_;
    std::vector<teval::ExactSum> sums_;
};

}  // namespace

// Refreshes both level grids and the flux stack together, because the solver and the flux step
// read the cells beside the own rows. Substep calls it whenever a pass has changed own cells that
// the next pass reads across the border.
void surfaceroutingclass::ExchangeLevels() {
    ExchangeHalo(eHead->index, eHead->grid);
    ExchangeHalo(eHeadOld->index, eHeadOld->grid);
    ExchangeStackHalo(eFluxes->index, eFluxes->stack);
}

// Turns directflow from millimetres into a depth or level in metres and then empties it, so that
// from here on it can collect the water arriving at river cells. With method 6, 5 mm on terrain at
// 100 m become a level of 100.005 m.
void surfaceroutingclass::StartPass() {
    double** H = eHead->grid;
    double** Hold = eHeadOld->grid;
    const int n = static_cast<int>(tracers.size()) - 1;
    const bool explicitFlow = cfg.flowpathMethod != 6;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            const double d = directflow[r][c];
            // the explicit methods keep the depth, method 6 the level
            if (explicitFlow)
                H[r][c] = d / 1000.0;
            else
                H[r][c] = Hold[r][c] = d / 1000.0 + elevation[r][c];
            surfaceStorage[r][c] = d;
            for (int t = 1; t <= n; ++t) {
                SurfaceTracer& x = tracers[static_cast<std::size_t>(t)];
                double** base = tracerStatistics[static_cast<std::size_t>(t)].storage;
                // The tracer's qd is parked here before it is cleared below; FinalPass moves the
                // parked value into x.storage and zeroes this grid again.
                if (base) base[r][c] = x.qd[r][c] * (anyOwnStorage ? DecayFactor(t) : 1.0);
                x.storage[r][c] = 0;
                x.qd[r][c] = 0;
            }
            directflow[r][c] = 0;
        }
    });
}

// Closes one inner step. A river cell receives its face flow times g as millimetres: with g = 1, a
// flow of 0.02 over 60 s on a cell of 100 by 100 gives 1.2 / 10000 * 1000 = 0.12 mm. The amount is
// added, since directflow gathers over the inner steps.
void surfaceroutingclass::EndPass(double dtUsed, double g) {
    double** H = eHead->grid;
    double** Hold = eHeadOld->grid;
    double*** F = eFluxes->stack;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            if (RiverCell(r, c))
                directflow[r][c] += g * std::fabs(F[r][c][0]) * dtUsed * 1000.0 / (CellSizeX(r, c) * CellSizeY(r, c));
            else
                directflow[r][c] = 0;
            const double z = elevation[r][c];
            // Levels below the terrain are lifted to it. The sum of the remaining water in Substep
            // cuts off at zero in the same way, so the balance and the stored levels agree.
            H[r][c] = std::max(H[r][c], z);
            surfaceStorage[r][c] = std::max((H[r][c] - z) * 1000.0, 0.0);
            // The next inner step starts from this level as its old one.
            Hold[r][c] = H[r][c];
        }
    });
}

// Runs once per sub-step after the last EndPass, when directflow holds the complete river water.
// It is a plain serial loop: cells of one subbasin and zone add to the same accumulators, so
// running the rows in parallel would need separate sums.
void surfaceroutingclass::FinalPass() {
    const int n = static_cast<int>(tracers.size()) - 1;
    const double N = std::max(1, subStepCount);
    zonalstatistic* storageStat = writers[teval::surfrout::kStatStorage].stat.get();
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            const int s = SubbasinOf(r, c);
            const bool river = RiverCell(r, c);
            const double d = directflow[r][c];
            for (int t = 1; t <= n; ++t) {
                SurfaceTracer& x = tracers[static_cast<std::size_t>(t)];
                double** base = tracerStatistics[static_cast<std::size_t>(t)].storage;
                x.storage[r][c] = base ? base[r][c] : 0.0;
                if (base) base[r][c] = 0;
                // Turns the amount into a concentration per unit of river water; a river cell that
                // received nothing gets 0 instead of a division by zero. The evaporating branch
                // below multiplies by d again to get back the amount.
                if (river) x.qd[r][c] = d > 0 ? x.qd[r][c] / d : 0.0;
            }
            // This must come before maxzeit and Contribution, which are indexed with s.
            if (s < 1 || s > ZoneCount) continue;  // a cell of no ranked subbasin
            if (storageStat) storageStat->AddValue(r, c, s, surfaceStorage[r][c], 1);
            if (maxzeit[static_cast<std::size_t>(s)] < 1) continue;
            double zone = 1;
            if (flowTimes) {
                const double v = flowTimes[r][c];
                // Flow times are cut to whole zones within 1 and the subbasin's last zone. With a
                // last zone of 5, 3.7 goes to zone 3, 9.2 to zone 5, and 0.4 or nodata stays in
                // zone 1.
                if (v != nodata && v >= 1) zone = std::min(std::floor(v), maxzeit[static_cast<std::size_t>(s)]);
            }
            const int k = static_cast<int>(zone);
            const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
            const double i = interflow[r][c];
            // water: the sub-step's runoff counts N times against the N sub-steps' weights, for direct
            // runoff and interflow alike (the mean over the step's sub-steps is a sum per step)
            if (river) Contribution(0, kQDsx, s, k).Add(N * d * w);
            Contribution(0, kQIsx, s, k).Add(N * w * i);
            for (int f : {kQDn, kQIn}) Contribution(0, f, s, k).Add(1.0);
            for (int f : {kQDrel, kQIrel}) Contribution(0, f, s, k).Add(w);
            for (int t = 1; t <= n; ++t) {
                const SurfaceTracer& x = tracers[static_cast<std::size_t>(t)];
                const bool evaporating = (*tracerTable)[static_cast<std::size_t>(t)].evaporating;
                if (river) {
                    const double cd = evaporating ? x.qd[r][c] * d : x.qd[r][c];
                    Contribution(t, kQDsx, s, k).Add(N * cd * w);
                    Contribution(t, kQDn, s, k).Add(N * d);
                    Contribution(t, kQDrel, s, k).Add(N * w * d);
                }
                const double ci = evaporating ? x.qi[r][c] * i : x.qi[r][c];
                Contribution(t, kQIsx, s, k).Add(w * ci);
                Contribution(t, kQIn, s, k).Add(i);
                Contribution(t, kQIrel, s, k).Add(w * i);
                auto* stat = tracerStatistics[static_cast<std::size_t>(t)].statistic.get();
                if (stat) stat->AddValue(r, c, s, x.storage[r][c], surfaceStorage[r][c]);
            }
        }
}

// Method 6 repeats solve, balance and EndPass until the sub-step's length is used up; the other
// flow path methods leave early through ExplicitSubstep. FinalPass follows once, after the last
// inner step.
void surfaceroutingclass::Substep(int minute, int hour, int day, int month, int year) {
    (void)minute;
    (void)hour;
    if (method == 0) return;
    if (!tracersSetUp)
        ThrowFatal(msg, "surface routing: sub-step before the flow-time zones were built (programmers error!)",
                   errcode::NonCodeException);
    using namespace teval::surfrout;
    // Counted before the branch, so that implicit and explicit sub-steps are both included.
    ++substepsInStep;
    innerSteps.clear();
    if (cfg.flowpathMethod != 6) {
        SetPassDate(day, month, year);
        ExplicitSubstep();
        return;
    }
    StartPass();
    // the neighbours' levels of this sub-step, not those its predecessor ended with
    ExchangeLevels();
    const double L = SubstepSeconds(), minimum = cfg.minSubstep, maximum = cfg.maxSubstep;
    // The first inner step starts from the minimum length, because no velocities of this sub-step
    // exist yet to derive a stable one.
    double dt = minimum, elapsed = 0;
    int i = 0;
    double** H = eHead->grid;
    double*** F = eFluxes->stack;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    const int team = teval::TeamSize(cells);
    double** Hold = eHeadOld->grid;
    enum { kBefore, kAfter, kRiver, kOwn };
    while (InnerStepDue(L, elapsed, minimum)) {
        // The length really used can differ from dt, so the balance, the fluxes and elapsed must
        // all work with used.
        const double used = InnerStepLength(L, elapsed, dt, minimum);
        InnerStepRecord rec;
        rec.length = used;
        ThreadSums sums(4, team);
        // the water standing on a river cell is that river's at once: it flows nowhere (a river cell
        // keeps its terrain as level), and shared out with the water of the faces it would be lost
        // whenever no face carries any
        teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
            teval::ExactSum* s = sums.ForThread();
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnCell(r, c)) continue;
                const double z = elevation[r][c], area = CellSizeX(r, c) * CellSizeY(r, c);
                const double volume = (H[r][c] - z) * area;
                if (!RiverCell(r, c)) {
                    s[kBefore].Add(volume);
                    continue;
                }
                // Kept apart from kBefore: this water is already credited to its own cell and must
                // not enter the amount shared out through g.
                s[kOwn].Add(volume);
                directflow[r][c] += (H[r][c] - z) * 1000.0;
                H[r][c] = Hold[r][c] = z;
            }
        });
        // Comes after the river cells were lowered to their terrain, and before the halo exchange
        // that passes the new values to the neighbouring processes.
        ComputeFaceConductances();
        ExchangeHalo(eRoughX->index, eRoughX->grid);
        ExchangeHalo(eRoughY->index, eRoughY->grid);
        for (int j = 1;; ++j) {
            ExchangeHalo(eHead->index, eHead->grid);
            ExchangeHalo(eHeadOld->index, eHeadOld->grid);
            double change = IterateHeads(j, used);
            // All processes must see the same change. If one left the loop a sweep earlier, the
            // halo exchanges of the others would find no partner.
            if (ProcessCount > 1) change = par::AllReduceMaxDouble(change);
            rec.sweeps = j;
            // At least one sweep runs. The negated comparison also ends the loop when change is
            // not a number.
            if (j >= cfg.velocitySteps || !(change > cfg.velocityError)) break;
        }
        ExchangeLevels();
        ApplyFluxes();
        // The stable length is derived once per sub-step, from the velocities of the first inner
        // step; later inner steps keep this dt.
        if (i == 0) {
            double s = StableSubstep();
            // The smallest value over the processes, obtained through a maximum: for 3 and 5,
            // -max(-3, -5) = 3.
            if (ProcessCount > 1) s = -par::AllReduceMaxDouble(-s);
            dt = AdaptiveInnerStep(L, s, minimum, maximum);
        }
        teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
            teval::ExactSum* s = sums.ForThread();
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnCell(r, c)) continue;
                const double area = CellSizeX(r, c) * CellSizeY(r, c);
                s[kAfter].Add(std::max(H[r][c] - elevation[r][c], 0.0) * area);
                // A river cell's share in the released water; EndPass uses the same product of
                // face flow and length, so the shares add up to the released amount.
                if (RiverCell(r, c)) s[kRiver].Add(std::fabs(F[r][c][0]) * used);
            }
        });
        // the water that left the surface goes to the river cells in proportion to what their faces
        // carried: one factor for the whole basin, so that no water is made or lost across subbasins
        teval::ExactSum totals[4] = {sums.Total(kBefore), sums.Total(kAfter), sums.Total(kRiver), sums.Total(kOwn)};
        if (ProcessCount > 1) {
            const int rc = par::ReduceExactSums(totals, 4, 0);
            if (rc != 0)
                ThrowFatal(msg, "MPI: sum of the surface water failed: " + par::ErrorText(rc), errcode::NonCodeException);
        }
        // Rounded only after threads and processes are merged. The broadcast then gives every
        // process the same four numbers and so the same g.
        double v[4] = {totals[kBefore].Round(), totals[kAfter].Round(), totals[kRiver].Round(), totals[kOwn].Round()};
        if (ProcessCount > 1) par::BroadcastDoubles(v, 4, 0);
        // what left the land cells
        const double released = v[kBefore] - v[kAfter];
        // Example: 50 before, 47 after and a river sum of 6 release 3, so g = 0.5, and a river
        // cell whose faces carried 2 receives 1. Without face flow g stays 0, which avoids the
        // division.
        const double g = v[kRiver] > 0 ? released / v[kRiver] : 0.0;
        rec.before = v[kBefore] + v[kOwn];
        rec.after = v[kAfter];
        // With 2 standing on river cells in the example above, the record reads 52 before, 47
        // after and 5 to the river, which balances.
        rec.river = v[kOwn] + (v[kRiver] > 0 ? released : 0.0);
        EndPass(used, g);
        ExchangeLevels();
        innerSteps.push_back(rec);
        elapsed += used;
        ++i;
    }
    FinalPass();
}

// The shortest time in which water crosses one cell width, over this process's own cells only;
// Substep takes the minimum over the processes. If nothing moves, the result stays 1e36, which
// stands for no limit.
double surfaceroutingclass::StableSubstep() {
    double t = 1e36;
    if (method == 0 || !eVelocity) return t;
    if (cfg.flowpathMethod != 6) return ExplicitStableSubstep();
    double*** V = eVelocity->stack;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            for (int d = 1; d <= 8; ++d) {
                const double v = V[r][c][d];
                // Velocities can have either sign here, hence the absolute value: 50 m at -0.5 m/s
                // allow 100 s.
                if (v != 0) t = std::min(t, std::fabs(cellsize / v));
            }
        }
    }
    return t;
}
