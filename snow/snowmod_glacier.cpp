// Glacier and permafrost parts of the snow model: "[ice_firn]" and "[permafrost]", the glacier
// grids and statistics, the per-subbasin glacier shares, the glacier cells of the cell loop and the
// three linear storages of glacier outflow per subbasin.
#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "snow/snowmod.h"

namespace {

const char* const kGlacierMethodText =
    "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic model; t-index)\n"
    " or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 (dynamic glaciers with T-Index "
    "for ice and firn and the melt method used for snow as in the snow model)";
const char* const kFreeHead = "\n------------- Fatal Error: -------------\n";

// Numbers at the start of text as "%d" (isInt) or "%lf" read them in turn; the count read.
int ScanNumbers(const std::string& text, const std::vector<bool>& isInt, std::vector<double>& out) {
    const char* p = text.c_str();
    out.assign(isInt.size(), 0.0);
    for (std::size_t i = 0; i < isInt.size(); ++i) {
        std::size_t used = 0;
        if (isInt[i]) {
            int v = 0;
            used = LeadingInteger(p, v);
            if (used) out[i] = v;
        } else {
            double v = 0;
            used = LeadingFiniteReal(p, v);
            if (used) out[i] = v;
        }
        if (!used) return static_cast<int>(i);
        p += used;
    }
    return static_cast<int>(isInt.size());
}

}  // namespace

double schneemodellklasse::GlacierStorage(int which, int subbasin) const {
    const std::vector<double>& q = which == 0 ? qIce : (which == 1 ? qFirn : qSnow);
    return subbasin >= 1 && subbasin < static_cast<int>(q.size()) ? q[static_cast<std::size_t>(subbasin)] : 0.0;
}

bool schneemodellklasse::SubbasinHasGlacier(int i) const {
    return i >= 1 && i < static_cast<int>(shares.size()) && shares[static_cast<std::size_t>(i)].flag != 0;
}

double schneemodellklasse::SubbasinGlacierShareRatio(int i) const {
    if (!SubbasinHasGlacier(i)) return 0;
    const GlacierShare& s = shares[static_cast<std::size_t>(i)];
    const double all = s.glacier + s.free;
    return all > 0 ? s.glacier / all : 0.0;
}

int schneemodellklasse::SubbasinIndexOf(double code) const {
    if (code == nodata) return -1;
    const long long k = static_cast<long long>(code);
    if (k < 0 || k > largestSubbasin || k >= static_cast<long long>(subbasinCodes.size())) return -1;
    const int i = subbasinCodes[static_cast<std::size_t>(k)];
    return i >= 1 && i <= subbasinCount ? i : -1;
}

