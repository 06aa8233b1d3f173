#include "topmodel/topmodel_cell.h"

#include <algorithm>
#include <cmath>

namespace teval::topmodel {

double BaseflowAtZeroDeficit(double dtMinutes, double Tkorr, double meanIndex) {
    // Beven and Kirkby (1979): Q0 = T0 exp(-mean index), T0 in mm per step
    return 6e7 * dtMinutes * Tkorr * std::exp(-meanIndex);
}

CellFluxes StepCell(CellState& s, const CellInput& in, const CellParameters& p) {
    CellFluxes f;
    // without a root zone the input drains at once and nothing is exchanged with it
    const bool rootZone = s.nFK > 0;
    const double R = 1000 * in.thetaD * in.rootmax * p.Rrueck;

    // return flow from the interflow storage into the root zone
    if (p.SHmax > 0.001 && rootZone) {
        const double U = (1 - s.SB) * s.nFK;
        double c = 0;
        if (s.SIF > U)
            c = s.SIF > 0 ? s.SIF / p.SHmax * U * p.Rrueck : 0;
        else
            c = s.SIF * s.SIF / p.SHmax * p.Rrueck;
        s.SIF -= c;
        s.SB += c / s.nFK;
    }

    // exchange with the saturated zone
    if (R > s.SD) {
        double kap = 0;
        if (s.SD <= 0.1) {
            kap = (1 - s.SB) * s.nFK;
            s.SSP = 1;
        } else {
            const double SSPneu = 1 - s.SD / R;
            const double D = s.SBold - s.SB;  // what evapotranspiration took since the last input
            if (s.SSP >= SSPneu)
                kap = D * SSPneu * s.nFK;
            else
                kap = D * s.SSP * s.nFK + ((1 - s.SB) * s.nFK - D * s.SSP * s.nFK) * (SSPneu - s.SSP) / (1 - s.SSP);
            s.SSP = SSPneu;
        }
        if (!rootZone) kap = 0;
        s.SD += kap;
        if (rootZone) s.SB += kap / s.nFK;
        f.capillary = kap;
        const double inactive = (1 - s.SBia) * s.nFKia;
        s.SD += inactive;
        f.capillary += inactive;
        s.nFKia = 0;
        s.SBia = 1;
    } else {
        const double SSPneu = R > 0 ? 1 - s.SD / R : 1;
        if (rootZone && SSPneu > 1 - s.nFKia / s.nFK) {
            const double N = -SSPneu * s.nFK;
            const double kap = (1 - s.SBia) * (s.nFKia - N);
            s.SD += kap;
            s.nFKia = N;
            f.capillary = kap;
        }
        s.SSP = SSPneu;
    }

    // snowmelt share running off at once
    double P = in.P;
    if (in.snowCovered && P > 0) {
        f.Psnow = P * p.QDsnow;
        P -= f.Psnow;
    }
    f.P = P;

    // input: above the threshold the rest bypasses the root zone
    if (!rootZone) {
        s.SUZ += P;
    } else if (P > p.Pgrenz) {
        s.SB += p.Pgrenz / s.nFK;
        s.SUZ += P - p.Pgrenz;
    } else {
        s.SB += P / s.nFK;
    }

    // overflow of the root zone
    if (rootZone && s.SB > 1) {
        const double E = (s.SB - 1) * s.nFK;
        if (s.nFKia < 1) {
            s.SUZ += E;
            s.SB = 1;
        } else {
            s.SBia += E / s.nFKia;
            s.SB = 1;
            if (s.SBia > 1) {
                s.SUZ += (s.SBia - 1) * s.nFKia;
                s.SBia = 1;
                s.nFKia = 0;
            }
        }
    }
    s.SBold = s.SB;

    // drainage into the interflow storage, saturation excess, interflow
    if (s.SUZ > s.SD - p.SHmax) {
        if (s.SD >= p.SHmax) {
            s.SIF += s.SUZ - (s.SD - p.SHmax);
            s.SUZ = s.SD - p.SHmax;
        } else {
            s.SIF += s.SUZ;
            s.SUZ = 0;
        }
    }
    if (s.SIF > p.SHmax) {
        f.S = s.SIF - p.SHmax;
        s.SIF = p.SHmax;
    }
    f.QI = (1 - p.fQI) * s.SIF;
    s.SIF -= f.QI;

    // percolation and the delayed-baseflow input fall off with the local deficit
    const double decay = s.SD >= 0 ? std::exp(-s.SD / p.m) : 1.0;
    f.q = std::min(in.K * p.Kkorr * decay, s.SUZ);
    s.SUZ -= f.q;
    if (p.delayedBaseflow) f.b = p.alpha * decay;
    return f;
}

double SafetyFactor(double h, double SD, double thetaD, double slopeDegrees, double rho, double rootCohesion,
                    double soilCohesion, double phi) {
    // water table height above the slip plane from the deficit; a negative deficit is water at the
    // surface, so the whole depth is saturated
    const double hw = thetaD <= 0 ? 0 : std::min(h, std::max(0.0, h - SD / 1000 / thetaD));
    const double beta = 3.14159265359 * slopeDegrees / 180;
    if (!(h > 0 && rho > 0 && beta > 0 && beta < 1.570796326795)) return -1;
    return ((rootCohesion + soilCohesion) / (h * 9.81 * rho) +
            std::cos(beta) * (1 - hw / h * 999.7 / rho) * std::tan(phi)) /
           std::sin(beta);
}

double FillablePorosity(double SUZ, double SD, double thetaD, double SB, double nFK, double rootmax) {
    double phi = SD > 0 ? (1 - SUZ / SD) * thetaD : 0;
    if (rootmax > 0) phi += (1 - SB) * nFK * 0.001 / rootmax;
    return phi;
}

Infiltration Infiltrate(double W, double K, double phiF, double psi, double Pm, bool saturatedBefore) {
    Infiltration r;
    r.F = W;
    if (!(W > K && K > 0 && phiF > 0)) return r;
    const double Mpsi = phiF * psi;
    double I = 0, Kp = K;
    if (!saturatedBefore) {
        // Mein and Larson (1973): ponding time K psi dtheta / (W (W - K)) in steps
        I = (Mpsi / W) / (W / K - 1);
        if (I > 1) return r;  // no ponding within the step
        Kp = K * (1 - I);
    }
    // Green and Ampt (1911), explicit from the water infiltrated up to ponding
    const double WI = W * I;
    r.I = I;
    r.F = std::min(W, Kp / 2 + std::sqrt(WI * WI + Kp * Kp / 4 + (2 * Mpsi + WI) * Kp));
    r.infex = (1 - Pm) * (W - r.F);
    r.saturated = true;
    return r;
}

}  // namespace teval::topmodel
