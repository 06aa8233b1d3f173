// The arithmetic of the interpolation methods, checked on small hand-made station sets and against
// least-squares fits computed here independently (normal equations solved by Gaussian elimination).
#include "meteo/interp_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace teval::meteo;

namespace {

constexpr double kMissing = -10000;  // section nodata 9999

double Idw(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& vs, double weight,
           double maxDistance, double x, double y, double ratio = 1) {
    const double stored = weight == 2.0 ? maxDistance * maxDistance : maxDistance;
    return InverseDistance(xs.data(), ys.data(), vs.data(), static_cast<int>(xs.size()),
                           IdwWeighting::From(weight, stored), ratio, x, y, kMissing);
}

// Least squares by Gaussian elimination with partial pivoting on the normal equations of the columns.
std::vector<double> LeastSquares(const std::vector<std::vector<double>>& columns, const std::vector<double>& target) {
    const std::size_t p = columns.size();
    std::vector<std::vector<long double>> a(p, std::vector<long double>(p + 1, 0));
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < p; ++j)
            for (std::size_t k = 0; k < target.size(); ++k) a[i][j] += (long double)columns[i][k] * columns[j][k];
        for (std::size_t k = 0; k < target.size(); ++k) a[i][p] += (long double)columns[i][k] * target[k];
    }
    for (std::size_t i = 0; i < p; ++i) {
        std::size_t best = i;
        for (std::size_t r = i + 1; r < p; ++r)
            if (std::fabs((double)a[r][i]) > std::fabs((double)a[best][i])) best = r;
        std::swap(a[i], a[best]);
        for (std::size_t r = 0; r < p; ++r) {
            if (r == i) continue;
            const long double f = a[r][i] / a[i][i];
            for (std::size_t c = i; c <= p; ++c) a[r][c] -= f * a[i][c];
        }
    }
    std::vector<double> x(p);
    for (std::size_t i = 0; i < p; ++i) x[i] = (double)(a[i][p] / a[i][i]);
    return x;
}

// Intercept and gradient of the least-squares line through (z, v).
std::pair<double, double> Line(const std::vector<double>& z, const std::vector<double>& v) {
    std::vector<double> ones(z.size(), 1.0);
    auto s = LeastSquares({ones, z}, v);
    return {s[0], s[1]};
}

// Stations 1..n as 1-based arrays.
struct Stations {
    std::vector<double> v{0}, z{0}, x{0}, y{0};
    void Add(double value, double alt, double px, double py) {
        v.push_back(value);
        z.push_back(alt);
        x.push_back(px);
        y.push_back(py);
    }
    int n() const { return static_cast<int>(v.size()) - 1; }
    RegressionParameters Fit(const RegressionSettings& s, double bound = 9999) const {
        RegressionParameters p;
        RegressionFromStations(n(), v.data(), z.data(), x.data(), y.data(), bound, s, p);
        return p;
    }
};

RegressionSettings Settings(double lower, double upper, double tolerance, double cluster, int overlap = 0,
                            double upperRate = -9999) {
    RegressionSettings s;
    s.Lower = lower;
    s.Upper = upper;
    s.Tolerance = tolerance;
    s.ClusterRange = cluster;
    s.Overlap = overlap;
    s.UpperRate = upperRate;
    return s;
}

}  // namespace

