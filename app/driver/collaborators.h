#pragma once
// What the application driver calls of the control-file manager and of the meteorological inputs.
// The driver reaches both only through these two interfaces: the real objects stand behind them
// in a run (app/driver/realobjects.cpp), recording stand-ins in the tests of the driver's order.
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "submodel/teilmod.h"
#include "framework/dates.h"
#include "framework/hrurecord.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/routingtargetrecord.h"
#include "unsatzone/unsatzon.h"

struct TracerInfo;
class SP_class;

// What the set-up gives the driver besides the sub-model settings.
struct RunSettings {
    int InterpolationWarning = 0;         // handed to every meteorological input
    double ModelTimeStep = 60;            // minutes
    std::vector<std::string> MeteoNames;  // one section name per meteorological input, in order
    ModelDate Start;
    // regions of the set-up for the regional superposition: code -> rank, LargestRegionCode + 1 entries
    int RegionCount = 0;
    const int* RegionIndex = nullptr;
    int LargestRegionCode = 0;
};

// Domain cells whose elevation is nodata: their count and the first of them in row order.
struct MissingElevations {
    int64_t count = 0;
    int row = 0, column = 0;
};

// Settings of the optional spin-up section and the hydrologic response units.
struct SpinUpSettings {
    int SpinUpSwitch = 0;
    int TemperaturePreSpinUp = 0;
    int RepeatCount = 0;
    std::vector<HruRecord> Units;  // element 0 a placeholder; only it without the switch
};

class ControlFileManager {
public:
    virtual ~ControlFileManager() = default;
    // One set-up step; done is set after the last.
    virtual void InitializeStep(bool& done) = 0;
    virtual void CreateStandardGridStatistics() = 0;
    // Fills what the set-up provides of the sub-model settings and the run settings.
    virtual void GetModelSettings(SubModelSettings& sub, RunSettings& run) = 0;
    virtual SpinUpSettings CreateHRUs() = 0;
    virtual int GetSoilSurfaceGroundwaterSubsteps() = 0;
    // The river-link lists of the domain decomposition (none where a set-up has none).
    virtual teval::unsatzone::RiverLinks GetRiverLinkLists() { return {}; }
    virtual double GetMaximumElevation() = 0;
    virtual MissingElevations GetMissingElevations() { return {}; }
    // What of the set-up needs the elevation of every domain cell (empty: nothing).
    virtual std::string ElevationUse() { return {}; }
    virtual void BindExchangeGrids(StatisticLink* links, int count) = 0;
    virtual bool IsCouplingActive() = 0;
    // The time-dependent grids of the step and the land-use parameters, with the step length
    // of the land-use update in minutes.
    virtual void ReadPeriodicGrids(const ModelDate& date, int stepMinutes) = 0;
    virtual void UpdateActualParameters(const ModelDate& date, int stepMinutes) = 0;
    virtual void WriteStandardGrids(const ModelDate& date) = 0;
    virtual void WriteVariableGrids(const ModelDate& date) = 0;
    virtual void ResetStandardGridStatistics() = 0;
    virtual void AccumulateStandardGridStatistics() = 0;
    virtual void WriteStandardGridStatistics(const ModelDate& date) = 0;
    virtual void FlushStandardGridStatistics() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void DeleteModule() = 0;

    // ---- external coupling: the synchronisation files and the exchanged grids ----------------
    virtual std::string GetSemaphoreFileName() = 0;        // the file awaited from the external program
    virtual std::string GetInformSemaphoreFileName() = 0;  // the file written for it
    virtual std::string GetInformSemaphoreContent() = 0;
    virtual int GetWaitInterval() = 0;  // poll interval in milliseconds
    // 'I' every step, 'H', 'D', 'M', 'Y' when the hour, day, month or year changes; other: never
    virtual char GetExternalGridsCouplingMode() = 0;
    // Reads the exchanged grids of the date and removes the awaited file.
    virtual void ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour) = 0;
    virtual void AccumulateExchangeGrids() = 0;
    virtual void WriteExchangeStatistics(int64_t hour, int64_t day, int64_t month, int64_t year, bool hourChanged,
                                         bool dayChanged, bool monthChanged, bool yearChanged) = 0;
    virtual bool HasExternalGWTable() = 0;
    virtual double GetExternalTimeStep() = 0;
};

