// Methods 7 and 8: the station mesh, the bicubic spline of each step against a natural cubic spline
// computed here, the inverse-distance cells where the spline has no value, and gaps in the mesh.
#include <gtest/gtest.h>

#include <cmath>

#include "meteo/meteoint.h"
#include "tests/meteo/interp_fixture.h"

using namespace meteotest;

namespace {

constexpr double N = -9999;
constexpr double kPi = 3.14159265358979323846;

struct Station {
    double x, y;
};

// Natural cubic spline through (x, y), x rising: the moments from the full system solved by Gaussian
// elimination (not the sweep of the model), evaluated at t; nodata outside [x0, xn].
double NaturalSpline(const std::vector<double>& x, const std::vector<double>& y, double t) {
    const std::size_t n = x.size();
    if (n == 0 || t < x.front() || t > x.back()) return N;
    if (n == 1) return y[0];
    // rows of n + 1: the matrix and the right-hand side
    std::vector<double> storage(n * (n + 1), 0.0);
    auto a = [&](std::size_t i) { return storage.data() + i * (n + 1); };
    a(0)[0] = a(n - 1)[n - 1] = 1;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        a(i)[i - 1] = h0 / 6;
        a(i)[i] = (h0 + h1) / 3;
        a(i)[i + 1] = h1 / 6;
        a(i)[n] = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
    }
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            if (i == k || a(i)[k] == 0) continue;
            const double f = a(i)[k] / a(k)[k];
            for (std::size_t j = k; j <= n; ++j) a(i)[j] -= f * a(k)[j];
        }
    std::size_t i = 0;
    while (i + 2 < n && t > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i], m0 = a(i)[n] / a(i)[i], m1 = a(i + 1)[n] / a(i + 1)[i + 1];
    const double A = x[i + 1] - t, B = t - x[i];
    return m0 * A * A * A / (6 * h) + m1 * B * B * B / (6 * h) + (y[i] / h - m0 * h / 6) * A +
           (y[i + 1] / h - m1 * h / 6) * B;
}

// The spline through the run of valid values that holds t (values at or below N are gaps).
double SplineOverRuns(const std::vector<double>& x, const std::vector<double>& y, double t) {
    std::size_t i = 0;
    while (i < x.size()) {
        if (y[i] <= N + 0.01) {
            ++i;
            continue;
        }
        std::vector<double> rx, ry;
        for (; i < x.size() && y[i] > N + 0.01; ++i) rx.push_back(x[i]), ry.push_back(y[i]);
        if (t >= rx.front() && t <= rx.back()) return NaturalSpline(rx, ry, t);
    }
    return N;
}

// A mesh of columns at xs and rows at ys (both rising, mesh frame): along every column, then across.
double TensorSpline(const std::vector<double>& xs, const std::vector<double>& ys,
                    const std::function<double(int, int)>& value, double tx, double ty) {
    std::vector<double> across;
    for (std::size_t q = 0; q < xs.size(); ++q) {
        std::vector<double> col;
        for (std::size_t r = 0; r < ys.size(); ++r) col.push_back(value(static_cast<int>(q), static_cast<int>(r)));
        across.push_back(SplineOverRuns(ys, col, ty));
    }
    return SplineOverRuns(xs, across, tx);
}

// The auxiliary point of a cell: where the spline object evaluates for it; false outside its grid.
bool AuxPoint(const meteointerpol& m, int r, int c, double& x, double& y) {
    const TSplines* s = m.GetSplines();
    int g = 0, k = 0;
    if (!s->MapPoint(m.GetInterpolationX()[r][c], m.GetInterpolationY()[r][c], g, k)) return false;
    x = s->MinimumX() + (k - 0.5) * s->AuxSize();
    y = s->MinimumY() + (s->AuxRows() - g) * s->AuxSize();
    return true;
}

double ExpectedIdw(const std::vector<Station>& s, const std::vector<double>& v, double x, double y) {
    double sum = 0, weighted = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (v[k] <= N) continue;
        double d = std::hypot(s[k].x - x, s[k].y - y);
        if (d == 0) d = 1;
        sum += 1 / (d * d);
        weighted += v[k] / (d * d);
    }
    return weighted / sum;
}

std::string StationFile(GridBasin& b, const std::string& file, const std::vector<Station>& s,
                        const std::vector<std::vector<double>>& hours, const std::vector<double>& alt = {}) {
    std::vector<double> x, y, z;
    for (std::size_t k = 0; k < s.size(); ++k) {
        x.push_back(s[k].x);
        y.push_back(s[k].y);
        z.push_back(alt.empty() ? 500 : alt[k]);
    }
    return b.Write(file, StationFileText("YY MM DD HH", z, x, y, Rows(hours)));
}

InputSection SplineSection(const std::string& method, const std::vector<std::string>& files,
                           const std::string& nodata = "9999") {
    InputSection s = MakeSection("temperature", method, files[0]);
    s.stationLines = files;
    s.statistic = "temperature.sta 0";
    s.nodata = nodata;
    s.maxDistance = "1e7";
    return s;
}

