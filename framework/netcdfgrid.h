#pragma once
// Grids in netCDF files. Arrays cross this interface ordered by column first: the value of row r
// (1 = northernmost) and column c lies at index (c - 1) * nrows + (r - 1).
#include <map>
#include <memory>
#include <string>
#include <vector>

class diagnostics_stream;
namespace netCDF {
class NcFile;
}

// "path" + ".nc".
std::string NetCdfFileName(const std::string& gridPath);
// The file name part of the path, cut before its first '.', without '_' and '-'.
std::string NetCdfVariableName(const std::string& gridPath);

// Writes each grid as the next time slice of a variable (dimensions t, x, y) of a netCDF-4 file;
// a file is replaced at this writer's first write to it in the run.
class NetCdfGridWriter {
public:
    explicit NetCdfGridWriter(diagnostics_stream* log) : Log(log) {}
    void SetGeoReference(double xOrigin, double yOrigin, double cellSize) {
        XOrigin = xOrigin;
        YOrigin = yOrigin;
        CellSize = cellSize;
    }
    // The arrays stay the caller's and must live until the next WriteGrid; null clears.
    void SetLatitudes(const double* values) {
        Latitudes = values;
        HasLatitudes = values != nullptr;
    }
    void SetLongitudes(const double* values) {
        Longitudes = values;
        HasLongitudes = values != nullptr;
    }
    void AddVariable(const std::string& file, const std::string& variable);
    // Values from doubleValues when doubleFlag is set, else from singleValues. FATAL 26 on any
    // netCDF failure.
    void WriteGrid(int doubleFlag, const double* doubleValues, const float* singleValues, const std::string& file,
                   const std::string& variable, double missingValue, int nrows, int ncols);

private:
    double XOrigin = 0, YOrigin = 0, CellSize = 1.0;
    diagnostics_stream* Log;
    bool HasLatitudes = false, HasLongitudes = false;
    const double* Latitudes = nullptr;
    const double* Longitudes = nullptr;
    std::vector<std::string> CreatedFiles, VariableFiles, VariableNames;
};

// Reads time slices of variables from netCDF files, which stay open (at most 200) until the reader
// is destroyed or closed.
class NetCdfGridReader {
public:
    static constexpr std::size_t kMaxOpenFiles = 200;

    explicit NetCdfGridReader(diagnostics_stream* log);
    ~NetCdfGridReader();
    NetCdfGridReader(const NetCdfGridReader&) = delete;
    NetCdfGridReader& operator=(const NetCdfGridReader&) = delete;

    // spec: "file<variable>step" (step 0-based, 0 when absent); on return it holds the file name.
    // Values equal to the variable's "_FillValue" or "missing_value" (before scale and offset), and
    // values that are not numbers, become nodataValue.
    void ReadGrid(std::string& spec, std::vector<double>& values, int& nrows, int& ncols,
                  double nodataValue = -9999.0);
    void CloseAll();
    std::size_t OpenFileCount() const { return OpenFiles.size(); }

private:
    std::map<std::string, std::unique_ptr<netCDF::NcFile>> OpenFiles;
    netCDF::NcFile* CurrentFile = nullptr;
    diagnostics_stream* Log;
};
