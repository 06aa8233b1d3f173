// Soil heat transfer over one column: conduction with an apparent heat capacity that carries the
// latent heat of the freezing curve, explicit or backward-Euler in time, and upwind advection by water.
#include "unsatzone/unsatzon_heat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {
// Moves heat through one column whose layers run from the uppermost snow layer present down to
// soil layer n. HeatProperties comes first: it turns temperature and water content into the
// unfrozen fractions, conductivities and heat capacities that the other functions read from the
// shared column. TrialHeatSubSteps then finds a sub-step count, CoupleHeatSubSteps fits it to the
// water sub-steps, and HeatSubStep advances the temperatures by the explicit or implicit scheme.
// Each step overwrites T, so properties computed before it belong to the old temperatures.
constexpr double kNoValue = -9999;

struct LayerSource {
    const SoilTableEntry* entry;
    const ThermalPowers* powers;
    std::size_t layer;
};
// Soil layers use their own number, snow layers count from the top level: with nsnow = 3, layer -2
// reads table layer 1 and layer 0 reads table layer 3.
LayerSource SourceOf(const HeatColumn& c, int k) {
    if (k >= 1) return {c.soil, c.soilPowers, static_cast<std::size_t>(k)};
    return {c.snow, c.snowPowers, static_cast<std::size_t>(c.nsnow + k)};
}

// Conductance (W/(m² K)) between layer k and its upper neighbour (the surface for k = top), and
// between k and its lower neighbour (the lower boundary for k = n); the upper layer of a pair gives it.
double UpperConductance(const HeatColumn& c, int k) {
    // The surface is half a layer from the layer's centre, hence the factor 2: lambda 1.5 and dz
    // 0.1 give 30.
    if (k == c.top) return 2 * c.lambda[k] / c.dz[k];
    return 2 * c.lambda[k - 1] / (c.dz[k - 1] + c.dz[k]);
}
// For any k < n this equals UpperConductance of k + 1. ImplicitHeatStep relies on it when it hands
// the value down, so both functions must change together.
double LowerConductance(const HeatColumn& c, int k) {
    if (k == c.n) return 2 * c.lambda[k] / c.dz[k];
    return 2 * c.lambda[k] / (c.dz[k] + c.dz[k + 1]);
}
}  // namespace

ThermalPowers MakeThermalPowers(const SoilTableEntry& e, double lamWater) {
    ThermalPowers p;
    const auto size = static_cast<std::size_t>(e.LayerCount) + 1;
    p.solid.assign(size, 0.0);
    p.water.assign(size, 0.0);
    for (std::size_t l = 1; l < size; ++l) {
        const double ts = l < e.theta_sat.size() ? e.theta_sat[l] : 0;
        const double ls = l < e.DryThermalConduct.size() ? e.DryThermalConduct[l] : 0;
        p.solid[l] = std::pow(ls, 1 - ts);
        p.water[l] = std::pow(lamWater, ts);
    }
    // Index 0 repeats layer 1, so the vectors can be indexed by layer number.
    if (size > 1) {
        p.solid[0] = p.solid[1];
        p.water[0] = p.water[1];
    }
    return p;
}

// NaN compares unequal even to itself, so the next lookup misses. memoFu needs no reset because it
// is only consulted after the water content has matched.
void ForgetConductivities(HeatColumn& c) {
    for (double* kept : {c.memoTheta, c.memoDepressionTheta})
        if (kept)
            for (int k = 1; k <= c.n; ++k) kept[k] = std::numeric_limits<double>::quiet_NaN();  // equals nothing
}

