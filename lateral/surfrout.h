#pragma once
// Surface routing: the water the soil cannot take moves over the terrain, where it may infiltrate
// again in the next sub-step, to the river cells; per subbasin it is then delayed through flow-time
// zones and two linear storages (direct runoff, interflow) into the total runoff Qg that the channel
// routing reads. This part holds the set-up from "[SurfaceRoutingModel]", the grids and statistics,
// the tracer set-up and the hand-overs of the unsaturated zone. Overland flow is explicit towards the
// eight neighbours (methods 1 to 5) or implicit on the four faces of every cell (method 6).
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "framework/dumpledger.h"
#include "framework/exactsum.h"
#include "submodel/flowtimezonerecord.h"
#include "submodel/teilmod.h"
#include "tables/landuse.h"

namespace teval::surfrout {

struct NamedFile {
    std::string file;
    int code = 0;
};

// The writers of "[SurfaceRoutingModel]" in file order; the surface storage's line is optional.
enum StatIndex { kStatQD, kStatQI, kStatQB, kStatQG, kStatStorage, kStatCount };

struct SurfaceRoutingSettings {
    int flowpathMethod = 0;
    std::array<NamedFile, kStatCount> stats;  // kStatStorage: code 0 when its line is absent
    NamedFile velocityStack, fluxesStack;
    double aNLError = 0;
    int aNLSteps = 0;
    double velocityError = 0;  // m (the largest level change of a sweep)
    int velocitySteps = 0;
    double minSubstep = 0, maxSubstep = 0;  // s, whole fractions of the sub-step after the set-up
    double cropDepth = 0;
    double concentrationFactor = 1;
    int readControl = 0;
};

// What one inner step did: its length, the surface water before and after it and what reached the
// river cells (m3, totals over all processes), and the sweeps of its level iteration.
struct InnerStepRecord {
    double length = 0;
    double before = 0, after = 0, river = 0;
    int sweeps = 0;
};

// What the explicit cell pass of an inner step shares with every cell: the step that recomputes every
// cell's velocities (refresh), the number of the inner step in its sub-step (0 first) and its length.
struct ExplicitPassRecord {
    int refresh = 0;
    int substep = 0;
    double dt = 0;  // s
};

// The binary record of a dump of the level iteration: 59 doubles.
constexpr int kDumpValues = 59;

// Whether the level sweeps may take 256-bit vectors where the processor has them (the default); the
// narrower ones give the same bits, which the tests check.
void AllowWideVectors(bool allow);

}  // namespace teval::surfrout

class surfaceroutingclass : public teilmodellklasse {
public:
    using Settings = teval::surfrout::SurfaceRoutingSettings;

    // Reads "[SurfaceRoutingModel]" (an absent section switches the model off) and builds grids and
    // statistics. Never throws: a failure writes its entry and sets status to its code (103 for an
    // exception that is not a code).
    surfaceroutingclass(int& status, const SubModelSettings& settings, int subSteps);
    ~surfaceroutingclass() override;
    surfaceroutingclass(const surfaceroutingclass&) = delete;
    surfaceroutingclass& operator=(const surfaceroutingclass&) = delete;

    // ---- flow-time zones and runoff concentration (surfrout_zones.cpp) -------------------------------
    // Zones of the travel times from "flow_times" (or one zone per subbasin), their shares in
    // "modell_0.log". Fails with 6 for a subbasin without cells, 61 for an empty first zone.
    virtual void BuildFlowTimeZones();
    // Progress line, statistics steps begin, the zones move one zone towards the outlet.
    virtual void StartStep(int minute, int hour, int day, int month, int year);
    // Overland flow of one sub-step of the unsaturated zone (surfrout_step.cpp).
    virtual void Substep(int minute, int hour, int day, int month, int year);
    // Zone 1 leaves through the linear storages into Qg; tables, tracer grids and stacks written.
    virtual void FinishStep(int minute, int hour, int day, int month, int year);
    // End of run: the state block (when set up), then everything released (surfrout_statefile.cpp).
    virtual void Finalize(bool append);
    virtual void FlushBuffers();
    // Qg[tracer 0..n][subbasin 0..m]; null when off; 57 before the tracer set-up.
    virtual double** GetQg();
    // The hand-overs (stored only when on); each returns the method.
    virtual int SetQBb(double** qbb);
    virtual int SetQIInput(double** qi);
    virtual int SetQDInput(double** qd);
    // Recession constants in minutes, index = subbasin (entry 0 unused).
    virtual int SetKelsqd(const std::vector<double>& minutes);
    virtual int SetKelsqi(const std::vector<double>& minutes);

