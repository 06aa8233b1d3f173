#pragma once
// The unsaturated zone: a layered soil column in every cell. This part holds its configuration
// ("[unsatzon_model]", "[heat_transfer]", "[unsatzon_tuning]", the reduced conductivity of
// "[permafrost]"), the set-up of its grids, stacks and statistics, the initial state of the columns
// (computed hydrostatically or read back from an earlier run), the lake cells and the soil water at
// model start.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "submodel/flowtimezonerecord.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/teilmod.h"
#include "framework/dumpledger.h"
#include "framework/memoryplan.h"
#include "setup/riverlink.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon_cellheat.h"
#include "unsatzone/unsatzon_cellsnow.h"
#include "unsatzone/unsatzon_celltracers.h"
#include "unsatzone/unsatzon_dump.h"
#include "unsatzone/unsatzon_heat.h"
#include "unsatzone/unsatzon_series.h"
#include "unsatzone/unsatzon_statefile.h"

class SoilTableEntry;

// The reduction of the river exchange records: the sub-step infiltration of in adds to inout's, every
// other field of inout stays.
void AddRiverExchangeRecords(const RiverExchangeRecord* in, RiverExchangeRecord* inout, int count);

// The user reduction of the flow-time set-up: counts and weight sums add, sums are cleared, zone
// number and share stay.
void AddUnsatzonFlowTimeZoneRecords(const FlowTimeZoneRecord* in, FlowTimeZoneRecord* inout, int count);

namespace teval::unsatzone {

struct NamedFile {
    std::string file;
    int code = 0;
};

// The statistics files of "[unsatzon_model]" in file order.
enum StatIndex {
    kStatQDRAIN, kStatGWSTAND, kStatGWN, kStatSB1, kStatSB2, kStatROOT, kStatINFEX, kStatPOND, kStatQD, kStatQI,
    kStatQB, kStatQg, kStatGWIN, kStatGWEX, kStatMACRO, kStatINFILT, kStatCount
};
// The grid and stack entries of "[unsatzon_model]" in file order.
enum GridIndex {
    kGridSB05, kGridSB1, kGridWURZ, kGridTheta, kGridHh, kGridHgeo, kGridQunten, kGridGWSTAND, kGridGWtheta, kGridGWN,
    kGridGWLEVEL, kGridQDRAIN, kGridSatt, kGridINFEX, kGridQD, kGridQI, kGridDELTAGW, kGridGWIN, kGridGWEX, kGridPOND,
    kGridUprise, kGridPercol, kGridMacro, kGridIRRIG, kGridCount
};

struct HeatTransferParameters {
    int active = 0;
    int method = 0;
    double lowBoundBase = 12.0, lapseRate = -0.007, cDrySoil = 800, rhoDrySoil = 1500, lamDrySoil = 0.58,
           kMin = 1e-10, lamWater = 0.5562, lamIce = 2.33, cWater = 4187, cIce20 = 1940, cIce0 = 2090,
           latentHeat = 334000, rhoWater = 1000, factor = 1.22, seForStat = 0.5, shortestStep = 60,
           longestStep = 1800, nFactorFreezing = 1.0, nFactorThawing = 1.0;
    std::string pointTemperatureFile;
    NamedFile thawStat, temperStack, thawDepthGrid, seStack;
};

// "[LayeredSnowModel]": the switch, its parameters and the names and write codes of the snow stacks
// (order: SWES, SWEL, temperature, theta, hydraulic heads, geodetic heights, q, thickness, density,
// and the grid upperIndexSnow).
struct LayeredSnowParameters {
    int active = 0;
    int method = 0;
    double maxDensity[2] = {0, 0};
    double tOffsetFreshSnow = 0, drainageDensitySnow = 0, waterHoldingCapacity = 0.1, seEffectiveness = 0,
           seEffectivenessSoil = 1.0;
    std::array<NamedFile, 10> stacks;
};
enum SnowStackIndex {
    kSnowSWES, kSnowSWEL, kSnowTemperature, kSnowTheta, kSnowHh, kSnowHgeo, kSnowQ, kSnowThickness, kSnowDensity,
    kSnowUpperIndex, kSnowStackCount
};
struct RichardsSettings;

struct UnsatzonTuning {
    double maxError = 1e-5;
    int maxIterations = 100;
};

// Zone index 1..n of the ranked "zonegrid_soilmodel"; index 0 holds 0.
struct SubbasinRunoffParameters {
    std::vector<double> code, kelsqd, kelsqi, density, kelsqlat, qbReduction, snowRunoff;
};

struct UnsatzonConfig {
    int method = 0;
    int surfaceWaterInteraction = 0;
    int pond = 0, drainage = 0, clay = 0;
    double kSatClay = 0;
    double iniGwLevel = 0.0;
    std::array<NamedFile, kStatCount> stats;
    std::array<NamedFile, kGridCount> grids;
    int controlRow = 0, controlCol = 0;
    std::array<std::string, 6> pointFiles;
    SubbasinRunoffParameters subbasins;
    int readgrid = 0;
    std::string storageFile;  // with "_" and the process number
    double minStepSeconds = 0;
    NamedFile substepsStat, substepsGrid;
    HeatTransferParameters heat;
    LayeredSnowParameters layeredSnow;
    UnsatzonTuning tuning;
    double reducedKsat = 1e-9;
};

// The river-link lists of the domain decomposition the driver hands over for the helper-cell
// exchange (null where the decomposition has none).
struct RiverLinks {
    const std::vector<RiverLink>* links = nullptr;
    const std::vector<std::vector<RiverLinkCell>>* cellsToSend = nullptr;
    const std::vector<std::vector<RiverLinkCell>>* cellsToReceive = nullptr;
};

struct GlacierZoneShareRecord {
    bool glacierized = false;
    double glacierSum = 0;
    double unglacierizedSum = 0;
};

// The water column (mode 1, m) or the thickness-weighted mean relative saturation (other modes) of
// layers 1..n between depths top and bottom (m); bottom 9999 means the whole profile. No NODATA guard.
double MoistureInDepthRangeRaw(int n, const double* dz, const double* theta, const double* thetaSat, int mode,
                               double top, double bottom);

// Groundwater layer of the computed state: floor((nl - 1) / iniGwLevel) + 1, at most nl.
int InitialGroundwaterLayer(int nl, double iniGwLevel);

// Water sub-steps of a sub-step of dtSub seconds (method 3: after the fastest travel time dz / (Krel
// Ksat) of the layers above the groundwater layer, never below minStep; method 2: one). With SE the
// relative conductivity is limited by max(0.5, SE) instead of 1.
int WaterSubStepCount(int method, double dtSub, double minStep, const SoilTableEntry& soil, int n, int gwLayer,
                      const double* dz, const double* theta, bool input, const double* SE = nullptr);
// The same from the layer below from; snow layers (j <= 0) take the snow type's layer nsnow + j.
int WaterSubStepCount(int method, double dtSub, double minStep, const SoilTableEntry& soil, int n, int gwLayer,
                      const double* dz, const double* theta, bool input, const double* SE, const SoilTableEntry* snow,
                      int nsnow, int from);
// The layer holding the clay depth (-9999: none).
int ClayLayer(double clayDepth, int n, const double* dz);

// What the cell solver of a step may cost in one soil, estimated at the set-up: every column at its most
// water sub-steps (every layer conducting at Ksat) with maxIterations iterations each, and with heat
// transfer (heatTrial, the fewest heat sub-steps of the step; 0: none) at least that many heat sub-steps,
// coupled with the water sub-steps as the solver couples them.
struct SoilStepCost {
    int waterSubSteps = 0;   // per sub-step
    int heatSubSteps = 0;    // per sub-step
    double thinnest = 0;     // m
    double seconds = 0;      // of one thread: the Richards iterations
    double heatSeconds = 0;  // of one thread: the heat sub-steps
};
SoilStepCost SoilStepSeconds(const SoilTableEntry& soil, double cells, int method, double dtSub, double minStep,
                             int subSteps, int maxIterations, int heatTrial = 0);

}  // namespace teval::unsatzone

