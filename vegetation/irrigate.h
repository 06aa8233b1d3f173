#pragma once
// The irrigation model: per step the irrigation water of every irrigated cell after the irrigation
// table (dates, schedule rules, soil-moisture or evapotranspiration triggers), taken from groundwater
// (cut to what the soil columns can give, which give it up) or from surface water (limited per subbasin by what reservoirs and the
// river deliver, the river discharges lowered down the routing chain), added to "precipitation".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/valuerange.h"
#include "submodel/teilmod.h"
#include "submodel/riverexchangerecord.h"
#include "submodel/routingtargetrecord.h"
#include "tables/irrigation.h"

namespace teval::irrigation {

// The soil and evapotranspiration state of one cell that methods 3 and 4 read.
struct CellState {
    double soilMoisture = 0;  // "SB_1_grid"
    double lowerThreshold = 0, upperThreshold = 0;
    double etrToEtp = 0;
    double rootDepth = 0;   // m
    double maxPumping = 0;  // mm per step
};

// The amount of one irrigated cell in mm per step before the origin's limit; previous is the amount
// of the step before (methods 3 and 4 continue a started irrigation with it).
double ScheduledAmount(const IrrigationTableEntry& e, double previous, const CellState& s, double stepMinutes,
                       int64_t month, int64_t day);

// Surface water of one subbasin in one step (mm over the subbasin).
struct SubbasinSupply {
    double demand = 0;     // D: mean surface-water demand over the subbasin
    double reservoir = 0;  // w: taken from its reservoirs
    double river = 0;      // K: taken from its river
    double factor = 1;     // by which its surface-water cells are scaled: (w + K) / D
};

// What the subbasin steps work on; arrays 1..U, element 0 unused.
struct SupplyNetwork {
    int subbasins = 0;                   // U
    double totalArea = 0;                // km2
    const ZoneRecord* zones = nullptr;   // rel: area fraction of each subbasin
    double stepMinutes = 0;
    double* riverLimit = nullptr;        // maxirrig[0]: in, the river limits; out, the supply ratios
    double* reservoirLimit = nullptr;    // maxirrigFromReservoirs[0]: in, the limits; out, the shares taken
    const std::vector<int>* targets = nullptr;  // routing targets 1..U
    RiverExchangeRecord* rivers = nullptr;      // null: no discharges to lower
};

// Reservoir shares, river withdrawals down the routing chains, supply ratios and the scaling of the
// surface-water cells, from the surface-water records (count, sum, weight sum) of the step. Every
// subbasin with demand left after its reservoir withdraws once from its own reach and, by the same
// volume, from every reach and limit down its chain (subbasins farther from the outlet first); a
// chain is followed for at most U hops. True when a subbasin is short of water.
bool SupplySurfaceWater(const SupplyNetwork& net, const std::vector<ZoneRecord>& records,
                        std::vector<SubbasinSupply>& out);

// What a step leaves to the next one, which the state file carries after its blocks: the routing's
// river and reservoir limits (per tracer, 0 = the water, and subbasin; tracers: concentrations) and the
// amounts that methods 3 and 4 continue, per cell.
struct CarriedCell {
    int row = 0, col = 0;
    double amount = 0;  // mm per step
};
struct StepState {
    int subbasins = 0, tracers = 0;
    std::vector<std::vector<double>> river, reservoir;  // [tracer][subbasin 1..U], element 0 unused
    std::vector<CarriedCell> cells;                     // cells with an amount, rows then columns
};

// The part's lines, every value with 17 significant digits.
std::string StepStateText(const StepState& s);

// The part of a state file's text into s; false when the text holds none (a file written before the
// part was, or by a run without irrigation). Other counts of subbasins or tracers than the run's, a
// number that cannot be read or lies outside its range, a cell outside the rows x cols grid or given
// twice: code 71 naming the file, the line and the item.
bool FindStepState(diagnostics_stream* ds, const std::string& path, const std::string& text, int subbasins,
                   int tracers, int rows, int cols, StepState& s);

// The declarations of the part's numbers.
const RangeTable& StepStateRange();

// The WARNING of a run with irrigation on whose state files hold no part: files[p] the path of
// process p's file where it holds none, "" where it does (or could not be read); "" when every file
// holds one.
std::string MissingStepStateWarning(const std::vector<std::string>& files);

}  // namespace teval::irrigation

class irrigationclass : public teilmodellklasse {
public:
    // Never throws: a failure writes its FATAL entry and sets status to its code (any other
    // exception: 103).
    irrigationclass(int& status, const SubModelSettings& settings);
    ~irrigationclass() override;
    irrigationclass(const irrigationclass&) = delete;
    irrigationclass& operator=(const irrigationclass&) = delete;

    bool Active() const { return method != 0 && SpinUpSwitch != 1; }

