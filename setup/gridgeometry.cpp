// Model geometry: the header of the zone grid, cell sizes and relative cell areas, cell
// coordinates, the global maximum of a grid and the radiation-correction method.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/gridformat.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "setup/defltuzr.h"
#include "setup/submodelsection.h"

namespace {
// Establishes the model's cell geometry in stages that build on each other. The zone grid's header
// fixes the dimensions and the mean cell size. CheckCellSizes then completes whichever of the x
// size, y size and relative area grids were not supplied, and MakeCoordinateGrids sums those sizes
// into coordinates, so it has to run after CheckCellSizes for variable cells to count. Registry
// entry 1, the zone grid, decides throughout which cells belong to the model, and the others are
// set to nodata. The remaining functions scan a process's own rows and reduce the result over the
// processes.
const char* const kRegistryFullText = "no free grid found in memory (at position 1000)";

// Geometry the model can hold: whole rows and columns that fit an int, a positive cell size.
constexpr int64_t kMaxDimension = 10000000;
}  // namespace

// The first bytes decide between ascii and binary; a binary file is tried as doubles and then as
// floats. The output arguments are set once the geometry has passed its check. Failures end in
// ThrowFatal with code 21 for opening, 22 for content and 23 for closing.
void defaultini::ReadGridHeader(int& cols, int& rows, double& xll, double& yll, double& cs, double& nodataValue) {
    teval::SigintGuard quiet;
    std::string file = (*Registry)[1].FileName.value_or(std::string());
    // the zone grid is read from the same place as the grid reader will read it
    MakeFullPath(InputDirectory, file);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) ThrowFatal(msg, "error opening " + file, 21);
    // Closes the raw file handle before throwing, since no destructor would do it. The code after
    // each call relies on fail not returning.
    auto fail = [&](const std::string& text) {
        std::fclose(f);
        ThrowFatal(msg, text, 22);
    };
    // Counted from 1 like GridHeader, so h[0] stays unused. An ascii header fills 1 to 6 and
    // leaves 7 to 12 at zero.
    double h[13] = {0};
    char head[4] = {0, 0, 0, 0};
    // keys in capitals too: the grid reader reads such a file, so its geometry must be readable
    const bool ascii =
        std::fread(head, 1, 4, f) == 4 && (std::memcmp(head, "ncol", 4) == 0 || std::memcmp(head, "NCOL", 4) == 0);
    std::rewind(f);
    if (ascii) {
        // The keyword is skipped unread, so the position of a line decides its meaning: columns,
        // rows, x corner, y corner, cell size, nodata.
        for (int i = 1; i <= 6; ++i)
            if (std::fscanf(f, "%*s%lf", &h[i]) != 1) fail("error reading " + file);
    } else {
        double d[12];
        const std::size_t nd = std::fread(d, sizeof(double), 12, f);
        teval::FixByteOrder(d, nd);
        std::rewind(f);
        // The sixth value serves as the type marker: it reads as -9999 when the right number type
        // is assumed. The test on nd comes first, because d[5] is unset in a shorter file.
        if (nd >= 6 && d[5] == -9999.0) {
            if (nd < 12) fail("error reading double value from the header of " + file);
            for (int i = 0; i < 12; ++i) h[i + 1] = d[i];
        } else {
            float fl[6];
            const std::size_t nf = std::fread(fl, sizeof(float), 6, f);
            teval::FixByteOrder(fl, nf);
            std::rewind(f);
            if (nf < 6 || fl[5] != -9999.0f)
                fail("could not recognise file format (ascii, float or double) for " + file);
            // Read one at a time so that the message for a file that is too short can name the
            // value that is missing.
            for (int i = 1; i <= 12; ++i) {
                float v = 0;
                if (std::fread(&v, sizeof(float), 1, f) != 1)
                    fail("error reading double value #" + std::to_string(i) + " from the header of " + file);
                teval::FixByteOrder(&v, 1);
                h[i] = v;
            }
        }
    }
    // a damaged header must not turn into an absurd allocation later
    const int64_t c = teval::HeaderCount(h[1], kMaxDimension), r = teval::HeaderCount(h[2], kMaxDimension);
    // Written as a negated list of requirements, so a NaN fails as well: every comparison with it
    // is false.
    if (!(c >= 1 && r >= 1 && std::isfinite(h[3]) && std::isfinite(h[4]) && h[5] > 0 && std::isfinite(h[5]) &&
          std::isfinite(h[6])))
        fail("invalid geometry (ncols, nrows or cellsize) in the header of " + file);
    // Copied after the checks, so a rejected file leaves the previous GridHeader in place.
    for (int i = 1; i <= 12; ++i) GridHeader[i] = h[i];
    cols = static_cast<int>(c);
    rows = static_cast<int>(r);
    xll = h[3];
    yll = h[4];
    cs = h[5];
    nodataValue = h[6];
    if (std::fclose(f) != 0) ThrowFatal(msg, "error closing grid " + file, 23);
}

