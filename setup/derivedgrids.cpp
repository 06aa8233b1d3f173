// Grids derived from the standard grids once the codes are table indices: the land-use layer
// grids, the soil grids of the TOPMODEL build, slope and aspect, and the glacier-grid notice.
#include <cmath>

#include "framework/gridformat.h"
#include "framework/rowteam.h"
#include "setup/defltuzr.h"

namespace {
// Degrees per radian: std::atan answers in radians, while slope angle and aspect are stored in
// degrees.
constexpr double kDegrees = 57.29577951307855;
}  // namespace

// Looks up the code of one layer for a land-use cell. Two different values mark a miss: nodata
// where the cell holds no table index, -9999 where the land use exists but has no such layer. With
// two layers in the entry, layer 3 gives -9999.
double defaultini::LayerCode(double landuseValue, int layer) const {
    // after the code check a domain cell holds an index of the multilayer table
    const double count = static_cast<double>(MultiLayerTable.size()) - 1;
    // Entry 0 is never addressed, so a table of size 3 takes values from 1 up to but not including
    // 3, and 2.7 is cut to entry 2. Writing the test as a negation also sends NaN to nodata,
    // before the cast to an index.
    if (!(landuseValue >= 1 && landuseValue < count + 1)) return nodata;
    const MultiLayerLanduseEntry& e = MultiLayerTable[static_cast<std::size_t>(landuseValue)];
    // The layer count and the length of the vector are tested separately, because the layer number
    // is used directly as the subscript below.
    if (e.LanduseLayerCount < layer || layer >= static_cast<int>(e.Landuse_Layers.size())) return -9999;
    return e.Landuse_Layers[static_cast<std::size_t>(layer)];
}

// With one process, or without a region grid, every cell counts as owned. Otherwise the region
// grid holds the rank that owns the cell.
bool defaultini::OwnsCell(int r, int c) const {
    return ProcessCount <= 1 || !MPIRegions || static_cast<int>(MPIRegions[r][c]) == Rank;
}

// Builds one registered grid per land-use layer, named landuse1, landuse2 and so on. Slot 0 of
// LanduseLayers is the land-use grid itself, so slot k matches layer k. Without a land-use grid
// the slots stay null, which RebuildLanduseLayers checks before it writes.
void defaultini::MakeLanduseLayerGrids() {
    LanduseLayers.clear();
    const int n = MultiLayerTable.size() > 1 ? MultiLayerTable[1].LanduseLayerCount : 0;
    LanduseLayers.assign(static_cast<std::size_t>(n) + 1, nullptr);
    const int landuse = FindGridIndex("landuse", 0);
    double** lu = landuse > 0 ? (*Registry)[landuse].Grid : nullptr;
    LanduseLayers[0] = lu;
    if (!lu) return;
    int first = 1, last = nrows;
    // The same bounds go to the allocation and to the fill loop, so they have to be settled before
    // the first grid is registered.
    GridWindow(first, last);
    double** zone = (*Registry)[1].Grid;
    for (int k = 1; k <= n; ++k) {
        const std::string name = "landuse" + std::to_string(k);
        const int index = TakeFreeEntry("no free grid found in memory (at position 1000)\n");
        double** g = RegisterOwnedGrid(index, name, name, 0, first, last);
        LanduseLayers[static_cast<std::size_t>(k)] = g;
        // Cells outside the domain or owned by another process get nodata here. The halo exchange
        // has to follow the fill, since it works on the finished values.
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c)
                g[r][c] = zone[r][c] > nodata && OwnsCell(r, c) ? LayerCode(lu[r][c], k) : nodata;
        ExchangeHalo(index, g);
        ++StandardGridCount;
    }
}

// Refills the grids made by MakeLanduseLayerGrids from the current land-use codes, without
// registering or allocating anything. Only cells inside the row extents are rewritten; the others
// keep their values.
void defaultini::RebuildLanduseLayers() {
    // all entries have the layer count of the first; a one-entry table has no second
    const int n = MultiLayerTable.size() > 1 ? MultiLayerTable[1].LanduseLayerCount : 0;
    double** lu = LanduseLayers.empty() ? nullptr : LanduseLayers[0];
    if (!lu) return;
    double** zone = (*Registry)[1].Grid;
    // The second limit keeps k inside LanduseLayers if the table now has more layers than when the
    // grids were made.
    for (int k = 1; k <= n && k < static_cast<int>(LanduseLayers.size()); ++k) {
        double** g = LanduseLayers[static_cast<std::size_t>(k)];
        if (!g) continue;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c)
                g[r][c] = zone[r][c] > nodata && OwnsCell(r, c) ? LayerCode(lu[r][c], k) : nodata;
        // A grid that is not found by name is passed on with index -1 instead of 0 or less.
        const int index = FindGridIndex("landuse" + std::to_string(k), 0);
        ExchangeHalo(index > 0 ? index : -1, g);
    }
}