// Point output of the optional section "special_output".
class PointOutput {
public:
    virtual ~PointOutput() = default;
    // flag 1 with subStep 1..n in the substep loop, flag 0 with subStep 0 at the end of the step
    virtual void RecordStep(const ModelDate& date, int flag, int subStep) = 0;
    virtual void FlushFiles() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void DeleteModule() = 0;
};

class MeteoInput {
public:
    virtual ~MeteoInput() = default;
    virtual const std::string& Name() const = 0;
    virtual int Method() const = 0;
    virtual void SetWarnings(int on) = 0;
    virtual void SetTimeStep(double hours) = 0;
    // The regression of methods 10 and 11 from the station values of the step.
    virtual void RegressionFromStations(int flag) = 0;
    virtual void InterpolateStep(const ModelDate& date) = 0;
    // The statistics line of a step is no longer taken by InterpolateStep but by CountStatistics,
    // once the grid has its last change of the step (the precipitation correction of the grid).
    virtual void DeferStatistics() {}
    virtual void CountStatistics(const ModelDate& date) { (void)date; }
    virtual void WriteResultGrid() = 0;
    virtual ModelDate GetDate() = 0;
    virtual void ReadNextStep() = 0;
    virtual bool IsFinished() = 0;
    virtual void SetEndToCurrentDate() = 0;
    // Whether the data of the input end with the current step before its end date: file names the
    // input file, end the end date.
    virtual bool DataEndBeforeEndDate(std::string& /*file*/, ModelDate& /*end*/) { return false; }
    virtual void Rewind() = 0;
    virtual void FlushStatistics() = 0;
    virtual void DeleteModule() = 0;
    // The bound of the input's values: below -bound a value is missing.
    virtual double MissingBound() const { return 1e300; }
    // The interpolation by elevation that needs the elevation of every cell (empty: none).
    virtual std::string ElevationUse() const { return {}; }
};

// The regional superposition "RegionalSuperposition": grids blended per region from the inputs'.
class Superposition {
public:
    virtual ~Superposition() = default;
    virtual bool IsActive() const = 0;
    virtual void Step(const ModelDate& date) = 0;
    virtual void WriteOutput() = 0;
    virtual void FlushStatistics() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void DeleteModule() = 0;
};

// The precipitation correction: the station values of precipitation before they are interpolated,
// or the interpolated grid after the regional superposition.
class PrecipitationCorrection {
public:
    virtual ~PrecipitationCorrection() = default;
    virtual void SetMaxElevation(double elevation) = 0;
    // The correction works on the interpolated grid (precipitation, temperature or wind only as
    // grids, or read from grid lists).
    virtual bool IsGridMode() const = 0;
    virtual void CorrectStationData() = 0;
    virtual void CorrectGrid() = 0;
    virtual void DeleteModule() = 0;
};

// The radiation correction: a factor on the radiation of every cell for slope, aspect and cast
// shadows, and an exposure-corrected temperature; "temperature_night" for daily steps.
class RadiationCorrection {
public:
    virtual ~RadiationCorrection() = default;
    virtual void Step(const ModelDate& date) = 0;
    // The factor grid while the correction is active, else null.
    virtual double** GetRadiationCorrection() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// The snow model: stores precipitation as snow and melts it, in two halves around the soil model.
class SnowModel {
public:
    virtual ~SnowModel() = default;
    virtual void SetRadiationCorrection(double** factor) = 0;
    virtual double** GetSnowStorageSolid() = 0;
    virtual int GetActiveSnowMethod() = 0;
    // Binds the precipitation (throughfall when interception runs first) and the other inputs.
    virtual void ConnectCanopySnow(int interceptionFirst) = 0;
    // The rain/snow threshold and the half-width of its transition zone (degC); 0 when inactive.
    virtual double GetT0R() { return 0; }
    virtual double GetTranszone() { return 0; }
    virtual void ReadLakeModelSection(const std::string& section) = 0;
    virtual void SetHeatTransferFlag(int flag) = 0;
    // Links the layered snow of the soil column: its switch, snow property table and fresh-snow offset.
    virtual void ConnectLayeredSnow(int flag, const std::vector<SoilTableEntry>* table, double tOffsetFreshSnow) = 0;
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles) = 0;
    // The snow slides, which order the cells by elevation, are on.
    virtual bool SlidesActive() { return false; }
    virtual void Step(const ModelDate& date) = 0;
    virtual void FinishStep(const ModelDate& date) = 0;
    virtual void FlushBuffers() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
    // The runoff array of the glacier storages, the state file's block and the flag that lets
    // release write it (0 after a failed initialisation).
    virtual void SetQg(double** qg) { (void)qg; }
    // Whether the glacier storages put their outflow into that array in every step.
    virtual bool SetsGlacierRunoff() { return false; }
    virtual void ReadStorageFile(const std::string& name, int readControl) {
        (void)name;
        (void)readControl;
    }
    virtual void SetStateFlag(int flag) { (void)flag; }
    // Another sub-model began the state file in this run: the snow block is appended to it.
    virtual void SetStateFileBegun(bool begun) { (void)begun; }
    // Tracers through the snow cover; the code goes to status.
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) {
        (void)count;
        (void)table;
        (void)links;
        (void)linkCount;
        status = 0;
    }
    virtual void ReleaseTracerStatistics() {}
};

