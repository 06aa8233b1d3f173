// Snow evaporation and real evapotranspiration of a step.
#include <algorithm>

#include "vegetation/etpetr.h"
#include "vegetation/writerpasses.h"

namespace {
// Energy-balance snow methods compute their own sublimation.
bool EnergyBalanceSnow(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }

// Spends the potential on the snow storage: what the snow can give evaporates, the rest stays potential.
void Spend(double& potential, double& storage, double& evaporated) {
    // Takes the smaller of the two amounts and adds it to evaporated, so one storage can serve
    // several potentials in turn. With potential 3 and storage 2, evaporated grows by 2, potential
    // stays at 1 and storage ends at 0. Equal amounts take the else branch and both end at 0.
    if (potential > storage) {
        evaporated += storage;
        potential -= storage;
        storage = 0;
    } else {
        evaporated += potential;
        storage -= potential;
        potential = 0;
    }
}
}  // namespace

// Limits the share to 0..1, so that 1 - g can serve as an area weight: 1.2 reads as 1 and -0.1 as
// 0. Without a glacier grid the cell counts as free of ice.
double verdunstungsmodellklasse::GlacierFraction(int r, int c) const {
    if (!glacierFraction) return 0;
    return std::min(1.0, std::max(0.0, glacierFraction[r][c]));
}

// Lets lying snow use up the potentials before the soil and the plants draw on them, so it has to
// run before the real evapotranspiration of the same step. It lowers potT and potEvap in place;
// RealEvapotranspiration then works with what is left.
void verdunstungsmodellklasse::SnowEvaporation(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                               int64_t year) {
    if (method == 0 || !snowSolid) return;
    stepDate = ModelDate{minute, hour, day, month, year};
    // Kept apart from stepDate because the output of this step is written later, by
    // WriteSnowEvaporation, when stepDate may have moved on.
    snowEvapDate = stepDate;
    WriteProgressMessage(minute, hour, day, month, year, "snow_evaporation", nullptr);
    // The names are looked up once, on the first call that gets here. If either is not found, the
    // glacier pointers are left as they were and the glacier part of the loop is passed over.
    if (!glacierSnowLooked) {
        glacierSnowLooked = true;
        if (FindGridIndex("SnowEvaporation_onGlacier") && FindGridIndex("TotalSnowStorage_onGlacier")) {
            glacierSnowEvap = Bind("SnowEvaporation_onGlacier");
            glacierSolid = Bind("SolidSnowStorage_onGlacier");
        }
    }
    const int n = layerCount;
    const bool energyBalance = EnergyBalanceSnow(snowMethod);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Cells that take their values from a master cell are left out here; the second loop
            // fills them once the masters are done.
            if (!OwnBasinCell(r, c) || (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata)) continue;
            const double g = GlacierFraction(r, c);
            if (energyBalance) {
                // Where snow lies the potentials are set to 0, so the later soil withdrawal takes
                // nothing from this cell. snowEvap is left alone, since the snow model fills it
                // itself.
                if (snowSolid[r][c] > 0) {
                    for (int l = 1; l <= n; ++l)
                        if (landuse[static_cast<std::size_t>(l)][r][c] != nodata) potT[static_cast<std::size_t>(l)][r][c] = 0;
                    potEvap[r][c] = 0;
                }
                continue;
            }
            // Cleared before the snow test, so a cell whose snow has gone does not keep the value
            // of the previous step.
            snowEvap[r][c] = 0;
            if (glacierSnowEvap) glacierSnowEvap[r][c] = 0;
            if (g < 1 && snowSolid[r][c] > 0) {
                // The layers draw on the snow in turn and the soil potential comes last, all on
                // the same S. With S = 1.0, layer potentials 0.6 and 0.7 and a soil potential of
                // 0.3, layer 1 takes 0.6, layer 2 takes the last 0.4 and keeps 0.3, and the soil
                // keeps its 0.3; evaporated is 1.0.
                double S = snowSolid[r][c], evaporated = 0;
                for (int l = 1; l <= n; ++l) {
                    const std::size_t i = static_cast<std::size_t>(l);
                    if (landuse[i][r][c] == nodata) continue;
                    Spend(potT[i][r][c], S, evaporated);
                }
                Spend(potEvap[r][c], S, evaporated);
                snowSolid[r][c] = S;
                snowEvap[r][c] = evaporated;
            }
            if (g > 0 && glacierSnowEvap && glacierSolid) {
                double S = glacierSolid[r][c], evaporated = 0;
                for (int l = 1; l <= n; ++l) {
                    const std::size_t i = static_cast<std::size_t>(l);
                    if (landuse[i][r][c] == nodata) continue;
                    // The glacier snow is spent against copies, so the potentials that remain for
                    // the soil and the plants are not lowered by evaporation from the ice-covered
                    // share.
                    double p = potT[i][r][c];
                    Spend(p, S, evaporated);
                }
                double e = potEvap[r][c];
                Spend(e, S, evaporated);
                glacierSolid[r][c] = S;
                glacierSnowEvap[r][c] = evaporated;
            }
        }
    // response-unit cells take the values of their master cells
    for (int r = FirstRow; ResponseUnitCopies() && r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnBasinCell(r, c)) continue;
            // A nodata entry in MasterHruGrid marks a cell that is not a master itself. The copy
            // needs the finished masters, because their potentials and snow storages were changed
            // in the loop above.
            if (MasterHruGrid[r][c] == nodata) {
                int mr = 0, mc = 0;
                if (!MasterCellOf(r, c, mr, mc)) continue;
                CopyPotentials(r, c, mr, mc);
                snowEvap[r][c] = snowEvap[mr][mc];
                snowSolid[r][c] = snowSolid[mr][mc];
                if (glacierSnowEvap) glacierSnowEvap[r][c] = glacierSnowEvap[mr][mc];
                if (glacierSolid) glacierSolid[r][c] = glacierSolid[mr][mc];
            }
        }
    // the energy-balance snow model writes its sublimation into the grid in its own step, which
    // follows: the table and the grid output take the step once the snow model has run
    snowEvapDue = true;
}

