#pragma once
// The physics and the time-step arithmetic of surface routing, as pure functions: the level at which
// a neighbour enters a cell's balance, the conductance of a face, the implicit level update, the
// linear storage of a subbasin's runoff and the inner steps of a sub-step.
#include <cmath>
#include <vector>

namespace teval::surfrout {

// The level a neighbour presents to a cell (level H0, terrain Z0): a river at the cell's terrain; a
// neighbour whose terrain lies above the cell's water with only its own water depth; any other at
// least at the cell's terrain. depth is the neighbour's water depth that goes with the level.
struct NeighbourLevel {
    double level = 0;
    double depth = 0;
};
inline NeighbourLevel EffectiveNeighbourLevel(double H0, double Z0, double Hn, double Zn, bool neighbourIsRiver) {
    if (neighbourIsRiver) return {Z0, 0.0};
    if (Zn > H0) return {H0 + (Hn - Zn), Hn - Zn};
    if (Z0 > Hn) return {Z0, 0.0};
    return {Hn, Hn - Zn};
}

// The level alone, as the sweeps take it, without branches to mispredict on a patchwork of wet and dry
// cells.
inline double EffectiveNeighbourLevelOnly(double H0, double Z0, double Hn, double Zn, bool neighbourIsRiver) {
    const double above = H0 + (Hn - Zn);
    const double other = Z0 > Hn ? Z0 : Hn;
    const double level = Zn > H0 ? above : other;
    return neighbourIsRiver ? Z0 : level;
}

// The same for a neighbour that is no river.
inline double LandNeighbourLevel(double H0, double Z0, double Hn, double Zn) {
    const double above = H0 + (Hn - Zn);
    const double other = Z0 > Hn ? Z0 : Hn;
    return Zn > H0 ? above : other;
}

// Face factors of a cell and its east (or south) neighbour before the harmonic mean: a dry side takes
// the wet side's factor when the wet side's water stands higher (so that water can leave a wet cell
// towards a dry one, never be drawn out of a dry one), provided the dry side has a roughness at all.
inline void CompleteUpwind(double& own, double ownLevel, double ownK, double& other, double otherLevel, double otherK,
                           bool completeOwn, bool completeOther) {
    if (completeOwn && own <= 0) own = (other > 0 && otherLevel > ownLevel) ? (ownK > 0 ? other : 0.0) : 0.0;
    if (completeOther && other <= 0) other = (own > 0 && ownLevel > otherLevel) ? (otherK > 0 ? own : 0.0) : 0.0;
}

// Conductance of a face between two cells of factors K * depth: the harmonic mean, 0 when both are 0.
inline double FaceConductance(double a, double b) { return a + b > 0 ? 2.0 * a * b / (a + b) : 0.0; }

// One implicit (backward Euler) balance of a cell of area dx*dy over dt (storage = dx*dy/dt): the new
// level from the level at the start of the step and the four faces' conductances c and neighbour
// levels h, H = (storage Hold + sum c h) / (storage + sum c). It is formed on the heights above the
// terrain, which are small against the levels: a dry cell among dry neighbours stays at its terrain
// exactly instead of a rounding above it. A cell without storage and faces keeps its terrain.
inline double HeadUpdate(double storage, double levelOld, const double* c, const double* h, double terrain) {
    double num = storage * (levelOld - terrain), den = storage;
    for (int k = 0; k < 4; ++k) {
        num += c[k] * (h[k] - terrain);
        den += c[k];
    }
    return den != 0 ? terrain + num / den : terrain;
}

// Outflow of a linear storage over one step: Q = f (1 - a) + a e, with the inflow f, the previous
// outflow e and a = exp(-dt / k) (Dyck and Peschke, Grundlagen der Hydrologie, eq. 18.14).
inline double StorageOutflow(double inflow, double previous, double a) { return inflow * (1.0 - a) + a * previous; }
// The recession factor a of a storage of constant k (minutes) for a step of dt minutes; a storage of no
// length passes its inflow on at once.
inline double RecessionFactor(double dtMinutes, double kMinutes) {
    return kMinutes > 0 ? std::exp(-dtMinutes / kMinutes) : 0.0;
}

// A limit of the inner step raised to the next whole fraction of the sub-step L (both in seconds).
inline double WholeFraction(double L, double limit) {
    const double n = std::floor(L / limit);
    return n >= 1 ? L / n : L;
}

// The inner step after the first one: the sub-step cut into one more piece than the stable step s
// fits, then kept within [minimum, maximum].
inline double AdaptiveInnerStep(double L, double s, double minimum, double maximum) {
    double dt = L / (std::floor(L / s) + 1.0);
    if (dt < minimum)
        dt = minimum;
    else if (dt > maximum)
        dt = maximum;
    return dt;
}

// The length of the next inner step: dt, or what is left of the sub-step when less than dt and half
// the minimum remains, so that the inner steps cover the sub-step exactly.
inline double InnerStepLength(double L, double elapsed, double dt, double minimum) {
    const double left = L - elapsed;
    return left < dt + 0.5 * minimum ? left : dt;
}
// Whether another inner step is due.
inline bool InnerStepDue(double L, double elapsed, double minimum) { return L - 0.5 * minimum > elapsed; }

// The lengths of the inner steps of one sub-step whose first inner step finds the stable step s.
inline std::vector<double> InnerStepLengths(double L, double minimum, double maximum, double s) {
    std::vector<double> out;
    double dt = minimum, elapsed = 0;
    while (InnerStepDue(L, elapsed, minimum)) {
        const double used = InnerStepLength(L, elapsed, dt, minimum);
        out.push_back(used);
        if (out.size() == 1) dt = AdaptiveInnerStep(L, s, minimum, maximum);
        elapsed += used;
    }
    return out;
}

// The plan curvature of a 3 x 3 window of elevations z[0..8] (NW, N, NE, W, centre, E, SW, S, SE) on
// cells of size w (Zevenbergen and Thorne 1987, plan curvature of the quadratic surface).
inline double PlanCurvature(const double* z, double w) {
    const double H = (z[1] - z[7]) / (2 * w), G = (z[5] - z[3]) / (2 * w);
    const double D = ((z[3] + z[5]) / 2 - z[4]) / (w * w), E = ((z[1] + z[7]) / 2 - z[4]) / (w * w);
    const double F = (z[6] - z[0] + z[2] - z[8]) / (4 * w * w);
    if (G == 0 && H == 0) return 0;
    return 2 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
}

}  // namespace teval::surfrout
