#pragma once
// What the application drivers call of the objects they create: the control-file manager, the
// meteorological inputs and the sub-models both drivers share. The drivers reach them only through
// these interfaces: the real objects stand behind them in a run (app/common/realobjects.h),
// recording stand-ins in the tests of the drivers' order.
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "submodel/teilmod.h"
#include "framework/dates.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/routingtargetrecord.h"

struct TracerInfo;
class SP_class;
class meteointerpol;
class SoilTableEntry;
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

// What both drivers call of the control-file manager (defaultini).
class SetupManager {
public:
    virtual ~SetupManager() = default;
    // One set-up step; done is set after the last.
    virtual void InitializeStep(bool& done) = 0;
    virtual void CreateStandardGridStatistics() = 0;
    // Fills what the set-up provides of the sub-model settings and the run settings.
    virtual void GetModelSettings(SubModelSettings& sub, RunSettings& run) = 0;
    virtual double GetMaximumElevation() = 0;
    // The time-dependent grids of the step, with the step length of the land-use update in minutes.
    virtual void ReadPeriodicGrids(const ModelDate& date, int stepMinutes) = 0;
    virtual void WriteStandardGrids(const ModelDate& date) = 0;
    virtual void WriteVariableGrids(const ModelDate& date) = 0;
    virtual void ResetStandardGridStatistics() = 0;
    virtual void AccumulateStandardGridStatistics() = 0;
    virtual void WriteStandardGridStatistics(const ModelDate& date) = 0;
    virtual void FlushStandardGridStatistics() = 0;
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void DeleteModule() = 0;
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
    // The interpolator behind the input, for work done on several inputs at once (none in stand-ins).
    virtual meteointerpol* Interpolator() { return nullptr; }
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
    // The subbasins (by index, 1..n) whose water row of that array the glacier storages set in every
    // step; empty when they set none.
    virtual std::vector<char> GlacierRunoffSubbasins() { return {}; }
    virtual void ReadStorageFile(const std::string& name, int readControl) {
        (void)name;
        (void)readControl;
    }
    virtual void SetStateFlag(int flag) { (void)flag; }
    // Another sub-model began the state file in this run: the snow block is appended to it.
    virtual void SetStateFileBegun(bool begun) { (void)begun; }
    // Whether its release will write the snow block.
    virtual bool WritesStateBlock() { return false; }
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
    // The TOPMODEL program: the soil storage grids ("soil_storage", "available_soil_moisture") the
    // real evapotranspiration draws on, and its one call per step.
    virtual void SetSoilStorage() {}
    virtual void RealEvapotranspiration(const ModelDate& date) { (void)date; }
    virtual void SetEndDate(const ModelDate& date) = 0;
    virtual void FlushStatistics() = 0;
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
    // The state file's name and read mode of the unsaturated zone (none, 0 without it): the routing
    // reads its block from it and, at its release, begins the file with its block.
    virtual void ReadStorageFile(const std::string& name, int mode) {
        (void)name;
        (void)mode;
    }
    // Whether the release began the state file on this process (the soil then appends).
    virtual bool StateBlockWritten() { return false; }
    // The step, on every process.
    virtual void RoutingStep(const ModelDate& date) { (void)date; }
    virtual void FlushBuffers() {}
    virtual void SetEndDate(const ModelDate& date) { (void)date; }
    // The routed discharge of subbasin index i after the last step (m3/s with discharge unit 1).
    virtual double RoutedDischarge(int i) {
        (void)i;
        return 0;
    }
    // Routing-only mode, on the process that routes: the date of the current row, whether it ends
    // the run, and the next row.
    virtual ModelDate GetRoutingModeTime() { return ModelDate{}; }
    virtual bool RoutingModeEndReached() { return true; }
    // A spin-up repetition starts the period again: the inflow files too.
    virtual void RewindInflows() {}
    // The data assimilation set a lake's level on process 0 (every process calls it).
    virtual void LakeLevelsSet() {}
    virtual void ReadRoutingModeRow() {}
    // Appends the reservoirs of every routing description, in order (for the data assimilation).
    virtual void CollectReservoirs(std::vector<SP_class*>& list) { (void)list; }
    // The lake cells of every process, counted by InitLakes (null without lakes).
    virtual const int64_t* GetLakeCellCounts() { return nullptr; }
    virtual volatile std::sig_atomic_t* FpeFlagAddress() = 0;
    virtual void DeleteModule() = 0;
};

// The data assimilation "data_assimilation": observations replace stored states at listed dates.
class DataAssimilation {
public:
    virtual ~DataAssimilation() = default;
    // True on every process when a lake's level was set.
    virtual bool DoAssimilation(const ModelDate& date) = 0;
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

// Creation of the objects both drivers have; a failure sets error to its code.
class SharedObjectFactory {
public:
    virtual ~SharedObjectFactory() = default;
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
    // The evapotranspiration of the section "evapotranspiration"; none (null) where a factory has none.
    virtual std::unique_ptr<Evapotranspiration> CreateEvapotranspiration(int& error, const SubModelSettings& sub) {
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
    // The regional superposition over the inputs created before; none (null) where a factory has none.
    // Its failures are thrown.
    virtual std::unique_ptr<Superposition> CreateSuperposition(const SubModelSettings& sub, const RunSettings& run,
                                                               const std::vector<MeteoInput*>& inputs) {
        (void)sub;
        (void)run;
        (void)inputs;
        return nullptr;
    }
    // The channel routing of the section "routing_model" with the model start and the soil model's
    // read-state value; none (null) where a factory has none.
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
