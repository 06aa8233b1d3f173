// Dynamic glaciers of the snow model: the glacier list at set-up and the annual update at the end
// of the evaluation day. The whole-grid work runs on process 0 over gathered grids; its results are
// scattered back and the per-subbasin shares broadcast.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/valuerange.h"
#include "snow/ranges.h"
#include "snow/snowmod.h"

void schneemodellklasse::SetGlacierStorage(int which, int subbasin, double value) {
    std::vector<double>& q = which == 0 ? qIce : (which == 1 ? qFirn : qSnow);
    if (subbasin >= 1 && subbasin < static_cast<int>(q.size())) q[static_cast<std::size_t>(subbasin)] = value;
}

teval::snow::GlacierGrids schneemodellklasse::WholeGlacierGrids() {
    teval::snow::GlacierGrids g;
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = nodata;
    g.zone = glacierZone;
    g.share = glacierGrid;
    g.codes = glacierCodes;
    g.sharesOld = gCellsOld.grid;
    g.codesOld = gCodesOld.grid;
    g.elevation = glacierElevation;
    g.firnTotal = gFirnTotal.grid;
    g.firn = firnStack;
    g.firnLevels = firnLevels;
    g.massBalance = gGmb.grid;
    g.oldMassBalance = gGmbOld.grid;
    return g;
}

void schneemodellklasse::SetUpGlacierList() {
    // static inputs whole on process 0 (collective; the registry's own with one process)
    auto whole = [&](int index) {
        double** copy = MPIGatherGridCopy(index, nullptr);
        if (copy) {
            wholeCopies.push_back(copy);
            return copy;
        }
        return Rank == 0 ? (*Registry)[index].Grid : nullptr;
    };
    glacierZone = whole(GetGridIndex("zonegrid_soilmodel"));
    glacierElevation = whole(2);
    MPIGatherGrid(GetGridIndex("GlacierizedCells"), nullptr);
    MPIGatherGrid(GetGridIndex("GlacierCodes"), nullptr);
    if (Rank != 0) return;
    // the slides follow the shares the annual update gathers here, not a copy of the first ones
    if (slideShare) slideShare = glacierGrid;
    teval::snow::GlacierSettings s;
    s.cellSize = cellsize;
    s.vaScaling = vaScaling;
    s.vaExponent = vaExponent;
    s.numElevBands = numElevBands;
    s.extraWeightFactorBand0 = extraWeightFactorBand0;
    glacierList = std::make_unique<teval::snow::GlacierList>(s, relSizeNewGlacier, true, msg);
    BuildGlacierList();
    JudgeElevationBands();
    JudgeBand0Weight();
    static_assert(sizeof(teval::snow::GlacierElevationBand) <= 128, "the bound of numElevBands");
    const teval::ValueRange& bands = *teval::snow::IceFirnTable().Find("numElevBands");
    // every glacier keeps its own bands
    const double glaciers = static_cast<double>(glacierList->Records().size());
    glacierBandPlan.Take(msg, glaciers * numElevBands * sizeof(teval::snow::GlacierElevationBand),
                         "memory allocation error in " + ModuleName + ": the elevation bands of " +
                             teval::RangeNumber(glaciers) + " glaciers",
                         bands, numElevBands, errcode::Memory);
    teval::SizedAllocation(
        bands, numElevBands,
        [&] { glacierList->SetUp(WholeGlacierGrids()); }, [&] { ThrowMemoryError(errcode::Memory); });
}

void schneemodellklasse::JudgeElevationBands() const {
    if (numElevBands <= 1 || !glacierGrid || !glacierCodes) return;
    // the widest elevation span of a glacier's cells: bands narrower than a centimetre of it hold no
    // cell of their own, and every band costs time at each yearly evaluation
    std::map<int, std::pair<double, double>> spans;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (glacierZone[r][c] == nodata || !(glacierCodes[r][c] > 0)) continue;
            const double e = glacierElevation[r][c];
            if (e == nodata || !std::isfinite(e)) continue;
            auto it = spans.emplace(static_cast<int>(glacierCodes[r][c]), std::make_pair(e, e)).first;
            it->second.first = std::min(it->second.first, e);
            it->second.second = std::max(it->second.second, e);
        }
    if (spans.empty()) return;
    std::pair<double, double> widest = spans.begin()->second;
    for (const auto& entry : spans)
        if (entry.second.second - entry.second.first > widest.second - widest.first) widest = entry.second;
    const double centimetres = std::floor((widest.second - widest.first) * 100);
    if (numElevBands <= std::max(centimetres, 1.0)) return;
    *msg << "WARNING: " << elevBandsPlace << ": numElevBands = " << numElevBands
         << " is more bands than the glaciers' elevation range can use: the widest glacier spans "
         << teval::RangeNumber(widest.second - widest.first) << " m (" << teval::RangeNumber(widest.first) << " to "
         << teval::RangeNumber(widest.second) << " m), " << teval::RangeNumber(centimetres)
         << " cm; a band narrower than a centimetre holds no cell of its own and costs time at every yearly "
            "evaluation: give at most "
         << teval::RangeNumber(std::max(centimetres, 1.0)) << "[end-entry]";
}

