// GIF images and netCDF variables as model grids: reading, placing on the model grid, and the
// netCDF forms of the grid and stack writers.
#include <cmath>
#include <vector>

#include "framework/gifreader.h"
#include "framework/gridfileio.h"
#include "framework/gridformat.h"
#include "framework/modelobject.h"
#include "framework/rowteam.h"

namespace gio = teval::gridio;

namespace {

constexpr double kMissing = -9999.0;
// ReadGridImage takes a netCDF grid as having no geo-reference when both origins and the cell size
// hold this value.
constexpr double kNoGeoReference = 9999.0;
// Where a GIF image lies when its geo-reference was never given.
constexpr double kGifDefaultX = 255000, kGifDefaultY = -160000, kGifDefaultCellSize = 1000;

// Values in the column-first order of the netCDF interface: (c - 1) * nrows + (r - 1).
template <typename T>
void Flatten(double** grid, int nrows, int ncols, double nodata, std::vector<T>& out) {
    out.resize(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols));
#pragma omp parallel for schedule(static) if (static_cast <long long>(nrows) * ncols > teval::kParallelCells) num_threads(teval::TeamSize(static_cast<long long>(nrows) * ncols))
    for (int c = 1; c <= ncols; ++c) {
        // With 3 rows, row 1 of column 2 lands at index 3. Each column is its own stretch of out,
        // so the threads never write to the same element.
        T* column = out.data() + static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(nrows);
        for (int r = 1; r <= nrows; ++r) {
            // A null grid or a null row comes out as nodata cells instead of being dereferenced.
            const double* row = grid ? grid[r] : nullptr;
            column[r - 1] = static_cast<T>(row ? row[c] : nodata);
        }
    }
}

}  // namespace

// Both branches let the mask win: where InputReferenceGrid is -9999 or less, the target takes the
// mask's value, not the source's. The rows of target must exist already.
void modelobject::PlaceOnModelGrid(double** source, int rows, int cols, double x, double y, double cs,
                                   double** target) {
    double** mask = InputReferenceGrid;
    // The comparison is exact; the slightest difference in origin or cell size leads to
    // resampling.
    if (rows == nrows && cols == ncols && x == xllcorner && y == yllcorner && cs == cellsize) {
        // resampling a grid onto itself would spread every missing cell onto its neighbours
        for (int r = 1; r <= nrows; ++r) {
            const double* maskRow = mask ? mask[r] : nullptr;
            for (int c = 1; c <= ncols; ++c)
                target[r][c] = maskRow && maskRow[c] <= kMissing ? maskRow[c] : source[r][c];
        }
        return;
    }
    GifReader::ResampleToGrid(source, 1, cols, 1, rows, x, y, cs, xllcorner, yllcorner, cellsize, target, 1, ncols, 1,
                              nrows, mask);
}