TEST(InverseDistance, WeightsAndLimits) {
    const std::vector<double> xs = {0, 2}, ys = {0, 0}, vs = {10, 20};
    // weight 2, a station exactly at the point counts as distance 1: the other (1/4) still has 20 %
    EXPECT_DOUBLE_EQ(Idw(xs, ys, vs, 2, 100, 0, 0), (10 * 1 + 20 * 0.25) / 1.25);
    // weight 1 (code 1000): 1/d
    EXPECT_DOUBLE_EQ(Idw({0, 3}, {0, 0}, vs, 1, 100, 1, 0), (10 / 1.0 + 20 / 2.0) / 1.5);
    // weight 1.5 (code 1500): d^-1.5
    const double w1 = std::pow(1.0, -1.5), w2 = std::pow(3.0, -1.5);
    EXPECT_DOUBLE_EQ(Idw({0, 4}, {0, 0}, vs, 1.5, 100, 1, 0), (10 * w1 + 20 * w2) / (w1 + w2));
    EXPECT_EQ(IdwWeighting::From(1.5, 100).Kind, IdwKind::Power);
    EXPECT_EQ(IdwWeighting::From(1.5, 100).Code, 1500);
    // the maximum distance leaves out the far station, then every station
    EXPECT_DOUBLE_EQ(Idw(xs, ys, vs, 2, 1.5, 0, 0), 10);
    EXPECT_EQ(Idw(xs, ys, vs, 2, 1.5, 50, 0), kMissing);
    EXPECT_EQ(Idw({}, {}, {}, 2, 100, 0, 0), kMissing);
    // anisotropy: distances along x shortened by the ratio
    EXPECT_DOUBLE_EQ(Idw({2, 0}, {0, 2}, vs, 2, 100, 0, 0, 0.5), (10 / 1.0 + 20 / 4.0) / (1 / 1.0 + 1 / 4.0));
}

TEST(InverseDistance, WeightCode2000SquaresTheLimitWhateverTheExactWeight) {
    // 2.0004 selects squared distances although the section kept the limit as read
    const IdwWeighting w = IdwWeighting::From(2.0004, 1000);
    EXPECT_EQ(w.Code, 2000);
    EXPECT_EQ(w.Kind, IdwKind::Squared);
    EXPECT_EQ(w.Limit, 1e6);
    EXPECT_EQ(IdwWeighting::From(2.0, 1e6).Limit, 1e6);  // stored squared at reading
    // a station at 900 (within 1000) contributes; one at 1100 does not
    const std::vector<double> xs = {900, -1100}, ys = {0, 0}, vs = {1, 5};
    EXPECT_DOUBLE_EQ(InverseDistance(xs.data(), ys.data(), vs.data(), 2, w, 1, 0, 0, kMissing), 1);
    EXPECT_EQ(IdwWeightCode(1e30), -1);  // far outside: the power weighting
}

// Weights kept from an earlier step and summed with new values give the direct sum's bits for every
// kind of weighting, anisotropy, a station at the point, stations beyond the limit and none in reach.
TEST(InverseDistance, KeptWeightsGiveTheSameBits) {
    const std::vector<double> xs = {0, 1234.5, -777.25, 3000, 10}, ys = {0, 999.75, 321.5, -2500, 0};
    const std::vector<double> vs = {0.1, 7.3, -2.9, 1e-3, 13.37};
    struct Case {
        double weight, maxDistance, ratio, x, y;
    } cases[] = {
        {2, 5000, 1, 17.5, -3.25},    // squared distances
        {2, 5000, 0.4, 17.5, -3.25},  // anisotropic
        {1, 5000, 1, 0, 0},           // plain distances, a station at the point
        {1.7, 5000, 1, 333.3, 444.4}, // general power
        {2, 1000, 1, 2900, -2400},    // one station in reach
        {2, 10, 1, 5000, 5000},       // none in reach: missing
        {2.0004, 2000, 0.8, -50, 60}, // weight code 2000 with a weight not exactly 2
        {1000, 5000, 1, 17.5, -3.25}, // every weight underflows
        {1000, 5000, 0.4, 17.5, -3.25},
        {1000, 5000, 1, 10.05, 0},    // the nearest weight overflows
        {1000, 5000, 1, 10.4925, 0},  // the weighted sum overflows (at scale 1 and -3.5)
    };
    for (const Case& c : cases) {
        const double stored = c.weight == 2.0 ? c.maxDistance * c.maxDistance : c.maxDistance;
        const IdwWeighting w = IdwWeighting::From(c.weight, stored);
        const int n = static_cast<int>(xs.size());
        std::vector<double> weights(xs.size());
        const double sum = InverseDistanceWeights(xs.data(), ys.data(), n, w, c.ratio, c.x, c.y, weights.data());
        for (double scale : {1.0, -3.5, 1e-7}) {
            std::vector<double> values = vs;
            for (double& v : values) v *= scale;
            const double direct =
                InverseDistance(xs.data(), ys.data(), values.data(), n, w, c.ratio, c.x, c.y, kMissing);
            const double kept = InverseDistanceFromWeights(weights.data(), sum, values.data(), n, kMissing);
            EXPECT_EQ(std::memcmp(&direct, &kept, sizeof direct), 0)
                << "weight " << c.weight << " at " << c.x << ", " << c.y << ": " << direct << " vs " << kept;
        }
    }
}

