// Frozen soil: the liquid water left at a temperature below 0 °C is the water the layer holds at a
// suction proportional to |T| (van Genuchten retention with h = |T| * factor).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tables/soiltable.h"

namespace {
// Integer part of x towards zero, limited to [-1, n] (no undefined conversion for NaN or huge x).
int TruncLimited(double x, int n) {
    // Written as a negated comparison so that NaN ends up here too. Values between -1 and 0 pass
    // and truncate to 0, so a caller can get index 0 with a negative remainder.
    if (!(x > -1.0)) return -1;
    if (x >= n) return n;
    return static_cast<int>(x);
}
}  // namespace

// True once MakeFreezingCurveTables has filled the layer, because AllocateLayers leaves the tables
// empty. The sign is tested first, since the cast would turn a negative layer into a huge index.
bool SoilTableEntry::HasFreezingTables(int layer) const {
    return layer >= 0 && static_cast<std::size_t>(layer) < UnfrozenTable.size() &&
           !UnfrozenTable[static_cast<std::size_t>(layer)].empty();
}

// Needs AllocateLayers and the layer's retention parameters beforehand, as layer is used as an
// index without a check. Node i of the fraction and slope tables is a temperature, while node i of
// the depression table is a relative saturation.
void SoilTableEntry::MakeFreezingCurveTables(int layer, double factor) {
    const std::size_t j = static_cast<std::size_t>(layer);
    const int N = FreezingTableSize;
    const double a = alpha[j], n = Par_n[j], m = Par_m[j];
    // The cold end is below zero, so dT is negative and a higher index means a colder node.
    const double Tmin = FreezingTableTmin, dT = Tmin / N;
    std::vector<double>& U = UnfrozenTable[j];
    std::vector<double>& B = UnfrozenSlopeTable[j];
    std::vector<double>& D = DepressionTable[j];
    U.assign(static_cast<std::size_t>(N) + 1, 0.0);
    B.assign(static_cast<std::size_t>(N) + 1, 0.0);
    D.assign(static_cast<std::size_t>(N) + 1, 0.0);

    U[0] = 1;
    B[0] = 0;
    double Bmax = 0, Tp = 0;
    for (int i = 1; i <= N; ++i) {
        const double T = i * dT, h = std::fabs(T * factor), x = a * h;
        const double xn = std::pow(x, n);
        U[i] = std::pow(1 + xn, -m);
        // Derivative of U with respect to T. Suction grows as T falls, so two minus signs cancel
        // and the slope is positive for a positive factor.
        B[i] = n * m * a * factor * std::pow(x, n - 1) * std::pow(1 + xn, -m - 1);
        if (B[i] > Bmax) {  // ties keep the warmer temperature
            Bmax = B[i];
            Tp = T;
        }
    }

    // the depression for relative saturation i/N: the temperature on the cold side of the slope's
    // peak where the slope has fallen to (i/N)·Bmax, bent towards the peak temperature
    const double c = 1.15;
    // f grows with i, so the coldest k with B[k] >= f only moves warmer: the search goes on from
    // where the last one stopped (from the cold end again when f is not finite)
    const bool rising = std::isfinite(Bmax) && Bmax >= 0;
    int k = N - 1;
    for (int i = 0; i <= N; ++i) {
        const double f = (static_cast<double>(i) / N) * Bmax;
        double Tstar;
        if (!rising) k = N - 1;
        // At the cold end the slope is still at least f, so the crossing is cut off at the table's
        // limit.
        if (B[N] >= f) {
            Tstar = Tmin;
        } else {
            while (k > 0 && !(B[k] >= f)) --k;
            // Here B[k] >= f > B[k + 1], and w runs from 0 at node k + 1 to 1 at node k. Slopes
            // 0.8 and 0.4 with f = 0.5 give w = 0.25, so Tstar = dT * (k + 0.75).
            const double w = (f - B[k + 1]) / (B[k] - B[k + 1]);
            Tstar = dT * (k + 1 - w);
        }
        // The branches join without a jump. For Tp = -1, Tstar = -1 gives 0, Tstar = -1.3 gives
        // -0.15 by both formulas, and Tstar = -2 gives -0.85.
        if (Tstar >= Tp)
            D[i] = 0;
        else if (Tstar < (c + 0.15) * Tp)
            D[i] = Tstar - c * Tp;
        else
            D[i] = Tstar - Tp * (1 + (c - 1) * (Tstar - Tp) / (((c + 0.15) - 1) * Tp));
    }
}

