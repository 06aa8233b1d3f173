// Interception model: one time step. The cells are computed in parallel over rows with working
// values of their own; what each cell adds to the statistics is kept in its slot and added after
// the loop in the cell order of a serial run, so the results do not depend on the thread count.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "framework/gridformat.h"
#include "framework/rowteam.h"
#include "setup/tracerini.h"
#include "tables/landuse.h"
#include "vegetation/canopysnow.h"
#include "vegetation/interzep.h"
#include "vegetation/writerpasses.h"

namespace veg = teval::vegetation;

namespace {
// From this ice share up to just below 1 a cell still runs through the bucket, and its slot keeps
// the results for the statistics, but its grids are then set to zero. A share of exactly 1 returns
// early in ComputeCell.
constexpr double kGlacierOnly = 0.99999;
constexpr int kCellPiece = 16;  // cells of a row dealt out together
}  // namespace

// Without a region grid every cell inside the zones is an own cell. Step counts slots with this
// test, so it has to pick the same cells, row by row and from left to right, as the list in
// `cells`.
bool interzeptionsmodellklasse::OwnBasinCell(int r, int c) const {
    if (!zoneGrid || zoneGrid[r][c] == nodata) return false;
    return !MPIRegions || MPIRegions[r][c] == Rank;
}

// Returns the index of the zone record with this value, or -1 when there is none. The first call
// fills the lookup table, so it belongs in the serial part of Step and not in the cell loop.
int interzeptionsmodellklasse::ZoneIndexOf(double zoneValue) {
    if (zoneTable.empty()) {
        for (int z = 1; ZoneRecords && z <= ZoneCount; ++z)
            zoneTable.emplace_back(ZoneCodeOf(ZoneRecords[z].zonenwert), z);
        std::sort(zoneTable.begin(), zoneTable.end());
    }
    const uint64_t code = ZoneCodeOf(zoneValue);
    // Record indices start at 1, so the pair (code, 0) sorts before every entry with that code.
    // The search therefore lands on the lowest index if a code occurs twice.
    auto it = std::lower_bound(zoneTable.begin(), zoneTable.end(), std::make_pair(code, 0));
    return (it != zoneTable.end() && it->first == code) ? it->second : -1;
}

// Bucket size of layer l in a cell: a thickness times the leaf area. A table value of 0.2 and a
// leaf area of 3 give 0.6.
double interzeptionsmodellklasse::Capacity(int l, int r, int c) const {
    const std::size_t i = static_cast<std::size_t>(l);
    const double leaf = lai[i][r][c];
    // The -1 survives when there is no table or the land use is outside 1 to size - 1; it then
    // selects the general thickness, as does a negative table value. A table value of 0 counts and
    // gives a bucket that holds nothing.
    double cap = -1;
    const double idx = landuse[i][r][c];
    if (LanduseTable && idx >= 1 && idx < static_cast<double>(LanduseTable->size()))
        cap = (*LanduseTable)[static_cast<std::size_t>(idx)].GetIntercepCap();
    return cap < 0 ? maxWaterLayerThickness * leaf : cap * leaf;
}

// Empties the bucket `s` against the demand, changes `s` and the layer's potT in place and returns
// the evaporated amount. Methods ending in 1 use potT as the limit; the others take potI as the
// limit and leave it unchanged.
double interzeptionsmodellklasse::Evaporate(int l, int r, int c, double& s, bool reduceTotal) {
    double& dt = potT[static_cast<std::size_t>(l)][r][c];
    const double before = dt;
    double e;
    if (subMethod % 10 == 1) {
        // With 0.5 stored and a demand of 2, all 0.5 evaporates and 1.5 of the demand stays for
        // later use.
        if (dt >= s) {
            e = s;
            dt -= s;
            s = 0;
        } else {
            e = dt;
            s -= dt;
            dt = 0;
        }
    } else {
        const double di = potI[static_cast<std::size_t>(l)][r][c];
        if (di >= s) {
            e = s;
            s = 0;
        } else {
            e = di;
            s -= di;
        }
        // What evaporated under the potI limit is charged to potT, but not below zero: with s = 1,
        // potI = 0.8 and potT = 0.5, e is 0.8, s falls to 0.2 and potT to 0.
        dt -= std::min(dt, e);
    }
    // The total in entry 0 drops by what the layer's own demand lost, which can be less than e:
    // 0.5 and not 0.8 in the case above. The single-layer path passes false because it copies
    // entry 1 to entry 0 itself.
    if (reduceTotal) potT[0][r][c] -= before - dt;
    return e;
}

