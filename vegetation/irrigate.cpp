// Irrigation model: the section, the bound grids and writers, the hand-overs of the unsaturated
// zone and the channel routing, the amounts of a step and the surface-water supply per subbasin.
#include "vegetation/irrigate.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "setup/tracerini.h"
#include "vegetation/ranges.h"

namespace par = teval::parallel;

namespace teval::vegetation {

// The values of "[irrigation]" after the switch and the time step: the codes of its two statistics;
// and the cells of a grid "Max_Pumping" of [standard_grids], which caps the water from groundwater.
struct IrrigationRanges : RangeTable {
    IrrigationRanges()
        : RangeTable("[irrigation]", errcode::ControlFile,
                     "A grid \"Max_Pumping\" of [standard_grids] caps per cell the water from groundwater beside "
                     "the limit the soil model computes: 0 takes none, a cell without a value the computed limit "
                     "alone. Its cells are checked on the basin.") {}
    // Both ranges are given *this, so they are built into the table the constructor above has just
    // set up. The statistics code is limited to what StatisticCodes() allows, and the pumping cap
    // may be 0 but not negative.
    ValueRange statisticsCode{*this, "statistics code", "", StatisticCodes().Whole()};
    ValueRange maxPumping{*this, "Max_Pumping", "mm per step", AtLeast(0)};
};

// The table is built on the first call and lives until the program ends, so a returned reference
// stays valid and does not depend on the start-up order of other static objects.
const IrrigationRanges& IrrigationRange() {
    static const IrrigationRanges r;
    return r;
}

const RangeTable& IrrigationTable() { return IrrigationRange(); }

}  // namespace teval::vegetation

