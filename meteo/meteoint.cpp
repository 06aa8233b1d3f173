// Construction and release of a meteorological input.
#include "meteo/meteoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "framework/parallel.h"

using teval::meteo::ReaderContext;
using teval::meteo::StationFile;

namespace {

// A number as "%<width>.<precision>f" prints it.
std::string Fixed(double v, int width, int precision) {
    // The width is a minimum, so 2 with width 4 and precision 1 becomes 2.0 after one blank; text
    // beyond 63 characters is cut instead of overrunning the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, precision, v);
    return buf;
}

// A date with every part set to the integer missing value of the input.
ModelDate MissingDate(double nodata) {
    // With nodata = 9998 the parts become -9999. The range test guards the cast, which is
    // undefined for a double beyond int64_t; a NaN fails the test too and gives 0.
    const double m = -nodata - 1;
    const int64_t v = (m > -9.2e18 && m < 9.2e18) ? static_cast<int64_t>(m) : 0;
    ModelDate d;
    // The minute stays 0; only hour, day, month and year carry the missing value.
    d.minute = 0;
    d.hour = d.day = d.month = d.year = v;
    return d;
}

}  // namespace

// Method 3 is also in UsesRegressionFile, so Construct runs both branches for it. No method
// outside 1..12 belongs to any of these groups.
bool meteointerpol::UsesStationFiles(int method) {
    return method == 1 || (method >= 3 && method <= 8) || (method >= 10 && method <= 12);
}
bool meteointerpol::UsesRegressionFile(int method) { return method == 2 || method == 3; }
bool meteointerpol::UsesGridList(int method) { return method == 9; }
bool meteointerpol::UsesStationAltitudes(int method) { return method >= 10 && method <= 12; }
bool meteointerpol::IsTemperature(const std::string& input) {
    return input == "temperature" || input == "temperature_14" || input == "temperature_night";
}

// The flags are derived from Section.Method, so the control section has to be read before a
// context is made, and a context made earlier does not follow a later change of the method.
ReaderContext meteointerpol::Context() const {
    ReaderContext ctx;
    ctx.Messages = msg;
    ctx.InputName = ModuleName;
    ctx.Nodata = Section.Nodata;
    ctx.StepMinutes = TimeStepMinutes;
    ctx.AltitudesUsed = UsesStationAltitudes(Section.Method);
    ctx.CoordinatesUsed = UsesStationFiles(Section.Method);
    ctx.Method = Section.Method;
    return ctx;
}

// In the outer handlers the members are already destroyed, so the release happens in the inner
// ones and the outer ones only set status. Reaching the end of such a handler of a constructor
// rethrows, so a failed construction reaches the caller both as a code in status and as an
// exception.
meteointerpol::meteointerpol(int& status, const MeteoInputSettings& s, const std::string& name, int resultIndex) try
    : modelobject(s.Messages, s.ControlFile, 0, s.WriteAsciiGrids, s.WriteDoubleGrids, s.WriteNetcdfGrids,
                  s.InputDirectory, s.OutputDirectory, s.ProcessCellCounts, s.HaloSend, s.HaloReceive, s.HruSwitch,
                  s.HruData) {
    status = 0;
    try {
        if (msg) *msg << "file meteoint.cpp, compiled at " << __DATE__ " " __TIME__ << "[end-entry]";
        if (name.size() > kGridNameLimit)
            ThrowFatal(msg,
                       "error in control file, name of a meteorological input longer than " +
                           std::to_string(kGridNameLimit) + " characters: " + name,
                       errcode::ControlFile);
        ModuleName = name;
        SectionName = "[" + name + "]";
        if (msg) *msg << "DEBUG: initializing interpolator for " << name << "[end-entry]";
        Construct(s, resultIndex);
    } catch (const ModelError&) {
        // The destructor does not run for an object whose constructor threw, so grids allocated
        // and registered so far must be given back here.
        ReleaseQuietly();
        throw;
    } catch (const std::bad_alloc&) {
        ReleaseQuietly();
        ThrowMemoryError(1);
    } catch (const std::exception& e) {
        ReleaseQuietly();
        ThrowFatal(msg, std::string("unexpected failure while initializing interpolator ") + name + ": " + e.what(),
                   errcode::NonCodeException);
    }
} catch (const ModelError& e) {
    status = e.code();
} catch (...) {
    status = errcode::NonCodeException;
}

