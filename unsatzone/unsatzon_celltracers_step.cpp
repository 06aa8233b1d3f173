// The tracers of the soil columns in the unsaturated zone's step: the settings of the cell solver, the
// baseflow tracer of the cells, and the end of the step with the storages, the baseflow and total
// runoff concentrations and the statistic lines.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "framework/zonalstatistic.h"
#include "setup/tracerini.h"
#include "unsatzone/cellcontributions.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace {
// record codes of the distributed build's cell contributions: -1 is the water's baseflow, -(1 + t) the
// baseflow tracer of tracer t
int BaseflowTracerRecord(int t) { return -(1 + t); }
}  // namespace

CellTracerSettings unsatzonmodellklasse::CellTracerSetup() {
    CellTracerSettings s;
    const int T = tracerTable ? std::min(tracerCount, static_cast<int>(tracers.size()) - 1) : 0;
    if (T <= 0 || method == 0) return s;
    s.n = nl;
    s.nodata = nodata;
    s.groundwaterActive = groundwaterActive;
    s.aquiferThickness = groundwaterActive ? aquiferThickness : nullptr;
    s.riverLinks = groundwaterActive ? riverLinksGrid : nullptr;
    s.records = riverTable.empty() ? nullptr : riverTable.data();
    s.zoneIndex = zoneTable.empty() ? nullptr : zoneTable.data();
    s.largestCode = largestCode;
    s.zoneCount = zoneCount;
    s.firstRow = FirstRow;
    s.ncols = ncols;
    const std::size_t cells =
        static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)) * static_cast<std::size_t>(ncols + 1);

    // the tracer comes with the water: the grid of the sub-model whose water the column takes
    std::string source;
    if (infiltrationInput) {
        for (const char* name : {"snowcover_outflow", "throughfall0", "precipitation"}) {
            const int i = FindGridIndex(name);
            if (i && (*Registry)[i].Grid == infiltrationInput) {
                source = name;
                break;
            }
        }
    }
    auto flux = [&](int t, const char* owner) -> double** {
        const int i = FindGridIndex("concflux_tracer_" + std::to_string(t) + "_" + owner);
        return i ? (*Registry)[i].Grid : nullptr;
    };

    s.tracers.resize(static_cast<std::size_t>(T) + 1);
    for (int t = 1; t <= T; ++t) {
        const auto u = static_cast<std::size_t>(t);
        UzTracer& x = tracers[u];
        const TracerInfo& info = (*tracerTable)[u];
        CellTracerSettings::Tracer& c = s.tracers[u];
        c.evaporating = info.evaporating != 0;
        c.maxConc = info.max_conc;
        c.subStepDecay = info.radioactive && u < decayFactor.size() ? decayFactor[u] : 1.0;
        c.storage = x.storage;
        double** matched = nullptr;
        if (source == "snowcover_outflow")
            matched = flux(t, "snow_model");
        else if (source == "throughfall0")
            matched = flux(t, "interception_model");
        else if (source == "precipitation")
            matched = flux(t, "irrigation") ? flux(t, "irrigation") : flux(t, "input");
        c.input = matched ? matched : x.inputFlux;
        c.qd = x.qd;
        c.qi = x.qi;
        c.groundwater = x.gwTracer;
        // the snow cover's tracer: the snow model's store of the cell, moved with the pack's water
        if (LayeredSnowActive()) {
            const int i = FindGridIndex("concstor_tracer_" + std::to_string(t) + "_snow_model");
            c.pack = i ? (*Registry)[i].Grid : nullptr;
        }
        if (x.baseConc.size() != cells) {
            x.baseConc.assign(cells, 0.0);
            x.baseWater.assign(cells, 0.0);
        }
        c.baseConc = x.baseConc.data();
        c.baseWater = x.baseWater.data();
    }
    return s;
}

void unsatzonmodellklasse::BeginTracerStep() {
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        UzTracer& x = tracers[t];
        if (x.statistic) x.statistic->BeginStep();
        for (ZoneRecord& z : x.records) z.n = z.sx = z.RelCellSum = 0;
    }
}

