// Snow evaporation and real evapotranspiration of a step.
#include <algorithm>

#include "vegetation/etpetr.h"

namespace {
// Energy-balance snow methods compute their own sublimation.
bool EnergyBalanceSnow(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }

// Spends the potential on the snow storage: what the snow can give evaporates, the rest stays potential.
void Spend(double& potential, double& storage, double& evaporated) {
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

double verdunstungsmodellklasse::GlacierFraction(int r, int c) const {
    if (!glacierFraction) return 0;
    return std::min(1.0, std::max(0.0, glacierFraction[r][c]));
}

void verdunstungsmodellklasse::SnowEvaporation(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                               int64_t year) {
    if (method == 0 || !snowSolid) return;
    stepDate = ModelDate{minute, hour, day, month, year};
    snowEvapDate = stepDate;
    WriteProgressMessage(minute, hour, day, month, year, "snow_evaporation", nullptr);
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
            if (!OwnBasinCell(r, c) || (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata)) continue;
            const double g = GlacierFraction(r, c);
            if (energyBalance) {
                if (snowSolid[r][c] > 0) {
                    for (int l = 1; l <= n; ++l)
                        if (landuse[static_cast<std::size_t>(l)][r][c] != nodata) potT[static_cast<std::size_t>(l)][r][c] = 0;
                    potEvap[r][c] = 0;
                }
                continue;
            }
            snowEvap[r][c] = 0;
            if (glacierSnowEvap) glacierSnowEvap[r][c] = 0;
            if (g < 1 && snowSolid[r][c] > 0) {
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
                    double p = potT[i][r][c];
                    Spend(p, S, evaporated);
                }
                double e = potEvap[r][c];
                Spend(e, S, evaporated);
                glacierSolid[r][c] = S;
                glacierSnowEvap[r][c] = evaporated;
            }
        }
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnBasinCell(r, c)) continue;
            if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) {
                int mr = 0, mc = 0;
                if (!MasterCellOf(r, c, mr, mc)) continue;
                for (int l = 0; l <= n; ++l) {
                    const std::size_t i = static_cast<std::size_t>(l);
                    potT[i][r][c] = potT[i][mr][mc];
                    potI[i][r][c] = potI[i][mr][mc];
                }
                potEvap[r][c] = potEvap[mr][mc];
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

void verdunstungsmodellklasse::WriteSnowEvaporation() {
    if (!snowEvapDue) return;
    snowEvapDue = false;
    statSnowEvap->BeginStep();
    double lastZone = nodata;
    int zone = -1;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnBasinCell(r, c)) continue;
            // the snow model steps the master cells only: their sublimation stands for the unit
            if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) {
                int mr = 0, mc = 0;
                if (!MasterCellOf(r, c, mr, mc)) continue;
                snowEvap[r][c] = snowEvap[mr][mc];
            }
            if (zoneGrid[r][c] != lastZone) {
                lastZone = zoneGrid[r][c];
                zone = ZoneIndexOf(lastZone);
            }
            statSnowEvap->AddValue(r, c, zone, snowEvap[r][c], 1);
        }
    EndStep(statSnowEvap.get(), snowEvapDate);
    WriteGridEntry(snowEvapIndex, 1, false);
}

void verdunstungsmodellklasse::BindInterceptionEvaporation() {
    if (interceptionEvap) return;
    interceptionEvap = BindIfPresent("interception_evaporation0");
}

void verdunstungsmodellklasse::StartRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                           int64_t year) {
    if (method == 0) return;
    WriteSnowEvaporation();
    stepDate = ModelDate{minute, hour, day, month, year};
    WriteProgressMessage(minute, hour, day, month, year, "real evapotranspir.", nullptr);
    BindInterceptionEvaporation();
    for (auto& w : statRealT) w->BeginStep();
    statRealEvap->BeginStep();
}

void verdunstungsmodellklasse::FinishRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                            int64_t year) {
    if (method == 0) return;
    stepDate = ModelDate{minute, hour, day, month, year};
    const int n = layerCount;
    double lastZone = nodata;
    int zone = -1;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnBasinCell(r, c)) continue;
            if (zoneGrid[r][c] != lastZone) {
                lastZone = zoneGrid[r][c];
                zone = ZoneIndexOf(lastZone);
            }
            const double g = GlacierFraction(r, c), w = 1 - g;
            double layers = 0;
            for (int l = 1; l <= n; ++l) {
                const std::size_t i = static_cast<std::size_t>(l);
                const double v = landuse[i][r][c] != nodata ? realT[i][r][c] : 0.0;
                statRealT[i]->AddValue(r, c, zone, v, w);
                statRealT[i]->AddValue(r, c, zone, 0.0, g);
                layers += realT[i][r][c];
            }
            double total;
            if (interceptionEvap) {
                total = snowEvap[r][c] + interceptionEvap[r][c] + realEvap[r][c] + layers;
            } else {
                total = realT[0][r][c] + snowEvap[r][c];
            }
            realT[0][r][c] = total;
            const double glacierSnow = glacierSnowEvap ? glacierSnowEvap[r][c] : snowEvap[r][c];
            statRealT[0]->AddValue(r, c, zone, total * w + g * glacierSnow, 1);
            statRealEvap->AddValue(r, c, zone, realEvap[r][c], w);
            statRealEvap->AddValue(r, c, zone, 0.0, g);
        }
    for (std::size_t l = 0; l < realT.size(); ++l) EndStep(statRealT[l].get(), stepDate);
    for (std::size_t l = 0; l < realT.size(); ++l) WriteGridEntry(realTIndex[l], 1, false);
    EndStep(statRealEvap.get(), stepDate);
    WriteGridEntry(realEvapIndex, 1, false);
    RestoreInPlace();
}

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
            double g = glacierFraction ? glacierFraction[r][c] : 0.0;
            if (g >= 1) continue;
            if (g < 0) g = 0;
            if (zoneGrid[r][c] != lastZone) {
                lastZone = zoneGrid[r][c];
                zone = ZoneIndexOf(lastZone);
            }
            const double asm_ = availableSoil[r][c];
            // without available soil moisture the soil gives no water (no division by it)
            const bool soilWater = asm_ > 0;
            const double Y = soilWater ? soilStorage[r][c] : 1.0;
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
                    if (Y < 0.6) K = K * Y / 0.6;
                    double& storage = soilStorage[r][c];
                    storage -= K / asm_;
                    if (storage < 0) {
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
            statRealT[0]->AddValue(r, c, zone, 0.0, g);
        }
    for (std::size_t l = 0; l < realT.size(); ++l) EndStep(statRealT[l].get(), stepDate);
    for (std::size_t l = 0; l < realT.size(); ++l) WriteGridEntry(realTIndex[l], 1, false);
    EndStep(statRealEvap.get(), stepDate);
    WriteGridEntry(realEvapIndex, 1, false);
    RestoreInPlace();
}
