// Cubic splines from a station mesh onto the model grid.
#include "framework/splines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/errors.h"

namespace {

// The code turns station values into model grid values in two spline passes over shared state. The
// constructor fixes extents, auxiliary cell size, window and the lookup from model cells to
// auxiliary cells once, and the steps that follow reuse them. In each step PrepareColumns must run
// first, because InterpolateToGrid takes its second derivatives together with the same values. The
// column pass fills ColumnValues and ColumnX, the row pass reads them and fills AuxResult, and
// CopyToModelGrid spreads AuxResult over the model cells. Missing data travels as marker numbers,
// and the marker changes between the passes.
constexpr int kSplineError = 82;
constexpr double kNaturalSlope = 9.9e29;
// Lies above kNaturalSlope, so passing it for both end slopes makes Derivatives choose natural
// ends.
constexpr double kFreeSlope = 1e30;
constexpr double kHalfPi = 1.570796326795;
// An auxiliary grid of more cells than this per side is a mistake in the mesh or the cell size.
constexpr double kAuxLimit = 1e7;

// The format must take its arguments in the order %g, %d, %g, %d, since snprintf cannot check them
// here. Text beyond 511 characters is cut.
std::string PairText(const char* format, double a, int ia, double b, int ib) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, a, ia, b, ib);
    return buf;
}

// Keeps small loops on one thread: 100 columns by 200 rows give 20000 and stay serial, one unit
// more runs in parallel.
bool ParallelWorth(long long work) { return work > 20000; }

}  // namespace

// The matrices are kept as pointers, so they must outlive the object. The order of the body
// matters: extents give the auxiliary size, that gives the window, and the window gives the size
// of the lookup arrays.
TSplines::TSplines(double** meshX, double** meshY, double** cellX, double** cellY, int meshRows, double southWestX,
                   double southWestY, double spacingX, double spacingY, double meshNodata, double centreX,
                   double centreY, double cellSize, int meshCols, int gridRows, int gridCols, double nodata,
                   double angle, double refinement, int wrap, double** cellMask)
    : MeshX(meshX),
      MeshY(meshY),
      CellX(cellX),
      CellY(cellY),
      CellMask(cellMask),
      MeshRows(meshRows),
      MeshCols(meshCols),
      GridRows(gridRows),
      GridCols(gridCols),
      SpacingX(spacingX),
      SpacingY(spacingY),
      MeshNodata(meshNodata),
      CentreX(centreX),
      CentreY(centreY),
      CellSize(cellSize),
      Nodata(nodata),
      Angle(angle),
      Refinement(refinement),
      Wrap(wrap) {
    ModuleName = "TSplines";
    if (MeshRows < 1 || MeshCols < 1 || GridRows < 0 || GridCols < 0 || !MeshX || !MeshY)
        ThrowFatal(msg, "spline interpolation: empty station mesh", kSplineError);
    // The unrotated south-west corner starts the extents, so they hold a finite point even when
    // all border stations are missing.
    MinX = MaxX = southWestX;
    MinY = MaxY = southWestY;
    // The first column alone is searched for the west edge and the last for the east edge, which
    // relies on columns running from west to east. Missing coordinates are skipped, or the marker
    // itself would become the minimum.
    for (int r = 1; r <= MeshRows; ++r) {
        if (!Missing(MeshX[r][1], MeshNodata)) MinX = std::min(MinX, MeshX[r][1]);
        if (!Missing(MeshX[r][MeshCols], MeshNodata)) MaxX = std::max(MaxX, MeshX[r][MeshCols]);
    }
    for (int c = 1; c <= MeshCols; ++c) {
        if (!Missing(MeshY[MeshRows][c], MeshNodata)) MinY = std::min(MinY, MeshY[MeshRows][c]);
        if (!Missing(MeshY[1][c], MeshNodata)) MaxY = std::max(MaxY, MeshY[1][c]);
    }
    AuxCellSize = CellSize / Refinement;
    // The added 0.49999 rounds to the nearest count: an extent of 1000 with auxiliary cells of 50
    // gives 20.49999, hence 21 rows after the cast and the added one.
    const double rows = (MaxY - MinY) / AuxCellSize + 0.49999, cols = (MaxX - MinX) / AuxCellSize + 0.49999;
    // The tests are written negated so that NaN fails them too. They must come before the casts,
    // since converting an out-of-range double to int is undefined. A refinement of zero ends here
    // as an infinite cell size.
    if (!(AuxCellSize > 0) || !std::isfinite(AuxCellSize) || !(rows >= 0 && rows < kAuxLimit) ||
        !(cols >= 0 && cols < kAuxLimit))
        ThrowFatal(msg, "spline interpolation: the auxiliary grid of cell size " + std::to_string(AuxCellSize) +
                            " over the station mesh is not usable", kSplineError);
    AuxRows_ = static_cast<int>(rows) + 1;
    AuxCols_ = static_cast<int>(cols) + 1;

    // The window must exist before the cells are marked, because AuxIndex and the array sizes
    // depend on it. Both methods are virtual, but during construction the versions of this class
    // run, not those of a derived class.
    FindGridWindow();
    MarkNeededCells();

    // Sized for all auxiliary rows although the passes fill just those of the window, so a row
    // number g indexes directly without an offset.
    const std::size_t workCells = static_cast<std::size_t>(AuxRows_ + 2) * static_cast<std::size_t>(MeshCols + 2);
    ColumnValues.assign(workCells, Nodata);
    ColumnY.assign(workCells, 0.0);
    ColumnX.assign(workCells, 0.0);
    // The rotated corner is the start of the regular mesh from which MeshXAt and MeshYAt rebuild
    // missing coordinates.
    OriginX = southWestX;
    OriginY = southWestY;
    RotatePoint(OriginX, OriginY, Angle);
}