// Where the weights do not underflow or overflow, the quotient is Shepard's, summed in station order:
// bit for bit the result of every run made before large weights were taken relative to the nearest station.
TEST(InverseDistance, WeightsThatHoldTheirValuesGiveShepardsQuotientBitForBit) {
    const std::vector<double> xs = {0, 1234.5, -777.25, 3000, 10}, ys = {0, 999.75, 321.5, -2500, 0};
    const std::vector<double> vs = {0.1, 7.3, -2.9, 1e-3, 13.37};
    struct Case {
        double weight, ratio, x, y;
    } cases[] = {
        {2, 1, 17.5, -3.25}, {2, 0.4, 17.5, -3.25}, {1, 1, 0, 0},         {1.7, 1, 333.3, 444.4},
        {3, 0.7, -50, 60},   {0, 1, 5, 5},          {80, 1, 2000, 1500}, // weights near 1e-260, still normal
    };
    for (const Case& c : cases) {
        double sum = 0, weighted = 0;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const double dx = (xs[k] - c.x) * c.ratio, dy = ys[k] - c.y;
            const double q = dx * dx + dy * dy == 0 ? 1.0 : dx * dx + dy * dy;
            const double g = c.weight == 2 ? 1 / q : c.weight == 1 ? 1 / std::sqrt(q) : std::pow(std::sqrt(q), -c.weight);
            sum += g;
            weighted += g * vs[k];
        }
        const double shepard = weighted / sum;
        const double got = Idw(xs, ys, vs, c.weight, 1e6, c.x, c.y, c.ratio);
        EXPECT_EQ(std::memcmp(&shepard, &got, sizeof got), 0) << "weight " << c.weight << ": " << got << " vs " << shepard;
    }
}

// A weight so large that the plain weights of a point underflow (every one to 0: the point would look as
// if no station were in reach) or overflow (inf: nan) gives the quotient those weights stand for,
// (v1 + r v2) / (1 + r) with r = (d2 / d1)^-weight, and the nearest station's value in the limit.
TEST(InverseDistance, LargeWeightsGiveTheQuotientTheyStandFor) {
    struct Case {
        const char* what;
        double weight, d1, d2, v1, v2, ratio = 1;
    } cases[] = {
        {"every weight underflows", 1000, 3845, 3846, 2, 10},
        {"every weight underflows, anisotropic", 1000, 3845, 3846, 2, 10, 0.5},
        {"the nearest weight overflows", 1000, 0.1, 0.1001, 2, 10},
        {"the weighted sum overflows", 1000, 0.5, 0.5005, 1e8, 3e8},
        {"a point at a station (distance counted 1), the other underflows", 1000, 0, 3, 2, 10},
        {"a weight beyond any power: the nearest alone", 1e300, 3845, 3846, 2, 10},
        {"a weight beyond any power, equal distances: their mean", 1e300, 3845, 3845, 2, 10},
    };
    for (const Case& c : cases) {
        // the stations along x, whose distances the ratio shortens
        const std::vector<double> xs = {c.d1 / c.ratio, -c.d2 / c.ratio}, ys = {0, 0}, vs = {c.v1, c.v2};
        const double d1 = c.d1 == 0 ? 1 : c.d1;
        const long double r = std::exp(-(long double)c.weight * std::log((long double)c.d2 / d1));
        const double expected = (double)((c.v1 + r * c.v2) / (1 + r));
        const double got = Idw(xs, ys, vs, c.weight, 30000, 0, 0, c.ratio);
        EXPECT_NEAR(got, expected, 1e-12 * std::fabs(expected)) << c.what;
    }
    // beyond the maximum distance the point has no value, whatever the weight
    EXPECT_EQ(Idw({40000}, {0}, {2}, 1000, 30000, 0, 0), kMissing);
    EXPECT_EQ(Idw({0.05}, {0}, {2}, 1000, 0.01, 0, 0), kMissing);
}

