// Methods 7 and 8: the stations arranged into a mesh of columns and the bicubic spline over it,
// fed with the station values of every step.
#include <deque>

#include "meteo/meteoint.h"

using teval::meteo::StationFile;

namespace {

// Half-width of a search window as a fraction of the mean station distance: with mean distances of
// 1000 to the right and 800 above, the next station down is sought within 250 to either side and
// 600 to 1000 below.
constexpr double kWindow = 0.25;
// The spline's own gap marker: every missing station value reaches it as this.
constexpr double kSplineNodata = -9999;

}  // namespace

bool meteointerpol::AnyNonZero(const int* a, int n) const {
    for (int i = 1; i <= n; ++i)
        if (a[i] != 0) return true;
    return false;
}

// Builds the columns one by one from the leftmost unplaced station, following its neighbours down
// and then up, and fills the mesh only when all columns are equally long. The mean distances must
// be set before, since the windows are measured in them.
void meteointerpol::StationsToMesh(int file) {
    const StationFile& f = StationFiles.at(static_cast<std::size_t>(file));
    const RotatedFrame& fr = Frames.at(static_cast<std::size_t>(file));
    const std::vector<double>& rx = fr.X.empty() ? f.X : fr.X;
    const std::vector<double>& ry = fr.Y.empty() ? f.Y : fr.Y;
    const int n = f.StationCount;
    const double h = MeanDistanceRight, m = MeanDistanceAbove;

    std::vector<int> unplaced(static_cast<std::size_t>(n) + 1, 1);
    unplaced[0] = 0;
    std::vector<std::deque<int>> columns;
    auto below = [&](int s) {
        return FindStationInWindow(rx[s], ry[s], -kWindow * h, kWindow * h, -(1 + kWindow) * m, -(1 - kWindow) * m);
    };
    auto above = [&](int s) {
        return FindStationInWindow(rx[s], ry[s], -kWindow * h, kWindow * h, (1 - kWindow) * m, (1 + kWindow) * m);
    };
    // Each pass places at least its start station, so there are at most n passes.
    while (AnyNonZero(unplaced.data(), n)) {
        int start = 0;
        double smallest = 1e40;
        for (int i = 1; i <= n; ++i)
            if (unplaced[static_cast<std::size_t>(i)] && rx[static_cast<std::size_t>(i)] < smallest) {
                smallest = rx[static_cast<std::size_t>(i)];
                start = i;
            }
        if (start == 0) break;  // coordinates that compare with nothing cannot be placed
        std::deque<int> column{start};
        unplaced[static_cast<std::size_t>(start)] = 0;
        // only the first station of a window counts: a placed one ends the walk
        for (int k = below(column.back()); k > 0 && unplaced[static_cast<std::size_t>(k)]; k = below(k)) {
            column.push_back(k);
            unplaced[static_cast<std::size_t>(k)] = 0;
        }
        // The front is still the start station here, since the walk down only appended; the deque
        // thus runs from the highest y to the lowest.
        for (int k = above(column.front()); k > 0 && unplaced[static_cast<std::size_t>(k)]; k = above(k)) {
            column.push_front(k);
            unplaced[static_cast<std::size_t>(k)] = 0;
        }
        // Start stations come in ascending x, which makes the order of finding the order of the
        // mesh columns.
        columns.push_back(std::move(column));
    }
    // stations left unplaced (coordinates that compare with nothing) or none at all: no regular mesh
    bool regular = !columns.empty() && !columns.front().empty() && !AnyNonZero(unplaced.data(), n);
    for (const auto& c : columns) regular = regular && c.size() == columns.front().size();
    if (!regular)
        ThrowFatal(msg,
                   "Error converting the station coordinates into a grid:\nThe actual version of Teval-Ryx "
                   "accepts only station meshs\nwith an equal number of more or less equally spaced stations\nin "
                   "each column, whereas the total number of both, rows \nand columns, are each virtually "
                   "unlimited\n",
                   70);

    const int R = static_cast<int>(columns.front().size()), Q = static_cast<int>(columns.size());
    Mesh.Rows = R;
    Mesh.Cols = Q;
    for (MeshMatrix* mm : {&Mesh.X, &Mesh.Y, &Mesh.Station, &Mesh.Values, &Mesh.Derivatives}) mm->Allocate(R, Q);
    for (int q = 1; q <= Q; ++q)
        for (int r = 1; r <= R; ++r) {
            // A column {5, 2, 9} puts station 5 into mesh row 1 and station 9 into row 3; the
            // deque counts from 0, the mesh from 1.
            const int s = columns[static_cast<std::size_t>(q - 1)][static_cast<std::size_t>(r - 1)];
            Mesh.X.Get()[r][q] = rx[static_cast<std::size_t>(s)];
            Mesh.Y.Get()[r][q] = ry[static_cast<std::size_t>(s)];
            Mesh.Station.Get()[r][q] = s;
        }

    // the spline object sees the own rows as its rows 1..n
    const int own = std::max(0, LastRow - FirstRow + 1);
    // The views hold row pointers, not copies: with FirstRow = 11, v[1] is grid[11], so whatever
    // is written through SplineResultView lands in ResultGrid itself.
    auto view = [&](double** grid, std::vector<double*>& v) {
        v.assign(static_cast<std::size_t>(own) + 1, nullptr);
        for (int k = 1; k <= own && grid; ++k) v[static_cast<std::size_t>(k)] = grid[FirstRow + k - 1];
    };
    view(InterpolationX, SplineCellX);
    view(InterpolationY, SplineCellY);
    view(ZoneGrid, SplineMask);
    view(ResultGrid, SplineResultView);
    if (Section.Method == 8) {
        const std::size_t width = static_cast<std::size_t>(ncols) + 1;
        // One flat block for the own rows, with column 0 of each row unused. The pointers set
        // below point into it, so it must not be resized while they are in use.
        SecondSplineData.assign(static_cast<std::size_t>(own) * width, nodata);
        SecondSplineView.assign(static_cast<std::size_t>(own) + 1, nullptr);
        for (int k = 1; k <= own; ++k)
            SecondSplineView[static_cast<std::size_t>(k)] = SecondSplineData.data() + static_cast<std::size_t>(k - 1) * width;
    }
    Splines = std::make_unique<TSplines>(Mesh.X.Get(), Mesh.Y.Get(), SplineCellX.data(), SplineCellY.data(), R,
                                         Mesh.X.At(R, 1), Mesh.Y.At(R, 1), h, m, kSplineNodata, xllcorner, yllcorner,
                                         cellsize, Q, own, ncols, nodata, Section.AnisotropySlope, 1.0, 0,
                                         SplineMask.data());
    Splines->SetMessageStream(msg);
}