// Changes both arguments in place. With an angle of a quarter turn, a point one unit east of the
// centre has phi 0 and ends one unit south of it, so positive angles turn clockwise.
double TSplines::RotatePoint(double& x, double& y, double angle) {
    const double dx = x - CentreX, dy = y - CentreY;
    const double r = std::sqrt(dx * dx + dy * dy);
    // A point on the centre gets an arbitrary direction here, which does no harm because r is 0.
    const double phi = dx == 0 ? (dy > 0 ? kHalfPi : -kHalfPi) : std::atan2(dy, dx);
    x = CentreX + r * std::cos(phi - angle);
    y = CentreY + r * std::sin(phi - angle);
    return x;
}

// Rows count from the north, columns from the west; row and col stay untouched when the result is
// false. With 21 rows of size 50, a point 120 north and 120 east of the minimum gives 21 -
// trunc(2.8999) = 19 and trunc(2.4) + 1 = 3.
bool TSplines::MapPoint(double x, double y, int& row, int& col) const {
    const double rowD = AuxRows_ - std::trunc((y - MinY) / AuxCellSize + 0.4999);
    const double colD = std::trunc((x - MinX) / AuxCellSize) + 1;
    // The range is checked on the doubles, so NaN and huge coordinates are turned away before the
    // casts.
    if (!(rowD >= 1 && rowD <= AuxRows_ && colD >= 1 && colD <= AuxCols_)) return false;
    row = static_cast<int>(rowD);
    col = static_cast<int>(colD);
    return true;
}

// Markers are compared with a margin of 0.01, so nodata has to lie below all real coordinates and
// mask values. NaN counts as invalid.
bool TSplines::ValidCell(int r, int c) const {
    if (CellMask && !(CellMask[r][c] > Nodata + 0.01)) return false;
    return CellX[r][c] > Nodata + 0.01 && CellY[r][c] > Nodata + 0.01;
}

// A station without a coordinate is placed on the regular mesh: with 5 rows, row 3 lies two
// spacings north of OriginY.
double TSplines::MeshYAt(int r, int c) const {
    const double y = MeshY[r][c];
    return Missing(y, MeshNodata) ? OriginY + (MeshRows - r) * SpacingY : y;
}