// Interpolates between saturation nodes and returns the shift as a positive number of degrees; a
// layer without tables has none.
double SoilTableEntry::FreezingPointDepression(int layer, double Se) const {
    const std::vector<double>& D = DepressionTable[static_cast<std::size_t>(layer)];
    if (D.empty()) return 0;
    const int N = FreezingTableSize;
    const double x = Se * N;
    const int i = TruncLimited(x, N);
    // NaN and saturations at or below -1/N take the value of the dry end.
    if (i < 0) return std::fabs(D[0]);
    // Besides covering full saturation, this keeps the index i + 1 below inside the table.
    if (i >= N) return std::fabs(D[static_cast<std::size_t>(N)]);
    const double r = x - i;
    return std::fabs((1 - r) * D[static_cast<std::size_t>(i)] + r * D[static_cast<std::size_t>(i) + 1]);
}

// Se is not limited here because FreezingPointDepression does that. Residual 0.05 and saturated
// 0.45 turn theta 0.25 into Se = 0.5.
double SoilTableEntry::DepressionAt(int layer, double theta) const {
    const std::size_t j = static_cast<std::size_t>(layer);
    const double Se = (theta - theta_res[j]) / (theta_sat[j] - theta_res[j]);
    return FreezingPointDepression(layer, Se);
}

// Soil at -0.5 with a depression of 0.2 is looked up at -0.3; callers treat a result of 0 or more
// as unfrozen.
double SoilTableEntry::EffectiveTemperature(int layer, double T, double theta) const {
    return T + DepressionAt(layer, theta);
}

// Linear interpolation in the temperature tables at Teff < 0.
void SoilTableEntry::LookupAtEffectiveTemperature(int layer, double Teff, double* fraction, double* slope) const {
    const std::size_t j = static_cast<std::size_t>(layer);
    const int N = FreezingTableSize;
    // Both temperatures are negative, so x counts nodes from the warm end. With 100 steps down to
    // -10, a Teff of -0.25 would give x = 2.5, halfway between nodes 2 and 3.
    const double x = Teff * N / FreezingTableTmin;
    const int e = TruncLimited(x, N);
    const double d = x - e;
    int first = e, second = e + 1;
    if (e >= N) {
        first = N - 1;
        second = N;
    } else if (e < 0) {
        first = 0;
        second = 1;
    }
    const std::size_t p = static_cast<std::size_t>(first), q = static_cast<std::size_t>(second);
    if (fraction) *fraction = (1 - d) * UnfrozenTable[j][p] + d * UnfrozenTable[j][q];
    if (slope) *slope = (1 - d) * UnfrozenSlopeTable[j][p] + d * UnfrozenSlopeTable[j][q];
}

void SoilTableEntry::GetUnfrozenFraction(int offset, double* fraction, double* slope, const double* T,
                                         const double* theta) const {
    GetUnfrozenFraction(offset, fraction, slope, T, theta, nullptr, nullptr);
}

// Layer i is stored at offset + i in the caller's arrays. If keptTheta is given, depression must
// be too: together they cache the last water content and its depression between calls.
void SoilTableEntry::GetUnfrozenFraction(int offset, double* fraction, double* slope, const double* T,
                                         const double* theta, double* keptTheta, double* depression) const {
    if (!T) return;
    for (int i = 1; i <= LayerCount; ++i) {
        const int k = offset + i;
        double u = 1, du = 0;
        // NaN enters this branch but fails the later comparisons, so it ends as unfrozen with
        // slope 0.
        if (!(T[k] > 0)) {
            if (T[k] <= FreezingTableTmin) {
                u = 0;
            } else if (HasFreezingTables(i)) {
                double Teff;
                if (!keptTheta) {
                    Teff = EffectiveTemperature(i, T[k], theta[k]);
                } else {
                    std::uint64_t now, kept;
                    std::memcpy(&now, &theta[k], sizeof now);
                    std::memcpy(&kept, &keptTheta[k], sizeof kept);
                    // Comparing bits means a NaN stored in keptTheta marks the entry as stale, and
                    // a NaN theta is recomputed each time.
                    if (now != kept || theta[k] != theta[k]) {
                        depression[k] = DepressionAt(i, theta[k]);
                        keptTheta[k] = theta[k];
                    }
                    Teff = T[k] + depression[k];
                }
                if (Teff < 0) LookupAtEffectiveTemperature(i, Teff, &u, &du);
            }
        }
        fraction[k] = u;
        slope[k] = du;
    }
}

