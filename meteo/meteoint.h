#pragma once
// One meteorological input: a quantity read per time step from station files, a regression file or
// a list of grid files, and its result grid registered under the input's name. The first input of
// a run also gives the model date of every step.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/splines.h"
#include "framework/zonalstatistic.h"
#include "framework/zonerecord.h"
#include "meteo/gridlist.h"
#include "meteo/interp_kernels.h"
#include "meteo/regressionfile.h"
#include "meteo/stationfile.h"

struct HruRecord;

// What the driver hands to every meteorological input.
struct MeteoInputSettings {
    diagnostics_stream* Messages = nullptr;
    std::string ControlFile;  // the preprocessed control file
    // zone ranking, for the statistics table
    ZoneRecord* ZoneRecords = nullptr;
    int ZoneCount = 0;
    std::vector<int> OutputList;  // zone codes of the listed-zone statistics
    StatisticLink* StatisticLinks = nullptr;
    int StatisticLinkCount = 0;
    // model time step
    int TimeStepMinutes = 60;
    double TimeStepHours = 1.0;
    // geometry and this process's rows
    int ncols = 0, nrows = 0, FirstRow = 1, LastRow = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = -9999;
    const RowExtent* RowExtents = nullptr;
    GridRegistry* Registry = nullptr;
    int MessageInterval = 1;
    double MinutesToIntervalEnd = 0;  // from the hour of the data to the end of the step
    // output
    char WriteAsciiGrids = 0, WriteDoubleGrids = 0, WriteNetcdfGrids = 0;
    std::string InputDirectory, OutputDirectory;
    // exchange settings of the distributed build
    const std::vector<int64_t>* ProcessCellCounts = nullptr;
    const std::vector<HaloDescriptor>* HaloSend = nullptr;
    const std::vector<HaloDescriptor>* HaloReceive = nullptr;
    // model period
    ModelDate Start, End;
    // hydrologic response units
    int HruSwitch = 0;
    const std::vector<HruRecord>* HruData = nullptr;
};

// The values of an input's control-file section.
struct MeteoSection {
    int Method = 0;
    std::string RegressionFile;  // methods 1 to 8
    // method 9: mapping of GIF grid values
    double GifF1 = 0, GifX1 = 0, GifF2 = 0, GifX2 = 0;
    int GifThreshold = 0;
    // methods 10 and 11 (InversionHeight is their upper inversion, LapseRate the rate above it)
    double LowerInversion = 0, Tolerance = 0, ClusterRange = 0;
    int Overlap = 0;
    // method 12 (InversionHeight and LapseRate shared with 10 and 11)
    double InversionHeight = 0, LapseRate = 0, FixedUpperLapseRate = 0;
    std::string Token;
    int PType = 0;
    // result grid and statistics
    std::string ResultFile;
    int WriteCode = 0;
    double ScalingFactor = 1;
    std::string StatisticFile;
    int StatisticCode = 0;
    double Nodata = 0;  // positive bound: values outside +-Nodata are missing (-Nodata - 1)
    int NodataInt = 0;
    // inverse distance and anisotropy
    double IdwWeight = 0, IdwFraction = 0, MaxDistance = 0;  // MaxDistance squared when IdwWeight is 2
    double AnisotropySlope = 0, AnisotropyRatio = 1;         // slope in radians after construction
    // limits: results below LowerLimit become LowerReplacement, above UpperLimit UpperReplacement
    double LowerLimit = 0, LowerReplacement = 0, UpperLimit = 0, UpperReplacement = 0;
    // monthly scenarios
    int SzenUse = 0, SzenMeth = 0, SzenNum = 0;
    std::array<std::string, 13> ScenarioGridFiles;     // months 1..12 (SzenMeth 5 and 6)
    std::vector<std::array<double, 16>> ScenarioRows;  // rows 1..SzenNum: x (1), y (2), months (3..14), day (15)
};

class meteointerpol : public modelobject {
public:
    // Reads the section "[name]", positions the input files on the model start and registers the
    // result grid at resultIndex (an entry found free when that one is not). Failures write their
    // FATAL entry, set status to the code and throw it.
    meteointerpol(int& status, const MeteoInputSettings& settings, const std::string& name, int resultIndex);
    ~meteointerpol() override;
    meteointerpol(const meteointerpol&) = delete;
    meteointerpol& operator=(const meteointerpol&) = delete;