namespace teval::irrigation {

// Returns the mm a cell asks for in this step, before any limit of its source is applied. Only
// "previous", which Step keeps per cell, carries state from step to step; the function itself
// stores nothing.
double ScheduledAmount(const IrrigationTableEntry& e, double previous, const CellState& s, double stepMinutes,
                       int64_t month, int64_t day) {
    // Amounts are meant per day and split evenly over the steps: with 60 minutes the share is 60 /
    // 1440 = 1/24, so a scheduled 24 mm becomes 1 mm in each hourly step of that day.
    const double share = stepMinutes / 1440.0;
    // methods 3 and 4: start with the deficit to the upper threshold over the root depth, keep the
    // started amount while the trigger holds (and, in steps below a day, until the upper threshold)
    auto demandDriven = [&](bool trigger) {
        // A previous amount of 0 means irrigation has not started. Example: upper threshold 0.30,
        // soil moisture 0.18 and root depth 0.5 give 0.12 * 0.5 * 1000 = 60 mm, in hourly steps
        // 2.5 mm. Later steps repeat these 2.5 mm and do not recompute them from the shrinking
        // deficit.
        if (trigger)
            return previous == 0 ? (s.upperThreshold - s.soilMoisture) * s.rootDepth * 1000.0 * share : previous;
        // Once the trigger is off, a daily or longer step stops at once. A shorter step goes on
        // with the started amount until the upper threshold is reached, since one step supplies
        // only a part of the deficit. A cell that never started stays at 0 here.
        return (stepMinutes < 1440 && s.soilMoisture < s.upperThreshold) ? previous : 0.0;
    };
    if (e.method < 1) return 0;
    switch (e.method) {
        case 4:
            // Method 4 starts on a low ratio of real to potential evapotranspiration, method 3 on
            // soil moisture below the lower threshold. Both share the same start, continue and
            // stop logic.
            return demandDriven(e.MinETRtoETP > s.etrToEtp);
        case 3:
            return demandDriven(s.soilMoisture < s.lowerThreshold);
        case 1:
        case 2:
            // The table counts from 1, so element 0 is never read. The loop is bounded by both
            // tabcnt and the size of "amount"; "month" and "day" are read with the same index and
            // must be at least as long. The first entry with the date wins, so a second one for
            // the same day is ignored.
            for (int m = 1; m <= e.tabcnt && m < static_cast<int>(e.amount.size()); ++m)
                if (e.month[static_cast<std::size_t>(m)] == month && e.day[static_cast<std::size_t>(m)] == day)
                    return e.amount[static_cast<std::size_t>(m)] * share;
            return 0;
        // A method above 4 hands back what was passed in. Step stores 0 for each method other than
        // 3 and 4, so such a cell does not build up an amount of its own.
        default:
            return previous;
    }
}

namespace {

// Used as m3/s / km2 * minutes * 0.06 = mm. Check: 1 m3/s over 60 minutes is 3600 m3, which on 1
// km2 is 3.6 mm, and 1 / 1 * 60 * 0.06 = 3.6.
constexpr double kUnit = 0.06;  // mm km2 per minute -> m3/s

// Lowers a reach by a discharge in m3/s; the mm value follows, both 0 when it would be negative.
void LowerReach(RiverExchangeRecord* rivers, int g, double m3s, double stepMinutes) {
    if (!rivers) return;
    RiverExchangeRecord& rec = rivers[g];
    // A record with description index 0 is left untouched, as is everything when no records were
    // handed over.
    if (rec.descriptionIndex == 0) return;
    // The discharge is lowered first because the mm value is then derived anew from it rather than
    // reduced by itself, which keeps the two consistent.
    rec.flowm3s -= m3s;
    // a reach without catchment area keeps its mm value (no division by 0)
    if (rec.catchmentArea > 0) rec.flow_mm[0] = rec.flowm3s / rec.catchmentArea * stepMinutes * kUnit;
    // A withdrawal larger than the flow empties the reach instead of leaving a negative discharge
    // for whoever reads the record next. Both values are reset together.
    if (rec.flow_mm[0] < 0 || rec.flowm3s < 0) rec.flowm3s = rec.flow_mm[0] = 0;
}

}  // namespace

// Covers each subbasin's demand from its reservoirs first and from its river second, and returns
// true on a shortage. "records" must hold the summed demand at indices 1 to U. The limit arrays
// are input and output: on return riverLimit holds the ratio of limit to remaining demand, capped
// at 1, and reservoirLimit the mm taken from the reservoirs.
bool SupplySurfaceWater(const SupplyNetwork& net, const std::vector<ZoneRecord>& records,
                        std::vector<SubbasinSupply>& out) {
    const int U = net.subbasins;
    out.assign(static_cast<std::size_t>(std::max(U, 0)) + 1, SubbasinSupply{});
    // Yields the subbasin below j, or 0 where the path ends. A missing target table, an index
    // outside it and a target outside 1 to U all count as the end, so the walks below cannot leave
    // the arrays.
    auto target = [&](int j) {
        if (!net.targets || j < 0 || j >= static_cast<int>(net.targets->size())) return 0;
        const int t = (*net.targets)[static_cast<std::size_t>(j)];
        return (t >= 1 && t <= U) ? t : 0;
    };
    auto fraction = [&](int j) { return net.zones ? net.zones[j].rel : 0.0; };
    std::vector<double> reservoirLimit(static_cast<std::size_t>(U) + 1, 0.0);
    for (int j = 1; j <= U; ++j) {
        SubbasinSupply& s = out[static_cast<std::size_t>(j)];
        const ZoneRecord& r = records[static_cast<std::size_t>(j)];
        // The demand is the weighted mean over the whole subbasin in mm, not only over its
        // irrigated cells: SumRecords adds the weight of cells without surface water too, with a
        // value of 0.
        s.demand = r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0.0;  // a subbasin without cells has none
        const double R = net.reservoirLimit[j];
        reservoirLimit[static_cast<std::size_t>(j)] = R;
        // Reservoirs give at most what is asked: a limit of 5 mm against a demand of 3 mm gives 3,
        // a limit of 2 mm gives 2 and leaves 1 mm for the river. A limit of 0 or less gives
        // nothing.
        s.reservoir = R > 0 ? std::min(R, s.demand) : 0.0;
    }
    // upstream subbasins first: their withdrawals lower the limits of the reaches below
    std::vector<std::pair<int, int>> order;  // (-hops, index)
    for (int j = 1; j <= U; ++j) {
        int hops = 0;
        // Counts the subbasins passed on the way down. The bound hops < U ends the walk even if
        // the targets form a loop, where it would otherwise run forever.
        for (int g = target(j); g > 0 && hops < U; g = target(g)) ++hops;
        order.emplace_back(-hops, j);
    }
    // Negated hops put the longest way first, and equal ones go by index, so the result is
    // reproducible. In a chain 1 -> 2 -> 3 the hops are 2, 1, 0 and the order is 1, 2, 3.
    std::sort(order.begin(), order.end());
    // Turns mm over a subbasin, times its share of the area, into m3/s. With 100 km2 and 60
    // minutes it is 100 / 3.6 = 27.78; 2 mm on a share of 0.1 are then 5.56 m3/s, which is 20000
    // m3 in an hour.
    const double perM3s = net.totalArea / (kUnit * net.stepMinutes);
    for (const auto& o : order) {
        const int j = o.second;
        SubbasinSupply& s = out[static_cast<std::size_t>(j)];
        const double left = s.demand - s.reservoir;
        if (!(left > 0)) continue;
        // The limit read here has already been lowered by the withdrawals of the subbasins above,
        // which is why the order matters. A negative limit counts as 0.
        const double K = std::max(0.0, std::min(net.riverLimit[j], left));
        s.river = K;
        if (K <= 0) continue;
        const double fj = fraction(j);
        const double m3s = K * fj * perM3s;
        // The subbasin's own reach loses the discharge, but its own riverLimit stays as it is,
        // because the ratio further down compares that limit with the remaining demand.
        LowerReach(net.rivers, j, m3s, net.stepMinutes);
        int hops = 0;
        // The water taken here is missing in each reach down to the outlet. The m3/s stay the same
        // on the way while the mm change with the area: 2 mm on a share of 0.1 lower the limit of
        // a subbasin with a share of 0.4 by 0.5 mm.
        for (int g = target(j); g > 0 && hops < U; g = target(g), ++hops) {
            const double fg = fraction(g);
            // the same volume over the area of the reach below; a subbasin without area keeps its limit
            if (fg > 0) net.riverLimit[g] = std::max(0.0, net.riverLimit[g] - K * fj / fg);
            LowerReach(net.rivers, g, m3s, net.stepMinutes);
        }
    }
    bool shortage = false;
    for (int j = 1; j <= U; ++j) {
        SubbasinSupply& s = out[static_cast<std::size_t>(j)];
        const double left = s.demand - s.reservoir;
        // From here on the river limit is overwritten by a ratio. This has to wait until all
        // withdrawals are done, since the loop above still needs the limits in mm.
        double& ratio = net.riverLimit[j];
        // The threshold of 1e-8 mm keeps a rounding remainder of demand minus reservoir from
        // becoming a divisor. Without a demand on the river the ratio is 1, meaning no
        // restriction.
        if (records[static_cast<std::size_t>(j)].sx > 0 && left > 1e-8) {
            // Example: a limit of 1.5 mm against 2 mm still needed gives 0.75 and a shortage; a
            // limit of 3 mm gives 1.5, which is cut to 1.
            ratio /= left;
            if (ratio < 1)
                shortage = true;
            else
                ratio = 1;
        } else {
            ratio = 1;
        }
        // A demand above the reservoir limit sets the flag even if the river covers the rest. The
        // factor is then practically 1, so the scaling that the flag starts in Step leaves the
        // amounts as they were.
        if (s.demand > reservoirLimit[static_cast<std::size_t>(j)]) shortage = true;
        // The share of the demand that is delivered: 4 mm asked with 1 mm from reservoirs and 2 mm
        // from the river give 0.75. Without demand it is 1, which avoids dividing by 0.
        s.factor = s.demand > 0 ? (s.reservoir + s.river) / s.demand : 1.0;
        net.reservoirLimit[j] = s.reservoir;
    }
    return shortage;
}

}  // namespace teval::irrigation

