// Silting-up model: one time step. The cells are computed in parallel over rows, each writing only
// its own values; the copy to the cells of response units and the statistics follow serially.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "framework/expressionparser.h"
#include "framework/hrurecord.h"
#include "framework/rowteam.h"
#include "setup/tracerini.h"
#include "lateral/siltingup.h"

namespace su = teval::lateral::siltingup;

namespace {
// a cell of the user formulas costs about as much as this many cells of the built-in ones
constexpr long long kFormulaCellWeight = 16;
// The single entry lies below the -9997 limit that ComputeCell tests, so a cell without a land-use
// entry counts as untilled. It lives outside the function because ComputeCell keeps a pointer to
// the list it reads.
const std::vector<int> kNeverTilled{-9999};
// ComputeCell gives the n-th value of soil.su the n-th name here, so soil.su may hold no more than
// ten values.
const char* const kVariableNames[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
}  // namespace

// A cell is worked on if it has a zone and, where regions are given, if its region is this
// process's rank. Without a region grid each cell with a zone is this process's own.
bool siltingupclass::OwnCell(int r, int c) const {
    if (!zoneGrid || zoneGrid[r][c] == nodata) return false;
    return !MPIRegions || MPIRegions[r][c] == Rank;
}

// The zone code is cut to a whole number and looked up in ZoneIndex. The result is -1 without a
// table or for a code outside 0 to LargestZoneCode, so it must be tested before it serves as an
// index.
int siltingupclass::ZoneIndexOf(double zone) const {
    const long long code = static_cast<long long>(zone);
    if (!ZoneIndex || code < 0 || code > LargestZoneCode) return -1;
    return ZoneIndex[code];
}

// Evaluates the formulas from first up to but not including last, in order, on the row's own
// parser. A failure is stored in the row and not thrown here, so that CellLoop can report the
// first one in row order after the rows are done.
bool siltingupclass::EvaluateFormulas(std::size_t first, std::size_t last, RowContext& row) const {
    for (std::size_t i = first; i < last; ++i) {
        const char* result = row.parser->Evaluate(formulas[i]);
        // The parser reports a fault through its result text, so the word "Error" in it is the
        // only sign tested.
        if (std::string(result).find("Error") != std::string::npos) {
            row.failed = true;
            row.formula = formulas[i];
            row.result = result;
            return false;
        }
    }
    return true;
}

// Order matters here: the tracers are mixed with the old surface storage and the full rain, then
// the water is split, then the tracers leave with the direct runoff. On false the row holds the
// reason, and the cell may already have its storage reset and its tracers mixed.
bool siltingupclass::ComputeCell(int r, int c, const StepDate& date, RowContext& row) {
    const double dt = timestep;
    // R and S refer to the shared grids, and both are overwritten after the split. The rain of the
    // step is therefore kept in a copy of its own, which later lines use.
    double& R = rainInput[r][c];
    double& S = surfaceStorage[r][c];
    if (!keepSurfaceStorage) S = 0;
    const double rain = R;
    for (int i = 1; i <= tracerCount; ++i) {
        const TracerInfo& t = (*tracerTable)[static_cast<std::size_t>(i)];
        double& C = tracerStatistics[static_cast<std::size_t>(i)].storage[r][c];
        if (t.radioactive) C *= decayFactor[static_cast<std::size_t>(i)];
        if (rain > 0) {
            const double inflow = tracerInflow[static_cast<std::size_t>(i)][r][c];
            // An evaporating tracer is stored as a concentration and has to be mixed with the old
            // water. The others are stored as an amount that grows by rain times concentration: 5
            // stored, 10 of rain at 0.2 give 7.
            C = t.evaporating ? MixConcentrations(C, inflow, S, rain) : C + rain * inflow;
        }
    }
    // tillage days of the land use of layer 1
    const LanduseTableEntry* base = LanduseEntry(landuse[1][r][c]);
    const std::vector<int>* days = &kNeverTilled;
    const int n = base ? base->GetSoilTillage(days) : 0;
    // An empty list and a list that starts with a value below -9997 both mean no tillage.
    const bool tilled = !(days->empty() || (*days)[0] < -9997);
    // cover: the residue of layer 1 and the vegetation of the highest layer with a land use
    int top = 1;
    // The search runs from the highest layer down to 2 and ends at the first with a land use. If
    // none has one, top stays 1.
    for (int k = layerCount; k >= 2; --k)
        if (static_cast<int>(landuse[static_cast<std::size_t>(k)][r][c]) != static_cast<int>(nodata)) {
            top = k;
            break;
        }
    double residue = 0;
    if (base) {
        residue = base->ValueAtDate(LanduseParameter::ResidCovrg, date.day, date.month, date.year, 1,
                                    elevation[r][c], r, c, row.landuseFault);
        if (row.landuseFault) {
            row.failed = true;
            return false;
        }
    }
    // Residue and vegetation are added and capped at full cover: 0.4 and 0.8 give 1, not 1.2.
    const double cover = std::min(1.0, residue + coverage[static_cast<std::size_t>(top)][r][c]);
    const SoilTerms& soil = SoilOf(soilTypes[r][c]);
    const double T = su::TimeSinceTillage(date.julianDay, *days, n);
    // Rain per hour, as the time step is in minutes: 5 in 30 minutes give 10.
    const double P = rain / (dt / 60);
    double& pause = rainPause.grid[r][c];
    // The pause is counted in days, so a dry step of 360 minutes adds 0.25. Rain of up to 0.05 per
    // hour does not interrupt it.
    pause = P > 0.05 ? 0.0 : pause + dt / 1440;
    const int zone = ZoneIndexOf(zoneGrid[r][c]);
    // The test for a zone of 1 or more also shuts out the -1 of ZoneIndexOf before the value is
    // used as an index. Without a valid zone the energy is not accumulated.
    const bool accumulate = zone >= 1 && zone < static_cast<int>(minimumRainPause.size()) &&
                            pause < minimumRainPause[static_cast<std::size_t>(zone)];
    const double keBefore = kineticEnergy.grid[r][c];
    bool nonFinite = false;
    // Replaces a value that is no finite number by 0 and marks the cell. The mark is a flag, so a
    // cell with several such values is counted once.
    auto finite = [&](double x) {
        if (std::isfinite(x)) return x;
        nonFinite = true;
        return 0.0;
    };
    double Z, KE, V;
    // The formulas run in two batches because V may depend on the new kinetic energy. The first
    // batch yields Z and W, from which KE is computed; Q then changes from the old energy to the
    // new one before the second batch yields V.
    if (siltingUpMethod == 3) {
        ParserVariableTable& vars = row.parser->Variables();
        for (std::size_t k = 0; k < soil.su.size(); ++k) vars.SetValue(kVariableNames[k], soil.su[k]);
        vars.SetValue("K", soil.dg);
        vars.SetValue("L", soil.grains.sand);
        vars.SetValue("M", soil.grains.clay);
        vars.SetValue("N", soil.grains.silt);
        vars.SetValue("O", T);
        vars.SetValue("P", P);
        vars.SetValue("Q", keBefore);
        vars.SetValue("R", dt);
        // an undefined variable reads as 0
        auto get = [&](const char* name) {
            double v = 0;
            return vars.GetValue(name, v) ? v : 0.0;
        };
        if (!EvaluateFormulas(0, secondBatch, row)) return false;
        Z = finite(get("Z"));
        KE = finite(su::KineticEnergy(P, get("W"), cover, dt, keBefore, accumulate, T));
        vars.SetValue("Q", KE);
        if (!EvaluateFormulas(secondBatch, formulas.size(), row)) return false;
        V = get("V");
        // Clears the names so that the next cell of the row cannot read a value left by this one.
        vars.Clear();
    } else {
        const auto& p = parameters;
        // Without elapsed time since tillage the disposition is 0 and the power is not evaluated,
        // since a negative exponent would make it infinite at 0.
        Z = finite(T > 0 ? soil.dispositionFactor * std::pow(T, p[7]) : 0.0);
        KE = finite(su::KineticEnergy(P, su::RainEnergyPerMm(P), cover, dt, keBefore, accumulate, T));
        V = su::InfiltrationCapacity(p[0], soil.finalRate, Z, KE, dt);
    }
    // a capacity that is no number sets no limit
    if (!std::isfinite(V)) nonFinite = true;
    if (nonFinite) ++row.nonFinite;
    disposition.grid[r][c] = Z;
    kineticEnergy.grid[r][c] = KE;
    tillageTime.grid[r][c] = T;
    const su::WaterSplit w = su::SplitSurfaceWater(rain, S, V, tilled);
    S = w.surface;
    R = w.passedOn;
    const double qdsu = w.directRunoff;
    directRunoff.grid[r][c] = qdsu;
    if (qdsu > 0) {
        for (int i = 1; i <= tracerCount; ++i) {
            const TracerInfo& t = (*tracerTable)[static_cast<std::size_t>(i)];
            TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
            double& C = ts.storage[r][c];
            double& F = ts.flux[r][c];
            if (t.evaporating) {
                F = C;
                continue;
            }
            const double u = qdsu + S > 0 ? S * C / (qdsu + S) : 0.0;
            // a maximum concentration of 0 or less sets no limit
            const double m = t.max_conc > 0 ? std::min(S * t.max_conc, u) : u;
            C -= m;
            F = m / qdsu;
        }
    }
    return true;
}

// Each row writes its faults and counts to its own RowContext, so the threads share none. Errors
// are thrown only after the parallel loop.
void siltingupclass::CellLoop(const StepDate& date) {
    const int count = LastRow - FirstRow + 1;
    rows.assign(static_cast<std::size_t>(std::max(count, 0)), RowContext{});
    // The work estimate sets the team size: 100 rows of 200 columns count as 20000 cells, with
    // user formulas as 320000.
    const long long work =
        static_cast<long long>(std::max(count, 0)) * ncols * (siltingUpMethod == 3 ? kFormulaCellWeight : 1);
    teval::ForEachRow(FirstRow, LastRow, teval::TeamSize(work), [&](int r) {
        RowContext& row = rows[static_cast<std::size_t>(r - FirstRow)];
        // a parser of the row's own: its variables never meet another thread's
        ParserVariableTable table;
        ExpressionParser parser(&table);
        row.parser = &parser;
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            // With response units only master cells are computed; CopyToResponseUnits fills the
            // others afterwards.
            if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) continue;
            // A failure ends this row only; the other rows still run, which keeps the reported
            // error independent of the thread count.
            if (!ComputeCell(r, c, date, row)) break;
        }
        // The parser ends with this call while the row's record lives on, so the pointer must not
        // stay.
        row.parser = nullptr;
    });
    nonFiniteCells = 0;
    for (const RowContext& row : rows) nonFiniteCells += row.nonFinite;
    // the first failure in row order, whatever the thread count
    for (const RowContext& row : rows) {
        if (!row.failed) continue;
        if (row.landuseFault) row.landuseFault.Throw(msg);
        ThrowFatal(msg,
                   "\n-----------------error------------\nin instance " + ModuleName + "\nexpression " + row.formula +
                       " could not be parsed correctly. Parser message: " + row.result,
                   kFormulaError);
    }
}

