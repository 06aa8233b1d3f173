#pragma once
// defaultini: the one set-up object of a run. It turns a control file into a ready model step by
// step (InitializeStep), hands the results to the driver (GetModelSettings), keeps the standard
// and variable grids up to date during the run and frees everything in DeleteModule.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "framework/zonerecord.h"
#include "setup/modelsettings.h"
#include "setup/riverlink.h"
#include "setup/sectioncatalog.h"

class defaultini : public modelobject {
public:
    // Failures during construction are reported through errorCode (103 for anything that is not
    // a model error code); nothing is thrown.
    defaultini(int& errorCode, diagnostics_stream* ds, const std::string& controlFile, StatisticLink* links,
               int linkCount, int soilModelVariant, GridRegistry* registry);
    ~defaultini() override;

    // One set-up step per call; sets done after the last. Returns the step counter after the call.
    int InitializeStep(bool& done);
    static constexpr int kLastStep = 23;

    ModelSettings GetModelSettings() const;
    int GetSoilSurfaceGroundwaterSubsteps();
    void DeleteModule() override;

    // ---- general settings and model time --------------------------------------------------
    virtual void ReadGeneralSettings(const std::string& internPath);
    virtual void ReadModelTime();

    // ---- standard and variable grids ---------------------------------------------------------
    virtual void ReadStandardGrids();
    virtual void ReadVariableGrids();
    virtual void WriteStandardGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void WriteVariableGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    void CreateStandardGridStatistics();
    void ResetStandardGridStatistics();
    void AccumulateStandardGridStatistics();
    void WriteStandardGridStatistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    void FlushStandardGridStatistics();
    void DeleteStandardGridStatistics();
    virtual void FillNodataCell(int row, int col, double** grid);
    virtual double GetMaximumElevation() const { return MaximumElevation; }

    // ---- grid geometry ------------------------------------------------------------------------
    virtual void ReadGridHeader(int& cols, int& rows, double& xll, double& yll, double& cs, double& nodataValue);
    virtual int GetRadiationCorrectionMethod();
    virtual void CheckCellSizes();
    virtual void MakeCoordinateGrids();
    virtual double GetGlobalGridMaximum(int index);
    // One WARNING with the number of domain cells whose elevation is nodata; keeps their count and the
    // first of them in row order (the same on every process).
    void WarnMissingElevations();
    struct MissingElevations {
        int64_t count = 0;
        int row = 0, column = 0;  // the first such cell; 0 when there is none
    };
    const MissingElevations& GetMissingElevations() const { return MissingElevation; }
    // What of the set-up needs the elevation of every domain cell: the land-use parameters leave a
    // cell without elevation out (they move their fix points with the altitude); empty when none.
    std::string ElevationUse() const;

    // ---- zones and regions ----------------------------------------------------------------------
    virtual void RankZones(GridRegistry* registry, double** weightGrid, int cols, int rows, double nodataValue);
    virtual void RankRegions(int regionIndex);
    // After the ranking: "[output_list]" codes behind the zone count are dropped by every statistic,
    // which one WARNING tells, naming how many.
    void WarnOutputListPastZones();
    virtual void MakeRegionWeightGrids();
    virtual void GenerateRegionWeightGrids();

    // ---- spin-up and hydrologic response units ------------------------------------------------
    // Reads the optional "[SpinUp]" section; with the switch on builds the grids
    // "HydrologicResponseUnits" and "MasterHydrologicResponseUnits" and the units (element 0 a
    // placeholder, element k the unit with id k). Without the section every value is 0.
    virtual void CreateHRUs(int& spinUpSwitch, int& preSpinUp, int& repeatCount, std::vector<HruRecord>& units);
    // The class key of one classification grid's value: floor(value / width) (of the square root
    // of its magnitude with sqrt set) as "%04.0f'"; false when the class is above 9999.
    static bool HruClassKey(double value, double width, bool sqrtSpacing, std::string& key, double& cls);