namespace {
constexpr int kCloseError = 11, kRoutingMissing = 60;
// row, column, subbasin, value (surface water), weight, surface-water origin, the amount asked, the
// amount from groundwater given
constexpr int kFields = 8;
}  // namespace

using teval::irrigation::CellState;

irrigationclass::irrigationclass(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), "irrigation", 1, true) {
    GuardedConstruction(status, s, "irrigation", errcode::Memory, "the irrigation model", [&] { ConstructModel(); });
}

irrigationclass::~irrigationclass() {
    // An exception that leaves a destructor ends the program, so nothing may escape from the
    // release.
    try {
        DeleteModule();
    } catch (...) {
        // releasing writes the buffered statistics lines; a failure there was reported already
    }
}

// The result is the registry's own grid, not a copy: what Step writes through "precipitation" or
// "amounts" is what others with the same grid see.
double** irrigationclass::Bind(const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; }

void irrigationclass::ConstructModel() {
    if (!Registry) return;
    // In a spin-up run this model takes no part: it closes the control file if it is open and
    // returns before any grid is bound or any writer created.
    if (SpinUpSwitch == 1) {
        if (ControlFile.IsOpen()) CloseControlFile();
        return;
    }
    if (!BeginConstruction(std::string("file irrigate.cpp, compiled at ") + __DATE__ + " " + __TIME__)) return;
    const auto& R = teval::vegetation::IrrigationRange();
    // The two entries are read one after the other from the same open file, so their order here
    // must follow the order in the control file: groundwater first, surface water second.
    ReadTwoValues(groundwaterFile, groundwaterCode, "Name des GWSTANDstatfiles fuer ", R.statisticsCode);
    ReadTwoValues(surfaceWaterFile, surfaceWaterCode, "Name des GWSTANDstatfiles fuer ", R.statisticsCode);
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, kCloseError);

    precipitation = Bind("precipitation");
    codes = Bind("irrigation_codes");
    // Both pointers start on the grid of this name. SetMaxPumping may later point maxPumping to a
    // computed array, and then uses boundMaxPumping to recognise the control file's grid.
    maxPumping = boundMaxPumping = Bind("Max_Pumping");
    amounts = Bind("irrigation_amounts");
    soilMoisture = Bind("SB_1_grid");
    lowerThreshold = Bind("SBLOW_grid");
    upperThreshold = Bind("SBHIGH_grid");
    etrToEtp = Bind("ETR2ETP");
    rootDepth = Bind("root_depth1");

    groundwaterWriter = MakeWriter(groundwaterZones, groundwaterFile, groundwaterCode,
                                   "irrigation water amount from groundwater [mm]");
    surfaceWaterWriter = MakeWriter(surfaceWaterZones, surfaceWaterFile, surfaceWaterCode,
                                    "irrigation water amount from  surface water [mm]");
    // Index 0 stands for the whole area and the subbasins run from 1 to ZoneCount, hence the extra
    // element. Step refills only the sums; the other values of each record come from this copy.
    surfaceWaterRecords.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
    if (ZoneRecords) std::copy(ZoneRecords, ZoneRecords + ZoneCount + 1, surfaceWaterRecords.begin());
    supply.assign(static_cast<std::size_t>(ZoneCount) + 1, teval::irrigation::SubbasinSupply{});
    withdrawal.Assign(FirstRow, LastRow, ncols);
    carried.Assign(FirstRow, LastRow, ncols);
}

// Reserves zeroed cells for the rows of this process only, but lets them be addressed by the
// global row number and by columns from 1. For rows 5 to 7 and 10 columns there are 3 * 11 cells,
// and row 6 starts at cell 11. Rows before "first" stay null and must not be read.
void irrigationclass::OwnRows::Assign(int first, int last, int ncols) {
    if (last < first) return;
    cells.assign(static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(ncols + 1), 0.0);
    // The row pointers lead into "cells", so that vector must not be resized afterwards without
    // setting them again.
    rows.assign(static_cast<std::size_t>(last) + 1, nullptr);
    for (int r = first; r <= last; ++r)
        rows[static_cast<std::size_t>(r)] =
            cells.data() + static_cast<std::size_t>(r - first) * static_cast<std::size_t>(ncols + 1);
}

std::unique_ptr<zonalstatistic> irrigationclass::MakeWriter(std::vector<ZoneRecord>& zones, const std::string& file,
                                                            int code, const std::string& header) {
    // The writer is handed zones.data(), so the vector gets its full size before the writer is
    // made. DeleteModule likewise releases the writer before it clears the vector.
    zones.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
    if (ZoneRecords) std::copy(ZoneRecords, ZoneRecords + ZoneCount + 1, zones.begin());
    int status = 0;
    // Element 0 of the output list is left out; an empty list yields an empty copy instead of
    // stepping past its end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    // six significant digits (the writer's precision above 98): the hourly amounts of methods 3 and 4
    // are thousandths of a mm, which a fixed count of decimals misstates by a share of their water
    auto w = std::make_unique<zonalstatistic>(status, msg, RelCellArea, nrows, ncols, zones.data(), ZoneCount, code,
                                              zonalstatistic::kSignificantDigits, file, OutputDirectory, listed,
                                              timestep < 60);
    if (status != 0)
        ThrowFatal(msg, "error creating the statistics table " + file + " of " + ModuleName, errcode::Memory);
    w->WriteHeader(ModuleName, header, Links, LinkCount);
    return w;
}