class unsatzonmodellklasse : public teilmodellklasse {
public:
    using RiverLinks = teval::unsatzone::RiverLinks;
    // Reads its sections, creates grids, stacks and statistics and gives every column its initial
    // state. Never throws: a failure writes its entry and sets status to its code (other
    // exceptions: 103).
    unsatzonmodellklasse(int& status, const SubModelSettings& settings, RiverLinks links = RiverLinks(), int subSteps = 1);
    ~unsatzonmodellklasse() override;
    unsatzonmodellklasse(const unsatzonmodellklasse&) = delete;
    unsatzonmodellklasse& operator=(const unsatzonmodellklasse&) = delete;

    const teval::unsatzone::UnsatzonConfig& Config() const { return cfg; }
    virtual std::string GetStorageFileName() const { return cfg.storageFile; }
    virtual int GetReadgridParameter() const { return cfg.readgrid; }
    // kelsqd and kelsqi of zone index i in minutes (0 outside 1..n)
    virtual double GetKelsqd(int i) const;
    virtual double GetKelsqi(int i) const;
    virtual bool HeatTransferActive() const { return cfg.heat.active > 0; }
    const std::string& OptionTag() const { return optionTag; }
    int LayerCount() const { return nl; }
    int LakeSwitch() const { return lakeSwitch; }
    int LakeInitializationMethod() const { return lakeMethod; }
    const std::vector<teval::unsatzone::GlacierZoneShareRecord>& GlacierZoneShare() const { return glacierShare; }
    // The ranked zones of "zonegrid_soilmodel": records 0..n, the code table and the largest code.
    ZoneRecord* RankedZones() { return zones.empty() ? nullptr : zones.data(); }
    const int* RankedZoneIndex() const { return zoneTable.empty() ? nullptr : zoneTable.data(); }
    int RankedZoneCount() const { return zoneCount; }
    int RankedLargestCode() const { return largestCode; }
    int SubStepCount() const { return subStepCount; }
    RiverLinks GetRiverLinks() const { return riverLinks; }

    // Water column (mode 1) or mean relative saturation of the soil type's layers over a depth
    // range; NODATA for bottom <= 0 or top < -1e-4.
    virtual double MoistureInDepthRange(int soilType, const double* dz, const double* theta, int mode, double top,
                                        double bottom);
    virtual double MoistureInDepthRangeRaw(int soilType, const double* dz, const double* theta, int mode, double top,
                                           double bottom);
    // Lake cells: saturated columns with the groundwater at the surface (section "[lake_model]").
    virtual void InitLakes(const std::string& section);
    // Releases the statistics, grids and stacks this model made, with their registry entries.
    void DeleteModule() override;