// Called before the cell loop, since it changes the store that CanopyModel reads from several
// threads.
void interzeptionsmodellklasse::PushTemperature() {
    // only the own cells are read back
    temperatureStore->PushFilled([&](double** g) {
        for (const auto& rc : cells) g[rc.first][rc.second] = temperature[rc.first][rc.second];
    });
}

// Runs the snow-in-canopy model for one cell and returns the liquid water left for the bucket. The
// previous state is read from the canopy grids and the new one goes to `out` alone; ComputeCell
// copies it to the grids afterwards, so no old value is lost too early.
double interzeptionsmodellklasse::CanopyModel(int r, int c, double p, double leaf, double* out) {
    veg::CanopySnowState s;
    const double t = temperature[r][c];
    // The same 273.16 is taken off again when kSubTemperature is stored. The two have to agree, or
    // the air temperature would come back shifted.
    s.airTemperature = t + 273.16;
    const double mean = temperatureStore->CellMean(r, c);
    s.dailyMeanTemperature = mean + 273.16;
    // A third of the mean, held within 2 either way: a mean of 4.5 gives 1.5, and means beyond 6
    // or -6 stay at 2 or -2.
    s.meanTemperatureShift = std::clamp(mean / 3, -2.0, 2.0);
    // The grid holds a fraction and the model works in percent; the division by 100 at the end
    // undoes this.
    s.relativeHumidity = 100 * humidity[r][c];
    s.precipitationAmount = p;
    s.globalRadiation = radiation[r][c];
    s.windSpeed = wind[r][c];
    s.cloudCover = cloudiness[r][c];
    s.timeStep = 60 * timestep;
    // Only the model sees the scaled leaf area. The test against minimumLAI in ComputeCell uses
    // the unscaled sum.
    s.effectiveLAI = leaf * laiScalingFactor;
    // Kept apart because the energy balance below works with the albedo from before the step,
    // whereas `out` receives the one held in the state after it.
    const double albedoBefore = canopy[kAlbedo][r][c];
    s.canopySnowAlbedo = albedoBefore;
    s.previousLoad = canopy[kLoad][r][c];
    s.age = canopy[kAge][r][c];
    // The split has to come first, as Step starts from the snowfall and rainfall set here.
    veg::SplitPrecipitationPhase(s.snowfall, s.rainfall, t, rainSnowThreshold, transitionZone, p);
    s.Step();
    if (canopyEnergyBalanceOn) {
        s.snowSurfaceTemperature = surfaceTemperature[r][c];
        // Taken from the input grid again and not from s.globalRadiation, which is stored below as
        // the sub-canopy value.
        s.aboveCanopyRadiation = radiation[r][c];
        s.snowAlbedo = snowAlbedo[r][c];
        s.canopyAlbedo = albedoBefore;
        s.canopyTemperature = s.airTemperature + 0.5;
        const double old = canopy[kCanopyTemperatureOld][r][c];
        // A zero in the grid means that no earlier canopy temperature exists; the start value,
        // half a degree above the air, then stands in for it.
        s.previousCanopyTemperature = old != 0 ? old : s.canopyTemperature;
        // The balance is solved only over snow on the ground. Otherwise the canopy takes the air
        // temperature, which is also stored as the old value, so the next step with snow starts
        // from there.
        if (snowTotal[r][c] > 0) {
            veg::CanopyTemperature(s);
            // The value may be the kNoCanopyRoot mark. It goes into the grid as it is, and
            // AddStatistic leaves such cells out.
            out[kBalance] = s.energyBalance;
            out[kCanopyTemperature] = out[kCanopyTemperatureOld] = s.canopyTemperature;
            out[kDummy] = s.canopyTemperature - s.aboveAirTemperature;
        } else {
            out[kBalance] = 0;
            out[kCanopyTemperature] = out[kCanopyTemperatureOld] = s.airTemperature;
            out[kDummy] = 0;
        }
    }
    out[kUnloadLiquid] = s.rainfall;
    out[kUnloadSolid] = s.snowfall;
    out[kSubTemperature] = s.airTemperature - 273.16;
    out[kSubHumidity] = s.relativeHumidity / 100;
    out[kSubRadiation] = s.globalRadiation;
    out[kSubWind] = s.windSpeed;
    out[kLongWave] = s.longWave;
    out[kAlbedo] = s.canopySnowAlbedo;
    out[kLoad] = s.load;
    out[kAge] = s.age;
    out[kSublimation] = s.sublimation;
    return s.rainfall;
}