TEST(Geometry, RotationAboutTheOrigin) {
    double rx, ry;
    RotatePoint(110, 100, 100, 100, kGeometryHalfPi, rx, ry);  // a quarter turn clockwise
    EXPECT_NEAR(rx, 100, 1e-9);
    EXPECT_NEAR(ry, 90, 1e-9);
    RotatePoint(100, 110, 100, 100, 0, rx, ry);  // dx 0 takes the rounded half pi
    EXPECT_NEAR(rx, 100 + 10 * std::cos(kGeometryHalfPi), 1e-12);
    EXPECT_DOUBLE_EQ(ry, 110);
}

TEST(NearestStation, TiesAndLapseRates) {
    const std::vector<double> xs = {-1, 1}, ys = {0, 0};
    EXPECT_EQ(NearestStation(xs.data(), ys.data(), 2, 0, 0, true), 1);   // Thiessen: the later
    EXPECT_EQ(NearestStation(xs.data(), ys.data(), 2, 0, 0, false), 0);  // lapse rate: the first
    EXPECT_EQ(NearestStation(xs.data(), ys.data(), 0, 0, 0, true), -1);
    // a station far beyond any fixed start distance is still the nearest
    const std::vector<double> far = {1e12};
    EXPECT_EQ(NearestStation(far.data(), ys.data(), 1, 0, 0, true), 0);

    struct Case {
        double v, zs, ze, rate, inversion, upper, expected;
    } cases[] = {
        {1, 500, 1500, -0.0065, -9999, -9999, -5.5},
        {10, 500, 1500, -0.0065, 1000, 0.002, 10 + 500 * -0.0065 + 500 * 0.002},  // 7.75
        {10, 1500, 1200, -0.0065, 1000, 0.002, 10 - 300 * 0.002},
        {10, 1500, 500, -0.0065, 1000, 0.002, 10 + (1000 - 1500) * 0.002 + (500 - 1000) * -0.0065},
        {10, 500, 800, -0.0065, 1000, 0.002, 10 + 300 * -0.0065},
        {10, 500, 1500, -0.0065, 1000, -9999, 10 + 1000 * -0.0065},  // no upper rate: one rate
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(LapseRateValue(c.v, c.zs, c.ze, c.rate, c.inversion, c.upper), c.expected);
}

TEST(Regression, ValueOfThreeZonesAndPlane) {
    RegressionParameters p;
    p.Intercept[1] = 10, p.Gradient[1] = -0.005;
    p.Intercept[2] = 5, p.Gradient[2] = 0.001;
    p.Intercept[3] = 20, p.Gradient[3] = -0.006;
    p.LowerInversion = 500, p.UpperInversion = 1500;
    p.TrendConstant = -10000, p.TrendX = 0, p.TrendY = 0;  // no plane
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, 1, 1, 400), 10 - 2);
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, 1, 1, 1000), 6);
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, 1, 1, 2000), 8);
    p.TrendConstant = 11, p.TrendX = 0.001, p.TrendY = -0.002;
    const double t = 11 + 0.001 * 1000 - 0.002 * 500;
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, 1000, 500, 400), t - 2);
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, 1000, 500, 1000), t - 10 + 6);
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, 1000, 500, 2000), t - 10 + 8);
    // a point without position takes no plane
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, -9999, -9999, 1000), 6);
    // with nodata 9999, an intercept of -10000 is missing, -9999 is not
    p.Intercept[1] = -10000;
    EXPECT_EQ(RegressionValue(p, 9999, -9999, 1, 1, 1000), -10000);
    p.Intercept[1] = -9999;
    EXPECT_DOUBLE_EQ(RegressionValue(p, 9999, -9999, -9999, 1, 1000), 6);
}