// Station values are looked up by the numbers stored in the mesh, so a second file must list the
// same stations in the same order; CheckSecondStationFile enforces that at construction.
void meteointerpol::SplineOfFile(int file, std::vector<double*>& target) {
    const StationFile& f = StationFiles.at(static_cast<std::size_t>(file));
    const double bound = Section.Nodata;
    double** values = Mesh.Values.Get();
    for (int r = 1; r <= Mesh.Rows; ++r)
        for (int q = 1; q <= Mesh.Cols; ++q) {
            const double v = f.Values[static_cast<std::size_t>(Mesh.Station.At(r, q))];
            // a missing value is a gap whatever the section's bound: -nodata - 1 may lie above the marker
            values[r][q] = v >= -bound ? v : kSplineNodata;
        }
    // Both calls share the derivative matrix, so the preparation has to run first, and again for
    // the values of each step.
    Splines->PrepareColumns(values, Mesh.Derivatives.Get());
    Splines->InterpolateToGrid(values, Mesh.Derivatives.Get(), target.data());
}

void meteointerpol::SplinePass() {
    const int m = Section.Method;
    if ((m != 7 && m != 8) || !Splines) return;
    // with one value everywhere the cell loop writes it (or keeps the grid without any): no pass,
    // which would overwrite the kept grid
    if (StationFiles[0].AllEqual) return;
    SplineOfFile(0, SplineResultView);
    if (m == 8) SplineOfFile(1, SecondSplineView);
}

// Method 7 returns the spline of file 0; method 8 adds the spline of file 1 times z, so d = 5 and
// g = 0.01 at z = 500 give 10. Where a spline left nodata, the StationIdw value serves instead;
// one below -Section.Nodata is still returned, after the warning.
double meteointerpol::SplineCellValue(int row, int col, double x, double y, double z) {
    const double d = ResultGrid[row][col];
    if (Section.Method == 8 && d != nodata) {
        // Same layout as in StationsToMesh: with FirstRow = 11 and ncols = 100, row 12 and column
        // 3 give 1 * 101 + 3 = 104.
        const double g = SecondSplineData[static_cast<std::size_t>(row - FirstRow) * (static_cast<std::size_t>(ncols) + 1) +
                                          static_cast<std::size_t>(col)];
        if (g != nodata) return d + g * z;
    } else if (Section.Method == 7 && d != nodata) {
        return d;
    }
    const double w = StationIdw(x, y);
    if (w < -Section.Nodata) WarnNoStation(row, x, y);
    return w;
}

// The spline object goes first, since it was built with pointers into the mesh and the views. The
// rows of SplineResultView belong to ResultGrid; clearing the view drops only the pointers.
void meteointerpol::ReleaseSplines() {
    Splines.reset();
    Mesh = StationMesh{};
    for (auto* v : {&SplineCellX, &SplineCellY, &SplineMask, &SplineResultView, &SecondSplineView}) v->clear();
    SecondSplineData.clear();
}
