// Baseflow and groundwater table of one soil column.
#include "unsatzone/unsatzon_drainage.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_exchange.h"

namespace teval::unsatzone {

double BaseflowRate(double qbReduction, double kelsqlatReciprocal, double gwDistance, int subSteps, double dtMs,
                    int waterSubSteps) {
    return qbReduction * BaseflowDepthFactor(kelsqlatReciprocal, gwDistance) / (subSteps * dtMs * waterSubSteps);
}

int BaseflowWithdrawal(const TableColumn& c, bool groundwaterActive, double dt, GroundwaterTable& t) {
    const int n = c.n;
    double* theta = c.theta;
    const double* dz = c.dz;
    const double* thetaSat = c.thetaSat;
    auto saturated = [&](int j) { return theta[j] > kSaturatedShare * thetaSat[j]; };
    const double QB = t.baseflow;

    if (groundwaterActive && QB < 0) {  // supply fills the column from the bottom
        double rest = -QB;
        int j = n;
        while (j >= 1 && rest > 0) {
            if (!saturated(j)) {
                const double r = (thetaSat[j] - theta[j]) * dz[j] / dt;
                if (r <= rest) {
                    c.F[j] = r;
                    theta[j] = thetaSat[j];
                    rest -= r;
                } else {
                    c.F[j] = rest;
                    theta[j] += rest * dt / dz[j];
                    rest = 0;
                }
            }
            --j;
        }
        if (rest > 0) c.F[0] = rest;
    }

    int k;
    if (groundwaterActive) {
        k = n;
        while (k > 1 && saturated(k)) --k;
    } else {
        k = GroundwaterLayer(t.level, n);
    }
    t.level = k;
    t.thetaGw = theta[k];

    if (t.baseflow >= 0) {
        double R = QB;
        while (k <= n) {
            const double fc = FieldCapacity(*c.soil, k);
            if (theta[k] <= fc) {
                ++k;
                t.thetaGw = theta[std::min(k, n)];
                continue;
            }
            const double rest = theta[k] - R * dt / dz[k];
            if (rest < fc) {
                c.G[k] = (theta[k] - fc) * dz[k] / dt;
                R -= c.G[k];
                theta[k] = fc;
                ++k;
                t.thetaGw = theta[std::min(k, n)];
            } else {
                theta[k] = rest;
                t.thetaGw = rest;
                c.G[k] = R;
                R = 0;
                break;
            }
        }
        t.baseflow -= R;
        k = std::min(k, n);
        t.level = k;
    }
    return k;
}

double TableAfterIteration(const TableColumn& c, int k, const LayerOutflow& out, bool groundwaterActive, double dt,
                           GroundwaterTable& t) {
    const double* hgeo = c.hgeo;
    const double* thetaSat = c.thetaSat;
    const double fc = FieldCapacity(*c.soil, k);
    double d = out.qTop + out.uptake + out.evaporation + out.interflow - out.riverIn;
    if (groundwaterActive) d += out.riverOut;
    if (d > 0) t.thetaGw = std::max(t.thetaGw - d * dt / c.dz[k], fc);

    double H1;
    if (k == 1 && c.theta[1] > kSaturatedShare * thetaSat[1])
        H1 = hgeo[0];
    else if (thetaSat[k] - t.thetaGw <= 0.0001)
        H1 = hgeo[k - 1];
    else if (t.thetaGw > fc) {
        H1 = hgeo[k] + c.dz[k] * (t.thetaGw - fc) / (thetaSat[k] - fc);
        if (k > 1) H1 = std::min(H1, hgeo[k - 1]);
    } else
        H1 = hgeo[k];
    t.distance = H1 - hgeo[0];
    return H1;
}

void BookGroundwaterExchange(double X, double& recharge, double& percolation, double& capillaryRise) {
    recharge += X;
    if (X >= 0)
        percolation += X;
    else
        capillaryRise += X;
}

double StorageCoefficient(const SoilTableEntry& soil, int L, double thetaL, bool tableFell) {
    const double sat = soil.theta_sat[static_cast<std::size_t>(L)];
    return std::max(0.01, sat - (tableFell ? FieldCapacity(soil, L) : thetaL));
}

}  // namespace teval::unsatzone