void schneemodellklasse::JudgeBand0Weight() const {
    if (extraWeightFactorBand0 <= 0 || !glacierList || glacierList->Records().empty()) return;
    // every cycle distributes band 0 once in each of its numElevBands sweeps and the weight's times more;
    // without the weight the largest band count admitted costs that many of them
    const unsigned long long distributions = static_cast<unsigned long long>(std::max(numElevBands, 1)) *
                                             (1ULL + static_cast<unsigned long long>(extraWeightFactorBand0));
    const double admitted = teval::snow::IceFirnTable().Find("numElevBands")->Valid().Range().hi;
    if (static_cast<double>(distributions) <= admitted) return;
    *msg << "WARNING: " << elevBandsPlace << ": extraWeightFactorBand0 = " << extraWeightFactorBand0
         << " with numElevBands = " << numElevBands << " distributes band 0 of a glacier " << numElevBands << " x (1 + "
         << extraWeightFactorBand0 << ") = " << distributions
         << " times in each cycle of the yearly evaluation, more than the " << teval::RangeNumber(admitted)
         << " times the largest band count costs without the weight: each is a pass over the band's cells, and a "
            "glacier may take 31 cycles a year; a smaller weight makes the evaluation shorter"
         << "[end-entry]";
}

void schneemodellklasse::BuildGlacierList() {
    if (!glacierList) return;
    glacierList->Clear();
    if (!glacierGrid || !teval::snow::DynamicGlacierMethod(glacierMethod)) return;
    glacierList->Build(WholeGlacierGrids());
}

void schneemodellklasse::UpdateGlacierList(int code, int widen) {
    if (glacierList) glacierList->Update(WholeGlacierGrids(), code, widen != 0);
}

void schneemodellklasse::AssignCellsToBands(int code) {
    if (glacierList) glacierList->AssignCellsToBands(WholeGlacierGrids(), code);
}

void schneemodellklasse::GrowGlacierIntoNeighbours(int code) {
    if (glacierList) glacierList->GrowIntoNeighbours(WholeGlacierGrids(), code);
}

void schneemodellklasse::Glacierbalance() {
    if (glacierList) glacierList->Balance(WholeGlacierGrids());
}

void schneemodellklasse::SpreadLostMassBalance(int code) {
    if (!glacierList || !glacierGrid || !teval::snow::DynamicGlacierMethod(glacierMethod)) return;
    glacierList->SpreadLostMassBalance(WholeGlacierGrids(), code);
}

void schneemodellklasse::RebuildGlacierShares() {
    const std::size_t n = shares.size();
    std::vector<double> sums(2 * n, 0.0);
    if (Rank == 0) {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int k = SubbasinIndexOf(glacierZone[r][c]);
                if (k < 0 || !shares[static_cast<std::size_t>(k)].flag) continue;
                const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
                sums[2 * static_cast<std::size_t>(k)] += g;
                sums[2 * static_cast<std::size_t>(k) + 1] += 1 - g;
            }
    }
    teval::parallel::BroadcastDoubles(sums.data(), static_cast<int>(sums.size()));
    // the flags never change: a subbasin gets glacier storages only from its glacier at set-up
    for (std::size_t k = 0; k < n; ++k)
        if (shares[k].flag) {
            shares[k].glacier = sums[2 * k];
            shares[k].free = sums[2 * k + 1];
        }
}

