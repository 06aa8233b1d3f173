// The snow model's step: per-step parameters, the cell loop, and the end of step with the HRU copy,
// statistics and grid output.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "framework/errors.h"
#include "framework/hrurecord.h"
#include "framework/gridformat.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

using teval::snow::kSnowNodata;

namespace {
// These methods keep a pack and a surface temperature from step to step. The set shares 6 and 7
// with the slide methods, so a new method number has to be weighed for both lists.
bool EnergyMethodOf(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }
constexpr int kCellPiece = 16;  // cells of a row dealt out together
}  // namespace

// A cell belongs to this process when its zone is not nodata and, if there is a region grid, its
// region equals Rank. A missing zone grid gives false, so code behind this test may read zoneGrid
// without asking again.
bool schneemodellklasse::OwnCell(int r, int c) const {
    if (!zoneGrid || zoneGrid[r][c] == nodata) return false;
    if (MPIRegions && MPIRegions[r][c] != Rank) return false;
    return true;
}

// The zone is cut to a whole number, so 12.7 looks up entry 12. Without a table, or with a code
// below 0 or above LargestZoneCode, the answer is -1; the bounds are tested before the array is
// read.
int schneemodellklasse::ZoneIndexOf(double zone) const {
    const long long code = static_cast<long long>(zone);
    if (!ZoneIndex || code < 0 || code > LargestZoneCode) return -1;
    return ZoneIndex[code];
}

// Packs the cell's inputs into a forcing and a state, runs SnowCellStep on them and copies the
// results back. The stores and the two temperatures go in and out by reference, so a second call
// continues where the first ended. The melt returned is still to be divided by MeltTransfer in the
// caller.
double schneemodellklasse::CellStep(int r, int c, double& snowShare, double& solid, double& liquid, double t,
                                    double weight, double extraSolid, double& total, double& packTemperature,
                                    double& surfaceTemperature, double& sublimation, double& energyBalance, int skip) {
    teval::snow::SnowForcing f;
    // Precipitation and wind fall back to 0. Other inputs that are not bound leave the default of
    // SnowForcing, and the "has" flags tell a bound grid from a value that merely equals the
    // default.
    f.precipitation = precipitation ? precipitation[r][c] : 0;
    f.wind = wind ? wind[r][c] : 0;
    f.hasRadiationCorrection = radiationCorrection != nullptr;
    if (radiationCorrection) f.radiationCorrection = radiationCorrection[r][c];
    if (vapourPressure) f.vapourPressure = vapourPressure[r][c];
    if (depositionIndex) f.depositionIndex = depositionIndex[r][c];
    // The switch and both pointers are tested before the values, so an unbound lake or ponding
    // grid is not read.
    f.pondedLake = lakeSwitch != 0 && lakeCodes && ponding && lakeCodes[r][c] > 0 && ponding[r][c] > 0;
    if (humidity) f.relativeHumidity = humidity[r][c];
    if (cloudiness) f.cloudiness = cloudiness[r][c];
    if (radiation) f.radiation = radiation[r][c];
    if (albedo) f.albedo = albedo[r][c];
    if (elevation) f.elevation = elevation[r][c];
    if (prescribedSurface) {
        f.hasSurfaceTemperature = true;
        f.surfaceTemperature = prescribedSurface[r][c];
    }
    if (canopyLongWave) {
        f.hasCanopyLongWave = true;
        f.canopyLongWave = canopyLongWave[r][c];
    }
    // A copy for each call: params is shared by the threads of the cell loop and must not be
    // written there.
    teval::snow::SnowParameters p = params;
    p.heatTransfer = heatTransfer;
    p.layeredSnow = layeredSnow;
    teval::snow::SnowCellState s;
    s.snowAmount = gSnow.grid[r][c];
    s.rainAmount = gRain.grid[r][c];
    s.solid = solid;
    s.liquid = liquid;
    s.packTemperature = packTemperature;
    s.surfaceTemperature = surfaceTemperature;
    teval::snow::LayerHandOvers layers;
    const double melt = teval::snow::SnowCellStep(p, f, t, weight, extraSolid, skip != 0, s, layers);
    // With skip set, the pack still goes back through the references, but the snow, rain and
    // precipitation grids keep what they had. Otherwise the precipitation cell takes the value
    // left in the forcing, which may differ from the input.
    if (!skip) {
        gSnow.grid[r][c] = s.snowAmount;
        gRain.grid[r][c] = s.rainAmount;
        if (precipitation) precipitation[r][c] = f.precipitation;
    }
    // The exchanges with the layers come back as a list and are carried out here in list order,
    // with the temperature of this call. A count of 0 leaves the layers alone.
    for (int i = 0; i < layers.count; ++i)
        ChangeLayeredSnow(r, c, layers.skip[i] ? 1 : 0, layers.weight[i], layers.amount[i], 0, t);
    snowShare = s.snowShare;
    solid = s.solid;
    liquid = s.liquid;
    total = s.total;
    packTemperature = s.packTemperature;
    surfaceTemperature = s.surfaceTemperature;
    sublimation = s.sublimation;
    energyBalance = s.energyBalance;
    return melt;
}

