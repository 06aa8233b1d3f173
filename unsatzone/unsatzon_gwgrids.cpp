// The groundwater grids the unsaturated zone keeps over its own cells: the pumpable groundwater for
// the irrigation model and an externally imposed groundwater table.
#include <algorithm>

#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_exchange.h"

using teval::unsatzone::ApplyImposedTable;
using teval::unsatzone::MaxPumping;

void unsatzonmodellklasse::ComputeMaxPumping() {
    if (method == 0 || !gMaxPumping || !gLevel || !IrrigationGiven()) return;
    double** out = gMaxPumping->grid;
    for (int r = gMaxPumping->first; r <= gMaxPumping->last; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int st = SoilTypeAt(r, c);
            const double level = gLevel->grid[r][c];
            if (!OwnCell(r, c) || st == 0 || level == nodata) {
                out[r][c] = nodata;
                continue;
            }
            out[r][c] = MaxPumping((*SoilTable)[static_cast<std::size_t>(st)], level);
        }
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(double /*externalStep*/) {
    if (method == 0 || !gGwExtern || !gBalance || !gTheta || !gHgeo || !gLevel || !gDistance) return;
    imposedTable = true;
    double** imposed = gGwExtern->grid;
    double** balance = gBalance->grid;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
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
            if (d <= nodata) {
                balance[r][c] = 0;
                continue;
            }
            const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
            const int n = std::min(nl, e.LayerCount);
            const teval::unsatzone::ImposedTableResult res =
                ApplyImposedTable(e, n, e.thickness.data(), e.theta_sat.data(), gHgeo->stack[r][c],
                                  gTheta->stack[r][c], gLevel->grid[r][c], gDistance->grid[r][c], d);
            balance[r][c] = res.balance;
            imposed[r][c] = res.imposed;
            if (gBaseflow && r >= gBaseflow->first && r <= gBaseflow->last) gBaseflow->grid[r][c] = 0;
        }
}
