// Grids in netCDF files, through netcdf-cxx4.
#include "framework/netcdfgrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <netcdf>

#include "framework/errors.h"
#include "framework/stringutil.h"
#include "framework/valuerange.h"

using namespace netCDF;

namespace {

// Both writer and reader report netCDF failures under this code; a malformed input specification
// uses the next one instead.
constexpr int kNetCdfError = 26;
constexpr int kSpecError = 50;
constexpr int kTooManyFiles = 1100;
constexpr int kDeflateLevel = 9;

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Shuffling is off and deflate is on at kDeflateLevel. The dimensions must already be defined in
// the file before a variable can use them.
NcVar AddCompressed(NcFile& f, const std::string& name, const NcType& type, const std::vector<NcDim>& dims) {
    NcVar v = f.addVar(name, type, dims);
    v.setCompression(false, true, kDeflateLevel);
    return v;
}

// Dimension order is (t, x, y), so y varies fastest in the stored data, the same order as the
// in-memory grid. The three dimensions are looked up by name, so the file must already have been
// set up by the first branch of WriteGrid.
NcVar AddGridVariable(NcFile& f, const std::string& name, bool doubles, double missing) {
    // ncDouble and ncFloat have different classes, so the casts give both branches one common
    // reference type.
    const NcType& type = doubles ? static_cast<const NcType&>(ncDouble) : static_cast<const NcType&>(ncFloat);
    NcVar v = AddCompressed(f, name, type, {f.getDim("t"), f.getDim("x"), f.getDim("y")});
    v.putAtt("missing_value", ncDouble, missing);
    return v;
}

// Writes one time slice. doubleFlag picks the source array, and only that one is read, so the
// other pointer may be null. The array holds ncols * nrows values column by column: with 3 rows,
// column 1 and row 2 sit at index 1 * 3 + 2 = 5.
void PutSlice(NcVar& v, std::size_t t, int doubleFlag, const double* d, const float* s, int nrows, int ncols) {
    const std::vector<std::size_t> start = {t, 0, 0};
    const std::vector<std::size_t> count = {1, static_cast<std::size_t>(ncols), static_cast<std::size_t>(nrows)};
    if (doubleFlag) {
        v.putVar(start, count, d);
    } else {
        v.putVar(start, count, s);
    }
}

// A double attribute of the variable by exact name.
bool DoubleAttribute(const NcVar& v, const char* name, double& value) {
    const auto atts = v.getAtts();
    const auto it = atts.find(name);
    if (it == atts.end() || it->second.getAttLength() < 1) return false;
    // getValues fills in the whole attribute, so the buffer has to match its length even though
    // only the first value is used.
    std::vector<double> values(it->second.getAttLength());
    it->second.getValues(values.data());
    value = values[0];
    return true;
}

}  // namespace

std::string NetCdfFileName(const std::string& gridPath) { return gridPath + ".nc"; }

// Takes the last path component, cuts it at its first dot and drops underscores and hyphens:
// "out/prec_grid.asc" becomes "precgrid".
std::string NetCdfVariableName(const std::string& gridPath) {
    const std::size_t slash = gridPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? gridPath : gridPath.substr(slash + 1);
    // The dot is searched only after the folders are gone, so a dot in a directory name does not
    // cut the result.
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    name.erase(std::remove_if(name.begin(), name.end(), [](char ch) { return ch == '_' || ch == '-'; }), name.end());
    return name;
}

// ---- writer ---------------------------------------------------------------------------------------

void NetCdfGridWriter::AddVariable(const std::string& file, const std::string& variable) {
    // The two lists are parallel: entry i of both together describes one variable, so they must
    // always grow together.
    VariableFiles.push_back(file);
    VariableNames.push_back(variable);
}