// First half of a step; FinishStep is the second. Date, monthly parameters and glacier
// coefficients are set before CellLoop because the cells read them from the shared members. With
// method 0 nothing but the progress message happens.
void schneemodellklasse::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    if (method == 0) return;
    curMinute = minute;
    curHour = hour;
    curDay = day;
    curMonth = month;
    curYear = year;
    // The month is an index into MonthLength, so it is forced into 1 to 12: 0 becomes 1 and 13
    // becomes 12.
    const int d = static_cast<int>(day), m = static_cast<int>(std::clamp<int64_t>(month, 1, 12));
    const int length = MonthLength[m];
    params.ddf = teval::snow::MonthlyValue(monthly[0], d, m, length);
    params.c0 = teval::snow::MonthlyValue(monthly[1], d, m, length);
    params.c1 = teval::snow::MonthlyValue(monthly[2], d, m, length);
    params.rmf = GetRMF(d, m);
    glacier.aice = GetAice(d, m);
    glacier.asnow = GetAsnow(d, m);
    DaylightFraction();
    // A writer without stat is passed over. The others are opened here, before Statistics adds the
    // values of the cells in FinishStep.
    for (Writer* w : {&wTotal, &wOutflow, &wMelt, &wDays, &wAge, &wSnow, &wRain, &wAlbedo, &wPack, &wSurface, &wInput,
                      &wMobile, &wDeposition, &wWithoutGlaciers, &wGlFirn, &wGlIce, &wGlTotal, &wSnowOnIce, &wFirnWE, &wGmb1, &wGmb2, &wThaw})
        if (w->stat) w->stat->BeginStep();
    BeginTracerStep();
    teval::parallel::Barrier();
    CellLoop();
}

// An exception must not leave a thread's share of a parallel loop. The code of the first failure
// is therefore kept in an atomic, the pieces not yet begun return at once, and the calling thread
// throws after the loop.
void schneemodellklasse::CellLoop() {
    if (!precipitation || !temperature) return;  // inputs not bound: nothing to compute
    std::atomic<int> failure{0};
    // the energy balance searches a surface temperature in every cell: a team pays from a few hundred
    // cells; cells are dealt out in pieces of rows, as cells under a pack cost far more than bare ones
    const int64_t cells = static_cast<int64_t>(LastRow - FirstRow + 1) * ncols;
    const int team = teval::TeamSizeFor(cells, EnergyMethod() ? teval::kParallelEnergySnowCells : teval::kParallelCells);
    teval::ForEachRowPiece(FirstRow, LastRow, ncols, kCellPiece, team, [&](int r, int c0, int c1) {
        // Relaxed order is enough, since this test merely saves work; the value that decides is
        // read after the loop.
        if (failure.load(std::memory_order_relaxed) || dumpLedger.CloseClaimed()) return;
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        try {
            // The piece is cut to the row's extent and to the grid. With an extent of 5 to 40, a
            // piece of columns 33 to 48 computes 33 to 40, and a piece that lies outside gives an
            // empty loop.
            for (int c = std::max({e.first, 1, c0}); c <= std::min({e.last, ncols, c1}); ++c) {
                if (!OwnCell(r, c)) continue;
                // With response units only the master cells are computed; the other cells get
                // their states from them in CopyHRUStates.
                if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) continue;
                ComputeCell(r, c);
                if (dumpMode && SnowDumpCheck(r, c)) break;  // the run stops after this loop
            }
        } catch (const ModelError& err) {
            // The exchange succeeds only while failure is still 0, so the first error to arrive is
            // kept and later ones are dropped.
            int expected = 0;
            failure.compare_exchange_strong(expected, err.code());
        } catch (...) {
            int expected = 0;
            failure.compare_exchange_strong(expected, errcode::NonCodeException);
        }
    });
    // A claimed close after a dump comes before a recorded failure when both have happened.
    if (dumpLedger.CloseClaimed()) ThrowSnowCloseAfterDump();
    if (int code = failure.load()) throw ModelError(code);
}