// Computes one own cell: glacier share, canopy snow, bucket, then the statistics values and the
// blending with the ice. It writes only to this cell of the grids and to its own slot, which lets
// cells run in any order and in parallel.
void interzeptionsmodellklasse::ComputeCell(int r, int c, std::size_t slot) {
    const int n = layerCount;
    const std::size_t n1 = static_cast<std::size_t>(n) + 1;
    double* v = cellValues.data() + slot * stride;  // E_k, S_k, Q_k before the glacier share, tracer value and weight
    double* tracerValues = v + 3 * n1;
    double canopyValues[kCanopyGrids] = {};
    double t = glacier ? glacier[r][c] : 0;
    // Written as a negation so that a NaN also becomes 0, like a negative share.
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    cellGlacier[slot] = t;
    const double p = input[r][c];
    // Under full ice the water input passes straight through. The layer values of the slot stay
    // unset, because AddStatistic reads them only for shares below 1; the tracer values are set
    // because their weight is read for every share.
    if (t >= 1) {
        for (std::size_t k = 0; k < n1; ++k) E[k][r][c] = S[k][r][c] = 0;
        Q[0][r][c] = p;
        for (int i = 1; i <= followedTracers; ++i) {
            const bool evaporating = (*tracerTable)[static_cast<std::size_t>(i)].evaporating != 0;
            tracerValues[2 * (i - 1)] = 0;
            // The weight of an evaporating tracer is the stored water, which is 0 here; other
            // tracers count with weight 1.
            tracerValues[2 * (i - 1) + 1] = evaporating ? 0 : 1;
        }
        return;
    }
    // The canopy is treated as one over all layers: leaf areas add up, while the largest roughness
    // length counts.
    double leaf = 0, roughness = 0;
    for (int l = 1; l <= n; ++l) {
        leaf += lai[static_cast<std::size_t>(l)][r][c];
        roughness = std::max(roughness, z0[static_cast<std::size_t>(l)][r][c]);
    }
    double pIn = p;
    if (canopySnowOn) {
        if (leaf > minimumLAI && roughness > minimumZ0) {
            pIn = CanopyModel(r, c, p, leaf, canopyValues);
        } else {
            // snow still held falls to the ground when the canopy model stops running
            canopyValues[kUnloadSolid] = canopy[kLoad][r][c];
            // Here pIn keeps the full input p, so the bucket works as it would without the canopy
            // model.
            canopyValues[kUnloadLiquid] = p;
            canopyValues[kSubTemperature] = temperature[r][c];
            canopyValues[kSubHumidity] = humidity[r][c];
            canopyValues[kSubRadiation] = radiation[r][c];
            canopyValues[kSubWind] = wind[r][c];
            canopyValues[kLongWave] = 0;
            // The albedo from which CanopyModel starts when it next runs in this cell.
            canopyValues[kAlbedo] = 0.2;
            canopyValues[kLoad] = 0;
            canopyValues[kAge] = 0;
            canopyValues[kSublimation] = 0;
            if (canopyEnergyBalanceOn) {
                canopyValues[kBalance] = 0;
                canopyValues[kCanopyTemperature] = canopyValues[kCanopyTemperatureOld] = temperature[r][c] + 273.15;
                canopyValues[kDummy] = 0;
            }
        }
        // Copied only now because both branches above still needed the load of the previous step.
        for (int g = 0; g < kCanopyGrids; ++g)
            if (canopy[g]) canopy[g][r][c] = canopyValues[g];
    }

    if (n == 1) {
        const double cover = vcf[1][r][c];
        const double cap = Capacity(1, r, c);
        // The uncovered share misses the leaves. With pIn = 10, cover 0.8, 0.5 stored and a
        // capacity of 1.5, q starts at 2, the bucket rises to 8.5, 7 overflows, and the outflow is
        // 9 with 1.5 left.
        double q = (1 - cover) * pIn;
        // The storage before this step's input, which the tracer mixing needs as the weight of the
        // old concentration.
        const double s1 = S[1][r][c];
        // tracers: input
        for (int i = 1; i <= followedTracers; ++i) {
            const TracerInfo& ti = (*tracerTable)[static_cast<std::size_t>(i)];
            double& a = tracerStatistics[static_cast<std::size_t>(i)].storage[r][c];
            double& cf = tracerStatistics[static_cast<std::size_t>(i)].flux[r][c];
            const double b = tracerInflow[static_cast<std::size_t>(i)][r][c];
            // Decay acts on what was already stored, so it comes before the new inflow is added.
            if (ti.radioactive) a *= decayFactor[static_cast<std::size_t>(i)];
            // Evaporating tracers are carried as concentrations and mixed by water amounts. For
            // the others `a` and `cf` are masses until the outflow is complete.
            if (ti.evaporating) {
                cf = b;
                a = MixConcentrations(a, b, s1, cover * pIn);
            } else {
                cf = b * q;
                a = a + b * cover * pIn;
            }
        }
        double s = s1 + cover * pIn;
        if (s > cap) {
            const double u = s - cap;
            for (int i = 1; i <= followedTracers; ++i) {
                const TracerInfo& ti = (*tracerTable)[static_cast<std::size_t>(i)];
                double& a = tracerStatistics[static_cast<std::size_t>(i)].storage[r][c];
                double& cf = tracerStatistics[static_cast<std::size_t>(i)].flux[r][c];
                if (ti.evaporating) {
                    // Mixes the overflow, at the bucket's concentration, into the uncovered share.
                    // It needs q without the overflow, so q may grow only after this loop.
                    cf = MixConcentrations(a, cf, u, q);
                } else {
                    // a maximum concentration of 0 or less sets no limit
                    double m = s > 0 ? u / s * a : 0.0;
                    if (ti.max_conc > 0) m = std::min(m, u * ti.max_conc);
                    a -= m;
                    cf += m;
                }
            }
            q += u;
            s = cap;
        }
        for (int i = 1; i <= followedTracers; ++i) {
            const TracerInfo& ti = (*tracerTable)[static_cast<std::size_t>(i)];
            double& cf = tracerStatistics[static_cast<std::size_t>(i)].flux[r][c];
            // Turns the collected mass into a concentration now that q is final; without outflow
            // it is 0.
            if (!ti.evaporating) cf = q > 0 ? cf / q : 0;
        }
        // Evaporation follows the overflow and leaves the tracer storage as it is: the mass of a
        // non-evaporating tracer stays behind in less water.
        const double e = Evaporate(1, r, c, s, false);
        E[1][r][c] = e;
        S[1][r][c] = s;
        Q[1][r][c] = q;
        for (int i = 1; i <= followedTracers; ++i) {
            const TracerInfo& ti = (*tracerTable)[static_cast<std::size_t>(i)];
            tracerValues[2 * (i - 1)] = tracerStatistics[static_cast<std::size_t>(i)].storage[r][c];
            // Weighted with the water left after evaporation, so that zone means of a
            // concentration follow the stored amounts.
            tracerValues[2 * (i - 1) + 1] = ti.evaporating ? s : 1;
        }
        E[0][r][c] = e;
        // With one layer the total demand is simply the layer's remaining demand.
        potT[0][r][c] = potT[1][r][c];
        S[0][r][c] = s;
        Q[0][r][c] = q;
    } else {
        // The layers form a cascade from 1 to n: `in` is the water reaching the current layer, and
        // its outflow becomes the input of the next.
        double e0 = 0, s0 = 0, in = pIn;
        for (int l = 1; l <= n; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            // The negated comparison also catches a NaN.
            if (!(landuse[i][r][c] > nodata)) {
                // a layer without land use passes its input on to the layer below
                E[i][r][c] = Q[i][r][c] = S[i][r][c] = 0;
                continue;
            }
            const double cover = vcf[i][r][c];
            const double cap = Capacity(l, r, c);
            double q = (1 - cover) * in;
            double s = S[i][r][c] + cover * in;
            if (s > cap) {
                q += s - cap;
                s = cap;
            }
            const double e = Evaporate(l, r, c, s, true);
            E[i][r][c] = e;
            S[i][r][c] = s;
            Q[i][r][c] = q;
            e0 += e;
            s0 += s;
            in = q;
        }
        E[0][r][c] = e0;
        S[0][r][c] = s0;
        // The outflow of the last layer with land use, or pIn itself if no layer has any.
        Q[0][r][c] = in;
    }
    // Stored before the glacier share changes the grids: AddStatistic applies that share through
    // its weights, and blended values would count it twice.
    for (std::size_t k = 0; k < n1; ++k) {
        v[3 * k] = E[k][r][c];
        v[3 * k + 1] = S[k][r][c];
        v[3 * k + 2] = Q[k][r][c];
    }
    if (t >= kGlacierOnly) {
        for (std::size_t k = 0; k < n1; ++k) E[k][r][c] = S[k][r][c] = 0;
        Q[0][r][c] = 0;
    }
    // Only the total outflow is blended. With t = 0.3, an outflow of 8 and p = 10 it becomes 5.6 +
    // 3 = 8.6; the ice receives the raw input p, not what the canopy let through.
    if (t > 0) Q[0][r][c] = (1 - t) * Q[0][r][c] + t * p;
}