// The first write to a file creates it with its axes, a further write to a known variable appends
// a time slice, and a new variable in an existing file starts at slice 0. The file is closed again
// after each call. Any std::exception on the way, including the one for missing values, ends as a
// fatal error.
void NetCdfGridWriter::WriteGrid(int doubleFlag, const double* doubleValues, const float* singleValues,
                                 const std::string& file, const std::string& variable, double missingValue, int nrows,
                                 int ncols) {
    try {
        if ((doubleFlag && !doubleValues) || (!doubleFlag && !singleValues) || nrows < 1 || ncols < 1)
            throw std::runtime_error("no grid values");
        // Decided by what this writer has created, not by what is on disk, so a file left from an
        // earlier run is replaced at the first write.
        const bool created = std::find(CreatedFiles.begin(), CreatedFiles.end(), file) != CreatedFiles.end();
        bool known = false;
        for (std::size_t i = 0; i < VariableFiles.size() && !known; ++i)
            known = VariableFiles[i] == file && VariableNames[i] == variable;
        if (!created) {
            NcFile f(file, NcFile::replace, NcFile::nc4);
            CreatedFiles.push_back(file);
            AddVariable(file, variable);
            const NcDim dx = f.addDim("x", static_cast<std::size_t>(ncols));
            const NcDim dy = f.addDim("y", static_cast<std::size_t>(nrows));
            // Without a size the dimension is unlimited, which is what lets later calls append
            // slices.
            const NcDim dt = f.addDim("t");
            // Coordinates are spaced by CellSize. With 3 rows, YOrigin 100 and CellSize 10, ys
            // becomes 120, 110, 100.
            std::vector<double> xs(static_cast<std::size_t>(ncols)), ys(static_cast<std::size_t>(nrows));
            for (int i = 0; i < ncols; ++i) xs[static_cast<std::size_t>(i)] = XOrigin + i * CellSize;
            // y index 0 is the northernmost row
            for (int j = 0; j < nrows; ++j) ys[static_cast<std::size_t>(j)] = YOrigin + (nrows - 1) * CellSize - j * CellSize;
            NcVar vx = AddCompressed(f, "x", ncDouble, {dx});
            vx.putAtt("units", "m East of reference point");
            vx.putVar(xs.data());
            NcVar vy = AddCompressed(f, "y", ncDouble, {dy});
            vy.putAtt("units", "m North of reference point");
            vy.putVar(ys.data());
            NcVar vt = f.addVar("t", ncDouble, dt);
            const double t0 = 0;
            vt.putVar({0}, &t0);
            if (HasLatitudes) {
                // Latitudes and longitudes have no time dimension and are written only here, on
                // creation. Their values must be in the same x-first order as the grid.
                NcVar v = AddCompressed(f, "lat", ncDouble, {dx, dy});
                v.putAtt("units", "degrees north");
                v.putVar(Latitudes);
            }
            if (HasLongitudes) {
                NcVar v = AddCompressed(f, "lon", ncDouble, {dx, dy});
                v.putAtt("units", "degrees east");
                v.putVar(Longitudes);
            }
            NcVar g = AddGridVariable(f, variable, doubleFlag != 0, missingValue);
            PutSlice(g, 0, doubleFlag, doubleValues, singleValues, nrows, ncols);
            // Closing explicitly lets an error while flushing reach the handler below; the
            // destructor would not pass it on.
            f.close();
        } else if (known) {
            NcFile f(file, NcFile::write);
            // The length must be taken before the write to t, because that write extends the
            // dimension. After one slice n is 1, so time value 1 and the grid both go to index 1.
            const std::size_t n = f.getDim("t").getSize();
            const double tn = static_cast<double>(n);
            f.getVar("t").putVar({n}, &tn);
            NcVar g = f.getVar(variable);
            PutSlice(g, n, doubleFlag, doubleValues, singleValues, nrows, ncols);
            f.close();
        } else {
            AddVariable(file, variable);
            NcFile f(file, NcFile::write);
            NcVar g = AddGridVariable(f, variable, doubleFlag != 0, missingValue);
            PutSlice(g, 0, doubleFlag, doubleValues, singleValues, nrows, ncols);
            f.close();
        }
    } catch (const std::exception& e) {
        ThrowFatal(Log, "error creating " + file + " for writing in netCDF: " + e.what(), kNetCdfError);
    }
}

// ---- reader ---------------------------------------------------------------------------------------

NetCdfGridReader::NetCdfGridReader(diagnostics_stream* log) : Log(log) {}

NetCdfGridReader::~NetCdfGridReader() { CloseAll(); }