namespace {
void ThrowRoutingMissing(diagnostics_stream* ds, const std::string& text) { ThrowFatal(ds, text, kRoutingMissing); }
}  // namespace

void irrigationclass::SetQg(double** qg) {
    if (method != 0) runoffArray = qg;
}

// The pointer leads into a member vector whose sums Step rewrites each step, and it ends with
// DeleteModule. A null result tells the caller that there is nothing to read.
ZoneRecord* irrigationclass::GetSurfaceWaterRecords() {
    return method != 0 && !surfaceWaterRecords.empty() ? surfaceWaterRecords.data() : nullptr;
}

void irrigationclass::SetRiverExchangeRecords(RiverExchangeRecord* records) {
    if (method != 0) riverExchangeRecords = records;
}

// Row 0 of both arrays holds the water limits per subbasin in mm, and rows 1 to tracerCount of
// "river" the tracer concentrations of the river water. Step writes results back into row 0, so
// the limits must be set afresh before each step. Both pointers are checked before either is
// stored.
void irrigationclass::SetMaxIrrigation(double** river, double** reservoirs) {
    if (method == 0) return;
    const std::string head = "if irrigation is modelled, also routing has to be modelled!";
    if (!river) ThrowRoutingMissing(msg, head + "\n(Adress of array maxirrig[] is NULL\n");
    if (!reservoirs) ThrowRoutingMissing(msg, head + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    maxIrrigation = river;
    maxIrrigationFromReservoirs = reservoirs;
}

void irrigationclass::SetRoutingTargets(const RoutingTargetRecord* targets) {
    if (method == 0) return;
    if (!targets)
        ThrowRoutingMissing(msg, "if irrigation is modelled, also routing has to be modelled! "
                                 "\n(Adress of array routing-target is NULL)\n");
    routingTargets = targets;
}

void irrigationclass::SetReleaseArray(const ReleaseRecord* release) {
    if (method == 0) return;
    if (!release)
        ThrowRoutingMissing(msg,
                            "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is NULL)\n");
    releaseArray = release;
}

void irrigationclass::SetMaxPumping(double** computed) {
    // Passing the array already in use changes nothing, so repeated calls neither check the grid
    // nor warn again.
    if (!Active() || computed == maxPumping) return;
    maxPumping = computed;
    if (boundMaxPumping == computed || userMaxPumping) return;
    // The computed array now provides the basic limit, and the control file's grid is kept as an
    // additional cap. PumpingLimit takes the smaller of the two.
    userMaxPumping = boundMaxPumping;
    double** zones = ZoneGrid();
    const auto& R = teval::vegetation::IrrigationRange();
    // Only cells inside the basin are checked, as values outside it have no effect. Without a zone
    // grid each cell counts as inside.
    CheckGridRange("[irrigation]", "Max_Pumping", userMaxPumping, R.maxPumping,
                   [&](int r, int c) { return !zones || zones[r][c] > nodata; });
    if (Rank == 0 && msg)
        *msg << "WARNING: the grid \"Max_Pumping\" of the control file is used as an upper limit beside the "
                "computed one: irrigation from groundwater takes at most the smaller of the grid and what the soil "
                "column holds above field capacity from its groundwater layer down, which the unsaturated zone "
                "computes"
             << (computed ? "" : " (without it, nothing)") << "[end-entry]";
}

// The result is never negative, which the std::clamp in Step relies on: its upper bound must not
// be below its lower bound of 0. Example: computed 3 mm and grid 2 mm give 2, a grid cell without
// a value gives 3, and a computed value below 0 gives 0.
double irrigationclass::PumpingLimit(int r, int c) const {
    // a cell outside the soil model gives nothing; a cell the control file's grid leaves without a value
    // takes the computed limit alone
    double limit = maxPumping ? maxPumping[r][c] : 0.0;
    if (userMaxPumping && userMaxPumping[r][c] != nodata) limit = std::min(limit, userMaxPumping[r][c]);
    return limit > 0 ? limit : 0.0;
}

// Rows are addressed by their global number, and only those of this process have cells. The values
// are those of the latest Step, which clears and refills them, so they should be read after it.
double** irrigationclass::GroundwaterWithdrawal() {
    return Active() && !withdrawal.Empty() ? withdrawal.rows.data() : nullptr;
}

// Needs tracerCount to be set and the concentration grids of the unsaturated zone to be
// registered, as it looks them up by name. Tracers count from 1, and entry 0 stays null.
void irrigationclass::ConnectTracerStorage() {
    if (!Active() || tracerCount <= 0) return;
    soilTracerConcentration.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i)
        soilTracerConcentration[static_cast<std::size_t>(i)] =
            Bind("concstor_tracer_" + std::to_string(i) + "_unsatzon_model");
}