    // ---- second phase: flow-time zones, runoff arrays, tracers and river links ----------------
    // Zones of the travel times to the subbasin outlets, their queues and the solver-log lines.
    virtual void BuildFlowTimeZones();
    // Runoff arrays [tracer 0..n][subbasin 0..m]; null when the model is off, 57 when not set up.
    virtual double** GetQg();
    virtual double** GetQD();
    virtual double** GetQI();
    virtual double** GetQBb();
    // Outflows (and states) of the direct-runoff and interflow storages.
    double** GetQDd() { return RunoffGetter(QDd, "QDd"); }
    double** GetQIi() { return RunoffGetter(QIi, "QIi"); }
    // With the bypass every cell feeds zone 1: the weights prefilled into the farther zones would
    // reach zone 1 on top of the whole subbasin's and are dropped.
    virtual void SetLinearStorageBypass(bool bypass);
    bool LinearStorageBypass() const { return linearStorageBypass; }
    // Set-up once the tracers and the groundwater model are known; the code (0, or the failure's)
    // goes to status, nothing is thrown.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    // Frees everything the second phase made; a second call does nothing.
    void ReleaseTracerStatistics();
    virtual RiverExchangeRecord* GetRiverExchangeRecords() {
        return method != 0 && !riverTable.empty() ? riverTable.data() : nullptr;
    }
    void SetGroundwaterActive(bool active) { groundwaterActive = active; }
    // Advances every own cell's soil column by one sub-step; opens its own OpenMP region and throws recorded errors after it.
    void CellLoop(int minute, int hour, int day, int month, int year, double &accumulator, int firstRow);
    // The cell solver of this build does not carry snow layers: a set-up switching layered snow on
    // ends here (FATAL entry, code 17 in status) rather than lose the snow the layers would hold.
    void RefuseSolverOptionsNotBuilt(int& status);
    void SetSubStepCount(int n) override { subStepCount = n; }
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles);
    struct DumpOptions {
        bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
        int64_t maxDumpFiles = 0;
    };
    const DumpOptions& GetDumpOptions() const { return dump; }
    // Dump mode after a water sub-step (unsatzon_dump.cpp): tests the column, writes the files of a
    // misbehaving cell (named by its own row and column), repairs; true when the cell stops the run
    // (close after dump: only the first such cell of the process writes files). row and column address
    // the grids: a helper cell's are the helper row's.
    bool CheckDump(teval::unsatzone::CellDump& d, teval::unsatzone::DumpCheckColumn& col, double& baseflow, int row,
                   int column, const teval::unsatzone::DumpNow& now, int ownRow, int ownColumn);
    // The close-after-dump entry and code 199; called after the parallel region.
    [[noreturn]] void ThrowCloseAfterDump();
    int64_t DumpCount() const { return dumpLedger.Count(); }
    virtual void ConnectInfiltrationInput(bool interceptionFirst);
    void BindInfiltrationInput(bool interceptionFirst);
    double** InfiltrationInput() const { return infiltrationInput; }
    // ---- layered snow (unsatzon_layeredsnow.cpp) ------------------------------------------------
    virtual bool LayeredSnowActive() const { return cfg.layeredSnow.active > 0; }
    // The snow property table (entry 0 holds the count), null when layered snow is off.
    virtual const std::vector<SoilTableEntry>* GetSnowProperties() const;
    virtual double GetTOffsetFreshSnow() const { return cfg.layeredSnow.tOffsetFreshSnow; }
    // Reads "[LayeredSnowModel]" (1041 when it is on without heat transfer); returns its switch.
    virtual int ReadLayeredSnowModel();
    // Reads "[LayeredSnowProperties]" into the snow property table and completes its thermal values.
    virtual void ReadLayeredSnowProperties();
    // The snow levels of every column: the layer count of the snow types (0 without layered snow).
    int SnowLevelCount() const { return nsnow; }
    const teval::unsatzone::ThermalPowers* SnowThermalPowers() const { return snowPowers.empty() ? nullptr : &snowPowers[1]; }
    // Binds the snow model's grids and creates the snow stacks (read back with readgrid 1 or 3; 13
    // when a stack's level count is not the snow level count).
    virtual void InitLayeredSnow();
    bool SnowTemperatureFlag() const { return snowTemperatureFlag; }
    // The layered-snow values the Richards kernels read.
    void ApplyLayeredSnow(teval::unsatzone::RichardsSettings& s) const;
    // ---- heat transfer -----------------------------------------------------------------------
    // The stored powers of the saturated thermal conductivity of soil type t (null when heat
    // transfer is off or t is not a type of the table).
    const teval::unsatzone::ThermalPowers* SoilThermalPowers(int t) const {
        return t >= 1 && t < static_cast<int>(soilPowers.size()) ? &soilPowers[static_cast<std::size_t>(t)] : nullptr;
    }
    // Soil temperatures of a cold start: linear between air and lower boundary by depth, for every
    // own cell, when the soil-temperature flag is set (it is then cleared). True when it ran.
    virtual bool InitSoilTemperatures();
    // A cold start's snow level temperatures, between the air at the snow surface and the top soil
    // layer, at the first step that finds the snow-temperature flag set (after the soil's profile or
    // the pre-spin-up's); sets upperIndexSnow. False when nothing was to be done.
    virtual bool InitSnowLayerTemperatures();
    bool SoilTemperatureFlag() const { return firstStepTemperature; }
    // Temperature pre-spin-up: one step of degree-day sums (1040 without heat transfer or air
    // temperature), and the equilibrium profile at its end, written with the sums.
    virtual void PreSpinUpStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void FinishPreSpinUp();
    const std::vector<double>& MaxZeit() const { return maxzeit; }
    // Queue of tracer t (0 water) and subbasin s: records 0..maxzeit(s).
    const std::vector<FlowTimeZoneRecord>& QueueQD(int t, int s) const {
        return zoneFZT_QD[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)];
    }
    const std::vector<FlowTimeZoneRecord>& QueueQI(int t, int s) const {
        return zoneFZT_QI[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)];
    }
    // ---- groundwater grids of the own cells (unsatzon_gwgrids.cpp) ------------------------------
    // "Max_Pumping": what the layers from the groundwater layer down hold above field capacity, over
    // the whole cell (the column stands for its glacier-free part); the driver calls it after
    // construction and after every step, before FinishStep; an imposed table renews it. Nothing
    // without an irrigation table.
    virtual void ComputeMaxPumping();
    // The computed "Max_Pumping" (null without an irrigation table): the irrigation's limit on water
    // from groundwater, in place of any grid of that name in the control file.
    double** MaxPumpingGrid() const { return gMaxPumping ? gMaxPumping->grid : nullptr; }
    // The irrigation water each own cell received from its groundwater in the step (mm, rows of the
    // own strip): StartStep pumps it out of the column before the first sub-step. Null: none.
    void SetIrrigationWithdrawal(double** perCell) { irrigationWithdrawal = perCell; }
    // Imposes "GWTableExtern" on the columns ("theta", "groundwater_level", "groundwater_distance",
    // "baseflow" 0, "Balance"); the driver's synchronisation step when the table is external. The
    // external time step is taken and not used.
    virtual void ApplyExternalGroundwaterTable(double externalStep);
    // Once an external table was applied, the groundwater exchange is the flow through the table.
    bool ImposedGroundwaterTable() const { return imposedTable; }

    // ---- the step (unsatzon_step.cpp) ---------------------------------------------------------
    // Start of a model step: date and progress line, queue shift, a new record in every statistic.
    virtual void StartStep(int minute, int hour, int day, int month, int year);
    // One sub-step: the cell solver over the own rows, the copy of response units and the serial
    // accumulation of the runoff into the flow-time zones and statistics.
    virtual void Substep(int minute, int hour, int day, int month, int year);
    // End of a model step: zone 1 through the linear storages into Qg, the statistic lines and the
    // grids and stacks due.
    virtual void FinishStep(int minute, int hour, int day, int month, int year);
    // Appends the buffered lines of every statistic.
    virtual void FlushBuffers();
    // Members of a response unit take the state of its master cell; an id beyond the list of units
    // ends the run after the parallel loop.
    void CopyHRUStates();
    // Every own cell's direct runoff, interflow and baseflow of the sub-step into the queues, the
    // baseflow records and the statistics.
    void AccumulateRunoff();
    // The snow model stores the outflow of its glacier storages in Qg every step: FinishStep adds to
    // it for the glacierized subbasins instead of replacing it.
    void SetGlacierOutflowBySnow(bool on) { glacierOutflowBySnow = on; }
    bool GlacierOutflowBySnow() const { return glacierOutflowBySnow; }
    // ---- river records and helper cells across processes (unsatzon_helpercells.cpp) ------------
    // Process 0's river exchange records to every process (end of StartStep).
    void BroadcastRiverExchangeRecords();
    // After a sub-step: step infiltration += sub-step infiltration / sub-steps; sub-step := 0.
    void AverageRiverInfiltration();
    // First in FinishStep: the step infiltration moves to the sub-step field and is summed over the
    // processes into process 0's records.
    void ReduceRiverExchangeRecords();
    // The same within FinishStep on several processes: the step infiltration of every record joins
    // the step's runoff (riverRunoff), so one exchange carries both.
    void AppendRiverInfiltration();
    // Set-up of the helper cells (river infiltration across processes) with a first round trip;
    // returns the cell-state size s (0 when no helper cells are needed). 1150 with tracers.
    int prepareMPIReinfiltration();
    // Whether river-link cells are solved in the helper row (groundwater model, surface water
    // interaction 2 or more, river links bound).
    bool HelperCellsActive() const { return helperCellsOn; }
    int HelperCellCount() const { return static_cast<int>(helper.cells.size()); }
    // The own row and column of helper cell j (0..n-1).
    const RiverLinkCell& HelperCell(int j) const { return helper.cells.at(static_cast<std::size_t>(j)); }
    // Before the cell loop: the states of the river-link cells to the link owners, into the helper
    // row; after it: back to their own cells. Collective.
    void SendHelperCells();
    void ReturnHelperCells();
    // One cell's state appended at offset (returns the new offset), and its inverse.
    std::size_t PackCellState(int row, int col, double* buffer, std::size_t offset);
    std::size_t UnpackCellState(int row, int col, const double* buffer, std::size_t offset);
    std::size_t PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer, std::size_t offset);
    // The row before the first own row of every cell-state grid and stack shows the helper cells.
    void MapHelperRow();
    void RestoreHelperRow();
    bool HelperRowMapped() const { return helper.mapped; }
    // Frees the helper rows and buffers; the rows hold their own data afterwards.
    void ReleaseHelperCells();
    // Every valid cell's levels 0..levels of the stack on every process (collective), at
    // ((r - 1) * ncols + c - 1) * (levels + 1); nodata where no process owns the cell. Searches over
    // the whole grid (the nearest unglacierized profile) read it before a cell loop.
    std::vector<double> WholeGridStackCopy(double*** stack, int levels);
    // The same for per values of every own cell that fill writes (r, c, out[0..per)).
    std::vector<double> WholeGridCellCopy(int per, const std::function<void(int, int, double*)>& fill);
    // values: every process's values, in rank order, on every process; a failure is FATAL naming what.
    void AllGatherOrFail(std::vector<double>& values, const char* what);
    // Baseflow records of the step per subbasin (count, weighted sum, weight sum).
    const std::vector<ZoneRecord>& BaseflowRecords() const { return qbRecords; }
    struct UzTracer {
        std::vector<ZoneRecord> records;
        std::unique_ptr<zonalstatistic> statistic;
        StatisticLink* link = nullptr;
        std::string statisticFile, storageFile;
        int storageIndex = 0, qdIndex = 0, qiIndex = 0;
        double*** storage = nullptr;
        double** storageGrid = nullptr;
        bool storageRows = false;  // read from a file: rows 1..nrows
        double **qd = nullptr, **qi = nullptr;
        double** inputFlux = nullptr;
        double** siltingFlux = nullptr;
        double** gwTracer = nullptr;
        // per own cell (CellTracerSettings::CellIndex): the concentration of the water the column gave
        // as baseflow in the call, and that water (mm)
        std::vector<double> baseConc, baseWater;
    };
    const UzTracer* Tracer(int t) const {
        return t >= 1 && t < static_cast<int>(tracers.size()) ? &tracers[static_cast<std::size_t>(t)] : nullptr;
    }

    // ---- state-file block (unsatzon_statefile.cpp) ----------------------------------------------
    // Writes the block ("a" after channel routing's block, else "w"); called by Finalize at the end of
    // the run. Nothing before the second phase. Failures: 15 open, 18 write, 16 close.
    virtual void WriteStorageFile(bool append);
    // Reads the block back and checks it (64, 71); called at the end of InitTracerStatistics with
    // readgrid 1.
    virtual void ReadStorageFile();
    // The mismatch entry, then code 71.
    [[noreturn]] virtual void StorageFileMismatch(const std::string& label, double control, double stored);

    // ---- control-point output of the soil column (unsatzon_series.cpp) --------------------------
    // Buffers of the control point; cfg.pointFiles holds the first six in this order.
    enum PointSlot { kPointQBottom, kPointTheta, kPointHhyd, kPointOther, kPointEtr, kPointInterflow, kPointTemperature, kPointSlots };
    // Whether this process owns the control cell.
    bool ControlPointHere() const;
    // Creates the control-point files with their headers (62) and the buffers; called by the
    // constructor after the statistics.
    void CreateControlPointFiles();
    // Creates tracer t's control-point file (65) and buffer; called by the second phase per tracer.
    void CreateTracerSeries(int t);
    // Records of one sub-step at the control cell: "q_down", "theta", "hydraulic_heads", the soil
    // temperatures and the tracers; called by the sub-step operation after the cell loop.
    void AddSubStepSeriesRecords(const teval::unsatzone::SeriesDate& d);
    // The cell solver's records of the control cell (while HRUs are off): other data with qinf the
    // infiltration of the call, etr[0..L] and interflow[1..L]; called outside the parallel region or
    // for the control cell only.
    void AddCellSeriesRecords(const teval::unsatzone::SeriesDate& d, double qinf, const double* etr,
                              const double* interflow);
    // Appends every control-point buffer that holds records; FlushBuffers' first part.
    void FlushControlPointBuffers();
    // Appends the records (last 0: up to L) and empties the buffer (65 open, 18 write, 16 close).
    virtual void WriteSeriesBuffer(const std::string& path, teval::unsatzone::SeriesBuffer& b, int first, int last);
    void WriteSeriesBufferFrom(const std::string& path, teval::unsatzone::SeriesBuffer& b, int first);
    virtual void FlushSeriesBuffer(const std::string& path, teval::unsatzone::SeriesBuffer& b, int first, int last);
    // End of run: writes (when write) and frees the six profile buffers and the temperature buffer;
    // the tracer buffers go with ReleaseTracerSeries, called by ReleaseTracerStatistics.
    void ReleaseControlPointBuffers(bool write);
    void ReleaseTracerSeries(bool write);

    // ---- end of run (unsatzon_finalize.cpp) -------------------------------------------------------
    // Writes the state-file block (append: channel routing wrote its block first), the soil water at
    // model end and the last control-point lines (all only with the module state flag set), releases
    // everything and ends with DeleteModule. Called by the driver's clean-up after channel routing's.
    virtual void Finalize(bool append);
    // The module state flag: set by a successful second phase; the driver clears it after a failed
    // initialisation so that the end of run writes nothing.
    bool ModuleStateSet() const { return secondPhase && !moduleStateCleared; }
    void ClearModuleState() { moduleStateCleared = true; }
    const teval::unsatzone::SeriesBuffer* PointBuffer(int slot) const {
        return point.buffers[static_cast<std::size_t>(slot)].get();
    }
    const teval::unsatzone::SeriesBuffer* TracerPointBuffer(int t) const {
        return t >= 1 && static_cast<std::size_t>(t) < point.tracerBuffers.size()
                   ? point.tracerBuffers[static_cast<std::size_t>(t)].get()
                   : nullptr;
    }

