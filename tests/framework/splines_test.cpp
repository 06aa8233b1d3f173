// Splines from a station mesh onto the model grid: the one-dimensional spline, the auxiliary grid,
// missing values and failures, and both directions checked against scipy's natural cubic spline.
#include "framework/splines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/common/testsupport.h"

namespace {

// One marker serves for missing station values, masked cells, missing coordinates and results:
// Make passes it to TSplines in both places that take one. The checks can therefore compare with
// it exactly.
constexpr double kNodata = -9999;

// A 1-based grid with row pointers.
class Grid {
public:
    // Storage is (rows + 1) x (cols + 1), so row 0 and column 0 exist but stay outside the 1-based
    // range; fill reaches them too. A 3 x 4 grid holds 20 values, and its row 2 starts at offset
    // 10.
    Grid(int rows, int cols, double fill = 0)
        : data_(static_cast<std::size_t>(rows + 1) * (cols + 1), fill), ptr_(rows + 1) {
        // The row pointers refer into data_, so data_ must keep its buffer for the life of the
        // grid: resizing it would leave them dangling, and a copied Grid would still point at the
        // rows of its source.
        for (int r = 0; r <= rows; ++r) ptr_[r] = data_.data() + static_cast<std::size_t>(r) * (cols + 1);
    }
    double** get() { return ptr_.data(); }
    double* operator[](int r) { return ptr_[r]; }

private:
    std::vector<double> data_;
    std::vector<double*> ptr_;
};

// A mesh of rows x cols stations at xs[c], ys[r] (ys falling with r), and a model grid whose cells sit
// at the auxiliary cell centres, one model cell per auxiliary cell.
struct MeshSetup {
    // xs must rise and ys must fall, because the extent is taken from the ends of the two lists:
    // the smallest x from the front of xs, the smallest y from the back of ys.
    MeshSetup(const std::vector<double>& xs, const std::vector<double>& ys, double cell)
        : R(static_cast<int>(ys.size())),
          C(static_cast<int>(xs.size())),
          meshX(R, C),
          meshY(R, C),
          values(R, C),
          derivs(R, C),
          cell(cell) {
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) {
                meshX[r][c] = xs[c - 1];
                meshY[r][c] = ys[r - 1];
            }
        const double minX = xs.front(), minY = ys.back();
        // Adding 0.49999 before the cut rounds to the nearest whole number of cells, with an exact
        // half going down; the extra 1 counts both ends. Heights 0 to 40 with a cell of 2.5 give
        // 16 + 1 = 17 rows, and widths 0 to 30 give 12 + 1 = 13 columns.
        AR = static_cast<int>((ys.front() - minY) / cell + 0.49999) + 1;
        AC = static_cast<int>((xs.back() - minX) / cell + 0.49999) + 1;
        cellX = std::make_unique<Grid>(AR, AC);
        cellY = std::make_unique<Grid>(AR, AC);
        // Columns sit on half cells but rows on whole ones: the bottom row lies exactly at the
        // smallest y, while the last column can pass the last station. With xs up to 30 and a cell
        // of 2.5, column 13 is at 31.25, so it lies outside the mesh.
        for (int g = 1; g <= AR; ++g)
            for (int k = 1; k <= AC; ++k) {
                (*cellX)[g][k] = minX + (k - 0.5) * cell;
                (*cellY)[g][k] = minY + (AR - g) * cell;
            }
    }
    // The station in row R, column 1 is the lower left corner, since ys fall with the row number,
    // and it is passed as the origin. The cell coordinates serve as the model grid, and a null
    // mask leaves no cell out.
    std::unique_ptr<TSplines> Make(double** mask = nullptr) {
        return std::make_unique<TSplines>(meshX.get(), meshY.get(), cellX->get(), cellY->get(), R, meshX[R][1],
                                          meshY[R][1], 1.0, 1.0, kNodata, 0.0, 0.0, cell, C, AR, AC, kNodata, 0.0,
                                          1.0, 0, mask);
    }
    // R and C must stay declared before the grids: members are initialised in the order of
    // declaration, and the grids take their sizes from these two.
    int R, C;
    Grid meshX, meshY, values, derivs;
    double cell;
    int AR = 0, AC = 0;
    std::unique_ptr<Grid> cellX, cellY;
};