int defaultini::GetRadiationCorrectionMethod() {
    FindSection("[radiation_correction]", 1);
    return ReadValue(RadiationCorrectionMethod, teval::setup::SubModelSectionRangeTable().method);
}

// Relative area is x size times y size over the squared mean size, and each cell's missing values
// follow from the given ones. With cellsize 100 and x size 50 alone, y becomes 100 and the area 50
// * 100 / 10000 = 0.5. Given x size 50 and area 0.5, y is 10000 * 0.5 / 50 = 100.
void defaultini::CheckCellSizes() {
    int first = 1, last = nrows;
    GridWindow(first, last);
    const std::string zoneFile = (*Registry)[1].FileName.value_or(std::string());
    double** zone = (*Registry)[1].Grid;

    CellSizeXIndex = FindGridIndex("CellSizeX", 0);
    CellSizeXRead = CellSizeXIndex > 0;
    CellSizeX = CellSizeXRead ? (*Registry)[CellSizeXIndex].Grid
                              : CreateDerivedGrid("CellSizeX", zoneFile, ".intern.csx", ".intern.csx", first, last,
                                                  CellSizeXIndex, kRegistryFullText);
    CellSizeYIndex = FindGridIndex("CellSizeY", 0);
    CellSizeYRead = CellSizeYIndex > 0;
    CellSizeY = CellSizeYRead ? (*Registry)[CellSizeYIndex].Grid
                              : CreateDerivedGrid("CellSizeY", zoneFile, ".intern.csy", ".intern.csy", first, last,
                                                  CellSizeYIndex, kRegistryFullText);
    // Has to be recorded before CreateDerivedGrid sets the pointer, or a created grid would pass
    // for a given one.
    RelCellAreaRead = RelCellArea != nullptr;
    if (RelCellAreaRead) {
        RelCellAreaIndex = GetGridIndex("RelCellArea");
    } else {
        RelCellArea = CreateDerivedGrid("RelCellArea", zoneFile, ".intern.rca", ".intern.rca", first, last,
                                        RelCellAreaIndex, kRegistryFullText);
        // With no size given, the loop below takes both sizes from the area, so the area needs a
        // value first. If a size was read, the loop computes the area itself.
        if (!CellSizeXRead && !CellSizeYRead)
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c) RelCellArea[r][c] = zone[r][c] != nodata ? 1.0 : nodata;
    }
    if (msg)
        *msg << "Checking cell sizes for variable Cells..."
             << "[end-entry]";

    auto fileOf = [&](int index) { return (*Registry)[index].FileName.value_or(std::string()); };
    // The callbacks dereference msg, so they run inside the null check; the error is thrown with
    // or without a message stream.
    auto fatal = [&](auto&& write) {
        if (msg) {
            *msg << "FATAL: ";
            write();
            *msg << "[end-entry]";
        }
        throw ModelError(66);
    };
    const double cs2 = cellsize * cellsize;
    double** X = CellSizeX;
    double** Y = CellSizeY;
    double** R = RelCellArea;
    for (int r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // Applies to grids that were read in as well: their values outside the zones are
            // overwritten in memory.
            if (zone[r][c] == nodata) {
                X[r][c] = Y[r][c] = R[r][c] = nodata;
                continue;
            }
            if (CellSizeXRead) {
                if (X[r][c] == 0)
                    fatal([&] {
                        *msg << "cell size in x direction is zero at row " << r << ", column " << c
                             << ",\nread from file " << fileOf(CellSizeXIndex) << "\n";
                    });
                if (CellSizeYRead) {
                    const double v = X[r][c] * Y[r][c] / cs2;
                    if (RelCellAreaRead) {
                        // The tolerance is absolute: a computed 0.5 against a given 0.50002
                        // already stops the run.
                        if (std::fabs(R[r][c] - v) > 0.00001)
                            fatal([&] {
                                *msg << "Cell size Y (" << Y[r][c] << ", from " << fileOf(CellSizeYIndex)
                                     << ") times\ncell size X (" << X[r][c] << ", from " << fileOf(CellSizeXIndex)
                                     << ") \ndivided by the mean cell area is " << v
                                     << " and differs from \nthe relative grid cell size " << R[r][c] << " (from "
                                     << fileOf(RelCellAreaIndex) << ") by more than 0.001%%\n";
                            });
                    } else {
                        R[r][c] = v;
                    }
                } else if (RelCellAreaRead) {
                    Y[r][c] = cs2 * R[r][c] / X[r][c];
                } else {
                    // neither the other size nor the area is known: the other size is the mean one
                    Y[r][c] = cellsize;
                    R[r][c] = X[r][c] * cellsize / cs2;
                }
            } else if (CellSizeYRead) {
                if (Y[r][c] == 0)
                    fatal([&] {
                        *msg << "cell size in y direction is zero at row " << r << ", column " << c
                             << ",\nread from file " << fileOf(CellSizeYIndex);
                    });
                if (RelCellAreaRead) {
                    X[r][c] = cs2 * R[r][c] / Y[r][c];
                } else {
                    X[r][c] = cellsize;
                    R[r][c] = Y[r][c] * cellsize / cs2;
                }
            } else {
                // The area alone gives no shape, so the cell is taken as square: area 0.25 with
                // cellsize 100 gives sqrt(2500) = 50 both ways.
                X[r][c] = Y[r][c] = std::sqrt(cs2 * R[r][c]);
            }
        }
    }
    // Grids that were supplied are not written again.
    if (!RelCellAreaRead) WriteGridOnce(RelCellAreaIndex);
    if (!CellSizeXRead) WriteGridOnce(CellSizeXIndex);
    if (!CellSizeYRead) WriteGridOnce(CellSizeYIndex);
}