TEST(Regression, TwoZoneLinesAgreeWithIndependentFits) {
    Stations s;
    const double lowZ[] = {300, 400, 500}, highZ[] = {1200, 1500, 2000};
    const double lowV[] = {10.25, 9.55, 9.02}, highV[] = {4.18, 1.85, -2.21};
    for (int i = 0; i < 3; ++i) s.Add(lowV[i], lowZ[i], 1000.0 * i, 0);
    for (int i = 0; i < 3; ++i) s.Add(highV[i], highZ[i], 0, 1000.0 * i);
    const auto low = Line({300, 400, 500}, {10.25, 9.55, 9.02});
    const auto high = Line({1200, 1500, 2000}, {4.18, 1.85, -2.21});
    const double meet = (high.first - low.first) / (low.second - high.second);

    // the lines meet within the tolerance: the middle zone is the lower line, below 0 a constant
    RegressionParameters p = s.Fit(Settings(800, meet + 100, 200, 0));
    EXPECT_NEAR(p.UpperInversion, meet, 1e-9);
    EXPECT_EQ(p.LowerInversion, 0);
    EXPECT_NEAR(p.Intercept[2], low.first, 1e-9);
    EXPECT_NEAR(p.Gradient[2], low.second, 1e-12);
    EXPECT_NEAR(p.Intercept[1], low.first, 1e-9);
    EXPECT_EQ(p.Gradient[1], 0);
    EXPECT_NEAR(p.Intercept[3], high.first, 1e-9);
    EXPECT_NEAR(p.Gradient[3], high.second, 1e-12);

    // the section's heights when the lines meet too far up: the middle zone joins the lines
    const double U = meet - 50;
    p = s.Fit(Settings(800, U, 10, 0));
    EXPECT_EQ(p.LowerInversion, 800);
    EXPECT_EQ(p.UpperInversion, U);
    const double at800 = low.first + low.second * 800, atU = high.first + high.second * U;
    EXPECT_NEAR(p.Intercept[2] + p.Gradient[2] * 800, at800, 1e-9);
    EXPECT_NEAR(p.Intercept[2] + p.Gradient[2] * U, atU, 1e-9);

    // a fixed lapse rate above the upper inversion continues from the value there
    p = s.Fit(Settings(800, U, 10, 0, 0, -0.0065));
    EXPECT_EQ(p.Gradient[3], -0.0065);
    EXPECT_NEAR(p.Intercept[3] + p.Gradient[3] * U, atU, 1e-9);
}