    // ---- land-use parameter grids -------------------------------------------------------------
    // Registers (or takes over) and fills for the start date the parameter grids of every land-use
    // layer 1..layers, with dynamic phenology also its state grids.
    virtual void generateMultiLayerParameterGrids(int layers);
    // Every step: the daily mean temperature of the phenology, the vegetation duration and, at the
    // step that ends at midnight, the refresh of every grid for the day that ends there.
    virtual void UpdateActualParameters(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                        int stepMinutes);
    // The same refresh for the TOPMODEL soil model, of all eight parameters whatever the land use's
    // mask says, followed per cell by the adjustment of the soil model's storages to the new
    // root-zone capacity ("available_soil_moisture"). Without all four grids (or without a land-use
    // grid) no cell is refreshed.
    virtual void UpdateActualParametersWithGrids(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                 int64_t year, int stepMinutes, double** soilStorageOld,
                                                 double** saturatedPartition, double** inactiveCapacity,
                                                 double** inactiveMoisture);
    // The daily phenology step for day of the year a.
    virtual void UpdatePhenology(int a, int layers);
    // The day whose land-use parameters the grids hold: the start date's after the set-up, then the
    // day each refresh filled them for; false without land-use grids.
    bool HeldLanduseDay(ModelDate& day) const;
    // A run that continues a state holds the land-use parameters the run before it held at its end,
    // those of day, as that run's last refresh filled them (where the set-up filled another day's);
    // null: those of the set-up. The vegetation period's grids follow that refresh too. Every process
    // calls it (its neighbours' rows are exchanged), with the day of its own state.
    void ContinueLanduseParameters(const ModelDate* day);

    // ---- domain decomposition -------------------------------------------------------------------
    void DecomposeDomain();
    // The relative time of this processor: "MpiSpeedFactor.dat" or the speed test.
    double MeasureSpeed();
    // Whether "[unsatzon_model]" asks for river links kept whole (fourth value 2, model on).
    bool RiverLinkModeFromControlFile();
    void CheckSetupMessage(int rc, const std::string& operation);

    // ---- code checks: codes become table indices ----------------------------------------------
    // Each does nothing for index 0 (grid absent).
    virtual void check_landuse_Codes(int index);
    virtual void check_SOIL_Codes(int index);
    virtual void check_irrig_Codes(int index);
    void check_SOIL_Codes_in_grid(int index);
    void check_landuse_Codes_in_grid(int index);
    virtual void check_irrig_Codes_in_grid(int index);

    // ---- derived grids ---------------------------------------------------------------------------
    virtual void MakeLanduseLayerGrids();
    virtual void make_nFK_kWert_and_Na();
    virtual void make_Slope_and_Aspect();
    virtual void check_ice_firn_grid();
    // Slope angle and aspect in degrees from the west-east and south-north gradients (rise per
    // length); aspect is the compass direction the slope falls towards, 0 on flat ground.
    static void SlopeAndAspect(double dx, double dy, double& angle, double& aspect);

    // ---- periodic standard grids -------------------------------------------------------------
    // Once per model step: re-reads the grids whose period is reached, restores the regular
    // grids whose replacement has run out.
    virtual void ReadPeriodicGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // "<file>_YYYYMMDDHH"
    static std::string PeriodicFileName(const std::string& file, int64_t hour, int64_t day, int64_t month,
                                        int64_t year);