// A mesh of 3 columns (x' = x0 + 3000 q) and 4 rows (y' = 2500 + 4000 r) in the mesh frame, turned by
// `degrees` about the grid origin (0, 0), listed in a scrambled order. Index k of the list is station k + 1.
struct Mesh {
    std::vector<Station> stations;       // map frame
    std::vector<std::array<int, 2>> at;  // mesh column and row (from the south) of each station
    std::vector<double> xs, ys;          // mesh-frame columns and rows, rising
    Mesh(double x0, double degrees, bool dropOne = false) {
        for (int q = 0; q < 3; ++q) xs.push_back(x0 + 3000.0 * q);
        for (int r = 0; r < 4; ++r) ys.push_back(2500 + 4000.0 * r);
        const double a = degrees * kPi / 180;
        for (int k = 0; k < 12; ++k) {
            const int q = (k * 5) % 3, r = (k * 7) % 4;  // every (q, r) once, not in order
            if (dropOne && q == 1 && r == 2) continue;
            const double x = xs[static_cast<std::size_t>(q)], y = ys[static_cast<std::size_t>(r)];
            stations.push_back({x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)});
            at.push_back({q, r});
        }
    }
    std::vector<double> Values(const std::function<double(double, double)>& f) const {
        std::vector<double> v;
        for (const auto& p : at) v.push_back(f(xs[static_cast<std::size_t>(p[0])], ys[static_cast<std::size_t>(p[1])]));
        return v;
    }
    // The value of mesh column q, row r (from the south).
    double At(const std::vector<double>& v, int q, int r) const {
        for (std::size_t k = 0; k < at.size(); ++k)
            if (at[k][0] == q && at[k][1] == r) return v[k];
        return N;
    }
};

double Curved(double x, double y) { return 10 * std::sin(x / 3000) + 5 * std::cos(y / 4000) + x * y / 1e7; }

}  // namespace

TEST(SplineMesh, ArrangementOfStationsIntoColumns) {
    struct Case {
        const char* name;
        double degrees;
        bool dropOne;
        int status;
    } cases[] = {{"4 x 3 axis-parallel", 0, false, 0},
                 {"4 x 3 turned by 20 degrees", 20, false, 0},
                 {"one column of 3", 0, true, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridBasin b(19, 12, 0, 0, 1000);
        const Mesh mesh(6000, c.degrees, c.dropOne);
        b.Control({SplineSection("7", {StationFile(b, "st.txt", mesh.stations, {mesh.Values(Curved)})})});
        int status = -1;
        auto m = b.Make("temperature", status);
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            EXPECT_NE(b.Console().find("Error converting the station coordinates into a grid:\nThe actual "
                                       "version of Teval-Ryx accepts only station meshs\nwith an equal number"),
                      std::string::npos)
                << b.Console();
            continue;
        }
        EXPECT_NEAR(m->GetSection().AnisotropySlope, c.degrees * kPi / 180, 1e-9);
        ASSERT_EQ(m->GetMeshRows(), 4);
        ASSERT_EQ(m->GetMeshCols(), 3);
        for (int q = 1; q <= 3; ++q)
            for (int r = 1; r <= 4; ++r) {
                const auto& p = mesh.at[static_cast<std::size_t>(m->GetMeshStation(r, q) - 1)];
                // columns west to east, row 1 the northernmost of the mesh frame
                EXPECT_EQ(p[0], q - 1) << r << "," << q;
                EXPECT_EQ(p[1], 4 - r) << r << "," << q;
            }
    }
}

TEST(SplineMethods, Method7IsTheTensorNaturalSplineWithInverseDistancesOutside) {
    GridBasin b(19, 12, 0, 0, 1000);
    const Mesh mesh(1500, 0);
    const std::vector<double> v = mesh.Values(Curved);
    b.Control({SplineSection("7", {StationFile(b, "st.txt", mesh.stations, {v, std::vector<double>(12, 3.5), v})})});
    auto m = b.Make("temperature");
    int splineCells = 0, idwCells = 0;
    for (int threads : {1, 4}) {
        auto check = [&] {
            GridBasin::Step(*m);
            for (int r = 1; r <= 19; ++r)
                for (int c = 1; c <= 12; ++c) {
                    double ax = 0, ay = 0;
                    double expected = N;
                    if (AuxPoint(*m, r, c, ax, ay))
                        expected = TensorSpline(
                            mesh.xs, mesh.ys, [&](int q, int k) { return mesh.At(v, q, k); }, ax, ay);
                    if (expected == N) {
                        expected = ExpectedIdw(mesh.stations, v, b.coordX.get()[r][c], b.coordY.get()[r][c]);
                        ++idwCells;
                    } else {
                        ++splineCells;
                    }
                    EXPECT_NEAR(b.Result(*m)[r][c], expected, 1e-10) << r << "," << c;
                }
        };
        WithThreads(threads, check);
    }
    EXPECT_GT(splineCells, 50);
    EXPECT_GT(idwCells, 50);

    // a step of equal values writes the value everywhere, without the spline
    m->ReadNextStep();
    GridBasin::Step(*m);
    for (double cell : b.Cells(*m)) EXPECT_EQ(cell, 3.5);
    // a point takes the nearest station to its cell
    m->ReadNextStep();
    GridBasin::Step(*m);
    EXPECT_EQ(m->InterpolateAtPoint(4600, 6600, 0), mesh.At(v, 1, 1));
}