void unsatzonmodellklasse::AddTracerBaseflow(int r, int c, int s, int z, double E, double a, bool gather,
                                              int passRow) {
    if (r < FirstRow || r > LastRow) return;
    const std::size_t cell =
        static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols + 1) + static_cast<std::size_t>(c);
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        UzTracer& x = tracers[t];
        if (cell >= x.baseWater.size() || s < 1 || s >= static_cast<int>(x.records.size())) continue;
        // weighted with the water the column gave as baseflow, at that water's concentration
        const double w = E * x.baseWater[cell];
        if (!(w > 0)) continue;
        const double conc = x.baseConc[cell];
        if (gather) {
            AppendContribution(runoffCells, passRow + r, c, BaseflowTracerRecord(static_cast<int>(t)), s, z, w,
                               a * w * conc, a * w);
            continue;
        }
        ZoneRecord& y = x.records[static_cast<std::size_t>(s)];
        y.n += w;
        y.sx += a * w * conc;
        y.RelCellSum += a * w;
    }
}

void unsatzonmodellklasse::TracerStorageGrids() {
    std::vector<std::size_t> shown;
    bool anyWater = false;  // a tracer shown as a concentration in the top layer's water
    for (std::size_t t = 1; t < tracers.size(); ++t)
        if (tracers[t].storage && tracers[t].storageGrid) {
            shown.push_back(t);
            if (!(*tracerTable)[t].evaporating) anyWater = true;
        }
    if (shown.empty()) return;
    double*** theta = gTheta ? gTheta->stack : nullptr;
    // the grid of the storage entry shows the top layer's concentration; the cells are independent,
    // and the layer's water, read once for all tracers, is what costs
    auto row = [&](int r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            double water = 0;
            bool dry = true;
            if (anyWater) {
                const int st = SoilTypeAt(r, c);
                const double d = st ? (*SoilTable)[static_cast<std::size_t>(st)].thickness[1] : 0.0;
                const double th = theta ? theta[r][c][1] : 0.0;
                dry = th <= 0.0001 || d <= 0;
                water = 1000.0 * th * d;
            }
            for (const std::size_t t : shown) {
                const UzTracer& x = tracers[t];
                const double v = x.storage[r][c][1];
                if ((*tracerTable)[t].evaporating)
                    x.storageGrid[r][c] = v;
                else
                    x.storageGrid[r][c] = dry ? 99999.0 : v / water;
            }
        }
    };
    const long long cells = static_cast<long long>(std::max(LastRow - FirstRow + 1, 0)) * ncols;
    teval::ForEachRowStatic(FirstRow, LastRow, teval::TeamSizeFor(cells, kParallelTracerGridCells), row);
}

void unsatzonmodellklasse::FinishTracerStep(int minute, int hour, int day, int month, int year) {
    const int m = zoneCount;
    TracerStorageGrids();
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        UzTracer& x = tracers[t];
        if (x.storageIndex > 0) WriteStackEntry(x.storageIndex);
        if (x.records.empty()) continue;
        if (Rank == 0) {
            for (int s = 1; s <= m && s < static_cast<int>(x.records.size()); ++s) {
                const auto S = static_cast<std::size_t>(s);
                ZoneRecord& y = x.records[S];
                const double qb = y.RelCellSum > 0 ? y.sx / y.RelCellSum : 0.0;
                QBb.rows[t][S] = qb;
                const double L = QBb.rows[0][S], M = QIi.rows[0][S], N = QDd.rows[0][S];
                // the tracer over all of Qg's water: the glacier outflow carries none
                const double total = Qg.rows[0][S];
                Qg.rows[t][S] = total > 0 ? (L * qb + M * QIi.rows[t][S] + N * QDd.rows[t][S]) / total : 0.0;
                y.n = y.RelCellSum = 1;
                y.sx = Qg.rows[t][S];
            }
        } else {
            // the line is summed over the processes: only process 0 enters the subbasins' values
            for (ZoneRecord& y : x.records) y.n = y.sx = y.RelCellSum = 0;
        }
        if (x.statistic) x.statistic->EndStep(year, month, day, hour, minute, 1);
    }
}