// A positive angle turns the point clockwise about the origin: (0, 5) turned by a quarter goes to
// (5, 0), and (1, 1) turned by an eighth goes to (sqrt 2, 0). The mesh only serves to construct
// the object.
TEST(TSplinesGeometry, RotatePoint) {
    MeshSetup m({0, 10}, {10, 0}, 5);
    auto s = m.Make();
    struct Case {
        double x, y, angle, ex, ey;
    } cases[] = {
        {3, 4, 0, 3, 4},
        {0, 5, M_PI / 2, 5, 0},                  // on the vertical through the centre
        {0, -5, M_PI / 2, -5, 0},
        {5, 0, M_PI / 2, 0, -5},
        {1, 1, M_PI / 4, std::sqrt(2.0), 0},
    };
    for (const Case& c : cases) {
        // RotatePoint changes both coordinates in place and also returns the new x, so each case
        // works on copies.
        double x = c.x, y = c.y;
        const double rx = s->RotatePoint(x, y, c.angle);
        EXPECT_NEAR(x, c.ex, 1e-9) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.ey, 1e-9) << c.x << "," << c.y;
        EXPECT_EQ(rx, x);
    }
}

// Linear data come back exactly (natural splines reproduce them); cells outside the mesh, masked
// cells and cells with missing coordinates get nodata.
TEST(TSplinesGrid, LinearFieldMaskAndOutsideCells) {
    MeshSetup m({0, 10, 25, 30}, {40, 30, 12, 0}, 2.5);
    for (int r = 1; r <= m.R; ++r)
        for (int c = 1; c <= m.C; ++c) m.values[r][c] = 3 * m.meshX[r][c] - 2 * m.meshY[r][c] + 7;
    Grid mask(m.AR, m.AC, 1);
    mask[3][4] = kNodata;
    (*m.cellX)[5][5] = kNodata;
    (*m.cellY)[6][6] = kNodata;
    (*m.cellX)[7][7] = 1e6;  // maps outside the auxiliary grid
    auto s = m.Make(mask.get());
    EXPECT_EQ(s->AuxRows(), 17);
    EXPECT_EQ(s->AuxCols(), 13);
    // The start value 12345 is neither nodata nor a value of the linear field inside the mesh,
    // which stays between -73 and 97, so a cell that the interpolation never wrote fails in either
    // branch below.
    Grid result(m.AR, m.AC, 12345);
    // The columns come first: this step fills derivs with the second derivatives along each
    // station column, and InterpolateToGrid reads them.
    s->PrepareColumns(m.values.get(), m.derivs.get());
    s->InterpolateToGrid(m.values.get(), m.derivs.get(), result.get());
    for (int g = 1; g <= m.AR; ++g)
        for (int k = 1; k <= m.AC; ++k) {
            const double x = (*m.cellX)[g][k], y = (*m.cellY)[g][k];
            // Cells (5, 5), (6, 6) and (7, 7) also fail the inside test because of their altered
            // coordinates. Cell (3, 4) lies inside at x 8.75, y 35, so only the mask can make it
            // nodata.
            const bool excluded = (g == 3 && k == 4) || (g == 5 && k == 5) || (g == 6 && k == 6) || (g == 7 && k == 7);
            const bool inside = x > 0 && x < 30 && y >= 0 && y <= 40;
            if (excluded || !inside) {
                EXPECT_EQ(result[g][k], kNodata) << g << "," << k;
            } else {
                EXPECT_NEAR(result[g][k], 3 * x - 2 * y + 7, 1e-9) << g << "," << k;
            }
        }
}

