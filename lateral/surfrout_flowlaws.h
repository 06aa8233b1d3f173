#pragma once
// The physics of the explicit overland flow as pure functions: the split of a cell's outflow between
// the neighbour its aspect points at and the two beside it, the Strickler coefficients of conserving
// and nonconserving cultivation, and the velocity of the simple kinematic method.
#include <algorithm>
#include <cmath>

namespace teval::surfrout {

// Degrees to radians, to the digits the flow weights have always been computed with.
constexpr double kDegree = 0.017453;
// The diagonal distance of the weights and velocities, in cell sizes.
constexpr double kDiagonal = 1.4142135;

// The eight neighbours, index 1..8 (N, NE, E, SE, S, SW, W, NW), clockwise from north.
constexpr int kNeighbourRow[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kNeighbourCol[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline bool Diagonal(int d) { return d % 2 == 0; }
inline int Opposite(int d) { return (d + 3) % 8 + 1; }
inline int Clockwise(int d) { return d % 8 + 1; }
inline int CounterClockwise(int d) { return (d + 6) % 8 + 1; }

// The outflow of a cell on a slope of aspect a (degrees clockwise from north) shared between the
// neighbour of its 45-degree sector and the two beside it after the deviation d of the aspect from the
// sector's centre, the shares normalised to 1. The neighbour the
// aspect deviates towards lies |d| away and takes cos d cos(45 - |d|); the other lies 45 + |d| away and
// takes cos d sin(45 - |d|), so that the shares move smoothly from one sector into the next.
struct SectorSplit {
    int main = 1, towards = 2, away = 8;  // directions 1..8
    double wMain = 1, wTowards = 0, wAway = 0;
};
inline SectorSplit SplitSector(double aspect) {
    if (aspect >= 337.5) aspect -= 360;
    const int k = std::clamp(static_cast<int>(std::floor((aspect + 22.5) / 45)), 0, 7);
    SectorSplit s;
    s.main = k + 1;
    const double d = aspect - 45.0 * k, b = 45.0 - std::fabs(d);
    s.towards = d > 0 ? Clockwise(s.main) : CounterClockwise(s.main);
    s.away = d > 0 ? CounterClockwise(s.main) : Clockwise(s.main);
    const double cd = std::cos(d * kDegree);
    double w[3] = {cd, cd * std::cos(b * kDegree), cd * std::sin(b * kDegree)};
    double sum = 0;
    for (double& x : w) {
        if (x < 1e-4) x = 0;
        sum += x;
    }
    s.wMain = w[0] / sum;
    s.wTowards = w[1] / sum;
    s.wAway = w[2] / sum;
    return s;
}

// The Strickler coefficient of conserving cultivation from the Manning n of crop residues, n = a (100
// RC)^b / Re^c with the Reynolds number Re = 4 v y / 1e-6 and the coefficient set (a, b, c) of the
// laminar range below Re = 20000, of the turbulent one above (Gilley et al. 1991). A surface
// without residues (n = 0) has the coefficient of the bare surface, K.
struct ResidueCoefficients {
    double a = 0, b = 0, c = 0;
};
// The same with the cover terms (100 RC)^b of both sets given, as a cell's velocity iteration keeps them.
inline double ConservingStricklerOfCover(const ResidueCoefficients& laminar, const ResidueCoefficients& turbulent,
                                         double K, double v, double y, double laminarCover, double turbulentCover) {
    const double Re = 4000000.0 * v * y;
    const bool low = Re < 20000;
    const ResidueCoefficients& k = low ? laminar : turbulent;
    const double n = k.a * (low ? laminarCover : turbulentCover) / std::pow(Re, k.c);
    if (n == 0) return K;
    return 1.0 / n;
}
inline double ConservingStrickler(const ResidueCoefficients& laminar, const ResidueCoefficients& turbulent, double K,
                                  double v, double y, double RC) {
    return ConservingStricklerOfCover(laminar, turbulent, K, v, y, std::pow(100.0 * RC, laminar.b),
                                      std::pow(100.0 * RC, turbulent.b));
}

// Standing stems of nonconserving cultivation.
struct StemField {
    double K = 0;           // Strickler coefficient of the bare surface
    double diameter = 0;    // dP, m
    double ax = 0, ay = 0;  // spacings along and across the flow, m
    double dragHigh = 0;    // drag coefficient of the stems above a stem Reynolds number of 10000
    double minDepth = 0;    // the depth from which the stems count, m
    double wakeTolerance = 0;
    int wakeSteps = 0;
};

// Drag coefficient of a cylinder at the stem Reynolds number ReP (Lindner 1982).
inline double StemDrag(double ReP, double high) {
    if (ReP < 800) return 3.07 * std::pow(ReP, -0.168);
    if (ReP < 8000) return 1.0;
    if (ReP < 10000) return 1.2;
    return high;
}

// The Strickler coefficient of a surface with standing stems: the bare surface's resistance plus the
// form drag of the stems, lambdaV, with the wake length behind a stem, the blockage of the flow and
// the ratio of the water levels before and behind a stem (Lindner 1982; Pasche 1984). Without stems
// (thinner than 1 mm) or below the depth from which they count the bare coefficient K.
inline double NonconservingStrickler(const StemField& f, double v, double y, double s) {
    const double dP = f.diameter, ax = f.ax, ay = f.ay;
    if (!(dP >= 0.001) || !(y >= f.minDepth)) return f.K;
    const double CD = StemDrag(dP * v * 1000000.0, f.dragHigh);
    const double r = CD * s;
    // wake length, from 50 stem diameters
    double aNL = 50 * dP;
    if (aNL > f.wakeTolerance && f.wakeSteps > 0) {
        const double I = r / (v * v) > 0.04 ? v * v / CD / 25 : s;
        double previous = 0;
        for (int k = 0; k < f.wakeSteps; ++k) {
            aNL = 128.9 * CD * dP * std::pow(aNL * 9.8159 * I / (0.5 * v * v) + 1, -2.14);
            if (std::fabs(aNL - previous) <= f.wakeTolerance) break;
            previous = aNL;
        }
    }
    const double W = std::pow(0.24 * std::pow(aNL, 0.59) * std::pow(CD * dP, 0.41) / ay, 1.1);
    const double P = 1.15 * std::pow(aNL / ax, -0.48) + 0.5 * W;
    const double B = std::max(5 * dP, ay);
    const double R = B / (B - dP);
    double Fr = v / std::sqrt(9.8159 * y);
    if (R * R * R * Fr > 0.666) Fr = 2 / (3 * R * R * R);
    const bool slow = Fr < 0.05;
    if (slow) Fr = 0.05;
    // ratio of the water levels before and behind the stems
    double D = 0.4;
    if (f.wakeSteps > 0) {
        double E = 0.6;
        for (int k = 0; k < f.wakeSteps; ++k) {
            const double F = (E - R) * 2 * Fr / (E * E - 1);
            D = 1 - F;
            if (std::fabs(E - F) <= 1e-4) break;
            E = F;
        }
    }
    const double froudeTerm = slow ? 799.9999999999999 : 2 / (Fr * Fr);
    const double lambdaV = y * 4 * dP / (B * ax) * (froudeTerm * D + 1.31 * CD * P);
    const double y3 = std::pow(y, 0.3333);
    const double k2 = 78.5272 / ((78.5272 / (f.K * f.K * y3) + lambdaV) * y3);
    return k2 > 0 ? std::sqrt(k2) : 0.001;
}

// A Strickler coefficient that is not above 0 or not a number.
inline double UsableStrickler(double k) { return k > 0 ? k : 0.001; }

// Velocity of the kinematic method 5: Strickler k = 10 on the depth h0 and the root of the gradient
// s, never farther than the distance L in 20 of the shortest inner steps.
inline double KinematicVelocity(double L, double shortest, double h0, double s) {
    return std::min(L / (20 * shortest), 10 * std::pow(h0, 0.66667) * s);
}

// The share of a cell's discharges it can give in an inner step of dt seconds from the water it holds
// (depth h0 over a cell of area), so that no cell gives more than it stores.
inline double OutflowShare(double area, double h0, double dt, double discharge) {
    if (!(discharge > 0)) return 1.0;
    const double share = area * h0 / (dt * discharge);
    return share < 1 ? std::max(share, 0.0) : 1.0;
}

}  // namespace teval::surfrout