// Completes the output that SnowEvaporation announced through snowEvapDue. The flag is cleared at
// once, so a second call in the same step writes nothing more.
void verdunstungsmodellklasse::WriteSnowEvaporation() {
    if (!snowEvapDue) return;
    snowEvapDue = false;
    statSnowEvap->BeginStep();
    const bool table = statSnowEvap->Kind() > 0 && statSnowEvap->Valid() == 1;
    // The zone index is looked up again only when the zone value differs from that of the cell
    // before, which saves a search per cell in rows that run through one zone.
    double lastZone = nodata;
    int zone = -1;
    // nothing to add and nothing to copy: no pass
    for (int r = FirstRow; (table || ResponseUnitCopies()) && r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnBasinCell(r, c)) continue;
            // the snow model steps the master cells only: their sublimation stands for the unit
            if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) {
                int mr = 0, mc = 0;
                if (!MasterCellOf(r, c, mr, mc)) continue;
                // Copied before AddValue, so the table receives the master's sublimation for this
                // cell and not the value left from earlier.
                snowEvap[r][c] = snowEvap[mr][mc];
            }
            if (zoneGrid[r][c] != lastZone) {
                lastZone = zoneGrid[r][c];
                zone = ZoneIndexOf(lastZone);
            }
            statSnowEvap->AddValue(r, c, zone, snowEvap[r][c], 1);
        }
    // Closes the table under the date stored by SnowEvaporation; stepDate may belong to another
    // step by now.
    EndStep(statSnowEvap.get(), snowEvapDate);
    WriteGridEntry(snowEvapIndex, 1, false);
}

void verdunstungsmodellklasse::BindInterceptionEvaporation() {
    // Tried again in each step until the grid is found, after which the pointer is kept. It may
    // remain null, so users of interceptionEvap have to test it.
    if (interceptionEvap) return;
    interceptionEvap = BindIfPresent("interception_evaporation0");
}

// Opens the statistics of the step. RealEvapotranspiration calls it and closes the step itself,
// while FinishRealEvapotranspiration closes a step whose layer and soil values are already in the
// grids.
void verdunstungsmodellklasse::StartRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                           int64_t year) {
    if (method == 0) return;
    // The pending snow evaporation is written first, before stepDate and the tables move to this
    // step.
    WriteSnowEvaporation();
    stepDate = ModelDate{minute, hour, day, month, year};
    WriteProgressMessage(minute, hour, day, month, year, "real evapotranspir.", nullptr);
    BindInterceptionEvaporation();
    for (auto& w : statRealT) w->BeginStep();
    statRealEvap->BeginStep();
}

