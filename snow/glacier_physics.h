#pragma once
// Glacier cells of the snow model as pure functions: the degree-day snow path of glacier cells, ice
// and firn melt, the firn stack, the three linear storages of glacier outflow per subbasin, and the
// permafrost thaw depth. Water in mm per cell and step, temperatures in degC.
#include <string>
#include <vector>

namespace teval::snow {

// Glacier methods: 1 temperature index, 2 with radiation, 11/12 the same on dynamic glaciers,
// 13 dynamic glaciers whose snow follows the snow method.
inline bool DynamicGlacierMethod(int method) { return method > 10; }
inline bool RadiationGlacierMethod(int method) { return method == 2 || method == 12 || method == 13; }

struct GlacierMeltParameters {
    int method = 1;
    double ddfIce = 0, ddfFirn = 0, ddfSnow = 0, mf = 0;  // mm/(degC day)
    double aice = 0, asnow = 0;                           // seasonal factors of the day
    double debrisScaling = 1;
    double t0 = 0, t0r = 0, transzone = 1, cwh = 0;
    double stepsPerDay = 24;
};

// Snow melt rate of a glacier cell for methods 1, 2, 11, 12 (mm per step, may be negative below T0);
// radiation in the unit the radiation methods use (Hock 1999, eq. 4 form).
double GlacierSnowMeltRate(const GlacierMeltParameters& p, double tempC, double radiation);

// One snow cover of a glacier cell after the degree-day rules: the store, its step results.
struct GlacierSnowCover {
    double solid = 0, liquid = 0;
    double moved = 0;    // melt moved from solid to liquid this step
    double outflow = 0;  // water leaving the cover
};
// Adds snow and rain, then melts with rate when T > T0 and the cover held snow before the step
// (previousTotal > 0); water above cwh * solid leaves.
void GlacierCoverStep(const GlacierMeltParameters& p, double tempC, double snow, double rain, double rate,
                      double previousTotal, GlacierSnowCover& cover);

// Ice and firn melt of one step, before the firn stack.
struct IceFirnMelt {
    double ice = 0, firn = 0;
};
// Melts ice or firn of a glacier cell whose glacier snow is gone (the caller checks T > T0 and an empty
// solid store). cellValue: the "ice_firn" value for methods 1 and 2 (1 ice, 2 firn); firnTotal: the firn
// water equivalent for the dynamic methods; debris applies to ice only; snowMelt is the snow melted on
// the glacier in this step, spent before ice or firn melts (Hock 1999, eq. 2 and 4 forms).
IceFirnMelt MeltIceOrFirn(const GlacierMeltParameters& p, double tempC, double radiation, double cellValue,
                          double firnTotal, double debris, double snowMelt);

// Takes a firn melt of r mm from levels[0..n-1] (youngest first; nodata levels count as empty).
// Returns the firn that actually melted (at most what the stack held); the rest is added to iceMelt.
// total receives the sum of the levels afterwards.
double MeltFirnStack(double* levels, int n, double r, double nodata, double& iceMelt, double& total);

// One step of a linear storage of glacier outflow per glacier area: q = q a + (1 - a) mean / share with
// a = exp(-dt / k) (linear reservoir, Baker et al. 1982); k = 0 passes the mean straight on; share <= 0
// empties the storage.
double GlacierStorageStep(double q, double mean, double share, double dtHours, double kHours);

// Permafrost thaw depth of a cell after one step (Stefan-type alpha sqrt(t) law).
struct PermafrostCell {
    double snowFreeDays = 0, snowCoverDays = 0, thawDepth = 0, rootDepth = 0;
};
void PermafrostStep(double snowWater, double maxSweSnowFree, double minSnowAgeRefreeze, double stepsPerDay,
                    double thawCoefficient, PermafrostCell& cell);

// "%s_qsgl_%s" name of the snow-on-ice statistics from the total glacier melt statistics: the file
// part (after the last '/') is split at its last '.'. Returns false when the file part has no '.'.
bool SnowOnIceStatisticsName(const std::string& totalName, std::string& out);

// A month 1..12 and a day of it (29 February included): the yearly glacier evaluation can happen.
bool ValidEvaluationDay(int month, int day);

// Snow of the glacier-free part above maxSnow moves onto the glacier part of a cell with share g
// (0 < g < 1) at the yearly update; the stores are per unit area of their part. Returns what the
// glacier part gains, E (1 - g) / g, which its mass balance takes (per glacierized area).
struct SnowStores {
    double total = 0, solid = 0, liquid = 0;
};
double MoveSnowOntoGlacier(double g, double maxSnow, SnowStores& free, SnowStores& glacier);
// The firn ages by a year: level k takes level k - 1 (the oldest level's content leaves), level 1
// takes young; nodata levels count as empty. Returns the new total (also put into level 0).
double AgeFirn(double* levels, int firnLevels, double young, double nodata);

}  // namespace teval::snow