// Geometric mean of the constituents' conductivities weighted by their volume shares in the filled
// pore space, plus a still-air term (Johansen 1975; Farouki 1981, CRREL Monograph 81-1).
void ThermalConductivities(HeatColumn& c, double lamWater, double lamIce) {
    // Snow levels above the uppermost present layer get the marker value instead of a conductivity
    // left from an earlier snow cover.
    for (int k = c.top - 1; k >= 1 - c.nsnow; --k) c.lambda[k] = kNoValue;
    const bool memo = c.memoTheta != nullptr;
    for (int k = c.top; k <= c.n; ++k) {
        const LayerSource s = SourceOf(c, k);
        const double th = c.theta[k], u = c.fu[k];
        // Only soil layers are remembered. When memoTheta is set, memoFu, memoLambda and memoSolid
        // must be set too, as they are used without a test of their own.
        const bool known = memo && k >= 1 && th == c.memoTheta[k];
        if (known && u == c.memoFu[k]) {
            c.lambda[k] = c.memoLambda[k];
            continue;
        }
        const double ts = s.entry->theta_sat[s.layer];
        const double ls = s.entry->DryThermalConduct[s.layer];
        // Share of the volume taken by solids and water; with theta_s 0.4 and theta 0.2 it is 0.8.
        // The weights below divide by it, so a near-zero share is handled first.
        double g = (1 - ts) + th;
        if (g > 1) g = 1;
        double l;
        if (g < 1e-5) {
            l = ls;
        } else if (ts - th < 0.01) {
            // From an unfrozen fraction of 0.99 on, the layer counts as free of ice and the
            // precomputed powers replace the pow calls.
            if (u < 0.99)
                l = s.powers->solid[s.layer] * std::pow(lamWater, th * u) * std::pow(lamIce, th * (1 - u));
            else
                l = s.powers->solid[s.layer] * s.powers->water[s.layer];
        } else {
            const double air = 0.0262 * (ts - th);
            // The branch taken depends on water content alone, so a known content passed here
            // before and memoSolid is filled. With g = 0.8 and theta_s 0.4 the exponent of the
            // solids is 0.75, and the water and ice share the remaining 0.25.
            const double solid = known ? c.memoSolid[k] : g * std::pow(ls, (1 - ts) / g);
            if (memo && k >= 1) c.memoSolid[k] = solid;
            l = solid * std::pow(lamWater, th * u / g);
            if (u < 0.99) l *= std::pow(lamIce, th * (1 - u) / g);
            l += air;
        }
        c.lambda[k] = l;
        if (memo && k >= 1) {
            c.memoTheta[k] = th;
            c.memoFu[k] = u;
            c.memoLambda[k] = l;
        }
    }
}

// Replaces the slope in place, so it must run exactly once after each GetUnfrozenFraction; a
// second call would multiply the latent heat in again.
void LatentHeatTerms(HeatColumn& c, double latentHeat, double rhoWater) {
    for (int k = c.top; k <= c.n; ++k) {
        const double w = c.theta[k] - c.thetaRes[k];
        c.dfu[k] = w > 0 ? latentHeat * rhoWater * w * c.dfu[k] : 0;
    }
}

// The order matters: the conductivities need fu, and GetHeatCapacity must receive dfu after it has
// become the latent term. Snow is handled only when a snow layer is present.
void HeatProperties(HeatColumn& c, const HeatTransferParameters& p) {
    c.soil->GetUnfrozenFraction(0, c.fu, c.dfu, c.T, c.theta, c.memoDepressionTheta, c.memoDepression);
    const bool snow = c.nsnow > 0 && c.snow && c.top <= 0;
    if (snow) c.snow->GetUnfrozenFraction(-c.nsnow, c.fu, c.dfu, c.T, c.theta);
    ThermalConductivities(c, p.lamWater, p.lamIce);
    LatentHeatTerms(c, p.latentHeat, p.rhoWater);
    c.soil->GetHeatCapacity(0, c.T, c.C, c.fu, c.dfu, p.rhoWater, p.cWater, p.cIce0, p.cIce20, c.theta);
    if (snow) c.snow->GetHeatCapacity(-c.nsnow, c.T, c.C, c.fu, c.dfu, p.rhoWater, p.cWater, p.cIce0, p.cIce20, c.theta);
}

void HeatFluxes(HeatColumn& c, const HeatBoundary& b) {
    const int t = c.top, n = c.n;
    const double surface = b.Ts > kNoValue ? b.Ts : b.nf * b.Tair;
    // Positive is upward, so a surface warmer than the layer gives a negative flux: 5 over 3 °C
    // with lambda 1.5 and dz 0.1 gives -60 W/m².
    c.q[t - 1] = -2 * c.lambda[t] / c.dz[t] * (surface - c.T[t]);
    for (int k = t; k < n; ++k) c.q[k] = -2 * c.lambda[k] / (c.dz[k] + c.dz[k + 1]) * (c.T[k] - c.T[k + 1]);
    c.q[n] = -2 * c.lambda[n] / c.dz[n] * (c.T[n] - b.Tlow);
}

void ExplicitTemperatureChange(HeatColumn& c, double dt) {
    const double seconds = std::trunc(dt);
    // A layer warms by what enters below minus what leaves above: fluxes of -20 below and -60
    // above leave 40 W/m², which over 3600 s with C = 2e6 and dz = 0.1 is 0.72 °C.
    for (int k = c.top; k <= c.n; ++k) c.dT[k] = seconds / (c.C[k] * c.dz[k]) * (c.q[k] - c.q[k - 1]);
}

