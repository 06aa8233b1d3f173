// Surface crusting of tilled soil: grain sizes, rain energy, disposition and infiltration capacity.
#include "lateral/siltingup_physics.h"

#include <algorithm>
#include <cmath>

namespace teval::lateral::siltingup {

// Geometric mean diameter: log10 Dg = sum of fraction x log10 of the class's geometric mean (um).
double MeanGrainDiameter(const GrainSizes& g) {
    return std::pow(10.0, 0.5 * (2.1003620619491743 * g.silt - 1.0969100130080562 * g.clay +
                                 5.100385157531412 * g.sand + 7.100370545117563 * g.stones1 +
                                 8.100370545117563 * g.stones2 + 9.100370545117563 * g.stones3 +
                                 10.100370545117563 * g.stones4));
}

// Final infiltration rate of a crusted surface as a power law of grain size and sand content.
double FinalInfiltrationRate(double b, double c, double d, double dg, double sand) {
    return b * std::pow(dg, c) * std::pow(100 * sand, d);
}

// Wischmeier and Smith (1978), USLE kinetic energy in its metric form: e = 11.9 + 8.73 log10 I, 28.3 from 76 mm/h.
double RainEnergyPerMm(double p) {
    if (!(p > 0.05)) return 0;
    if (p >= 76.2) return 28.33;
    return 11.89 + 8.73 * std::log10(p);
}

// Disposition to crust: a power law of sand content, grain size and the time since tillage.
double SiltingDisposition(double e, double f, double g, double h, double sand, double dg, double t) {
    if (!(t > 0)) return 0;
    return e * std::pow(100 * sand, f) * std::pow(dg, g) * std::pow(t, h);
}

double TimeSinceTillage(int j, const std::vector<int>& days, int n) {
    if (days.empty() || days[0] < -9997 || n < 0 || static_cast<std::size_t>(n) >= days.size()) return 0;
    int last;
    if (j >= days[static_cast<std::size_t>(n)]) {
        last = days[static_cast<std::size_t>(n)];
    } else if (n > 0 && j < days[1]) {
        last = days[0];
    } else {
        last = days[static_cast<std::size_t>(n)];
        for (int l = 2; l <= n; ++l)
            if (j < days[static_cast<std::size_t>(l)]) {
                last = days[static_cast<std::size_t>(l - 1)];
                break;
            }
    }
    const double t = static_cast<double>(j) - last;
    return t > 0 ? t : 0.3;
}

double KineticEnergy(double p, double w, double cover, double stepMinutes, double before, bool accumulate, double t) {
    if (!(t > 0)) return 0;
    const double ke = p * w * (1 - cover) * stepMinutes / 60;
    return accumulate ? ke + before : ke;
}

// Exponential decline of the infiltration capacity with the rain energy the surface took up (Horton form).
double InfiltrationCapacity(double x, double y, double z, double ke, double stepMinutes) {
    return (y + (x - y) * std::exp(-z * ke)) * stepMinutes / 60;
}

WaterSplit SplitSurfaceWater(double rain, double surface, double v, bool tilled) {
    WaterSplit w;
    const double total = rain + surface;
    w.surface = total;
    if (tilled && !std::isnan(v)) {
        const double capacity = v > 0 ? v : 0.0;
        w.directRunoff = total - std::min(total, capacity);
    }
    w.passedOn = total - w.directRunoff;
    return w;
}

}  // namespace teval::lateral::siltingup
