// Silting-up model: the bound inputs, the statistics writers, the five grids, the rain input, the
// tracer set-up and the release. The section itself is read in siltingup_section.cpp.
#include "lateral/siltingup.h"

#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "setup/tracerini.h"
#include "tables/multilayer.h"
#include "tables/soiltable.h"

namespace su = teval::lateral::siltingup;

siltingupclass::siltingupclass(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), "SiltingUpModel", 1, true) {
    GuardedConstruction(status, s, "SiltingUpModel", errcode::NonCodeException, "the silting-up model",
                        [&] { ConstructModel(); });
}

// In its own destructor the virtual call reaches this class's DeleteModule. No exception may leave
// here: a destructor is noexcept by default, and one that escaped would end the program.
siltingupclass::~siltingupclass() {
    try {
        DeleteModule();
    } catch (...) {
        // releasing writes the buffered statistics lines; a failure there was reported already
    }
}

// The steps build on each other. layerCount sizes the vectors of BindInputs. ReadSection delivers
// the file names and write codes that MakeWriter and RegisterOwnGrids use, the read-state flag,
// and the parameters PrepareSoilTerms works with.
void siltingupclass::ConstructModel() {
    if (!Registry) return;
    if (!BeginConstruction(std::string("file siltingup, compiled at ") + __DATE__ + " " + __TIME__)) return;
    if (FindGridIndex("GlacierizedCells") || FindGridIndex("GlacierCodes"))
        ThrowFatal(msg,
                   "error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier "
                   "codes and glaciated cell fractions from the grid list",
                   kGlacierActive);
    layerCount = 1;
    // Entry 1 of the table gives the number of layers; without a table, or with a count below 1,
    // one layer remains.
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1)
        layerCount = std::max(1, (*MultiLayerLanduseTable)[1].LanduseLayerCount);
    BindInputs();
    ReadSection();
    MakeWriter(sdispWriter, "Silting_up_disposition_");
    MakeWriter(qdsuWriter, "Direct_Discharge_Silting_Up");
    RegisterOwnGrids();
    PrepareSoilTerms();
}

void siltingupclass::BindInputs() {
    auto bind = [&](const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; };
    if (!zoneGrid) zoneGrid = ZoneGrid();
    elevation = (*Registry)[2].Grid;
    // One entry more than there are layers, so that the layer number is the index: 3 layers give 4
    // entries, filled from landuse1 to landuse3, and entry 0 stays null.
    landuse.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    coverage.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    for (int l = 1; l <= layerCount; ++l) {
        landuse[static_cast<std::size_t>(l)] = bind("landuse" + std::to_string(l));
        coverage[static_cast<std::size_t>(l)] = bind("vegetation_coverage_degree" + std::to_string(l));
    }
    soilTypes = bind("soil_types");
    surfaceStorage = bind("SurfStorSiltingUp");
    if (HruSwitch) {
        HruGrid = bind("HydrologicResponseUnits");
        MasterHruGrid = bind("MasterHydrologicResponseUnits");
    }
}

// The writer gets its own copy of the zone records, entry 0 included; without ZoneRecords the
// entries keep their default values. The statistic receives a raw pointer into w.zones, so the
// vector must not be resized while the statistic is in use.
void siltingupclass::MakeWriter(Writer& w, const std::string& title) {
    w.zones.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
    for (int z = 0; ZoneRecords && z <= ZoneCount; ++z) {
        ZoneRecord& d = w.zones[static_cast<std::size_t>(z)];
        d.zonenwert = ZoneRecords[z].zonenwert;
        d.rel = ZoneRecords[z].rel;
    }
    // Entry 0 of OutputList is left out: {0, 5, 9} becomes {5, 9}. The test for an empty list
    // keeps the start from moving past the end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int status = 0;
    w.stat = std::make_unique<zonalstatistic>(status, msg, RelCellArea, nrows, ncols, w.zones.data(), ZoneCount, w.code,
                                              4, w.file, OutputDirectory, listed, timestep < 60);
    if (status != 0) {
        w.stat.reset();
        ThrowFatal(msg, "error creating the statistics table " + w.file + " of " + ModuleName, errcode::Memory);
    }
    w.stat->WriteHeader(ModuleName, title, Links, LinkCount);
}

// Cells outside the zone grid become nodata and the others 0; without a zone grid every cell
// starts at 0. Only rows FirstRow to LastRow exist, with columns counted from 1.
double** siltingupclass::NewGrid() {
    double** g = matrix(FirstRow, LastRow, 1, ncols, nrows);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = zoneGrid && zoneGrid[r][c] == nodata ? nodata : 0.0;
    return g;
}

void siltingupclass::RegisterOwnGrids() {
    for (OwnGrid* g : {&disposition, &rainPause, &kineticEnergy, &tillageTime, &directRunoff}) {
        // every grid takes an entry found free
        const int index = FindFreeGridIndex();
        if (index < 1 || index >= kRegistryFull)
            ThrowFatal(msg,
                       "no free grid left, allowed number of grids is (contact the author)" +
                           std::to_string(kRegistryFull) + "!",
                       errcode::RegistryFull);
        // directRunoff starts from NewGrid even when the flag is 1; the other four then come from
        // their files.
        if (readStorageGrids == 1 && g != &directRunoff) {
            ReadGridFile(g->file, g->grid, 1, 1, 1, 0, 1, 0, 0, 0);
        } else {
            g->grid = NewGrid();
        }
        RegisterGrid(index, g->file, g->grid, nullptr, 0, g->name, g->writeCode, FirstRow, LastRow);
        // Set only after the registration, because DeleteModule takes an index above 0 to mean an
        // entry it has to release.
        g->index = index;
    }
}