// The values of "[ice_firn]" after the glacier method.
void schneemodellklasse::ReadIceFirn() {
    glacier.method = glacierMethod;
    ReadValue(glacier.ddfIce, "DDFice  for ");
    ReadValue(glacier.ddfFirn, "DDFfirn for ");
    ReadValue(glacier.ddfSnow, "DDFsnow for ");
    ReadValue(glacier.mf, "MF  for ");
    ReadValue(aiceMin, "Aice_min for ");
    ReadValue(aiceMax, "Aice_max for ");
    ReadValue(asnowMin, "Asnow_min for ");
    ReadValue(asnowMax, "Asnow_max for ");
    ReadValue(kIce, "kice_els for ");
    ReadValue(kFirn, "kfirn_els ");
    ReadValue(kSnow, "ksnow_els for ");
    // a negative recession constant would make the storage grow without bound
    for (const auto& [k, name] : {std::pair<double, const char*>{kIce, "kice_els"}, {kFirn, "kfirn_els"},
                                  {kSnow, "ksnow_els"}})
        if (k < 0)
            ThrowFatal(msg,
                       "the recession constant " + std::string(name) + " of [ice_firn] must not be negative. Here: " +
                           std::to_string(k),
                       80);
    double q0[3] = {};
    ReadValue(q0[0], "initial Qice_els for ");
    ReadValue(q0[1], "initial Qfirn_els ");
    ReadValue(q0[2], "initial Qsnow_els for ");
    const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
    qIce.assign(n, q0[0]);
    qFirn.assign(n, q0[1]);
    qSnow.assign(n, q0[2]);
    qIce[0] = qFirn[0] = qSnow[0] = 0;
    sumIce.assign(n, 0.0);
    sumFirn.assign(n, 0.0);
    sumSnow.assign(n, 0.0);
    sumWeight.assign(n, 0.0);
    ReadValue(firnGrid.file, "name of the firn grid for ");
    ReadValue(firnGrid.write, "write code for firn grid for ");
    ReadTwoValues(firnStat.file, firnStat.code, "name of the qfirn-statistic-file for ");
    ReadValue(iceGrid.file, "name of the ice grid for ");
    ReadValue(iceGrid.write, "write code for ice grid for ");
    ReadTwoValues(iceStat.file, iceStat.code, "name of the qice-statistic-file for ");
    ReadTwoValues(glacierTotalStat.file, glacierTotalStat.code, "name of the qglac-statistic-file for ");
    if (!teval::snow::DynamicGlacierMethod(glacierMethod)) {
        snowOnIceStat.code = glacierTotalStat.code;
        // the file part is split, never a directory: "./out/glac" has no extension to split at
        if (!teval::snow::SnowOnIceStatisticsName(glacierTotalStat.file, snowOnIceStat.file))
            ThrowFatal(msg,
                       "cannot derive the name of the statistics of snow melt on glaciers from " +
                           glacierTotalStat.file + ": its file name has no \".\"",
                       103);
        return;
    }
    ReadTwoValues(snowOnIceStat.file, snowOnIceStat.code, "name of the qSnowOnGlac-statistic-file for ");
    ReadValue(readGlacierGrids, "read grid parameter for glacier model ");
    auto freeLine = [&](const std::vector<bool>& kinds, std::vector<double>& out) {
        int got = 0;
        if (ControlFile.SkipWhitespace()) {
            got = ScanNumbers(ControlFile.Line().substr(ControlFile.Pos()), kinds, out);
            ControlFile.DropRestOfLine();
        }
        return got == static_cast<int>(kinds.size());
    };
    std::vector<double> v;
    if (!freeLine({true, false, false}, v))
        ThrowFatal(msg,
                   std::string(kFreeHead) + "Could not read the three parameters firn_levels (int),\n" +
                       "firn_base (double), and deltafirnper100m (double)  \n" + "for dynamic glacier modelling ",
                   80);
    firnLevels = static_cast<int>(v[0]);
    firnBase = v[1];
    deltaFirnPer100m = v[2];
    if (!freeLine({true, true}, v))
        ThrowFatal(msg,
                   std::string(kFreeHead) + "Could not read the two parameters GMBEvalDay (int 1...31)\n" +
                       "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ",
                   80);
    gmbEvalMonth = static_cast<int>(v[0]);
    gmbEvalDay = static_cast<int>(v[1]);
    if (!freeLine({false, false, true, true}, v))
        ThrowFatal(msg,
                   std::string(kFreeHead) +
                       "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                       "extraWeightFactorBand0\n" +
                       "for Volume-Area-Relation in dynamic glacier modelling ",
                   80);
    vaScaling = v[0];
    vaExponent = v[1];
    numElevBands = static_cast<int>(v[2]);
    extraWeightFactorBand0 = static_cast<int>(v[3]);
    NamedGrid unusedGrid;
    NamedStat unusedStat;
    ReadValue(unusedGrid.file, "name of the firn stack for ");
    ReadValue(unusedGrid.write, "write code for the firn stack in ");
    ReadTwoValues(unusedStat.file, unusedStat.code, "name of the firn-statistic-file for ");
    ReadValue(unusedGrid.file, "name of the glacier mass balance grid for ");
    ReadValue(unusedGrid.write, "write code for glacier mass balance grid in ");
    ReadValue(unusedGrid.file, "name of the glacier mass balance grid (old reference) for ");
    ReadValue(unusedGrid.write, "write code for glacier mass balance grid (old reference) in ");
    ReadTwoValues(unusedStat.file, unusedStat.code, "name of the glacier mass balance statistics file (1) for ");
    ReadTwoValues(unusedStat.file, unusedStat.code, "name of the glacier mass balance statistics file (2) for ");
    ReadValue(glacier.debrisScaling,
              "global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    ReadTwoValues(unusedStat.file, unusedStat.code, "name of the snow statistics for snow on glacier for ");
    const char* const names[] = {
        "snow storage grid (solid fraction of WE, glacierized fraction of cell)",
        "snow storage grid (liquid fraction of WE, glacierized fraction of cell)",
        "snow storage grid (total on glacierized fraction of cell)",
    };
    for (const char* name : names) {
        ReadValue(unusedGrid.file, std::string("name of the ") + name + " for ");
        ReadValue(unusedGrid.write, std::string("write code for ") + name + " in ");
    }
    ReadValue(unusedGrid.file, "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ");
    ReadValue(unusedGrid.write, "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
    ReadValue(unusedGrid.file,
              "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ");
    ReadValue(unusedGrid.write,
              "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in ");
    ReadValue(unusedGrid.file,
              "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ");
    ReadValue(unusedGrid.write,
              "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ");
    ReadValue(unusedGrid.file,
              "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ");
    ReadValue(unusedGrid.write,
              "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ");
    if (freeLine({false, false}, v)) {
        maxSnowPackToCreateGlacier = v[0];
        relSizeNewGlacier = v[1];
    } else if (msg) {
        *msg << "WARNING: \n------------- warning: -------------\n"
             << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
             << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
                "glaciers\n"
             << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
                "glacierized already, the rest is put into the glacier.\n"
             << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
                "encompasses 25% of the cell"
             << "[end-entry]";
    }
}

void schneemodellklasse::CreateSubbasinWriter(Writer& w, const std::string& label, const std::string& file, int code,
                                              int precision) {
    w.zones = subbasinRecords;
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int error = 0;
    w.stat = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, w.zones.data(), subbasinCount,
                                              code, precision, file, OutputDirectory, listed, timestep < 60);
    if (error != 0) ThrowFatal(msg, "error creating the statistics table " + file + " of " + ModuleName, error);
    w.stat->WriteHeader(ModuleName, label, Links, LinkCount);
}

void schneemodellklasse::SetUpGlacierSection() {
    RankZones(subbasinGrid, subbasinRecords, subbasinCodes, subbasinCount, largestSubbasin);
    if (ControlFile.IsOpen()) ControlFile.Close();
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection("[ice_firn]", 1);
    ReadValue(glacierMethod, "Glacier-Method for ");
    if (!teval::snow::ValidGlacierMethod(glacierMethod)) ThrowFatal(msg, kGlacierMethodText, 80);
    debris = Optional("debris_on_glaciers");
    const bool dynamic = teval::snow::DynamicGlacierMethod(glacierMethod);
    glacierGrid = Required(dynamic ? "GlacierizedCells" : "ice_firn");
    if (dynamic) {
        const int codesIndex = GetGridIndex("GlacierCodes");
        double** codes = (*Registry)[codesIndex].Grid;
        // every process checks its own cells; the verdicts are combined
        int withoutCode = 0, glacierCells = 0, validCodes = 0;
        for (int r = FirstRow; r <= LastRow && !withoutCode; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (MPIRegions && MPIRegions[r][c] != Rank) continue;
                if (glacierGrid[r][c] > 0) {
                    ++glacierCells;
                    if (codes[r][c] == nodata) {
                        withoutCode = 1;
                        ThrowFatal(msg,
                                   "\n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid "
                                   "having no valid value in \nGlacierCodes (must be an integer ID for each separate "
                                   "glacier) at row " +
                                       std::to_string(r) + " and col " + std::to_string(c),
                                   80);
                    }
                }
                if (subbasinGrid && subbasinGrid[r][c] != nodata && codes[r][c] > 0) ++validCodes;
            }
        if (teval::parallel::AllReduceSumInt64(glacierCells) == 0)
            ThrowFatal(msg,
                       "\n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
                       "(all nodata or equal to 0)!",
                       80);
        if (teval::parallel::AllReduceSumInt64(validCodes) == 0)
            ThrowFatal(msg,
                       "\n----------- Fatal Error: ----------\nThe GlacierCodes grid (" +
                           (*Registry)[codesIndex].FileName.value_or("") +
                           ")contains nodata values only. \nDynamic glacier modelling will not be possible without "
                           "\ndistinct glacier codes for each glacier",
                       80);
    }
    ReadIceFirn();
    if (!ControlFile.Close()) ThrowFatal(msg, "cannot close " + ControlFileName, 11);
    if (dynamic)
        ThrowFatal(msg,
                   "dynamic glaciers (GlacierMethod " + std::to_string(glacierMethod) +
                       ") are not available in this version; please use GlacierMethod 1 or 2",
                   80);
    CreateSubbasinWriter(wGlFirn, "glacier_melt_from_firn_areas__", firnStat.file, firnStat.code, 5);
    CreateSubbasinWriter(wGlIce, "glacier_melt_from_ice_areas__", iceStat.file, iceStat.code, 5);
    CreateSubbasinWriter(wSnowOnIce, "snow_melt_from_ice_areas__", snowOnIceStat.file, snowOnIceStat.code, 5);
    CreateSubbasinWriter(wGlTotal, "glacier_melt_total(firn+ice)__", glacierTotalStat.file, glacierTotalStat.code, 5);
    // without glacier snow stores this statistic has no file
    CreateWriter(wWithoutGlaciers, "snow_storage_in_mm_WITHOUT_GLACIERS_", "", 0, 3);
    if (teval::snow::RadiationGlacierMethod(glacierMethod)) {
        glacierRadiation = (*Registry)[GetGridIndexOf3("global_radiation", "Ieff_max", "ungueltiger_Name")].Grid;
    }
    // shares over every process's cells
    shares.assign(static_cast<std::size_t>(subbasinCount) + 1, GlacierShare{});
    std::vector<double> glacierSum(shares.size(), 0.0), freeSum(shares.size(), 0.0);
    std::vector<int> flags(shares.size(), 0);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (MPIRegions && MPIRegions[r][c] != Rank) continue;
            const int k = SubbasinIndexOf(subbasinGrid[r][c]);
            if (k < 0) continue;
            double g = glacierGrid[r][c];
            if (g > 1) {
                g = 1;
                flags[static_cast<std::size_t>(k)] = 1;
            } else if (g < 0) {
                g = 0;
            } else if (g > 0) {
                flags[static_cast<std::size_t>(k)] = 1;
            }
            glacierSum[static_cast<std::size_t>(k)] += g;
            freeSum[static_cast<std::size_t>(k)] += 1 - g;
        }
    for (std::size_t k = 0; k < shares.size(); ++k) {
        shares[k].flag = static_cast<char>(teval::parallel::AllReduceMaxInt(flags[k]) != 0);
        shares[k].glacier = teval::parallel::AllReduceSumDouble(glacierSum[k]);
        shares[k].free = teval::parallel::AllReduceSumDouble(freeSum[k]);
    }
}

