// The interpolation methods of a meteorological input at one point, and the geometry they need:
// mesh orientation, rotated coordinates, anisotropy, mean station distances and look-up stations.
#include <algorithm>
#include <cmath>

#include "meteo/meteoint.h"

using teval::meteo::StationFile;

namespace {
// A rotated frame is filled by PrepareAnisotropy, and just for methods with station files, so an
// empty vector means that no frame was made and the map coordinates apply. The result refers to
// one of the two arguments, which must outlive its use.
const std::vector<double>& OrMapFrame(const std::vector<double>& rotated, const std::vector<double>& map) {
    return rotated.empty() ? map : rotated;
}
}  // namespace

// ---- the stations of the step --------------------------------------------------------------------

void meteointerpol::CollectValidStations() {
    if (!UsesStationFiles(Section.Method)) return;
    const double bound = Section.Nodata;
    // Packs the stations that have a value into dense lists counted from 0, while the arrays of
    // the file count from 1. A position in a list is therefore no station number; the six vectors
    // of one list share their positions.
    for (int k = 0; k < StationFileCount; ++k) {
        const StationFile& f = StationFiles[static_cast<std::size_t>(k)];
        const std::vector<double>& rx = OrMapFrame(Frames[static_cast<std::size_t>(k)].X, f.X);
        const std::vector<double>& ry = OrMapFrame(Frames[static_cast<std::size_t>(k)].Y, f.Y);
        ValidStations& s = Valid[static_cast<std::size_t>(k)];
        // Without this the stations of an earlier step would stay in the lists and be weighed
        // again.
        for (auto* v : {&s.X, &s.Y, &s.RX, &s.RY, &s.Z, &s.V}) v->clear();
        for (int i = 1; i <= f.StationCount; ++i) {
            const std::size_t u = static_cast<std::size_t>(i);
            // The negated comparison drops NaN as well as values under -bound: with a bound of
            // 9990, -9999 is skipped and -25.3 is kept.
            if (!(f.Values[u] >= -bound)) continue;
            s.X.push_back(f.X[u]);
            s.Y.push_back(f.Y[u]);
            s.RX.push_back(rx[u]);
            s.RY.push_back(ry[u]);
            s.Z.push_back(f.Altitude[u]);
            s.V.push_back(f.Values[u]);
        }
    }
    // Taken from file 0 alone; the second file of methods 6 and 8 has no part in it.
    FirstValidValue = Valid[0].Count() > 0 ? Valid[0].V[0] : MissingValue();
}

// Overwrites the station values but not the packed copies in Valid: IDW and Thiessen see the
// change once CollectValidStations has run again, while Bilinear and RegressionFromStations read
// the file's values directly.
void meteointerpol::SetStationValues(int file, const std::vector<double>& values) {
    StationFile& f = StationFiles.at(static_cast<std::size_t>(file));
    // The shorter vector sets the end and index 0 is not a station: 4 entries given for 6 replace
    // indices 1 to 3, and 4 and 5 keep their old values.
    const std::size_t n = std::min(values.size(), f.Values.size());
    std::copy(values.begin() + 1, values.begin() + static_cast<std::ptrdiff_t>(n), f.Values.begin() + 1);
    // corrected values of one equal record need not be equal any more
    f.AllEqual = teval::meteo::AllValidEqual(f.Values.data(), f.StationCount, Section.Nodata) ? 1 : 0;
}

// ---- methods -------------------------------------------------------------------------------------

double meteointerpol::StationIdw(double x, double y) {
    // Below 1 the distances are taken in the rotated frame, so x and y must then be rotated
    // coordinates, as InterpolationX and InterpolationY hold them.
    return Section.AnisotropyRatio < 1 ? IDWAnisotropic(0, x, y) : IDW(0, x, y);
}

// Uses map coordinates and a ratio of 1.0 whatever the section says. Weighting must have been set
// by PrepareAnisotropy before the first call.
double meteointerpol::IDW(int file, double x, double y) {
    const ValidStations& s = Valid.at(static_cast<std::size_t>(file));
    return teval::meteo::InverseDistance(s.X.data(), s.Y.data(), s.V.data(), s.Count(), Weighting, 1.0, x, y,
                                         MissingValue());
}