// The plain snow path of a cell: CellStep (night and day calls for long steps), melt transfer and the
// layered exchange. Returns the precipitation input of the step.
double schneemodellklasse::PlainSnowPath(int r, int c, double t, double& solid, double& liquid, bool withUnload) {
    const double extra = withUnload && canopyUnload ? canopyUnload[r][c] : 0.0;
    const bool energy = EnergyMethodOf(params.method);
    // Methods without an energy balance start from 0 and do not write these values back.
    double tp = energy && gPack.grid ? gPack.grid[r][c] : 0.0;
    double ts = energy && gSurface.grid ? gSurface.grid[r][c] : 0.0;
    double eb = energy && heatTransfer && gEnergy.grid ? gEnergy.grid[r][c] : 0.0;
    // Kept aside because CellStep overwrites the grid cell. The night and the day call must both
    // start from the full input and not from what the call before left there.
    const double precipIn = precipitation[r][c];
    double melt = 0, sublimation = 0, share = 0, total = 0;
    double snowSum = 0, rainSum = 0, precipSum = 0;
    // A daily step of 1440 minutes is split into a night and a day call, while one of exactly 720
    // still takes a single call.
    const bool split = timestep > 720;
    // Night comes first. Without a night temperature both calls use t; in an unsplit step the
    // first entries are t and weight 1.0, and the second pair stays unused.
    const double temps[2] = {split && nightTemperature ? nightTemperature[r][c] : t, t};
    const double weights[2] = {split ? nightFraction : 1.0, split ? dayFraction : 0.0};
    for (int call = 0; call < (split ? 2 : 1); ++call) {
        // each call splits the step's precipitation; the grids keep the weighted sums, so that the pack's
        // change is always snow + rain - outflow - sublimation
        precipitation[r][c] = precipIn;
        double subl = 0;
        melt += CellStep(r, c, share, solid, liquid, temps[call], weights[call], extra, total, tp, ts, subl, eb, 0);
        sublimation += subl;
        // CellStep has just stored this call's snow and rain in the grids, so they are summed
        // before the next call replaces them. With weights 0.4 and 0.6 and rain of 2 and 5 the
        // step keeps 0.4 * 2 + 0.6 * 5 = 3.8.
        snowSum += weights[call] * gSnow.grid[r][c];
        rainSum += weights[call] * gRain.grid[r][c];
        precipSum += weights[call] * precipitation[r][c];
    }
    gSnow.grid[r][c] = snowSum;
    gRain.grid[r][c] = rainSum;
    precipitation[r][c] = precipSum;
    // The temperatures and the energy term passed from the night to the day call, so the grids get
    // the state at the end of the step and not a mean of both calls.
    if (energy) {
        if (gPack.grid) gPack.grid[r][c] = tp;
        if (gSurface.grid) gSurface.grid[r][c] = ts;
        if (heatTransfer && gEnergy.grid) gEnergy.grid[r][c] = eb;
    }
    // with night and day calls the step's sublimation is the sum of both
    if (snowEvaporation && energy) snowEvaporation[r][c] = sublimation;

    double moved = 0, meltOut = 0;
    // Runs once on the melt of both calls. The return value is the outflow, meltOut goes to the
    // melt grid, and moved is handed to the layers so that they follow the same transfer.
    gOutflow.grid[r][c] = teval::snow::MeltTransfer(melt, cwh, solid, liquid, moved, meltOut);
    gMelt.grid[r][c] = meltOut;
    MeltFromLayers(r, c, moved, t);
    return precipSum;
}

