#pragma once
// The irrigation model: per step the irrigation water of every irrigated cell after the irrigation
// table (dates, schedule rules, soil-moisture or evapotranspiration triggers), taken from groundwater
// (cut to what the soil columns can give, which give it up) or from surface water (limited per subbasin by what reservoirs and the
// river deliver, the river discharges lowered down the routing chain), added to "precipitation".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // the water from groundwater in place of the grid bound by that name, which a grid of the control
    // file may be; replacing another grid is told with one WARNING.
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

    std::string groundwaterFile, surfaceWaterFile;
    int groundwaterCode = 0, surfaceWaterCode = 0;
    std::vector<ZoneRecord> groundwaterZones, surfaceWaterZones;
    std::unique_ptr<zonalstatistic> groundwaterWriter, surfaceWaterWriter;
    std::vector<ZoneRecord> surfaceWaterRecords;  // what the routing reads: per subbasin count, sum, weight sum

    double** precipitation = nullptr;
    double** codes = nullptr;
    double** maxPumping = nullptr;
    double** amounts = nullptr;
    int amountsIndex = 0;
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

    std::vector<double> withdrawalCells;  // see GroundwaterWithdrawal
    std::vector<double*> withdrawalRows;
    std::vector<teval::irrigation::SubbasinSupply> supply;
    std::vector<std::pair<uint64_t, int>> zoneTable;
    ModelDate stepDate;
    bool released_ = false;
};
