// Soil heat transfer inside the cell solver: per cell a trial step decides the heat sub-steps of the
// model step, per water sub-step the temperatures advance before the Richards iteration, and at the
// end of the cell the profile, its unfrozen fractions and the thaw depth are stored.
#include "unsatzone/unsatzon_cellheat.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"
#include "unsatzone/unsatzon_dump.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {
constexpr double kGlacierLapse = 0.7 / 100;  // K per m of the bottom of layer 1
}

// All work vectors are slices of the one allocation in store, and each pointer is moved to its
// layer 0 so that negative indices reach the levels above. With n = 10 and nsnow = 0 a slice has
// 13 values: index -1 is its first, index 11 its last. The pointers hold only as long as store is
// not resized.
CellHeatWork::CellHeatWork(int n, int nsnow) {
    // every vector covers layers -nsnow - 1 .. n + 1
    const std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(nsnow) + 3;
    // Must equal the number of take() calls below; one more call without raising it would hand out
    // a slice behind the end of store.
    constexpr int kVectors = 21;
    store.assign(len * kVectors, 0.0);
    int next = 0;
    auto take = [&]() {
        return store.data() + len * static_cast<std::size_t>(next++) + 1 + static_cast<std::size_t>(nsnow);
    };
    col.n = n;
    col.T = take();
    col.Tw = take();
    col.fu = take();
    col.dfu = take();
    col.lambda = take();
    col.C = take();
    col.q = take();
    col.dT = take();
    col.A = take();
    col.B = take();
    col.Cs = take();
    col.D = take();
    col.X = take();
    col.memoTheta = take();
    col.memoFu = take();
    col.memoLambda = take();
    col.memoSolid = take();
    col.memoDepressionTheta = take();
    col.memoDepression = take();
    qw = take();
    Tf = take();
    // The advection reads the same vector KeepWaterFluxes writes, so new fluxes reach the next
    // heat sub-step without binding again.
    adv.qw = qw;
}

bool LoadCellHeat(const CellHeatGrids& g, CellHeatWork& w, int r, int c, const SoilTableEntry& soil,
                  const ThermalPowers* powers, double* dz, double* theta, double* thetaRes, double nf) {
    // Heat is off until the whole cell has loaded, so each early return below turns the later run,
    // store and dump calls for this cell into no-ops.
    w.on = false;
    const double nd = g.nodata;
    if (!g.T || !g.Tair || !g.Tlow || !powers) return false;
    const double Tair = g.Tair[r][c], Tlow = g.Tlow[r][c];
    const double* Ts = g.T[r][c];
    if (Tair == nd || Tlow == nd) return false;
    HeatColumn& h = w.col;
    // Levels 1..n are tested; level 0 is loaded below without a test.
    for (int k = 1; k <= h.n; ++k)
        if (Ts[k] == nd) return false;  // never initialised: the column has no profile to advance
    h.top = 1;
    h.nsnow = 0;
    h.soil = &soil;
    h.soilPowers = powers;
    // The column points at the solver's own vectors instead of copying them, so HeatProperties
    // sees the water contents as the solver changes them.
    h.dz = dz;
    h.theta = theta;
    h.thetaRes = thetaRes;
    // The work is reused from cell to cell, and conductivities remembered for the previous cell
    // must not serve this one.
    ForgetConductivities(h);
    const double* se = g.SE ? g.SE[r][c] : nullptr;
    for (int k = 0; k <= h.n; ++k) {
        h.T[k] = Ts[k];
        // Without a stored stack the cell starts wholly unfrozen.
        h.fu[k] = se ? se[k] : 1.0;
        // There is no Richards solution for this cell yet, so its first heat sub-steps must not
        // see the fluxes of the cell before.
        w.qw[k] = 0;
    }
    // Level n + 1 lies outside the loop above, and KeepWaterFluxes stops at n, so it stays zero
    // for the whole cell.
    w.qw[h.n + 1] = 0;
    w.b = HeatBoundary{};
    w.b.Tair = Tair;
    w.b.Ts = Tair;
    w.b.nf = nf;
    w.b.Tlow = Tlow;
    // A grid alone is not enough: a cell with nodata in it counts as having no given flux.
    w.b.fluxGiven = g.flux != nullptr && g.flux[r][c] != nd;
    w.b.F = w.b.fluxGiven ? g.flux[r][c] : 0.0;
    // macropore water takes the air's temperature, melt water under snow 0 °C
    w.adv.Tin = g.snowSolid && g.snowSolid[r][c] > 0 ? 0.0 : Tair;
    // Placeholders until CoupleCellHeat has run; with dth still 0 RunCellHeat would not advance
    // the time.
    w.perWater = 1;
    w.nh = 0;
    w.dth = 0;
    w.on = true;
    return true;
}