void ApplyTemperatureChange(HeatColumn& c, const HeatBoundary& b, bool limiter) {
    for (int k = c.n; k >= c.top; --k) {
        double t = c.T[k] + c.dT[k];
        if (limiter) {
            const double l = k == c.n ? b.Tlow : c.T[k + 1];
            const double h = k == c.top ? (b.Ts > kNoValue ? b.Ts : b.Tair) : c.T[k - 1];
            const double qa = c.q[k - 1], qb = c.q[k];
            // The signs of the two fluxes tell where heat comes from. Flow passing through may not
            // lift the layer above the neighbour that feeds it; a layer losing on both sides stays
            // at or above the cooler neighbour, and one gaining on both sides stays at or below
            // the warmer.
            if (qa >= 0 && qb >= 0)
                t = std::min(t, l);
            else if (qa >= 0)
                t = std::max(t, std::min(l, h));
            else if (qb < 0)
                t = std::min(t, h);
            else
                t = std::min(t, std::max(l, h));
        }
        // Results go to Tw first, so every layer is limited by its neighbours' old temperatures.
        c.Tw[k] = t;
    }
    for (int k = c.top; k <= c.n; ++k) c.T[k] = c.Tw[k];
}

// Backward Euler with the conductances of the explicit scheme; water entering a layer brings the
// temperature of where it comes from (upwind), so the system stays diagonally dominant.
void ImplicitHeatStep(HeatColumn& c, const HeatBoundary& b, double dt, const HeatAdvection* adv) {
    const int t = c.top, n = c.n;
    // Ts must hold a real temperature here, since the -9999 marker that HeatFluxes recognises is
    // not looked for.
    const double surface = b.nf * b.Ts;
    // A given flux becomes the temperature half a layer below that would drive it: F = 0.06, dz =
    // 1 and lambda = 1.5 put it 0.02 °C above T[n].
    const double Tb = b.fluxGiven ? c.T[n] + b.F * c.dz[n] / (2 * c.lambda[n]) : b.Tlow;
    double upper = UpperConductance(c, t);  // a layer's upper conductance is the lower one of the layer above
    for (int k = t; k <= n; ++k) {
        const double alpha = dt / (c.dz[k] * c.C[k]);
        const double lower = LowerConductance(c, k);
        const double up = alpha * upper, down = alpha * lower;
        upper = lower;
        double a = 0, cs = 0, diag = 1 + up + down, rhs = c.T[k];
        if (k == t)
            rhs += up * surface;
        else
            a = -up;
        if (k == n)
            rhs += down * Tb;
        else
            cs = -down;
        if (adv) {
            const double qTop = adv->qw[k - 1], qBottom = adv->qw[k];
            // Only inflow adds terms. Each adds the same weight to the diagonal and to its source,
            // either a neighbour's coefficient or the right side; outflow leaves at the layer's
            // own temperature and needs none.
            if (qTop < 0) {
                const double w = kVolumetricHeatWater * -qTop * alpha;
                diag += w;
                if (k == t)
                    rhs += w * surface;
                else
                    a -= w;
            }
            if (qBottom > 0) {
                const double w = kVolumetricHeatWater * qBottom * alpha;
                diag += w;
                if (k == n)
                    rhs += w * Tb;
                else
                    cs -= w;
            }
            if (adv->macro && adv->macro[k] != 0) {
                const double w = kVolumetricHeatWater * std::fabs(adv->macro[k]) * alpha;
                diag += w;
                rhs += w * adv->Tin;
            }
        }
        c.A[k] = a;
        c.B[k] = diag;
        c.Cs[k] = cs;
        c.D[k] = rhs;
    }
    // Thomas algorithm
    for (int k = t + 1; k <= n; ++k) {
        // No row exchange is needed, because the diagonal exceeds the sum of the off-diagonal
        // magnitudes. B and D are overwritten on the way.
        const double f = c.A[k] / c.B[k - 1];
        c.B[k] -= f * c.Cs[k - 1];
        c.D[k] -= f * c.D[k - 1];
    }
    c.X[n] = c.D[n] / c.B[n];
    for (int k = n - 1; k >= t; --k) c.X[k] = (c.D[k] - c.Cs[k] * c.X[k + 1]) / c.B[k];
    for (int k = t; k <= n; ++k) c.Tw[k] = c.T[k] = c.X[k];
}