double TSplines::MeshXAt(int r, int c) const {
    const double x = MeshX[r][c];
    return Missing(x, MeshNodata) ? OriginX + (c - 1) * SpacingX : x;
}

void TSplines::FindGridWindow() {
    // The limits start crossed over, so the first mapped cell sets all four of them.
    FirstAuxRow = AuxRows_;
    LastAuxRow = 1;
    FirstAuxCol = AuxCols_;
    LastAuxCol = 1;
    bool any = false;
    for (int r = 1; r <= GridRows; ++r)
        for (int c = 1; c <= GridCols; ++c) {
            int g, k;
            if (!ValidCell(r, c) || !MapPoint(CellX[r][c], CellY[r][c], g, k)) continue;
            any = true;
            FirstAuxRow = std::min(FirstAuxRow, g);
            LastAuxRow = std::max(LastAuxRow, g);
            FirstAuxCol = std::min(FirstAuxCol, k);
            LastAuxCol = std::max(LastAuxCol, k);
        }
    if (!any) {  // no model cell needs anything: an empty window
        // Last below first makes loops over the window run zero times, and InterpolateToGrid
        // recognises the empty case by it.
        FirstAuxRow = FirstAuxCol = 1;
        LastAuxRow = LastAuxCol = 0;
        return;
    }
    // One more row and column on each side is taken in where the auxiliary grid has one.
    if (FirstAuxRow > 1) --FirstAuxRow;
    if (LastAuxRow < AuxRows_) ++LastAuxRow;
    if (FirstAuxCol > 1) --FirstAuxCol;
    if (LastAuxCol < AuxCols_) ++LastAuxCol;
}

void TSplines::MarkNeededCells() {
    // Window columns 5 to 9 are stored as 7 entries, one margin on each side; AuxIndex adds 1 to
    // both offsets to match. WindowCols is the row stride, so it must be set before the first
    // AuxIndex call.
    WindowCols = static_cast<std::size_t>(std::max(0, LastAuxCol - FirstAuxCol + 3));
    const std::size_t windowRows = static_cast<std::size_t>(std::max(0, LastAuxRow - FirstAuxRow + 3));
    NeededCells.assign(windowRows * WindowCols, 0);
    // Prefilled with the mesh marker, which CopyToModelGrid reads as missing.
    AuxResult.assign(windowRows * WindowCols, MeshNodata);
    CellAux.assign(static_cast<std::size_t>(GridRows) * static_cast<std::size_t>(GridCols), -1);
    for (int r = 1; r <= GridRows; ++r)
        for (int c = 1; c <= GridCols; ++c) {
            int g, k;
            if (!ValidCell(r, c) || !MapPoint(CellX[r][c], CellY[r][c], g, k)) continue;
            // AuxIndex does no range check, so a cell outside the window would land in a wrong
            // place of the flat arrays.
            if (g < FirstAuxRow || g > LastAuxRow || k < FirstAuxCol || k > LastAuxCol) continue;
            const std::size_t i = AuxIndex(g, k);
            NeededCells[i] = 1;
            // Several model cells may share an auxiliary cell, which is then evaluated once. Cells
            // left at -1 get nodata in every step.
            CellAux[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(GridCols) +
                    static_cast<std::size_t>(c - 1)] = static_cast<int64_t>(i);
        }
}