void schneemodellklasse::RegisterGlacierGrids(int& index) {
    RegisterSnowGrid(gMeltFirn, index, firnGrid.file, "melt_from_firn", firnGrid.write, 0, nodata, false, false, false);
    RegisterSnowGrid(gMeltIce, index, iceGrid.file, "melt_from_ice", iceGrid.write, 0, nodata, false, false, false);
}

void schneemodellklasse::SetUpPermafrost(int& index) {
    RegisterSnowGrid(gSnowFreeDays, index, "", "SnowFreeDaysGrid", 0, 0, nodata, true, false, false);
    RegisterSnowGrid(gSnowCoverDays, index, "", "SnowCoverDaysGrid", 0, 0, nodata, true, false, false);
    thawCoefficient = Required("ThawCoeffPermaFrost");
    thawDepth = Required("PermafrostThawDepth");
    rootDepth1 = Required("root_depth1");
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection("[permafrost]", 1);
    int pfMethod = 0;
    ReadValue(pfMethod, "Permafrost-Method for ");
    if (pfMethod != 1) ThrowFatal(msg, "method for permafrost melt must be 1 (alpha*sqrt(time))", 80);
    ReadValue(minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for ");
    ReadValue(maxSweSnowFree, "Max_SWE_SnowFree for ");
    ReadTwoValues(thawStat.file, thawStat.code, "name of thaw depth statistics file ");
    ReadValue(reducedKsat, "reduced k_sat (in m/s)");
    CreateWriter(wThaw, "thaw_depth_in_m_", thawStat.file, thawStat.code, 4);
    if (!ControlFile.Close()) ThrowFatal(msg, "cannot close " + ControlFileName, 11);
    permafrost = true;
}

double schneemodellklasse::GetAice(int day, int month) {
    return teval::snow::SeasonalFactor(day, month, aiceMin, aiceMax);
}
double schneemodellklasse::GetAsnow(int day, int month) {
    return teval::snow::SeasonalFactor(day, month, asnowMin, asnowMax);
}

// The glacier path of a cell with glacier share g > 0 (static glaciers: one snow cover, the glacier's).
void schneemodellklasse::ComputeGlacierCell(int r, int c, double) {
    const double t = temperature[r][c];
    const double p = precipitation[r][c];
    const double share = teval::snow::SnowShare(t, params.t0r, params.transzone, false);
    gSnow.grid[r][c] = share * p;
    gRain.grid[r][c] = (1 - share) * p;
    const double radiation = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    teval::snow::GlacierMeltParameters gp = glacier;
    gp.t0 = params.t0;
    gp.cwh = cwh;
    gp.stepsPerDay = 1440.0 / timestep;
    const double rate = teval::snow::GlacierSnowMeltRate(gp, t, radiation);
    teval::snow::GlacierSnowCover cover{gSolid.grid[r][c], gLiquid.grid[r][c]};
    teval::snow::GlacierCoverStep(gp, t, share * p, (1 - share) * p, rate, gTotal.grid[r][c], cover);
    gSolid.grid[r][c] = cover.solid;
    gLiquid.grid[r][c] = cover.liquid;
    gOutflow.grid[r][c] = cover.outflow;
    gMelt.grid[r][c] = cover.moved > 0 ? cover.outflow : 0.0;
    if (cover.moved > 0) ChangeLayeredSnow(r, c, 0, 1.0, -cover.moved, 0, t);
    // the cell's snow cover is the glacier's: ice or firn melt once it is gone, less the snow it melted
    if (t > params.t0 && cover.solid <= 0) {
        double d = 1;
        if (debris && debris[r][c] > nodata + 1) d = debris[r][c];
        const teval::snow::IceFirnMelt m =
            teval::snow::MeltIceOrFirn(gp, t, radiation, glacierGrid[r][c], 0, d, cover.moved);
        gMeltIce.grid[r][c] = m.ice;
        gMeltFirn.grid[r][c] += m.firn;
    }
}

void schneemodellklasse::GlacierStorages(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
    // the step's melt per subbasin from the cells themselves (weights g and 1 - g, times the cell area)
    std::fill(sumIce.begin(), sumIce.end(), 0.0);
    std::fill(sumFirn.begin(), sumFirn.end(), 0.0);
    std::fill(sumSnow.begin(), sumSnow.end(), 0.0);
    std::fill(sumWeight.begin(), sumWeight.end(), 0.0);
    std::vector<double> count(n, 0.0);
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            const int k = SubbasinIndexOf(subbasinGrid[r][c]);
            if (k < 0) continue;
            const double area = RelCellArea && RelCellArea[r][c] > nodata ? RelCellArea[r][c] : 1.0;
            const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            const std::size_t i = static_cast<std::size_t>(k);
            count[i] += 1;
            sumWeight[i] += area;
            if (g > 0) {
                sumIce[i] += area * g * gMeltIce.grid[r][c];
                sumFirn[i] += area * g * gMeltFirn.grid[r][c];
            }
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        sumIce[i] = teval::parallel::AllReduceSumDouble(sumIce[i]);
        sumFirn[i] = teval::parallel::AllReduceSumDouble(sumFirn[i]);
        sumSnow[i] = teval::parallel::AllReduceSumDouble(sumSnow[i]);
        sumWeight[i] = teval::parallel::AllReduceSumDouble(sumWeight[i]);
        count[i] = teval::parallel::AllReduceSumDouble(count[i]);
    }
    if (Rank == 0) {
        const double dt = timestep / 60.0;
        for (std::size_t i = 1; i < n; ++i) {
            ZoneRecord* total = wGlTotal.stat ? &wGlTotal.zones[i] : nullptr;
            if (total) {
                total->n = count[i];
                total->RelCellSum = sumWeight[i];
                total->sx = 0;
            }
            if (!shares[i].flag) continue;
            const double s = SubbasinGlacierShareRatio(static_cast<int>(i));
            // a subbasin without cells this step has no mean: no melt
            const double w = sumWeight[i];
            const double mIce = w > 0 ? sumIce[i] / w : 0.0;
            const double mFirn = w > 0 ? sumFirn[i] / w : 0.0;
            const double mSnow = w > 0 ? sumSnow[i] / w : 0.0;
            qIce[i] = teval::snow::GlacierStorageStep(qIce[i], mIce, s, dt, kIce);
            qFirn[i] = teval::snow::GlacierStorageStep(qFirn[i], mFirn, s, dt, kFirn);
            qSnow[i] = teval::snow::GlacierStorageStep(qSnow[i], mSnow, s, dt, kSnow);
            const double sx = (qIce[i] + qFirn[i] + qSnow[i]) * s * count[i];
            if (total) total->sx = sx;
            if (runoffQg && sumWeight[i] > 0) runoffQg[0][i] = sx / sumWeight[i];
        }
    }
    if (wGlTotal.stat) wGlTotal.stat->EndStep(year, month, day, hour, minute, 0);
}