// Works on local copies of the two stores, which reach the grids near the end. The glacier
// routines write the grids themselves, so their results are read back first. Which path a cell
// takes depends on its glacier fraction and on whether the glacier has snow stores of its own.
void schneemodellklasse::ComputeCell(int r, int c) {
    const double t = temperature[r][c];
    // Steps per day: an hourly step gives 24, so the day counters below grow by 1/24.
    const double spd = 1440.0 / timestep;
    double solid = gSolid.grid[r][c], liquid = gLiquid.grid[r][c];
    BeginLayeredSnowCell(r, c, t);
    gOutflow.grid[r][c] = 0;
    gMelt.grid[r][c] = 0;
    // albedo of the step: the snow's by its age on a pack, else the land use's
    auto snowAlbedo = [&](double threshold) {
        // solid and liquid are captured by reference, so the call at the end of the cell judges
        // the new pack and not the one the step began with.
        if (solid + liquid > threshold) {
            const double k = t > 0 ? 0.05 : 0.12;
            return albMin + (albMax - albMin) * std::exp(-k * gAge.grid[r][c]);
        }
        const int lu = landuse.size() > 1 && landuse[1] ? static_cast<int>(landuse[1][r][c]) : 0;
        if (LanduseTable && lu >= 1 && lu < static_cast<int>(LanduseTable->size()))
            return (*LanduseTable)[static_cast<std::size_t>(lu)].GetAlbedoAtDate(msg, curDay, curMonth, curYear, 1,
                                                                                  elevation ? elevation[r][c] : 0, r, c);
        // Without a usable land-use entry the cell keeps the albedo it already has.
        return albedo[r][c];
    };
    // Must be set before the snow path, as CellStep passes this grid on in the forcing. The call
    // after the step asks for a pack above 5 instead of 2.5.
    albedo[r][c] = snowAlbedo(2.5);

    double g = 0;
    if (gSmog.grid) gSmog.grid[r][c] = 0;
    if (glacierGrid) {
        // Clamping turns a negative fraction, such as a negative nodata value, into 0, and the
        // cell then takes the glacier-free path. The copy in gCellsOld keeps the value without
        // clamping.
        g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
        gMeltFirn.grid[r][c] = 0;
        gMeltIce.grid[r][c] = 0;
        if (gCellsOld.grid) gCellsOld.grid[r][c] = glacierGrid[r][c];
    }
    // Used further down to decide whether fresh snow resets the age. The dynamic glacier and the
    // plain path replace it with their own sum; the other glacier path leaves the input as it is.
    double precipSum = precipitation[r][c];
    if (g > 0) TracerGlacierCell(r, c);
    if (g > 0 && gTotalG.grid) {
        precipSum = ComputeDynamicGlacierCell(r, c, g);
        // The locals still hold the stores from before the glacier routine. Without reading them
        // again, the write-back below would undo its work.
        solid = gSolid.grid[r][c];
        liquid = gLiquid.grid[r][c];
    } else if (g > 0) {
        ComputeGlacierCell(r, c, g);
        solid = gSolid.grid[r][c];
        liquid = gLiquid.grid[r][c];
    } else {
        // with layered snow the pack's water is in the layers, and the rain passes to the soil
        const bool layeredTracers = layeredSnow && TracersFollowed();
        // Both values are taken before PlainSnowPath changes the layers, because TracerLayeredCell
        // needs the state before the step to set against the state after it.
        const double packBefore = layeredTracers ? LayeredPackWater(r, c) : 0.0;
        const double handedBefore = layeredTracers ? swelStack[r][c][0] : 0.0;
        // Without layers the tracers take in the precipitation and the old pack before the snow
        // path, and TracerCellOutput follows with the new stores.
        if (!layeredTracers) TracerCellInput(r, c, precipSum, solid + liquid);
        precipSum = PlainSnowPath(r, c, t, solid, liquid);
        if (layeredTracers)
            TracerLayeredCell(r, c, packBefore, handedBefore);
        else
            TracerCellOutput(r, c, solid, liquid);
        // a glacier-free cell has no glacier snow
        if (gTotalG.grid) gTotalG.grid[r][c] = gSolidG.grid[r][c] = gLiquidG.grid[r][c] = 0;
    }
    const double stored = solid + liquid;
    // A step counts as a snow day in proportion to its length: 24 hourly steps with more than 5 in
    // store add up to one day.
    gDays.grid[r][c] = stored > 5 ? 1.0 / spd : 0.0;
    // Fresh snow sets the age back to 0 when it is cold enough, more than 1.0 fell and more than 5
    // lies. With t0r 0.5 and transzone 1 the limit is 1.5 degrees, inclusive. In all other cases
    // the age grows, on bare cells too.
    if (t <= params.t0r + params.transzone && precipSum > 1.0 && stored > 5)
        gAge.grid[r][c] = 0;
    else
        gAge.grid[r][c] += 1.0 / spd;
    // Follows the age update, so a pack renewed in this step is given the albedo of age 0.
    albedo[r][c] = snowAlbedo(5.0);
    gSolid.grid[r][c] = solid;
    gLiquid.grid[r][c] = liquid;
    gTotal.grid[r][c] = stored;
    if (gTotalG.grid) gTotalG.grid[r][c] = gSolidG.grid[r][c] + gLiquidG.grid[r][c];
    // a cell without thaw coefficient has no permafrost to thaw
    if (permafrost && thawCoefficient[r][c] > nodata + 1) {
        // PermafrostStep works on a copy of the four values, which are then written back; the root
        // depth is among them and can change with the thaw depth.
        teval::snow::PermafrostCell pf{gSnowFreeDays.grid[r][c], gSnowCoverDays.grid[r][c], thawDepth[r][c],
                                       rootDepth1[r][c]};
        teval::snow::PermafrostStep(stored, maxSweSnowFree, minSnowAgeRefreeze, spd, thawCoefficient[r][c], pf);
        gSnowFreeDays.grid[r][c] = pf.snowFreeDays;
        gSnowCoverDays.grid[r][c] = pf.snowCoverDays;
        thawDepth[r][c] = pf.thawDepth;
        rootDepth1[r][c] = pf.rootDepth;
    }
}