// A missing station value splits its column into two splines; a run of one value needs a bracket of
// two valid points and gives nodata between it and the missing one.
TEST(TSplinesGrid, MissingValueSplitsColumn) {
    MeshSetup m({0, 10, 20}, {30, 20, 10, 0}, 5);
    for (int r = 1; r <= m.R; ++r)
        for (int c = 1; c <= m.C; ++c) m.values[r][c] = m.meshY[r][c];
    m.values[2][2] = kNodata;  // column 2: run {row 1}, missing, run {rows 3, 4}
    auto s = m.Make();
    s->PrepareColumns(m.values.get(), m.derivs.get());
    EXPECT_EQ(m.derivs[2][2], kNodata);
    // A run of one value has no curvature to solve for, so its derivative is 0 and not nodata;
    // nodata marks the missing station itself.
    EXPECT_EQ(m.derivs[1][2], 0);
    Grid result(m.AR, m.AC);
    s->InterpolateToGrid(m.values.get(), m.derivs.get(), result.get());
    // y between 20 and 30 has no valid bracket in column 2, so the row splines there are cut at
    // column 2: cells west and east of it are nodata too (one value per run leaves nothing to bracket)
    int missing = 0;
    for (int g = 1; g <= m.AR; ++g)
        for (int k = 1; k <= m.AC; ++k) {
            const double y = (*m.cellY)[g][k];
            if (result[g][k] == kNodata) {
                ++missing;
                // Nodata is allowed above y = 10, where column 2 lacks a full bracket, and east of
                // the last station at x = 20. The 12 cells with y 0, 5 or 10 and x 2.5 to 17.5
                // must hold a value. Station values equal their y, so any value given must equal
                // the y of its cell.
                EXPECT_TRUE(y > 10 || (*m.cellX)[g][k] > 20) << g << "," << k;
            } else {
                EXPECT_NEAR(result[g][k], y, 1e-9) << g << "," << k;
            }
        }
    EXPECT_GT(missing, 0);
}