void irrigationclass::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                           StatisticLink* links, int linkCount) {
    status = 0;
    if (!Active()) return;
    // The base class goes first, and its failure ends the call before any input grid is looked up.
    // The loop below depends on the tracer count.
    teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
    if (status != 0) return;
    try {
        inflowConcentration.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, nullptr);
        for (int i = 1; i <= tracerCount; ++i)
            inflowConcentration[static_cast<std::size_t>(i)] = Bind("concflux_tracer_" + std::to_string(i) + "_input");
    } catch (const ModelError& e) {
        // Errors of the lookup are turned into a status code, so the caller has one way to learn
        // of a failure.
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

void irrigationclass::ReleaseTracerStatistics() {
    if (!Active()) return;
    teilmodellklasse::ReleaseTracerStatistics();
    // These lists only hold pointers to registry grids; clearing them frees none of the grids.
    soilTracerConcentration.clear();
    inflowConcentration.clear();
}

void irrigationclass::FlushStatistics() {
    if (!Active()) return;
    for (auto* w : {groundwaterWriter.get(), surfaceWaterWriter.get()})
        if (w) w->FlushLines();
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->FlushLines();
}

// Translates the zone value of a cell into the index of its subbasin, or -1 if no record has that
// value. The lookup table is built on the first call from the zone records and then reused, so
// later changes of the zone values would not be seen.
int irrigationclass::SubbasinOf(double zoneValue) {
    if (zoneTable.empty()) {
        for (int z = 1; ZoneRecords && z <= ZoneCount; ++z)
            zoneTable.emplace_back(ZoneCodeOf(ZoneRecords[z].zonenwert), z);
        std::sort(zoneTable.begin(), zoneTable.end());
    }
    const uint64_t code = ZoneCodeOf(zoneValue);
    // Indices start at 1, so searching for the pair (code, 0) lands on the first entry with that
    // code. If two records had the same code, the lower index would be returned.
    auto it = std::lower_bound(zoneTable.begin(), zoneTable.end(), std::make_pair(code, 0));
    return (it != zoneTable.end() && it->first == code) ? it->second : -1;
}

bool irrigationclass::OwnCell(int r, int c) const { return !MPIRegions || MPIRegions[r][c] == Rank; }

// Collects the records of all processes on process 0; the others keep just their own. Each process
// sends the count under tag 1 and then the values under tag 2, and the receiving loop must mirror
// that order.
void irrigationclass::GatherOnProcess0(std::vector<double>& cells) {
    if (ProcessCount <= 1) return;
    if (Rank != 0) {
        const int n = static_cast<int>(cells.size());
        CheckMessage(par::SendInts(&n, 1, 0, 1), "gather of the irrigation cells");
        // An empty list is announced by its count alone. The receiver skips such a process in the
        // same way, otherwise it would wait for a message that never comes.
        if (n > 0) CheckMessage(par::SendDoubles(cells.data(), cells.size(), 0, 2), "gather of the irrigation cells");
        return;
    }
    for (int p = 1; p < ProcessCount; ++p) {
        int n = 0;
        CheckMessage(par::RecvInts(&n, 1, p, 1), "gather of the irrigation cells");
        if (n <= 0) continue;
        const std::size_t at = cells.size();
        cells.resize(at + static_cast<std::size_t>(n));
        CheckMessage(par::RecvDoubles(cells.data() + at, static_cast<std::size_t>(n), p, 2),
                     "gather of the irrigation cells");
    }
    // the cell order of one process: rows, then columns
    const std::size_t count = cells.size() / kFields;
    // Floating-point sums depend on the order of their terms. Sorting by cell makes the sums per
    // subbasin the same however the rows are spread over processes.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    // Indices are sorted instead of the records, which span kFields values each. Row and column
    // decide fully, since each cell is sent by the one process that owns it.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double* x = &cells[a * kFields];
        const double* y = &cells[b * kFields];
        return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
    });
    std::vector<double> sorted;
    sorted.reserve(cells.size());
    for (std::size_t i : order) sorted.insert(sorted.end(), &cells[i * kFields], &cells[i * kFields] + kFields);
    cells.swap(sorted);
}

// Rebuilds the surface-water sums per subbasin from the gathered cells. Step calls it without
// factors to get the demand and, after a shortage, again with them, so that the records end up
// holding what was delivered.
void irrigationclass::SumRecords(const std::vector<double>& cells, const std::vector<double>* factors) {
    for (int j = 1; j <= ZoneCount; ++j) {
        ZoneRecord& z = surfaceWaterRecords[static_cast<std::size_t>(j)];
        // The sums start from 0 on each call; without this the second call in a step would add to
        // the demand of the first.
        z.n = z.sx = z.RelCellSum = 0;
    }
    // as a statistics writer adds a value of weight 1 with the cell's "RelCellArea"
    for (std::size_t k = 0; k + kFields <= cells.size(); k += kFields) {
        const int j = static_cast<int>(cells[k + 2]);
        double value = cells[k + 3];
        // Only cells with surface-water origin are scaled. Step has admitted only cells with a
        // subbasin index from 1 to ZoneCount, so the index needs no check here.
        if (factors && cells[k + 5] != 0) value *= (*factors)[static_cast<std::size_t>(j)];
        const double g = cells[k + 4];
        ZoneRecord& z = surfaceWaterRecords[static_cast<std::size_t>(j)];
        z.n += 1;
        // A weight of -9999 marks a missing cell area and counts as 1. Example: 4 mm with weight
        // 0.5 and 1 mm with weight 1 give sx = 3 and a weight sum of 1.5, a mean of 2 mm.
        if (g > -9999.0) {
            z.RelCellSum += g;
            z.sx += value * g;
        } else {
            z.RelCellSum += 1;
            z.sx += value;
        }
    }
}

