// Soil and snow temperatures at the start of a run, and the temperature pre-spin-up that sets an
// equilibrium profile from degree days for permafrost regions.
#include "unsatzone/unsatzon_spinup.h"

#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {
constexpr double kMinutesPerYear = 525960;  // 365.25 days
// Multiplied by the length of the run in years of 365.25 days, so a run of exactly one such year
// counts as 365 days in the degree-day formula.
constexpr double kDaysOfPeriod = 365;
// Depth at which TtopLayer looks for the layer that receives the computed permafrost temperature.
constexpr double kTtopDepth = 1.0;     // m
// Used by FinishPreSpinUp when there is no heat flux grid.
constexpr double kGeothermalFlux = 0.06;  // W/m²
constexpr double kLambdaAir = 0.0262;     // W/(m K)

// Linear between the two points, and extended along the same line outside them. Equal x values
// return y1 to avoid dividing by zero.
double Interpolate(double x1, double y1, double x2, double y2, double x) {
    if (x2 == x1) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}
}  // namespace

// Each layer's middle is placed between the surface g[0] and the column bottom g[n]: share 0 gives
// the air temperature, share 1 the lower boundary temperature. With g = 10, 9, 8, Tlow = 8 and
// Tair = 0, the middles 9.5 and 8.5 give shares 0.25 and 0.75, so T[1] = 2 and T[2] = 6. T[0]
// holds the lower boundary value. A column without height takes the air temperature.
void InitialSoilProfile(int n, const double* g, double Tlow, double Tair, double* T) {
    T[0] = Tlow;
    const double span = g[0] - g[n];
    for (int k = 1; k <= n; ++k) {
        const double d = span != 0 ? (g[0] - (g[k - 1] + g[k]) / 2) / span : 0;
        T[k] = d * Tlow + (1 - d) * Tair;
    }
}

// Searches upward from the soil and stops at the first level without solid water, so snow above a
// gap does not count. Solid water 0, 4, 7 in levels 1 to 3 gives 2; a bare cell gives nsnow + 1.
int UpperSnowLevel(int nsnow, const double* swes) {
    int u = nsnow + 1;
    for (int L = nsnow; L >= 1 && swes[L] > 0; --L) u = L;
    return u;
}

// Runs linearly from the air temperature at the snow surface to T1, the top soil layer's
// temperature, at the soil, and is capped at 0 because snow cannot be warmer. Two levels with
// thickness[1] = 0.2, hgeo[1] = 0.4 and hgeo[2] = 0 have their middles at depths 0.1 and 0.4 of
// 0.6; with T1 = 0 and Tair = -6 they get -5 and -2.
void InitialSnowProfile(int nsnow, const double* swes, const double* thickness, const double* hgeo, double T1,
                        double Tair, double nodata, double* T) {
    const int U = UpperSnowLevel(nsnow, swes);
    for (int L = 0; L < U && L <= nsnow; ++L) T[L] = nodata;
    if (U > nsnow) return;
    // depths below the snow surface, the top of level U; level L reaches from hgeo[L] up to hgeo[L - 1]
    const double surface = thickness[U] + hgeo[U];
    const double E = surface - hgeo[nsnow];
    for (int L = U; L <= nsnow; ++L) {
        // The top level uses its own thickness, since hgeo[U - 1] belongs to an absent level or to
        // index 0 and is not used as the snow surface.
        const double d = L == U ? 0.5 * thickness[U] : surface - 0.5 * (hgeo[L] + hgeo[L - 1]);
        const double w = E > 0 ? d / E : 0;
        T[L] = std::min(0.0, w * T1 + (1 - w) * Tair);
    }
}

// The comparison is exact: a 60-minute step from 23:00 gives 1380 + 60 = 1440 and ends the day,
// while one from 23:30 gives 1470 and does not.
bool EndsDay(long long hour, long long minute, double stepMinutes) {
    return static_cast<double>(hour * 60 + minute) + stepMinutes == 1440;
}

// Degree days come from daily means, not single steps, so warm and cold hours of a day offset each
// other first. A day of 24 steps summing to -48 has mean -2 and adds 2 to freezing; both sums thus
// grow as positive numbers. The annual sum is divided only in FinishPreSpinUp.
void AccumulateSpinUpTemperature(SpinUpSums& s, double Tair, bool endOfDay, int stepsOfDay) {
    s.daily += Tair;
    s.annual += Tair;
    if (!endOfDay) return;
    const double mean = stepsOfDay > 0 ? s.daily / stepsOfDay : 0;
    if (mean >= 0)
        s.thawing += mean;
    else
        s.freezing -= mean;
    s.daily = 0;
}