void siltingupclass::PrepareSoilTerms() {
    static const SoilTableEntry kDefaultSoil;
    const std::size_t n = SoilTable ? SoilTable->size() : 0;
    // There is at least one entry, even without a soil table, because SoilOf falls back on entry
    // 0. With a table of 5 entries, entry 0 holds the default soil and 1 to 4 the table's soils.
    soilTerms.assign(std::max<std::size_t>(n, 1), SoilTerms{});
    for (std::size_t i = 0; i < soilTerms.size(); ++i) {
        const SoilTableEntry& e = i >= 1 && i < n ? (*SoilTable)[i] : kDefaultSoil;
        SoilTerms& t = soilTerms[i];
        t.grains = {e.sand, e.silt, e.clay, e.stones1, e.stones2, e.stones3, e.stones4};
        t.dg = su::MeanGrainDiameter(t.grains);
        const auto& p = parameters;
        // parameters holds A to H as p[0] to p[7], so B, C and D are p[1] to p[3]. With the
        // built-in values that is 12.2, 0.52 and -0.64.
        t.finalRate = su::FinalInfiltrationRate(p[1], p[2], p[3], t.dg, e.sand);
        // Z = E (100 sand)^F Dg^G T^H: all but the last factor are the soil's
        t.dispositionFactor = p[4] * std::pow(100 * e.sand, p[5]) * std::pow(t.dg, p[6]);
        // SU_PAR counts from 1 and su from 0: su[0] takes SU_PAR[1], su[9] takes SU_PAR[10].
        for (std::size_t k = 0; k < t.su.size(); ++k) t.su[k] = e.SU_PAR[k + 1];
    }
}

// The grid value is cut to a whole index, 3.7 to 3. Values below 1, values beyond the table and
// NaN, which fails both comparisons, give entry 0.
const siltingupclass::SoilTerms& siltingupclass::SoilOf(double index) const {
    // a cell without a soil of the table takes the table's default grain sizes
    if (index >= 1 && index < static_cast<double>(soilTerms.size())) return soilTerms[static_cast<std::size_t>(index)];
    return soilTerms[0];
}

// Written as a negated range test so that NaN also gives null. Entry 0 of the table is never
// returned, and a caller has to handle null.
const LanduseTableEntry* siltingupclass::LanduseEntry(double index) const {
    if (!LanduseTable || !(index >= 1 && index < static_cast<double>(LanduseTable->size()))) return nullptr;
    return &(*LanduseTable)[static_cast<std::size_t>(index)];
}

void siltingupclass::SetRainInput(bool flag) {
    if (method == 0) return;
    SelectRainGrid(flag);
}

// The first call binds the grid. A later one changes only interceptionFirst, since rainInput is
// then set.
void siltingupclass::SelectRainGrid(bool flag) {
    interceptionFirst = flag;
    if (rainInput) return;
    const int i = flag ? GetGridIndexOf3("snowcover_outflow", "throughfall0", "precipitation")
                       : GetGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");
    rainInput = (*Registry)[i].Grid;
}

// Nothing is thrown to the caller: a non-zero status of the base set-up is turned into a
// ModelError, which the handler below writes back to status like any failure of the grid search.
// For tracer 2 the names tried start with "concflux_tracer_2_". Entry 0 of tracerInflow stays
// null.
void siltingupclass::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                          StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    try {
        teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
        if (status != 0) throw ModelError(status);
        tracerInflow.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, nullptr);
        for (int i = 1; i <= count; ++i) {
            const std::string stem = "concflux_tracer_" + std::to_string(i) + "_";
            tracerInflow[static_cast<std::size_t>(i)] =
                (*Registry)[GetGridIndexOf4(stem + "interception_model", stem + "snow_model", stem + "irrigation",
                                            stem + "input")]
                    .Grid;
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

// tracerInflow holds pointers to grids of the registry, so clearing it frees no grid.
void siltingupclass::ReleaseTracerStatistics() {
    if (method == 0) return;
    teilmodellklasse::ReleaseTracerStatistics();
    tracerInflow.clear();
}

void siltingupclass::FlushBuffers() {
    if (method == 0) return;
    for (Writer* w : {&sdispWriter, &qdsuWriter})
        if (w->stat) w->stat->FlushLines();
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->FlushLines();
}

// May be called again, for instance by the destructor after an explicit call: released_ lets the
// model's own part run once, while the base's part is called each time.
void siltingupclass::DeleteModule() {
    if (!released_) {
        released_ = true;
        std::vector<double>().swap(minimumRainPause);
        for (Writer* w : {&sdispWriter, &qdsuWriter}) {
            // The statistic goes before its zone records, because it was built on a pointer to
            // them.
            if (w->stat) w->stat->Release();
            w->stat.reset();
            w->zones.clear();
        }
        for (OwnGrid* g : {&disposition, &rainPause, &kineticEnergy, &tillageTime, &directRunoff}) {
            // The registry entry is given up before the memory behind it is freed, so that the
            // registry does not keep a pointer to a freed grid. FreeMatrix needs the same bounds
            // NewGrid allocated with.
            if (g->index > 0) ReleaseGridEntry(g->index);
            g->index = 0;
            if (g->grid) FreeMatrix(g->grid, FirstRow, LastRow, 1, ncols, nrows);
            g->grid = nullptr;
        }
        // These vectors only borrow their grids; the grids themselves stay.
        landuse.clear();
        coverage.clear();
        formulas.clear();
        soilTerms.clear();
        rows.clear();
    }
    teilmodellklasse::DeleteModule();
}