// Solves the tridiagonal system for the second derivatives in a forward and a backward sweep, with
// y2 and u holding intermediate coefficients; both need entries up to last. For xs 0, 1, 2 and ys
// 0, 1, 0 with natural ends, the middle row gives sig 0.5, p 2, y2 -0.25 and u -3, and the
// backward sweep ends with 0, -3, 0.
bool TSplines::Derivatives(const double* xs, const double* ys, int first, int last, double* y2, double yp1,
                           double ypn, double* u, std::string& failure) const {
    // A single point gets curvature 0, which lets Value use it as a node; an empty range writes
    // nothing.
    if (last <= first) {
        if (last == first) y2[first] = 0;
        return true;
    }
    // Equal or reversing abscissae would divide by zero or give a spline that is no function.
    const bool rising = xs[first + 1] > xs[first];
    // The first pair sets the direction and all others must follow it. Equal first values count as
    // falling and then fail, and NaN or infinite steps fail as well.
    for (int i = first; i < last; ++i) {
        const double d = xs[i + 1] - xs[i];
        if (!(rising ? d > 0 : d < 0) || !std::isfinite(d)) {
            failure = PairText("The input coordinates %g (index %d) \nand %g (index %d) for the 1-D-Spline are not "
                               "strictly monotone!",
                               xs[i], i, xs[i + 1], i + 1);
            return false;
        }
    }
    if (yp1 > kNaturalSlope) {
        y2[first] = u[first] = 0;
    } else {
        const double h = xs[first + 1] - xs[first];
        y2[first] = -0.5;
        u[first] = (3 / h) * ((ys[first + 1] - ys[first]) / h - yp1);
    }
    for (int i = first + 1; i < last; ++i) {
        // sig is the left interval's share of the two neighbouring ones. Each row uses the reduced
        // y2 and u of the row before, so the order is fixed.
        const double sig = (xs[i] - xs[i - 1]) / (xs[i + 1] - xs[i - 1]);
        const double p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        const double du = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) - (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
        u[i] = (6 * du / (xs[i + 1] - xs[i - 1]) - sig * u[i - 1]) / p;
    }
    // With a natural end both stay 0, which makes y2[last] 0.
    double qn = 0, un = 0;
    if (!(ypn > kNaturalSlope)) {
        const double h = xs[last] - xs[last - 1];
        qn = 0.5;
        un = (3 / h) * (ypn - (ys[last] - ys[last - 1]) / h);
    }
    y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1);
    // Must run downwards, as each entry needs the final value of the one after it.
    for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
    return true;
}

void TSplines::SplineDerivatives(const double* xs, const double* ys, int first, int last, double* y2, double yp1,
                                 double ypn) {
    std::vector<double> u(static_cast<std::size_t>(std::max(last, first) + 1));
    std::string failure;
    if (!Derivatives(xs, ys, first, last, y2, yp1, ypn, u.data(), failure)) ThrowFatal(msg, failure, kSplineError);
}

// low and high carry the bracket from call to call, so neighbouring x values cost few steps.
// Having no valid bracket is a normal result, true with nodataOut; false is kept for a bracket of
// zero width.
bool TSplines::Value(const double* xs, double* ys, int& low, int& high, double* y2, double x, double nodataIn,
                     double nodataOut, int last, double& result, std::string& failure) const {
    // After the hunt low is the last node at or before x, and 0 means that x lies before the first
    // node.
    low = std::clamp(low, 0, std::max(last, 0));
    while (low > 0 && xs[low] > x) --low;
    while (low < last && xs[low + 1] <= x) ++low;
    high = low + 1;
    while (high <= last && x > xs[high]) ++high;
    auto missing = [&](double v) { return v < nodataIn + 0.01; };
    // A point exactly on a valid node whose next point is missing (the last node, or the end of a run)
    // takes the interval before the node rather than nodata.
    if (!Wrap && low >= 2 && low <= last && high == low + 1 && x == xs[low] &&
        (missing(ys[high]) || missing(y2[high]))) {
        // With five nodes and x on the fifth, low goes from 5 to 4; then a is 0 and b is 1, and
        // the result is exactly ys[5].
        --low;
        high = low + 1;
    }
    // high may be last + 1, the extra entry for the wrap point, so callers must fill that entry.
    if (low < 1 || high < 2 || high > last + 1 || low > last) {
        result = nodataOut;
        return true;
    }
    double yHigh = ys[high], dHigh = y2[high];
    // With wrapping, a gap above the node is bridged with the node's own value and curvature,
    // while the width still comes from xs[high].
    if (Wrap && (missing(yHigh) || missing(dHigh))) {
        yHigh = ys[low];
        dHigh = y2[low];
    }
    if (missing(ys[low]) || missing(yHigh) || missing(y2[low]) || missing(dHigh)) {
        result = nodataOut;
        return true;
    }
    const double h = xs[high] - xs[low];
    if (h == 0) {
        failure = PairText("The two input coordinates %g (index %d) \nand %g (index %d) for the "
                           "1-D-Splineevaluation are the same!",
                           xs[low], low, xs[high], high);
        return false;
    }
    // a and b are the weights of the two nodes and add up to 1. With the nodes 0, 1, 2, values 0,
    // 1, 0 and derivatives 0, -3, 0, x = 0.5 gives 0.5 + 0.375 * 3 / 6 = 0.6875.
    const double a = (xs[high] - x) / h, b = (x - xs[low]) / h;
    result = a * ys[low] + b * yHigh + ((a * a * a - a) * y2[low] + (b * b * b - b) * dHigh) * (h * h) / 6;
    return true;
}