TEST(Regression, SmallStationSets) {
    struct Case {
        const char* what;
        std::vector<std::array<double, 2>> stations;  // altitude, value
        RegressionSettings s;
        double z, expected;  // the value of the fitted function at z (no plane)
    } cases[] = {
        {"two stations within the cluster range: one constant, their mean",
         {{{750, 5}}, {{801, 3}}},
         Settings(780, 1500, 200, 100),
         2000,
         4},
        {"two stations far apart: one line through both",
         {{{500, 10}}, {{1000, 5}}},
         Settings(700, 1500, 200, 100),
         1200,
         3},
        {"one station: its constant", {{{500, 7}}}, Settings(700, 1500, 200, 0), 3000, 7},
        {"equal altitudes in a zone: the mean as constant",
         {{{400, 4}}, {{400, 6}}, {{400, 8}}},
         Settings(700, 1500, 200, 0),
         100,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stations s;
        for (const auto& st : c.stations) s.Add(st[1], st[0], 0, 0);
        RegressionParameters p = s.Fit(c.s);
        ASSERT_GE(p.Intercept[1], -9999);
        EXPECT_NEAR(RegressionValue(p, 9999, -9999, -9999, -9999, c.z), c.expected, 1e-9);
        for (double v : {p.Intercept[1], p.Intercept[2], p.Intercept[3], p.Gradient[1], p.Gradient[2], p.Gradient[3],
                         p.UpperInversion})
            EXPECT_TRUE(std::isfinite(v));
    }
    // a single point at the lower inversion itself beside a sloped upper zone gives no infinite gradient
    // (the lowest station above it is missing, so it does not join the lower zone)
    Stations s;
    s.Add(9, 700, 0, 0);
    s.Add(-10000, 710, 0, 0);
    s.Add(6, 1200, 0, 0);
    s.Add(4, 1500, 0, 0);
    s.Add(1, 2000, 0, 0);
    RegressionParameters p = s.Fit(Settings(700, 1500, 200, 0));
    for (double v : {p.Intercept[1], p.Gradient[1], p.Intercept[2], p.Gradient[2], p.UpperInversion})
        EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_NEAR(RegressionValue(p, 9999, -9999, -9999, -9999, -100), 9, 1e-9);  // the point's constant
    // no valid station: everything missing
    Stations none;
    none.Add(-10000, 500, 0, 0);
    p = none.Fit(Settings(700, 1500, 200, 0));
    EXPECT_EQ(p.Intercept[1], -10000);
    EXPECT_EQ(p.TrendConstant, -10000);
}

TEST(Regression, OverlapStationsServeBothZones) {
    Stations s;
    s.Add(10, 300, 0, 0);
    s.Add(9, 450, 0, 0);
    s.Add(8.5, 600, 0, 0);  // highest below L = 700
    s.Add(7, 900, 0, 0);    // lowest above L
    s.Add(5, 1300, 0, 0);
    s.Add(2, 1800, 0, 0);
    const auto low = Line({300, 450, 600, 900}, {10, 9, 8.5, 7});
    const auto high = Line({600, 900, 1300, 1800}, {8.5, 7, 5, 2});
    // the lines meet near 880 m, above U + T: the section's heights hold and zone 1 is the lower line
    RegressionParameters p = s.Fit(Settings(700, 800, 0, 0, 1));
    EXPECT_EQ(p.LowerInversion, 700);
    EXPECT_NEAR(p.Intercept[1], low.first, 1e-9);
    EXPECT_NEAR(p.Gradient[1], low.second, 1e-12);
    EXPECT_NEAR(p.Intercept[3], high.first, 1e-9);
    EXPECT_NEAR(p.Gradient[3], high.second, 1e-12);
}

TEST(Regression, TrendPlaneAgreesWithAnIndependentFitAndNeedsFourSpreadStations) {
    // one elevation zone and a tilted plane with map coordinates of millions
    Stations s;
    const double px[] = {3501000, 3512000, 3507000, 3523000, 3519500},
                 py[] = {5301000, 5303000, 5318000, 5311000, 5326000};
    const double pz[] = {400, 520, 610, 480, 450};
    std::vector<double> zs, vs, xs, ys;
    for (int i = 0; i < 5; ++i) {
        const double v = 12 - 0.006 * pz[i] + 2e-4 * (px[i] - 3500000) - 1e-4 * (py[i] - 5300000) + 0.1 * (i % 2);
        s.Add(v, pz[i], px[i], py[i]);
        zs.push_back(pz[i]), vs.push_back(v), xs.push_back(px[i]), ys.push_back(py[i]);
    }
    const RegressionParameters p = s.Fit(Settings(1000, 2000, 0, 0));
    // one zone: the middle zone is its line, the residuals plus the intercept get the plane
    const auto line = Line(zs, vs);
    EXPECT_NEAR(p.Gradient[2], line.second, 1e-9);
    std::vector<double> r;
    for (int i = 0; i < 5; ++i) r.push_back(vs[i] - (p.Intercept[2] + p.Gradient[2] * zs[i]) + p.Intercept[1]);
    std::vector<double> ones(5, 1.0), dx, dy;
    for (int i = 0; i < 5; ++i) dx.push_back(xs[i] - 3500000), dy.push_back(ys[i] - 5300000);
    const auto plane = LeastSquares({ones, dx, dy}, r);
    EXPECT_NEAR(p.TrendX, plane[1], 1e-12);
    EXPECT_NEAR(p.TrendY, plane[2], 1e-12);
    EXPECT_NEAR(p.TrendConstant + p.TrendX * 3500000 + p.TrendY * 5300000, plane[0], 1e-7);

    // three stations: no plane
    Stations three;
    for (int i = 0; i < 3; ++i) three.Add(vs[i], zs[i], xs[i], ys[i]);
    EXPECT_EQ(three.Fit(Settings(1000, 2000, 0, 0)).TrendConstant, -10000);
    // four stations on a line: no plane instead of a division by zero
    Stations line4;
    for (int i = 0; i < 4; ++i) line4.Add(vs[i], zs[i], 3500000 + 1000.0 * i, 5300000 + 3000.0 * i);
    const RegressionParameters q = line4.Fit(Settings(1000, 2000, 0, 0));
    EXPECT_EQ(q.TrendConstant, -10000);
    EXPECT_TRUE(std::isfinite(q.Intercept[2]));
    EXPECT_EQ(Determinant3(std::array<double, 3>{1, 2, 3}.data(), std::array<double, 3>{4, 5, 6}.data(),
                           std::array<double, 3>{7, 8, 10}.data()),
              -3);
}

TEST(StationMesh, OrientationOfRegularAndRotatedMeshes) {
    auto mesh = [](double degrees, double dx, double dy) {
        std::vector<double> x{0}, y{0};
        const double a = degrees * kGeometryPi / 180;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) {
                const double px = j * dx, py = i * dy;
                x.push_back(1000 + px * std::cos(a) - py * std::sin(a));
                y.push_back(2000 + px * std::sin(a) + py * std::cos(a));
            }
        return FindMeshOrientation(static_cast<int>(x.size()) - 1, x.data(), y.data());
    };
    MeshOrientation o = mesh(0, 10000, 12000);  // nearest neighbours along x: class 0
    EXPECT_EQ(o.SlopeDegrees, 0);
    EXPECT_EQ(o.Ratio, 1);
    o = mesh(20, 10000, 12000);
    EXPECT_NEAR(o.SlopeDegrees, 20, 1e-6);
    EXPECT_EQ(o.Ratio, 0.995);
    o = mesh(80, 10000, 12000);  // a mean of 80 degrees is taken as -10
    EXPECT_NEAR(o.SlopeDegrees, -10, 1e-6);
    // two stations leave one without a usable neighbour; no crash, a defined result
    std::vector<double> x2 = {0, 0, 100}, y2 = {0, 0, 0};
    o = FindMeshOrientation(2, x2.data(), y2.data());
    EXPECT_TRUE(std::isfinite(o.SlopeDegrees));
}