// Does nothing more after DeleteModule, as ReleaseAll returns at once when released_ is set.
meteointerpol::~meteointerpol() { ReleaseQuietly(); }

// Where a failure is already on its way (or in a destructor), a further one is not reported.
void meteointerpol::ReleaseQuietly() noexcept {
    // The function is noexcept, so an exception that escaped it would end the program.
    try {
        ReleaseAll();
    } catch (...) {
    }
}

// The order matters: geometry and row window size the result grid, the control section gives the
// method that the later branches depend on, and the station files must be analysed before the
// warnings and the description use them. Whatever was allocated before a failure is released by
// the constructor's handlers.
void meteointerpol::Construct(const MeteoInputSettings& s, int resultIndex) {
    // settings of the driver
    Registry = s.Registry;
    MessageInterval = s.MessageInterval;
    min_to_int_end = s.MinutesToIntervalEnd > 0 ? s.MinutesToIntervalEnd : 0;
    IntervalEndShift = min_to_int_end / 60;
    TimeStepMinutes = s.TimeStepMinutes;
    TimeStepHours = s.TimeStepHours;
    SetGeometry(s.ncols, s.nrows, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
    SetRowWindow(s.FirstRow, s.LastRow);
    RowExtents = s.RowExtents;
    StartDate = s.Start;
    SetEndDate(s.End.year, s.End.month, s.End.day, s.End.hour, s.End.minute);
    ZoneRecords = s.ZoneRecords;
    ZoneCount = s.ZoneCount;
    OutputList = s.OutputList;
    StatisticLinks = s.StatisticLinks;
    StatisticLinkCount = s.StatisticLinkCount;
    LookUpStandardGrids();

    ReadControlSection();
    CreateResultGrid(resultIndex);
    if (Section.SzenUse == 1 && (Section.SzenMeth == 5 || Section.SzenMeth == 6)) {
        ScenarioMonth = static_cast<int>(StartDate.month);
        ReadScenarioGrid(ScenarioMonth);
    }

    // The dates hold the missing value until the branches below look for a start.
    const ModelDate missing = MissingDate(Section.Nodata);
    for (StationFile& f : StationFiles) f.Date = missing;
    CurrentDate.hour = missing.hour;
    CurrentDate.day = missing.day;
    CurrentDate.month = missing.month;
    CurrentDate.year = missing.year;

    const int m = Section.Method;
    if (UsesStationFiles(m)) {
        // The second file is compared as soon as it is analysed and before its start date is
        // sought, so differing stations end the construction first.
        for (int k = 0; k < StationFileCount; ++k) {
            AnalyseStationFile(k);
            if (k == 1) CheckSecondStationFile();
            FindStartDate(k);
        }
        PrepareStationGeometry();
        WarnStationsOutside();
        WarnStationAltitudes();
        CurrentDate = StationFiles[0].Date;
        // methods 10 and 11 have no regression until the first fit from the stations
        if (m == 10 || m == 11) Regression.Parameters.SetAll(MissingValue());
    }
    if (UsesRegressionFile(m)) {
        if (TimeStepMinutes < 60)
            ThrowFatal(msg,
                       "interpolation method 2 or 3 with externally prepared regression files does not work for time "
                       "steps less than one hour - please use interpolation methods 10 or 11 instead",
                       1302);
        FindStartDateInRegressionFile(1);
    }
    if (UsesGridList(m)) {
        GridList.CurrentName.clear();
        GridList.LastValidName.clear();
        StationFile& f = StationFiles[0];
        AnalyseStationFile(0);
        FindStartDateInGridList();
        // geo-reference of GIF grids: the first station column of header lines 3, 4 and 2
        const bool any = f.StationCount >= 1;
        // Without a station column the three values are 0, since the arrays then have no station 1
        // to read.
        SetInputGeoReference(any ? f.X[1] : 0.0, any ? f.Y[1] : 0.0, any ? f.Altitude[1] : 0.0, ZoneGrid);
        f.AllEqual = 0;
        CurrentDate = f.Date;
    }

    Finished = 0;
    // This check can come late because none of the method branches above takes a method outside
    // 1..12; the result grid that exists by now is freed by the constructor's handler.
    if (m < 1 || m > 12) {
        if (m == 0) Finished = 1;
        ThrowFatal(msg, "error! interpolation method has to range from 1..12 (here: " + std::to_string(m) + ")\n", 53);
    }
    Description = DescribeInput();
    CreateStatistics();
    // The grid is optional: index 0 means that none is registered. An input named temperature
    // looks for ScalingGrid_temperature.
    if (int i = FindGridIndex("ScalingGrid_" + ModuleName)) ScalingGrid = (*Registry)[i].Grid;
}

void meteointerpol::WarnStationsOutside() {
    const int m = Section.Method;
    // only the inverse distances have a search radius; a station beyond it from every cell gives no cell a
    // value (x and y swapped, or given in another system)
    if (!(m == 1 || m == 3 || m == 7 || m == 8 || m == 11) || !msg) return;
    // For weight 2 MaxDistance holds the squared distance, so 250000 stands for a radius of 500;
    // for any other weight it is the radius itself.
    const double radius = Section.IdwWeight == 2.0 ? std::sqrt(Section.MaxDistance) : Section.MaxDistance;
    // With xllcorner = 1000, 10 columns of 100 and a radius of 500, x may range from 500 to 2500.
    const double west = xllcorner - radius, east = xllcorner + ncols * cellsize + radius;
    const double south = yllcorner - radius, north = yllcorner + nrows * cellsize + radius;
    // The first file is enough: CheckSecondStationFile has already made sure that a second one has
    // the same coordinates.
    const StationFile& f = StationFiles[0];
    for (int k = 1; k <= f.StationCount; ++k) {
        const double x = f.X[static_cast<std::size_t>(k)], y = f.Y[static_cast<std::size_t>(k)];
        // The test asks for the inside, borders included, so a NaN coordinate fails it and is
        // warned about as well.
        if (x >= west && x <= east && y >= south && y <= north) continue;
        *msg << "WARNING: [" << ModuleName << "] station " << k << " of " << f.FileName << " at x = "
             << teval::RangeNumber(x) << ", y = " << teval::RangeNumber(y)
             << " lies outside the grid's extent widened by the maximum distance of " << teval::RangeNumber(radius)
             << " m (x " << teval::RangeNumber(west) << " to " << teval::RangeNumber(east) << ", y "
             << teval::RangeNumber(south) << " to " << teval::RangeNumber(north)
             << "): it reaches no cell (are its x and y swapped?)"
             << "[end-entry]";
    }
}

// With more than one process this is a collective step: the reductions below need every process to
// take part, so nothing ahead of them may return on one process alone.
void meteointerpol::WarnStationAltitudes() {
    if (!UsesStationAltitudes(Section.Method) || !ElevationGrid || !ZoneGrid) return;
    // the elevations of the basin's cells, over every process's rows
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double z = ElevationGrid[r][c];
            if (ZoneGrid[r][c] == nodata || z == nodata || !std::isfinite(z)) continue;
            lowest = std::min(lowest, z);
            highest = std::max(highest, z);
        }
    if (ProcessCount > 1) {
        const double most = std::numeric_limits<double>::max();
        // A process without a valid cell offers -most, which cannot win against a real elevation.
        // The minimum is found as the negated maximum of negated values: 300 and 450 give
        // max(-300, -450) = -300, hence 300.
        highest = teval::parallel::AllReduceMaxDouble(std::isfinite(highest) ? highest : -most);
        lowest = -teval::parallel::AllReduceMaxDouble(std::isfinite(lowest) ? -lowest : -most);
        // True when no process has a valid cell: highest is then -most and lowest is +most.
        if (highest < lowest) return;
    }
    // The message stream is tested only now, because a process without one still had to join the
    // reductions. An infinite lowest is left when a single process has no valid cell.
    if (!std::isfinite(lowest) || !msg) return;
    // a mountain station above the basin may be meant; 1000 m beyond the grid's range is most often an
    // altitude given in another unit or datum, which the elevation regression or the lapse rate carries
    // into every cell
    constexpr double kReach = 1000;
    for (int k = 0; k < StationFileCount; ++k) {
        const StationFile& f = StationFiles[static_cast<std::size_t>(k)];
        for (int i = 1; i <= f.StationCount; ++i) {
            const double z = f.Altitude[static_cast<std::size_t>(i)];
            // With cells from 200 to 1500 m, altitudes from -800 to 2500 m pass; a station at 2600
            // m is reported as 1100 m above the highest cell.
            if (z >= lowest - kReach && z <= highest + kReach) continue;
            const bool above = z > highest;
            *msg << "WARNING: [" << ModuleName << "] station " << i << " of " << f.FileName << " at the altitude "
                 << teval::RangeNumber(z) << " m lies " << teval::RangeNumber(above ? z - highest : lowest - z) << " m "
                 << (above ? "above the highest" : "below the lowest") << " cell of the grid ("
                 << teval::RangeNumber(above ? highest : lowest) << " m); interpolation method " << Section.Method
                 << " carries the altitude into every cell: is it the station's altitude in m?"
                 << "[end-entry]";
        }
    }
}