    // Releases the registry entries, grids, files and the statistics writer.
    void DeleteModule() override;
    virtual void SetWarnings(int on);
    virtual void SetTimeStep(double hours);
    // The date of the record in use: the model date of the step when asked of the first input.
    virtual void GetDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month, int64_t& year) const;
    // Advances every file of the input by one record.
    virtual void ReadNextStep();
    // 1 when the input has reached the end date or the end of its data.
    virtual int IsFinished() const;
    // The current date becomes the end date: the next advance finishes the input.
    virtual void SetEndToCurrentDate();
    // Whether the data of the input end with the record in use before the end date; file names
    // the input file whose data end.
    virtual bool DataEndBeforeEndDate(std::string& file);
    const ModelDate& GetEndDate() const { return EndDate; }
    // The date of the step against the record in use: code 52 when they differ. The model time is
    // that of timeSource (the first input): the file whose data jump over the step is named, with the
    // line and the dates of its gap.
    void CheckStepDate(const ModelDate& date, const meteointerpol* timeSource) const;
    // The gap of a station file of the input whose row after it is dated after: "<file>, line n: <after>
    // follows <before>", or "".
    std::string GapBefore(const ModelDate& after) const;
    virtual void FlushStatistics();
    // The next advance delivers the start record again.
    virtual void Rewind();
    virtual void ReadStationBlock(int file);
    virtual void ReadRegressionBlock(int set);
    virtual void NextStationRecord(int file);
    virtual void NextGridListEntry();
    virtual void NextRegressionRecord(int set);
    // Reads the section; returns the result of closing the control file (0).
    virtual int ReadControlSection();
    virtual void AnalyseStationFile(int file);
    virtual void FindStartDate(int file);
    virtual void FindStartDateInGridList();
    virtual void FindStartDateInRegressionFile(int set);
    virtual void WriteResultGrid();

    // ---- interpolation ---------------------------------------------------------------------
    // Interpolates the record in use onto the result grid. The date must be the input's own (code 52
    // otherwise); the cells of this process are computed in parallel over the rows, then the values of
    // response-unit master cells are copied and the zone statistics take the step.
    virtual void InterpolateStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // The zone statistics of the step leave the interpolation step: a later change of the result grid
    // (the precipitation correction of the grid) is what they count, taken by CountStatistics.
    void DeferStatistics() { StatisticsDeferred = true; }
    // The statistics line of the step from the result grid as it stands.
    void CountStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // Holds the zone statistics of the next InterpolateStep for CountStatisticsTogether; false (nothing
    // held) when they are deferred to CountStatistics.
    bool HoldStatistics();
    void ReleaseHeldStatistics() { StatisticsHeld = false; }
    // The statistics lines of several inputs' steps at once (their holds released), the cells of all
    // of them shared out among the threads of one team: the zone sums are exact, so every line is
    // that of the input counted alone.
    static void CountStatisticsTogether(const std::vector<meteointerpol*>& inputs, int64_t minute, int64_t hour,
                                        int64_t day, int64_t month, int64_t year);
    // The finished value at one point (x, y, elevation z) from the record in use; coordinates equal to
    // the model nodata mean a point without position.
    double InterpolateAtPoint(double x, double y, double z);
    // The scenario value of a cell with interpolation coordinates (x, y).
    virtual double GetScenarioValue(int row, int col, double x, double y) const;
    // Method values at a point of the interpolation coordinates (the rotated frame for IDWAnisotropic
    // and Bilinear, the map frame for the others), from the current values of station file `file`.
    virtual double IDW(int file, double x, double y);
    virtual double IDWAnisotropic(int file, double x, double y);
    virtual double Thiessen(int file, double x, double y);
    virtual double ThiessenWithLapseRate(double x, double y, double z, double rate, double inversion, double upperRate);
    double RegressionValue(int row, int col, double x, double y, double z) const;
    virtual double Bilinear(int file, int row, int col, double x, double y);
    virtual double Determinant3(const double* a, const double* b, const double* c) const;
    // Fits regression set file + 1 to the current values of station file `file` (methods 10 and 11).
    virtual void RegressionFromStations(int file);
    // The regression of a set: the inversions and the four-element intercept and gradient records; every
    // value missing for a method without regression.
    void GetRegressionParameters(int set, double& lower, double& upper, double* intercepts, double* gradients) const;
    void SetRegressionParameters(int set, const double* intercepts, const double* gradients, double upper);
    // Geometry of the station methods, prepared once at construction.
    virtual void FindMeshOrientation();
    virtual void MakeRotatedCoordinateGrids();
    virtual void PrepareAnisotropy();
    virtual void CalcMeanStationDistances();
    virtual int FindStationInWindow(double px, double py, double x0, double x1, double y0, double y1) const;
    virtual void ChooseLookUpStations(int fileCount);
    // Methods 7 and 8: arranges the stations of file `file` into columns of equal length (row 1 the
    // northernmost of the rotated frame) and builds the spline object over them (code 70 otherwise).
    virtual void StationsToMesh(int file);
    // Whether any of a[1..n] is non-zero.
    virtual bool AnyNonZero(const int* a, int n) const;
    // Replaces the current values of station file `file` (stations 1..n); the interpolation of the
    // step then uses them.
    void SetStationValues(int file, const std::vector<double>& values);

    // ---- read access --------------------------------------------------------------------------
    const std::string& GetName() const { return ModuleName; }
    int GetMethod() const { return Section.Method; }
    const MeteoSection& GetSection() const { return Section; }
    int GetResultIndex() const { return ResultIndex; }
    int GetScenarioIndex() const { return ScenarioIndex; }
    double** GetResultGrid() const { return ResultGrid; }
    int GetStationFileCount() const { return StationFileCount; }
    const teval::meteo::StationFile& GetStationFile(int i) const {
        return StationFiles.at(static_cast<std::size_t>(i));
    }
    const teval::meteo::RegressionSet& GetRegressionSet() const { return Regression; }
    const std::string& GetCurrentGridName() const { return GridList.CurrentName; }
    const std::string& GetDescription() const { return Description; }
    const zonalstatistic* GetStatisticsWriter() const { return Statistics.get(); }
    int GetWarnings() const { return WarningSwitch; }
    double GetTimeStepHours() const { return TimeStepHours; }
    // The missing value of this input's data.
    double MissingValue() const { return -Section.Nodata - 1; }
    int GetRotatedXIndex() const { return RotatedXIndex; }
    int GetRotatedYIndex() const { return RotatedYIndex; }
    double** GetInterpolationX() const { return InterpolationX; }
    double** GetInterpolationY() const { return InterpolationY; }
    const teval::meteo::IdwWeighting& GetWeighting() const { return Weighting; }
    double GetMeanDistanceRight() const { return MeanDistanceRight; }
    double GetMeanDistanceAbove() const { return MeanDistanceAbove; }
    // The look-up stations of a cell (methods 5 and 6); none outside the own rows.
    teval::meteo::MeshCorners GetCorners(int row, int col) const;
    // Rotated station coordinates of station file `file`, stations 1..n.
    const std::vector<double>& GetRotatedX(int file) const { return Frames.at(static_cast<std::size_t>(file)).X; }
    const std::vector<double>& GetRotatedY(int file) const { return Frames.at(static_cast<std::size_t>(file)).Y; }
    // The station mesh of methods 7 and 8: R rows, Q columns, the station index at (r, q), 1-based.
    int GetMeshRows() const { return Mesh.Rows; }
    int GetMeshCols() const { return Mesh.Cols; }
    int GetMeshStation(int r, int q) const { return static_cast<int>(Mesh.Station.At(r, q)); }
    const TSplines* GetSplines() const { return Splines.get(); }

    static bool UsesStationFiles(int method);
    static bool UsesRegressionFile(int method);
    static bool UsesGridList(int method);
    // The elevation regression and the lapse-rate methods compute with the altitudes of the stations.
    static bool UsesStationAltitudes(int method);
    // The inputs the sub-models take as air temperatures (°C).
    static bool IsTemperature(const std::string& input);