// Withdraws no water: it forms the totals from realT, realEvap, snowEvap and interceptionEvap,
// fills the tables and writes the grids. It must run once per step, because the total is written
// back into realT[0].
void verdunstungsmodellklasse::FinishRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                            int64_t year) {
    if (method == 0) return;
    stepDate = ModelDate{minute, hour, day, month, year};
    const int n = layerCount;
    ZoneIndexOf(nodata);  // the zone table is made before the passes share it
    // side by side: a pass per layer table, the total (its grid and table) and the soil evaporation,
    // each in cell order; the glacier share of a cell adds a 0 (none adds nothing)
    auto cells = [&](auto&& body) {
        // The zone memory is local to a call, so passes running side by side do not disturb one
        // another.
        double lastZone = nodata;
        int zone = -1;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!OwnBasinCell(r, c)) continue;
                if (zoneGrid[r][c] != lastZone) {
                    lastZone = zoneGrid[r][c];
                    zone = ZoneIndexOf(lastZone);
                }
                body(r, c, zone, GlacierFraction(r, c));
            }
    };
    auto active = [](const std::unique_ptr<zonalstatistic>& w) { return w && w->Kind() > 0 && w->Valid() == 1; };
    // The total is in the list whether or not its table is active, because that pass also writes
    // the grid realT[0].
    std::vector<int> passes{0};  // 0 the total, -1 the soil evaporation, l the table of layer l
    if (active(statRealEvap)) passes.push_back(-1);
    for (int l = 1; l <= n; ++l)
        if (active(statRealT[static_cast<std::size_t>(l)])) passes.push_back(l);
    auto pass = [&](int k) {
        if (k == 0) {
            zonalstatistic* table = statRealT[0].get();
            cells([&](int r, int c, int zone, double g) {
                // This pass reads the layer grids and writes realT[0] alone. The other passes read
                // layers 1 to n or realEvap and add to their own tables, so no pass waits for
                // another.
                double layers = 0;
                for (int l = 1; l <= n; ++l) layers += realT[static_cast<std::size_t>(l)][r][c];
                double total;
                if (interceptionEvap) {
                    total = snowEvap[r][c] + interceptionEvap[r][c] + realEvap[r][c] + layers;
                } else {
                    // Without an interception grid the sum is not rebuilt: the snow evaporation is
                    // added to what realT[0] already holds.
                    total = realT[0][r][c] + snowEvap[r][c];
                }
                realT[0][r][c] = total;
                // The table gets an area mean with weight 1, while the grid keeps the value of the
                // ice-free part. With total 2, g = 0.25 and a glacier value of 0.4, the table
                // receives 1.5 + 0.1 = 1.6.
                table->AddValue(r, c, zone, total * (1 - g) + g * GlacierPartSnowEvaporation(r, c), 1);
            });
        } else if (k < 0) {
            cells([&](int r, int c, int zone, double g) {
                statRealEvap->AddValue(r, c, zone, realEvap[r][c], 1 - g);
                if (g > 0) statRealEvap->AddValue(r, c, zone, 0.0, g);
            });
        } else {
            const std::size_t i = static_cast<std::size_t>(k);
            zonalstatistic* table = statRealT[i].get();
            cells([&](int r, int c, int zone, double g) {
                // A layer missing in the cell counts as 0, which keeps nodata out of the zone mean
                // while the area still counts.
                table->AddValue(r, c, zone, landuse[i][r][c] != nodata ? realT[i][r][c] : 0.0, 1 - g);
                if (g > 0) table->AddValue(r, c, zone, 0.0, g);
            });
        }
    };
    // The cast comes before the product, so the cell count of a large grid is formed in 64 bits.
    const int team = teval::TeamSizeFor(static_cast<long long>(LastRow - FirstRow + 1) * ncols,
                                        teval::kParallelStatisticCells);
    teval::vegetation::RunSideBySide(static_cast<int>(passes.size()), team,
                                     [&](int k) { pass(passes[static_cast<std::size_t>(k)]); });
    // Tables are closed and grids written after all the passes have returned, one after another in
    // layer order.
    for (std::size_t l = 0; l < realT.size(); ++l) EndStep(statRealT[l].get(), stepDate);
    for (std::size_t l = 0; l < realT.size(); ++l) WriteGridEntry(realTIndex[l], 1, false);
    EndStep(statRealEvap.get(), stepDate);
    WriteGridEntry(realEvapIndex, 1, false);
    RestoreInPlace();
}