// Entries 1 and 2 of the registry are fixed places, the other grids are found by name. All these
// pointers are borrowed: ReleaseAll does not free them.
void meteointerpol::LookUpStandardGrids() {
    if (Registry) {
        ZoneGrid = (*Registry)[1].Grid;
        ElevationGrid = (*Registry)[2].Grid;
    }
    if (HruSwitch) {
        HruGrid = (*Registry)[GetGridIndex("HydrologicResponseUnits")].Grid;
        MasterHruGrid = (*Registry)[GetGridIndex("MasterHydrologicResponseUnits")].Grid;
    }
    int rel = FindGridIndex("RelCellArea");
    if (rel == 0)
        ThrowFatal(msg,
                   "\n-----------------------------------------------------------\nTeval-Ryx no longer works without "
                   "a RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso please "
                   "contact the author.\n-----------------------------------------------------------\n\n",
                   74);
    RelCellArea = (*Registry)[rel].Grid;
    CoordX = (*Registry)[GetGridIndex("CoordX")].Grid;
    CoordY = (*Registry)[GetGridIndex("CoordY")].Grid;
    // The plain cell coordinates serve as interpolation coordinates first; ReleaseAll returns to
    // them when it frees the rotated grids.
    InterpolationX = CoordX;
    InterpolationY = CoordY;
}

