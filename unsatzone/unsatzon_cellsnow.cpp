// Layered snow inside the cell solver: loading the snow levels on top of the soil column, their
// updates around the Richards iteration and storing them with the totals the snow model reads.
#include "unsatzone/unsatzon_cellsnow.h"

#include <algorithm>

#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_dump.h"
#include "unsatzone/unsatzon_snowlayers.h"

namespace teval::unsatzone {

namespace {
constexpr double kAbsent = -9999;
}

int SnowTopLayer(const double* swes, int nsnow) {
    if (nsnow < 1 || !(swes[nsnow] > 0)) return 1;
    int L = nsnow;
    while (L > 1 && swes[L - 1] > 0) --L;
    return L - nsnow;
}

void LoadCellSnow(const CellSnowGrids& g, CellSnowWork& w, int r, int c, RichardsVectors& v, double* T) {
    const int ns = g.nsnow;
    const SoilTableEntry& e = *g.snow;
    const double nd = g.nodata;
    w.swes = g.swes[r][c];
    w.swel = g.swel[r][c];
    w.density = g.density[r][c];
    double* thick = g.thickness[r][c];
    const double* th = g.theta[r][c];
    const double* hh = g.hh[r][c];
    const double* hgeo = g.hgeo[r][c];
    const double* q = g.q[r][c];
    double* Ts = g.T ? g.T[r][c] : nullptr;

    // the step's input: rain past the snow model and the melt it left in level 0
    const std::size_t at =
        r == g.helperRow ? g.helperFirst + static_cast<std::size_t>(c)
                         : static_cast<std::size_t>(r - g.firstRow) * static_cast<std::size_t>(g.ncols + 1) +
                               static_cast<std::size_t>(c);
    if (g.firstCall) {
        const double rain = g.rain && g.rain[r][c] != nd ? g.rain[r][c] : 0.0;
        const double melt = g.meltInLevel0 && w.swel[0] != nd && w.swel[0] > 0 ? w.swel[0] : 0.0;
        (*g.stepInput)[at] = rain + melt;
    }
    w.input = (*g.stepInput)[at];
    w.swes[0] = w.swel[0] = 0;

    w.atLoading = 0;
    w.outflow = w.excess = 0;
    // level 0 and the absent levels carry no water; liquid water of a level without solid water has
    // nothing to hold it and drains at the first water sub-step
    for (int L = 1; L <= ns; ++L) {
        if (!(w.swes[L] > 0)) w.swes[L] = 0;
        if (!(w.swel[L] > 0)) w.swel[L] = 0;
        w.atLoading += w.swes[L] + w.swel[L];
    }

    // index 0 keeps the soil surface's values unless level nsnow holds snow
    for (int L = 1; L < ns; ++L) {
        const int k = L - ns;
        const auto l = static_cast<std::size_t>(L);
        v.thetaSat[k] = e.theta_sat[l];
        v.thetaRes[k] = e.theta_res[l];
        v.hh[k] = hh[L];
        v.hgeo[k] = hgeo[L];
        v.q[k] = q[L];
    }
    // index -nsnow is the top of level 1
    v.hgeo[-ns] = hgeo[0];
    v.hh[-ns] = hh[0];
    v.q[-ns] = q[0];
    v.thetaSat[-ns] = e.theta_sat[1];
    v.thetaRes[-ns] = e.theta_res[1];
    v.dz[-ns] = e.thickness[1];
    v.theta[-ns] = th[0];

    double loose = 0;
    for (int L = ns; L >= 1; --L) {
        const int k = L - ns;
        const auto l = static_cast<std::size_t>(L);
        if (w.swes[L] > 0) {
            if (k == 0) {
                v.thetaSat[0] = e.theta_sat[l];
                v.thetaRes[0] = e.theta_res[l];
                v.hh[0] = hh[L];
            }
            if (w.density[L] <= kAbsent) w.density[L] = e.DryDensity[l] / 1000;
            if (thick[L] <= kAbsent) thick[L] = (w.swes[L] + w.swel[L]) / w.density[L] / 1000;
            v.dz[k] = thick[L];
            v.theta[k] = (w.swes[L] + w.swel[L]) / (1000 * v.dz[k]);
            if (T) {
                const double t = Ts ? Ts[L] : nd;
                T[k] = t <= kAbsent ? (T[k + 1] <= 0 ? T[k + 1] : 0.0) : t;
                if (Ts) Ts[L] = T[k];
            }
        } else {
            loose += w.swel[L];
            w.swel[L] = 0;
            w.density[L] = thick[L] = kAbsent;
            if (Ts) Ts[L] = kAbsent;
            if (T && k < 0) T[k] = kAbsent;
            if (k < 0) v.dz[k] = v.theta[k] = kAbsent;
        }
    }
    w.top = SnowTopLayer(w.swes, ns);
    // levels above a gap in the run from level nsnow take no part: their water joins the drainage
    for (int L = 1; L < ns + w.top; ++L) {
        const int k = L - ns;
        if (w.swes[L] > 0) {
            loose += w.swes[L] + w.swel[L];
            w.swes[L] = w.swel[L] = 0;
            w.density[L] = thick[L] = kAbsent;
            if (Ts) Ts[L] = kAbsent;
            if (T) T[k] = kAbsent;
            v.dz[k] = v.theta[k] = kAbsent;
        }
    }
    w.excess = loose;  // drains with the first update
    w.on = w.top <= 0;
}

void SnowHeatColumn(const CellSnowGrids& g, const CellSnowWork& w, HeatColumn& h, HeatBoundary& b, double* qw,
                    const HeatTransferParameters& p, int r, int c) {
    h.nsnow = g.nsnow;
    h.snow = g.snow;
    h.snowPowers = g.snowPowers;
    h.top = w.top;
    for (int k = -g.nsnow; k <= 0; ++k) qw[k] = 0;
    if (w.top > 0 || !g.energyBalance || !g.surftemp) return;
    const double E = g.energyBalance[r][c], Tsnow = g.surftemp[r][c];
    if (E == g.nodata || Tsnow == g.nodata) return;
    HeatProperties(h, p);
    SnowSurface s{E, Tsnow, g.stepMinutes};
    SnowSurfaceBoundary(h, p, s, b);
    g.energyBalance[r][c] = s.energyBalance;  // a single melting layer takes no more than it can
}

double UpdateCellSnow(const CellSnowGrids& g, CellSnowWork& w, RichardsVectors& v, HeatColumn& h) {
    if (w.top > 0) return 0;
    // index 0 is the soil surface again once level nsnow is gone
    const double dz0 = v.dz[0], sat0 = v.thetaSat[0], res0 = v.thetaRes[0], hh0 = v.hh[0];
    SnowLevels s;
    s.nsnow = g.nsnow;
    s.snow = g.snow;
    s.waterHolding = g.waterHolding;
    s.cWater = g.cWater;
    s.cIce0 = g.cIce0;
    s.swes = w.swes;
    s.swel = w.swel;
    s.density = w.density;
    s.theta = v.theta;
    s.thetaSat = v.thetaSat;
    s.dz = v.dz;
    s.fu = h.fu;
    s.T = h.T;
    const double drained = UpdateSnowLayers(s);
    w.swes[0] = w.swel[0] = 0;
    w.top = SnowTopLayer(w.swes, g.nsnow);
    // levels the update left above a gap cannot stay: they have no layer below them
    for (int L = 1; L < g.nsnow + w.top; ++L) {
        if (!(w.swes[L] > 0) && !(w.swel[L] > 0)) continue;
        w.excess += w.swes[L] + w.swel[L];
        w.swes[L] = w.swel[L] = 0;
        const int k = L - g.nsnow;
        w.density[L] = h.T[k] = v.dz[k] = v.theta[k] = kAbsent;
    }
    h.top = w.top;
    if (w.top > 0) {
        v.dz[0] = dz0 > 0 ? dz0 : 0.0;
        v.thetaSat[0] = sat0;
        v.thetaRes[0] = res0;
        v.hh[0] = hh0;
        v.theta[0] = 0;
    }
    w.on = w.top <= 0;
    return drained;
}

double CellSnowWater(const CellSnowGrids& g, const CellSnowWork& w) {
    double sum = 0;
    for (int L = 1; L <= g.nsnow; ++L) sum += w.swes[L] + w.swel[L];
    return sum;
}

void StoreCellSnow(const CellSnowGrids& g, CellSnowWork& w, int r, int c, const RichardsVectors& v, const double* T,
                   double** inputGrid) {
    const int ns = g.nsnow;
    double* th = g.theta[r][c];
    double* hh = g.hh[r][c];
    double* hgeo = g.hgeo[r][c];
    double* q = g.q[r][c];
    double* thick = g.thickness[r][c];
    double* Ts = g.T ? g.T[r][c] : nullptr;
    double solid = 0, liquid = 0;
    int upper = ns + 1;
    for (int L = 1; L <= ns; ++L) {
        const int k = L - ns;
        const bool present = k >= w.top && w.swes[L] > 0;
        if (present) {
            th[L] = v.theta[k];
            hh[L] = v.hh[k];
            hgeo[L] = v.hgeo[k];
            q[L] = v.q[k];
            thick[L] = v.dz[k];
            if (Ts && T) Ts[L] = T[k];
            if (upper > ns) upper = L;
        } else {
            th[L] = thick[L] = w.density[L] = kAbsent;
            if (Ts) Ts[L] = kAbsent;
        }
        solid += w.swes[L];
        liquid += w.swel[L];
    }
    w.swes[0] = solid;
    w.swel[0] = liquid;
    if (g.upper) g.upper[r][c] = upper;
    const double now = solid + liquid;
    if (g.melt && g.total) g.melt[r][c] = std::max(0.0, (g.total[r][c] == g.nodata ? 0.0 : g.total[r][c]) - now);
    if (g.solid) g.solid[r][c] = solid;
    if (g.liquid) g.liquid[r][c] = liquid;
    if (g.total) g.total[r][c] = now;
    if (inputGrid) inputGrid[r][c] = w.atLoading + w.input / g.subSteps - now;
}

void SnowIntoDumpStart(const CellSnowGrids& g, int r, int c, DumpStart& s) {
    s.snow = {g.swes[r][c], g.swel[r][c], g.density[r][c], g.thickness[r][c]};
    const double* grids[4] = {g.upper ? &g.upper[r][c] : nullptr, g.solid ? &g.solid[r][c] : nullptr,
                              g.liquid ? &g.liquid[r][c] : nullptr, g.total ? &g.total[r][c] : nullptr};
    for (std::size_t i = 0; i < 4; ++i) s.snowValues[i] = grids[i] ? *grids[i] : 0.0;
}

void SnowIntoDumpNow(const CellSnowGrids& g, int r, int c, DumpNow& now) {
    now.snow = {g.swes[r][c], g.swel[r][c], g.density[r][c], g.thickness[r][c]};
}

}  // namespace teval::unsatzone