// Adds one step to the totals that TellRunTotals reports. It runs on process 0 only, where all
// cells are gathered. The first index is the origin, 1 for groundwater and 2 for surface water; 0
// is unused.
void irrigationclass::AddToRunTotals(const std::vector<double>& cells, const std::vector<double>* factors) {
    const std::size_t U = static_cast<std::size_t>(ZoneCount) + 1;
    if (runAsked.empty()) {
        runAsked.assign(3, std::vector<double>(U, 0.0));
        runGiven = runAsked;
    }
    // per subbasin the step's means over its cells, as its statistics weigh them
    std::vector<double> weight(U, 0.0);
    std::vector<std::vector<double>> asked(3, std::vector<double>(U, 0.0)), given = asked;
    for (std::size_t k = 0; k + kFields <= cells.size(); k += kFields) {
        const std::size_t j = static_cast<std::size_t>(cells[k + 2]);
        const double g = cells[k + 4] > -9999.0 ? cells[k + 4] : 1.0;
        // Cells without irrigation add weight but no water, so the means refer to the whole
        // subbasin and can be turned into volumes with its full area.
        weight[j] += g;
        if (cells[k + 5] != 0) {
            asked[2][j] += cells[k + 6] * g;
            // The gathered surface-water amounts are still those asked, so the factor is applied
            // here. Groundwater was already cut to its limit per cell and comes with its given
            // amount in the last field.
            given[2][j] += cells[k + 3] * (factors ? (*factors)[j] : 1.0) * g;
        } else {
            asked[1][j] += cells[k + 6] * g;
            given[1][j] += cells[k + 7] * g;
        }
    }
    for (std::size_t o = 1; o <= 2; ++o)
        for (std::size_t j = 1; j < U; ++j)
            if (weight[j] > 0) {
                // Means are added, not raw sums: 6 mm weighted over a weight sum of 1.5 add 4 mm
                // for this step.
                runAsked[o][j] += asked[o][j] / weight[j];
                runGiven[o][j] += given[o][j] / weight[j];
            }
}

void irrigationclass::TellRunTotals() {
    if (Rank != 0 || !msg || runAsked.empty() || !ZoneRecords) return;
    const char* origins[] = {"", "groundwater (cut by Max_Pumping)",
                             "surface water (cut by the rivers' limits and the reservoirs)"};
    for (std::size_t o = 1; o <= 2; ++o) {
        std::string lines;
        double askedM3 = 0, givenM3 = 0;
        for (int j = 1; j <= ZoneCount; ++j) {
            const std::size_t jj = static_cast<std::size_t>(j);
            // Subbasins that never asked for water from this origin get no line, and an origin
            // without lines gets no message at all.
            if (!(runAsked[o][jj] > 0)) continue;
            // mm over the subbasin into m3: its share of the area (km2) x 1000
            const double m3 = ZoneRecords[j].rel * ZoneRecords[0].rel * 1000;
            askedM3 += runAsked[o][jj] * m3;
            givenM3 += runGiven[o][jj] * m3;
            AppendFormatted(lines, "\n  subbasin %d: asked %.6g mm (%.6g m3), given %.6g mm (%.6g m3)",
                            static_cast<int>(ZoneCodeOf(ZoneRecords[j].zonenwert)), runAsked[o][jj],
                            runAsked[o][jj] * m3, runGiven[o][jj], runGiven[o][jj] * m3);
        }
        if (lines.empty()) continue;
        std::string head;
        // "asked" sums each step's ask: an amount methods 3 and 4 go on with counts again every step, so
        // a source that gives little makes it many times what the cells would have needed
        AppendFormatted(head,
                        "the irrigation from %s over the run: asked %.6g m3, given %.6g m3 (asked: what every step "
                        "asked, summed over the steps; an amount that methods 3 and 4 go on with is asked again in "
                        "each step, however little was given); per subbasin, mm over it",
                        origins[o], askedM3, givenM3);
        *msg << "INFO: " << head << lines << "[end-entry]";
    }
    // With the totals emptied, a further call finds nothing to report and returns at the top.
    runAsked.clear();
    runGiven.clear();
}

// Only process 0 has run the supply, and the others need its results to finish their cells. All
// processes must enter here in the same step and with the same hand-overs set, because each
// broadcast below has to be matched on each of them.
void irrigationclass::ShareSubbasinResults(std::vector<double>& factors, int& shortage) {
    if (ProcessCount <= 1) return;
    const int U = ZoneCount;
    par::BroadcastInts(&shortage, 1);
    par::BroadcastDoubles(factors.data(), U + 1);
    MPIBroadcastZoneRecords(surfaceWaterRecords.data(), U);
    // Row 0 now holds the ratios left by SupplySurfaceWater, and the rows above it the tracer
    // concentrations used for mixing. Of the reservoir array only row 0 is shared.
    if (maxIrrigation)
        for (int i = 0; i <= tracerCount; ++i) par::BroadcastDoubles(maxIrrigation[i], U + 1);
    if (maxIrrigationFromReservoirs) par::BroadcastDoubles(maxIrrigationFromReservoirs[0], U + 1);
    if (riverExchangeRecords) {
        // Two values per subbasin are packed side by side, at 2j and 2j + 1, so that one broadcast
        // is enough. For 3 subbasins that makes 8 values, of which the first two are unused.
        std::vector<double> q(2 * static_cast<std::size_t>(U) + 2);
        for (int j = 1; j <= U; ++j) {
            q[2 * static_cast<std::size_t>(j)] = riverExchangeRecords[j].flow_mm[0];
            q[2 * static_cast<std::size_t>(j) + 1] = riverExchangeRecords[j].flowm3s;
        }
        par::BroadcastDoubles(q.data(), static_cast<int>(q.size()));
        for (int j = 1; j <= U; ++j) {
            riverExchangeRecords[j].flow_mm[0] = q[2 * static_cast<std::size_t>(j)];
            riverExchangeRecords[j].flowm3s = q[2 * static_cast<std::size_t>(j) + 1];
        }
    }
}