// Works on RX and RY, so the point must have been turned by the same slope about the same corner
// as the stations. Without a rotation both hold the map coordinates.
double meteointerpol::IDWAnisotropic(int file, double x, double y) {
    const ValidStations& s = Valid.at(static_cast<std::size_t>(file));
    return teval::meteo::InverseDistance(s.RX.data(), s.RY.data(), s.V.data(), s.Count(), Weighting,
                                         Section.AnisotropyRatio, x, y, MissingValue());
}

double meteointerpol::Thiessen(int file, double x, double y) {
    const ValidStations& s = Valid.at(static_cast<std::size_t>(file));
    const int k = teval::meteo::NearestStation(s.X.data(), s.Y.data(), s.Count(), x, y, true);
    // A negative k means that no station was found; otherwise k counts within the packed list,
    // from 0.
    return k < 0 ? MissingValue() : s.V[static_cast<std::size_t>(k)];
}

// Moves the value of the nearest valid station of file 0 from that station's altitude to z. PType
// is set from the token that ends the parameter line of method 12.
double meteointerpol::ThiessenWithLapseRate(double x, double y, double z, double rate, double inversion,
                                            double upperRate) {
    const ValidStations& s = Valid[0];
    const int k = teval::meteo::NearestStation(s.X.data(), s.Y.data(), s.Count(), x, y, false);
    if (k < 0) return MissingValue();
    const double v = s.V[static_cast<std::size_t>(k)];
    if (Section.PType == 1 && v == 0) return 0;  // no precipitation stays none at any elevation
    return teval::meteo::LapseRateValue(v, s.Z[static_cast<std::size_t>(k)], z, rate, inversion, upperRate);
}

// The two unnamed arguments have no effect, since an input holds a single set of parameters.
// Section.Nodata is the bound for station values, nodata the mark of empty grid cells.
double meteointerpol::RegressionValue(int, int, double x, double y, double z) const {
    return teval::meteo::RegressionValue(Regression.Parameters, Section.Nodata, nodata, x, y, z);
}

teval::meteo::MeshCorners meteointerpol::GetCorners(int row, int col) const {
    // Default corners are returned for cells outside the window and as long as
    // ChooseLookUpStations has not run, which it does for methods 5 and 6.
    if (Corners.empty() || row < FirstRow || row > LastRow || col < 1 || col > ncols) return {};
    // Rows count from FirstRow and take ncols + 1 places each, so columns can count from 1: with
    // FirstRow 3 and ncols 10, row 4 and column 2 give 1 * 11 + 2 = 13. ChooseLookUpStations
    // stores with the same formula.
    return Corners[static_cast<std::size_t>(row - FirstRow) * static_cast<std::size_t>(ncols + 1) +
                   static_cast<std::size_t>(col)];
}

double meteointerpol::Bilinear(int file, int row, int col, double x, double y) {
    // both files of method 6 hold the same stations, so the corners and frame of file 0 serve both
    const RotatedFrame& fr = Frames[0];
    const StationFile& f = StationFiles.at(static_cast<std::size_t>(file));
    double value = 0;
    // The corners were chosen among the full station arrays. The packed lists do not fit them,
    // because their positions shift with each missing value.
    if (!fr.X.empty() && teval::meteo::BilinearInMesh(GetCorners(row, col), fr.X.data(), fr.Y.data(), f.Values.data(),
                                                      Section.Nodata, x, y, value))
        return value;
    // Reached without a frame or when the mesh gives no value; x and y are already in the frame
    // that this method expects.
    return IDWAnisotropic(file, x, y);
}

double meteointerpol::Determinant3(const double* a, const double* b, const double* c) const {
    return teval::meteo::Determinant3(a, b, c);
}

// Fits the parameters anew from the full station arrays and leaves them in Regression.Parameters,
// where RegressionValue and GetRegressionParameters read them.
void meteointerpol::RegressionFromStations(int file) {
    const StationFile& f = StationFiles.at(static_cast<std::size_t>(file));
    teval::meteo::RegressionSettings rs;
    rs.Lower = Section.LowerInversion;
    // For methods 10 and 11 the section keeps its upper inversion in InversionHeight, the field
    // that method 12 uses for its own height.
    rs.Upper = Section.InversionHeight;
    rs.Tolerance = Section.Tolerance;
    rs.Overlap = Section.Overlap;
    rs.ClusterRange = Section.ClusterRange;
    // This is -9999 when the parameter line had just five items.
    rs.UpperRate = Section.LapseRate;
    teval::meteo::RegressionFromStations(f.StationCount, f.Values.data(), f.Altitude.data(), f.X.data(), f.Y.data(),
                                         Section.Nodata, rs, Regression.Parameters);
}

