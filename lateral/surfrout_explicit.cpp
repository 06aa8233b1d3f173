// Explicit overland flow (methods 1 to 5): in every inner step one pass derives each cell's slope,
// flow weights, velocities and discharges from the state at the step's start; a second pass moves the
// water with them and hands what reaches a river cell to its "directflow".
#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "framework/exactsum.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "lateral/surfrout.h"
#include "lateral/surfrout_flowlaws.h"
#include "lateral/surfrout_physics.h"

namespace par = teval::parallel;
using namespace teval::surfrout;

void surfaceroutingclass::SetPassDate(int day, int month, int year) {
    passDay = day;
    passMonth = month;
    passYear = year;
}

// Each row is worked on by one thread, and its troubles are kept in rowReports under the row
// number itself, hence the size nrows + 2. They are raised by ReportPassFaults only after the
// loop, because an exception must not leave a thread of the team.
void surfaceroutingclass::ExplicitCellPass(const ExplicitPassRecord& rec) {
    rowReports.assign(static_cast<std::size_t>(nrows) + 2, RowReport{});
    double** H = eHead->grid;
    const double area = cellsize * cellsize;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            double slope = 0, aspect = 0;
            int kind = 0;
            CellGradient(r, c, slope, aspect, kind);
            // A cell of kind 1 gets no new flow weights, but its velocities and discharges are
            // still worked out.
            if (kind != 1) CellFlowWeights(r, c, kind, rec.substep, slope, aspect);
            CellVelocities(r, c, rec.substep, rec.refresh, kind);
            // no cell gives more than it holds: discharges of an earlier, deeper state or of the
            // unlimited method 5 are cut to the water of this step
            double* Q = eFluxes->stack[r][c];
            double out = 0;
            for (int d = 1; d <= 8; ++d) out += std::max(Q[d], 0.0);
            // With an area of 100 m2, a depth of 0.002 m, dt = 10 s and 0.05 m3/s going out, the
            // cell holds 0.2 m3 but would give 0.5 m3, so the share is 0.4.
            const double share = OutflowShare(area, H[r][c], rec.dt, out);
            if (share < 1) {
                // Entry 0 and the grid value are scaled with the eight directions, so that they
                // stay consistent with them.
                for (int d = 0; d <= 8; ++d) Q[d] *= share;
                eFluxes->grid[r][c] *= share;
            }
        }
    });
    ReportPassFaults();
}

// Rows are searched in ascending order, so the fault that is thrown is that of the lowest row,
// whichever thread met its fault first. Within a row a stored fault goes ahead of missing land
// use.
void surfaceroutingclass::ReportPassFaults() {
    for (int r = FirstRow; r <= LastRow && r < static_cast<int>(rowReports.size()); ++r) {
        const RowReport& x = rowReports[static_cast<std::size_t>(r)];
        if (x.fault) x.fault.Throw(msg);
        if (x.missingCol > 0)
            Fail10("no land use for surface routing at row " + std::to_string(r) + ", column " +
                   std::to_string(x.missingCol) +
                   ": every land-use layer holds nodata or an index outside the land-use table");
    }
    // the floating-point report of the first direction whose values are not finite, out of the threads;
    // the second call clears the flag as the next direction would
    if (GetFpeFlag() == 0) return;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowReport& x = rowReports[static_cast<std::size_t>(r)];
        if (!x.nonFinite) continue;
        ReportFPE(r, x.col, 99, x.direction, x.weight, x.velocity, x.discharge, 0, 0);
        ReportFPE(r, x.col, 99, x.direction, x.weight, x.velocity, x.discharge, 0, 0);
        return;
    }
}

// Copies the tracer concentrations, halo rows included, as they are before ExplicitEndPass
// overwrites them cell by cell. It has to run before that pass in every inner step. Tracers count
// from 1, so entry 0 stays null.
void surfaceroutingclass::ShareTracerConcentrations() {
    const int n = static_cast<int>(tracers.size()) - 1;
    if (n < 1) return;
    if (tracerConcentration.size() != static_cast<std::size_t>(n) + 1) {
        tracerConcentration.assign(static_cast<std::size_t>(n) + 1, nullptr);
        for (int t = 1; t <= n; ++t) {
            double** g = matrix(HaloFirst(), HaloLast(), 1, ncols, nrows);
            for (int r = HaloFirst(); r <= HaloLast(); ++r)
                for (int c = 1; c <= ncols; ++c) g[r][c] = 0;
            tracerConcentration[static_cast<std::size_t>(t)] = g;
        }
    }
    for (int t = 1; t <= n; ++t) {
        double** base = tracerStatistics[static_cast<std::size_t>(t)].storage;
        double** g = tracerConcentration[static_cast<std::size_t>(t)];
        // Cells that are not the process's own, and tracers without a storage grid, get 0, so no
        // value of an earlier step stays behind.
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = base && OwnCell(r, c) ? base[r][c] : 0.0;
        ExchangeHalo(0, g);
    }
}

void surfaceroutingclass::ReleaseTracerConcentrations() {
    // The bounds must be the ones the grids were allocated with in ShareTracerConcentrations; the
    // emptied vector makes its next call allocate again.
    for (double**& g : tracerConcentration)
        if (g) FreeMatrix(g, HaloFirst(), HaloLast(), 1, ncols, nrows);
    tracerConcentration.clear();
}