// Must run after CellLoop, which fills the master cells, and before AddStatistics, which reads the
// copied cells too.
void siltingupclass::CopyToResponseUnits() {
    if (!HruSwitch || !HruGrid || !MasterHruGrid) return;
    const std::size_t unitCount = HruData ? HruData->size() : 0;
    double** copied[] = {surfaceStorage,    tillageTime.grid, rainPause.grid, disposition.grid,
                         kineticEnergy.grid, rainInput,        directRunoff.grid};
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c) || MasterHruGrid[r][c] != nodata) continue;
            const double id = HruGrid[r][c];
            // The number is compared as a double before the cast, so a value outside the table, or
            // one that is no number, never becomes an index. Unit 0 is not accepted.
            const HruRecord* unit =
                id >= 1 && id < static_cast<double>(unitCount) ? &(*HruData)[static_cast<std::size_t>(id)] : nullptr;
            if (!unit || unit->row < FirstRow || unit->row > LastRow || unit->column < 1 || unit->column > ncols)
                ThrowFatal(msg,
                           ModuleName + ": the hydrologic response unit " + std::to_string(static_cast<long long>(id)) +
                               " of cell (row " + std::to_string(r) + ", column " + std::to_string(c) +
                               ") has no master cell in the rows of this process",
                           errcode::NonCodeException);
            for (double** g : copied) g[r][c] = g[unit->row][unit->column];
        }
    }
}

