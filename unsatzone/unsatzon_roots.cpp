// Roots, macropores and Green-Ampt infiltration of one soil column.
#include "unsatzone/unsatzon_roots.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltable.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {
std::size_t Idx(int j) { return static_cast<std::size_t>(j); }
// Depths within this of a layer boundary lie on it: heights are absolute, depths their differences.
constexpr double kDepthTolerance = 1e-8;

// Linear between the two points and not clamped outside them. Coinciding points give y1: with
// tReduWet = 1 the wet limit equals saturation and the uptake factor stays 1.
double Interpolate(double x1, double y1, double x2, double y2, double x) {
    if (x2 == x1) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}
}  // namespace

// Weights come from depth alone, are then cut and shifted by moisture, and last become rates;
// evaporation follows because it takes over the demand of the lost weights. Below the returned
// layer, share, weight and T keep their old values.
int RootDistribution(const RootColumn& c, const RootParameters& p, double transpiration, double cover,
                     double evapDemand, double dt, double evapMaxDepth, double& rootDepth, int shiftLayers,
                     RootOutputs& out) {
    const double* dz = c.dz;
    const double* hgeo = c.hgeo;
    const double* theta = c.theta;
    const SoilTableEntry& soil = *c.soil;
    rootDepth = std::max(rootDepth, dz[1]);
    const double R = rootDepth;
    const double tip = hgeo[0] - R - 1e-5;

    // root weights (1 + a z/R)(1 - z/R) at the centres of the rooted parts of the layers
    int k = 0;
    double sum = 0;
    for (int i = 1; i <= c.n; ++i) {
        const bool full = hgeo[i] > tip;
        // Takes off the 1e-5 that lets a layer ending exactly at the root depth count as full.
        // Layers of 0.1 and a root depth of 0.25 give layer 3 F = 0.05 and z = 0.225.
        const double F = full ? dz[i] : hgeo[i - 1] - tip - 1e-5;
        if (!full && i > 1 && F <= kDepthTolerance) break;  // the tip at the top of the layer: not rooted
        const double z = full ? (hgeo[0] - hgeo[i]) - F / 2 : R - F / 2;
        out.share[i] = F / R;
        out.weight[i] = (z * p.rootDist / R + 1) * (1 - z / R) * F / R;
        sum += out.weight[i];
        k = i;
        if (!full) break;
    }
    for (int i = 1; i <= k; ++i) out.weight[i] = sum != 0 ? out.weight[i] / sum : 0;

    // dry and wet layers pass their uptake down, the next layer taking at most twice its own weight
    double lost = 0;
    const int shiftLimit = std::min(shiftLayers, k);
    // Must run downwards: a layer's own reduction also acts on the weight it has just received.
    // Layers above shiftLimit pass their cut on, the others lose it, so weights plus lost keep
    // their sum.
    for (int i = 1; i <= k; ++i) {
        double thetaH = soil.ThetaFromSuction(i, p.hReduDry);
        // One third of the way from residual to saturation, 0.17 for 0.05 and 0.41, leaves the dry
        // reduction a range to fall over.
        if (thetaH <= soil.theta_res[Idx(i)]) thetaH = (2 * soil.theta_res[Idx(i)] + soil.theta_sat[Idx(i)]) / 3;
        const double G = (c.SE && c.SE[i] < 1) ? c.SE[i] * theta[i] + c.thetaRes[i] : theta[i];
        const double wet = p.tReduWet * c.thetaSat[i];
        double K = 1;
        // Falls from 1 at the wet limit to limitReduWet at saturation: thetaSat 0.4, tReduWet 0.9
        // and limitReduWet 0.2 give K = 0.6 at G = 0.38. The min keeps G from extrapolating beyond
        // saturation.
        if (G > wet)
            K = Interpolate(wet, 1, c.thetaSat[i], p.limitReduWet, std::min(c.thetaSat[i], G));
        else if (G < thetaH)
            K = G > c.thetaRes[i] ? (G - c.thetaRes[i]) / (thetaH - c.thetaRes[i]) : 0;
        if (K >= 1) continue;
        const double u = out.weight[i] * (1 - K);
        out.weight[i] -= u;
        if (i < shiftLimit) {
            double& next = out.weight[i + 1];
            // With u = 0.25 and a next weight of 0.1, the next layer takes 0.2 and ends at 0.3;
            // 0.05 is lost.
            if (u > 2 * next) {
                lost += u - 2 * next;
                next *= 3;
            } else {
                next += u;
            }
        } else {
            lost += u;
        }
    }
    out.lostShare = lost;

    for (int i = 1; i <= k; ++i) {
        out.T[i] = transpiration * cover * out.weight[i];
        out.uptake[i] += out.T[i];
    }

    // soil evaporation from the layers above evapMaxDepth; transpiration that found no roots joins it
    double H = evapDemand + lost * transpiration * cover;
    for (int i = 1; i <= c.n; ++i) {
        const double above = hgeo[0] - hgeo[i - 1];
        if (i > 1 && !(above < evapMaxDepth - kDepthTolerance)) break;
        const double Ti = i <= k ? out.T[i] : 0;
        double Ei;
        if (c.SE) {
            const double r = (theta[i] - c.thetaRes[i]) / (c.thetaSat[i] - c.thetaRes[i]);
            Ei = (c.SE[i] < 1 ? r * c.SE[i] : r) * H * std::max(evapMaxDepth - above, 0.0) / evapMaxDepth;
            // If both withdrawals would reach the residual moisture, evaporation gets just the
            // uncovered share of the water above it, spread over dt.
            if (theta[i] - (Ei + cover * Ti) * dt / dz[i] <= c.thetaRes[i])
                Ei = (1 - cover) * (theta[i] - c.thetaRes[i]) * dz[i] / dt;
        } else {
            // Without SE, dryness alone limits the rate: a half-saturated layer has x = 0.5 and
            // takes 0.75 of H, leaving a quarter to the layers below.
            const double x = (c.thetaSat[i] - theta[i]) / c.thetaSat[i];
            Ei = (1 - x * x) * H;
            if (!(theta[i] - (Ei + cover * Ti) * dt / dz[i] > 0)) Ei = (1 - cover) * theta[i] * dz[i] / dt;
        }
        Ei = std::min(Ei, H);
        out.E[i] = Ei;
        out.uptake[0] += Ei;
        H -= Ei;
    }
    return k;
}