// Needs a loaded cell. The properties come first because the trial step works on them, and it
// covers the whole model step, not a water sub-step.
int TrialCellHeat(const CellHeatGrids& g, CellHeatWork& w) {
    HeatProperties(w.col, *g.p);
    return TrialHeatSubSteps(w.col, *g.p, w.b, g.stepSeconds);
}

// Comes after TrialCellHeat and before the first RunCellHeat. The caller must go on with the nw
// handed back, since perWater belongs to that count.
void CoupleCellHeat(const CellHeatGrids& g, CellHeatWork& w, int nh, int& nw) {
    const HeatWaterSteps s = CoupleHeatSubSteps(nh, nw);
    nw = s.nw;
    w.perWater = s.perWater;
    w.nh = s.nh;
    // The length follows from the coupled count, not from the nh passed in: 3600 s with s.nh = 12
    // give 300 s.
    w.dth = g.subSeconds / s.nh;
}

void RunCellHeat(const CellHeatGrids& g, CellHeatWork& w, const double* macro, int, int) {
    if (!w.on) return;
    w.adv.macro = macro;
    for (int i = 0; i < w.perWater; ++i) {
        // Each sub-step changes the temperatures, so the properties are worked out anew before the
        // next one.
        HeatProperties(w.col, *g.p);
        HeatSubStep(w.col, *g.p, w.b, w.dth, &w.adv);
    }
}

// Called after the Richards solution of a water sub-step. The heat runs before that solution, so
// the advected heat lags the water by one water sub-step.
void KeepWaterFluxes(CellHeatWork& w, const double* q) {
    if (!w.on) return;
    for (int k = -w.col.nsnow; k <= w.col.n; ++k) w.qw[k] = q[k];
}

void StoreCellHeat(const CellHeatGrids& g, CellHeatWork& w, int r, int c, const SoilTableEntry& soil,
                   const double* hgeo) {
    if (!w.on) return;
    const HeatColumn& h = w.col;
    const int n = h.n;
    // Recognises the soil by its address, so Tf is kept as long as cells of the same table entry
    // and level follow each other.
    if (w.tfSoil != &soil || w.tfLevel != g.p->seForStat) {
        for (int i = 1; i <= n; ++i) {
            // Layers below the last one described take its table: with LayerCount = 3, layer 5
            // reads table 3. A table that is not there is replaced by an empty one.
            const auto l = static_cast<std::size_t>(std::min(i, soil.LayerCount));
            static const std::vector<double> kNone;
            const std::vector<double>& u = l < soil.UnfrozenTable.size() ? soil.UnfrozenTable[l] : kNone;
            w.Tf[i] = FreezingTemperature(u, g.p->seForStat);
        }
        w.Tf[0] = w.Tf[1];
        w.tfSoil = &soil;
        w.tfLevel = g.p->seForStat;
    }
    if (g.thaw) g.thaw[r][c] = ThawDepth(n, h.T, w.Tf, hgeo, w.b.Tlow);
    double* T = g.T[r][c];
    double* se = g.SE ? g.SE[r][c] : nullptr;
    // Only levels 1..n are written back; level 0 of the stack keeps its value.
    for (int k = 1; k <= n; ++k) {
        T[k] = h.T[k];
        if (se) se[k] = h.fu[k];
    }
}

void HeatIntoDumpStart(const CellHeatWork& w, DumpStart& s) {
    if (!w.on) return;
    const HeatColumn& h = w.col;
    // The order of this list matches the one in HeatIntoDumpCheck; a change to one has to be made
    // in both.
    s.heat = {h.fu, h.T, h.lambda, h.dfu, h.C, h.q, h.Tw};
    s.heatStep = w.dth;
    s.heatSubsteps = w.nh;
    s.heatPerWater = w.perWater;
    s.airTemperature = w.b.Tair;
    s.surfaceTemperature = w.b.Ts;
}

void HeatIntoDumpCheck(const CellHeatWork& w, const CellDump& d, DumpCheckColumn& c, DumpNow& now) {
    if (!w.on) return;
    const HeatColumn& h = w.col;
    c.T = h.T;
    c.Tsaved = d.SavedHeat(kHeatT);
    // With nf = 0.5 and a surface temperature of -10 °C the value above the top is -5 °C.
    c.surface = w.b.nf * w.b.Ts;
    c.lower = w.b.Tlow;
    now.heat = {h.fu, h.T, h.lambda, h.dfu, h.C, h.q, h.Tw};
    now.surfaceTemperature = w.b.Ts;
}

