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
#include "framework/zonalstatistic.h"
#include "framework/zonerecord.h"
#include "meteo/gridlist.h"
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

    static bool UsesStationFiles(int method);
    static bool UsesRegressionFile(int method);
    static bool UsesGridList(int method);

protected:
    void Construct(const MeteoInputSettings& s, int resultIndex);
    void LookUpStandardGrids();
    void CreateResultGrid(int resultIndex);
    void CheckSecondStationFile();
    // Geometry of the station methods, prepared once after the station files are analysed.
    void PrepareStationGeometry();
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