double MacroporeInfiltration(double& inputRate, const SoilTableEntry& soil, int n, const double* dz,
                             double* capacity, const double* thetaSat, double dtMs, double* theta, double* M) {
    if (!(inputRate > soil.PMacroThresh) || n < 1) return 0;
    const double depthMacro = soil.MacroDepth;
    if (!(depthMacro - dz[1] / 2 > 0)) return 0;
    int last = 0;
    double bottom = 0;  // depth of the bottom of the layer before
    for (int i = 1; i <= n; ++i) {
        // A layer belongs to the macropores when its centre lies above depthMacro: layers of 0.3
        // and a depth of 1.0 give last = 3, the fourth centre being at 1.05.
        if (depthMacro - dz[i] / 2 <= bottom) break;
        capacity[i] = soil.MacroCapacity * std::pow(soil.CapacityRedu, bottom + dz[i] / 2);
        bottom += dz[i];
        last = i;
    }
    if (last == 0) return 0;
    double Q = std::min(soil.MacroCapacity, inputRate - soil.PMacroThresh);
    double total = 0;
    for (int i = last; i >= 1 && Q > 0; --i) {
        const double V = (thetaSat[i] - theta[i]) * dz[i] * 1000;
        if (V <= 0) continue;
        double amount;
        bool done = false;
        // Takes the smallest of input, capacity and free pore space V. In mm, V = 5, input 8 and
        // capacity 3 store 3 and leave 5 for the layers above.
        if (Q * dtMs <= V || capacity[i] * dtMs <= V) {
            if (Q <= capacity[i]) {
                amount = Q * dtMs;
                done = true;
            } else {
                amount = capacity[i] * dtMs;
                Q -= capacity[i];
            }
        } else {
            amount = V;
            Q -= V / dtMs;
        }
        // A filled layer is set to thetaSat itself, so rounding cannot push it past saturation.
        theta[i] = amount == V ? thetaSat[i] : theta[i] + amount / (1000 * dz[i]);
        M[i] = amount / dtMs;
        total += amount;
        if (done) break;
    }
    inputRate -= total / dtMs;
    return total;
}

void GreenAmptInfiltration(const GreenAmptInput& in, int& L, double& depth, const SoilTableEntry& soil, int n,
                           const double* dz, const double* hgeo, const double* theta, double& P, double& excess,
                           double& marker) {
    double Z = -in.gwDistance;
    // Clay replaces the groundwater distance by the depth of the top of layer L, kept just below
    // the first layer.
    if (in.clayBound && L > 0) {
        Z = hgeo[0] - hgeo[L - 1];
        const double least = soil.thickness[1] + 0.01;
        if (Z <= least) Z = least;
    }
    Z = std::min(Z, 1.0);
    depth = Z;
    double delta = 0;
    if (Z > 0) {
        const double mean = MoistureInDepthRangeRaw(n, dz, theta, soil.theta_sat.data(), 0, 0.0, Z);
        delta = std::max((1 - mean) * soil.theta_sat[std::min<std::size_t>(2, soil.theta_sat.size() - 1)], 0.0);
    }
    const double D = 1000 * delta;
    const double fK = in.potential * soil.GetKsat()[1];
    if (P > fK && fK > 0 && delta > 0) {
        const double psiDelta = delta * soil.suction;
        double tp = 0;
        // A marker below 0.5 means no ponding yet; tp is then the fraction of the step until
        // ponding, and above 1 the whole of P infiltrates. Otherwise tp stays 0 and the step
        // starts ponded.
        if (marker < 0.5) {
            tp = (psiDelta / P) / (P / fK - 1);
            if (tp > 1) {
                excess = 0;
                marker = 0;
                return;
            }
        }
        const double F0 = tp * P, A = fK * (1 - tp);
        // With psiDelta 10, P 20 and fK 10, tp is 0.5, F0 10 and A 5, so F is about 18.5 and the
        // excess 1.5.
        double F = A / 2 + std::sqrt(F0 * F0 + A * A / 4 + A * (2 * psiDelta + F0));
        F = std::min(std::clamp(F, 0.0, P), D);
        excess = P - F;
        P = F;
        marker = 1;
        return;
    }
    if (P <= D) {
        excess = 0;
        marker = 0;
    } else {
        excess = P - D;
        P = D;
        marker = 1;
    }
}

}  // namespace teval::unsatzone