// Fills the cells that CellLoop left out by copying the state of their unit's master cell. It has
// to run after the loop, when the masters are final, and before the statistics, which read all own
// cells.
void schneemodellklasse::CopyHRUStates() {
    badHruCells = 0;
    if (!HruSwitch || !MasterHruGrid || !HruGrid) return;
    // A new state grid that the cell loop writes has to join this list, or the copied cells would
    // keep old values in it. Grids not in use are null and are removed before the loop.
    std::vector<double**> copied = {gTotal.grid, gSolid.grid, gLiquid.grid, gDays.grid, gAge.grid,
                                    gSnow.grid, gRain.grid, albedo, gOutflow.grid, gMelt.grid};
    if (EnergyMethod()) {
        copied.push_back(gPack.grid);
        copied.push_back(gSurface.grid);
    }
    for (double** g : {gInput.grid, gMobile.grid, gDeposition.grid, gInputG.grid, gMeltFirn.grid, gMeltIce.grid,
                       gGmb.grid, gGmbOld.grid, gSolidG.grid, gLiquidG.grid, gTotalG.grid, gSmog.grid, gSurfG.grid,
                       gPackG.grid, gEvapG.grid})
        copied.push_back(g);
    AppendTracerGrids(copied);
    copied.erase(std::remove(copied.begin(), copied.end(), nullptr), copied.end());
    const std::size_t unitCount = HruData ? HruData->size() : 0;
    // per row the first column whose unit is not in the list (0: none): the run ends after the loop
    // with the first such cell in row order, whatever the thread count
    std::vector<int> badColumn(static_cast<std::size_t>(LastRow - FirstRow + 1), 0);
    const int64_t work = static_cast<int64_t>(LastRow - FirstRow + 1) * ncols;
#pragma omp parallel for schedule(runtime) if (work > teval::kParallelCells) num_threads(teval::TeamSize(work))
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c) || MasterHruGrid[r][c] != nodata) continue;
            // The id is an index into HruData whose entry 0 is not accepted: with 5 entries, 1 to
            // 4 pass. Written as a negated range, the test also turns away NaN, which fails both
            // comparisons.
            const double id = HruGrid[r][c];
            // master cells are never written here, so rows may be copied in any order
            if (!(id >= 1 && id < static_cast<double>(unitCount))) {
                // One entry per row and one thread per row, so no lock is needed. The first bad
                // column is kept while the rest of the row is still copied.
                int& bad = badColumn[static_cast<std::size_t>(r - FirstRow)];
                if (!bad) bad = c;
                continue;
            }
            const HruRecord& unit = (*HruData)[static_cast<std::size_t>(id)];
            for (double** g : copied) g[r][c] = g[unit.row][unit.column];
            // The firn stack holds levels 0 to firnLevels in each cell and is no plain grid, so it
            // is copied level by level beside the list, together with its total.
            if (firnStack) {
                for (int k = 0; k <= firnLevels; ++k) firnStack[r][c][k] = firnStack[unit.row][unit.column][k];
                gFirnTotal.grid[r][c] = gFirnTotal.grid[unit.row][unit.column];
            }
        }
    }
    // Runs in one thread from the first row on: with bad cells in rows 3 and 7, row 3 is reported.
    for (int r = FirstRow; r <= LastRow; ++r) {
        const int c = badColumn[static_cast<std::size_t>(r - FirstRow)];
        if (!c) continue;
        badHruCells = 1;
        ThrowFatal(msg,
                   "snow model: the hydrologic response unit " + std::to_string(static_cast<long long>(HruGrid[r][c])) +
                       " of cell (row " + std::to_string(r) + ", column " + std::to_string(c) +
                       ") is not in the list of response units",
                   errcode::NonCodeException);
    }
}