// The unsaturated zone: the soil columns; its ranked zones serve irrigation, groundwater and
// channel routing.
class UnsaturatedZone {
public:
    virtual ~UnsaturatedZone() = default;
    struct RankedZones {
        ZoneRecord* records = nullptr;  // 0..count
        const int* codeTable = nullptr;  // largestCode + 1 entries
        int count = 0;
        int largestCode = 0;
    };
    virtual RankedZones GetRankedZones() = 0;
    virtual int GetReadgridParameter() = 0;
    virtual std::string GetStorageFileName() { return {}; }
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
    // The infiltration input (snow outflow or throughfall first, as interception runs first or not).
    virtual void ConnectInfiltrationInput(bool interceptionFirst) { (void)interceptionFirst; }
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles) {
        (void)dumpMode;
        (void)closeAfterDump;
        (void)repairAfterDump;
        (void)maxDumpFiles;
    }
    virtual void SetGroundwaterActive(bool active) { (void)active; }
    // What the snow model takes: the heat-transfer and layered-snow switches, the snow property
    // table (null when layered snow is off) and the temperature offset of fresh snow.
    virtual bool HeatTransferActive() { return false; }
    virtual bool LayeredSnowActive() { return false; }
    virtual const std::vector<SoilTableEntry>* GetSnowProperties() { return nullptr; }
    virtual double GetTOffsetFreshSnow() { return 0; }
    // Helper cells of the river infiltration across processes (collective); returns the cell-state size.
    virtual int PrepareReinfiltration() { return 0; }
    // Flow-time zones, tracer storages, river links and runoff arrays; the code goes to status.
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) {
        (void)count;
        (void)table;
        (void)links;
        (void)linkCount;
        status = 0;
    }
    // The total runoff array and the river exchange records for the partners (null: none).
    virtual double** GetQg() { return nullptr; }
    // What surface routing takes when it concentrates the runoff: the baseflow array, the recession
    // constants of direct runoff and interflow of zone i (minutes), and the bypass of the soil's own
    // linear storages (all runoff into its first zone).
    virtual double** GetQBb() { return nullptr; }
    virtual double GetKelsqd(int i) {
        (void)i;
        return 0;
    }
    virtual double GetKelsqi(int i) {
        (void)i;
        return 0;
    }
    virtual void SetLinearStorageBypass(bool bypass) { (void)bypass; }
    // The snow model puts the glacier outflow of the step into the total runoff array before the
    // closing work: the soil's runoff adds to it in the subbasins with glaciers.
    virtual void SetGlacierOutflowBySnow(bool on) { (void)on; }
    virtual RiverExchangeRecord* GetRiverExchangeRecords() { return nullptr; }
    // The model step: its start, each sub-step, its closing work; the buffered statistics.
    virtual void StartStep(const ModelDate& date) { (void)date; }
    virtual void Substep(const ModelDate& date) { (void)date; }
    virtual void FinishStep(const ModelDate& date) { (void)date; }
    virtual void FlushBuffers() {}
    virtual void SetEndDate(const ModelDate& date) { (void)date; }
    // End of run: the state-file block, the soil water at model end and the last control-point lines
    // when save (the initialisation completed), then the release; append when channel routing wrote
    // its block first. True when it wrote its block.
    virtual bool Finalize(bool save, bool append) {
        (void)save;
        (void)append;
        DeleteModule();
        return false;
    }
    // "Max_Pumping" from the groundwater level: after construction and after every step.
    virtual void ComputeMaxPumping() {}
    // Imposes the external groundwater table ("GWTableExtern") on the columns.
    virtual void ApplyExternalGroundwaterTable(double externalStep) { (void)externalStep; }
    // Temperature pre-spin-up: the degree-day sums of one step, and the soil temperatures at its end.
    virtual void PreSpinUpStep(const ModelDate& date) { (void)date; }
    virtual void FinishPreSpinUp() {}
};