// Provides the three soil grids of the TOPMODEL build. A grid already in the registry is used as
// it is; a missing one is computed from the soil table and written. Without a soil grid the three
// indices stay 0.
void defaultini::make_nFK_kWert_and_Na() {
    SoilMoistureIndex = ConductivityIndex = PorosityIndex = 0;
    const int soil = FindGridIndex("soil_types", 0);
    if (soil <= 0) return;
    const std::string soilFile = (*Registry)[soil].FileName.value_or(std::string());
    double** types = (*Registry)[soil].Grid;
    double** zone = (*Registry)[1].Grid;
    const int soilCount = static_cast<int>(SoilTable.size()) - 1;
    // the soil table entry of a cell; null where the cell holds no index of the table
    auto entryAt = [&](int r, int c) -> const SoilTableEntry* {
        const double v = types[r][c];
        // The same range rule as in LayerCode: with 12 soils, 12.9 still means entry 12, while 0,
        // 13 and NaN give no entry.
        if (!(v >= 1 && v < soilCount + 1.0)) return nullptr;
        return &SoilTable[static_cast<std::size_t>(v)];
    };
    // The index is passed by reference, so it ends up naming either the grid found or the one
    // created here. The early return keeps a grid that was supplied from being overwritten or
    // written out again.
    auto make = [&](const char* name, const char* ending, const std::string& fullText, int& index, auto&& value) {
        index = FindGridIndex(name, 0);
        if (index > 0) return;
        double** g = CreateDerivedGrid(name, soilFile, ending, ending, 1, nrows, index, fullText);
        for (int r = 1; r <= nrows; ++r)
            for (int c = RowExtents[r].first; c <= RowExtents[r].last; ++c) g[r][c] = value(r, c);
        WriteGridOnce(index);
    };
    // the root depth of land-use layer 1 comes with the land-use parameters; without it the set-up
    // stops with the grid named
    double** root =
        FindGridIndex("available_soil_moisture", 0) > 0 ? nullptr : (*Registry)[GetGridIndex("root_depth1")].Grid;
    // The product of field capacity, root depth and 10: an FCap of 30 with a root depth of 0.5
    // gives 150. The root pointer is null only when this grid already exists, and then the formula
    // is not run.
    make("available_soil_moisture", ".intern.fk", "no free grid found in memory (at position 1000", SoilMoistureIndex,
         [&](int r, int c) {
             const SoilTableEntry* s = entryAt(r, c);
             return zone[r][c] > nodata && s && root ? s->FCap * root[r][c] * 10 : nodata;
         });
    make("hydraulic_conductivity", ".intern.k", "no free grid found in memeory (at position 1000)", ConductivityIndex,
         [&](int r, int c) {
             const SoilTableEntry* s = entryAt(r, c);
             return zone[r][c] != nodata && s ? s->ksat_topmodel : nodata;
         });
    // The table value is scaled by one hundredth, so an mSB of 25 is stored as 0.25.
    make("fillable_porosity", ".intern.na", "no free grid found in memeory (at position 1000)", PorosityIndex,
         [&](int r, int c) {
             const SoilTableEntry* s = entryAt(r, c);
             return zone[r][c] != nodata && s ? s->mSB * 0.01 : nodata;
         });
}