// Lists the step's writers with the place of their values. The indices repeat the slot layout of
// ComputeCell and have to change with it; followedTracers must be set before the call.
std::vector<interzeptionsmodellklasse::StatisticTask> interzeptionsmodellklasse::StatisticTasks() const {
    const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
    std::vector<StatisticTask> tasks;
    for (int g = 0; g < kCanopyGrids; ++g)
        if (wCanopy[g].stat) tasks.push_back({wCanopy[g].stat.get(), 0, static_cast<std::size_t>(g)});
    for (std::size_t k = 0; k < n1; ++k) {
        tasks.push_back({wEvap[k].stat.get(), 1, 3 * k});
        tasks.push_back({wStorage[k].stat.get(), 1, 3 * k + 1});
        tasks.push_back({wOutflow[k].stat.get(), 1, 3 * k + 2});
    }
    for (int i = 1; i <= followedTracers; ++i)
        if (zonalstatistic* w = tracerStatistics[static_cast<std::size_t>(i)].statistic.get())
            tasks.push_back({w, 2, 3 * n1 + 2 * static_cast<std::size_t>(i - 1)});
    return tasks;
}

// Adds one writer's values for all own cells, splitting each cell into an ice-free part of weight
// 1 - t and an ice part of weight t, and returns how many cells had no canopy temperature. It
// reads the slots and canopy grids, so every cell must be finished.
int64_t interzeptionsmodellklasse::AddStatistic(const StatisticTask& task) {
    // one writer's cells in the cell order of a serial run: the writers can work side by side and
    // every sum keeps its order
    int64_t noRoot = 0;
    zonalstatistic* w = task.writer;
    for (std::size_t slot = 0; slot < cells.size(); ++slot) {
        const int r = cells[slot].first, c = cells[slot].second;
        const int z = cellZone[slot];
        const double t = cellGlacier[slot];
        const double* v = cellValues.data() + slot * stride;
        if (task.kind == 0) {
            // the amounts of the canopy (mm) are per unit area of the subbasin, as the bucket's: the
            // glacierized share holds no canopy; the other canopy values describe the canopy alone
            const bool amount = task.index == kLoad || task.index == kSublimation || task.index == kUnloadSolid ||
                                task.index == kUnloadLiquid;
            if (amount && t > 0) w->AddValue(r, c, z, 0, t);
            if (!(t < 1)) continue;
            // the canopy grids hold the cell's values of this step: the glacier share leaves them
            const double value = canopy[task.index][r][c];
            // The mark is no energy value and would distort the mean, so the ice-free part of the
            // cell is counted and not added.
            if (task.index == kBalance && value == veg::kNoCanopyRoot) {
                ++noRoot;
                continue;
            }
            w->AddValue(r, c, z, value, 1 - t);
        } else if (task.kind == 1) {
            // A value of 4 with t = 0.25 enters as 4 with weight 0.75 and 0 with weight 0.25, a
            // mean of 3 over the cell.
            if (t < 1) w->AddValue(r, c, z, v[task.index], 1 - t);
            if (t > 0) w->AddValue(r, c, z, 0, t);
        } else {
            const double a = v[task.index], weight = v[task.index + 1];
            // The recorded weight is shared out in the same way: 2 mm of stored water and t = 0.25
            // give weights of 1.5 and 0.5.
            if (t < 1) w->AddValue(r, c, z, a, weight * (1 - t));
            if (t > 0) w->AddValue(r, c, z, 0, t < 1 ? weight * t : weight);
        }
    }
    return noRoot;
}