// Distance is counted in rings, the larger of row and column offset, so a donor at (+3, +3) wins
// over one at (+4, 0). Within a ring the lowest row wins, then the lowest column. BindCellHeat and
// GlacierCellTemperatures both rely on getting the same answer for the same cell.
std::ptrdiff_t NearestDonor(const CellHeatGrids& g, int r, int c) {
    // While anyDonor is false the donor vector may be empty, so it must not be indexed.
    if (!g.anyDonor || r < g.firstRow || r > g.lastRow) return -1;
    const int rows = g.lastRow - g.firstRow + 1;
    // No cell of the grid is farther away than this, so the search ends even if nothing is found.
    const int reach = std::max(rows, g.ncols);
    for (int d = 1; d <= reach; ++d) {
        const int r0 = std::max(r - d, g.firstRow), r1 = std::min(r + d, g.lastRow);
        const int c0 = std::max(c - d, 1), c1 = std::min(c + d, g.ncols);
        for (int rr = r0; rr <= r1; ++rr) {
            // Tested on the true offset: a row that was only clipped to the grid's edge is not an
            // edge of the ring, and just its two end columns count.
            const bool edgeRow = std::abs(rr - r) == d;
            for (int cc = c0; cc <= c1; ++cc) {
                if (!edgeRow && std::abs(cc - c) != d) continue;  // inside the ring
                // Columns count from 1: with firstRow = 1 and ncols = 100, row 3 and column 5 give
                // 204.
                const auto i = static_cast<std::ptrdiff_t>(rr - g.firstRow) * g.ncols + (cc - 1);
                if (g.donor[static_cast<std::size_t>(i)] != 0) return i;
            }
        }
    }
    return -1;
}

bool GlacierCellTemperatures(const CellHeatGrids& g, int r, int c, double* T, const double* hgeo) {
    const std::ptrdiff_t i = NearestDonor(g, r, c);
    if (i < 0) return false;
    const int copy = g.donor[static_cast<std::size_t>(i)] - 1;
    // Also catches a donor marked -1, which has no copy; T is left untouched.
    if (copy < 0) return false;  // the set-up of the loop copies the profile of every glacier cell's donor
    const auto levels = static_cast<std::size_t>(g.n) + 1;
    const double* Tn = &g.copyT[static_cast<std::size_t>(copy) * levels];
    // A cell higher than its donor gets colder: donor at 2500 m, cell at 2700 m, 0.007 * -200 =
    // -1.4 K.
    const double shift = kGlacierLapse * (g.copyH[static_cast<std::size_t>(copy)] - hgeo[1]);
    for (int k = 0; k <= g.n; ++k) {
        const double t = Tn[static_cast<std::size_t>(k)];
        // A missing value stays exactly nodata, since a shifted one would no longer be recognised.
        T[k] = t == g.nodata ? t : t + shift;
    }
    return true;
}

}  // namespace teval::unsatzone

using namespace teval::unsatzone;