    // Hand-overs of the unsaturated zone and the channel routing; they act whenever the method is
    // not 0 (in a spin-up too, where the step does nothing). A missing routing array is fatal (60)
    // and thrown.
    void SetQg(double** qg);
    ZoneRecord* GetSurfaceWaterRecords();
    void SetRiverExchangeRecords(RiverExchangeRecord* records);
    void SetMaxIrrigation(double** maxIrrigation, double** maxIrrigationFromReservoirs);
    void SetRoutingTargets(const RoutingTargetRecord* targets);
    void SetReleaseArray(const ReleaseRecord* release);
    // The unsaturated zone's computed "Max_Pumping" (null: no soil column to pump from): the limit of
    // the water from groundwater. A grid of that name from the control file (the grid bound by the name
    // when it is not the computed one) still caps a cell where it holds a value, never above the
    // computed limit; it is told with one WARNING.
    void SetMaxPumping(double** computed);
    // Per own cell the water from groundwater that the step added to "precipitation" (mm, rows of the
    // own strip), which the soil column gives up before its sub-steps; null while inactive.
    double** GroundwaterWithdrawal();
    void ConnectTracerStorage();
    void FlushStatistics();
    // The base's tracer statistics, then the inflow concentration grids "concflux_tracer_i_input".
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount);
    void ReleaseTracerStatistics();
    void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // What the next step reads from this one (StepState) as the part of the state file, the same text
    // on every process (collective in the distributed build); empty while inactive. Called before the
    // routing releases its limits.
    std::string StateText();
    // Takes the part from the state file at path when the file holds one: the routing's limits and
    // the amounts of the own cells. A file without it leaves the set-up's values (0), told by one
    // WARNING through process 0; a missing file is left to the blocks' readers. Collective.
    void ReadState(const std::string& path);
    void DeleteModule() override;

    // ---- read-only views for the driver and the tests ------------------------------------
    const std::string& GroundwaterStatisticsFile() const { return groundwaterFile; }
    int GroundwaterStatisticsCode() const { return groundwaterCode; }
    const std::string& SurfaceWaterStatisticsFile() const { return surfaceWaterFile; }
    int SurfaceWaterStatisticsCode() const { return surfaceWaterCode; }
    // The supply of every subbasin in the last step (1..U).
    const std::vector<teval::irrigation::SubbasinSupply>& LastSupply() const { return supply; }

private:
    void ConstructModel();
    double** Bind(const std::string& name);
    std::unique_ptr<zonalstatistic> MakeWriter(std::vector<ZoneRecord>& zones, const std::string& file, int code,
                                               const std::string& header);
    int SubbasinOf(double zoneValue);
    bool OwnCell(int r, int c) const;
    // Surface-water contributions of this process's cells: row, column, subbasin, amount, weight.
    void CollectContributions(std::vector<double>& cells);
    void GatherOnProcess0(std::vector<double>& cells);
    void SumRecords(const std::vector<double>& cells, const std::vector<double>* factors);
    void ShareSubbasinResults(std::vector<double>& factors, int& shortage);
    // Process 0: the step's water asked and given per origin and subbasin (means over its cells) into
    // the run's sums; factors: the surface-water cells' scaling on a shortage (null: none).
    void AddToRunTotals(const std::vector<double>& cells, const std::vector<double>* factors);
    // At the end of the run, on process 0: per origin an INFO with the water asked (every step's ask,
    // summed) and given.
    void TellRunTotals();

    std::string groundwaterFile, surfaceWaterFile;
    int groundwaterCode = 0, surfaceWaterCode = 0;
    std::vector<ZoneRecord> groundwaterZones, surfaceWaterZones;
    std::unique_ptr<zonalstatistic> groundwaterWriter, surfaceWaterWriter;
    std::vector<ZoneRecord> surfaceWaterRecords;  // what the routing reads: per subbasin count, sum, weight sum

    double** precipitation = nullptr;
    double** codes = nullptr;
    double** maxPumping = nullptr;      // the computed limit (until it is handed over, the grid bound)
    double** boundMaxPumping = nullptr;  // the grid bound by the name "Max_Pumping"
    double** userMaxPumping = nullptr;   // a grid of the control file beside the computed limit
    double** amounts = nullptr;         // the water applied in the step
    double** soilMoisture = nullptr;
    double** lowerThreshold = nullptr;
    double** upperThreshold = nullptr;
    double** etrToEtp = nullptr;
    double** rootDepth = nullptr;

    RiverExchangeRecord* riverExchangeRecords = nullptr;
    double** maxIrrigation = nullptr;
    double** maxIrrigationFromReservoirs = nullptr;
    const RoutingTargetRecord* routingTargets = nullptr;
    const ReleaseRecord* releaseArray = nullptr;
    double** runoffArray = nullptr;
    std::vector<double**> soilTracerConcentration;  // 1..tracers
    std::vector<double**> inflowConcentration;      // 1..tracers

    // A grid over the own rows (columns 0..ncols), zero at the start.
    struct OwnRows {
        std::vector<double> cells;
        std::vector<double*> rows;  // by row number
        void Assign(int first, int last, int ncols);
        bool Empty() const { return rows.empty(); }
    };
    double PumpingLimit(int r, int c) const;
    OwnRows withdrawal;  // see GroundwaterWithdrawal
    OwnRows carried;     // the amounts methods 3 and 4 continue in the next step (before any cut)
    std::vector<teval::irrigation::SubbasinSupply> supply;
    // [origin 1, 2][subbasin]: the water asked and given over the run (mm over the subbasin), process 0
    std::vector<std::vector<double>> runAsked, runGiven;
    std::vector<std::pair<uint64_t, int>> zoneTable;
    ModelDate stepDate;
    bool released_ = false;
};
