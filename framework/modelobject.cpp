/*
 * Holds the state a model run shares: control-file settings, process rank, NetCDF reader and
 * writer, dates, grid geometry and running statistics. The constructor with arguments takes the
 * settings and opens the way for messages, while the default one leaves the NetCDF helpers to be
 * made on first use. The error methods write a FATAL entry if there is a message stream and then
 * throw a ModelError with their code. Statistics are gathered in order: reset with the nodata
 * value, add values one at a time, then read the results.
 */
#include "framework/modelobject.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "framework/parallel.h"

modelobject::modelobject() = default;

// The cell-count, halo and HRU vectors are kept as pointers, so the caller must keep them alive as
// long as this object uses them. The unnamed int is ignored.
modelobject::modelobject(diagnostics_stream* ds, const std::string& controlFileName, int, char writeAscii,
                         char writeDouble, char writeNetcdf, const std::string& inputDirectory,
                         const std::string& outputDirectory, const std::vector<int64_t>* processCellCounts,
                         const std::vector<HaloDescriptor>* haloSend,
                         const std::vector<HaloDescriptor>* haloReceive, int hruSwitch,
                         const std::vector<HruRecord>* hruData)
    : ControlFileName(controlFileName),
      WriteAsciiGrids(writeAscii),
      WriteDoubleGrids(writeDouble),
      WriteNetcdfGrids(writeNetcdf),
      OutputDirectory(outputDirectory),
      InputDirectory(inputDirectory),
      ProcessCellCounts(processCellCounts),
      HaloSendDescriptors(haloSend),
      HaloReceiveDescriptors(haloReceive),
      HruSwitch(hruSwitch),
      HruData(hruData) {
    // A base-class member, so it cannot stand in the initializer list; it must be set before the
    // length check and the NetCDF helpers, which use it.
    msg = ds;
    if (ControlFileName.size() > kPathLimit) {
        ThrowFatal(msg, "error in control file, control-file name longer than 2400 characters; " + ControlFileName,
                   errcode::ControlFile);
    }
    Rank = teval::parallel::Rank();
    ProcessCount = teval::parallel::Size();
    NetCdfWriter_ = std::make_unique<NetCdfGridWriter>(msg);
    NetCdfReader_ = std::make_unique<NetCdfGridReader>(msg);
}

NetCdfGridWriter& modelobject::NetCdfWriter() {
    if (!NetCdfWriter_) NetCdfWriter_ = std::make_unique<NetCdfGridWriter>(msg);
    return *NetCdfWriter_;
}

NetCdfGridReader& modelobject::NetCdfReader() {
    if (!NetCdfReader_) NetCdfReader_ = std::make_unique<NetCdfGridReader>(msg);
    return *NetCdfReader_;
}

modelobject::~modelobject() = default;

void modelobject::WriteLogLine(const std::string& text) {
    if (Rank != 0) return;
    std::FILE* f = std::fopen("modell_0.log", "a");
    if (!f) return;  // the plain log is a convenience; a run does not fail for it
    std::time_t now = std::time(nullptr);
    char buf[64];
    // If the time cannot be formatted, the lone line end is stripped below and the stamp is empty.
    std::string stamp = ctime_r(&now, buf) ? buf : "\n";  // 24 characters and a line end
    if (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
    std::fprintf(f, "%s\n: %s\n", stamp.c_str(), text.c_str());
    std::fclose(f);
}

void modelobject::SetEndDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    EndDate.year = year;
    EndDate.month = month;
    EndDate.day = day;
    EndDate.hour = hour;
    EndDate.minute = minute;
    // The key is derived from the five fields, so changing EndDate elsewhere would leave it stale.
    EndDateKey = DateKey(year, month, day, hour, minute);
}

// Takes minute first and year last, the reverse of SetEndDate; swapped arguments would compile
// unnoticed.
void modelobject::SetCurrentDate(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    CurrentDate.minute = minute;
    CurrentDate.hour = hour;
    CurrentDate.day = day;
    CurrentDate.month = month;
    CurrentDate.year = year;
}

