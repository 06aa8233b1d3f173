// The groundwater grids the unsaturated zone keeps over its own cells: the pumpable groundwater for
// the irrigation model, the irrigation water pumped out of the columns, and an externally imposed
// groundwater table.
#include <algorithm>
#include <vector>

#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_drainage.h"
#include "unsatzone/unsatzon_exchange.h"

using teval::unsatzone::ApplyImposedTable;
using teval::unsatzone::MaxPumping;

// Keeps three groundwater grids in step with the soil columns, all reading and changing the same
// water content, table level and distance. The pumpable water is found per column and scaled by
// the glacier-free share to a cell amount; pumping divides a cell's withdrawal by that share again
// before taking it from the column. An imposed table moves level and water content and then
// recomputes the pumpable water, since the old values no longer fit the columns. Cells of other
// ranks, without soil or without a table level get nodata as their pumpable amount.
void unsatzonmodellklasse::ComputeMaxPumping() {
    if (method == 0 || !gMaxPumping || !gLevel || !gTheta || !IrrigationGiven()) return;
    double** out = gMaxPumping->grid;
    for (int r = gMaxPumping->first; r <= gMaxPumping->last; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int st = SoilTypeAt(r, c);
            const double level = gLevel->grid[r][c];
            if (!OwnCell(r, c) || st == 0 || level == nodata) {
                out[r][c] = nodata;
                continue;
            }
            out[r][c] = GlacierFreeShare(r, c) *
                        MaxPumping((*SoilTable)[static_cast<std::size_t>(st)], level, gTheta->stack[r][c]);
        }
}

// Undoes the scaling of ComputeMaxPumping: a withdrawal of 6 mm over a cell with a glacier-free
// share of 0.75 becomes 8 mm in the column. A share of 0 turns the amount into 0, which avoids the
// division and skips the cell.
void unsatzonmodellklasse::PumpIrrigationWater() {
    if (!irrigationWithdrawal || !gTheta || !gHgeo || !gLevel || !gDistance) return;
    std::vector<double> taken(static_cast<std::size_t>(nl) + 1), before(static_cast<std::size_t>(nl) + 1);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // the cell's water over the glacier-free part the column stands for (as its statistics)
            const double share = GlacierFreeShare(r, c);
            const double amount = share > 0 ? irrigationWithdrawal[r][c] / share : 0.0;
            const int st = amount > 0 && OwnCell(r, c) ? SoilTypeAt(r, c) : 0;
            if (st == 0 || gLevel->grid[r][c] == nodata) continue;
            double* theta = gTheta->stack[r][c];
            // PumpGroundwater works on theta in place, so the old contents are kept here for the
            // tracer ratio below.
            std::copy(theta, theta + nl + 1, before.begin());
            teval::unsatzone::GroundwaterTable table;
            table.level = gLevel->grid[r][c];
            teval::unsatzone::PumpGroundwater((*SoilTable)[static_cast<std::size_t>(st)], nl, gHgeo->stack[r][c],
                                              theta, amount, table, taken.data());
            gLevel->grid[r][c] = table.level;
            gDistance->grid[r][c] = table.distance;
            if (gThetaGw) gThetaGw->grid[r][c] = table.thetaGw;
            // a concentration stays with the water left; an amount leaves in the share of the water taken
            for (std::size_t t = 1; t < tracers.size(); ++t) {
                UzTracer& x = tracers[t];
                if (!x.storage || !tracerTable || t >= tracerTable->size() || (*tracerTable)[t].evaporating) continue;
                // Layer 0 is left out, and the test on the old content keeps the divisor above
                // zero. A layer going from 0.30 to 0.24 keeps 0.8 of its mass, so 10 becomes 8.
                double* mass = x.storage[r][c];
                for (int j = 1; j <= nl; ++j)
                    if (taken[static_cast<std::size_t>(j)] > 0 && before[static_cast<std::size_t>(j)] > 0)
                        mass[j] *= theta[j] / before[static_cast<std::size_t>(j)];
            }
        }
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(double /*externalStep*/) {
    if (method == 0 || !gGwExtern || !gBalance || !gTheta || !gHgeo || !gLevel || !gDistance) return;
    imposedTable = true;
    double** imposed = gGwExtern->grid;
    double** balance = gBalance->grid;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // The balance grid has its own row range, which may be narrower than the rows looped
            // over; the baseflow grid is tested in the same way.
            if (r < gBalance->first || r > gBalance->last) continue;
            if (!ValidZone(r, c) || soilZones[r][c] <= nodata) {
                balance[r][c] = nodata;
                if (gBaseflow && r >= gBaseflow->first && r <= gBaseflow->last) gBaseflow->grid[r][c] = nodata;
                gDistance->grid[r][c] = nodata;
                continue;
            }
            const int st = SoilTypeAt(r, c);
            if (!OwnCell(r, c) || st == 0) continue;
            const double d = imposed[r][c];
            // Without an imposed value the column keeps its own table, and its balance is 0 rather
            // than nodata.
            if (d <= nodata) {
                balance[r][c] = 0;
                continue;
            }
            const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
            // A soil type may have fewer layers than the grid, and its thickness and theta_sat
            // vectors are read up to n.
            const int n = std::min(nl, e.LayerCount);
            const teval::unsatzone::ImposedTableResult res =
                ApplyImposedTable(e, n, e.thickness.data(), e.theta_sat.data(), gHgeo->stack[r][c],
                                  gTheta->stack[r][c], gLevel->grid[r][c], gDistance->grid[r][c], d);
            balance[r][c] = res.balance;
            // Writes back the height really applied, which lies above the requested one when that
            // was below the profile bottom.
            imposed[r][c] = res.imposed;
            if (gBaseflow && r >= gBaseflow->first && r <= gBaseflow->last) gBaseflow->grid[r][c] = 0;
        }
    // the irrigation of this step may pump only what the imposed table left
    ComputeMaxPumping();
}