void TSplines::SplineValue(const double* xs, const double* ys, int& low, int& high, const double* y2, double x,
                           double nodataIn, double nodataOut, int last, double& result) {
    std::string failure;
    // The casts are sound because Value reads both arrays without writing to them.
    if (!Value(xs, const_cast<double*>(ys), low, high, const_cast<double*>(y2), x, nodataIn, nodataOut, last, result,
               failure))
        ThrowFatal(msg, failure, kSplineError);
}

// Each unbroken run of stations in a column is fitted on its own, so a gap does not bend the curve
// beside it. The runs go from north to south with falling y, which Derivatives accepts; second
// derivatives do not depend on direction, so InterpolateToGrid may reverse them.
void TSplines::PrepareColumns(double** values, double** derivatives) {
    const std::size_t n = static_cast<std::size_t>(MeshRows) + 2;
    std::vector<double> xs(n), ys(n), d(n), u(n);
    std::string failure;
    for (int c = 1; c <= MeshCols; ++c) {
        int r = 1;
        while (r <= MeshRows) {
            if (Missing(values[r][c], MeshNodata)) {
                derivatives[r][c] = Nodata;
                ++r;
                continue;
            }
            const int r1 = r;
            while (r <= MeshRows && !Missing(values[r][c], MeshNodata)) {
                xs[static_cast<std::size_t>(r)] = MeshYAt(r, c);
                ys[static_cast<std::size_t>(r)] = values[r][c];
                ++r;
            }
            int r2 = r - 1, fitLast = r2;
            if (Wrap && r2 < static_cast<int>(n) - 1) {
                // With wrapping the run is extended one spacing south with a repeated value. The
                // extra point shapes the fit, but its own derivative is not copied back.
                xs[static_cast<std::size_t>(r2 + 1)] = MeshYAt(r2, c) - SpacingY;
                ys[static_cast<std::size_t>(r2 + 1)] = values[r2][c];
                fitLast = r2 + 1;
            }
            if (!Derivatives(xs.data(), ys.data(), r1, fitLast, d.data(), kFreeSlope, kFreeSlope, u.data(), failure))
                ThrowFatal(msg, failure, kSplineError);
            for (int k = r1; k <= r2; ++k) derivatives[k][c] = d[static_cast<std::size_t>(k)];
        }
    }
}