// Surface routing "SurfaceRoutingModel": the surface water moved over the terrain to the rivers and
// concentrated per subbasin into the total runoff, in place of the unsaturated zone's concentration.
class SurfaceRouting {
public:
    virtual ~SurfaceRouting() = default;
    virtual int GetMethod() = 0;
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles) = 0;
    // Tracers and flow-time zones; the code goes to status.
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) = 0;
    // 1 once the set-up is complete: the end of the run writes the state block then.
    virtual void SetStateFlag(int flag) = 0;
    // The unsaturated zone's baseflow array and recession constants (minutes, index = subbasin).
    virtual void SetQBb(double** qbb) = 0;
    virtual void SetKelsqd(const std::vector<double>& minutes) = 0;
    virtual void SetKelsqi(const std::vector<double>& minutes) = 0;
    virtual void ReadStorageFile(const std::string& name, int readControl) = 0;
    virtual double** GetQg() = 0;
    virtual void StartStep(const ModelDate& date) = 0;
    virtual void Substep(const ModelDate& date) = 0;
    virtual void FinishStep(const ModelDate& date) = 0;
    virtual void FlushBuffers() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    // End of run: the state block when save (the initialisation completed), appended when append,
    // then the release. True when it wrote its block.
    virtual bool Finalize(bool save, bool append) = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
};