    // ---- terrain (surfrout_terrain.cpp) ----------------------------------------------------------
    // The mean of the eight neighbours' values other than nodata (NE, E, SE, S, SW, W, NW, N);
    // unchanged when there is none.
    virtual void FillFromNeighbours(int row, int col, double** grid);
    // "Plancurvature" of the own rows, gaps filled from neighbours, halo rows exchanged.
    virtual void ComputePlanCurvature();

    // ---- explicit overland flow, methods 1 to 5 (surfrout_terrain.cpp, surfrout_velocity.cpp) ------
    // Slope, aspect (degrees clockwise from north) and kind of a cell (1 river, 2 interior, 3 border)
    // from the terrain, or the water surface in methods 3 to 5.
    virtual void CellGradient(int row, int col, double& slope, double& aspect, int& kind);
    // The shares of the outflow towards the eight neighbours, the main direction and the water level;
    // an interior cell whose sector holds no lower neighbour becomes a border cell (kind 3).
    virtual void CellFlowWeights(int row, int col, int& kind, int substep, double slope, double aspect);
    // Velocities and discharges towards the eight neighbours; the main direction's discharge.
    virtual void CellVelocities(int row, int col, int substep, int refresh, int kind);
    // The longest stable inner step of the own cells (s), 1e36 without one (surfrout_step.cpp).
    virtual double StableSubstep();
    // The volumes (m3) that enter and leave a cell in an inner step of dt seconds, and the tracers'.
    virtual void CellInflow(int row, int col, double dt);
    // The Strickler coefficient of a cell's land use for velocity v, depth y, residue coverage RC and the
    // root of the gradient s.
    virtual double Roughness(int row, int col, int landuse, int cultivation, double v, double y, double RC, double s);
    // Gradient, weights and velocities of every own cell (surfrout_explicit.cpp); a cell's discharges
    // are cut to the water it holds for the record's inner step.
    void ExplicitCellPass(const teval::surfrout::ExplicitPassRecord& rec);
    // The model date the land-use parameters of the explicit methods are taken at.
    void SetPassDate(int day, int month, int year);

    // ---- overland flow of method 6 (surfrout_implicit.cpp) -------------------------------------------
    // Face conductances from the levels at the start of the inner step.
    virtual void ComputeFaceConductances();
    // One sweep over the land cells (two colours, the levels of the first exchanged before the
    // second); returns the largest level change (m) of this process. A non-finite level in dump mode
    // writes a dump file; with close-after-dump the run stops after the sweep (199).
    virtual double IterateHeads(int iteration, double dt);
    // Discharges and velocities of the faces from the converged levels.
    virtual void ApplyFluxes();

    // ---- state block (surfrout_statefile.cpp) ----------------------------------------------------------
    // Keeps the name; reads the block unless the read control is 0, 2 or 4.
    virtual void ReadStorageFile(const std::string& name, int readControl);
    // Writes the block ("a" with append, else "w"); failures 15 (open), 18 (write), 16 (close).
    virtual void WriteStorageFile(bool append);
    // Reads one number and compares it with the expected value (relative 1e-5).
    virtual void ReadAndCompare(std::istream& in, double expected, const std::string& label);
    [[noreturn]] virtual void StorageFileMismatch(const std::string& label, double control, double stored);
    virtual int SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles);

    void SetSubStepCount(int n) override;
    // Base tracer set-up, the flow-time zones, the tracer grids and the runoff arrays; the code goes
    // to status.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();

    // ---- reads for the driver and the tests --------------------------------------------------------
    const Settings& GetSettings() const { return cfg; }
    // The sub-step length L in seconds.
    double SubstepSeconds() const;
    const std::vector<teval::surfrout::InnerStepRecord>& LastInnerSteps() const { return innerSteps; }
    int64_t DumpCount() const { return dumpLedger.Count(); }
    double MaxZeit(int s) const {
        return s >= 0 && s < static_cast<int>(maxzeit.size()) ? maxzeit[static_cast<std::size_t>(s)] : 0.0;
    }
    // Zone k of subbasin s of tracer t (0: water) of direct runoff (qd) or interflow.
    const FlowTimeZoneRecord* Zone(bool qd, int t, int s, int k) const;
    // Storage outflows (mm per step for water) of tracer t and subbasin s.
    double DirectStorageOutflow(int t, int s) const;
    double InterflowStorageOutflow(int t, int s) const;
    // Whether the end of the run writes the state block: on, set up and with a state file.
    bool WritesStateBlock() const { return method != 0 && Flag == 1 && tracersSetUp && !storageFile.empty(); }