void meteointerpol::CreateResultGrid(int resultIndex) {
    // the grid reader fills whole grids on process 0
    const bool wholeGrid = Section.Method == 9 && ProcessCount > 1 && Rank == 0;
    // The bounds are kept as members because ReleaseAll must free the matrix with those it was
    // allocated with. For a grid of 100 rows, process 0 of a parallel run with method 9 holds rows
    // 1 to 100 even if its own rows end at 25.
    ResultFirstRow = wholeGrid ? 1 : FirstRow;
    ResultLastRow = wholeGrid ? nrows : LastRow;
    ResultGrid = matrix(ResultFirstRow, ResultLastRow, 1, ncols, nrows);
    // The proposed index is taken only if it lies in the registry and its entry is free; the range
    // tests stand first so that no entry outside is read.
    if (resultIndex < 1 || resultIndex >= kRegistryFull || !(*Registry)[resultIndex].IsFree())
        resultIndex = FindFreeGridIndex();
    RegisterGrid(resultIndex, Section.ResultFile, ResultGrid, nullptr, 0, ModuleName, Section.WriteCode, ResultFirstRow,
                 ResultLastRow);
    ResultIndex = resultIndex;
    for (int r = ResultFirstRow; r <= ResultLastRow; ++r)
        for (int c = 1; c <= ncols; ++c) ResultGrid[r][c] = nodata;
}