void modelobject::ThrowControlFileError(const std::string& a, const std::string& b) {
    if (msg) {
        *msg << "FATAL: error in control file, " << a << "; " << b << "not found!";
        if (!SectionReading.empty()) *msg << " (section " << SectionReading << ")";
        *msg << "[end-entry]";
    }
    throw ModelError(errcode::ControlFile);
}

void modelobject::ThrowWriteError(const std::string& file, int code) {
    if (msg) *msg << "FATAL: write error " << file << " ! (" << code << ")" << "[end-entry]";
    throw ModelError(errcode::WriteError);
}

void modelobject::ThrowReadError(const std::string& file, int code) {
    if (msg) *msg << "FATAL: read error " << file << " ! (" << code << ")" << "[end-entry]";
    throw ModelError(errcode::ReadError);
}

void modelobject::ResetStatistics(double nodataValue) {
    StatCount = StatMin = StatMax = StatSum = StatSumSq = 0;
    StatThreshold = nodataValue;
}

void modelobject::AddToStatistics(double x, double w) {
    // With nodata -9999, a value of -9998 is skipped and -9997 counts. The negated test also drops
    // NaN.
    if (!(x > StatThreshold + 1)) return;
    // the first value sets minimum and maximum, whatever its weight (a cell-area weight is rarely 1)
    const bool first = StatCount == 0;
    StatCount += w;
    StatSum += w * x;
    StatSumSq += w * x * x;
    if (first) {
        StatMin = StatMax = x;
    } else if (x < StatMin) {
        StatMin = x;
    } else if (x > StatMax) {
        StatMax = x;
    }
}

void modelobject::GetStatistics(double& count, double& min, double& max, double& sum, double& mean, double& stddev) {
    count = StatCount;
    min = StatMin;
    max = StatMax;
    sum = StatSum;
    mean = StatCount > 0 ? StatSum / StatCount : -9999;
    // StatCount is the sum of the weights, not the number of values. Values 2, 4 and 6 of weight 1
    // give (56 - 12 * 12 / 3) / 2 = 4, a deviation of 2.
    if (StatCount > 2) {
        double variance = (StatSumSq - StatSum * StatSum / StatCount) / (StatCount - 1);
        // rounding can make a constant field's variance slightly negative: its deviation is 0
        stddev = variance > 0 ? std::sqrt(variance) : 0.0;
    } else {
        stddev = -9999;
    }
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
    // Equal abscissas would divide by zero below. Otherwise (0, 10) and (10, 20) at x = 4 give 6 +
    // 8 = 14; an x outside the two points extrapolates.
    if (x2 == x1) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

void modelobject::DeleteModule() {
    // Makes repeated calls harmless.
    if (deleted_) return;
    deleted_ = true;
    if (msg) *msg << "DEBUG: deleting module " << ModuleName << "[end-entry]";
    ControlFile.Close();
    // Tests the pointer itself, since the accessor would create a reader only to close it.
    if (NetCdfReader_) NetCdfReader_->CloseAll();
    SectionName.clear();
    TextBuffer.clear();
}

void modelobject::SetInputGeoReference(double x, double y, double cs, double** grid) {
    InputXOrigin = x;
    InputYOrigin = y;
    InputCellSize = cs;
    InputReferenceGrid = grid;
}

void modelobject::SetGeometry(int cols, int rows, double xll, double yll, double cs, double nodataValue) {
    ncols = cols;
    nrows = rows;
    xllcorner = xll;
    yllcorner = yll;
    cellsize = cs;
    nodata = nodataValue;
}

// Joins without adding a separator, so the directory must end in one: "in/" and "a.asc" give
// "in/a.asc". Paths starting with "/" or "~" ignore the directory. The home directory is filled in
// after joining, so a "~/" in the directory is expanded too; "~name/x" stays as it is.
void modelobject::MakeFullPath(const std::string& directory, std::string& path) {
    if (!directory.empty() && !path.empty() && path[0] != '/' && path[0] != '~') path = directory + path;
    else if (!directory.empty() && path.empty()) path = directory;
    // a leading "~" is the user's home directory, as in a shell
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char* home = std::getenv("HOME");
        if (home && *home) path = std::string(home) + path.substr(1);
    }
}