// Fills h with pointers to the model's grids, not copies, and then prepares the donors. With more
// than one process it contains collective calls, so every process has to call it.
void unsatzonmodellklasse::BindCellHeat(CellHeatGrids& h, int day, int month, int year) {
    h.p = &cfg.heat;
    h.T = gTemper ? gTemper->stack : nullptr;
    if (const int i = FindGridIndex("Soil_SE_Stack")) h.SE = (*Registry)[i].Stack;
    h.Tair = temperature;
    h.Tlow = LowerBoundaryTemperature();
    h.flux = heatFlux;
    if (const int i = FindGridIndex("ThawDepthTMod")) h.thaw = (*Registry)[i].Grid;
    h.snowSolid = snowSolid;
    h.nodata = nodata;
    h.stepSeconds = 60.0 * timestep;
    h.subSeconds = timestep / std::max(1, subStepCount) * 60.0;
    h.day = day;
    h.month = month;
    h.year = year;
    h.n = nl;
    h.firstRow = FirstRow;
    h.lastRow = LastRow;
    h.ncols = ncols;
    // Cleared first, so that on each early return below NearestDonor finds nothing from an earlier
    // call.
    h.copyT.clear();
    h.copyH.clear();
    h.donor.clear();
    h.anyDonor = false;
    if (!glacierFraction || !h.T) return;
    // A fully glacierized cell takes the profile of the nearest donor over the whole grid, the one it
    // takes with one process, as it stands before any cell of this call is solved; only when some
    // process holds such a cell. Every process learns where the donors and the glacier cells are
    // (runs of cells per row), works out the same donors taken, and gets only their profiles.
    const auto levels = static_cast<std::size_t>(nl) + 1;
    auto isDonor = [&](int r, int c) {
        // Written as a negated comparison so that a NaN fraction is refused too.
        if (SoilTypeAt(r, c) == 0 || !(glacierFraction[r][c] < 1)) return false;
        const double* T = h.T[r][c];
        for (int k = 1; k <= nl; ++k)
            if (T[k] == nodata) return false;
        return true;
    };
    // (row, first column, last column) of runs of own donors; glacier cells with the row negated. The
    // rows are looked at side by side (every cell's profile is read) and joined in row order; without
    // a glacier cell on any process nothing more is done.
    const long long cellCount = static_cast<long long>(std::max(LastRow - FirstRow + 1, 0)) * ncols;
    const int team = teval::TeamSizeFor(cellCount, kParallelDonorCells);
    // The row buffers outlive the call and are only cleared, so their memory is used again.
    std::vector<std::vector<double>>& rowRuns = donorRuns;
    rowRuns.resize(static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)));
    std::atomic<bool> outOfMemory{false};
    teval::ForEachRowStatic(FirstRow, LastRow, team, [&](int r) {
        std::vector<double>& out = rowRuns[static_cast<std::size_t>(r - FirstRow)];
        out.clear();
        try {
            int donorFrom = 0, glacierFrom = 0;
            // Runs one column past the grid, where own is false, so that a run reaching the last
            // column is closed as well. Donors in columns 3 to 5 of row 7 give {7, 3, 5}, glacier
            // cells there {-7, 3, 5}. Zero can mean "no open run" because columns start at 1.
            for (int c = 1; c <= ncols + 1; ++c) {
                const bool own = c <= ncols && OwnCell(r, c);
                const bool donor = own && isDonor(r, c);
                const bool glacier = own && SoilTypeAt(r, c) != 0 && glacierFraction[r][c] >= 1;
                if (donor && !donorFrom) donorFrom = c;
                if (!donor && donorFrom) {
                    out.insert(out.end(), {static_cast<double>(r), static_cast<double>(donorFrom), c - 1.0});
                    donorFrom = 0;
                }
                if (glacier && !glacierFrom) glacierFrom = c;
                if (!glacier && glacierFrom) {
                    out.insert(out.end(), {-static_cast<double>(r), static_cast<double>(glacierFrom), c - 1.0});
                    glacierFrom = 0;
                }
            }
        } catch (const std::bad_alloc&) {
            // Only noted here; the error is raised after the loop, outside the row team.
            outOfMemory = true;
        }
    });
    if (outOfMemory) ThrowFatal(msg, ModuleName + ": the donors of the glacier cells could not be stored", errcode::Memory);
    int wanted = 0;
    for (const std::vector<double>& row : rowRuns)
        for (std::size_t k = 0; k < row.size() && !wanted; k += 3)
            if (row[k] < 0) wanted = 1;
    // All processes must take the same branch here, because the gathers below need every one of
    // them.
    if (ProcessCount > 1) wanted = teval::parallel::AllReduceMaxInt(wanted);
    if (!wanted) return;
    std::vector<double> runs;
    for (const std::vector<double>& row : rowRuns) runs.insert(runs.end(), row.begin(), row.end());
    AllGatherOrFail(runs, "the donors of the glacier cells");
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    // From here on donor covers the whole grid rather than the process's own rows, and
    // NearestDonor indexes it accordingly.
    h.firstRow = 1;
    h.lastRow = nrows;
    h.donor.assign(cells, 0);
    std::vector<std::pair<int, int>> glacierCells;
    for (std::size_t k = 0; k + 3 <= runs.size(); k += 3) {
        const int r = static_cast<int>(runs[k]), c0 = static_cast<int>(runs[k + 1]), c1 = static_cast<int>(runs[k + 2]);
        if (std::abs(r) < 1 || std::abs(r) > nrows || c0 < 1 || c1 > ncols) continue;
        for (int c = c0; c <= c1; ++c) {
            if (r < 0)
                glacierCells.emplace_back(-r, c);
            else
                h.donor[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols) +
                        static_cast<std::size_t>(c - 1)] = -1;
        }
        if (r > 0) h.anyDonor = true;
    }
    if (!h.anyDonor) return;
    // the donors taken, in cell order on every process, and the profiles of the own ones
    std::vector<std::size_t> taken;
    for (auto [r, c] : glacierCells) {
        const std::ptrdiff_t i = NearestDonor(h, r, c);
        if (i >= 0) taken.push_back(static_cast<std::size_t>(i));
    }
    // Sorted and without duplicates, the position in taken is the same copy number on every
    // process: cells 204, 17, 204 become 17 and 204, copies 0 and 1.
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    const std::size_t per = levels + 2;  // the copy, T at levels 0..n, the height of the bottom of layer 1
    std::vector<double> profiles;
    for (std::size_t k = 0; k < taken.size(); ++k) {
        // Undoes the row-major index: 204 with 100 columns is row 3, column 5.
        const int r = static_cast<int>(taken[k] / static_cast<std::size_t>(ncols)) + 1;
        const int c = static_cast<int>(taken[k] % static_cast<std::size_t>(ncols)) + 1;
        // Each profile is sent by the process that owns the cell.
        if (ProcessCount > 1 && !OwnCell(r, c)) continue;
        // The copy number travels with the profile, so the order in which the processes' parts
        // arrive does not matter.
        profiles.push_back(static_cast<double>(k));
        profiles.insert(profiles.end(), h.T[r][c], h.T[r][c] + levels);
        profiles.push_back(gHgeo->stack[r][c][1]);
    }
    if (ProcessCount > 1) AllGatherOrFail(profiles, "the profiles of the glacier cells' donors");
    h.copyT.assign(taken.size() * levels, nodata);
    h.copyH.assign(taken.size(), 0.0);
    for (std::size_t k = 0; k + per <= profiles.size(); k += per) {
        const auto copy = static_cast<std::size_t>(profiles[k]);
        if (copy >= taken.size()) continue;
        std::copy(profiles.begin() + static_cast<std::ptrdiff_t>(k + 1),
                  profiles.begin() + static_cast<std::ptrdiff_t>(k + 1 + levels),
                  h.copyT.begin() + static_cast<std::ptrdiff_t>(copy * levels));
        h.copyH[copy] = profiles[k + 1 + levels];
        // Set only once a profile has arrived, and stored plus one because 0 means no donor. The
        // entry stays non-zero, so later searches still find the same donor.
        h.donor[taken[copy]] = static_cast<int>(copy) + 1;
    }
}