// Stations are compared number by number, so the same stations in another order are refused.
// SplineOfFile depends on this when it reads the second file with the mesh's station numbers.
void meteointerpol::CheckSecondStationFile() {
    const StationFile& a = StationFiles[0];
    const StationFile& b = StationFiles[1];
    const char* const head = "\n------- Error 73 in Interpolation input data ---------\n";
    const char* const tail =
        "These data has to be identical in both files for interpolation method 6\n"
        "------- Program terminated due to input data error ---------\n\n";
    // The counts come first, since the loop below reads both files up to the count of the first.
    if (a.StationCount != b.StationCount) {
        if (msg)
            *msg << "FATAL: " << head << "meteorological station files " << b.FileName << " \nand " << a.FileName
                 << " contain a different number of stations \n(" << b.StationCount << " and " << a.StationCount
                 << ", resp.)\n"
                 << "these data has to be identical in both files for interpolation method 6\n"
                    "------- Program terminated due to input data error ---------\n\n"
                 << "[end-entry]";
        throw ModelError(73);
    }
    for (int m = 1; m <= a.StationCount; ++m) {
        // The comparison is exact: a difference in the last decimal of one coordinate is already
        // an error.
        if (a.Altitude[m] == b.Altitude[m] && a.X[m] == b.X[m] && a.Y[m] == b.Y[m]) continue;
        if (msg)
            *msg << "FATAL: " << head << "Altitude and/or coordinates of station " << m
                 << " are different in\nmeteorological station files " << b.FileName << "\nH: " << b.Altitude[m]
                 << ",\tX: " << b.X[m] << "\tY: " << b.Y[m] << "\nand\n"
                 << a.FileName << "\nH: " << a.Altitude[m] << ",\tX: " << a.X[m] << "\tY: " << a.Y[m] << "\n"
                 << tail << "[end-entry]";
        throw ModelError(73);
    }
}

// Names and column counts come from the station files, so these must be analysed before; with no
// files the names are empty and the counts 0.
std::string meteointerpol::DescribeInput() const {
    const MeteoSection& s = Section;
    const std::string& name = ModuleName;
    const std::string f0 = StationFiles.empty() ? std::string() : StationFiles[0].FileName;
    const int ac0 = StationFiles.empty() ? 0 : StationFiles[0].AdditionalColumns;
    const std::string f1 = StationFiles.size() > 1 ? StationFiles[1].FileName : std::string();
    const int ac1 = StationFiles.size() > 1 ? StationFiles[1].AdditionalColumns : 0;
    std::string zones;
    if (Registry && (*Registry)[1].FileName) zones = *(*Registry)[1].FileName;
    const std::string& ctl = ControlFileName;
    const std::string acText = ", additional columns: ";
    switch (s.Method) {
        case 1: {
            const double maxDistance = s.IdwWeight == 2.0 ? std::sqrt(s.MaxDistance) : s.MaxDistance;
            return name + " interpolated with idw from " + f0 + ", zones from " + zones +
                   ", weighting = " + Fixed(s.IdwWeight, 4, 1) + ",  maxentf = " + Fixed(maxDistance, 8, 0) +
                   ", control file " + ctl + acText + std::to_string(ac0);
        }
        case 2:
            return name + " interpolated with regression from " + " " + Regression.FileName + "," + " zones from " +
                   zones + ", control file: " + ctl;
        case 3:
            return name + " interpolated with idw+regression from " + f0 + ", zones from " + zones +
                   ",weighting = " + Fixed(s.IdwWeight, 4, 1) + ", fraction distance: = " + Fixed(s.IdwFraction, 4, 1) +
                   " max distance = " + Fixed(s.MaxDistance, 8, 0) + ", control file " + ctl + acText +
                   std::to_string(ac0);
        case 4:
            return name + " interpolated with Thiessen from " + f0 + ", zones from " + zones + ", control file " + ctl +
                   acText + std::to_string(ac0);
        case 5:
            return name + " interpolated with bilinear interpolation from " + f0 + ", zones from " + zones +
                   ", control file " + ctl + acText + std::to_string(ac0);
        case 6:
            return name + " interpolated with bilinear interpolation of gradients (" + f0 +
                   ", add. col.: " + std::to_string(ac0) + ") and residuals (" + f1 +
                   ", add. col.: " + std::to_string(ac1) + "), linearly combined, zones from " + zones +
                   ", control file " + ctl;
        case 7:
            return name + " interpolated with bicubic spline interpolation (" + f0 +
                   ", add. col.: " + std::to_string(ac0) + "), zones from " + zones + ", control file " + ctl;
        case 8:
            return name + " interpolated with bicubic spline interpolation of gradients (" + f0 +
                   ", add. col.: " + std::to_string(ac0) + ") and residuals (" + f1 +
                   ", add. col.: " + std::to_string(ac1) + "), linearly combined, zones from " + zones +
                   ", control file " + ctl;
        case 9:
            return name + " read in from grids containing already interpolated data (" + f0 +
                   ", add. col.: " + std::to_string(ac0) + ") zones from " + zones + ", control file " + ctl;
        case 10:
            return name + " interpolated with elevation dependent regression for values taken from " + f0 +
                   ", control file " + ctl;
        case 11:
            return name + " interpolated with elevation dependent regression + idw, all values taken from " + f0 +
                   ", control file " + ctl;
        case 12:
            return name + " interpolated with Thiessen plus elevation lapserate, all values taken from " + f0 +
                   ", control file " + ctl;
        default:
            // Construct refuses methods outside 1..12 before it asks for the description.
            return std::string();
    }
}