TEST(StationMesh, MeanDistancesCornersAndBilinearValues) {
    // a regular 10 km mesh of 3 x 3 stations, numbered row by row from the top
    std::vector<double> x{0}, y{0}, v{0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            x.push_back(10000.0 * j);
            y.push_back(20000 - 10000.0 * i);
            v.push_back(10 * i + j);
        }
    double h, m;
    MeanStationDistances(9, x.data(), y.data(), h, m);
    EXPECT_EQ(h, 10000);
    EXPECT_EQ(m, 10000);
    EXPECT_EQ(FindStationInWindow(9, x.data(), y.data(), 0, 20000, 7500, 12500, -2500, 2500), 2);
    EXPECT_EQ(FindStationInWindow(9, x.data(), y.data(), 0, 20000, 12500, 17500, -2500, 2500), 0);

    // a point in the upper left mesh cell: B = 1, A = 2, C = 4, D = 5 from every quadrant
    for (auto [px, py] : {std::pair{3000.0, 17000.0}, {7000.0, 17000.0}, {3000.0, 13000.0}, {7000.0, 13000.0}}) {
        const MeshCorners k = ChooseCorners(9, x.data(), y.data(), h, m, px, py);
        EXPECT_EQ(k.B, 1);
        EXPECT_EQ(k.A, 2);
        EXPECT_EQ(k.C, 4);
        EXPECT_EQ(k.D, 5);
        double value;
        ASSERT_TRUE(BilinearInMesh(k, x.data(), y.data(), v.data(), 9999, px, py, value));
        EXPECT_NEAR(value, px / 10000 + 10 * (20000 - py) / 10000, 1e-12);  // the plane through the mesh
    }
    // beyond the mesh edge a corner is missing
    MeshCorners edge = ChooseCorners(9, x.data(), y.data(), h, m, 23000, 17000);
    double value;
    EXPECT_FALSE(BilinearInMesh(edge, x.data(), y.data(), v.data(), 9999, 23000, 17000, value));
    // a missing value at a corner, and a degenerate cell
    MeshCorners k{2, 1, 4, 5};
    std::vector<double> gap = v;
    gap[4] = -10000;
    EXPECT_FALSE(BilinearInMesh(k, x.data(), y.data(), gap.data(), 9999, 3000, 17000, value));
    std::vector<double> flat = x;
    flat[2] = flat[1];
    EXPECT_FALSE(BilinearInMesh(k, flat.data(), y.data(), v.data(), 9999, 3000, 17000, value));
    // all corners the same station
    EXPECT_TRUE(BilinearInMesh(MeshCorners{5, 5, 5, 5}, x.data(), y.data(), v.data(), 9999, 0, 0, value));
    EXPECT_EQ(value, 11);
}