void HeatSubStep(HeatColumn& c, const HeatTransferParameters& p, const HeatBoundary& b, double dt,
                 const HeatAdvection* adv) {
    // Methods up to 10 are explicit; above that the step is implicit, and adv is dropped below 12
    // so that only conduction acts.
    if (p.method <= 10) {
        HeatFluxes(c, b);
        ExplicitTemperatureChange(c, dt);
        ApplyTemperatureChange(c, b, true);
    } else {
        ImplicitHeatStep(c, b, dt, p.method >= 12 ? adv : nullptr);
    }
}

double ExplicitStabilityRate(const HeatColumn& c) {
    double rate = 0;
    for (int k = c.top; k <= c.n; ++k) {
        // Without the latent term the capacity is smaller and the limit stricter. Conductances
        // summing to 60 with a capacity of 2e6 and dz = 0.1 give 3e-4 per second, so steps up to
        // about 3333 s pass.
        const double sensible = c.C[k] - c.dfu[k];
        if (!(sensible > 0) || !(c.dz[k] > 0)) continue;
        rate = std::max(rate, (UpperConductance(c, k) + LowerConductance(c, k)) / (sensible * c.dz[k]));
    }
    return rate;
}

namespace {
constexpr double kMostHeatSubSteps = 1e8;  // a step never needs more; guards against nonsense input
}  // namespace

// 3600 s with a longest step of 1000 s gives 4; a longest step of 0 or less gives the upper cap.
int LeastHeatSubSteps(double stepSeconds, double longest) {
    const double n = longest > 0 ? std::ceil(stepSeconds / longest) : kMostHeatSubSteps;
    return static_cast<int>(std::max(1.0, std::min(n, kMostHeatSubSteps)));
}

int HeatSubStepCount(double stepSeconds, double dTtop, double Tair, double Ttop, double shortest, double longest,
                     double rate) {
    const double dt = stepSeconds;
    const double change = std::fabs(dTtop), allowed = std::fabs(0.25 * (Tair - Ttop));
    auto ok = [&](double n) {
        return (change <= allowed * n || dt / n <= shortest) && dt / n <= longest && dt / n * rate <= 1;
    };
    constexpr double kMost = kMostHeatSubSteps;
    const double inf = kMost;
    // With nothing allowed, one step suffices only if nothing changes; otherwise the shortest step
    // length has to decide.
    const double nChange = allowed > 0 ? change / allowed : (change <= 0 ? 1 : inf);
    const double nShort = shortest > 0 ? dt / shortest : inf;
    // The smaller of nChange and nShort counts because meeting either is enough, while the other
    // limits must all hold. For 3600 s, change 6, allowed 1, shortest 60, longest 1800 and rate
    // 0.001 the candidates are 6, 60, 2 and 3.6, giving 6.
    double estimate = std::max({1.0, std::min(nChange, nShort), static_cast<double>(LeastHeatSubSteps(dt, longest)),
                                dt * rate});
    if (!(estimate <= kMost)) estimate = kMost;
    // Rounding can put the estimate one off, so the loops below settle n with the real test.
    int n = static_cast<int>(std::ceil(estimate));
    while (n > 1 && ok(n - 1)) --n;
    while (n < static_cast<int>(kMost) && !ok(n)) ++n;
    return n;
}

int TrialHeatSubSteps(HeatColumn& c, const HeatTransferParameters& p, const HeatBoundary& b, double stepSeconds) {
    HeatFluxes(c, b);
    ExplicitTemperatureChange(c, stepSeconds);
    const double dTtop = c.dT[c.top];
    // The trial changes only q and dT; Tw is set back to the unchanged temperatures.
    for (int k = c.top; k <= c.n; ++k) c.Tw[k] = c.T[k];
    const double rate = p.method <= 10 ? ExplicitStabilityRate(c) : 0;
    return HeatSubStepCount(stepSeconds, dTtop, b.Tair, c.T[c.top], p.shortestStep, p.longestStep, rate);
}

HeatWaterSteps CoupleHeatSubSteps(int nh, int nw) {
    HeatWaterSteps s;
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);
    if (nh > 2LL * nw) {
        // Rounds up to a multiple of nw so that each water sub-step holds equally many heat
        // sub-steps: 10 and 3 become 12 and 3, four per water sub-step. When nh is above nw but at
        // most twice as large, the water sub-steps are raised to nh instead.
        s.nh = (nh / nw + 1) * nw;
        s.nw = nw;
        s.perWater = s.nh / nw;
    } else if (nh > nw) {
        s.nh = s.nw = nh;
    } else {
        s.nh = s.nw = nw;
    }
    return s;
}