// Moves the water and tracers of one inner step. rowSums holds two sums per row, land storage and
// then water handed to rivers, both in mm, so threads on different rows never write the same sum.
// The caller clears them beforehand.
void surfaceroutingclass::ExplicitEndPass(double dtUsed, std::vector<teval::ExactSum>& rowSums) {
    double** H = eHead->grid;
    const int n = static_cast<int>(tracers.size()) - 1;
    const double area = cellsize * cellsize, toMm = 1000.0 / area;
    const long long cells = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(cells), [&](int r) {
        teval::ExactSum* sums = &rowSums[static_cast<std::size_t>(r - FirstRow) * 2];
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            CellInflow(r, c, dtUsed);
            const double in = qIn[r][c] * toMm;
            double out = qOut[r][c] * toMm;
            double& storage = surfaceStorage[r][c];
            for (int t = 1; t <= n; ++t) {
                double& conc = tracerStatistics[static_cast<std::size_t>(t)].storage[r][c];
                // From here until the division below, conc holds mass per area instead of a
                // concentration. It needs the old storage, so it must come before the storage
                // update. With conc 2, storage 10, out 4 and a flux term of 3 it becomes 20 - 8 +
                // 3 = 15; if 2 mm flow in, storage is 8 and the new concentration 1.875.
                conc = conc * storage - conc * out + tracerStatistics[static_cast<std::size_t>(t)].flux[r][c] / area;
            }
            storage = in + storage - out;
            // An overdraft is taken back from the outflow: in 1, storage 2 and out 3.5 leave -0.5,
            // so out becomes 3 and storage 0.
            if (storage < 0) {
                out += storage;
                storage = 0;
            }
            qIn[r][c] = in;
            qOut[r][c] = out;
            for (int t = 1; t <= n; ++t) {
                double& conc = tracerStatistics[static_cast<std::size_t>(t)].storage[r][c];
                conc = storage > 0 ? conc / storage : 0.0;
            }
            if (RiverCell(r, c)) {
                // A river cell keeps no surface water. directflow adds up over the inner steps,
                // and the tracer load and the sum must be taken before storage is cleared.
                directflow[r][c] += storage;
                for (int t = 1; t <= n; ++t) {
                    double& conc = tracerStatistics[static_cast<std::size_t>(t)].storage[r][c];
                    tracers[static_cast<std::size_t>(t)].qd[r][c] += conc * storage;
                    conc = 0;
                }
                sums[1].Add(storage);
                storage = 0;
                H[r][c] = 0;
            } else {
                directflow[r][c] = 0;
                for (int t = 1; t <= n; ++t) tracers[static_cast<std::size_t>(t)].qd[r][c] = 0;
                sums[0].Add(storage);
                // Storage is in mm, the level grid in m.
                H[r][c] = storage / 1000.0;
            }
        }
    });
}

void surfaceroutingclass::ExplicitSubstep() {
    StartPass();
    const double L = SubstepSeconds(), minimum = cfg.minSubstep, maximum = cfg.maxSubstep;
    const double area = cellsize * cellsize;
    // The stable step is known only after the first cell pass, so the loop starts from the minimum
    // length.
    double dt = minimum, elapsed = 0, steps = 0;
    int i = 0, refresh = 0;
    double** H = eHead->grid;
    const std::size_t rows = static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0));
    std::vector<teval::ExactSum> rowSums(rows * 2);
    while (InnerStepDue(L, elapsed, minimum)) {
        const double used = InnerStepLength(L, elapsed, dt, minimum);
        InnerStepRecord rec;
        rec.length = used;
        teval::ExactSum before;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (OwnCell(r, c)) before.Add(H[r][c] * 1000.0);
        ExchangeLevels();
        ExplicitCellPass(ExplicitPassRecord{refresh, i, used});
        ExchangeLevels();
        if (i == 0) {
            double s = StableSubstep();
            // The smallest step of all processes, found as a negated maximum: 3 and 5 give
            // -max(-3, -5) = 3. With a common dt the processes run the same inner steps and their
            // collective calls match.
            if (ProcessCount > 1) s = -par::AllReduceMaxDouble(-s);
            dt = AdaptiveInnerStep(L, s, minimum, maximum);
            // With L = 3600, dt = 100 and maximum = 360 this gives 37 steps; the refresh spacing
            // below is then 37 / 10 = 3.7, so the next refresh after step 0 is step 3.
            steps = std::floor(L / dt) + 1;
        }
        // velocities are recomputed everywhere at this step even where the weights stayed
        if (i == refresh) refresh = static_cast<int>(steps / (L / maximum) + refresh);
        ShareTracerConcentrations();
        for (teval::ExactSum& x : rowSums) x = teval::ExactSum{};
        ExplicitEndPass(used, rowSums);
        ExchangeLevels();
        // the balance of the step, mm summed over the cells, in m3 over all processes
        teval::ExactSum totals[3] = {before, {}, {}};
        // The rows are merged unrounded and rounded once after the reduction over the processes.
        for (std::size_t k = 0; k < rows; ++k) {
            totals[1].Merge(rowSums[2 * k]);
            totals[2].Merge(rowSums[2 * k + 1]);
        }
        if (ProcessCount > 1) {
            const int rc = par::ReduceExactSums(totals, 3, 0);
            if (rc != 0)
                ThrowFatal(msg, "MPI: sum of the surface water failed: " + par::ErrorText(rc), errcode::NonCodeException);
        }
        double v[3] = {totals[0].Round(), totals[1].Round(), totals[2].Round()};
        // The reduction leaves its result on process 0 only, so the others receive it here before
        // they record the step.
        if (ProcessCount > 1) par::BroadcastDoubles(v, 3, 0);
        rec.before = v[0] / 1000.0 * area;
        rec.after = v[1] / 1000.0 * area;
        rec.river = v[2] / 1000.0 * area;
        innerSteps.push_back(rec);
        elapsed += used;
        ++i;
    }
    FinalPass();
}