// Second half of a step, in a fixed order: copies of the response units, slides, statistics,
// glacier storages, annual update, grid output. Statistics and output therefore see the snow after
// it has slid.
void schneemodellklasse::FinishStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    if (method == 0) return;
    CopyHRUStates();
    if (!HruSwitch && SlideMethodActive()) RunSlides();  // the layered snow follows there
    if (glacierGrid) {
        // Statistics fills these sums while it runs its groups, and GlacierStorages uses them
        // afterwards, so the three lines cannot change places.
        teval::parallel::CellOrderSums melt(GlacierMeltSlots());
        Statistics(minute, hour, day, month, year, &melt);
        GlacierStorages(minute, hour, day, month, year, melt);
    } else {
        Statistics(minute, hour, day, month, year);
    }
    // the annual update at the end of the evaluation day
    const double minutesOfDay = std::floor(static_cast<double>(minute) + timestep) + 60.0 * static_cast<double>(hour);
    // True for the step that ends at midnight: an hourly step starting at 23:00 gives 60 + 1380 =
    // 1440, a daily one starting at 0:00 gives 1440 + 0. It stands after Statistics, which has by
    // then added this step to the mass balance.
    if (glacierGrid && glacierMethod >= 11 && month == gmbEvalMonth && day == gmbEvalDay && minutesOfDay == 1440)
        AnnualGlacierUpdate();
    // Written last, so the output holds the state after the annual update. Grids that are not
    // allocated or have no positive index are passed over.
    for (OwnGrid* g : {&gTotal, &gSolid, &gLiquid, &gDays, &gAge, &gSnow, &gRain, &gOutflow, &gMelt, &gInput, &gMobile,
                       &gDeposition, &gPack, &gSurface, &gMeltFirn, &gMeltIce})
        if (g->grid && g->index > 0) WriteGridEntry(g->index, 1, false);
    if (firnStack && gFirnTotal.index > 0) WriteStackEntry(gFirnTotal.index);
    for (OwnGrid* g : {&gGmb, &gGmbOld, &gSolidG, &gLiquidG, &gTotalG, &gSmog, &gSurfG, &gPackG, &gEvapG})
        if (g->grid && g->index > 0) WriteGridEntry(g->index, 1, false);
    EndTracerStep(minute, hour, day, month, year);
}