// Geometric mean of the solids and the water or ice, weighted by the volume g they fill, plus the
// air share of the pores. With theta 0.2 and thetaSat 0.4, g is 0.8 and the exponents are 0.6 /
// 0.8 = 0.75 and 0.2 / 0.8 = 0.25; the remaining 0.2 is air. Without solids and water g is 0, and
// the early return avoids dividing by it.
double SpinUpConductivity(double theta, double thetaSat, double lambdaDry, double lambdaFill) {
    const double g = theta + (1 - thetaSat);
    if (!(g > 0)) return lambdaDry;
    return g * std::pow(lambdaDry, (1 - thetaSat) / g) * std::pow(lambdaFill, theta / g) +
           kLambdaAir * (thetaSat - theta);
}

// A column shallower than the target depth answers with its bottom layer n.
int TtopLayer(int n, const double* dz) {
    double depth = 0;
    for (int k = 1; k <= n; ++k) {
        depth += dz[k];
        if (depth >= kTtopDepth - 1e-9) return k;  // ten layers of 0.1 m reach 1 m
    }
    return n;
}

// Thawing minus freezing degree days, each scaled by its surface factor and conductivity, averaged
// over the period. With conductivities 1 and 2, factors 1 and 0.5, and 1000 thawing and 3000
// freezing degree days in 365 days, the result is (1000 - 3000) / 730, about -2.74. periodDays
// must not be 0.
double TemperatureAtTopOfPermafrost(double lambdaThawed, double lambdaFrozen, double nt, double nf,
                                    double thawingDegreeDays, double freezingDegreeDays, double periodDays) {
    return (lambdaThawed * nt * thawingDegreeDays - lambdaFrozen * nf * freezingDegreeDays) /
           (lambdaFrozen * periodDays);
}

void SpinUpProfile(const SpinUpColumn& c, int k, double ttop, double Ta, double Q, double* T) {
    auto lambda = [&](int l, bool thawed) {
        return SpinUpConductivity(c.theta[l], c.thetaSat[l], c.lambdaDry[l], thawed ? c.lamWater : c.lamIce);
    };
    // A negative value means permafrost, and the profile is then built outward from layer k.
    if (ttop < 0) {
        T[k] = ttop;
        // Works downward because each layer starts from the one above, whose sign also selects
        // water or ice for the conductivity. A 0.5 m layer with a flux of 0.06 and conductivity
        // 1.5 is 0.02 degrees warmer than the layer above.
        for (int l = k + 1; l <= c.n; ++l) T[l] = T[l - 1] + c.dz[l] * Q / lambda(l, T[l - 1] > 0);
        // Above layer k the values lie on the line between ttop at g[k] and the mean air
        // temperature at g[0], so T[0] becomes exactly Ta.
        for (int l = k - 1; l >= 0; --l) T[l] = Interpolate(c.g[k], ttop, c.g[0], Ta, c.g[l]);
    } else {
        // Without permafrost the column starts from the mean air temperature and warms downward as
        // thawed soil throughout; T[0] is left as it was.
        T[1] = Ta;
        for (int l = 2; l <= c.n; ++l) T[l] = T[l - 1] + c.dz[l] * Q / lambda(l, true);
    }
}

}  // namespace teval::unsatzone

using namespace teval::unsatzone;

// A grid supplied from elsewhere takes precedence over the model's own; callers must handle null
// when neither exists.
double** unsatzonmodellklasse::LowerBoundaryTemperature() const {
    if (tLowerForeign) return tLowerForeign;
    return gTLower ? gTLower->grid : nullptr;
}

// Runs once, since the flag is cleared at the first call with heat transfer active.
// FinishPreSpinUp clears it too, which keeps the spun-up profile from being overwritten here.
bool unsatzonmodellklasse::InitSoilTemperatures() {
    if (!HeatTransferActive() || !firstStepTemperature) return false;
    firstStepTemperature = false;
    double*** T = gTemper->stack;
    double*** G = gHgeo->stack;
    double** Tlow = LowerBoundaryTemperature();
    const int n = nl;
#pragma omp parallel for schedule(runtime)
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // a cell without air or lower-boundary temperature gets no profile rather than one made of nodata
            if (OwnCell(r, c) && Tlow && temperature && Tlow[r][c] != nodata && temperature[r][c] != nodata) {
                InitialSoilProfile(n, G[r][c], Tlow[r][c], temperature[r][c], T[r][c]);
            } else {
                for (int l = 1; l <= n; ++l) T[r][c][l] = nodata;
            }
        }
    return true;
}