// Closes the step in the writers and writes the grids, in a fixed order and outside the parallel
// region. All values must have been added before.
void interzeptionsmodellklasse::WriteOutput() {
    const ModelDate& d = CurrentDate;
    auto end = [&](Writer& w) {
        if (w.stat) w.stat->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    };
    if (canopySnowOn) {
        static const int kGridOrder[] = {kSubTemperature, kSubHumidity, kSubRadiation, kSubWind, kAge, kAlbedo, kLoad,
                                         kSublimation, kUnloadSolid, kUnloadLiquid, kBalance, kCanopyTemperature,
                                         kCanopyTemperatureOld, kDummy};
        static const int kWriterOrder[] = {kSubTemperature, kSubHumidity, kSubRadiation, kSubWind, kLoad, kAge, kAlbedo,
                                           kSublimation, kUnloadSolid, kUnloadLiquid, kBalance, kCanopyTemperature,
                                           kCanopyTemperatureOld, kDummy};
        // An index of 0 or less marks a canopy grid without an entry to write.
        for (int g : kGridOrder)
            if (canopyIndex[g] > 0) WriteGridEntry(canopyIndex[g], 1, false);
        for (int g : kWriterOrder) end(wCanopy[g]);
    }
    for (std::size_t k = 0; k < S.size(); ++k) {
        end(wEvap[k]);
        end(wStorage[k]);
        end(wOutflow[k]);
        WriteGridEntry(qIndex[k], 1, false);
        WriteGridEntry(eIndex[k], 1, false);
        WriteGridEntry(sIndex[k], 1, false);
    }
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i) {
        TracerStatistics& ts = tracerStatistics[i];
        if (ts.statistic) ts.statistic->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        if (ts.storageIndex > 0) WriteGridEntry(ts.storageIndex, 1, false);
    }
}