// Fills a regular raster first and replaces it by accumulated sizes where the cells vary.
void defaultini::MakeCoordinateGrids() {
    const int first = FirstRow, last = LastRow;
    const std::string zoneFile = (*Registry)[1].FileName.value_or(std::string());
    double** zone = (*Registry)[1].Grid;
    CoordX =
        CreateDerivedGrid("CoordX", zoneFile, ".intern.cx", ".intern.cx", first, last, CoordXIndex, kRegistryFullText);
    CoordY =
        CreateDerivedGrid("CoordY", zoneFile, ".intern.cy", ".intern.cy", first, last, CoordYIndex, kRegistryFullText);
    for (int r = last; r >= first; --r) {
        for (int c = 1; c <= ncols; ++c) {
            CoordX[r][c] = xllcorner + (c - 1) * cellsize;
            // Row 1 is the northernmost: with 10 rows of 100, row 10 lies at yllcorner and row 1
            // at yllcorner + 900.
            CoordY[r][c] = yllcorner + (nrows - r) * cellsize;
        }
    }
    // Cells without a size count with the mean one, so that a sum can cross a gap; adding nodata
    // itself would shift every coordinate behind it.
    if (RelCellArea && CellSizeX && CellSizeY) {
        // variable cells: coordinates accumulate the cell sizes from the west and from the south
        auto size = [&](double v) { return v > nodata ? v : cellsize; };
        const int L = last;
        // Starts at column 2 at the earliest, because each value needs its western neighbour and
        // columns count from 1.
        for (int c = std::max(RowExtents[L].first + 1, 2); c <= ncols; ++c)
            CoordX[L][c] = CoordX[L][c - 1] + size(CellSizeX[L][c - 1]);
        // Runs northwards, because a row's y coordinate is that of the row below plus that row's
        // height.
        for (int r = L - 1; r >= first; --r) {
            CoordX[r][1] = xllcorner;
            for (int c = 2; c <= ncols; ++c) {
                CoordX[r][c] = CoordX[r][c - 1] + size(CellSizeX[r][c - 1]);
                CoordY[r][c] = CoordY[r + 1][c] + size(CellSizeY[r + 1][c]);
            }
        }
        // the sums run over the whole grid: process 0 holds it, the others take their rows from it
        SendWindowRows(CoordX, first, last, "CoordX");
        SendWindowRows(CoordY, first, last, "CoordY");
    }
    // Masking comes last: the sums above need coordinates in cells outside the zones too.
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] == nodata) CoordX[r][c] = CoordY[r][c] = nodata;
    WriteGridOnce(CoordXIndex);
    WriteGridOnce(CoordYIndex);
}