bool unsatzonmodellklasse::InitSnowLayerTemperatures() {
    if (!HeatTransferActive() || !LayeredSnowActive() || !snowTemperatureFlag) return false;
    // Cleared before the lookups, so a missing stack is not tried again in later steps and the
    // call still returns true.
    snowTemperatureFlag = false;
    auto stack = [&](const char* name) -> double*** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Stack : nullptr;
    };
    double*** swes = stack("SnowWaterEquivalentSolid");
    double*** thickness = stack("SnowLayerThickness");
    double*** hgeo = stack("geodetic_height_Snow");
    double*** Tsnow = stack("Temperature_Stack_Snow");
    const int u = FindGridIndex("upperIndexSnow");
    double** upper = u ? (*Registry)[u].Grid : nullptr;
    if (!swes || !thickness || !hgeo || !Tsnow || !gTemper || nsnow < 1) return true;
    double*** Tsoil = gTemper->stack;
    const int ns = nsnow;
    const double nd = nodata;
#pragma omp parallel for schedule(runtime)
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            double* T = Tsnow[r][c];
            if (!OwnCell(r, c)) {
                if (upper) upper[r][c] = nd;
                for (int L = 0; L <= ns; ++L) T[L] = nd;
                continue;
            }
            if (upper) upper[r][c] = UpperSnowLevel(ns, swes[r][c]);
            // The soil temperatures must already be set, because the snow profile ends at the
            // value of soil layer 1.
            const double T1 = Tsoil[r][c][1];
            const double Tair = temperature ? temperature[r][c] : nd;
            if (T1 == nd || Tair == nd) {
                // no profile from nodata: a present level takes the temperature below it when loaded
                for (int L = 0; L <= ns; ++L) T[L] = nd;
                continue;
            }
            InitialSnowProfile(ns, swes[r][c], thickness[r][c], hgeo[r][c], T1, Tair, nd, T);
        }
    return true;
}

void unsatzonmodellklasse::ReleaseOwnGrid(OwnGrid*& g) {
    if (!g) return;
    for (auto it = own.begin(); it != own.end(); ++it) {
        if (it->get() != g) continue;
        // The registry entry is released only if it still points to this grid; its slot may hold
        // another grid by now.
        if (Registry && g->index > 0 && (*Registry)[g->index].Grid == g->grid) ReleaseGridEntry(g->index);
        // The matrix is freed before the erase, because the erase drops the owner of the object
        // that g points to.
        if (g->grid) FreeMatrix(g->grid, g->first, g->last, 1, ncols, nrows);
        own.erase(it);
        break;
    }
    g = nullptr;
}

