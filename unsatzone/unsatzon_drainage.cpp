// Baseflow and groundwater table of one soil column.
#include "unsatzone/unsatzon_drainage.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_exchange.h"

namespace teval::unsatzone {

// The product is an amount for the whole model step. Dividing it by the sub-step counts and dtMs
// means that adding rate * dtMs over all subSteps * waterSubSteps gives the amount back. None of
// the three divisors may be zero.
double BaseflowRate(double qbReduction, double kelsqlatReciprocal, double gwDistance, int subSteps, double dtMs,
                    int waterSubSteps) {
    return qbReduction * BaseflowDepthFactor(kelsqlatReciprocal, gwDistance) / (subSteps * dtMs * waterSubSteps);
}

// Only layers that receive or give water have their F or G entry written, so the caller must clear
// both arrays beforehand.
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
                // The rate that would just fill the layer within dt: 0.05 of free pore space in
                // 0.1 m over 100 s takes 5e-5 m/s.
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
        // This search runs after the supply, so layers just filled count as saturated. It stops at
        // the lowest unsaturated layer, and wet layers above that one do not raise the table.
        k = n;
        while (k > 1 && saturated(k)) --k;
    } else {
        k = GroundwaterLayer(t.level, n);
    }
    t.level = k;
    t.thetaGw = theta[k];

    if (t.baseflow >= 0) {
        double R = QB;
        // Even at a rate of zero this loop moves the table down past layers at or below field
        // capacity. k can reach n + 1, hence the std::min on each read of theta.
        while (k <= n) {
            const double fc = FieldCapacity(*c.soil, k);
            if (theta[k] <= fc) {
                ++k;
                t.thetaGw = theta[std::min(k, n)];
                continue;
            }
            // With theta 0.40, field capacity 0.30, dz 0.1 m, dt 1000 s and R 1.5e-5, rest would
            // be 0.25. The layer then gives only 1e-5 and the next one down is asked for the
            // remaining 5e-6.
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
        // R now holds the unmet part, so baseflow ends as the sum of the withdrawals in G.
        t.baseflow -= R;
        k = std::min(k, n);
        t.level = k;
    }
    return k;
}

double TableAfterIteration(const TableColumn& c, int k, const LayerOutflow& out, bool groundwaterActive, double dt,
                           GroundwaterTable& t) {
    const double* hgeo = c.hgeo;
    const double fc = FieldCapacity(*c.soil, k);
    double d = out.qTop + out.uptake + out.evaporation + out.interflow - out.riverIn;
    if (groundwaterActive) d += out.riverOut;
    // Only a net outflow changes the water content at the table; a net inflow leaves it as it was.
    if (d > 0) t.thetaGw = std::max(t.thetaGw - d * dt / c.dz[k], fc);
    const double H1 = TableHeight(c, k, t.thetaGw);
    // Heights are measured upwards, so the distance is zero at the surface and negative below it.
    t.distance = H1 - hgeo[0];
    return H1;
}

double TableHeight(const TableColumn& c, int k, double thetaGw) {
    const double* hgeo = c.hgeo;
    const double* thetaSat = c.thetaSat;
    const double fc = FieldCapacity(*c.soil, k);
    if (k == 1 && c.theta[1] > kSaturatedShare * thetaSat[1]) return hgeo[0];
    // Returning here also keeps the division below away from zero, because saturation then exceeds
    // field capacity by more than 0.0001.
    if (thetaSat[k] - thetaGw <= 0.0001) return hgeo[k - 1];
    if (thetaGw > fc) {
        // With field capacity 0.30, saturation 0.45, thetaGw 0.35 and dz 0.3 m, the table stands
        // 0.1 m above the layer's bottom.
        const double H = hgeo[k] + c.dz[k] * (thetaGw - fc) / (thetaSat[k] - fc);
        return k > 1 ? std::min(H, hgeo[k - 1]) : H;
    }
    return hgeo[k];
}

double PumpGroundwater(const SoilTableEntry& soil, int n, const double* hgeo, double* theta, double amount,
                       GroundwaterTable& t, double* taken) {
    for (int j = 1; j <= n; ++j) taken[j] = 0;
    // Written as a negation so that NaN is turned away too.
    if (!(amount > 0)) return 0;
    const int last = soil.LayerCount;
    const double* dz = soil.thickness.data();
    int k = GroundwaterLayer(t.level, last);
    double rest = amount;
    for (int j = k; j < last && rest > 0; ++j) {
        const double held = DrainableWater(soil, j, theta[j]);
        if (held <= 0) continue;
        if (rest >= held) {  // the whole layer's drainable water, to field capacity exactly
            // Assigned rather than subtracted, since a rounding remainder above field capacity
            // would stop the table's descent below at this layer.
            theta[j] = FieldCapacity(soil, j);
            taken[j] = held;
            rest -= held;
        } else {
            // Millimetres become water content: 5 mm out of 0.2 m lowers theta by 0.025.
            theta[j] -= rest / (1000 * dz[j]);
            taken[j] = rest;
            rest = 0;
        }
    }
    if (rest >= amount) return 0;  // nothing to give: the table stays where it is
    // as the withdrawal of the cell solver: the table sinks through every layer at field capacity
    while (k < last && theta[k] <= FieldCapacity(soil, k)) ++k;
    t.level = k;
    t.thetaGw = theta[k];
    // F and G stay null because TableHeight does not touch them.
    TableColumn c;
    c.n = n;
    c.soil = &soil;
    c.dz = dz;
    c.thetaSat = soil.theta_sat.data();
    c.hgeo = hgeo;
    c.theta = theta;
    t.distance = TableHeight(c, k, theta[k]) - hgeo[0];
    return amount - std::max(rest, 0.0);
}

// Capillary rise keeps its negative sign, so percolation and capillaryRise together change by the
// same X as recharge.
void BookGroundwaterExchange(double X, double& recharge, double& percolation, double& capillaryRise) {
    recharge += X;
    if (X >= 0)
        percolation += X;
    else
        capillaryRise += X;
}

double StorageCoefficient(const SoilTableEntry& soil, int L, double thetaL, bool tableFell) {
    const double sat = soil.theta_sat[static_cast<std::size_t>(L)];
    // With saturation 0.45 and field capacity 0.30 a falling table gives 0.15; otherwise a layer
    // at 0.449 would give 0.001 and is lifted to 0.01.
    return std::max(0.01, sat - (tableFell ? FieldCapacity(soil, L) : thetaL));
}

}  // namespace teval::unsatzone