protected:
    void Construct(const MeteoInputSettings& s, int resultIndex);
    void LookUpStandardGrids();
    void CreateResultGrid(int resultIndex);
    void CheckSecondStationFile();
    // Geometry of the station methods, prepared once after the station files are analysed.
    void PrepareStationGeometry();
    // One WARNING per station of file 0 that no cell can reach within the maximum distance.
    void WarnStationsOutside();
    // Methods that use the station altitudes: one WARNING per station more than 1000 m above the highest
    // or below the lowest cell of the grid.
    void WarnStationAltitudes();
    void ReadScenarioGrid(int month);
    std::string DescribeInput() const;
    void CreateStatistics();
    void ReleaseStatistics();
    void ReleaseAll();
    void ReleaseQuietly() noexcept;
    teval::meteo::ReaderContext Context() const;

    // section reading
    void ReadStationFileLine(int file);
    void ReadMethodParameters();
    void ReadScenarios();

    // interpolation step
    // The valid stations of the current record of every station file, in station order.
    void CollectValidStations();
    // Every own cell of result grid row r; a failure inside sets failure (rows may run on several threads).
    void CellRow(int r, bool plain, int& failure);
    double CellValue(int row, int col, double x, double y, double X, double Y, double z);
    double Finish(double raw, int row, int col, double x, double y) const;
    // Finish, noting a cell whose raw value is the missing value (see MissingRow).
    double FinishCell(double raw, int row, int col, double x, double y);
    // Counts a cell whose raw value is the missing value; returns what the cell is written: value, or the
    // model nodata where a limit did not replace it and no sub-model reads the input.
    double NoteMissing(int row, int col, bool replaced, double value);
    double ScaledAndLimited(double raw) const;
    // Inverse distances of file 0 in the interpolation frame: anisotropic when the ratio is below 1.
    double StationIdw(double x, double y);
    double WithScenario(double v, int row, int col, double x, double y) const;
    // Methods 5 and 6: the bilinear value of file 0, plus z times that of file 1 for method 6.
    double MeshValue(int row, int col, double x, double y, double z);
    // Methods 7 and 8: the spline passes of the step into the result grid (and the second grid).
    void SplinePass();
    void SplineOfFile(int file, std::vector<double*>& target);
    // Methods 7 and 8: the spline value of a cell, inverse distances where the spline has none.
    double SplineCellValue(int row, int col, double x, double y, double z);
    void ReleaseSplines();
    // The step keeps the grid of the step before (missing regression, no valid station value).
    bool KeepsPreviousGrid();
    void CheckStepDate(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) const;
    void WriteProgressLine(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    void UpdateScenarioDay(int64_t day, int64_t month);
    void ReadGridOfStep();
    // The cells of a response unit take the value of its master cell.
    void CopyMasters();
    int ZoneIndexOf(double zoneValue) const;
    void PrepareZoneIndex();
    void PrepareMasterCells();
    // Notes a cell without a station in reach; ReportNoStation writes the first kNamedNoStation
    // cells of the step in row order, then one line with the count.
    void WarnNoStation(int row, double x, double y);
    void ReportNoStation();
    bool OwnCell(int row, int col) const;
    // Relative air humidity and cloudiness are fractions (1 = saturated air, overcast sky): percent
    // values read with a scaling factor of 1 pass the section's limits (an upper limit of 1 clamps
    // them) and run as saturated air. The first value above kFractionBound after the scaling factor,
    // of a station of the step or of a cell of an input grid, is said once per input; a station humidity of
    // kPercentBound or more ends the run.
    static constexpr double kFractionBound = 1.05;
    // A relative humidity of this or more after the scaling factor is a station file in percent (code 49).
    static constexpr double kPercentBound = 2;
    // "relative air humidity" or "cloudiness" for the inputs of those names, else null.
    const char* FractionQuantity() const;
    bool FractionCheckDue() const { return !FractionWarned && FractionQuantity(); }
    void CheckFractionStations();
    // Method 9: the first cell of own row r whose grid value (raw, before scaling) lies above the bound.
    void NoteFractionCells(int r, int first, int last, const double* raw);
    void ReportFractionCells();
    void WarnFraction(const std::string& where, double raw);
    bool FractionWarned = false;
    struct FractionCell {
        int Column = 0;  // 0: none in the row
        double Raw = 0;
    };
    std::vector<FractionCell> FractionCells;  // per own row of the step: its first cell above the bound

    // Air temperatures (the inputs IsTemperature names): a cell interpolated below absolute zero ends the
    // step (code 55); the first cell outside kAirLow..kAirHigh, the air temperatures of the earth, and the
    // first station value outside them (a file in kelvin) give one WARNING each per input and run. Each
    // cell is judged as its value is made, after the scaling factor, the limits and the scenarios; a cell
    // without a value (a missing raw value) is left to the missing-value rules.
    static constexpr double kAbsoluteZero = -273.15;
    static constexpr double kAirLow = -90, kAirHigh = 60;
    bool JudgeAir = false;
    bool AirCellWarned = false, AirStationWarned = false;
    struct AirRow {
        int Below = 0, Outside = 0;  // the columns of the row's first such cells (0: none)
        double BelowValue = 0, OutsideValue = 0;
    };
    std::vector<AirRow> AirCells;  // per own row of the step
    void NoteAir(int row, int col, double v) {
        if (v >= kAirLow && v <= kAirHigh) return;
        // each row belongs to one thread
        AirRow& a = AirCells[static_cast<std::size_t>(row)];
        if (v < kAbsoluteZero) {
            if (!a.Below) a.Below = col, a.BelowValue = v;
        } else if (!a.Outside) {
            a.Outside = col, a.OutsideValue = v;
        }
    }
    // After the cell loop: the first such cell in row order over all processes.
    void CheckAirCells();
    void CheckAirStations();
    // "interpolation method 12 with the lapse rate -0.0065 K/m and the scaling factor 1 of [temperature]"
    std::string AirMethodText() const;

    MeteoSection Section;

    // input files: station files 0 (and 1 for methods 6 and 8); the grid list uses the state of file 0
    int StationFileCount = 1;
    std::vector<teval::meteo::StationFile> StationFiles;
    teval::meteo::RegressionSet Regression;  // the one regression set
    teval::meteo::GridListState GridList;

    // model time
    ModelDate StartDate;
    int16_t Finished = 0;
    int TimeStepMinutes = 60;
    double TimeStepHours = 1.0;
    int WarningSwitch = 0;

    // grids
    int ResultIndex = 0;
    double** ResultGrid = nullptr;
    int ResultFirstRow = 0, ResultLastRow = -1;
    int ScenarioIndex = 0;
    double** ScenarioGrid = nullptr;
    int ScenarioFirstRow = 0, ScenarioLastRow = -1;
    int ScenarioMonth = 0;
    int RotatedXIndex = -1, RotatedYIndex = -1;
    double** ZoneGrid = nullptr;       // registry entry 1
    double** ElevationGrid = nullptr;  // registry entry 2
    double** CoordX = nullptr;
    double** CoordY = nullptr;
    double** InterpolationX = nullptr;  // CoordX, or its rotation when the anisotropy ratio is below 1
    double** InterpolationY = nullptr;
    double** ScalingGrid = nullptr;
    double** RotatedX = nullptr;
    double** RotatedY = nullptr;

    // interpolation geometry
    struct RotatedFrame {
        std::vector<double> X, Y;  // stations 1..n in the rotated frame (the map frame for ratio 1)
    };
    std::array<RotatedFrame, 2> Frames;
    teval::meteo::IdwWeighting Weighting;
    double MeanDistanceRight = -9999, MeanDistanceAbove = -9999;
    std::vector<teval::meteo::MeshCorners> Corners;  // own rows x (ncols + 1), methods 5 and 6

    // station mesh and splines of methods 7 and 8
    struct MeshMatrix {  // rows 1..R, columns 1..Q
        std::vector<double> Data;
        std::vector<double*> RowPointers;
        void Allocate(int rows, int cols) {
            Data.assign(static_cast<std::size_t>(rows + 1) * static_cast<std::size_t>(cols + 1), 0.0);
            RowPointers.assign(static_cast<std::size_t>(rows) + 1, nullptr);
            for (int r = 1; r <= rows; ++r)
                RowPointers[static_cast<std::size_t>(r)] = Data.data() + static_cast<std::size_t>(r) * (cols + 1);
        }
        double** Get() { return RowPointers.data(); }
        double At(int r, int c) const { return RowPointers.at(static_cast<std::size_t>(r))[c]; }
    };
    struct StationMesh {
        int Rows = 0, Cols = 0;
        MeshMatrix X, Y, Station, Values, Derivatives;
    } Mesh;
    std::unique_ptr<TSplines> Splines;
    // The spline object sees the own rows as its rows 1..n: row views of the grids it reads and writes.
    std::vector<double*> SplineCellX, SplineCellY, SplineMask, SplineResultView, SecondSplineView;
    std::vector<double> SecondSplineData;  // own rows x (ncols + 1), method 8

    // per step: the valid stations of each file, contiguous and in station order
    struct ValidStations {
        std::vector<double> X, Y, RX, RY, Z, V;
        int Count() const { return static_cast<int>(V.size()); }
    };
    std::array<ValidStations, 2> Valid;
    double FirstValidValue = 0;  // the value of every valid station when file 0's values are all equal
    bool StepBound = false;      // "MPIRegions" and "MPIHelper" looked up
    bool GridComputed = false;   // a step has computed the result grid
    std::vector<std::pair<uint64_t, int>> ZoneIndexTable;  // zone code -> zone record, sorted
    std::vector<std::array<int, 2>> MasterCells;           // response unit -> row, column (0: not own)
    bool MastersPrepared = false;
    bool StatisticsDeferred = false;
    bool StatisticsHeld = false;  // taken by CountStatisticsTogether
    // cells without a station in reach, per own row of the step
    static constexpr int kNamedNoStation = 10;
    struct NoStationRow {
        int Count = 0;
        std::array<std::array<double, 2>, kNamedNoStation> Cells;
    };
    std::vector<NoStationRow> NoStation;
    // Own cells of the step whose raw value is the missing value: a limit of the section replaced it
    // (counted for one WARNING at the end of the run), or it stayed, which the sub-models reading the
    // input cannot take. An input that no sub-model looks up (it is only interpolated and written) keeps
    // such cells as the nodata of its grids, counted for a WARNING at the end.
    bool Read = true;
    struct MissingRow {
        long long Replaced = 0, Kept = 0;
        int FirstKept = 0;    // column of the first kept cell of the row
        double Written = 0;   // what the limit wrote at the first replaced cell
    };
    std::vector<MissingRow> MissingCells;
    struct ReplacedMissing {
        long long Cells = 0, Steps = 0;
        double Written = 0;  // of the first step
    } Replaced;
    struct UnreadMissing {
        long long Cells = 0, Steps = 0;
    } Unread;
    // After the cell loop: a kept missing value ends the run (code 55) where a sub-model reads the input,
    // replaced and unread ones are counted (over all processes).
    void CheckMissingCells();
    // The text of the process that holds the first cell of a finding (holder), on every process.
    std::string BroadcastFromFirstCell(const std::string& text, bool holder) const;
    // Describes why the cell has no value: the distance of the nearest valid station.
    std::string MissingCause(int row, int col) const;
    void ReportReplacedMissing();
    int64_t OwnCellCount = 0;  // cells of the own rows' extents
    // the statistics cells of every step, in row order
    std::vector<zonalstatistic::PlannedCell> StatisticsPlan;
    zonalstatistic::PlanTotals StatisticsPlanTotals;
    bool StatisticsPlanned = false;
    // Whether the step's statistics add the cells of the plan (made at the first call); else they
    // count cell by cell (response units), or not at all.
    bool PlannedStatistics();
    // f(row, column, zone record) for the basin's own cells in row order
    template <typename F>
    void ForEachZoneCell(F&& f);
    void AddStatisticsByCell();
    // Inverse-distance weights of file 0 for every cell of the own rows' extents, made again when the
    // valid stations (or the weighting) differ from those they were made for. Stations change position
    // rarely, so a step then only sums weights times values.
    struct IdwWeightCache {
        std::vector<double> StationX, StationY;
        teval::meteo::IdwWeighting Weighting;
        double Ratio = 0;
        int Count = 0;
        bool Ready = false;
        std::vector<int64_t> RowStart;  // cell (r, c) at RowStart[r] + c
        std::vector<double> Weights;    // Count per cell
        std::vector<double> Sums;
    };
    IdwWeightCache IdwCache;
    // Whether the cell loop takes file 0's inverse distances from IdwCache (made or kept for this step).
    bool PrepareIdwCache();
    double CachedStationIdw(int row, int col, double x, double y);
    // Method 1 with cached weights: the cells first..last of own row r into out.
    void IdwRow(int r, int first, int last, double* out);
    // Methods whose cell values need no search (regression, grids, one value at every station): the
    // cells first..last of own row r into out, the raw values of the whole row first.
    void PlainRow(int r, int first, int last, double* out);
    bool PlainMethod() const;
    // Whether each cell of the own rows' extents is the process's, at OwnStart[r] + c: the zones,
    // regions and response units do not change during a run.
    std::vector<unsigned char> OwnMask;
    std::vector<int64_t> OwnStart;

    // statistics
    ZoneRecord* ZoneRecords = nullptr;
    int ZoneCount = 0;
    std::vector<int> OutputList;
    StatisticLink* StatisticLinks = nullptr;
    int StatisticLinkCount = 0;
    std::unique_ptr<zonalstatistic> Statistics;
    std::string Description;

private:
    bool released_ = false;
};