using namespace teval::unsatzone;

void unsatzonmodellklasse::BindCellSnow(CellSnowGrids& s, bool& firstCall) {
    auto stack = [&](const char* name) -> double*** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Stack : nullptr;
    };
    s = CellSnowGrids{};
    if (!LayeredSnowActive() || snowTable.size() < 2 || nsnow < 1) return;
    s.swes = stack("SnowWaterEquivalentSolid");
    s.swel = stack("SnowWaterEquivalentLiquid");
    s.theta = stack("theta_Snow");
    s.hh = stack("hydraulic_heads_Snow");
    s.hgeo = stack("geodetic_height_Snow");
    s.q = stack("q_down_Snow");
    s.thickness = stack("SnowLayerThickness");
    s.density = stack("SnowDensity");
    s.T = HeatTransferActive() ? stack("Temperature_Stack_Snow") : nullptr;
    if (const int i = FindGridIndex("upperIndexSnow")) s.upper = (*Registry)[i].Grid;
    if (!s.swes || !s.swel || !s.theta || !s.hh || !s.hgeo || !s.q || !s.thickness || !s.density) return;
    s.nsnow = nsnow;
    s.snow = &snowTable[1];
    s.snowPowers = SnowThermalPowers();
    s.waterHolding = cfg.layeredSnow.waterHoldingCapacity;
    s.cWater = cfg.heat.cWater;
    s.cIce0 = cfg.heat.cIce0;
    s.nodata = nodata;
    s.stepMinutes = timestep;
    s.subSteps = std::max(1, subStepCount);
    // without a snow model no rain passes one: the column takes the infiltration input as it would
    // without layered snow, or the rain would never reach the soil
    s.rain = snowGrids.rainFraction ? snowGrids.rainFraction : infiltrationInput;
    s.meltInLevel0 = snowGrids.rainFraction != nullptr;
    s.solid = snowGrids.solid;
    s.liquid = snowGrids.liquid;
    s.total = snowGrids.total;
    s.melt = snowGrids.melt;
    s.energyBalance = snowGrids.energyBalance;
    s.surftemp = snowGrids.surftemp;
    s.firstRow = FirstRow;
    s.ncols = ncols;
    const auto own = static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)) *
                     static_cast<std::size_t>(ncols + 1);
    // helper cells keep their step's input here, behind the own cells, for as long as they exist
    const std::size_t cells = own + static_cast<std::size_t>(HelperCellCount());
    if (helper.mapped) {
        s.helperRow = FirstRow - 1;
        s.helperFirst = own;
    }
    if (snowStepInput.size() != cells) {
        snowStepInput.assign(cells, 0.0);
        firstCall = true;
    }
    s.stepInput = &snowStepInput;
    s.firstCall = firstCall;
}