private:
    struct Entry {  // a registry entry this module made
        int index = 0;
        double** grid = nullptr;
        double*** stack = nullptr;
        int first = 0, last = 0;
    };
    struct RunoffArray {  // [tracer 0..n][subbasin 0..m]
        std::vector<std::vector<double>> rows;
        std::vector<double*> table;
        void Allocate(int tracers, int subbasins);
        double& at(int t, int s) { return rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]; }
    };
    using Queues = std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>;  // [t][s][k]

    void ConstructModel(const SubModelSettings& s);
    void ReadSettings();
    void ReadStorageStatisticLine();
    void AdjustSubstepLimits();
    // A WARNING where the estimate of a step, its inner steps and their iterations, passes 10 s at the
    // process's cells and threads, naming the values that make it so.
    void WarnSlowStep();
    void RegisterGrids();
    void CreateStatistics();
    void BindRunoffGrids();
    // The grids taken as they are, on the cells of the basin (with the tracers: every process has
    // its strip by then).
    void CheckParameterGrids();
    // A free registry entry or the fatal 12.
    int TakeFreeEntry();
    Entry& NewGrid(const std::string& name, const std::string& file, int code, bool halo, double inside,
                   double outside, bool withStack);
    void ReleaseEntry(Entry& e);
    bool OwnCell(int r, int c) const;
    int SubbasinOf(int r, int c) const;
    double CellSizeX(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
    double CellSizeY(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
    // A cell whose surface water leaves surface routing at once for the flow-time zones: a river cell,
    // or with lakes on a lake cell (its water is the lake's, which the routing balances: never routed
    // over the lake bed, nor left on the lake for its ponds).
    bool RiverCell(int r, int c) const {
        return (riverDepth[r][c] > 0 && riverWidth[r][c] > 0) || (lakeCodes && lakeCodes[r][c] >= 0);
    }
    // "lake_codes" when "[lake_model]" switches the lakes on.
    void BindLakeCells();
    // The land-use entry of the highest layer holding one; fatal 10 for an own cell without any.
    int LanduseOf(int r, int c);
    // The same without failing: 0 for a cell without one.
    int FindLanduse(int r, int c) const;
    int HaloFirst() const;
    int HaloLast() const;
    [[noreturn]] void Fail10(const std::string& text);

    // What a cell is, for the sweeps: one byte per cell of the rows held (the own rows and one beside
    // them), columns 0..ncols+1 (the outer ones empty).
    enum CellKind : uint8_t { kInside = 1, kOwn = 2, kRiver = 4 };
    std::vector<uint8_t> cellKind;
    int kindFirst = 0, kindStride = 0;
    const uint8_t* KindRow(int r) const {
        return cellKind.data() + static_cast<std::size_t>(r - kindFirst) * static_cast<std::size_t>(kindStride);
    }
    void ClassifyCells();
    // sub-step (surfrout_step.cpp)
    void StartPass();
    void EndPass(double dtUsed, double g);
    // the explicit methods (surfrout_explicit.cpp)
    void ExplicitSubstep();
    // rowSums: two per own row, the storage of the land cells and the water given to the rivers (mm)
    void ExplicitEndPass(double dtUsed, std::vector<teval::ExactSum>& rowSums);
    void ReleaseTracerConcentrations();
    double ExplicitStableSubstep() const;
    void ShareTracerConcentrations();
    void ReportPassFaults();
    // The surfaces of a cell and its neighbours (index 0 the cell, 1..8 the neighbours; -9999 for one
    // outside the grid or outside the zones) and their depths, as the flow weights see them.
    struct Surroundings {
        double z[9], h[9];
        bool exists[9], inside[9];
    };
    void Surround(int r, int c, Surroundings& s) const;
    void FinalPass();
    void ExchangeLevels();
    // zones (surfrout_zones.cpp)
    std::size_t Slot(int s, int k) const { return slotBase[static_cast<std::size_t>(s)] + static_cast<std::size_t>(k) - 1; }
    teval::ExactSum& Contribution(int t, int field, int s, int k);
    void AddStepContributions();
    void ShareZones();
    void AppendLog(const std::string& text, bool distribution);
    // state block
    std::string FormatStorageBlock() const;
    // the level iteration (surfrout_implicit.cpp)
    // What a sweep needs to know of an inner step's cells. The own land cells inside the grid, of
    // uniform size and with faces take a common form: without a river beside them in runs of cells two
    // columns apart, without branches; beside a river one by one. A river cell keeps its terrain as level.
    // The other own cells with work to do take the general form.
    struct SweepRun {
        int column = 0, count = 0;  // first column, cells
    };
    struct CellBeside {
        int column = 0;
        unsigned rivers = 0;  // the neighbours that are rivers: 1 N, 2 E, 4 S, 8 W
    };
    struct SweepPlan {
        uint64_t faces = 0;  // the face conductances it was built from (0: none)
        double dt = 0;
        bool dumpMode = false;
        int team = 0;
        std::vector<std::vector<SweepRun>> runs;  // [(r - FirstRow) * 2 + colour]
        std::vector<std::vector<CellBeside>> nearRiver;  // likewise
        std::vector<std::vector<int>> rivers;     // columns of own river cells, likewise
        std::vector<std::vector<int>> general;    // columns, likewise
        std::vector<int> rowWork;                 // own cells with work per row
        std::vector<int> blocks;                  // the first row of each thread's rows, then LastRow + 1
    };
    void PrepareSweeps(double dt);
    // The cells of one colour in row r; the largest change and whether one was not a number go on.
    void SweepRow(int r, int colour, double dt, int iteration, double& largest, int& notANumber);
    struct CellBalance;
    void DumpCell(int r, int c, double dt, int iteration, const double* values);
    [[noreturn]] void ThrowCloseAfterDump();

    Settings cfg;
    int landuseLayers = 1;
    std::vector<Entry> entries;  // in registration order
    Entry *eVelocity = nullptr, *eFluxes = nullptr, *eWeights = nullptr, *eHead = nullptr, *eHeadOld = nullptr,
          *eRoughX = nullptr, *eRoughY = nullptr, *eManning = nullptr, *ePlan = nullptr, *eQIn = nullptr,
          *eQOut = nullptr, *eShear = nullptr;

    // grids of others
    double** elevation = nullptr;
    std::vector<double**> landuse, coverage;  // 1..n
    double **soilTypes = nullptr, **surfaceStorage = nullptr, **directflow = nullptr, **interflow = nullptr,
           **riverDepth = nullptr, **riverWidth = nullptr, **riverLinks = nullptr, **flowTimes = nullptr,
           **cellSizeX = nullptr, **cellSizeY = nullptr, **lakeCodes = nullptr;
    int flowTimesIndex = 0;

    // statistics
    struct Writer {
        std::unique_ptr<zonalstatistic> stat;
        std::vector<ZoneRecord> zones;
        StatisticLink* link = nullptr;  // the link table entry its header filled
    };
    std::array<Writer, teval::surfrout::kStatCount> writers;

    // flow-time zones and runoff arrays
    std::vector<double> maxzeit;    // 0..m
    std::vector<std::size_t> slotBase;  // first slot of each subbasin's zones
    std::size_t slotCount = 0;
    Queues zoneQD, zoneQI;
    // The contributions of the step's sub-steps to the zones, exact: [(t * kFields + field) * slots + slot]
    static constexpr int kFields = 6;  // QD sx, QD n, QD RelCellSum, QI sx, QI n, QI RelCellSum
    std::vector<teval::ExactSum> stepSums;
    RunoffArray Qg, QD, QDd, QI, QIi;
    double** qdOut = nullptr;  // the arrays the zone outflows go to (own ones unless replaced)
    double** qiOut = nullptr;
    double** QBb = nullptr;
    std::vector<double> kelsqd, kelsqi;
    bool tracersSetUp = false;

    // tracers 1..n
    struct SurfaceTracer {
        double** qd = nullptr;       // "_CONC_QD_%i_"
        double** qi = nullptr;       // "_CONC_QI_%i_"
        double** storage = nullptr;  // "concstor_tracer_%d_SiltingUpModel"
        int storageIndex = 0;
        bool ownStorage = false;
    };
    std::vector<SurfaceTracer> tracers;
    bool anyOwnStorage = false;

    // sub-step work
    std::vector<teval::surfrout::InnerStepRecord> innerSteps;
    int substepsInStep = 0;

    // dump mode
    bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
    int64_t maxDumpFiles = 0;
    teval::DumpLedger dumpLedger;

    // the level iteration
    uint64_t faceGeneration = 0;  // counts the computations of the face conductances
    SweepPlan sweepPlan;
    // explicit methods
    double **planCurvature = nullptr, **qIn = nullptr, **qOut = nullptr, **shearStress = nullptr;
    int passDay = 1, passMonth = 1, passYear = 2000;
    // what a row of the cell pass could not finish or found odd, reported after the pass
    struct RowReport {
        LanduseDayFault fault;
        int missingCol = 0;  // the first cell without a land use
        bool nonFinite = false;
        int col = 0, direction = 0;
        double weight = 0, velocity = 0, discharge = 0;
    };
    std::vector<RowReport> rowReports;  // by row
    std::vector<double**> tracerConcentration;  // 1..n: the concentrations the neighbours read, halo rows held

    std::string storageFile;
    // where the state block's reader met a damaged value (empty elsewhere)
    std::string statePlace;
};