void meteointerpol::SetWarnings(int on) { WarningSwitch = on; }

void meteointerpol::SetTimeStep(double hours) { TimeStepHours = hours; }

// Gives back the grids this object allocated, with their registry entries, and drops its files and
// tables. Grids looked up in the registry stay untouched.
void meteointerpol::ReleaseAll() {
    if (released_) return;
    // Set before the work, so that a call after a failure halfway does not free the same memory
    // twice.
    released_ = true;
    ReleaseStatistics();
    if (ScenarioGrid) {
        // The registry entry goes before the matrix, so no entry is left pointing to freed memory;
        // the result and rotated grids follow the same order.
        if (ScenarioIndex > 0) ReleaseGridEntry(ScenarioIndex);
        FreeMatrix(ScenarioGrid, ScenarioFirstRow, ScenarioLastRow, 1, ncols, nrows);
        ScenarioGrid = nullptr;
    }
    Section.ScenarioRows.clear();
    if (ResultGrid) {
        if (ResultIndex > 0) ReleaseGridEntry(ResultIndex);
        FreeMatrix(ResultGrid, ResultFirstRow, ResultLastRow, 1, ncols, nrows);
        ResultGrid = nullptr;
    }
    // The pairs hold the addresses of the members, so the resets in the loop reach the members
    // themselves and not copies.
    for (auto [grid, index] : {std::make_pair(&RotatedX, &RotatedXIndex), std::make_pair(&RotatedY, &RotatedYIndex)}) {
        if (*index > 0) ReleaseGridEntry(*index);
        *index = -1;
        if (*grid) FreeMatrix(*grid, FirstRow, LastRow, 1, ncols, nrows);
        *grid = nullptr;
    }
    // These could otherwise still point to the rotated grids just freed.
    InterpolationX = CoordX;
    InterpolationY = CoordY;
    Corners.clear();
    // Also clears the row pointers into ResultGrid, whose memory was given back above.
    ReleaseSplines();
    GridList.Source.reset();
    GridList.File.Close();
    StationFiles.clear();
    Regression = teval::meteo::RegressionSet{};
}

// The explicit end of the module, which unlike the destructor may report a failure. If everything
// is already released, only the base class part remains to be done.
void meteointerpol::DeleteModule() {
    if (released_) {
        modelobject::DeleteModule();
        return;
    }
    ReportReplacedMissing();
    if (msg) *msg << "DEBUG: deleting interpolator for " << ModuleName << "[end-entry]";
    // an open grid list is closed first, but its failure is reported after everything is released
    std::string listPath = GridList.File.Path();
    GridList.Source.reset();
    const bool listClosed = GridList.File.Close();
    ReleaseAll();
    modelobject::DeleteModule();
    // Thrown last, so that this object and its base part are released when the error leaves; the
    // path was copied before for this message.
    if (!listClosed) ThrowFatal(msg, "error closing " + listPath, 50);
}
