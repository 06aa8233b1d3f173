/*
 * Builds the water-level/discharge table of a channel and finds rows in it. ComputeTableRows works
 * from the largest discharge down and lets ComputeRow solve each row, which runs ManningStrickler
 * for the main channel and, over the banks, for the flood plain too, shifting water between them.
 * The travel times left in the table are the basis for splitting the channel and for
 * ComputeDelays, so the rows have to be filled first. TableIndex uses only the spacing values of
 * the channel, not the rows.
 */
#include "routing/channeltable.h"

#include <algorithm>
#include <cmath>

namespace teval::routing {

// The start velocity has to be positive: from 0 the area, the radius and the next velocity all
// come out 0 and the loop settles there at once. Depth and radius belong to the velocity before
// the last update, so they differ slightly from what the returned one would give. Running out of
// passes is not signalled; the last velocity is returned.
double ManningStrickler(double q, double width, double& depth, double& radius, double& v, double manning,
                        double sqrtSlope, double tolerance, int maxPasses) {
    double next = v;
    for (int pass = 1; pass <= maxPasses; ++pass) {
        const double area = v > 0 ? q / v : 0.0;
        depth = area / width;
        const double perimeter = width + 2 * depth;
        if (perimeter > 0) {
            radius = area / perimeter;
            next = radius > 0 ? std::pow(radius, kRadiusExponent) * manning * sqrtSlope : 0.0;
        } else {
            radius = 0;
            next = 0;
        }
        const bool settled = std::fabs(v - next) <= tolerance;
        v = next;
        if (settled) break;
    }
    return next;
}

// NaN fails the test x > 0 too and gets the default. The recession fields leave here as storage
// constants in hours, not yet as factors.
void ApplyChannelDefaults(const ChannelValues& v, Channel& c) {
    auto positiveOr = [](double x, double fallback) { return x > 0 ? x : fallback; };
    c.recessionMain = positiveOr(v.storageMain, 0.01);
    c.recessionFlood = positiveOr(v.storageFlood, 0.01);
    c.widthMain = positiveOr(v.widthMain, 0.1);
    c.widthFlood = positiveOr(v.widthFlood, 0.1);
    c.depthMain = positiveOr(v.depthMain, 0.1);
    c.manningMain = positiveOr(v.manningMain, 1);
    c.manningFlood = positiveOr(v.manningFlood, 1);
    c.sqrtSlope = v.slope > 0 ? std::sqrt(v.slope) : 0.0316;
    c.length = positiveOr(v.length, 1);
    c.area = positiveOr(v.area, 1e-6);
}

TableRow ComputeRow(const Channel& c, double discharge, double startVelocity) {
    TableRow row;
    row.qMain = discharge;
    row.vMain = startVelocity;
    ManningStrickler(row.qMain, c.widthMain, row.hMain, row.rMain, row.vMain, c.manningMain, c.sqrtSlope,
                     kVelocityTolerance, kVelocityPasses);
    const double bankfull = c.depthMain;
    if (!(row.hMain > bankfull)) return row;
    // over the banks: main channel and flood plain exchange water until their levels meet
    row.overBanks = true;
    // The flood plain needs a start velocity above 0, or the exchange below and its own iteration
    // would both stay at 0.
    row.vFlood = row.vMain;
    double dm = row.hMain, df = 0;
    for (int pass = 1; pass <= kLevelPasses; ++pass) {
        // the common level; the velocities below give each part its depth at it
        const double level = (dm + df + bankfull) / 2;
        // With dm 3, df 0 and bankfull 2 the level is 2.5 and the rise 0.5; at widths 10 and 20
        // and both velocities 1, the exchange is the smallest of 5, 10 and qMain.
        const double rise = std::fabs(dm - level);
        // never more than the giving part carries: neither part's discharge turns negative
        const double exchanged = std::min({rise * c.widthMain * row.vMain, rise * c.widthFlood * row.vFlood,
                                           dm > level ? row.qMain : row.qFlood});
        if (dm > level) {
            row.qMain -= exchanged;
            row.qFlood += exchanged;
        } else {
            row.qMain += exchanged;
            row.qFlood -= exchanged;
        }
        ManningStrickler(row.qMain, c.widthMain, row.hMain, row.rMain, row.vMain, c.manningMain, c.sqrtSlope,
                         kVelocityTolerance, kVelocityPasses);
        ManningStrickler(row.qFlood, c.widthFlood, row.hFlood, row.rFlood, row.vFlood, c.manningFlood, c.sqrtSlope,
                         kVelocityTolerance, kVelocityPasses);
        if (std::fabs(row.hMain - row.hFlood - bankfull) <= kLevelTolerance) {
            row.levelled = true;
            break;
        }
        dm = row.hMain;
        df = row.hFlood;
    }
    return row;
}

void ComputeTableRows(Channel& c, double dtMinutes, double dischargeDivisor) {
    ChannelTable& t = c.table;
    const int last = static_cast<int>(c.intervals) + 1;
    double start = 1.0;  // velocity of the row above: the iteration of the next row starts from it
    for (int i = last; i >= 1; --i) {
        // The last row gets exactly qmax, and each row before it exp(-dlog) times the one after
        // it.
        const double q = c.qmax * std::exp(-static_cast<double>(last - i) * c.dlog);
        const double total = q / 1000 * c.area / dischargeDivisor;
        const TableRow row = ComputeRow(c, total, start);
        t.specificDischarge[i] = q;
        // 1 l/s/km2 is 0.0036 mm per hour, so 100 l/s/km2 give 0.36 mm in a step of 60 minutes.
        t.depthPerStep[i] = .0036 * q * dtMinutes / 60;
        t.discharge[i] = total;
        t.velocityMain[i] = row.vMain;
        t.velocityFlood[i] = row.vFlood;
        // within the banks the mean velocity is the main channel's, not a rounded quotient of it
        t.velocity[i] =
            row.qFlood == 0 ? row.vMain : (row.qMain * row.vMain + row.qFlood * row.vFlood) / (row.qMain + row.qFlood);
        t.radiusMain[i] = row.rMain;
        t.radiusFlood[i] = row.rFlood;
        t.depthMain[i] = row.hMain;
        t.depthFlood[i] = row.hFlood;
        t.floodShare[i] = row.qFlood == 0 ? 0.0 : row.qFlood / (row.qFlood + row.qMain);
        t.travelTime[i] = c.length / t.velocity[i] / 3600;
        // a main channel left dry would start the next row at 0, where the iteration stays
        start = row.vMain > 0 ? row.vMain : 1.0;
    }
}

int SubChannelCount(double slowest, double fastest, double dtMinutes) {
    if (!std::isfinite(slowest) || !std::isfinite(fastest)) return 0;
    const double step = dtMinutes / 60;
    if (!(slowest > step + fastest)) return 1;
    // With 5.5 h and 1 h at a step of 1 h, e = 4 gives 1.375 against 1.25 and fails, while e = 5
    // gives 1.1 against 1.2 and fits.
    auto fits = [&](double e) { return slowest / e <= fastest / e + step; };
    // start near the answer, then settle on the smallest count that fits as computed
    double e = std::max(2.0, std::min(std::ceil((slowest - fastest) / step), 2e9));
    while (e > 2 && fits(e - 1)) e -= 1;
    while (!fits(e) && e < 2e9) e += 1;
    return fits(e) ? static_cast<int>(e) : 0;
}

int ComputeDelays(ChannelTable& t, int E, double dtMinutes, int subIntervals) {
    int largest = 0;
    for (std::size_t i = 1; i < t.travelTime.size(); ++i) {
        const double d = t.travelTime[i] / E / dtMinutes * 60 * subIntervals;
        // The limit is tested on the double, because converting a value beyond the int range is
        // undefined; infinity and NaN take the cap as well.
        t.delay[i] = d < 2e9 ? static_cast<int>(d) : 2000000000;
        largest = std::max(largest, t.delay[i]);
    }
    return largest;
}

int TableIndex(const Channel& c, double depthMm, double dtMinutes) {
    const int last = static_cast<int>(c.intervals + 1);
    int row = 1;
    if (c.dlog > 0) {
        // Reverses the conversion in depthPerStep: 0.0072 mm in 60 minutes is about 2 l/s/km2.
        // With qmin 1 and dlog 0.5, ln(2)/0.5 = 1.39 rounds up to row 2, which covers 1.65 to
        // 2.72.
        const double q = 16666.668 / dtMinutes * depthMm;
        // The floor of 1e-7 keeps the logarithm finite for a depth of zero or less.
        const double r = std::ceil(std::log(std::max(1e-7, q) / c.qmin) / c.dlog);
        row = r < 1 ? 1 : (r < last ? static_cast<int>(r) : last);
    }
    return std::min(row, last);
}

}  // namespace teval::routing