// Computes the whole step cell by cell: the layers draw first, from the pond or the soil, then the
// soil evaporation takes its part, and interception and snow evaporation complete the total.
void verdunstungsmodellklasse::RealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                      int64_t year) {
    if (method == 0) return;
    StartRealEvapotranspiration(minute, hour, day, month, year);
    const int n = layerCount;
    double lastZone = nodata;
    int zone = -1;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnBasinCell(r, c)) {
                if (r >= realTFirst && r <= realTLast)
                    for (int l = 0; l <= n; ++l) realT[static_cast<std::size_t>(l)][r][c] = nodata;
                continue;
            }
            // Only the lower end is limited here; a share of 1 or more is caught by the
            // full-glacier branch below.
            double g = glacierFraction ? glacierFraction[r][c] : 0.0;
            if (g < 0) g = 0;
            if (zoneGrid[r][c] != lastZone) {
                lastZone = zoneGrid[r][c];
                zone = ZoneIndexOf(lastZone);
            }
            if (g >= 1) {
                // a glacier covers the cell: no soil to draw on, only its snow evaporates; the cell
                // counts in the tables with its area, as every other
                for (int l = 1; l <= n; ++l) {
                    realT[static_cast<std::size_t>(l)][r][c] = 0;
                    statRealT[static_cast<std::size_t>(l)]->AddValue(r, c, zone, 0.0, 1);
                }
                realEvap[r][c] = 0;
                statRealEvap->AddValue(r, c, zone, 0.0, 1);
                realT[0][r][c] = (interceptionEvap ? interceptionEvap[r][c] : 0.0) + snowEvap[r][c];
                statRealT[0]->AddValue(r, c, zone, GlacierPartSnowEvaporation(r, c), 1);
                continue;
            }
            // soilStorage is a filling relative to this amount: a withdrawal in mm is divided by
            // it, and a filling times it gives mm again.
            const double asm_ = availableSoil[r][c];
            // without available soil moisture the soil gives no water (no division by it)
            const bool soilWater = asm_ > 0;
            // Read before the first layer draws, so the layers of a cell are all reduced by the
            // same filling, whatever their order.
            const double Y = soilWater ? soilStorage[r][c] : 1.0;
            // Decided once per cell. If an early layer brings the pond below 1, the later ones
            // still draw on the pond and not on the soil.
            const bool openWater = lakeFlowControl == 1 && lakeGrid && pondingGrid && lakeGrid[r][c] != nodata &&
                                   pondingGrid[r][c] > 1;
            realT[0][r][c] = 0;
            bool anyLayer = false;
            for (int l = 1; l <= n; ++l) {
                const std::size_t i = static_cast<std::size_t>(l);
                if (landuse[i][r][c] == nodata) {
                    realT[i][r][c] = 0;
                    statRealT[i]->AddValue(r, c, zone, 0.0, 1);
                    continue;
                }
                anyLayer = true;
                double K = potT[i][r][c], L = 0;
                if (openWater) {
                    double& pond = pondingGrid[r][c];
                    // What the pond gives is taken off the potential as well. With a pond of 3 and
                    // a potential of 5, L is 3, the pond is empty and a potential of 2 is left.
                    if (K >= pond) {
                        L = pond;
                        potT[i][r][c] -= pond;
                        pond = 0;
                    } else {
                        L = K;
                        pond -= K;
                        potT[i][r][c] = 0;
                    }
                } else if (soilWater) {
                    // Below a filling of 0.6 the demand falls linearly to 0: a potential of 4 at
                    // filling 0.3 becomes 4 * 0.3 / 0.6 = 2.
                    if (Y < 0.6) K = K * Y / 0.6;
                    double& storage = soilStorage[r][c];
                    storage -= K / asm_;
                    if (storage < 0) {
                        // A negative filling is the part of the demand the soil could not meet.
                        // With asm_ = 2, filling 0.3 and K = 2 the filling becomes -0.7, so L = 2
                        // - 1.4 = 0.6, which is the 0.3 * 2 the soil held.
                        L = K + storage * asm_;
                        storage = 0;
                    } else {
                        L = K;
                    }
                }
                realT[i][r][c] += L;
                statRealT[i]->AddValue(r, c, zone, realT[i][r][c], 1 - g);
                statRealT[i]->AddValue(r, c, zone, 0.0, g);
                realT[0][r][c] += realT[i][r][c];
            }
            // the soil evaporation is withdrawn once per cell, whatever the number of layers
            if (anyLayer) {
                if (openWater || !soilWater) {
                    realEvap[r][c] = 0;
                } else {
                    // Takes from what the layers left, without the reduction below 0.6, and is cut
                    // to the water held in the same way as a layer's demand.
                    double U = potEvap[r][c];
                    double& storage = soilStorage[r][c];
                    storage -= U / asm_;
                    if (storage < 0) {
                        U = U + storage * asm_;
                        storage = 0;
                    }
                    realEvap[r][c] += U;
                }
                statRealEvap->AddValue(r, c, zone, realEvap[r][c], 1 - g);
                statRealEvap->AddValue(r, c, zone, 0.0, g);
            }
            realT[0][r][c] += (interceptionEvap ? interceptionEvap[r][c] : 0.0) + snowEvap[r][c] + realEvap[r][c];
            statRealT[0]->AddValue(r, c, zone, realT[0][r][c], 1 - g);
            // The glacier share enters the total with its own snow evaporation, whereas the layer
            // and soil tables give it 0.
            statRealT[0]->AddValue(r, c, zone, g > 0 ? GlacierPartSnowEvaporation(r, c) : 0.0, g);
        }
    for (std::size_t l = 0; l < realT.size(); ++l) EndStep(statRealT[l].get(), stepDate);
    for (std::size_t l = 0; l < realT.size(); ++l) WriteGridEntry(realTIndex[l], 1, false);
    EndStep(statRealEvap.get(), stepDate);
    WriteGridEntry(realEvapIndex, 1, false);
    RestoreInPlace();
}