void TSplines::InterpolateToGrid(double** values, double** derivatives, double** result) {
    // The result must still be written: all CellAux entries are -1 here, so every cell gets
    // nodata.
    if (LastAuxRow < FirstAuxRow) {
        CopyToModelGrid(result);
        return;
    }
    const int R = MeshRows, C = MeshCols;
    const std::size_t stride = static_cast<std::size_t>(C) + 2;
    const int w = Wrap ? 1 : 0;
    std::string failure;
    // An exception may not leave a parallel region, so threads record failures, merge them in the
    // critical section and leave the throw to the code after it.
    int failedAt = std::numeric_limits<int>::max();

    // ---- columns: each mesh column's spline at the auxiliary rows of the window ----
#pragma omp parallel if (ParallelWorth(static_cast<long long>(C) * (LastAuxRow - FirstAuxRow + 1)))
    {
        std::vector<double> xs(static_cast<std::size_t>(R) + 2), ys(xs.size()), d(xs.size());
        std::string localFailure;
        int localAt = std::numeric_limits<int>::max();
#pragma omp for schedule(static)
        for (int c = 1; c <= C; ++c) {
            for (int j = 0; j < R; ++j) {  // south first, so that y rises
                const int r = R - j;
                const std::size_t e = static_cast<std::size_t>(j) + 1;
                xs[e] = Missing(MeshY[r][c], MeshNodata) ? OriginY + j * SpacingY : MeshY[r][c];
                ys[e] = values[r][c];
                d[e] = derivatives[r][c];
            }
            const std::size_t e = static_cast<std::size_t>(R) + 1;
            // The closing point lies one spacing north of the last node and carries the
            // southernmost value and curvature, giving y above the last node a bracket.
            if (Wrap && !Missing(ys[e - 1], MeshNodata)) {
                xs[e] = xs[e - 1] + SpacingY;
                ys[e] = ys[1];
                d[e] = d[1];
            } else {
                // Marks the extra entry as missing, so Value finds no bracket beyond the last
                // node.
                xs[e] = ys[e] = d[e] = Nodata;
            }
            int low = 1, high = 1, i = 2;
            for (int g = FirstAuxRow; g <= LastAuxRow; ++g) {
                // Without wrapping, row 21 of 21 lies at MinY and row 1 at 20 cells above it; with
                // wrapping all rows move up by one cell. y falls as g rises, so both searches move
                // in one direction.
                const double y = MinY + (AuxRows_ + w - g) * AuxCellSize;
                const std::size_t at = static_cast<std::size_t>(g) * stride + static_cast<std::size_t>(c);
                ColumnY[at] = y;
                if (R == 1) {
                    ColumnX[at] = MeshXAt(1, c);
                } else {
                    while (i < R && y < MeshYAt(i, c)) ++i;
                    // Mesh columns may be slanted, so the x of the column at this y is taken
                    // linearly between two mesh rows, and extended beyond the outermost ones.
                    // Equal y values would divide by zero.
                    const double y1 = MeshYAt(i - 1, c), y2 = MeshYAt(i, c);
                    const double x1 = MeshXAt(i - 1, c), x2 = MeshXAt(i, c);
                    ColumnX[at] = y2 == y1 ? x1 : x1 + (x2 - x1) * (y - y1) / (y2 - y1);
                }
                // Missing data enters with the mesh marker and leaves with the model's, which the
                // row pass has to expect.
                if (!Value(xs.data(), ys.data(), low, high, d.data(), y, MeshNodata, Nodata, R, ColumnValues[at],
                           localFailure) &&
                    c < localAt) {
                    localAt = c;
                    break;
                }
            }
        }
#pragma omp critical(tsplines_failure)
        if (localAt < failedAt) {
            failedAt = localAt;
            failure = localFailure;
        }
    }
    if (!failure.empty()) ThrowFatal(msg, failure, kSplineError);

    // ---- rows: each auxiliary row's spline across the columns, at the needed cells ----
    const double ySentinel = std::max(MeshNodata, Nodata);
#pragma omp parallel if (ParallelWorth(static_cast<long long>(C + LastAuxCol - FirstAuxCol + 1) * \
                                           (LastAuxRow - FirstAuxRow + 1)))
    {
        std::vector<double> xs(stride), ys(stride), d(stride), u(stride);
        std::string localFailure;
        int localAt = std::numeric_limits<int>::max();
#pragma omp for schedule(dynamic, 4)
        for (int g = FirstAuxRow; g <= LastAuxRow; ++g) {
            // An OpenMP loop cannot be left by break, so a thread that failed skips its remaining
            // rows.
            if (localAt != std::numeric_limits<int>::max()) continue;
            const std::size_t base = static_cast<std::size_t>(g) * stride;
            for (int c = 1; c <= C; ++c) {
                xs[static_cast<std::size_t>(c)] = ColumnX[base + static_cast<std::size_t>(c)];
                ys[static_cast<std::size_t>(c)] = ColumnValues[base + static_cast<std::size_t>(c)];
            }
            bool ok = true;
            int c = 1;
            while (ok && c <= C) {
                // ySentinel is the larger of the two markers, so either one splits the row into
                // separately fitted runs.
                if (Missing(ys[static_cast<std::size_t>(c)], ySentinel)) {
                    d[static_cast<std::size_t>(c)] = Nodata;
                    ++c;
                    continue;
                }
                const int c1 = c;
                while (c <= C && !Missing(ys[static_cast<std::size_t>(c)], ySentinel)) ++c;
                const int c2 = c - 1;
                int fitLast = c2;
                if (Wrap && c2 == C) {
                    // Column C + 1 of the regular mesh, repeating the last value. Unlike in
                    // PrepareColumns its derivative stays in d, where Value needs it.
                    xs[static_cast<std::size_t>(C) + 1] = OriginX + C * SpacingX;
                    ys[static_cast<std::size_t>(C) + 1] = ys[static_cast<std::size_t>(C)];
                    fitLast = C + 1;
                }
                ok = Derivatives(xs.data(), ys.data(), c1, fitLast, d.data(), kFreeSlope, kFreeSlope, u.data(),
                                 localFailure);
            }
            const std::size_t e = static_cast<std::size_t>(C) + 1;
            // Without this the extra entry would hold zeros or the previous row's data and pass
            // for a valid node.
            if (ok && !(Wrap && !Missing(ys[e - 1], ySentinel))) xs[e] = ys[e] = d[e] = Nodata;
            int low = 1, high = 1;
            for (int k = FirstAuxCol; ok && k <= LastAuxCol; ++k) {
                const std::size_t at = AuxIndex(g, k);
                // Unneeded cells are skipped without harm to the bracket, since x rises with k and
                // the hunt catches up.
                if (!NeededCells[at]) continue;
                // the centre of auxiliary column k under the mapping of points to columns
                const double x = MinX + (k - 0.5) * AuxCellSize;
                // The markers are the other way round from the column pass: gaps leave as
                // MeshNodata, which CopyToModelGrid tests for.
                ok = Value(xs.data(), ys.data(), low, high, d.data(), x, Nodata, MeshNodata, C, AuxResult[at],
                           localFailure);
            }
            if (!ok) localAt = g;
        }
#pragma omp critical(tsplines_failure)
        if (localAt < failedAt) {
            failedAt = localAt;
            failure = localFailure;
        }
    }
    if (!failure.empty()) ThrowFatal(msg, failure, kSplineError);
    CopyToModelGrid(result);
}

void TSplines::CopyToModelGrid(double** result) {
#pragma omp parallel for schedule(static) if (ParallelWorth(static_cast <long long>(GridRows) * GridCols))
    for (int r = 1; r <= GridRows; ++r) {
        double* out = result[r];
        // A null row pointer leaves that row out.
        if (!out) continue;
        for (int c = 1; c <= GridCols; ++c) {
            const int64_t i =
                CellAux[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(GridCols) + static_cast<std::size_t>(c - 1)];
            // validity of the coordinates is in CellAux since construction; only the mask can change
            const bool valid = i >= 0 && (!CellMask || CellMask[r][c] > Nodata + 0.01);
            const double v = valid ? AuxResult[static_cast<std::size_t>(i)] : Nodata;
            // Turns the mesh marker into the model's; a cell that already holds Nodata comes out
            // as Nodata either way.
            out[c] = Missing(v, MeshNodata) ? Nodata : v;
        }
    }
}
