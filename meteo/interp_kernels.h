#pragma once
// The arithmetic of the interpolation methods as pure functions over plain arrays: inverse
// distances, nearest stations with lapse rates, the three-zone elevation regression with its trend
// plane, the station mesh of the bilinear method and the monthly scenario rows. Arrays named
// "1-based" hold stations 1..n at indices 1..n; the others are 0-based and hold `count` entries.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "meteo/regressionfile.h"

namespace teval::meteo {

// The geometry of the interpolation keeps the rounded constants its stored results were made with.
constexpr double kGeometryPi = 3.14159265359;
constexpr double kGeometryHalfPi = 1.570796326795;
constexpr double kDegreesToRadians = 0.017453292519944444;

// ---- inverse distances --------------------------------------------------------------------------

enum class IdwKind { Squared, Plain, Power };

// How a distance becomes a weight. Squared (weight code 2000): 1 / q with q the squared distance;
// Plain (1000): 1 / d; Power (any other code): d^-power. A station farther than the limit weighs 0;
// the limit is compared with q for Squared and with d otherwise.
struct IdwWeighting {
    IdwKind Kind = IdwKind::Squared;
    double Power = 2;
    double Limit = 0;
    int Code = 2000;

    // From the weight of the section and the maximum distance as the section stores it (squared when
    // the weight is exactly 2). A weight code of 2000 always compares squared distances with the
    // squared limit, whether or not the weight was exactly 2.
    static IdwWeighting From(double weight, double storedMaxDistance);
};

// floor(1000 * weight), or a code that selects the power weighting when that does not fit an int.
int IdwWeightCode(double weight);

// Shepard's inverse-distance weighting (Shepard 1968, eq. 1), with distances along x scaled by ratio
// (an anisotropy ellipse, ratio 1 for circles). A distance of 0 counts as 1. Returns missing when no
// station is in reach. Where the weights of a point underflow or overflow (a large weight), they are
// taken relative to the nearest station in reach: the same quotient, in numbers a double holds.
double InverseDistance(const double* xs, const double* ys, const double* vs, int count, const IdwWeighting& w,
                       double ratio, double x, double y, double missing);

// The weights of InverseDistance at (x, y) into weights[0..count-1]; returns their sum. With them,
// InverseDistanceFromWeights gives InverseDistance's result bit for bit.
double InverseDistanceWeights(const double* xs, const double* ys, int count, const IdwWeighting& w, double ratio,
                              double x, double y, double* weights);
// The quotient where the weighted sum overflows (huge weights of values far from 0).
double InverseDistanceOverflow(const double* weights, double sum, const double* vs, int count, double weighted);
inline double InverseDistanceFromWeights(const double* weights, double sum, const double* vs, int count,
                                         double missing) {
    if (count < 1) return missing;
    double weighted = 0;
    for (int k = 0; k < count; ++k) weighted += weights[k] * vs[k];
    if (sum == 0) return missing;
    return std::isfinite(weighted) ? weighted / sum : InverseDistanceOverflow(weights, sum, vs, count, weighted);
}

// Rotates the point (p, q) about (x0, y0) by -slope (radians).
void RotatePoint(double p, double q, double x0, double y0, double slope, double& rx, double& ry);

// ---- nearest stations ----------------------------------------------------------------------------

// Index (0-based) of the station nearest to (x, y) by squared distance, -1 when count is 0. Of equal
// distances the later station wins when laterWins, else the first.
int NearestStation(const double* xs, const double* ys, int count, double x, double y, bool laterWins);

// A station value moved from the station's altitude zs to the elevation ze by the lapse rate, with the
// upper rate above the inversion height when both are given (above -9998).
double LapseRateValue(double v, double zs, double ze, double rate, double inversion, double upperRate);

// ---- elevation regression ---------------------------------------------------------------------------

// The value of a three-zone regression at elevation z, shifted by the trend plane when it exists and
// x and y are both different from modelNodata; `missing` when the first intercept is missing.
// Valid parameters are at least -bound.
inline double RegressionValue(const RegressionParameters& p, double bound, double modelNodata, double x, double y,
                              double z) {
    const double a1 = p.Intercept[1];
    if (a1 < -bound) return -bound - 1;
    if (p.TrendConstant >= -bound && x != modelNodata && y != modelNodata) {
        const double t = p.TrendConstant + p.TrendX * x + p.TrendY * y;
        if (z > p.UpperInversion) return t - a1 + p.Intercept[3] + p.Gradient[3] * z;
        if (z < p.LowerInversion) return t + p.Gradient[1] * z;
        return t - a1 + p.Intercept[2] + p.Gradient[2] * z;
    }
    if (z > p.UpperInversion) return p.Intercept[3] + p.Gradient[3] * z;
    if (z < p.LowerInversion) return a1 + p.Gradient[1] * z;
    return p.Intercept[2] + p.Gradient[2] * z;
}

// The settings of the regression from stations.
struct RegressionSettings {
    double Lower = 0, Upper = 0, Tolerance = 0;
    int Overlap = 0;
    double ClusterRange = 0;
    double UpperRate = -9999;  // lapse rate above the upper inversion, -9999 when absent
};

// Fits the three-zone regression with trend plane to stations 1..n (1-based arrays; a station is valid
// when its value is above -bound). Least-squares lines per zone (ordinary least squares, e.g. Draper &
// Smith 1998, eq. 1.2.9); degenerate zones (equal altitudes, a single point at the zone border) fall back
// to constants; collinear stations give no trend plane. Missing parameters are -bound - 1.
void RegressionFromStations(int n, const double* v, const double* z, const double* x, const double* y, double bound,
                            const RegressionSettings& s, RegressionParameters& out);

// Determinant of the 3 x 3 matrix with the columns a, b and c.
double Determinant3(const double* a, const double* b, const double* c);

// ---- station mesh ----------------------------------------------------------------------------------

struct MeshOrientation {
    double SlopeDegrees = 0;
    double Ratio = 1;
};

// The dominant direction between nearest neighbouring stations (1-based arrays), in classes of 10
// degrees; a slope away from 0 comes with the ratio 0.995.
MeshOrientation FindMeshOrientation(int n, const double* x, const double* y);

// Mean distance to the nearest station on the right (h) and above (m), -9999 when there is none.
void MeanStationDistances(int n, const double* xr, const double* yr, double& h, double& m);

// The first station k (1-based arrays) with px + x0 < xr[k] < px + x1 and py + y0 < yr[k] < py + y1;
// 0 when there is none.
int FindStationInWindow(int n, const double* xr, const double* yr, double px, double py, double x0, double x1,
                        double y0, double y1);

// The stations at the corners of a mesh cell: B upper left, A upper right, C lower left, D lower right
// (1-based station numbers, 0 when not found).
struct MeshCorners {
    int A = 0, B = 0, C = 0, D = 0;
};

// The corners of the mesh cell around (x, y) found from the nearest station with windows of the mean
// distances h and m (window factor 0.25).
MeshCorners ChooseCorners(int n, const double* xr, const double* yr, double h, double m, double x, double y);

// Bilinear interpolation in the mesh cell (1-based arrays, values valid when at least -bound). Returns
// false when the cell cannot be used (a corner missing or invalid, a degenerate cell); the caller then
// falls back to inverse distances.
bool BilinearInMesh(const MeshCorners& k, const double* xr, const double* yr, const double* v, double bound, double x,
                    double y, double& value);

// ---- scenarios and limits ----------------------------------------------------------------------

using ScenarioRow = std::array<double, 16>;  // 1, 2: x, y; 3..14: January..December; 15: the day

// The value of a scenario row on a day, between the months' values centred on the 16th; month lengths
// without leap day.
double ScenarioDayValue(const ScenarioRow& row, int64_t day, int64_t month);

// The scenario row (1..rows.size() - 1) nearest to (x, y), of equal distances the later; 0 when none.
int NearestScenarioRow(const std::vector<ScenarioRow>& rows, double x, double y);

// A month number folded into 1..12.
int FoldMonth(int64_t month);

}  // namespace teval::meteo