TEST(Scenario, DayValuesWithoutLeapDayAndNearestRow) {
    ScenarioRow row{};
    row[1 + 2] = 7;   // January
    row[2 + 2] = 0;   // February
    row[3 + 2] = 10;  // March
    row[12 + 2] = 3;  // December
    EXPECT_NEAR(ScenarioDayValue(row, 1, 3), (1 + 28 - 16) / 28.0 * 10 + 15 / 28.0 * 0, 1e-12);
    EXPECT_NEAR(ScenarioDayValue(row, 1, 3), 4.64, 0.005);
    EXPECT_DOUBLE_EQ(ScenarioDayValue(row, 16, 1), (31 - 16 + 15) / 31.0 * 7 + 1 / 31.0 * 0);
    EXPECT_DOUBLE_EQ(ScenarioDayValue(row, 10, 1), (10 + 31 - 16) / 31.0 * 7 + 6 / 31.0 * 3);   // from December
    EXPECT_DOUBLE_EQ(ScenarioDayValue(row, 20, 12), (31 - 20 + 15) / 31.0 * 3 + 5 / 31.0 * 7);  // to January
    // after the 15th of February towards March, over February's fixed 28 days, the leap day included
    EXPECT_DOUBLE_EQ(ScenarioDayValue(row, 20, 2), (28 - 20 + 15) / 28.0 * 0 + 5 / 28.0 * 10);
    EXPECT_DOUBLE_EQ(ScenarioDayValue(row, 29, 2), 14 / 28.0 * 10);
    EXPECT_DOUBLE_EQ(ScenarioDayValue(row, 16, 2), 1 / 28.0 * 10);
    EXPECT_EQ(FoldMonth(13), 1);
    EXPECT_EQ(FoldMonth(12), 12);

    std::vector<ScenarioRow> rows(3);
    rows[1][1] = 0, rows[1][2] = 0;
    rows[2][1] = 2, rows[2][2] = 0;
    EXPECT_EQ(NearestScenarioRow(rows, 1, 0), 2);  // equal distances: the later row
    EXPECT_EQ(NearestScenarioRow(rows, -1, 0), 1);
    EXPECT_EQ(NearestScenarioRow(std::vector<ScenarioRow>(1), 0, 0), 0);
}
