#pragma once
// What the driver of the two Richards programs calls besides the objects both drivers share: the
// Richards side of the control-file manager, the unsaturated zone, surface routing, irrigation,
// groundwater and silting-up, and the factory that creates them all.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/common/collaborators.h"
#include "framework/hrurecord.h"
#include "unsatzone/unsatzon.h"

// Settings of the optional spin-up section and the hydrologic response units.
struct SpinUpSettings {
    int SpinUpSwitch = 0;
    int TemperaturePreSpinUp = 0;
    int RepeatCount = 0;
    std::vector<HruRecord> Units;  // element 0 a placeholder; only it without the switch
};

// The control-file manager of the Richards programs: spin-up units, substeps, the domain
// decomposition's river links, the land-use update and the external coupling.
class ControlFileManager : public SetupManager {
public:
    virtual SpinUpSettings CreateHRUs() = 0;
    virtual int GetSoilSurfaceGroundwaterSubsteps() = 0;
    // The river-link lists of the domain decomposition (none where a set-up has none).
    virtual teval::unsatzone::RiverLinks GetRiverLinkLists() { return {}; }
    virtual MissingElevations GetMissingElevations() { return {}; }
    // What of the set-up needs the elevation of every domain cell (empty: nothing).
    virtual std::string ElevationUse() { return {}; }
    virtual void BindExchangeGrids(StatisticLink* links, int count) = 0;
    virtual bool IsCouplingActive() = 0;
    // The land-use parameters of the step, with the step length of the update in minutes.
    virtual void UpdateActualParameters(const ModelDate& date, int stepMinutes) = 0;
    // The day whose land-use parameters the grids hold; false without land use.
    virtual bool HeldLanduseDay(ModelDate& day) {
        (void)day;
        return false;
    }
    // Those of the day a continued state held (null: the set-up's).
    virtual void ContinueLanduseParameters(const ModelDate* day) { (void)day; }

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
    // The time step of its section, minutes (0: none).
    virtual int GetTimeStepMinutes() { return 0; }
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
    // "Max_Pumping", what the columns can give from groundwater: after construction and after every
    // step; the grid itself for the irrigation (null: none).
    virtual void ComputeMaxPumping() {}
    virtual double** GetMaxPumping() { return nullptr; }
    // The irrigation water each cell took from its groundwater in the step, pumped out of the column
    // at the start of the soil's step (null: none).
    virtual void SetIrrigationWithdrawal(double** perCell) { (void)perCell; }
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
    // The soil's computed limit of the water from groundwater, and per cell what the step took from
    // groundwater (null while inactive), which the soil gives up.
    virtual void SetMaxPumping(double** computed) { (void)computed; }
    virtual double** GroundwaterWithdrawal() { return nullptr; }
    // What the next step reads from this one, the part of the state file before its date line, and
    // its reading back.
    virtual std::string StateText() { return std::string(); }
    virtual void ReadState(const std::string& path) { (void)path; }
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

// Creation of the objects of the Richards programs; a failure sets error to its code.
class ObjectFactory : public SharedObjectFactory {
public:
    virtual std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                         const std::string& controlFile,
                                                                         StatisticLink* links, int linkCount,
                                                                         int soilModelVariant,
                                                                         GridRegistry* registry) = 0;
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
    // The silting-up model of the section "SiltingUpModel"; none (null) where a factory has none.
    virtual std::unique_ptr<SiltingUp> CreateSiltingUp(int& error, const SubModelSettings& sub) {
        (void)error;
        (void)sub;
        return nullptr;
    }
};

// The factory of a real run.
std::unique_ptr<ObjectFactory> MakeRealObjectFactory();