    // ---- external coupling ------------------------------------------------------------------------
    // Reads "[ExternalCoupling]" on the open ".intern" stream (the caller closes it).
    virtual void GetCouplingParameters();
    virtual bool IsCouplingActive() const { return CouplingMode == 1; }
    virtual const std::string& GetSemaphoreFileName() const { return SemaphoreFileName; }
    virtual const std::string& GetInformSemaphoreFileName() const { return InformSemaphoreFileName; }
    virtual const std::string& GetInformSemaphoreContent() const { return InformSemaphoreContent; }
    virtual int64_t GetWaitInterval() const { return WaitInterval; }
    virtual char GetExternalGridsCouplingMode() const { return ExternalGridsCouplingMode; }
    virtual int GetExternalTimeStep() const { return ExternalTimeStep; }
    virtual bool HasExternalGWTable() const;
    // Binds the exchanged grids to registry entries and (process 0) the statistics to links.
    virtual void BindExchangeGrids(StatisticLink* table, int slots);
    // Reads, then renames or deletes, every read grid; removes the awaited file. 0 on process 0,
    // the process number elsewhere.
    virtual int ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour);
    virtual void AccumulateExchangeGrids();
    virtual void WriteExchangeStatistics(int hour, int day, int month, int year, bool hourEnded, bool dayEnded,
                                         bool monthEnded, bool yearEnded);
    // What a write code asks for (case-sensitive, see the coupling source).
    struct ExchangeCode {
        bool sum = false, mean = false, total = false;  // "Sum", "Mean", begins with "SumTotal"
        bool daily = false, monthly = false, yearly = false;
        bool Accumulates() const { return sum || mean || total; }
    };
    static ExchangeCode ClassifyExchangeCode(const std::string& code);
    // The dated name of a running total: kind 'D', 'M' or 'Y'.
    static std::string RunningTotalName(const std::string& file, char kind, int year, int month, int day);
    // The name a read grid is renamed to, before a free one is searched.
    static std::string RenamedGridName(const std::string& file, int64_t year, int64_t month, int64_t day,
                                       int64_t hour, int64_t n);

    // ---- results (read by the driver and by tests) -------------------------------------------
    int GetInitializationStep() const { return InitStep; }
    const OutputSettings& GetOutputSettings() const { return Output; }
    const ModelDate& GetStartDate() const { return StartDate; }
    int GetRadiationMethod() const { return RadiationCorrectionMethod; }
    int GetStandardGridCount() const { return StandardGridCount; }
    const std::vector<int>& GetVariableGridIndices() const { return VariableGridIndex; }
    const std::vector<ZoneRecord>& GetZoneRecords() const { return ZoneRecords; }
    const std::vector<int>& GetZoneIndex() const { return ZoneIndex; }
    const std::vector<RowExtent>& GetRowExtents() const { return RowExtentTable; }
    const std::vector<RegionRecord>& GetRegionRecords() const { return RegionRecords; }
    const std::vector<int>& GetRegionIndex() const { return RegionIndex; }
    int GetRegionCount() const { return RegionCount; }
    const std::vector<RiverLink>& GetRiverLinks() const { return RiverLinks; }
    // land-use layers: element 0 the "landuse" grid, 1..count the layer grids (table indices)
    int GetLanduseLayerCount() const { return LanduseLayerCount; }
    double** GetLanduseLayer(int k) const {
        return k >= 0 && k < static_cast<int>(LanduseLayers.size()) ? LanduseLayers[static_cast<std::size_t>(k)]
                                                                    : nullptr;
    }

    // Derived file name: the file part of source up to its last '.', followed by ending (the
    // whole source when its file part has no '.'). A '.' in a directory never counts.
    static std::string DerivedFileName(const std::string& source, const std::string& ending,
                                       const std::string& endingWithoutDot);