private:
    struct OwnGrid {
        double** grid = nullptr;
        double*** stack = nullptr;
        int index = 0;
        int first = 0, last = 0;
        bool stackRows = false;  // stack read from a file: rows 1..nrows
        int levels = 0;          // stack levels; 0: the soil layers
    };
    struct Writer {
        std::unique_ptr<zonalstatistic> stat;
        std::vector<ZoneRecord> zones;
    };

    void ConstructUnsatzone(int tracers);
    // The soil stacks (one level per layer of the deepest soil over the own rows, a storage per tracer)
    // counted before any is taken: refused with code 81 naming the soil's layers where the process cannot
    // hold them.
    void PlanSoilStacks(int tracers);
    // A WARNING where the estimate of a step of the cell solver at the grid's size exceeds 10 s, naming the
    // soil that costs most, its layers and the estimate.
    void WarnSlowStep();
    // "[soil_table] soil <code>" of the deepest soil, as a failed allocation of its stacks names it
    std::string SoilSection() const;
    // configuration (unsatzon_config.cpp)
    void ReadConfiguration();
    void ReadModelSection();
    // ini_gw_level, read with the section and judged once the read control tells that the initial
    // state is computed
    void ReadInitialGroundwaterLevel();
    void CheckInitialGroundwaterLevel() const;
    void ReadSubbasinTable();
    void ReadHeatTransfer();
    void ReadTuning();
    void ReadPermafrost();
    void ReopenControlFile();
    // the grids of the section's switches, on the cells of the basin, as read (before any conversion)
    void CheckParameterGrids();
    // set-up (unsatzon.cpp)
    void BindForeignGrids();
    void CreateStatistics();
    void CreateWriter(Writer& w, const teval::unsatzone::NamedFile& f, const std::string& title, int precision);
    int NextIndex();
    OwnGrid& NewGrid(const std::string& name, const std::string& file, int code, int first, int last, double inside,
                     double outside);
    OwnGrid& NewStack(const std::string& name, const std::string& file, int code, double inside, double outside);
    void Enter(OwnGrid& g, const std::string& name, const std::string& file, int code);
    void CreateOtherGrids();
    void MakeOptionTag();
    void ApplyThermalDefaults();
    void GlacierHandling();
    bool OwnCell(int r, int c) const;
    // StartStep: the irrigation water of the step out of the columns that gave it.
    void PumpIrrigationWater();
    // The share of a cell its soil column stands for: the glacier-free part (1 without glaciers).
    double GlacierFreeShare(int r, int c) const {
        return glacierFraction ? 1.0 - std::clamp(glacierFraction[r][c], 0.0, 1.0) : 1.0;
    }
    // An irrigation table with at least one entry (entry 0 holds the count).
    bool IrrigationGiven() const;
    bool ValidZone(int r, int c) const;
    int SoilTypeAt(int r, int c) const;
    // initial state (unsatzon_initstate.cpp)
    void CreateState();
    void ReadStateFromFiles();
    void ComputeState(bool distanceRead);
    void ReadStack(OwnGrid& g, const std::string& name, const std::string& file, int code);
    void ReadStateGrid(OwnGrid& g, const std::string& name, const std::string& file, int code);
    void CheckGroundwaterLevelRead();
    void ComputeGeodeticHeights();
    void CreateLowerBoundaryTemperature();
    // Refuses a lower-boundary temperature below absolute zero and warns of one outside what a basin
    // holds, at every own cell (every process calls it).
    void CheckLowerBoundaryTemperature();
    void DerivedGrids();
    void DrainageLevel();
    void SoilWaterAtStart();
    // The soil water of one column (m), saturated or as it is.
    double ColumnWater(int r, int c, bool saturated) const;
    // The means over all cells weighed as at model start; true on process 0, which alone gets them.
    bool SoilWaterMeans(double& unglacierized, double& glacierized);
    void AppendSolverLog(const std::string& text, const char* what);

    teval::unsatzone::UnsatzonConfig cfg;
    RiverLinks riverLinks;
    std::string optionTag;
    std::string iniGwLevelPlace;  // where ini_gw_level stands, for its judgement
    int nl = 0;
    int deepestSoil = 0;  // the code of a soil with nl layers
    teval::MemoryPlan stackPlan;
    int landuseLayers = 1;
    // ranked zones of "zonegrid_soilmodel"
    double** soilZones = nullptr;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneTable;
    int zoneCount = 0, largestCode = 0;

    std::vector<std::unique_ptr<Writer>> writers;
    Writer* wGwstand = nullptr;
    std::vector<std::unique_ptr<OwnGrid>> own;  // in creation order
    int nextIndex = 0;

    // own grids and stacks
    OwnGrid *gDistance = nullptr, *gPonding = nullptr, *gHgeo = nullptr, *gTheta = nullptr, *gHh = nullptr,
            *gTLower = nullptr, *gTemper = nullptr, *gBaseflow = nullptr, *gLevel = nullptr, *gThetaGw = nullptr,
            *gSB1 = nullptr, *gMeanTheta = nullptr, *gSBLow = nullptr, *gSBHigh = nullptr, *gIrrig = nullptr,
            *gEtr2Etp = nullptr, *gTangens = nullptr, *gFrozenGw = nullptr, *gDrainLevel = nullptr;
    double** etr2etp = nullptr;

    // foreign grids
    double** elevation = nullptr;
    std::vector<double**> landuse, rootDepth, coverage, lai, canopyResistance, interceptResistance, roughness,
        potTranspiration, realTranspiration;
    double **evapResistance = nullptr, **albedo = nullptr, **potEvaporation = nullptr, **realEvaporation = nullptr,
           **slope = nullptr, **soilTypes = nullptr;
    double **gwStorage = nullptr, **gwKx = nullptr, **gwKy = nullptr;
    double **maxPond = nullptr, **drainDepth = nullptr, **drainDistance = nullptr, **clayDepth = nullptr;
    double **snowSolid = nullptr, **flowTimes = nullptr, **temperature = nullptr, **tLowerForeign = nullptr,
           **heatFlux = nullptr, **irrigationCodes = nullptr, **siltingUp = nullptr;
    double** irrigationWithdrawal = nullptr;  // the irrigation model's, see SetIrrigationWithdrawal
    int siltingKind = 0;
    int heatFluxFlag = 0;
    double **colmFrozen = nullptr, **colmUnfrozen = nullptr, **colmation = nullptr;
    double** glacierFraction = nullptr;
    double** glacierOld = nullptr;
    // The glacier fraction of the own cells in the previous step and in this one, (r - FirstRow) *
    // (ncols + 1) + c: the snow model renews "GlacierizedCellsOld" in every step before the soil sees
    // it, so the soil water that a resized glacier covers or frees shows against the soil's own copy.
    std::vector<double> glacierBefore, glacierThisStep;
    std::size_t GlacierCell(int r, int c) const {
        return static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols + 1) +
               static_cast<std::size_t>(c);
    }
    double** lakeCodes = nullptr;
    std::vector<teval::unsatzone::GlacierZoneShareRecord> glacierShare;
    bool firstStepTemperature = false;
    std::vector<teval::unsatzone::ThermalPowers> soilPowers;  // per soil type, filled at set-up
    // temperature pre-spin-up (unsatzon_spinup.cpp)
    struct SpinUpState {
        bool started = false;
        std::array<double**, 4> grids{};  // freezing and thawing degree days, day sum, annual sum
        std::array<OwnGrid*, 4> own{};     // those this model made
        int stepsOfDay = 0, steps = 0;
    };
    SpinUpState spinUp;
    // layered snow
    std::vector<SoilTableEntry> snowTable;
    std::vector<teval::unsatzone::ThermalPowers> snowPowers;
    int nsnow = 0;
    bool snowTemperatureFlag = false;
    struct SnowModelGrids {
        double **surftemp = nullptr, **surftempGlacier = nullptr, **energyBalance = nullptr,
               **energyBalanceGlacier = nullptr, **rainFraction = nullptr, **solid = nullptr, **liquid = nullptr,
               **total = nullptr, **melt = nullptr;
    } snowGrids;
    OwnGrid& NewSnowStack(const std::string& name, const std::string& file, int code, double inside);
    void ReadSnowStack(const std::string& name, const std::string& file, int code, bool first);
    double** LowerBoundaryTemperature() const;
    void ReleaseOwnGrid(OwnGrid*& g);
    int lakeSwitch = 0, lakeMethod = 0;
    // the own lake cells whose columns the lake set-up saturated (row, column), in row order
    std::vector<std::pair<int, int>> lakeSaturated;
    int firstHelperRow = 0, lastHelperRow = 0;

    // cell solver (unsatzon_cellloop.cpp)
    struct SolverGrids;
    struct SolverRow;
    // The cells fromCol..toCol of row r (clipped to the row's own columns).
    void SolveRow(const SolverGrids& g, SolverRow& w, int r, int fromCol, int toCol, int firstRow, int day, int month,
                  int hour);
    struct ColumnRange {
        int first, last;
    };
    // The columns of row r the solver visits (the helper row: its helper cells from column 0).
    ColumnRange SolverColumns(int r, int firstRow) const;
    // "SB_1_grid" and "MeanThetaInRootZone" of the cell's column (dz, theta over levels 0..n) down to the
    // deepest root of its land-use layers; returns that depth.
    double StoreRootZoneMoisture(int r, int c, int soilType, const SoilTableEntry& soil, const double* dz,
                                 const double* theta);
    // The solver deals out cells in chunks of a row, the costliest of the previous call first.
    static constexpr int kSolverChunkCells = 8;
    struct CellChunk {
        int row, first, last;
    };
    std::vector<CellChunk> solverChunks;
    std::vector<int> solverChunkOrder;
    std::vector<double> solverChunkSeconds;  // of the previous call, per chunk
    // heat transfer of the cell solver (unsatzon_cellheat.cpp)
    void BindCellHeat(teval::unsatzone::CellHeatGrids& h, int day, int month, int year);
    std::vector<std::vector<double>> donorRuns;  // per row, kept for the next call
    // a cell of the donor search reads its temperature profile: some 30 ns
    static constexpr long long kParallelDonorCells = 2048;
    // The snow levels' stacks and grids for one call; firstCall: the step's input is read in it.
    void BindCellSnow(teval::unsatzone::CellSnowGrids& s, bool& firstCall);
    std::vector<double> snowStepInput;  // the step's water input of cells with layered snow
    bool snowStepStart = true;          // the next call is the step's first
    double CellNFactor(int r, int c, double Tair, const teval::unsatzone::CellHeatGrids& h) const;

    // tracers of the soil column (unsatzon_celltracers_step.cpp)
    // The tracer settings of a cell-solver call; empty without tracers.
    teval::unsatzone::CellTracerSettings CellTracerSetup();
    // Start of a step: the tracers' statistic records begin.
    void BeginTracerStep();
    // A cell's baseflow tracer into its subbasin's tracer records (weight: E x the water withdrawn);
    // gathered, it is keyed passRow + r, as the sub-step's other contributions are.
    void AddTracerBaseflow(int r, int c, int s, int z, double E, double a, bool gather, int passRow);
    // End of a step: top-layer concentrations, the storages written, the baseflow and total runoff
    // concentrations and the statistic lines.
    void FinishTracerStep(int minute, int hour, int day, int month, int year);
    // The top layer's tracer concentration (or amount) into each tracer's storage grid.
    void TracerStorageGrids();
    // a cell of those grids reads the top layer of a few stacks, some 20 ns a tracer
    static constexpr long long kParallelTracerGridCells = 2048;

    // second phase (unsatzon_runoff.cpp, unsatzon_tracers.cpp)
    struct RunoffArray {
        std::vector<std::vector<double>> rows;
        std::vector<double*> table;
        void Allocate(int tracers, int zones);
        void Clear() {
            rows.clear();
            table.clear();
        }
    };
    double** RunoffGetter(RunoffArray& a, const char* name);
    std::string FlowTimesFile();
    void CreateTracer(int t, StatisticLink* links, int linkCount);
    // The river exchange's grids (depth, width, bed conductance): below 0 on a cell of the basin is code 17.
    // The river grids on the cells of the basin (unsatzon_config.cpp).
    void CheckRiverGrids();
    void InitialBaseflow();
    teval::unsatzone::StorageBlock StorageBlockView();
    // The soil columns of all lake cells of every process, in row order; every process takes part.
    std::vector<teval::unsatzone::LakeColumn> LakeColumns();
    // Why a lake column of the state file cannot be taken (empty when it can): a cell outside the grid, no
    // lake cell, or theta outside [0, the porosity of its layer + 1e-9]; cells of another process's rows pass.
    std::string LakeColumnFault(const teval::unsatzone::LakeColumn& col) const;
    struct ControlPoint {
        bool here = false;
        std::array<std::unique_ptr<teval::unsatzone::SeriesBuffer>, kPointSlots> buffers;
        std::array<std::string, kPointSlots> paths;
        std::vector<std::unique_ptr<teval::unsatzone::SeriesBuffer>> tracerBuffers;  // 1..n
        std::vector<std::string> tracerPaths;
        std::vector<double**> otherGrids;  // values 1.. of an other-data line, null: nodata
        bool otherResolved = false;
    };
    ControlPoint point;
    bool moduleStateCleared = false;
    int PointFirstValue(int slot) const;
    int PointLastValue(int slot) const;
    double* NewPointRecord(int slot, const teval::unsatzone::SeriesDate& d);
    void WriteFullPointBuffers();
    std::vector<double> maxzeit;
    std::vector<std::vector<std::vector<FlowTimeZoneRecord>>> zoneFZT_QD, zoneFZT_QI;
    RunoffArray Qg, QD, QDd, QI, QIi, QBb;
    bool linearStorageBypass = false;
    bool groundwaterActive = false;
    bool secondPhase = false;
    std::vector<RiverExchangeRecord> riverTable;
    std::vector<UzTracer> tracers;  // 1..n
    DumpOptions dump;
    teval::DumpLedger dumpLedger;
    bool interceptionFirst = false;
    double** infiltrationInput = nullptr;
    double **riverDepth = nullptr, **riverWidth = nullptr, **riverLinksGrid = nullptr, **kolmation = nullptr,
           **aquiferThickness = nullptr, **gwStorageCoeff = nullptr;
    std::unique_ptr<Writer> wGwin, wGwex;
    // groundwater grids (unsatzon_gwgrids.cpp)
    OwnGrid *gMaxPumping = nullptr, *gGwExtern = nullptr, *gBalance = nullptr;
    bool imposedTable = false;

    // the step (unsatzon_step.cpp)
    void BindStepGrids();
    int SubbasinOf(int r, int c) const;
    std::array<Writer*, teval::unsatzone::kStatCount> statWriter{};
    Writer *wSubsteps = nullptr, *wThaw = nullptr, *wImmo = nullptr;
    bool regionsBound = false, stepGridsBound = false;
    bool glacierOutflowBySnow = false;
    std::vector<ZoneRecord> qbRecords;  // 0..m
    // The distributed build's runoff of single cells (work vectors).
    // Gathers runoffCells of all processes into runoffGathered; true on process 0.
    bool GatherRunoff(const char* what);
    std::vector<double> runoffCells, runoffGathered;
    int runoffPass = 0;  // sub-steps accumulated since the start of the step
    std::vector<std::size_t> runoffOrder;
    std::vector<std::size_t> runoffPassStart;  // where each sub-step's contributions begin in runoffCells
    std::vector<double> riverRunoff;           // this process's river infiltration of the step, as contributions
    // The runoff's records travel from strip to strip, top strip first, each process adding its own
    // contributions in cell order: the sums of one process, without sending every cell's values to
    // process 0 (unsatzon_runoffstrips.cpp).
    bool RunoffStripsInCellOrder();
    void AddRunoffAlongStrips();
    // Walks every record the runoff is added to in one fixed order, laying out the travelling
    // records; copy > 0 copies the records into them, copy < 0 back.
    std::size_t LayOutRunoffRecords(int copy);
    double* RunoffSlot(int record, int s, int z);
    // One contribution into the laid-out records (withSx false: area only, sx not added).
    void AddToRunoffSlot(int record, int s, int z, double n, double sx, double relCellSum, bool withSx);
    std::vector<int> runoffStrips;     // processes holding cells, in cell order
    int runoffStripsKnown = 0;         // 0: not yet, 1: strips in cell order, -1: they interleave
    std::vector<double> runoffRecords;  // the travelling records
    std::vector<std::size_t> runoffQueueBase;  // slot of zone 0 per queue (QD, QI), tracer and subbasin
    std::size_t runoffBaseflowBase = 0, runoffRiverBase = 0;
    std::vector<std::size_t> runoffTracerBase;  // per tracer 1.. (index 0 unused)
    struct StepGrids {
        double **directflow = nullptr, **interflow = nullptr, **baseflow = nullptr, **sb1 = nullptr, **sb2 = nullptr,
               **root = nullptr, **infex = nullptr, **recharge = nullptr, **macro = nullptr, **substeps = nullptr,
               **infilt = nullptr, **distance = nullptr, **drainage = nullptr, **ponding = nullptr,
               **thawDepth = nullptr, **surfaceExchange = nullptr;
    } sg;
    // helper cells (unsatzon_helpercells.cpp)
    struct HelperGrid {
        double** grid = nullptr;
        std::vector<double> row;  // the helper cells' values
        double* saved = nullptr;
    };
    struct HelperStack {
        double*** stack = nullptr;
        int values = 0;  // levels + 1
        std::vector<double> block;
        std::vector<double*> cells;
        double** saved = nullptr;
    };
    struct HelperCells {
        std::vector<HelperGrid> grids;
        std::vector<HelperStack> stacks;
        std::vector<RiverLinkCell> cells;  // helper column j: cells[j], in owned-link order
        std::vector<std::vector<RiverLinkCell>> send, receive;  // per process
        std::vector<std::vector<double>> sendBuffers, receiveBuffers;
        std::vector<RowExtent> extents;  // this object's row extents while helper cells exist
        RowExtent savedExtent;
        const RowExtent* sharedExtents = nullptr;
        int stateSize = 0;
        bool mapped = false;
    } helper;
    bool helperCellsOn = false;
    void CollectCellState();
    void ExchangeHelperBuffers(bool toOwners);
    std::size_t CellStateValues(int row, int col, double* buffer, std::size_t offset, bool pack);
    std::vector<double**> hruGrids;
    std::vector<double***> hruStacks;
    std::vector<double***> hruSnowStacks;  // levels 0..nsnow
    OwnGrid *gRiverIn = nullptr, *gRiverEx = nullptr;
};