void siltingupclass::AddStatistics() {
    // every thread adds its rows to shares of its own, which go into the writers afterwards: the sums
    // are exact, so neither the thread count nor the rows each thread took change a bit
    std::vector<zonalstatistic*> writers{sdispWriter.stat.get(), qdsuWriter.stat.get()};
    for (int i = 1; i <= tracerCount; ++i) writers.push_back(tracerStatistics[static_cast<std::size_t>(i)].statistic.get());
    const int count = std::max(LastRow - FirstRow + 1, 0);
    const int team = teval::TeamSize(static_cast<long long>(count) * ncols * static_cast<long long>(writers.size()));
    std::vector<std::vector<zonalstatistic::Share>> shares(static_cast<std::size_t>(team));
    for (auto& perThread : shares)
        for (zonalstatistic* w : writers) perThread.push_back(w ? w->MakeShare() : zonalstatistic::Share{});
    teval::ForEachRow(FirstRow, LastRow, team, [&](int r) {
        // A team of one has a single share, so the thread number, which may differ from 0 inside
        // an outer parallel region, must not select it.
        std::vector<zonalstatistic::Share>& own = shares[static_cast<std::size_t>(team > 1 ? omp_get_thread_num() : 0)];
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            const int z = ZoneIndexOf(zoneGrid[r][c]);
            const double qdsu = directRunoff.grid[r][c];
            writers[0]->AddValue(own[0], r, c, z, disposition.grid[r][c], 1);
            writers[1]->AddValue(own[1], r, c, z, qdsu, 1);
            for (int i = 1; i <= tracerCount; ++i) {
                const std::size_t k = static_cast<std::size_t>(i) + 1;
                // a concentration weighted with the water that carries it
                if (writers[k])
                    writers[k]->AddValue(own[k], r, c, z, tracerStatistics[static_cast<std::size_t>(i)].flux[r][c], qdsu);
            }
        }
    });
    for (const auto& perThread : shares)
        for (std::size_t k = 0; k < writers.size(); ++k)
            if (writers[k]) writers[k]->AddShare(perThread[k]);
}