double SurfaceNFactor(double nfDate, double nfFreezing, double nfThawing, double Tair,
                      const HeatTransferParameters& p) {
    if (!(nfDate < kNoValue)) return nfDate;
    if (Tair < 0) return nfFreezing < kNoValue ? p.nFactorFreezing : nfFreezing;
    return nfThawing < kNoValue ? p.nFactorThawing : nfThawing;
}

void SnowSurfaceBoundary(const HeatColumn& c, const HeatTransferParameters& p, SnowSurface& s, HeatBoundary& b) {
    if (c.top > 0) return;
    const int t = c.top;
    const double E = s.energyBalance;
    if (E == 0 && s.surftemp < 273.16) {
        // The snow surface may be at most 13 degrees colder than the air: 258.16 K is -15 °C, but
        // under air at 0 °C it becomes -13.
        b.Ts = std::max(s.surftemp - 273.16, b.Tair - 13);
        b.nf = p.nFactorFreezing;
        return;
    }
    if (E <= 0) {
        // Equal temperatures at the surface and in the top layer give the explicit scheme no
        // surface flux.
        b.Ts = c.T[t];
        b.nf = 1;
        return;
    }
    auto waters = [&](int k, double& liquid, double& ice) {
        const double m = 1000 * c.dz[k] * c.theta[k];
        liquid = m * c.fu[k];
        ice = (1 - c.fu[k]) * m;
    };
    double ml, mi, Tm, d, e = E;
    waters(t, ml, mi);
    if (t <= -1) {
        double ml2, mi2;
        waters(t + 1, ml2, mi2);
        const double cw = p.cWater, ci = p.cIce0;
        // Mean temperature of the two uppermost layers, weighted by the heat capacity of their
        // water and ice.
        Tm = ((cw * ml + ci * mi) * c.T[t] + (cw * ml2 + ci * mi2) * c.T[t + 1]) / ((mi2 + mi) * ci + (ml2 + ml) * cw);
        d = c.dz[t] + c.dz[t + 1];
    } else {
        // the energy the single layer can take before its ice is gone
        const double X = (ml * 337500 - (mi * 4187 + ml * 2100) * c.T[0]) / (60 * s.stepMinutes);
        // The capped energy goes back to the caller through s and also sets the surface
        // temperature below.
        if (e > X) s.energyBalance = e = X;
        Tm = c.T[0];
        d = c.dz[0];
    }
    // Inverts the conduction law: 30 W/m² over d = 0.2 with lambda 0.3 needs 10 degrees above Tm.
    // The cap at 13 degrees above the air comes after the floor of 0 and wins in very cold air:
    // -20 °C gives at most -7.
    double Ts = d * e / (2 * c.lambda[t]) + Tm;
    if (Ts < 0) Ts = 0;
    if (Ts > b.Tair + 13) Ts = b.Tair + 13;
    b.Ts = Ts;
    b.nf = p.nFactorThawing;
}

double FreezingTemperature(const std::vector<double>& u, double seForStat) {
    if (u.size() < 2) return 0;
    const int size = static_cast<int>(u.size()) - 1;
    int j = 1;
    if (!(u[1] <= seForStat)) {
        j = 2;
        while (j < size && !(u[static_cast<std::size_t>(j)] <= seForStat)) ++j;
    }
    // The table spans 10 degrees below zero: with size 100, entry 5 means -0.5 °C, and a table
    // that never falls to seForStat gives -10.
    return -j / (size / 10.0);
}

double ThawDepth(int n, const double* T, const double* Tf, const double* g, double Tlow) {
    double depth = 0;
    for (int i = 1; i < n; ++i) {
        if (T[i] > Tf[i] && Tf[i] >= T[i + 1]) {
            const double za = (g[i - 1] + g[i]) / 2, zb = (g[i] + g[i + 1]) / 2;
            // Interpolates between the layer centres. Bottoms at 0, -1 and -2 m with 3 over -1 °C
            // and freezing at 0 give -1.25 m. Later fronts overwrite earlier ones, so the deepest
            // remains.
            depth = za + (Tf[i] - T[i]) * (zb - za) / (T[i + 1] - T[i]) - g[0];
        }
    }
    // A thawed last layer over a frozen lower boundary puts the front at the profile bottom,
    // replacing any found above.
    if (T[n] > Tf[n] && Tlow <= Tf[n]) depth = g[n] - g[0];
    return depth;
}

}  // namespace teval::unsatzone