void unsatzonmodellklasse::PreSpinUpStep(int64_t minute, int64_t hour, int64_t, int64_t, int64_t) {
    if (!temperature || !HeatTransferActive())
        ThrowFatal(msg, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!", 1040);
    if (!spinUp.started) {
        spinUp.started = true;
        // The order fixes the indices used below and in FinishPreSpinUp: 0 freezing, 1 thawing, 2
        // daily, 3 annual.
        const char* names[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"};
        for (int i = 0; i < 4; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const int found = FindGridIndex(names[i]);
            if (found) {  // an earlier run's sums go on
                spinUp.grids[k] = (*Registry)[found].Grid;
                continue;
            }
            const int free = FindFreeGridIndex();
            if (free >= kRegistryFull)
                ThrowFatal(msg, "no more free grids in memory, (max. " + std::to_string(kRegistryFull) + ")!",
                           errcode::RegistryFull);
            nextIndex = free;
            // Only grids created here are recorded in own, so grids found in the registry are not
            // released at the end.
            spinUp.own[k] = &NewGrid(names[i], names[i], 0, FirstRow, LastRow, 0, nodata);
            spinUp.grids[k] = spinUp.own[k]->grid;
        }
    }
    // Counted before the loop so that the daily mean includes the current step; the day's count is
    // reset only after the loop has used it.
    ++spinUp.stepsOfDay;
    ++spinUp.steps;
    const bool endOfDay = EndsDay(hour, minute, timestep);
    const int stepsOfDay = spinUp.stepsOfDay;
    double **F = spinUp.grids[0], **Th = spinUp.grids[1], **D = spinUp.grids[2], **A = spinUp.grids[3];
#pragma omp parallel for schedule(runtime)
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            SpinUpSums s{F[r][c], Th[r][c], D[r][c], A[r][c]};
            AccumulateSpinUpTemperature(s, temperature[r][c], endOfDay, stepsOfDay);
            F[r][c] = s.freezing;
            Th[r][c] = s.thawing;
            D[r][c] = s.daily;
            A[r][c] = s.annual;
        }
    if (endOfDay) spinUp.stepsOfDay = 0;
}

void unsatzonmodellklasse::FinishPreSpinUp() {
    if (!spinUp.started || !gTemper) return;
    const HeatTransferParameters& h = cfg.heat;
    // Length of the run in years: 8766 hourly steps of 60 minutes make 525960 minutes, or 1.
    const double years = spinUp.steps * timestep / kMinutesPerYear;
    const double steps = spinUp.steps;
    double **F = spinUp.grids[0], **Th = spinUp.grids[1], **A = spinUp.grids[3];
    double*** T = gTemper->stack;
    double*** G = gHgeo->stack;
    double*** W = gTheta->stack;
    const int n = nl;
#pragma omp parallel for schedule(runtime)
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int st = SoilTypeAt(r, c);
            if (!OwnCell(r, c) || st == 0) continue;
            const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
            // Turns the running sum into a mean in place, so the grid file written below holds
            // mean temperatures.
            A[r][c] /= steps;
            const double Ta = A[r][c];
            SpinUpColumn col;
            col.n = n;
            col.dz = e.thickness.data();
            col.g = G[r][c];
            col.theta = W[r][c];
            col.thetaSat = e.theta_sat.data();
            col.lambdaDry = e.DryThermalConduct.data();
            col.lamWater = h.lamWater;
            col.lamIce = h.lamIce;
            const int k = TtopLayer(n, col.dz);
            // The conductivities come from one layer about a third of the way down to layer k: k =
            // 10 uses layer 3, and k below 3 uses layer 1.
            const int ref = std::max(1, k / 3);
            // Starting values below -9999 mean that the land use gives no factor; the general heat
            // transfer parameters then take over.
            double nf = -10000, nt = -10000;
            const int lu = landuse.size() > 1 && landuse[1] ? static_cast<int>(landuse[1][r][c]) : 0;
            if (LanduseTable && lu >= 1 && lu < static_cast<int>(LanduseTable->size())) {
                nf = (*LanduseTable)[static_cast<std::size_t>(lu)].GetNfFreezing();
                nt = (*LanduseTable)[static_cast<std::size_t>(lu)].GetNfThawing();
            }
            if (nf < -9999) nf = h.nFactorFreezing;
            if (nt < -9999) nt = h.nFactorThawing;
            const double lt = SpinUpConductivity(col.theta[ref], col.thetaSat[ref], col.lambdaDry[ref], h.lamWater);
            const double lf = SpinUpConductivity(col.theta[ref], col.thetaSat[ref], col.lambdaDry[ref], h.lamIce);
            const double ttop = TemperatureAtTopOfPermafrost(lt, lf, nt, nf, Th[r][c], F[r][c], years * kDaysOfPeriod);
            const double Q = heatFlux ? heatFlux[r][c] : kGeothermalFlux;
            SpinUpProfile(col, k, ttop, Ta, Q, T[r][c]);
        }
    const char* files[3] = {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"};
    // The daily sum at index 2 is only an intermediate value and is not written.
    const std::size_t which[3] = {0, 1, 3};
    for (int i = 0; i < 3; ++i)
        WriteGridFile(files[i], spinUp.grids[which[i]], WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
    WriteStackFile("Soil_Temperature_Stack", T, n, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
    // Follows the file output because it frees the sums; grids found in the registry only lose
    // their pointer here.
    for (std::size_t i = 0; i < 4; ++i) {
        if (spinUp.own[i]) ReleaseOwnGrid(spinUp.own[i]);
        spinUp.grids[i] = nullptr;
    }
    spinUp = SpinUpState();
    // Stops InitSoilTemperatures from replacing the new profile with one interpolated from the air
    // temperature.
    firstStepTemperature = false;
}