void SoilTableEntry::GetUnfrozenFractionOnly(double* fraction, const double* T, const double* theta) const {
    if (!T) return;
    for (int i = 1; i <= LayerCount; ++i) {
        double u = 1;
        if (!(T[i] > 0)) {
            if (T[i] <= FreezingTableTmin) {
                u = 0;
            } else if (HasFreezingTables(i)) {
                const double Teff = EffectiveTemperature(i, T[i], theta[i]);
                if (Teff < 0) LookupAtEffectiveTemperature(i, Teff, &u, nullptr);
            }
        }
        fraction[i] = u;
    }
}

// Single-layer form of the same case order: warm, colder than the table, then lookup.
double SoilTableEntry::UnfrozenFractionAt(int layer, double T, double theta) const {
    if (T > 0) return 1;
    if (T <= FreezingTableTmin) return 0;
    double u = 1;
    if (HasFreezingTables(layer)) {
        const double Teff = EffectiveTemperature(layer, T, theta);
        if (Teff < 0) LookupAtEffectiveTemperature(layer, Teff, &u, nullptr);
    }
    return u;
}

void SoilTableEntry::GetUnfrozenSlope(double* slope, const double* T, const double* theta) const {
    if (!T) return;
    for (int i = 1; i <= LayerCount; ++i) {
        double du = 0;
        if (T[i] >= FreezingTableTmin && T[i] <= 0 && HasFreezingTables(i)) {
            const double Teff = EffectiveTemperature(i, T[i], theta[i]);
            if (Teff < 0) LookupAtEffectiveTemperature(i, Teff, nullptr, &du);
        }
        slope[i] = du;
    }
}

// Log-linear blend between the unfrozen conductivity and that of fully frozen soil, weighted by the
// ice share of the pore water.
void SoilTableEntry::FrozenConductivity(double* K, const double* u, const double* theta, const double* thetaRef) const {
    for (int i = 1; i <= LayerCount; ++i) {
        double k = ksat[static_cast<std::size_t>(i)];
        if (u) {
            const double r = theta[i] / thetaRef[i];
            // The pore filling is capped at 1, and dry soil keeps a tiny weight instead of zero or
            // a negative one.
            const double d = r <= 0 ? 0.001 : std::min(r, 1.0);
            k *= RelConductivityFromTheta(i, theta[i], 1.0);
            // The logarithm below needs a positive conductivity.
            if (k <= 0) k = 1e-23;
            const double w = d * (1 - u[i]);
            // Weight 0 keeps k and weight 1 gives the frozen minimum. With k = 1e-5, a minimum of
            // 1e-11 and w = 0.5 the result is 1e-8.
            k = std::exp(std::log(k) * (1 - w) + w * LnKMinFrozenSoil);
        }
        K[i] = k;
    }
}

void SoilTableEntry::GetHeatCapacity(int offset, const double* T, double* C, const double* u, const double* additional,
                                     double rhoWater, double cWater, double cIce0, double cIce20,
                                     const double* theta) const {
    for (int i = 1; i <= LayerCount; ++i) {
        const int k = offset + i;
        const std::size_t j = static_cast<std::size_t>(i);
        double cIce;
        // Between 0 and -20 the ice value is interpolated linearly: at -5 it is a quarter cIce20
        // and three quarters cIce0.
        if (T[k] < -20)
            cIce = cIce20;
        else if (T[k] < 0)
            cIce = cIce20 * (T[k] / -20) + cIce0 * (1 + T[k] / 20);
        else
            cIce = cIce0;
        // Ice is counted by its water equivalent, hence rhoWater for both phases. Soil constants
        // use the layer number j, the state arrays the shifted index k.
        C[k] = DryDensity[j] * DryHeatCapacity[j] + rhoWater * theta[k] * (u[k] * cWater + (1 - u[k]) * cIce) +
               additional[k];
    }
}