void schneemodellklasse::AnnualGlacierUpdate() {
    const bool glacierStores = gTotalG.grid != nullptr;
    // 1. deep snow becomes glacier, the firn ages by a year
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            double& t = gTotal.grid[r][c];
            double& l = gLiquid.grid[r][c];
            double& s = gSolid.grid[r][c];
            double g = glacierGrid[r][c];
            const bool glacierCell = g > 0;
            if (!glacierCell && !(t > maxSnowPackToCreateGlacier)) continue;
            if (!glacierCell) {
                if (glacierCodes[r][c] < 0)
                    glacierCodes[r][c] = -1;
                else
                    gCodesOld.grid[r][c] = glacierCodes[r][c];
                g = relSizeNewGlacier;
                glacierGrid[r][c] = g;
                gCellsOld.grid[r][c] = g;
                if (glacierStores) {
                    gTotalG.grid[r][c] = t;
                    gLiquidG.grid[r][c] = l;
                    gSolidG.grid[r][c] = s;
                }
            }
            if (g < 1 || !glacierCell) {
                if (t > maxSnowPackToCreateGlacier && glacierStores) {
                    const double e = t - maxSnowPackToCreateGlacier;
                    teval::snow::SnowStores freePart{t, s, l};
                    teval::snow::SnowStores glacierPart{gTotalG.grid[r][c], gSolidG.grid[r][c], gLiquidG.grid[r][c]};
                    // per glacierized area: what the glacier part gains
                    gGmb.grid[r][c] +=
                        teval::snow::MoveSnowOntoGlacier(g, maxSnowPackToCreateGlacier, freePart, glacierPart);
                    t = freePart.total;
                    s = freePart.solid;
                    l = freePart.liquid;
                    gTotalG.grid[r][c] = glacierPart.total;
                    gSolidG.grid[r][c] = glacierPart.solid;
                    gLiquidG.grid[r][c] = glacierPart.liquid;
                    if (layeredSnow) ChangeLayeredSnow(r, c, 0, 1.0, -e, 0, 0);
                }
            } else {
                t = l = s = 0;
            }
            if (glacierCell) gCodesOld.grid[r][c] = glacierCodes[r][c];
            double* levels = firnStack[r][c];
            // a new glacier cell starts its firn with this year's layer only
            if (!glacierCell)
                for (int k = 1; k <= firnLevels; ++k) levels[k] = 0;
            double& young = glacierStores ? gTotalG.grid[r][c] : t;
            const double total = teval::snow::AgeFirn(levels, firnLevels, young, nodata);
            gFirnTotal.grid[r][c] = total;
            if (glacierStores) {
                gTotalG.grid[r][c] = gSolidG.grid[r][c] = gLiquidG.grid[r][c] = 0;
            } else {
                t = s = l = 0;
            }
            if (!glacierCell) gGmb.grid[r][c] = gGmbOld.grid[r][c] = total;
        }
    // 2. whole grids on process 0
    const int shareIndex = GetGridIndex("GlacierizedCells");
    const int codesIndex = GetGridIndex("GlacierCodes");
    for (OwnGrid* g : {&gCellsOld, &gCodesOld, &gGmb, &gGmbOld, &gFirnTotal}) MPIGatherGrid(g->index, g->grid);
    MPIGatherStack(gFirnTotal.index, firnStack);
    MPIGatherGrid(shareIndex, nullptr);
    MPIGatherGrid(codesIndex, nullptr);
    // 3. area change and the spreading of the lost area's mass balance
    if (Rank == 0) {
        Glacierbalance();
        SpreadLostMassBalance(-1);
    }
    // 4. back to the processes
    MPIScatterGrid(shareIndex, nullptr);
    MPIScatterGrid(codesIndex, nullptr);
    MPIScatterGrid(gGmb.index, gGmb.grid);
    MPIScatterGrid(gGmbOld.index, gGmbOld.grid);
    MPIScatterGrid(gCodesOld.index, gCodesOld.grid);  // new glacier cells take their code here
    MPIScatterStack(gFirnTotal.index, firnStack, firnLevels);
    for (int r = std::max(FirstRow, firnStackFirst); r <= std::min(LastRow, firnStackLast); ++r)
        for (int c = 1; c <= ncols; ++c) gFirnTotal.grid[r][c] = firnStack[r][c][0];
    // 5.
    if (msg)
        *msg << "DEBUG: glaciers changed, updating glaicerlist now..."
             << "[end-entry]";
    // 6.
    RebuildGlacierShares();
    // 7. the year's balance is the reference of the next; cells outside the model keep no value, so
    // that the grids written at the end read back as they were
    for (int r = std::max(FirstRow, gGmb.first); r <= std::min(LastRow, gGmb.last); ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (subbasinGrid[r][c] == nodata) {
                gGmb.grid[r][c] = gGmbOld.grid[r][c] = nodata;
            } else if (!(glacierGrid[r][c] > 0)) {
                gGmb.grid[r][c] = 0;
                gGmbOld.grid[r][c] = 0;
            } else {
                gGmbOld.grid[r][c] = gGmb.grid[r][c];
            }
        }
}