// Replaces values on every process by the joined values of all: gathered first, then broadcast
// with their count. It is collective, so all processes must reach it in the same order.
void unsatzonmodellklasse::AllGatherOrFail(std::vector<double>& values, const char* what) {
    if (ProcessCount == 1) return;
    namespace par = teval::parallel;
    std::vector<double> all;
    // Taking the largest error code over all processes makes them fail together instead of leaving
    // some waiting in the next broadcast.
    int err = par::AllReduceMaxInt(par::GatherDoubles(values.data(), values.size(), all));
    int64_t count = static_cast<int64_t>(all.size());
    if (err == 0) err = par::AllReduceMaxInt(par::BroadcastInt64s(&count, 1, 0));
    if (err != 0)
        ThrowFatal(msg, std::string("gathering ") + what + " failed: " + par::ErrorText(err),
                   errcode::NonCodeException);
    all.resize(static_cast<std::size_t>(count));
    // The count of a broadcast is an int, so long vectors go in pieces: 600000000 values as twice
    // 268435456 and then 63129088.
    constexpr std::size_t kChunk = 1u << 28;
    for (std::size_t k = 0; k < all.size(); k += kChunk)
        par::BroadcastDoubles(all.data() + k, static_cast<int>(std::min(kChunk, all.size() - k)), 0);
    values.swap(all);
}

double unsatzonmodellklasse::CellNFactor(int r, int c, double Tair, const CellHeatGrids& h) const {
    // These values stand for "not given" and go to SurfaceNFactor as they are when the cell has no
    // usable land use.
    double nfDate = -10000, nfFreezing = -10000, nfThawing = -10000;
    const double code = landuse.size() > 1 && landuse[1] ? landuse[1][r][c] : nodata;
    // Entry 0 is not used as a land use: a table of 20 entries accepts codes 1 to 19. The test
    // also keeps the cast below within the table.
    if (LanduseTable && code >= 1 && code < static_cast<double>(LanduseTable->size())) {
        const LanduseTableEntry& e = (*LanduseTable)[static_cast<std::size_t>(code)];
        nfDate = e.GetNFactorAtDate(nullptr, h.day, h.month, h.year);
        nfFreezing = e.GetNfFreezing();
        nfThawing = e.GetNfThawing();
    }
    return SurfaceNFactor(nfDate, nfFreezing, nfThawing, Tair, *h.p);
}