TEST(TSplinesFailures, EqualOrReversedAbscissaeEndWith82) {
    MeshSetup m({0, 10}, {10, 0}, 5);
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    auto s = m.Make();
    // The stream has to be set before the first failing call, since the message texts are checked
    // at the end from what the console captured.
    s->SetMessageStream(cs.ds.get());
    const double ys[] = {0, 1, 2, 3, 4};
    double y2[5] = {0};
    struct Case {
        const char* name;
        std::vector<double> xs;
    } cases[] = {{"equal", {0, 1, 2, 2, 4}}, {"reversing", {0, 1, 3, 2, 4}}, {"falling then equal", {0, 4, 3, 3, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_MODEL_ERROR(s->SplineDerivatives(c.xs.data(), ys, 0, 4, y2, 1e30, 1e30), 82);
    }
    // a falling set is fine and its derivatives are finite
    const double falling[] = {9, 7, 4, 2, 1};
    // Only strict monotony is asked for, not a rising order. The arguments 0 and 4 are the first
    // and last index, both included, and the two 1e30 ask for natural ends, which the comparison
    // with scipy relies on.
    s->SplineDerivatives(falling, ys, 0, 4, y2, 1e30, 1e30);
    for (double d : y2) EXPECT_TRUE(std::isfinite(d));
    // equal bracketing abscissae in the evaluation
    const double xs[] = {0, 1, 2, 3, 4, 4};
    const double vs[] = {0, 1, 2, 3, 4, 5};
    const double d0[] = {0, 0, 0, 0, 0, 0};
    int low = 1, high = 1;
    double result = 0;
    EXPECT_MODEL_ERROR(s->SplineValue(xs, vs, low, high, d0, 4, kNodata, kNodata, 4, result), 82);
    const std::string text = cs.console.str();  // the console shows entries without their "FATAL: "
    EXPECT_NE(text.find("The two input coordinates 4 (index 4) \nand 4 (index 5) for the 1-D-Splineevaluation "
                        "are the same!"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The input coordinates 2 (index 2) \nand 2 (index 3) for the 1-D-Spline are not "
                        "strictly monotone!"),
              std::string::npos)
        << text;
}

// ---- against scipy ----

// The first python3 on the path, or the system's, that has scipy; empty when none has.
std::string PythonWithScipy() {
    // The status is 0 only if the interpreter starts and the import succeeds, so a python3 without
    // scipy is passed over and the next one is tried.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(py) + " -c 'import scipy.interpolate' >/dev/null 2>&1").c_str()) == 0) return py;
    return "";
}

// The script gets the input file as its first argument and prints numbers separated by blanks,
// with nan where it has no value. A failed script is recorded but does not stop the test here, so
// callers must assert the number of values before they index the result.
std::vector<double> RunPython(const std::string& python, testsupport::ScratchDir& dir, const std::string& script,
                              const std::string& input) {
    dir.write("in.txt", input);
    dir.write("ref.py", script);
    const auto out = testsupport::RunTool(python + " " + dir.file("ref.py") + " " + dir.file("in.txt"));
    EXPECT_EQ(out.status, 0) << out.text;
    std::vector<double> v;
    std::istringstream s(out.text);
    std::string token;
    while (s >> token) v.push_back(token == "nan" ? NAN : std::stod(token));
    return v;
}

// The list must not be empty, as both iterators are dereferenced. The spread scales the
// tolerances, so the agreement asked for does not depend on the size of the values.
double Range(const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

TEST(TSplinesScipy, OneDimensionalRisingAndFalling) {
    const std::string python = PythonWithScipy();
    if (python.empty()) GTEST_SKIP() << "python3 with scipy not available";
    testsupport::ScratchDir dir;
    MeshSetup m({0, 10}, {10, 0}, 5);
    auto s = m.Make();
    std::mt19937 rng(7);
    // Steps of at least 0.05 keep the abscissae strictly rising, which both SplineDerivatives and
    // scipy demand.
    std::uniform_real_distribution<double> step(0.05, 3), value(-50, 50);
    const int n = 200;
    std::vector<double> xs(n), ys(n), at;
    double x = -20;
    for (int i = 0; i < n; ++i) {
        x += step(rng);
        xs[i] = x;
        ys[i] = value(rng);
    }
    // The points are the middles of 1000 equal parts, followed by the two end abscissae exactly as
    // stored, so that the limits of the range are tested without rounding.
    for (int i = 0; i < 1000; ++i) at.push_back(xs[0] + (xs[n - 1] - xs[0]) * (i + 0.5) / 1000);
    at.push_back(xs[0]);
    at.push_back(xs[n - 1]);
    std::ostringstream in;
    // Seventeen significant digits bring a double back unchanged, so scipy works on the very same
    // numbers.
    in.precision(17);
    for (int i = 0; i < n; ++i) in << xs[i] << " " << ys[i] << "\n";
    in << "at";
    for (double a : at) in << " " << a;
    in << "\n";
    const auto ref = RunPython(python, dir,
                               "import sys\nfrom scipy.interpolate import CubicSpline\n"
                               "lines = open(sys.argv[1]).read().split('\\n')\n"
                               "pts = [list(map(float, l.split())) for l in lines if l and not l.startswith('at')]\n"
                               "at = [float(v) for l in lines if l.startswith('at') for v in l.split()[1:]]\n"
                               "cs = CubicSpline([p[0] for p in pts], [p[1] for p in pts], bc_type='natural')\n"
                               "print(' '.join(repr(float(cs(a))) for a in at))\n",
                               in.str());
    ASSERT_EQ(ref.size(), at.size());
    const double tolerance = 1e-10 * Range(ys);
    for (bool falling : {false, true}) {
        // the same points listed from the other end: the derivatives are the same spline's
        std::vector<double> fx = xs, fy = ys, y2(n + 2);
        if (falling) {
            std::reverse(fx.begin(), fx.end());
            std::reverse(fy.begin(), fy.end());
        }
        s->SplineDerivatives(fx.data(), fy.data(), 0, n - 1, y2.data(), 1e30, 1e30);
        // Second derivatives keep their sign when the direction is reversed, so turning the list
        // round is enough to match xs again. Only the first n of the n + 2 entries take part.
        if (falling) std::reverse(y2.begin(), y2.begin() + n);
        // evaluation needs rising abscissae at 1..n and a missing entry n + 1
        std::vector<double> ex(n + 2, kNodata), ey(n + 2, kNodata), ed(n + 2, kNodata);
        for (int i = 0; i < n; ++i) {
            ex[i + 1] = xs[i];
            ey[i + 1] = ys[i];
            ed[i + 1] = y2[i];
        }
        // Both indices are set once for all 1002 points. The points rise up to the thousandth,
        // then step back to the first abscissa and jump to the last.
        int low = 1, high = 1;
        for (std::size_t i = 0; i < at.size(); ++i) {
            double v = 0;
            s->SplineValue(ex.data(), ey.data(), low, high, ed.data(), at[i], kNodata, kNodata, n, v);
            EXPECT_NEAR(v, ref[i], tolerance) << (falling ? "falling" : "rising") << " at " << at[i];
        }
    }
}

TEST(TSplinesScipy, TwoDimensionalAtAuxiliaryCentres) {
    const std::string python = PythonWithScipy();
    if (python.empty()) GTEST_SKIP() << "python3 with scipy not available";
    testsupport::ScratchDir dir;
    // an unrotated mesh with uneven spacing in both directions
    const std::vector<double> xs = {0, 7, 15, 26, 31, 40, 52}, ys = {45, 37, 30, 18, 9, 0};
    MeshSetup m(xs, ys, 1.5);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(0, 100);
    std::vector<double> all;
    std::ostringstream in;
    in.precision(17);
    for (int r = 1; r <= m.R; ++r)
        for (int c = 1; c <= m.C; ++c) {
            m.values[r][c] = value(rng);
            all.push_back(m.values[r][c]);
            in << m.values[r][c] << (c == m.C ? "\n" : " ");
        }
    std::vector<std::pair<double, double>> points;
    // The points are listed by row and then column; the comparison below walks the grid in the
    // same order, so one running index finds the reference of each cell.
    for (int g = 1; g <= m.AR; ++g)
        for (int k = 1; k <= m.AC; ++k) points.emplace_back((*m.cellX)[g][k], (*m.cellY)[g][k]);
    in << "x";
    for (double v : xs) in << " " << v;
    in << "\ny";
    for (double v : ys) in << " " << v;
    in << "\np";
    for (const auto& p : points) in << " " << p.first << " " << p.second;
    in << "\n";
    // The script works in the same two steps: a natural spline along each station column gives the
    // values at the height of the point, and a second one across these gives the result. Rows are
    // reversed first, because CubicSpline needs rising abscissae and ys fall.
    const auto ref = RunPython(
        python, dir,
        "import sys\nfrom scipy.interpolate import CubicSpline\n"
        "rows = []\nxs = ys = pts = None\n"
        "for l in open(sys.argv[1]):\n"
        "    t = l.split()\n"
        "    if t[0] == 'x': xs = list(map(float, t[1:]))\n"
        "    elif t[0] == 'y': ys = list(map(float, t[1:]))\n"
        "    elif t[0] == 'p': v = list(map(float, t[1:])); pts = list(zip(v[0::2], v[1::2]))\n"
        "    else: rows.append(list(map(float, t)))\n"
        "asc = list(reversed(ys))\n"
        "cols = [CubicSpline(asc, [rows[len(ys) - 1 - i][c] for i in range(len(ys))], bc_type='natural')"
        " for c in range(len(xs))]\n"
        "out = []\n"
        "for x, y in pts:\n"
        "    if not (asc[0] <= y <= asc[-1] and xs[0] <= x <= xs[-1]): out.append('nan'); continue\n"
        "    out.append(repr(float(CubicSpline(xs, [float(cs(y)) for cs in cols], bc_type='natural')(x))))\n"
        "print(' '.join(out))\n",
        in.str());
    ASSERT_EQ(ref.size(), points.size());
    auto s = m.Make();
    Grid result(m.AR, m.AC);
    s->PrepareColumns(m.values.get(), m.derivs.get());
    s->InterpolateToGrid(m.values.get(), m.derivs.get(), result.get());
    const double tolerance = 1e-10 * Range(all);
    std::size_t i = 0, compared = 0;
    for (int g = 1; g <= m.AR; ++g)
        for (int k = 1; k <= m.AC; ++k, ++i) {
            if (std::isnan(ref[i])) {
                EXPECT_EQ(result[g][k], kNodata) << g << "," << k;
                continue;
            }
            EXPECT_NEAR(result[g][k], ref[i], tolerance) << g << "," << k;
            ++compared;
        }
    // Guards against a comparison that is mostly nodata. The grid has 31 x 36 = 1116 cells, and
    // only column 36, at x 53.25, lies outside the mesh, so 1085 are compared against a limit of
    // 1004.
    EXPECT_GT(compared, points.size() * 9 / 10);
}

}  // namespace