// Finds or computes slope angle and aspect. Each grid is handled on its own, so one can be
// supplied while the other is derived from the elevation model.
void defaultini::make_Slope_and_Aspect() {
    SlopeAngleIndex = SlopeAspectIndex = 0;
    SlopeAngle = SlopeAspect = nullptr;
    const int dem = FindGridIndex("[elevation_model]", 0);
    if (dem <= 0) return;
    SlopeAspectIndex = FindGridIndex("slope_aspect", 0);
    SlopeAngleIndex = FindGridIndex("slope_angle", 0);
    if (SlopeAspectIndex > 0) SlopeAspect = (*Registry)[SlopeAspectIndex].Grid;
    if (SlopeAngleIndex > 0) SlopeAngle = (*Registry)[SlopeAngleIndex].Grid;
    if (SlopeAspectIndex > 0 && SlopeAngleIndex > 0) return;

    int first = 1, last = nrows;
    GridWindow(first, last);
    const std::string demFile = (*Registry)[dem].FileName.value_or(std::string());
    // These two stay null for a grid that was found, and every later step tests them, so only
    // grids created here are filled, scattered and written.
    double** angle = nullptr;
    double** aspect = nullptr;
    if (SlopeAngleIndex <= 0)
        SlopeAngle = angle = CreateDerivedGrid("slope_angle", demFile, ".intern.sl", ".intern.sl", first, last,
                                               SlopeAngleIndex, "no free grid found in memeory (at position 1000)");
    if (SlopeAspectIndex <= 0)
        SlopeAspect = aspect = CreateDerivedGrid("slope_aspect", demFile, ".intern.ex", ".intern.ex", first, last,
                                                 SlopeAspectIndex, "no free grid left (at position 1000)\n");
    if (msg)
        *msg << "calculating the lokal topography (aspect, slope ...).. "
             << "[end-entry]";

    // process 0 holds the whole elevation model: it computes every cell and hands the other processes
    // their strips, so the gap filling and the strip borders give the values of one process
    const bool compute = Rank == 0;
    double** Z = (*Registry)[dem].Grid;
    // The outermost rows and columns lack one of the four neighbours, so they start as nodata and
    // are left to the gap filling.
    for (double** g : {angle, aspect}) {
        if (!compute) break;
        if (!g) continue;
        for (int r = first; r <= last; ++r) {
            if (r == 1 || r == nrows) {
                for (int c = 1; c <= ncols; ++c) g[r][c] = nodata;
            } else {
                g[r][1] = g[r][ncols] = nodata;
            }
        }
    }
    // The left and right neighbours, like the upper and lower ones, lie two cell widths apart.
    const double d = 2 * cellsize;
    // cells are independent here; the gap filling below depends on the order and stays serial
#pragma omp parallel for schedule(static) if (static_cast <long long>(last - first + 1) * ncols > teval::kParallelCells) num_threads(teval::TeamSize(static_cast<long long>(last - first + 1) * ncols))
    for (int r = first + 1; r <= last - 1; ++r) {
        // An OpenMP loop cannot be left with break, so the other processes skip each row instead.
        if (!compute) continue;
        for (int c = 2; c <= ncols - 1; ++c) {
            double a = nodata, x = nodata;
            if (Z[r - 1][c] != nodata && Z[r][c - 1] != nodata && Z[r][c + 1] != nodata && Z[r + 1][c] != nodata) {
                // With a cell size of 100, a right neighbour at 510 and a left one at 490 give dx
                // = 20 / 200 = 0.1. A positive dy means the ground rises towards row r - 1.
                const double dx = (Z[r][c + 1] - Z[r][c - 1]) / d;
                const double dy = (Z[r - 1][c] - Z[r + 1][c]) / d;
                SlopeAndAspect(dx, dy, a, x);
            }
            if (angle) angle[r][c] = a;
            if (aspect) aspect[r][c] = x;
        }
    }
    // The second pass tries again where the first left nodata, and can then draw on values filled
    // meanwhile. Cells without an elevation stay nodata.
    for (int pass = 0; pass < 2 && compute; ++pass) {
        for (int r = first; r <= last; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (Z[r][c] == nodata) continue;
                if (aspect && aspect[r][c] == nodata) FillNodataCell(r, c, aspect);
                if (angle && angle[r][c] == nodata) FillNodataCell(r, c, angle);
            }
        }
    }
    // The scatter comes first, because the other processes have computed nothing so far; the halo
    // exchange and the output need their strips in place.
    if (aspect) {
        MPIScatterGrid(SlopeAspectIndex, aspect);
        ExchangeHalo(SlopeAspectIndex, aspect);
        WriteGridOnce(SlopeAspectIndex);
    }
    if (angle) {
        MPIScatterGrid(SlopeAngleIndex, angle);
        ExchangeHalo(SlopeAngleIndex, angle);
        WriteGridOnce(SlopeAngleIndex);
    }
}

// The aspect is the downhill direction, clockwise from the side of row r - 1. With dx = 0.1 and dy
// = 0 the angle is about 5.7 degrees and the aspect 270, facing left; dx = dy > 0 gives 270 - 45 =
// 225.
void defaultini::SlopeAndAspect(double dx, double dy, double& angle, double& aspect) {
    // Zevenbergen and Thorne (1987): gradients from the four direct neighbours
    angle = dx == 0 && dy == 0 ? 0 : std::atan(std::sqrt(dx * dx + dy * dy)) * kDegrees;
    // Handled apart to avoid dividing by zero below. Flat ground also ends here and gets aspect 0.
    if (dx == 0)
        aspect = dy > 0 ? 180 : 0;
    else
        aspect = (dx / std::fabs(dx)) * 90 + 180 - kDegrees * std::atan(dy / dx);
}

// Only reports; the set-up goes on without the grid. The scan ends at the first entry without a
// file name, so the position in the message is that entry, or kRegistryFull if none was free.
void defaultini::check_ice_firn_grid() {
    int i = 1;
    for (; i < kRegistryFull; ++i) {
        const GridRegistryEntry& e = (*Registry)[i];
        if (!e.FileName) break;
        if (e.Name && *e.Name == "ice_firn") return;
    }
    if (msg) *msg << "INFO: ice-grid not found in memory (at position " << i << ")[end-entry]";
}