protected:
    // ---- steps ------------------------------------------------------------------------------------
    void Step0Preprocess();
    // The control file preprocessed: ControlFileName becomes its ".intern" copy.
    void UsePreprocessedCopy();
    void Step6GeometryAndDecomposition();
    void Step7RankZones();
    void Step8ReadGrids();
    void Step13LanduseLayers();
    void StepFinish();

    // ---- section headers of the control file ------------------------------------------------------
    // Collects the headers of the ".intern" file; a section given more than once is a control-file
    // error (17) naming it and the lines of its headers.
    void CheckRepeatedSections();
    // One WARNING listing the headers no program reads, and an INFO for each header that only
    // another program reads.
    void ReportUnreadSections();
    // The control file's line of a line of the ".intern" file, and the file whose lines these are.
    int64_t ControlFileLine(int64_t internLine) const;
    const std::string& LinesOf() const;

    // ---- collaborators of other parts of the framework (one place each) ------------------
    // The control-file preprocessor: writes the ".intern" file and returns its path.
    // Also fills ControlLineOfIntern (left empty where this process did not preprocess).
    virtual std::string PreprocessControlFile(const std::string& controlFile);
    // The parameter-table readers of the set-up steps 3, 4 and 5, on the open control file.
    virtual void ReadMultiLayerLanduse(int variant);
    virtual void ReadLanduseTable(int variant);
    virtual void ReadSoilTable(int variant);
    virtual void ReadIrrigation(int variant);
    // Reads a grid file into a new grid over this process's rows and halo rows (all rows on
    // process 0); localRead: process 0 alone, keeping the whole grid.
    virtual double** ReadSetupGrid(const std::string& file, int fillMode, double defaultValue, bool neighbourFill,
                                   bool wholeGrid, bool localRead);
    // Writes a grid of the registry once, now, and never again by the per-step output.
    virtual void WriteGridOnce(int index);
    // The per-step registry grid output of one entry.
    virtual void WriteRegistryEntry(int index);

    // ---- code checks and derived grids: helpers --------------------------------------------
    enum class CodeGrid { Soil, Landuse, Multilayer };
    // Codes of the table that a grid kind is checked against, [1..count] ([0] unused).
    std::vector<int> TableCodes(CodeGrid kind) const;
    // The two phases on process 0 (whole grid): every code of a domain cell has an entry, then
    // every cell whose integer part is an entry's code takes the entry's index.
    void CheckGridCodes(int index, CodeGrid kind);
    // The layer codes of the multilayer table against the land-use table, then replaced by indices.
    void CheckLayerCodes();
    void DistributeCheckedGrid(int index);
    void KeepCheckedBackup(int index);
    // A periodically re-read code grid is checked as at set-up (layer codes excepted).
    void CheckRereadCodes(int index);
    double LayerCode(double landuseValue, int layer) const;
    bool OwnsCell(int r, int c) const;
    void RebuildLanduseLayers();
    bool IsLanduseLayerSource(int index) const;

    // ---- helpers -----------------------------------------------------------------------------
    // Opens the ".intern" file into the control-file stream; openText is the start of the
    // FATAL entry when that fails ("Error opening " or "error opening").
    void OpenIntern(const char* openText);
    void CloseIntern();
    // Index of the entry of that name among the entries declared or registered so far (0 when
    // absent); unlike FindGridIndex it also finds entries whose grid is not read yet.
    int FindDeclaredGridIndex(const std::string& name) const;
    // Takes a free registry entry (fatal 12 with the given text when there is none).
    int TakeFreeEntry(const std::string& fullText);
    // Marks an entry as one this object releases.
    void Own(int index);
    // Registers a grid of rows first..last at index; from then on this object frees it.
    void AdoptGrid(int index, double** grid, int writeCode, int first, int last);
    // Allocates a grid over rows first..last and registers it at index; this object frees it.
    double** RegisterOwnedGrid(int index, const std::string& file, const std::string& name, int writeCode, int first,
                               int last);
    // A derived grid: a free entry, a file name from source, a new grid over the rows.
    double** CreateDerivedGrid(const std::string& name, const std::string& source, const std::string& ending,
                               const std::string& endingWithoutDot, int first, int last, int& index,
                               const std::string& fullText);
    void FillGrid(double** grid, int first, int last, double value);
    // Rows over which the derived grids are made: all rows on process 0, the own rows and one
    // halo row on each side elsewhere.
    void GridWindow(int& first, int& last) const;

    // ---- members ----------------------------------------------------------------------------------
    StatisticLink* Links = nullptr;
    int LinkCount = 0;
    int SoilModelVariant = 0;
    int InitStep = 0;
    int SubstepCount = 1;
    std::string InternPath;        // the ".intern" path
    std::string GivenControlFile;  // the control file as the command line names it
    // [i]: the control file's line that became line i + 1 of the ".intern" file
    std::vector<int64_t> ControlLineOfIntern;
    // the headers of the ".intern" file, with the lines of the control file
    std::vector<teval::setup::SectionHeader> SectionHeaders;

    // general settings
    OutputSettings Output;
    double Latitude = 0, Longitude = 0, ReferenceMeridian = 0, TimeShift = 0;
    int MeteoCount = 0;
    std::vector<std::string> MeteoNames;  // 1..MeteoCount
    int OutputListCount = 0;
    std::vector<int> OutputListCodes;  // 1..OutputListCount, empty when the count is 0 or less
    std::string OutputListPlace;       // where its count stands, as the messages name it

    ModelDate StartDate;

    // parameter tables: count + 1 entries each, entry 0 holding the count
    std::vector<LanduseTableEntry> LanduseTable;
    std::vector<SoilTableEntry> SoilTable;
    std::vector<MultiLayerLanduseEntry> MultiLayerTable;  // empty without "[multilayer_landuse]"
    std::vector<IrrigationTableEntry> IrrigationTable;    // empty unless irrigation is on
    int IrrigationOn = 0;
    int RadiationCorrectionMethod = 0;

    // standard and variable grids
    int StandardGridCount = 0;
    int DeclaredStandardGrids = 0;  // S of "[standard_grids]"
    double** ElevationGrid = nullptr;
    double MaximumElevation = 0;
    MissingElevations MissingElevation;
    int VariableGridCount = 0;
    int FirstVariableGrid = 0;
    std::vector<int> VariableGridIndex;     // 1..V: registry index of each variable grid
    std::vector<int> VariableGridReadCode;  // 1..V
    double** SoilStorageGrid = nullptr;
    std::vector<int> OwnedEntries;  // every entry this object declared or registered
    struct StandardStatistic {
        int index = 0;
        std::vector<ZoneRecord> records;
        std::unique_ptr<zonalstatistic> writer;
        // zone and value of every cell of the row extents at the last step whose sums were added, and
        // those sums: most such grids do not change from step to step
        std::vector<double> lastZones, lastValues, lastRegions;
        std::vector<teval::ExactSum> lastSums;
        bool lastKept = false;
    };
    std::vector<StandardStatistic> Statistics;  // one per standard grid with a statistic file
    // Whether zone and value of every cell are those of the last step whose sums s keeps (then kept).
    bool SameCellsAsLastStep(StandardStatistic& s, double** zone, double** grid) const;

    // land-use layers
    int LanduseLayerCount = 0;
    std::vector<double**> LanduseLayers;  // element 0 the "landuse" grid; empty: none

    // grids whose codes were replaced by table indices (0: none)
    int SoilCodeIndex = 0, LanduseCodeIndex = 0, IrrigationCodeIndex = 0;

    // land-use parameter grids, per layer 1..ParameterLayers (element 0 unused)
    struct LanduseParameterGrids {
        int layers = 0;
        int first = 0, last = 0;  // rows of the grids made here
        std::vector<double**> RootDepth, VCF, LAI, Rsc, RsInterception, Z0, VegStart, VegStop, VegDuration;
        std::vector<int> RootDepthIndex, LAIIndex, VegStartIndex, VegDurationIndex;
        double** RsEvaporation = nullptr;
        double** Albedo = nullptr;
        // dynamic phenology
        bool phenology = false, multipleStartTimes = false;
        int maxFixPoints = 0;
        std::vector<double**> SumOfForcingUnits, PhenoStart, SumOfChillingUnits, FStar;
        std::vector<double***> MultipleStartTimes;
        std::vector<int> MultipleStartTimesIndex;
        double** TemperatureAVG = nullptr;
        double** StartDayOfLeaveFall = nullptr;
        double** MovingAverage = nullptr;  // grid of the entry "TemperatureMOVAVG7"
        double*** MovingStack = nullptr;   // its stack: levels 1..7 daily means, level 0 cold days
        int MovingAverageIndex = 0;
        int TemperatureIndex = 0;
        std::vector<int> ValidSteps;  // per cell of the own rows: steps of the day with a temperature
        int DayCounter = 0;
        ModelDate LastRefresh;
    };
    LanduseParameterGrids ParameterGrids;
    // The threads of a pass over the own rows whose cells cost `weight` times a plain pass's: one where
    // the rows are too few to pay for a team.
    int Team(int64_t weight = 1) const;
    // A cell computed by this process with a valid elevation.
    bool TakesPart(int r, int c) const;
    // The table index of the land use of layer k in a cell, 0 for none.
    int LanduseIndexAt(int k, int r, int c) const;
    // The registered grid of that name, or a new one (at an entry found free, counted as a standard grid).
    double** ParameterGrid(const std::string& name, int& index);
    double*** ParameterStack(const std::string& name, int levels, bool& created, int& index);
    // The first parameter taken from the fix points in a cell (a failing altitude correction of the
    // root depth names the cell); -1 for none.
    static int FirstFixPointParameter(const LanduseTableEntry& e, int k, bool atSetup, int mask);
    // Refresh of every cell and layer for day of the year d of the given year; atSetup: the start fill;
    // allParameters: every parameter, whatever the land use's mask says.
    void RefreshCells(int d, int64_t year, bool atSetup, bool allParameters = false);
    // The soil grids of the TOPMODEL refresh; null in the Richards builds.
    struct TopmodelSoilGrids {
        double** soilStorageOld = nullptr;
        double** saturatedPartition = nullptr;
        double** inactiveCapacity = nullptr;
        double** inactiveMoisture = nullptr;
    };
    void UpdateParameters(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year, int stepMinutes,
                          const TopmodelSoilGrids* soil);
    // The root depths, per layer and cell of the own rows, that the TOPMODEL root-zone capacity was
    // last set for: at the set-up, then at every refresh. Other sub-models change the grids between
    // two refreshes (the permafrost cuts the root depth to the thaw depth), which must not scale the
    // capacity. Empty until the first step.
    std::vector<std::vector<double>> CapacityRootDepths;
    // The TOPMODEL storages of every cell after the root depths changed from those of
    // CapacityRootDepths, which then take the new depths of the cells adjusted.
    void AdjustTopmodelStorages(const TopmodelSoilGrids& soil);
    // Phenology state of the start date (replacements of values read from files, multiple start times).
    void InitialPhenologyState(int startDay);
    void AccumulateDailyTemperature();
    void UpdateMovingAverage();
    void AddVegetationDuration();

    // derived grids
    double** SlopeAngle = nullptr;
    double** SlopeAspect = nullptr;
    int SlopeAngleIndex = 0, SlopeAspectIndex = 0;
    int SoilMoistureIndex = 0, ConductivityIndex = 0, PorosityIndex = 0;
    double** CellSizeX = nullptr;
    double** CellSizeY = nullptr;
    double** CoordX = nullptr;
    double** CoordY = nullptr;
    int CellSizeXIndex = 0, CellSizeYIndex = 0, RelCellAreaIndex = 0, CoordXIndex = 0, CoordYIndex = 0;
    int CellSizeXRead = 0, CellSizeYRead = 0, RelCellAreaRead = 0;

    // zones
    std::vector<ZoneRecord> ZoneRecords;
    std::vector<int> ZoneIndex;
    std::vector<RowExtent> RowExtentTable;
    int ZoneCount = 0;
    int LargestZoneCode = 0;

    // regions
    std::vector<int> RegionIndex;
    std::vector<RegionRecord> RegionRecords;
    int RegionCount = 0;
    int LargestRegionCode = 0;
    int RegionLimit = 30;
    double TransitionDistance = 0;
    double** RegionGrid[3] = {nullptr, nullptr, nullptr};
    double** WeightGrid[3] = {nullptr, nullptr, nullptr};
    int RegionGridIndex[3] = {0, 0, 0};
    int WeightGridIndex[3] = {0, 0, 0};

    // hydrologic response units
    int HruIndex = 0, MasterHruIndex = 0;

    // decomposition
    double** MPIHalo = nullptr;
    std::vector<int64_t> CellCounts;
    std::vector<HaloDescriptor> HaloSend, HaloReceive;
    std::vector<RiverLink> RiverLinks;
    std::vector<std::vector<RiverLinkCell>> LinkCellsToSend;
    std::vector<std::vector<RiverLinkCell>> LinkCellsToReceive;

    // external coupling
    struct ExternalReadGrid {
        std::string FileName, InternalName;
        int FillCode = 0, RenameCode = 0;
        double** Grid = nullptr;
    };
    struct ExternalWriteGrid {
        std::string FileName, InternalName, WriteCode;
        double** Grid = nullptr;
        double** Accumulation = nullptr;  // rows 1..nrows; only for the accumulating codes
    };
    struct ExternalStatistic {
        std::string FileName, StatisticName, WriteCode;
        StatisticLink Link;        // a copy of the bound slot
        bool Bound = false;
        std::vector<double> Sums;  // its own sums, index = column
    };
    int CouplingMode = 0;
    std::string SemaphoreFileName, InformSemaphoreFileName, InformSemaphoreContent;
    int64_t WaitInterval = 100;
    char ExternalGridsCouplingMode = 'I';
    int ExternalTimeStep = 0;
    std::vector<ExternalReadGrid> ReadGrids;
    std::vector<ExternalWriteGrid> WriteGrids;
    std::vector<ExternalStatistic> ExchangeStatistics;
    StatisticLink* ExchangeLinks = nullptr;
    int ExchangeLinkSlots = 0;
    int ExchangeStepCount = 0;
    int64_t RenameCount = 0;  // renames of read grids in this run
    // The cells of the own rows that take part in the accumulation, as runs of columns: row r's
    // runs are ExchangeRuns[ExchangeRunStart[r - first] .. ExchangeRunStart[r - first + 1] - 1].
    // Made once: the zone grid and the regions do not change during the run.
    struct ColumnRun {
        int first, last;
    };
    std::vector<ColumnRun> ExchangeRuns;
    std::vector<std::size_t> ExchangeRunStart;
    void MakeExchangeRuns();
    // Adds (or, with mean, averages into) the internal grid over the cells that take part; the
    // other cells of the own rows become nodata.
    void AccumulateGrid(ExternalWriteGrid& w, bool mean);
    void ResetAccumulation(double** grid);
    // The grid gathered to process 0 and written there under name.
    void WriteExchangeGrid(const std::string& name, int index, double** grid);
    void WriteStatisticTable(ExternalStatistic& s, int hour, int day, int month, int year);
    void ReleaseCoupling();

private:
    void Release();
};
