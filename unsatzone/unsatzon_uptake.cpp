// Root water uptake and soil evaporation of one soil column.
//
// Soil evaporation is taken only as far as the layer holds water: layer 1 down to 0, deeper layers down
// to their residual content, after the uptake of the same land-use layer is withdrawn; only what was
// taken counts as served. RootDistribution's own limit compares with c x T_i, where T_i already carries
// the cover, so without this a layer could be overdrawn and the iteration's clamp at 0 would create water.
//
// Uptake that roots below the table draw from the groundwater layers moves to the source layer; a
// source below a later root layer does not make that root layer withdraw it a second time (each root
// layer draws only what RootDistribution gave it).
#include "unsatzone/unsatzon_uptake.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltable.h"

namespace teval::unsatzone {

namespace {

constexpr double kFieldCapacitySuction = 3.45;  // m

// Uptake of layer j from the layers of the groundwater, source layer k carried over root layers.
// Returns the rate withdrawn.
double DrawFromGroundwater(const UptakeColumn& c, int j, int m, int& k, double dt) {
    const double* dz = c.roots.dz;
    double* theta = c.theta;
    double* Ui = c.Ui;
    double withdrawn = 0;
    double a = c.demandWork[j] * dt / dz[k];
    if (a <= 0) return 0;
    const double thetaX = c.roots.soil->ThetaFromSuction(k, kFieldCapacitySuction);
    while (a > 0) {
        if (theta[k] - a >= thetaX) {
            theta[k] -= a;
            const double rate = a * dz[k] / dt;
            Ui[j] -= rate;
            Ui[k] += rate;
            return withdrawn + rate;
        }
        ++k;
        const double old = theta[k - 1];
        if (!(old > thetaX)) {
            if (k > m) k = m;
            return withdrawn;
        }
        theta[k - 1] = thetaX;
        const double rate = (old - thetaX) * dz[k - 1] / dt;
        Ui[j] -= rate;
        Ui[k - 1] += rate;
        withdrawn += rate;
        if (k > m) {
            k = m;
            return withdrawn;
        }
        a = (a - (old - thetaX)) * dz[k - 1] / dz[k];
    }
    return withdrawn;
}

}  // namespace

UptakeResult RootWaterUptake(const UptakeColumn& c, const LanduseLayerInput* layers, int L, const double* demand,
                             double* served, double Ep, double dt, double dtMs, double evapMaxDepth, double gwLevel) {
    UptakeResult res;
    const int n = c.roots.n;
    const double* dz = c.roots.dz;
    double* theta = c.theta;
    double transpirationSum = 0;
    for (int i = 1; i <= L; ++i) {
        const LanduseLayerInput& lu = layers[i];
        if (!lu.takesPart) continue;
        const double Tr = demand[i] / dtMs;
        res.rootDepthMax = std::max(res.rootDepthMax, lu.rootDepth);
        const bool lastLayer = i == L || !layers[i + 1].takesPart;
        const double evapDemand = lastLayer ? Ep / dtMs : 0;
        for (int j = 0; j <= n; ++j) c.Ui[j] = c.E[j] = 0;
        RootOutputs out{c.share, c.weight, c.Ui, c.E, c.U, 0};
        double rootDepth = lu.rootDepth;
        const int m = RootDistribution(c.roots, lu.params, Tr, lu.coverage, evapDemand, dt, evapMaxDepth, rootDepth,
                                       n, out);
        res.rootLayers = m;
        for (int j = 1; j <= m; ++j) c.demandWork[j] = c.Ui[j];

        // uptake: above the table from the root layer itself, below it from the groundwater layers
        double uptake = 0;
        const double G = gwLevel < 1 ? n : gwLevel;  // a level of 0 stands for the bottom layer
        int k = static_cast<int>(G);
        for (int j = 1; j <= m; ++j) {
            if (static_cast<double>(j) <= G) {
                theta[j] -= c.Ui[j] * dt / dz[j];
                const double floor = j == 1 ? 0.0 : c.roots.thetaRes[j];
                if (theta[j] < 0) {
                    c.Ui[j] += (theta[j] - floor) * dz[j] / dt;
                    theta[j] = floor;
                }
                uptake += c.Ui[j];
            } else if (k >= 1 && k <= m) {
                uptake += DrawFromGroundwater(c, j, m, k, dt);
            }
        }

        // soil evaporation, at most the water the layer still holds
        double evaporation = 0;
        for (int l = 1; l <= m && c.E[l] > 0; ++l) {
            const double floor = l == 1 ? 0.0 : c.roots.thetaRes[l];
            const double available = std::max(theta[l] - floor, 0.0) * dz[l] / dt;
            c.E[l] = std::min(c.E[l], available);
            theta[l] -= c.E[l] * dt / dz[l];
            evaporation += c.E[l];
            if (l > res.startLayer) res.startLayer = l;
        }
        served[i] += uptake * dtMs;
        transpirationSum += served[i];
        res.evaporation += evaporation * dtMs;
    }
    served[0] = transpirationSum + res.evaporation;
    return res;
}

}  // namespace teval::unsatzone