void meteointerpol::GetRegressionParameters(int, double& lower, double& upper, double* intercepts,
                                            double* gradients) const {
    const int m = Section.Method;
    // Other methods report missing values, so that parameters left over in Regression are not
    // taken for theirs.
    const bool has = m == 2 || m == 3 || m == 10 || m == 11;
    const teval::meteo::RegressionParameters& p = Regression.Parameters;
    lower = has ? p.LowerInversion : MissingValue();
    upper = has ? p.UpperInversion : MissingValue();
    for (int i = 0; i < 4; ++i) {
        intercepts[i] = has ? p.Intercept[i] : MissingValue();
        gradients[i] = has ? p.Gradient[i] : MissingValue();
    }
}

// Replaces the intercepts, the gradients and the upper inversion; the lower inversion keeps its
// value. Both arrays must hold four numbers.
void meteointerpol::SetRegressionParameters(int, const double* intercepts, const double* gradients, double upper) {
    teval::meteo::RegressionParameters& p = Regression.Parameters;
    for (int i = 0; i < 4; ++i) {
        p.Intercept[i] = intercepts[i];
        p.Gradient[i] = gradients[i];
    }
    p.UpperInversion = upper;
}

// ---- geometry, once at construction ----------------------------------------------------------------

void meteointerpol::PrepareStationGeometry() {
    const int m = Section.Method;
    // The order matters: the mesh orientation sets slope and ratio, the slope then becomes
    // radians, and the grids and stations are rotated by it. The mean distances need the rotated
    // stations, and the look-up stations need all of these.
    FindMeshOrientation();
    // Both the slope of the section and that of the mesh are in degrees up to here: 45 becomes
    // about 0.785. Converting twice would turn the frame by a wrong angle.
    Section.AnisotropySlope *= teval::meteo::kDegreesToRadians;
    MakeRotatedCoordinateGrids();
    PrepareAnisotropy();
    CalcMeanStationDistances();
    if (m == 5 || m == 6) ChooseLookUpStations(StationFileCount);
    if (m == 7 || m == 8) StationsToMesh(0);
}

void meteointerpol::FindMeshOrientation() {
    const int m = Section.Method;
    if (m < 5 || m > 8) return;
    const StationFile& f = StationFiles[0];
    const teval::meteo::MeshOrientation o = teval::meteo::FindMeshOrientation(f.StationCount, f.X.data(), f.Y.data());
    // For methods 5 to 8 the station mesh itself decides, and the slope and ratio read from the
    // section are overwritten.
    Section.AnisotropySlope = o.SlopeDegrees;
    Section.AnisotropyRatio = o.Ratio;
}

void meteointerpol::MakeRotatedCoordinateGrids() {
    // At a ratio of 1 no grids are made, and InterpolationX and InterpolationY stay as they were.
    if (!(Section.AnisotropyRatio < 1) || !UsesStationFiles(Section.Method)) return;
    // each grid takes an entry found free
    auto make = [&](const std::string& name, double**& grid, int& index) {
        const int i = FindFreeGridIndex();
        if (i >= kRegistryFull)
            ThrowFatal(msg, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!",
                       errcode::RegistryFull);
        grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
        // Registering before the next search keeps the second grid from being given the same free
        // entry.
        RegisterGrid(i, name, grid, nullptr, 0, name, 0, FirstRow, LastRow);
        index = i;
    };
    make("CoordXRot_" + ModuleName, RotatedX, RotatedXIndex);
    make("CoordYRot_" + ModuleName, RotatedY, RotatedYIndex);
    const double slope = Section.AnisotropySlope;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Empty cells stay empty; rotating the mark would yield a number that looks like a
            // coordinate.
            if (CoordX[r][c] == nodata) {
                RotatedX[r][c] = RotatedY[r][c] = nodata;
                continue;
            }
            teval::meteo::RotatePoint(CoordX[r][c], CoordY[r][c], xllcorner, yllcorner, slope, RotatedX[r][c],
                                      RotatedY[r][c]);
        }
    InterpolationX = RotatedX;
    InterpolationY = RotatedY;
}