// CurrentFile points into an object owned by OpenFiles, so it is reset together with the map. Each
// close has its own handler so that one failure does not keep the rest from being closed.
void NetCdfGridReader::CloseAll() {
    for (auto& f : OpenFiles) {
        try {
            f.second->close();
        } catch (const std::exception&) {  // a file only read from loses nothing when closing fails
        }
    }
    OpenFiles.clear();
    CurrentFile = nullptr;
}

// Reads one slice named by spec, such as "rain.nc<prec>3" for file rain.nc, variable prec and time
// index 3. Values come back column by column with the northernmost row first, matching the
// writer's layout.
void NetCdfGridReader::ReadGrid(std::string& spec, std::vector<double>& values, int& nrows, int& ncols,
                                double nodataValue) {
    const std::size_t lt = spec.find('<'), gt = spec.find('>');
    if (lt == std::string::npos || gt == std::string::npos || lt == 0 || gt == 0 || gt < lt)
        ThrowFatal(Log, "Give netcdf input files as filename<varname>timestep.", kSpecError);
    const std::string file = spec.substr(0, lt);
    const std::string variable = spec.substr(lt + 1, gt - lt - 1);
    // the time index is a whole number of its own (none written: the first slice); a fraction or text glued
    // to it would otherwise read another slice than the one meant
    const std::string stepText = spec.substr(gt + 1);
    const std::size_t from = stepText.find_first_not_of(" \t\r\n");
    int step = 0;
    WholeNumberFault fault = WholeNumberFault::None;
    if (from != std::string::npos && WholeNumberValue(stepText.c_str(), step, "", &fault) == 0)
        ThrowFatal(Log,
                   "time index of " + variable + " in file " + file + ": " +
                       teval::NotWholeText(WordAt(stepText.c_str()), fault, std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max()),
                   kSpecError);
    // The caller's string is reduced to the bare file name from here on, even if a later check
    // fails.
    spec = file;
    if (variable.empty()) ThrowFatal(Log, "No variable name given for reading from netCDF.", kNetCdfError);
    if (step < 0)
        ThrowFatal(Log, "negative time index " + std::to_string(step) + " for " + variable + " in file " + file,
                   kNetCdfError);
    std::string shapeError;
    try {
        auto it = OpenFiles.find(file);
        if (it == OpenFiles.end()) {
            if (OpenFiles.size() >= kMaxOpenFiles)
                ThrowFatal(Log,
                           "more than 200 different netCDF files can not be hold open at the same time. If you read "
                           "time series of input grids from netCDF, please put all the single nc files into one "
                           "large file or into some groups of files",
                           kTooManyFiles);
            // Files stay open for later calls and are looked up by the exact path text. If opening
            // throws, nothing has been inserted in the map.
            it = OpenFiles.emplace(file, std::make_unique<NcFile>(file, NcFile::read)).first;
        }
        CurrentFile = it->second.get();
        const NcVar var = CurrentFile->getVar(variable);
        if (var.isNull())
            ThrowFatal(Log, "cannot find variable " + variable + " in file " + file + " for reading from netCDF.",
                       kNetCdfError);

        // The two grid dimensions: the ones whose names contain "x" and "y" (an exact name first).
        const std::vector<NcDim> dims = var.getDims();
        const std::size_t rank = dims.size();
        int xDim = -1, yDim = -1;
        // Only the last two dimensions are tested by name; with three, the first is taken as time
        // whatever it is called. For (t, y, x) this gives xDim 2 and yDim 1.
        if (rank == 2 || rank == 3) {
            const std::size_t a = rank - 2, b = rank - 1;
            const std::string na = dims[a].getName(), nb = dims[b].getName();
            if (nb == "x" || (na != "x" && Contains(nb, "x") && Contains(na, "y"))) {
                xDim = static_cast<int>(b);
                yDim = static_cast<int>(a);
            } else if (na == "x" || (Contains(na, "x") && Contains(nb, "y"))) {
                xDim = static_cast<int>(a);
                yDim = static_cast<int>(b);
            }
        }
        // xDim and yDim are set together, so testing one covers both.
        if (xDim < 0) {
            shapeError = "variable " + variable + " in file " + file +
                         " is no grid: it needs dimensions (t, y, x) or (t, x, y), or (y, x) or (x, y), named with "
                         "\"x\" and \"y\"";
        } else if (rank == 2 && step != 0) {
            shapeError = "variable " + variable + " in file " + file + " has no time dimension: time index " +
                         std::to_string(step) + " cannot be read";
        }
        if (!shapeError.empty()) throw std::runtime_error(shapeError);
        const NcDim& dimX = dims[static_cast<std::size_t>(xDim)];
        const NcDim& dimY = dims[static_cast<std::size_t>(yDim)];
        const std::size_t nx = dimX.getSize(), ny = dimY.getSize();
        // Dividing instead of multiplying avoids overflow in the check. With ny 1000, nx may be at
        // most 1000000, which also keeps both sizes and their product within int.
        if (nx == 0 || ny == 0 || nx > 1000000000 / std::max<std::size_t>(ny, 1))
            throw std::runtime_error("grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " cells in " +
                                     variable);
        // Negative steps were rejected earlier, so the cast cannot wrap.
        if (rank == 3 && static_cast<std::size_t>(step) >= dims[0].getSize())
            throw std::runtime_error("time index " + std::to_string(step) + " beyond the " +
                                     std::to_string(dims[0].getSize()) + " slices of " + variable);

        // Packed data is unpacked as raw * scale + offset: raw 200 with scale 0.1 and offset 5
        // gives 25. Without these attributes values stay unchanged.
        double scale = 1, offset = 0;
        for (const auto& att : var.getAtts()) {
            if (att.second.getAttLength() < 1) continue;
            double v = 0;
            if (Contains(att.first, "scale_factor")) {
                att.second.getValues(&v);
                scale = v;
            } else if (Contains(att.first, "add_offset")) {
                att.second.getValues(&v);
                offset = v;
            }
        }
        double fill = 0, missing = 0;
        const bool hasFill = DoubleAttribute(var, "_FillValue", fill);
        const bool hasMissing = DoubleAttribute(var, "missing_value", missing);

        // South first when the y coordinates rise (compared as read, not truncated), or without them.
        bool ascending = true;
        // The coordinate variable is the one sharing the y dimension's name. Its first two entries
        // are enough to tell the direction.
        const NcVar yVar = CurrentFile->getVar(dimY.getName());
        if (!yVar.isNull() && ny >= 2 && yVar.getDimCount() == 1) {
            double y01[2] = {0, 0};
            yVar.getVar({0}, {2}, y01);
            ascending = y01[1] >= y01[0];
        }

        std::vector<double> raw(nx * ny);
        std::vector<std::size_t> start(rank, 0), count(rank, 1);
        if (rank == 3) start[0] = static_cast<std::size_t>(step);
        // Extents are placed by dimension position, so raw arrives in the file's own order with
        // the last dimension varying fastest.
        count[static_cast<std::size_t>(xDim)] = nx;
        count[static_cast<std::size_t>(yDim)] = ny;
        var.getVar(start, count, raw.data());

        nrows = static_cast<int>(ny);
        ncols = static_cast<int>(nx);
        // Cells skipped in the loop below keep this value.
        values.assign(nx * ny, nodataValue);
        const bool xFirst = xDim < yDim;
        for (std::size_t ix = 0; ix < nx; ++ix)
            for (std::size_t r = 0; r < ny; ++r) {
                // For rising y the rows are flipped: with ny 3, output row 0 takes file index 2.
                const std::size_t iy = ascending ? ny - 1 - r : r;
                // With nx 2 and ny 3, the cell ix 1, iy 0 is at raw[3] when x comes first and at
                // raw[1] when y does.
                const double v = xFirst ? raw[ix * ny + iy] : raw[iy * nx + ix];
                // Fill and missing values are compared before scaling, as they are stored in
                // packed form. NaN needs its own test because it equals nothing, itself included.
                if (std::isnan(v) || (hasFill && v == fill) || (hasMissing && v == missing)) continue;
                values[ix * ny + r] = v * scale + offset;
            }
    } catch (const exceptions::NcException& e) {
        // NcException derives from std::exception, not std::runtime_error, so it needs a handler
        // separate from the one for the checks above.
        ThrowFatal(Log,
                   "exception occured when reading from netCDF file " + file + ". Internal message is: " + e.what(),
                   kNetCdfError);
    } catch (const std::runtime_error& e) {
        ThrowFatal(Log, "error reading netCDF file " + file + ": " + e.what(), kNetCdfError);
    }
}