// The image or netCDF variable is first read into a grid of its own size and then brought onto the
// model grid; after that its missing cells become nodata and, for fill modes 1 and 2, are handed
// on for filling. spec is used for netCDF only, gifBytes for GIF only.
void modelobject::ReadGridImage(bool gif, const std::string& spec, const std::string& path, double**& grid,
                                int fillMode, int allocate, int log, double defaultValue, int neighbourFilling,
                                const std::vector<uint8_t>& gifBytes) {
    const double geometry[6] = {static_cast<double>(ncols), static_cast<double>(nrows), xllcorner, yllcorner,
                                cellsize, nodata};
    // Positions 1 to 6 take the model's own geometry, because the target has that geometry
    // whatever size the source has.
    std::copy(geometry, geometry + 6, GridHeader + 1);

    std::unique_ptr<OwnedGrid> allocated;
    double** target = grid;
    if (allocate) {
        // The new grid belongs to allocated until the release at the end, so the caller's pointer
        // is unchanged if an exception leaves the function early.
        allocated = std::make_unique<OwnedGrid>(*this, nrows, ncols);
        target = allocated->get();
    } else {
        bool ok = target != nullptr;
        for (int r = 1; ok && r <= nrows; ++r) ok = target[r] != nullptr;
        if (!ok)
            ThrowFatal(msg, "error reading grid " + path + " no memory allocated (pointer given to function is NULL)",
                       gio::kReadError);
    }

    std::string shown = path;
    if (gif) {
        int width = 0, height = 0;
        if (!GifReader::SizeOf(gifBytes.data(), gifBytes.size(), width, height))
            ThrowFatal(msg, "error reading GIF " + path + " (file ends inside the GIF header)", gio::kReadError);
        if (width < 1 || height < 1)
            ThrowFatal(msg, "error reading GIF " + path + " (empty logical screen)", gio::kReadError);
        // DecodeBytes fills a grid that must already have the screen's size, which is why SizeOf
        // comes first.
        OwnedGrid image(*this, height, width);
        try {
            GifReader::DecodeBytes(gifBytes.data(), gifBytes.size(), image.get(), width, height);
        } catch (const GifReader::DecodeError& e) {
            ThrowFatal(msg, "error reading GIF " + path + " (" + e.what() + ")", gio::kReadError);
        }
        // A member still 0 counts as not given. The default is stored in the member itself, so
        // later readers of the member see it too.
        if (InputXOrigin == 0) InputXOrigin = kGifDefaultX;
        if (InputYOrigin == 0) InputYOrigin = kGifDefaultY;
        if (InputCellSize == 0) InputCellSize = kGifDefaultCellSize;
        PlaceOnModelGrid(image.get(), height, width, InputXOrigin, InputYOrigin, InputCellSize, target);
        // Conversion comes after resampling, so colour indices are interpolated, not physical
        // values: halfway between cells of 100 and 200 the formula gets 150. GifMapping holds each
        // exponent before its factor, hence the swapped order.
        GifReader::ConvertValues(target, 1, ncols, 1, nrows, GifMapping[1], GifMapping[0], GifMapping[3],
                                 GifMapping[2], GifThreshold);
    } else {
        std::string buffer = spec;
        std::vector<double> values;
        int rows = 0, cols = 0;
        NetCdfReader().ReadGrid(buffer, values, rows, cols, kMissing);
        shown = buffer;
        OwnedGrid source(*this, rows, cols);
        double** s = source.get();
        for (int c = 1; c <= cols; ++c)
            for (int r = 1; r <= rows; ++r)
                s[r][c] = values[static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(rows) +
                                 static_cast<std::size_t>(r - 1)];
        // Assigning an empty vector frees the memory, which clear() would not, before the
        // resampling starts.
        values = std::vector<double>();
        // A cell size never set (0) is no geo-reference: resampling onto cells of size 0 has no meaning.
        const bool georeferenced = InputCellSize > 0 && (InputXOrigin != kNoGeoReference ||
                                                         InputYOrigin != kNoGeoReference ||
                                                         InputCellSize != kNoGeoReference);
        if (georeferenced) {
            // The half cell turns the centre of the corner cell into the lower-left corner that
            // PlaceOnModelGrid expects: 500 with cell size 1000 becomes 0.
            PlaceOnModelGrid(s, rows, cols, InputXOrigin - InputCellSize / 2, InputYOrigin - InputCellSize / 2,
                             InputCellSize, target);
        } else {
            // Without a geo-reference cells are copied one to one, which only works with equal
            // dimensions.
            if (rows != nrows || cols != ncols)
                ThrowFatal(msg,
                           "error assigning cell values from a netCDF file to Teval grids from file " + buffer +
                               ". number of columns (" + std::to_string(cols) + ") and/or rows (" +
                               std::to_string(rows) + ") in nc-file not matching those in Teval (" +
                               std::to_string(ncols) + " and " + std::to_string(nrows) + " resp.).\n" +
                               " If the error occurs in interpolation method 9, please define xllcorner, yllcorner "
                               "and cellsize in the x-, y- and z header rows of the input file for interpolation",
                           gio::kReadError);
            double** ref = InputReferenceGrid;
            // Here the mask is tested for equality with nodata; masked cells get -9999, which the
            // loop further down turns into nodata.
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) target[r][c] = ref && ref[r][c] == nodata ? kMissing : s[r][c];
        }
    }
    // cells without a value are missing in the model's own terms
    if (nodata != kMissing)
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (target[r][c] == kMissing) target[r][c] = nodata;

    // Holes hold nodata by now, the marker passed on to FillGridHoles.
    if (fillMode == 1 || fillMode == 2)
        FillGridHoles(target, shown, nodata, fillMode, log, defaultValue, neighbourFilling);
    if (allocated) grid = allocated->release();
}

