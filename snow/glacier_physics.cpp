/*
 * Computes snow, firn and ice melt, outflow storage, permafrost thaw and the yearly firn and snow
 * transfers for single glacier cells. The functions keep no state; stores live with the caller and
 * are changed through references and pointers. In a step, the snow melt rate feeds the cover
 * update, the melt taken from snow reduces the ice or firn melt, and a firn melt is then drawn
 * from the level stack.
 */
#include "snow/glacier_physics.h"

#include <algorithm>
#include <cmath>

namespace teval::snow {

double GlacierSnowMeltRate(const GlacierMeltParameters& p, double tempC, double radiation) {
    if (RadiationGlacierMethod(p.method)) return (p.mf / p.stepsPerDay + p.asnow * radiation) * (tempC - p.t0);
    return p.ddfSnow * (tempC - p.t0) / p.stepsPerDay;
}

void GlacierCoverStep(const GlacierMeltParameters& p, double tempC, double snow, double rain, double rate,
                      double previousTotal, GlacierSnowCover& cover) {
    cover.solid += snow;
    cover.liquid += rain;
    cover.moved = 0;
    cover.outflow = 0;
    // A negative rate melts nothing, and melt cannot exceed the solid store, which already
    // includes this step's snow.
    if (tempC > p.t0 && previousTotal > 0) cover.moved = std::max(0.0, std::min(cover.solid, rate));
    cover.liquid += cover.moved;
    cover.solid -= cover.moved;
    // Capacity follows the solid store after melt: 10 solid, 4 melted and cwh 0.1 hold 0.6, so 3.4
    // of the 4 liquid flows out.
    const double capacity = p.cwh * cover.solid;
    if (cover.liquid > capacity) {
        cover.outflow = cover.liquid - capacity;
        cover.liquid = capacity;
    }
}

IceFirnMelt MeltIceOrFirn(const GlacierMeltParameters& p, double tempC, double radiation, double cellValue,
                          double firnTotal, double debris, double snowMelt) {
    IceFirnMelt out;
    const double dT = tempC - p.t0;
    const double spd = p.stepsPerDay;
    const double d = debris * p.debrisScaling;
    bool ice = false, firn = false;
    if (DynamicGlacierMethod(p.method)) {
        ice = firnTotal <= 0;
        firn = !ice;
    } else {
        ice = cellValue == 1;
        firn = cellValue == 2;
    }
    const bool radiative = RadiationGlacierMethod(p.method);
    if (ice) {
        const double m = radiative ? (p.mf / spd + p.aice * radiation) * d * dT : d * p.ddfIce * dT / spd;
        // Potential melt of 5 with 2 already spent on snow leaves 3; if snow took more, the result
        // is 0.
        out.ice = std::max(0.0, m - snowMelt);
    } else if (firn) {
        const double m = radiative ? (p.mf / spd + p.asnow * radiation) * dT : p.ddfFirn * dT / spd;
        out.firn = std::max(0.0, m - snowMelt);
    }
    return out;
}

double MeltFirnStack(double* levels, int n, double r, double nodata, double& iceMelt, double& total) {
    const double wanted = std::max(0.0, r);
    double rest = wanted;
    for (int k = 0; k < n; ++k) {
        if (levels[k] == nodata) levels[k] = 0;
        // Continues instead of stopping, so that deeper nodata levels are still set to 0 before
        // the sum. For levels 3 and 5, a melt of 10 returns 8 and adds 2 to iceMelt.
        if (rest <= 0) continue;
        if (levels[k] >= rest) {
            levels[k] -= rest;
            rest = 0;
        } else {
            rest -= levels[k];
            levels[k] = 0;
        }
    }
    // melt beyond the stack comes from the ice beneath: counted once, as ice
    iceMelt += rest;
    total = 0;
    for (int k = 0; k < n; ++k) total += levels[k];
    return wanted - rest;
}

double GlacierStorageStep(double q, double mean, double share, double dtHours, double kHours) {
    if (!(share > 0)) return 0;
    if (kHours == 0) return mean / share;
    const double a = std::exp(-dtHours / kHours);
    return q * a + (1 - a) * mean / share;
}

void PermafrostStep(double s, double maxSwe, double minAge, double spd, double coefficient, PermafrostCell& cell) {
    double t = cell.thawDepth;
    if (s > maxSwe) {
        cell.snowCoverDays += 1.0 / spd;
        // Until the cover is old enough, the snow-free days and thaw depth are kept, so a brief
        // snowfall only interrupts the thaw.
        if (cell.snowCoverDays >= minAge) {
            cell.snowFreeDays = 0;
            cell.thawDepth = 0;
            t = 0;
        }
    } else {
        cell.snowCoverDays = 0;
        cell.snowFreeDays += 1.0 / spd;
        if (cell.snowFreeDays > 0) {
            cell.thawDepth = coefficient * std::sqrt(cell.snowFreeDays);
            t = cell.thawDepth;
        }
    }
    // Roots are only ever cut back to the thawed depth here, not extended again.
    if (cell.rootDepth > t) cell.rootDepth = t;
}

bool SnowOnIceStatisticsName(const std::string& name, std::string& out) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.find_last_of('.');
    // A dot in a directory name does not count. "out/melt.txt" becomes "out/melt_qsgl_.txt".
    if (dot == std::string::npos || dot < fileStart) return false;
    out = name.substr(0, dot) + "_qsgl_" + name.substr(dot);
    return true;
}

bool ValidEvaluationDay(int month, int day) {
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
}

double MoveSnowOntoGlacier(double g, double maxSnow, SnowStores& free, SnowStores& glacier) {
    if (!(free.total > maxSnow) || !(free.total > 0) || !(g > 0)) return 0;
    const double e = free.total - maxSnow;
    // Converts between the two areas: with g = 0.25, an excess of 100 on the free part becomes 300
    // on the glacier part, the same volume.
    const double f = (1 - g) / g;
    // Taken before the stores change, so both parts move in the original proportion.
    const double solidShare = free.solid / free.total, liquidShare = free.liquid / free.total;
    glacier.total += e * f;
    glacier.solid += e * solidShare * f;
    glacier.liquid += e * liquidShare * f;
    free.total -= e;
    free.solid -= e * solidShare;
    free.liquid -= e * liquidShare;
    return e * f;
}

double AgeFirn(double* levels, int firnLevels, double young, double nodata) {
    // Runs from the oldest level down, so each level is copied before it is overwritten. The array
    // needs firnLevels + 1 entries, as level 0 holds the total.
    for (int k = firnLevels; k >= 2; --k) levels[k] = levels[k - 1] == nodata ? 0.0 : levels[k - 1];
    if (firnLevels >= 1) levels[1] = young;
    // summed youngest first, as melt and reading sum the stack: a restart continues bit for bit
    double total = firnLevels >= 1 ? 0.0 : young;
    for (int k = 1; k <= firnLevels; ++k) total += levels[k];
    levels[0] = total;
    return total;
}

}  // namespace teval::snow