void meteointerpol::PrepareAnisotropy() {
    MeteoSection& s = Section;
    Weighting = teval::meteo::IdwWeighting::From(s.IdwWeight, s.MaxDistance);
    if (!UsesStationFiles(s.Method)) return;
    // The slope is in radians by now, hence the bound of half pi. The negated form refuses NaN
    // too.
    if (!(s.AnisotropySlope >= -teval::meteo::kGeometryHalfPi && s.AnisotropySlope <= teval::meteo::kGeometryHalfPi))
        ThrowFatal(msg, "anisotropy slope has to range from -90 to +90 degree \n", 54);
    if (!(s.AnisotropyRatio > 0 && s.AnisotropyRatio <= 1))
        ThrowFatal(msg, "ratio of anisotropy has to range from +1 to >0 liegen", 54);
    for (int k = 0; k < StationFileCount; ++k) {
        StationFile& f = StationFiles[static_cast<std::size_t>(k)];
        RotatedFrame& fr = Frames[static_cast<std::size_t>(k)];
        // The frame is filled even when nothing is rotated, because Bilinear and
        // ChooseLookUpStations use it without falling back to the map coordinates.
        fr.X = f.X;
        fr.Y = f.Y;
        for (int i = 1; i <= f.StationCount; ++i) {
            const std::size_t u = static_cast<std::size_t>(i);
            const double dx = f.X[u] - xllcorner, dy = f.Y[u] - yllcorner;
            // Distance from the corner (xllcorner, yllcorner) in map coordinates: 3000 m east and
            // 4000 m north of it give 5000.
            f.Distance[u] = std::sqrt(dx * dx + dy * dy);
            if (s.AnisotropyRatio < 1)
                teval::meteo::RotatePoint(f.X[u], f.Y[u], xllcorner, yllcorner, s.AnisotropySlope, fr.X[u], fr.Y[u]);
        }
    }
}

void meteointerpol::CalcMeanStationDistances() {
    if (msg)
        *msg << "calculating average horizontal and vertical distance to the next station..."
             << "[end-entry]";
    const StationFile& f = StationFiles[0];
    const RotatedFrame& fr = Frames[0];
    teval::meteo::MeanStationDistances(f.StationCount, OrMapFrame(fr.X, f.X).data(), OrMapFrame(fr.Y, f.Y).data(),
                                       MeanDistanceRight, MeanDistanceAbove);
    if (msg)
        *msg << "avg. horizontal distance: " << MeanDistanceRight << " m"
             << "[end-entry]"
             << "avg. vertical   distance: " << MeanDistanceAbove << " m"
             << "[end-entry]";
}

int meteointerpol::FindStationInWindow(double px, double py, double x0, double x1, double y0, double y1) const {
    const StationFile& f = StationFiles[0];
    const RotatedFrame& fr = Frames[0];
    return teval::meteo::FindStationInWindow(f.StationCount, OrMapFrame(fr.X, f.X).data(), OrMapFrame(fr.Y, f.Y).data(),
                                             px, py, x0, x1, y0, y1);
}

void meteointerpol::ChooseLookUpStations(int fileCount) {
    if (!MPIRegions)
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    const StationFile& f = StationFiles[0];
    const RotatedFrame& fr = Frames[0];
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    Corners.assign(static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)) * width, {});
    if (msg) *msg << "choosing look-up-stations...";
    for (int k = 0; k < fileCount; ++k) {
        for (int r = FirstRow; r <= LastRow; ++r) {
            if (msg) *msg << ".";
            // the files of one input hold the same stations: their corners are found once
            if (k > 0) continue;
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            // The extent of the row is clipped to columns 1 to ncols, so the index below stays
            // within Corners.
            for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
                // Cells outside the zones or belonging to another process keep default corners,
                // which saves the search for them.
                if (ZoneGrid[r][c] == nodata || (MPIRegions && MPIRegions[r][c] != Rank)) continue;
                Corners[static_cast<std::size_t>(r - FirstRow) * width + static_cast<std::size_t>(c)] =
                    teval::meteo::ChooseCorners(f.StationCount, fr.X.data(), fr.Y.data(), MeanDistanceRight,
                                                MeanDistanceAbove, InterpolationX[r][c], InterpolationY[r][c]);
            }
        }
        if (msg) *msg << "[end-entry]";
    }
}