void modelobject::SetNetCdfCoordinates(std::vector<double>& lat, std::vector<double>& lon) {
    lat.clear();
    lon.clear();
    // Entry 1 is read next, so the registry needs at least two entries. Leaving early gives empty
    // vectors, which the writers pass on as null pointers.
    if (!Registry || Registry->size() < 2) return;
    const GridRegistryEntry& e = (*Registry)[1];
    auto take = [&](char has, int index, std::vector<double>& out) {
        if (!has || index < 1 || index >= Registry->size()) return;
        double** g = (*Registry)[index].Grid;
        if (g) Flatten(g, nrows, ncols, nodata, out);
    };
    take(e.HasLatitude, e.LatitudeIndex, lat);
    take(e.HasLongitude, e.LongitudeIndex, lon);
}

void modelobject::WriteNetCdfGrid(const std::string& path, double** grid, bool doublePrecision) {
    NetCdfGridWriter& writer = NetCdfWriter();
    writer.SetGeoReference(xllcorner, yllcorner, cellsize);
    std::vector<double> lat, lon, d;
    std::vector<float> f;
    SetNetCdfCoordinates(lat, lon);
    // The writer gets pointers into the local vectors, so lat and lon must live until WriteGrid is
    // done; the pointers are set back to null afterwards because the writer outlasts this call.
    writer.SetLatitudes(lat.empty() ? nullptr : lat.data());
    writer.SetLongitudes(lon.empty() ? nullptr : lon.data());
    if (doublePrecision) {
        Flatten(grid, nrows, ncols, nodata, d);
    } else {
        Flatten(grid, nrows, ncols, nodata, f);
    }
    // Only the vector matching doublePrecision is filled; the other stays empty, so its pointer
    // must not be read.
    writer.WriteGrid(doublePrecision, d.data(), f.data(), NetCdfFileName(path), NetCdfVariableName(path), nodata,
                     nrows, ncols);
    writer.SetLatitudes(nullptr);
    writer.SetLongitudes(nullptr);
}

void modelobject::WriteNetCdfStack(const std::string& path, double*** stack, int levels, bool doublePrecision) {
    NetCdfGridWriter& writer = NetCdfWriter();
    writer.SetGeoReference(xllcorner, yllcorner, cellsize);
    std::vector<double> lat, lon, d;
    std::vector<float> f;
    SetNetCdfCoordinates(lat, lon);
    writer.SetLatitudes(lat.empty() ? nullptr : lat.data());
    writer.SetLongitudes(lon.empty() ? nullptr : lon.data());
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;  // the levels of a row's cells lie together
    if (doublePrecision) d.resize(cells);
    else f.resize(cells);
    // Each level is written by a WriteGrid call of its own, level 0 first, with the same file and
    // variable name; d or f is reused and fully overwritten each time.
    for (int k = 0; k <= levels; ++k) {
        for (int c = 1; c <= ncols; ++c)
            for (int r = 1; r <= nrows; ++r) {
                const std::size_t i = static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(nrows) +
                                      static_cast<std::size_t>(r - 1);
                // stack[r][1] is the start of row r's block. With levels = 2 there are 3 values
                // per cell, so column 3, level 1 is at 2 * 3 + 1 = 7. A null row gives nodata.
                const double v = stack && stack[r] ? stack[r][1][static_cast<std::size_t>(c - 1) * perCell + static_cast<std::size_t>(k)] : nodata;
                if (doublePrecision) d[i] = v;
                else f[i] = static_cast<float>(v);
            }
        writer.WriteGrid(doublePrecision, d.data(), f.data(), NetCdfFileName(path), NetCdfVariableName(path), nodata,
                         nrows, ncols);
    }
    writer.SetLatitudes(nullptr);
    writer.SetLongitudes(nullptr);
}