// Starting from nodata means that a grid without any larger value returns nodata. The reduction is
// collective, so all processes have to call this together.
double defaultini::GetGlobalGridMaximum(int index) {
    double** g = (*Registry)[index].Grid;
    double m = nodata;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c)
            if (g[r][c] > m) m = g[r][c];
    return teval::parallel::AllReduceMaxDouble(m);
}

void defaultini::WarnMissingElevations() {
    // such a cell would enter the elevation regressions with an elevation of nodata metres
    MissingElevation = MissingElevations{};
    double** zone = (*Registry)[1].Grid;
    double** elevation = (*Registry)[2].Grid;
    if (!zone || !elevation) return;
    int64_t missing = 0;
    int64_t first = -1;  // row-major position of the first such cell of this process
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) {
            // A NaN elevation fails the comparison and so counts as missing.
            if (zone[r][c] == nodata || elevation[r][c] > nodata) continue;
            // the row windows of the processes may share rows: a cell counts with its own process
            if (MPIRegions && (!MPIRegions[r] || MPIRegions[r][c] != Rank)) continue;
            ++missing;
            // Counts from 0: with 50 columns, row 3 and column 7 give 2 * 50 + 6 = 106. Cells are
            // visited in this order, so the first hit is the smallest.
            if (first < 0) first = static_cast<int64_t>(r - 1) * ncols + (c - 1);
        }
    missing = teval::parallel::AllReduceSumInt64(missing);
    // the smallest position over the processes, as the largest of its negatives
    const double none = -static_cast<double>(nrows) * ncols - 1;
    // First hits at 106 and 40 enter as -106 and -40; the maximum -40 leads back to position 40.
    const double lead = teval::parallel::AllReduceMaxDouble(first < 0 ? none : -static_cast<double>(first));
    if (missing <= 0) return;
    const int64_t position = static_cast<int64_t>(-lead);
    MissingElevation.count = missing;
    // Reverses the numbering: 106 / 50 = 2 gives row 3, and the remainder 6 gives column 7.
    MissingElevation.row = static_cast<int>(position / ncols) + 1;
    MissingElevation.column = static_cast<int>(position % ncols) + 1;
    if (msg)
        *msg << "WARNING: " << static_cast<long long>(missing) << " cells of the domain have no elevation (nodata in "
             << "the elevation model)"
             << "[end-entry]";
}

// Entry 0 of the table is not a land use, hence the size has to exceed 1.
std::string defaultini::ElevationUse() const {
    if (LanduseLayerCount > 0 && LanduseTable.size() > 1) return "the land-use parameters (altitude correction)";
    return std::string();
}