// Runs one time step: open the writers, update the temperature store, size the scratch, compute
// the cells, add the statistics, write. Each stage relies on the one before it.
void interzeptionsmodellklasse::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (method == 0) return;
    stepDate[0] = static_cast<int>(minute);
    stepDate[1] = static_cast<int>(hour);
    stepDate[2] = static_cast<int>(day);
    stepDate[3] = static_cast<int>(month);
    stepDate[4] = static_cast<int>(year);
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    for (std::size_t k = 0; k < S.size(); ++k)
        for (Writer* w : {&wEvap[k], &wStorage[k], &wOutflow[k]})
            if (w->stat) w->stat->BeginStep();
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->BeginStep();
    if (canopySnowOn) {
        bool newHour = false;
        // Starts at 1 to leave out the minute: with half-hour steps 10:00 stores a temperature and
        // 10:30 does not. The initial -1 entries make the first step count as a new hour.
        for (int i = 1; i < 5; ++i) newHour = newHour || stepDate[i] != previousDate[i];
        if (newHour) PushTemperature();
        for (Writer& w : wCanopy)
            if (w.stat) w.stat->BeginStep();
    }
    // tracers are followed through a single-layer bucket only
    followedTracers = layerCount == 1 && static_cast<int>(tracerInflow.size()) > tracerCount &&
                              static_cast<int>(tracerStatistics.size()) > tracerCount
                          ? tracerCount
                          : 0;
    const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
    // One layer and two tracers give n1 = 2 and a stride of 10: six layer values, then two pairs
    // of tracer value and weight.
    stride = 3 * n1 + 2 * static_cast<std::size_t>(std::max(followedTracers, 0));
    // every slot read after the loop is written in it: no clearing
    cellValues.resize(cells.size() * stride);
    cellGlacier.resize(cells.size());
    // The zone of a cell is looked up once and kept for later steps; only a changed number of
    // cells renews the list.
    if (cellZone.size() != cells.size()) {
        cellZone.resize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) cellZone[i] = ZoneIndexOf(zoneGrid[cells[i].first][cells[i].second]);
    }
    // the slot of the first own cell of every row
    std::vector<std::size_t> rowSlot(static_cast<std::size_t>(LastRow - FirstRow + 2), 0);
    // Counts go one place further than their row, so that the running sum yields start slots: rows
    // with 3, 0 and 2 own cells give 0, 3, 0, 2 and then 0, 3, 3, 5.
    for (const auto& rc : cells) ++rowSlot[static_cast<std::size_t>(rc.first - FirstRow + 1)];
    for (std::size_t i = 1; i < rowSlot.size(); ++i) rowSlot[i] += rowSlot[i - 1];

    // the canopy's energy balance costs microseconds a cell: a team pays from a few hundred cells, and
    // pieces of rows keep snow-covered canopies from piling up in one thread; the statistics follow in
    // the same team, a writer at a time, once every cell is done
    const std::vector<StatisticTask> tasks = StatisticTasks();
    const long long statisticWork = static_cast<long long>(cells.size()) * static_cast<long long>(tasks.size());
    // One team serves both loops, so the larger of the two sizes is taken.
    const int team = std::max(teval::TeamSizeFor(static_cast<long long>(cells.size()),
                                                 canopySnowOn ? teval::kParallelCanopyCells : teval::kParallelCells),
                              teval::TeamSize(statisticWork));
    auto compute = [&](int r, int c0, int c1) {
        std::size_t slot = rowSlot[static_cast<std::size_t>(r - FirstRow)];
        // A piece may start in mid-row, so the own cells to its left are counted to find its first
        // slot. Threads thus need no shared counter.
        for (int c = 1; c < c0; ++c)
            if (OwnBasinCell(r, c)) ++slot;
        for (int c = c0; c <= c1; ++c) {
            if (!OwnBasinCell(r, c)) {
                for (std::size_t k = 0; k < n1; ++k) E[k][r][c] = Q[k][r][c] = nodata;
                continue;
            }
            ComputeCell(r, c, slot++);
        }
    };
    // An exception must not leave an OpenMP region, so the error code is carried out in this
    // atomic and thrown after the loops.
    std::atomic<int> failure{0};
    int64_t noRoot = 0;
    if (team <= 1) {
        for (int r = FirstRow; r <= LastRow; ++r) compute(r, 1, ncols);
        for (const StatisticTask& task : tasks) veg::RecordFailure(failure, [&] { noRoot += AddStatistic(task); });
    } else {
        // Rounded up: 40 columns make 3 pieces, 1 to 16, 17 to 32 and 33 to 40. Piece k = 4 is
        // then the second row, columns 17 to 32.
        const int pieces = (std::max(ncols, 1) + kCellPiece - 1) / kCellPiece;
        const long long pieceCount = static_cast<long long>(std::max(LastRow - FirstRow + 1, 0)) * pieces;
#pragma omp parallel num_threads(team)
        {
#pragma omp for schedule(dynamic, 1)
            for (long long k = 0; k < pieceCount; ++k) {
                const int c0 = 1 + static_cast<int>(k % pieces) * kCellPiece;
                compute(FirstRow + static_cast<int>(k / pieces), c0, std::min(ncols, c0 + kCellPiece - 1));
            }
#pragma omp for schedule(dynamic, 1) reduction(+ : noRoot)
            // The loop above ends with an implicit barrier, so all slots are filled before the
            // first writer reads them. Each writer is one task and is used by a single thread.
            for (std::size_t j = 0; j < tasks.size(); ++j) {
                int64_t left = 0;
                veg::RecordFailure(failure, [&] { left = AddStatistic(tasks[j]); });
                noRoot += left;
            }
        }
    }
    // Thrown before WriteOutput, so a failed step writes no grids and leaves previousDate as it
    // was.
    if (const int code = failure.load()) throw ModelError(code);
    noRootCells = noRoot;
    if (noRootCells > 0 && msg)
        *msg << "DEBUG: " << ModuleName << ": " << noRootCells
             << " cells without a canopy temperature between 240 and 350 K (energy balance 666) left out of the "
                "statistics[end-entry]";
    WriteOutput();
    // Updated last, as the test for a new hour in the next step compares with the last completed
    // one.
    for (int i = 0; i < 5; ++i) previousDate[i] = stepDate[i];
}