// Splits the writers into six independent jobs and spreads the jobs, not the rows, over the
// threads. A writer moved to another group must still be filled by that group alone, as AddValue
// is called without a lock.
void schneemodellklasse::Statistics(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                    teval::parallel::CellOrderSums* glacierMelt) {
    const bool energy = EnergyMethodOf(params.method);
    // Groups of writers side by side, each writer filled by one thread in cell order; the glacier
    // group alone adds the step to the mass-balance grid before its writer reads it, and the melt
    // sums of the glacier storages (in cell order too) read no grid a group writes.
    auto cells = [&](auto&& add) {
        // The shared walk over the own cells, in row and column order. Each group runs it for
        // itself with its own add.
        for (int r = FirstRow; r <= LastRow; ++r) {
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
            // OwnCell turns away nodata zones, so the first own cell of a row always differs from
            // this start value and looks up its index. After that the lookup is repeated only when
            // the zone changes along the row.
            double lastZone = nodata;
            int z = -1;
            for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
                if (!OwnCell(r, c)) continue;
                if (zoneGrid[r][c] != lastZone) {
                    lastZone = zoneGrid[r][c];
                    z = ZoneIndexOf(lastZone);
                }
                add(r, c, z);
            }
        }
    };
    auto group = [&](int k) {
        switch (k) {
            case 0:
                cells([&](int r, int c, int z) {
                    wTotal.stat->AddValue(r, c, z, gSolid.grid[r][c] + gLiquid.grid[r][c], 1);
                    wOutflow.stat->AddValue(r, c, z, gOutflow.grid[r][c], 1);
                    wMelt.stat->AddValue(r, c, z, gMelt.grid[r][c], 1);
                    wDays.stat->AddValue(r, c, z, gDays.grid[r][c], 1);
                });
                break;
            case 1:
                cells([&](int r, int c, int z) {
                    wAge.stat->AddValue(r, c, z, gAge.grid[r][c], 1);
                    wSnow.stat->AddValue(r, c, z, gSnow.grid[r][c], 1);
                    wRain.stat->AddValue(r, c, z, gRain.grid[r][c], 1);
                    wAlbedo.stat->AddValue(r, c, z, albedo[r][c], 1);
                });
                break;
            case 2:
                cells([&](int r, int c, int z) {
                    if (energy) {
                        // The margin of 1 keeps out nodata cells even if the value is not met
                        // exactly: with nodata at -9999, anything up to -9998 is left out.
                        if (gPack.grid[r][c] > nodata + 1) wPack.stat->AddValue(r, c, z, gPack.grid[r][c], 1);
                        if (gSurface.grid[r][c] > nodata + 1) wSurface.stat->AddValue(r, c, z, gSurface.grid[r][c], 1);
                    }
                    // The test of wInput stands for all three slide writers, so they have to be
                    // set up together.
                    if (wInput.stat) {
                        wInput.stat->AddValue(r, c, z, gInput.grid[r][c], 1);
                        wMobile.stat->AddValue(r, c, z, gMobile.grid[r][c], 1);
                        wDeposition.stat->AddValue(r, c, z, gDeposition.grid[r][c], 1);
                    }
                    if (permafrost) wThaw.stat->AddValue(r, c, z, thawDepth[r][c], 1);
                });
                break;
            case 3:
                if (glacierGrid) cells([&](int r, int c, int z) { GlacierCellsStatistics(r, c, z); });
                break;
            case 4:
                cells([&](int r, int c, int z) { TracerCellStatistics(r, c, z); });
                break;
            default:
                if (glacierMelt) AddGlacierMelt(*glacierMelt);
        }
    };
    const int64_t cellCount = static_cast<int64_t>(LastRow - FirstRow + 1) * ncols;
    std::atomic<int> failure{0};
    // The six jobs are numbered 0 to 5 and dealt out like rows. The team is sized by the number of
    // cells, because the job count says nothing about the work.
    teval::ForEachRow(0, 5, teval::TeamSizeFor(cellCount, teval::kParallelStatisticCells), [&](int k) {
        try {
            group(k);
        } catch (const std::bad_alloc&) {
            int none = 0;
            failure.compare_exchange_strong(none, errcode::Memory);
        } catch (...) {
            int none = 0;
            failure.compare_exchange_strong(none, errcode::NonCodeException);
        }
    });
    // Thrown after the jobs have ended and before the writers close, so a failed step does not
    // reach EndStep.
    if (const int code = failure.load()) throw ModelError(code);
    for (Writer* w : {&wTotal, &wOutflow, &wMelt, &wDays, &wAge, &wSnow, &wRain, &wAlbedo, &wPack, &wSurface, &wInput,
                      &wMobile, &wDeposition, &wWithoutGlaciers, &wGlFirn, &wGlIce, &wSnowOnIce, &wFirnWE, &wGmb1, &wGmb2,
                      &wThaw})
        if (w->stat) w->stat->EndStep(year, month, day, hour, minute, 1);
}