TEST(SplineMethods, LinearFieldOfATurnedMeshIsReproduced) {
    GridBasin b(19, 12, 0, 0, 1000);
    const Mesh mesh(6000, 20);
    auto plane = [](double x, double y) { return 3 + 0.002 * x - 0.001 * y; };
    b.Control({SplineSection("7", {StationFile(b, "st.txt", mesh.stations, {mesh.Values(plane)})})});
    auto m = b.Make("temperature");
    GridBasin::Step(*m);
    int inside = 0;
    for (int r = 1; r <= 19; ++r)
        for (int c = 1; c <= 12; ++c) {
            double ax = 0, ay = 0;
            if (!AuxPoint(*m, r, c, ax, ay) || ax < 6000 || ax > 12000 || ay < 2500 || ay > 14500) continue;
            ++inside;
            EXPECT_NEAR(b.Result(*m)[r][c], plane(ax, ay), 1e-9) << r << "," << c;
        }
    EXPECT_GT(inside, 40);
}

TEST(SplineMethods, MissingStationValuesAreGapsWhateverTheNodata) {
    // the middle station of column 2 missing: -10000 with nodata 9999, -1000 with nodata 999; both are
    // gaps for the spline, never data
    GridBasin b(19, 12, 0, 0, 1000);
    const Mesh mesh(1500, 0);
    std::vector<double> v = mesh.Values(Curved);
    std::vector<std::vector<double>> results;
    for (const char* nodata : {"9999", "999"}) {
        std::vector<double> gap = v;
        for (std::size_t k = 0; k < gap.size(); ++k)
            if (mesh.at[k][0] == 1 && mesh.at[k][1] == 1) gap[k] = -std::stod(nodata) - 1;
        b.Control({SplineSection("7", {StationFile(b, "st.txt", mesh.stations, {gap})}, nodata)});
        auto m = b.Make("temperature");
        GridBasin::Step(*m);
        results.push_back(b.Cells(*m));
        for (double cell : results.back()) EXPECT_GT(cell, -30) << nodata;
        // a cell on the missing station's column between its neighbours: inverse distances of the others
        std::vector<double> valid = gap;
        for (double& x : valid)
            if (x < -30) x = N;
        EXPECT_NEAR(b.Result(*m)[19 - 6][5], ExpectedIdw(mesh.stations, valid, 4000, 6000), 1e-10);
        m->DeleteModule();
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(SplineMethods, Method8AddsElevationTimesTheGradientSpline) {
    GridBasin b(19, 12, 0, 0, 1000);
    for (int r = 1; r <= 19; ++r)
        for (int c = 1; c <= 12; ++c) b.elevation.get()[r][c] = 200.0 + 50 * r + 10 * c;
    const Mesh mesh(1500, 0);
    const std::vector<double> residual = mesh.Values(Curved);
    std::vector<double> gradient = mesh.Values([](double x, double y) { return -0.006 + 1e-7 * x - 2e-8 * y; });
    for (std::size_t k = 0; k < gradient.size(); ++k)
        if (mesh.at[k][0] == 0 && mesh.at[k][1] == 3) gradient[k] = -10000;  // the north-west corner
    b.Control({SplineSection("8", {StationFile(b, "res.txt", mesh.stations, {residual}),
                                   StationFile(b, "grad.txt", mesh.stations, {gradient})})});
    auto m = b.Make("temperature");
    GridBasin::Step(*m);
    int both = 0, fallBack = 0;
    for (int r = 1; r <= 19; ++r)
        for (int c = 1; c <= 12; ++c) {
            double ax = 0, ay = 0;
            double d = N, g = N;
            if (AuxPoint(*m, r, c, ax, ay)) {
                d = TensorSpline(mesh.xs, mesh.ys, [&](int q, int k) { return mesh.At(residual, q, k); }, ax, ay);
                g = TensorSpline(mesh.xs, mesh.ys, [&](int q, int k) { return mesh.At(gradient, q, k); }, ax, ay);
            }
            const double z = b.elevation.get()[r][c];
            double expected;
            if (d != N && g != N) {
                expected = d + g * z;
                ++both;
            } else {
                expected = ExpectedIdw(mesh.stations, residual, b.coordX.get()[r][c], b.coordY.get()[r][c]);
                ++fallBack;
            }
            EXPECT_NEAR(b.Result(*m)[r][c], expected, 1e-10) << r << "," << c;
        }
    EXPECT_GT(both, 30);
    EXPECT_GT(fallBack, 30);
    // cells inside the mesh but north-west of the gradient's gap fell back
    EXPECT_NEAR(b.Result(*m)[19 - 13][3], ExpectedIdw(mesh.stations, residual, 2000, 13000), 1e-10);
}