// Evapotranspiration: the potentials of every vegetation layer, the snow evaporation and the real
// evapotranspiration of the step.
class Evapotranspiration {
public:
    virtual ~Evapotranspiration() = default;
    virtual void SetRadiationCorrection(double** factor) = 0;
    virtual void SetSnowStorageSolid(double** solid) = 0;
    virtual void SetSnowMethod(int method) = 0;
    virtual void InitLakeModel(const std::string& section) = 0;
    virtual void SetSubStepCount(int n) = 0;
    // The method (0: switched off) and the time step in minutes.
    virtual int GetMethod() = 0;
    virtual int GetTimeStepMinutes() = 0;
    virtual void PotentialEvapotranspiration(const ModelDate& date) = 0;
    virtual void SnowEvaporation(const ModelDate& date) = 0;
    virtual void StartRealEvapotranspiration(const ModelDate& date) = 0;
    virtual void Substep() = 0;
    virtual void FinishRealEvapotranspiration(const ModelDate& date) = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void FlushStatistics() = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// Irrigation: the irrigation water of the step, added to "precipitation", with the hand-overs of
// the unsaturated zone and the channel routing (null where they are not built).
class Irrigation {
public:
    virtual ~Irrigation() = default;
    virtual int GetMethod() = 0;
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) = 0;
    virtual void SetRiverExchangeRecords(RiverExchangeRecord* records) = 0;
    virtual void SetQg(double** qg) = 0;
    virtual void ConnectTracerStorage() = 0;
    virtual void SetMaxIrrigation(double** river, double** reservoirs) = 0;
    virtual void SetRoutingTargets(const RoutingTargetRecord* targets) = 0;
    virtual void SetReleaseArray(const ReleaseRecord* release) = 0;
    virtual ZoneRecord* GetSurfaceWaterRecords() = 0;
    virtual void Step(const ModelDate& date) = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void FlushStatistics() = 0;
    virtual void ReleaseTracerStatistics() = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// The groundwater model "groundwater_flow": stacked aquifers under the soil columns, whose top layer
// takes the soil's groundwater table and gives back the baseflow.
class Groundwater {
public:
    virtual ~Groundwater() = default;
    virtual int GetMethod() = 0;
    virtual void SetSubStepCount(int n) = 0;
    // Status 0 or the code of the failure.
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) = 0;
    virtual void SetRiverExchangeRecords(RiverExchangeRecord* records) = 0;
    virtual void SetQg(double** qg) = 0;
    // 1 once the set-up is complete: the release then writes the last control-point lines.
    virtual void SetStateFlag(int flag) = 0;
    virtual void StartStep(const ModelDate& date) = 0;
    virtual void Substep() = 0;
    virtual void WriteOutput(const ModelDate& date) = 0;
    virtual void FlushBuffers() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void ReleaseTracerStatistics() = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// Interception: the buckets of the vegetation layers with snow in the canopy; before the snow
// model for methods above 10, after it otherwise.
class Interception {
public:
    virtual ~Interception() = default;
    // The interception method while the model is on, else 0.
    virtual int GetInterceptionMethod() = 0;
    virtual void SetSnowPartition(double threshold, double transition) = 0;
    // Status 0 or the code of the failure.
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) = 0;
    virtual void ReleaseTracerStatistics() = 0;
    virtual void Step(const ModelDate& date) = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void FlushStatistics() = 0;
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// The channel routing "routing_model": the runoff of the subbasins through the channels of its
// routing descriptions to their outlets.
class ChannelRouting {
public:
    virtual ~ChannelRouting() = default;
    // The method (0: switched off; on processes other than 0 of the distributed build always 0).
    virtual int GetMethod() = 0;
    // Lake cells of every process and the lakes' ponding from process 0; on every process.
    virtual void InitLakes() = 0;
    // What the irrigation takes: null while the routing is off.
    virtual double** GetMaxIrrig() = 0;
    virtual double** GetMaxIrrigFromReservoirs() = 0;
    virtual const RoutingTargetRecord* GetRoutingTarget() = 0;
    virtual const ReleaseRecord* GetAbfrel() = 0;
    // The runoff per tracer and subbasin (null in routing-only mode: the earlier run's table).
    virtual void SetRunoffInput(double** qg) { (void)qg; }
    // Flow arrays, internal inflows and the channels' start; then the irrigation's records, the
    // river exchange records and the flag that the set-up was completed.
    virtual void InitRouting() {}
    virtual void SetIrrigationTable(ZoneRecord* records) { (void)records; }
    virtual void SetRiverflowTable(RiverExchangeRecord* records) { (void)records; }
    virtual void SetStateFlag(int flag) { (void)flag; }
    // The step, on every process.
    virtual void RoutingStep(const ModelDate& date) { (void)date; }
    virtual void FlushBuffers() {}
    // Routing-only mode, on the process that routes: the date of the current row, whether it ends
    // the run, and the next row.
    virtual ModelDate GetRoutingModeTime() { return ModelDate{}; }
    virtual bool RoutingModeEndReached() { return true; }
    virtual void ReadRoutingModeRow() {}
    // Appends the reservoirs of every routing description, in order (for the data assimilation).
    virtual void CollectReservoirs(std::vector<SP_class*>& list) { (void)list; }
    // The lake cells of every process, counted by InitLakes (null without lakes).
    virtual const int64_t* GetLakeCellCounts() { return nullptr; }
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// Silting-up: the crust of tilled soil that turns part of the surface water into direct runoff
// before the unsaturated zone takes the rest from the same grid.
class SiltingUp {
public:
    virtual ~SiltingUp() = default;
    // Binds the water input: the snow cover's outflow first when interception runs first.
    virtual void SetRainInput(bool interceptionFirst) = 0;
    // Status 0 or the code of the failure.
    virtual void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                      StatisticLink* links, int linkCount) = 0;
    virtual void ReleaseTracerStatistics() = 0;
    virtual void Step(const ModelDate& date) = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void FlushBuffers() = 0;
    virtual void DeleteModule() = 0;
};

// The data assimilation "data_assimilation": observations replace stored states at listed dates.
class DataAssimilation {
public:
    virtual ~DataAssimilation() = default;
    virtual void DoAssimilation(const ModelDate& date) = 0;
    virtual void FlushBuffers() {}
    virtual void SetEndDate(const ModelDate& date) { (void)date; }
    virtual void ReleaseTracerStatistics() {}
    virtual void DeleteModule() = 0;
};

// The substance-transport settings "substance_transport": they own the tracer table.
class TracerSettings {
public:
    virtual ~TracerSettings() = default;
    virtual void DeleteModule() = 0;
};

// Creation of the objects; a failure sets error to its code.
class ObjectFactory {
public:
    virtual ~ObjectFactory() = default;
    virtual std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                         const std::string& controlFile,
                                                                         StatisticLink* links, int linkCount,
                                                                         int soilModelVariant,
                                                                         GridRegistry* registry) = 0;
    virtual std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings& sub,
                                                         const RunSettings& run, const std::string& name,
                                                         int resultIndex) = 0;
    // The correction of the section "precipitation_correction" over the inputs created before.
    virtual std::unique_ptr<PrecipitationCorrection> CreatePrecipitationCorrection(
        int& error, const SubModelSettings& sub, const RunSettings& run, const std::vector<MeteoInput*>& inputs,
        bool routingOnly) = 0;
    // The correction of the section "radiation_correction"; none (null) where a factory has none.
    virtual std::unique_ptr<RadiationCorrection> CreateRadiationCorrection(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The snow model of the section "snow_model"; none (null) where a factory has none.
    virtual std::unique_ptr<SnowModel> CreateSnowModel(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The unsaturated zone of the section "unsatzon_model" with the river-link lists and the substep
    // count; none (null) where a factory has none.
    virtual std::unique_ptr<UnsaturatedZone> CreateUnsaturatedZone(int& error, const SubModelSettings& sub,
                                                                   const teval::unsatzone::RiverLinks& links,
                                                                   int subSteps) {
        (void)error;
        (void)sub;
        (void)links;
        (void)subSteps;
        return nullptr;
    }
    // Surface routing of the section "SurfaceRoutingModel" with the substep count; none (null) where a
    // factory has none.
    virtual std::unique_ptr<SurfaceRouting> CreateSurfaceRouting(int& error, const SubModelSettings& sub,
                                                                 int subSteps) {
        (void)error;
        (void)sub;
        (void)subSteps;
        return nullptr;
    }
    // The evapotranspiration of the section "evapotranspiration"; none (null) where a factory has none.
    virtual std::unique_ptr<Evapotranspiration> CreateEvapotranspiration(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The irrigation of the section "irrigation"; none (null) where a factory has none.
    virtual std::unique_ptr<Irrigation> CreateIrrigation(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The groundwater model of the section "groundwater_flow"; none (null) where a factory has none.
    virtual std::unique_ptr<Groundwater> CreateGroundwater(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The interception of the section "interception_model"; none (null) where a factory has none.
    virtual std::unique_ptr<Interception> CreateInterception(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The silting-up model of the section "SiltingUpModel"; none (null) where a factory has none.
    virtual std::unique_ptr<SiltingUp> CreateSiltingUp(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
    // The regional superposition over the inputs created before; none (null) where a factory has none.
    // Its failures are thrown.
    virtual std::unique_ptr<Superposition> CreateSuperposition(const SubModelSettings& sub, const RunSettings& run,
                                                               const std::vector<MeteoInput*>& inputs) {
        (void)sub;
        (void)run;
        (void)inputs;
        return nullptr;
    }
    // The channel routing of the section "routing_model" with the model start and the unsaturated
    // zone's read-state value; none (null) where a factory has none.
    virtual std::unique_ptr<ChannelRouting> CreateChannelRouting(int& error, const SubModelSettings& sub,
                                                                 const ModelDate& start, int readgrid) {
        (void)error;
        (void)sub;
        (void)start;
        (void)readgrid;
        return nullptr;
    }
    // The data assimilation with the model start, the reservoirs of the channel routing, the lake cells
    // of every process (null without lakes) and the routing-only flag; none (null) where a factory has none.
    virtual std::unique_ptr<DataAssimilation> CreateDataAssimilation(int& error, const SubModelSettings& sub,
                                                                     const ModelDate& start,
                                                                     const std::vector<SP_class*>& reservoirs,
                                                                     const int64_t* lakeCellCounts, bool routingOnly) {
        (void)error;
        (void)sub;
        (void)start;
        (void)reservoirs;
        (void)lakeCellCounts;
        (void)routingOnly;
        return nullptr;
    }
    // The substance-transport settings; on success the tracer count and table (null without
    // tracers) are stored through the two addresses.
    virtual std::unique_ptr<TracerSettings> CreateTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                                 const std::vector<TracerInfo>** table) = 0;
    // The point output with the substep count of the soil, surface and groundwater models.
    virtual std::unique_ptr<PointOutput> CreatePointOutput(int& error, const SubModelSettings& sub,
                                                           int subSteps) = 0;
};

// The factory of a real run.
std::unique_ptr<ObjectFactory> MakeRealObjectFactory();