// Closes the statistics that Step opened with BeginStep, so it comes after AddStatistics.
void siltingupclass::WriteOutput() {
    const ModelDate& d = CurrentDate;
    for (Writer* w : {&sdispWriter, &qdsuWriter}) w->stat->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    for (OwnGrid* g : {&disposition, &rainPause, &kineticEnergy, &tillageTime, &directRunoff})
        WriteGridEntry(g->index, 1, false);
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStatistics& ts = tracerStatistics[static_cast<std::size_t>(i)];
        if (ts.statistic) ts.statistic->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        if (ts.storageIndex > 0) WriteGridEntry(ts.storageIndex, 1, false);
    }
}

// The statistics are opened first; then the cells are computed, copied to the response units,
// summed and written. Each stage reads what the one before it left in the grids.
void siltingupclass::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    if (method == 0) return;
    // The grid is looked up in the first step only, and the answer holds for the steps that
    // follow.
    if (!firstStepDone) {
        firstStepDone = true;
        // with surface routing the surface water stays for it
        keepSurfaceStorage = FindGridIndex("SurfaceRoutingWeights") > 0;
    }
    // without the driver's hand-over the input of a run without interception and snow
    if (!rainInput) SelectRainGrid(interceptionFirst);
    for (Writer* w : {&sdispWriter, &qdsuWriter}) w->stat->BeginStep();
    for (int i = 1; i <= tracerCount; ++i)
        if (tracerStatistics[static_cast<std::size_t>(i)].statistic)
            tracerStatistics[static_cast<std::size_t>(i)].statistic->BeginStep();
    static const LanduseTableEntry kCalendar;
    StepDate date;
    date.day = day;
    date.month = month;
    date.year = year;
    date.julianDay = kCalendar.JulianDay(day, month, year, msg);
    CellLoop(date);
    if (nonFiniteCells > 0 && msg)
        *msg << "WARNING: " << ModuleName << ": " << static_cast<long long>(nonFiniteCells)
             << " cells with a disposition, kinetic energy or infiltration capacity that is no finite number in the "
                "step of "
             << day << "." << month << "." << year << " " << hour << ":" << minute
             << " (disposition and energy stored as 0, such a capacity sets no limit)"
             << "[end-entry]";
    CopyToResponseUnits();
    AddStatistics();
    WriteOutput();
}
