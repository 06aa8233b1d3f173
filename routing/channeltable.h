#pragma once
// The channels of a routing description: their parameters, the water-level/discharge table that
// each derives from them at set-up, and the unit conversions between discharge and depth per step.
// Plain data and functions; the description object (routing/routingclass.h) owns the channels.
#include <cmath>
#include <vector>

namespace teval::routing {

// Factor of a linear storage with constant k hours over one step of dtMinutes: exp(-(dt/60)/k), so
// that a storage empties at the same pace whatever the step (at 60 minutes exactly exp(-1/k)).
inline double RecessionFactor(double kHours, double dtMinutes) { return std::exp(-(dtMinutes / 60) / kHours); }

// Exponent of the hydraulic radius in the Strickler velocity, as the tables have always used it.
constexpr double kRadiusExponent = 0.66667;
// Tolerance (m/s) and passes of the velocity iterations of a table row.
constexpr double kVelocityTolerance = 0.005;
constexpr int kVelocityPasses = 50;
// Passes and tolerance (m) of the levelling of main channel and flood plain.
constexpr int kLevelPasses = 50;
constexpr double kLevelTolerance = 0.01;

// mm per step over an area (km2) from a discharge (m3/s), and back; dt in minutes.
inline double DischargeToMm(double q, double areaKm2, double dtMinutes) { return q * 0.06 * dtMinutes / areaKm2; }
inline double MmToDischarge(double mm, double areaKm2, double dtMinutes) {
    return mm * areaKm2 * 16.6666667 / dtMinutes;
}

// Flow velocity of discharge q (m3/s) in a rectangular section of width b: the fixed point of
// v = R^0.66667 M sqrt(S) with A = q/v, h = A/b, R = A/(b+2h) (Gauckler-Manning-Strickler).
// v is the start value and receives each new velocity; depth and radius receive h and R. Stops
// after maxPasses or when two successive velocities differ by at most tolerance.
double ManningStrickler(double q, double width, double& depth, double& radius, double& v, double manning,
                        double sqrtSlope, double tolerance, int maxPasses);

// The ten values of a channel entry, as read (storage constants in h, widths, depth and length in m,
// Manning coefficients in m^(1/3)/s, slope 1/1, area km2).
struct ChannelValues {
    double storageMain = 0, storageFlood = 0;
    double widthMain = 0, widthFlood = 0;
    double depthMain = 0;  // bankfull depth of the main channel
    double manningMain = 0, manningFlood = 0;
    double slope = 0;
    double length = 0;
    double area = 0;
};

// The water-level/discharge table of a channel (rows 1..n+1, arrays sized n+2) with the
// translation bookkeeping of its sub-channels (1..E).
struct ChannelTable {
    std::vector<double> specificDischarge;  // l/s/km2
    std::vector<double> depthPerStep;       // mm per step
    std::vector<double> discharge;          // m3/s
    std::vector<double> velocity;           // m/s, flow-weighted over main channel and flood plain
    std::vector<double> velocityMain, velocityFlood;
    std::vector<double> travelTime;  // h
    std::vector<double> radiusMain, radiusFlood;
    std::vector<double> depthMain, depthFlood;
    std::vector<double> floodShare;  // share of the discharge on the flood plain
    std::vector<int> delay;          // sub-intervals of translation
    double subChannelCount = 1;      // E
    int elementCount = 0;            // (sub-intervals + largest delay) * E
    // translation positions of one sub-channel: sub-intervals + the largest delay of all rows, so
    // that no row's entry reaches into the block of the sub-channel upstream
    int blockLength = 0;
    std::vector<int> lastPosition;   // per sub-channel: last filled translation position
    std::vector<double> qvzuq;       // per sub-channel: flood-plain share of its storages' last step
    std::vector<std::vector<double>> Qaus;  // [sub-channel 0..E][sub-interval 0..O]: outflows of the last step
    // the flood plain's part of Qaus: each storage steps from its own outflow
    std::vector<std::vector<double>> QausFlood;
    // [sub-channel][tracer 1..T][sub-interval]: concentration of each storage's outflow (and content)
    std::vector<std::vector<std::vector<double>>> concMain, concFlood;
};

// One channel of a description (index 0 stands for the description's own subbasin).
struct Channel {
    int code = 0;              // subbasin code (SUMTRIB: the first), inflow code for ZL channels
    std::vector<int> members;  // SUMTRIB: the further subbasin codes
    double areaShare = 0;
    double recessionMain = 0, recessionFlood = 0;  // the factors exp(-(dt/60)/k) once set up
    double storageHoursMain = 0, storageHoursFlood = 0;  // k itself, for a factor too small to give it back
    double widthMain = 0, widthFlood = 0, depthMain = 0;
    double manningMain = 0, manningFlood = 0;
    double sqrtSlope = 0;
    double length = 0;
    double area = 0;  // km2
    double qmin = 0, qmax = 0, intervals = 0, dlog = 0;
    ChannelTable table;
};

// The values of a channel with the defaults for those that are not positive: storage constants
// 0.01 h, widths 0.1 m, depth 0.1 m, Manning coefficients 1, slope 0.0316^2, length 1 m, area 1e-6 km2.
// The slope goes in as its square root.
void ApplyChannelDefaults(const ChannelValues& v, Channel& c);

// One row of a table: the discharge of main channel and flood plain with their velocities, depths
// and hydraulic radii. Within the banks the flood plain carries nothing; above them the two exchange
// water until their levels meet within kLevelTolerance (levelled false when the passes ran out).
struct TableRow {
    double qMain = 0, qFlood = 0;
    double vMain = 0, vFlood = 0;
    double hMain = 0, hFlood = 0;
    double rMain = 0, rFlood = 0;
    bool overBanks = false, levelled = false;
};
// discharge in m3/s; startVelocity starts the main channel's iteration (the row above's velocity).
TableRow ComputeRow(const Channel& c, double discharge, double startVelocity);

// Rows 1..n+1 of the channel's table (its arrays sized n+2 and qmin, qmax, intervals, dlog set):
// the specific discharges spaced logarithmically, the main-channel velocity by Manning-Strickler and,
// above bankfull, the levelling of main channel and flood plain. dischargeDivisor divides the
// discharge of every row (the area factor for subbasin channels, 1 for inflows).
void ComputeTableRows(Channel& c, double dtMinutes, double dischargeDivisor);

// Sub-channels of a channel whose slowest row takes slowest hours and fastest row fastest hours:
// 1 when the spread is at most one step, else the smallest E >= 2 that brings the spread per
// sub-channel within one step. 0 when the travel times are not finite.
int SubChannelCount(double slowest, double fastest, double dtMinutes);

// Delay of every row in sub-intervals, int(travel time / E / dt * 60 * O); returns the largest (>= 0).
int ComputeDelays(ChannelTable& t, int E, double dtMinutes, int subIntervals);

// Table row of a depth (mm per step) in channel c: the row j with q_j < q <= q_(j+1), 1 below the
// first row and when all rows are equal, n+1 above the last.
int TableIndex(const Channel& c, double depthMm, double dtMinutes);

}  // namespace teval::routing