// Works in two passes over the cells. The first finds what each cell asks for and cuts groundwater
// per cell; process 0 then settles surface water per subbasin, because that needs all cells; the
// second applies the factors, mixes the tracers and adds the water to the precipitation.
void irrigationclass::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (!Active()) return;
    WriteProgressMessage(minute, hour, day, month, year, "irrigation", nullptr);
    stepDate.year = year;
    stepDate.month = month;
    stepDate.day = day;
    stepDate.hour = hour;
    stepDate.minute = minute;
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->BeginStep();
    groundwaterWriter->BeginStep();
    surfaceWaterWriter->BeginStep();

    // The code field of entry 0 gives the number of irrigation codes, while the codes themselves
    // are entries 1 to that number.
    const int count = (IrrigationTable && !IrrigationTable->empty()) ? (*IrrigationTable)[0].code : 0;
    const int tableSize = IrrigationTable ? static_cast<int>(IrrigationTable->size()) : 0;
    auto entryOf = [&](int r, int c) -> const IrrigationTableEntry* {
        const double v = codes[r][c];
        // Written as a negation so that NaN is rejected too. With 5 codes a grid value of 5.7
        // still picks entry 5, and 6 picks none. The table size is a second bound in case fewer
        // entries exist than announced.
        if (!(v >= 1) || v >= static_cast<double>(count) + 1 || v >= tableSize) return nullptr;
        return &(*IrrigationTable)[static_cast<std::size_t>(v)];
    };
    // Row extents are cut to columns 1 to ncols, so wider extents cannot lead outside the grids.
    auto rowFirst = [&](int r) { return RowExtents ? std::max(1, RowExtents[r].first) : 1; };
    auto rowLast = [&](int r) { return RowExtents ? std::min(ncols, RowExtents[r].last) : ncols; };

    // amounts of this process's cells and their surface-water contributions
    std::vector<double> cells;
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = rowFirst(r); c <= rowLast(r); ++c) {
            if (!OwnCell(r, c)) continue;
            const double z = zoneGrid[r][c];
            if (!(z > nodata)) {
                amounts[r][c] = nodata;
                carried.rows[static_cast<std::size_t>(r)][c] = 0;
                continue;
            }
            const IrrigationTableEntry* e = entryOf(r, c);
            // Dropping the carried amount here makes a cell that gets an irrigating entry again
            // start from its current deficit rather than resume an old amount.
            if (!e || e->method < 1) carried.rows[static_cast<std::size_t>(r)][c] = 0;
            double a = 0, asked = 0;
            bool surface = false, counted = true;
            if (e && e->method >= 1) {
                CellState s;
                s.soilMoisture = soilMoisture[r][c];
                s.lowerThreshold = lowerThreshold[r][c];
                s.upperThreshold = upperThreshold[r][c];
                s.etrToEtp = etrToEtp[r][c];
                s.rootDepth = rootDepth[r][c];
                // the schedule's amount goes on as it is asked, whatever the source delivers
                double& going = carried.rows[static_cast<std::size_t>(r)][c];
                a = teval::irrigation::ScheduledAmount(*e, going, s, timestep, month, day);
                // Stored before the source's limit is applied. If the limited amount were carried,
                // a limit of 0 in one step would look like irrigation that has not started.
                going = e->method == 3 || e->method == 4 ? a : 0.0;
                asked = a;
                // Groundwater is limited cell by cell and settled here at once. Surface water
                // passes unlimited, as its limit applies to the subbasin as a whole.
                if (e->origin == 1)
                    a = std::clamp(a, 0.0, PumpingLimit(r, c));  // what the column can give
                else if (e->origin == 2)
                    surface = true;
                else
                    counted = false;
            }
            // For surface water this is still the asked amount; the second pass scales it in
            // place.
            amounts[r][c] = a;
            const int j = SubbasinOf(z);
            // Cells that ask for nothing are kept as well, since their weight belongs to the mean
            // of the subbasin.
            if (!counted || j < 1 || j > ZoneCount) continue;
            const double g = RelCellArea ? RelCellArea[r][c] : -9999.0;
            cells.insert(cells.end(), {static_cast<double>(r), static_cast<double>(c), static_cast<double>(j),
                                       surface ? a : 0.0, g, surface ? 1.0 : 0.0, asked, surface ? 0.0 : a});
        }
    }

    // the subbasin steps on process 0, in the cell order of one process
    const int U = ZoneCount;
    std::vector<double> factors(static_cast<std::size_t>(U) + 1, 1.0);
    int shortage = 0;
    GatherOnProcess0(cells);
    if (Rank == 0) {
        // Must come before the supply, which reads the demand from these records.
        SumRecords(cells, nullptr);
        teval::irrigation::SupplyNetwork net;
        net.subbasins = U;
        net.totalArea = ZoneRecords ? ZoneRecords[0].rel : 0;
        net.zones = ZoneRecords;
        net.stepMinutes = timestep;
        std::vector<double> noLimits;
        if (maxIrrigation && maxIrrigationFromReservoirs) {
            net.riverLimit = maxIrrigation[0];
            net.reservoirLimit = maxIrrigationFromReservoirs[0];
        } else {
            // without the routing's arrays (a test of the amounts alone) nothing limits the rivers
            noLimits.assign(2 * static_cast<std::size_t>(U) + 2, 0.0);
            // The river limits fill the first U + 1 values and the reservoir limits the rest,
            // which stay 0. The river alone then covers any realistic demand, and the factors come
            // out as 1.
            for (int j = 1; j <= U; ++j) noLimits[static_cast<std::size_t>(j)] = 1e300;
            net.riverLimit = noLimits.data();
            net.reservoirLimit = noLimits.data() + U + 1;
        }
        net.targets = routingTargets ? &routingTargets->Target : nullptr;
        net.rivers = riverExchangeRecords;
        shortage = teval::irrigation::SupplySurfaceWater(net, surfaceWaterRecords, supply) ? 1 : 0;
        for (int j = 1; j <= U; ++j) factors[static_cast<std::size_t>(j)] = supply[static_cast<std::size_t>(j)].factor;
        // Replaces the asked sums by the delivered ones, so that readers of GetSurfaceWaterRecords
        // see the water actually taken.
        if (shortage) SumRecords(cells, &factors);
        AddToRunTotals(cells, shortage ? &factors : nullptr);
    }
    // Called on each process and outside the branch above, because the broadcasts need them all.
    ShareSubbasinResults(factors, shortage);

    // every process finishes its cells with the factors
    std::fill(withdrawal.cells.begin(), withdrawal.cells.end(), 0.0);
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = rowFirst(r); c <= rowLast(r); ++c) {
            if (!OwnCell(r, c)) continue;
            const double z = zoneGrid[r][c];
            if (!(z > nodata)) continue;
            const IrrigationTableEntry* e = entryOf(r, c);
            const int j = SubbasinOf(z);
            double& a = amounts[r][c];
            if (e && e->method >= 1 && e->origin != 1 && e->origin != 2) {
                // an unknown origin adds no statistics
            } else if (e && e->method >= 1 && e->origin == 2) {
                // Each surface-water cell of a subbasin is cut by the same factor: with 0.75,
                // asked amounts of 4 and 2 mm become 3 and 1.5 mm.
                if (shortage && j >= 1 && j <= U) a *= factors[static_cast<std::size_t>(j)];
                // The cell also enters the other table with 0 mm, so both tables average over the
                // same cells and their means can be added.
                groundwaterWriter->AddValue(r, c, j, 0.0, 1);
                surfaceWaterWriter->AddValue(r, c, j, a, 1);
            } else {
                groundwaterWriter->AddValue(r, c, j, a, 1);
                surfaceWaterWriter->AddValue(r, c, j, 0.0, 1);
            }
            const double v = codes[r][c];
            // Code 0 passes this test although it irrigates nothing: such a cell has an amount of
            // 0 and still gets its tracer statistics below. Negative codes, NaN and codes above
            // the count are handled here.
            if (!(z > 0) || !(v >= 0) || v >= static_cast<double>(count) + 1) {
                // no irrigation here: the precipitation that others take keeps the input's tracer
                for (int i = 1; i <= tracerCount; ++i) {
                    TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
                    if (ts.flux)
                        ts.flux[r][c] = precipitation[r][c] > 0 ? inflowConcentration[static_cast<std::size_t>(i)][r][c]
                                                               : 0.0;
                }
                continue;
            }
            // The precipitation before irrigation. It has to be read before the sum is written
            // back below, since the mixing needs the two amounts apart.
            const double P = precipitation[r][c];
            const IrrigationTableEntry* te =
                (IrrigationTable && v < tableSize) ? &(*IrrigationTable)[static_cast<std::size_t>(v)] : nullptr;
            for (int i = 1; i <= tracerCount; ++i) {
                TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
                if (!ts.flux) continue;
                const double B = inflowConcentration[static_cast<std::size_t>(i)][r][c];
                double& C = ts.flux[r][c];
                if (a > 0) {
                    // The origin decides which concentration the irrigation water brings: for 1
                    // that of the soil storage in this cell, for 2 that of the river water in this
                    // subbasin, or 0 if the routing handed over no array.
                    const int origin = te ? te->origin : 0;
                    if (origin == 1 && i < static_cast<int>(soilTracerConcentration.size()) &&
                        soilTracerConcentration[static_cast<std::size_t>(i)])
                        C = MixConcentrations(B, soilTracerConcentration[static_cast<std::size_t>(i)][r][c], P, a);
                    else if (origin == 2)
                        C = MixConcentrations(B, (maxIrrigation && j >= 1 && j <= U) ? maxIrrigation[i][j] : 0.0, P,
                                              a);
                } else {
                    // Without irrigation the input concentration stays, and a cell with no water
                    // at all gets 0.
                    C = P > 0 ? B : 0.0;
                }
                if (ts.statistic) ts.statistic->AddValue(r, c, j, C, a + P);
            }
            // a cell without precipitation value stays without one (and its column gives nothing)
            if (P != nodata) {
                // From here on irrigation is part of the precipitation grid, so models that read
                // it later in the step receive both as one. Running Step twice on the same
                // precipitation would add the water twice.
                precipitation[r][c] = P + a;
                // Only groundwater is noted, as GroundwaterWithdrawal hands it to the soil model
                // to be taken from the column. The grid was zeroed before this pass, so an amount
                // of the last step is not taken again.
                if (te && te->origin == 1 && a > 0) withdrawal.rows[static_cast<std::size_t>(r)][c] = a;
            }
        }
    }

    // "irrigation_amounts" is written once a step by the model that registered it, after the soil's step
    for (auto* w : {groundwaterWriter.get(), surfaceWaterWriter.get()})
        w->EndStep(stepDate.year, stepDate.month, stepDate.day, stepDate.hour, stepDate.minute, 1);
    // The steps of the statistics are closed only now, after each cell has added its value; each
    // EndStep belongs to a BeginStep at the top.
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i) {
        TracerStatistics& ts = tracerStatistics[i];
        if (ts.statistic) ts.statistic->EndStep(stepDate.year, stepDate.month, stepDate.day, stepDate.hour,
                                                stepDate.minute, 1);
        if (ts.fluxIndex > 0) WriteGridEntry(ts.fluxIndex, 1, false);
    }
}

void irrigationclass::DeleteModule() {
    // The destructor calls this again after an explicit release. The flag keeps the report and the
    // release of the writers to one time, while the base class is called each time.
    if (!released_) {
        released_ = true;
        // Comes first because the report still needs the message stream and the zone records,
        // which belong to the base class.
        TellRunTotals();
        for (auto* w : {&groundwaterWriter, &surfaceWaterWriter}) {
            // Release writes the buffered lines and may throw, so it is called explicitly before
            // the object is destroyed.
            if (*w) (*w)->Release();
            w->reset();
        }
        groundwaterZones.clear();
        surfaceWaterZones.clear();
        surfaceWaterRecords.clear();
        groundwaterFile.clear();
        surfaceWaterFile.clear();
        soilTracerConcentration.clear();
        inflowConcentration.clear();
    }
    teilmodellklasse::DeleteModule();
}
