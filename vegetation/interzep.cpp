// Interception model: the section, the bound inputs, the layer and canopy grids with their
// statistics writers, the tracer set-up and the release.
#include "vegetation/interzep.h"

#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "setup/tracerini.h"
#include "tables/multilayer.h"
#include "vegetation/ranges.h"

namespace {
constexpr int kUnsupportedMethod = 1161, kSnowGridMissing = 1160, kCloseError = 11;
// every grid takes an entry found free, so any entry below the registry's end will do
constexpr int kRegistryLimit = kRegistryFull - 1;

// Puts the layer tag before the last dot: "stor.grd" with layer 2 becomes "stor_Layer_2.grd". A
// name without a dot gets the tag at its end.
std::string LayerFile(const std::string& name0, int layer) {
    const std::size_t dot = name0.rfind('.');
    const std::string tag = "_Layer_" + std::to_string(layer);
    if (dot == std::string::npos) return name0 + tag;
    return name0.substr(0, dot) + tag + name0.substr(dot);
}

// Registry name, block of the section (0: none) and statistics header of every canopy grid.
struct CanopyGridInfo {
    const char* name;
    int block;
    const char* header;
};
// The position in this table is the grid number g used for canopy, canopyIndex and wCanopy, so the
// order must agree with kLoad, kAlbedo, kAge and the other grid constants. The entries before
// kBalance are registered for every method with canopy snow, the rest only with the canopy energy
// balance.
const CanopyGridInfo kCanopyInfo[] = {
    {"Snow_canopy_load", 5, "SCN_LOAD_in_mm"},
    {"Snow_canopy_albedo", 7, "SCN_ALBEDO_Dimensionless"},
    {"Snow_canopy_age", 6, "SCN_AGE_Number_of_time_steps_per_day"},
    {"Snow_canopy_sublim", 8, "SCN_SUBLIMATION_mm_per_time_step"},
    {"Snow_canopy_unload_solid", 9, "SCN_SNOW_Throughfall_mm_per_time_step"},
    {"Snow_canopy_unload_liquid", 10, "SCN_Output_rain_mm_per_time_step"},
    {"Snow_canopy_temperature", 1, "SCN_sub-canopy_temperature"},
    {"Snow_canopy_rh", 2, "SCN_sub-canopy_relative_humidity"},
    {"Snow_canopy_rad", 3, "SCN_sub-canopy_shortwave_radiation"},
    {"Snow_canopy_wind", 4, "SCN_sub-canopy_windspeed"},
    {"Snow_canopy_IR_radiation", 0, nullptr},
    {"Canopy_Energy_balance", 11, "CEB_canopy_energy_balance"},
    {"CEB_Canopy_Temperature", 12, "CEB_canopy_temperature"},
    {"CEB_Canopy_Temperature_Old", 13, "CEB_canopy_temperature_old"},
    {"CEB_DUMMY", 14, "CEB_dummy"},
};
}  // namespace

namespace teval::vegetation {

// The values of "[interception_model]" after the switch and the time step, in the order of the section.
struct InterceptionRanges : RangeTable {
    InterceptionRanges() : RangeTable("[interception_model]", errcode::ControlFile) {}
    ValueRange method{
        *this,       "method",
        "",          Codes({1, 2, 11, 12, 21, 22, 31, 32}).See(ControlFilePart("Interception: `[interception_model]`")).Whole(),
        AnyNumber(), kUnsupportedMethod};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange statisticsCode{*this, "statistics code", "", StatisticCodes().Whole()};
    // a negative store would hand out water it never held
    ValueRange waterLayer{*this, "maximum water layer thickness", "mm", AtLeast(0)};
    ValueRange readgrid{
        *this, "readgrid", "",
        AnyNumber().Means("1 reads the storages, any other number starts them empty", ReadControlsPart()).Whole()};
    ValueRange minimumLAI{*this, "minimum LAI", "", AtLeast(0)};
    ValueRange minimumZ0{*this, "minimum z0", "m", AtLeast(0), Closed(0, 5)};
    ValueRange laiScaling{*this, "LAI scaling factor", "", AtLeast(0)};
};

const InterceptionRanges& InterceptionRange() {
    // Built on the first call and shared from then on, so the model's reading and the table handed
    // out by InterceptionTable use the same limits.
    static const InterceptionRanges r;
    return r;
}

const RangeTable& InterceptionTable() { return InterceptionRange(); }

}  // namespace teval::vegetation

interzeptionsmodellklasse::interzeptionsmodellklasse(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), "interception_model", 1, true) {
    GuardedConstruction(status, s, "interception_model", 1, "the interception model", [&] { ConstructModel(); });
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() {
    // An exception that left a destructor would end the program. An earlier call of DeleteModule
    // does no harm, as its released_ flag keeps the grids from being freed twice.
    try {
        DeleteModule();
    } catch (...) {
        // releasing writes the buffered statistics lines; a failure there was reported already
    }
}

// The pointer is borrowed from the registry entry. Grids bound this way are not among those
// DeleteModule frees.
double** interzeptionsmodellklasse::Bind(const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; }

// For grids the model can do without or wants to report on itself: index 0 stands for not found
// and gives null, which the caller has to test.
double** interzeptionsmodellklasse::BindIfPresent(const std::string& name) {
    const int i = FindGridIndex(name);
    return i ? (*Registry)[i].Grid : nullptr;
}

// Reads one output block in the order of its lines: grid name, write code, then statistics file
// and its code together. The reading position moves on with each value, so this order must match
// the section.
void interzeptionsmodellklasse::ReadBlock(NamedOutput& out, const char* grid, const char* stat) {
    const auto& R = teval::vegetation::InterceptionRange();
    ReadValue(out.grid, grid);
    ReadValue(out.write, R.writeCode);
    ReadTwoValues(out.stat, out.statCode, stat, R.statisticsCode);
}

// Reads the section from top to bottom, then binds the inputs, makes the output grids and collects
// the cells. The reads depend on their order, and the method read first decides which later blocks
// are expected.
void interzeptionsmodellklasse::ConstructModel() {
    if (!Registry) return;
    if (!BeginConstruction(std::string("file interzep.cpp, compiled at ") + __DATE__ + " " + __TIME__,
                           {"throughfall#", "interception_storage#", "interception_evaporation#", "Snow_canopy_load",
                            "Snow_canopy_age", "Snow_canopy_albedo", "Snow_canopy_sublim", "Snow_canopy_unload_solid",
                            "Snow_canopy_unload_liquid", "Snow_canopy_temperature", "Snow_canopy_rh",
                            "Snow_canopy_rad", "Snow_canopy_wind"}))
        return;

    layerCount = 1;
    // The layer count comes from entry 1 of the table, so a table holding entry 0 alone leaves the
    // model with a single layer.
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1)
        layerCount = std::max(1, (*MultiLayerLanduseTable)[1].LanduseLayerCount);

    const auto& R = teval::vegetation::InterceptionRange();
    ReadValue(subMethod, R.method);
    ReadBlock(outflow, "name outflow grid for ", "name outflow statistics file for ");
    ReadBlock(evaporation, "name potential interception evaporation grid for ",
              "name potential interception statistics file for ");
    ReadBlock(storage, "name interception storage grid for ", "name interception storage statistics file for ");
    ReadValue(maxWaterLayerThickness, R.waterLayer);
    ReadValue(readStorageGrids, R.readgrid);
    // The tens of the method choose the extensions: 21 and 22 hold snow in the canopy, 31 and 32
    // do so and add the energy balance, and the lower codes have neither.
    canopySnowOn = subMethod > 20;
    canopyEnergyBalanceOn = subMethod > 30;
    // the snow that passes the canopy or falls from it goes to the snow model alone
    if (const SwitchedOffSection* snow = canopySnowOn ? SwitchedOff("[snow_model]") : nullptr)
        ThrowFatal(msg,
                   "error in model configuration: " + SectionName + " method " + std::to_string(subMethod) +
                       " holds snow in the canopy and hands the snow reaching the ground to the snow model, but " +
                       snow->Text() + ": that snow would be lost. Switch [snow_model] on, or choose a method " +
                       "without canopy snow (1, 2, 11 or 12) on line 3 of " + SectionName,
                   kSnowGridMissing);
    if (canopySnowOn) {
        // The row number is the block number, which is also the index into canopyBlocks; row 0 is
        // a filler so that counting can start at 1.
        static const char* const kLabels[11][2] = {
            {nullptr, nullptr},
            {"name sub-canopy temperature grid for ", "name sub-canopy stemperature statistics file for "},
            {"name sub-canopy relative humidity grid for ", "name sub-canopy relative humidity statistics file for "},
            {"name sub-canopy shortwave radiation grid for ",
             "name sub-canopy shortwave radiation statistics file for "},
            {"name sub-canopy windspeed grid for ", "name sub-canopy windspeed statistics file for "},
            {"name snow canopy load grid for ", "name snow canopy load statistics file for "},
            {"name snow canopy load grid for ", "name snow canopy load statistics file for "},
            {"name snow canopy load grid for ", "name snow canopy load statistics file for "},
            {"name snow canopy load grid for ", "name snow canopy load statistics file for "},
            {"name snow canopy unload (snow) grid for ", "name snow canopy unload (snow) statistics file for "},
            {"name snow canopy liquid water output grid for ",
             "name snow canopy liquid water output statistics file for "},
        };
        for (int b = 1; b <= 10; ++b) ReadBlock(canopyBlocks[b], kLabels[b][0], kLabels[b][1]);
        ReadValue(minimumLAI, R.minimumLAI);
        ReadValue(minimumZ0, R.minimumZ0);
        ReadValue(laiScalingFactor, R.laiScaling);
    }
    if (canopyEnergyBalanceOn)
        for (int b = 11; b <= 14; ++b)
            ReadBlock(canopyBlocks[b], "name canopy energy balance grid for ",
                      "name canopy energy balance output statistics file for ");
    // The position here fixes the first index of layerNames: 0 to 2 are the grids of outflow,
    // evaporation and storage, 3 to 5 their statistics files. RegisterLayerGrids relies on these
    // numbers.
    const std::string* bases[6] = {&outflow.grid, &evaporation.grid, &storage.grid,
                                   &outflow.stat, &evaporation.stat, &storage.stat};
    for (int k = 0; k < 6; ++k) {
        layerNames[k].assign(static_cast<std::size_t>(layerCount) + 1, std::string());
        // Entry 0 keeps the name from the control file; the entries from 1 on get the layer tag.
        for (int l = 0; l <= layerCount; ++l)
            layerNames[k][static_cast<std::size_t>(l)] = l == 0 ? *bases[k] : LayerFile(*bases[k], l);
    }
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, kCloseError);

    // Inputs come first, so that a missing grid for the energy balance stops the construction
    // before this model has taken a registry entry for its own grids.
    BindInputs();
    RegisterLayerGrids();
    if (canopySnowOn) RegisterCanopyGrids();
    // "GlacierizedCells" is preferred, and "ice_firn" is looked up only when that one is absent.
    // With neither, glacier is not set here.
    if (int i = FindGridIndex("GlacierizedCells")) {
        glacier = (*Registry)[i].Grid;
    } else if (int j = FindGridIndex("ice_firn")) {
        glacier = (*Registry)[j].Grid;
    }
    // For a spin-up the response-unit grids are fetched here if they are not bound yet. They are
    // optional and may stay null.
    if (SpinUpSwitch != 0) {
        if (!HruGrid) HruGrid = BindIfPresent("HydrologicResponseUnits");
        if (!MasterHruGrid) MasterHruGrid = BindIfPresent("MasterHydrologicResponseUnits");
    }
    // the own cells in the order of the step, and the width of a cell's statistics values
    if (!zoneGrid) zoneGrid = ZoneGrid();
    // Collects the own cells row by row once, so that later work can go through a list without
    // testing the whole rectangle again.
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (OwnBasinCell(r, c)) cells.emplace_back(r, c);
}

// Collects the grids of other models that this one works with. Which of them are needed depends on
// the method, so canopyEnergyBalanceOn and canopySnowOn must be set before.
void interzeptionsmodellklasse::BindInputs() {
    // One entry more than there are layers, since layers count from 1. Index 0 stays null for the
    // land-use and vegetation grids, while potT and potI use it as well.
    const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
    for (auto* v : {&landuse, &lai, &vcf, &z0}) v->assign(n1, nullptr);
    potT.assign(n1, nullptr);
    potI.assign(n1, nullptr);
    for (int l = 1; l <= layerCount; ++l) {
        const std::string k = std::to_string(l);
        const std::size_t i = static_cast<std::size_t>(l);
        landuse[i] = Bind("landuse" + k);
        lai[i] = Bind("leaf_area_index" + k);
        vcf[i] = Bind("vegetation_coverage_degree" + k);
        z0[i] = Bind("RoughnessLength" + k);
        Bind("SurfaceCanopyResistance" + k);
        Bind("SurfaceIntercepResistance" + k);
    }
    for (int l = 0; l <= layerCount; ++l) {
        const std::string k = std::to_string(l);
        potT[static_cast<std::size_t>(l)] = Bind("pot_transpiration" + k);
        potI[static_cast<std::size_t>(l)] = Bind("potential_InterceptionEvap" + k);
        Bind("real_transpiration" + k);
    }
    // Methods below 10 ask for the outflow of the snow cover and name the precipitation as a
    // substitute. The others take the precipitation directly, as it arrives above the canopy.
    if (subMethod < 10)
        input = (*Registry)[GetGridIndexOf3("snowcover_outflow", "precipitation", "ungueltiger_Name")].Grid;
    else
        input = Bind("precipitation");
    if (canopySnowOn) {
        temperature = (*Registry)[GetGridIndexOf3("corr_temperature", "temperature", "temperature_14")].Grid;
        radiation = Bind("AspectCorrectedGlobalRadiation");
        wind = Bind("wind_speed");
        humidity = Bind("air_humidity");
        cloudiness = Bind("cloudiness");
        // Sized to span a day: a 60-minute step keeps 24 grids, 180 minutes keep 8 and a daily
        // step keeps 1.
        temperatureStore = std::make_unique<GridStack>(GridStack::CapacityForStep(timestep), FirstRow, LastRow, nrows,
                                                       ncols);
    }
    if (canopyEnergyBalanceOn) {
        // The energy balance needs albedo, total snow storage and snow surface temperature. They
        // are fetched as optional grids so that a missing one ends with a message naming the kind
        // of snow model to use.
        snowAlbedo = BindIfPresent("albedo");
        if (!snowAlbedo)
            ThrowFatal(msg,
                       "Albedo not available in advanced snow interception model with canopy energy balance (should "
                       "be available when an extended snow model is used)",
                       kSnowGridMissing);
        snowTotal = BindIfPresent("snow_storage_total");
        if (!snowTotal)
            ThrowFatal(msg,
                       "total snow storage not available in advanced snow interception model with canopy energy "
                       "balance (use any snow model to have this grid been created for you)",
                       kSnowGridMissing);
        surfaceTemperature = BindIfPresent("surftemp");
        if (!surfaceTemperature)
            ThrowFatal(msg,
                       "snow surface temperatur not available in advanced snow interception model with canopy "
                       "energy balance (in snow model, an energy balance approach should be used)",
                       kSnowGridMissing);
    }
    elevation = Bind("[elevation_model]");
}

// Hands out a free registry entry from 1 to limit, or ends with a fatal error. The callers
// register their grid under the entry before they ask for another.
int interzeptionsmodellklasse::FreeEntry(int limit) {
    const int e = FindFreeGridIndex();
    if (e < 1 || e > limit) ThrowFatal(msg, "no free grid left " + std::to_string(kRegistryFull), errcode::RegistryFull);
    return e;
}

// Makes a grid of the model geometry with the start value inside the zones and nodata outside;
// without a zone grid the value goes everywhere. The caller owns the result, and DeleteModule
// frees those kept in S, E, Q and canopy.
double** interzeptionsmodellklasse::NewGrid(double inside) {
    double** g = matrix(FirstRow, LastRow, 1, ncols, nrows);
    double** zones = ZoneGrid();
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = zones && zones[r][c] == nodata ? nodata : inside;
    return g;
}

// Creates one statistics table together with its own zone records and writes its header. w has to
// outlive the table, which is handed a pointer into w.zones; that vector must not be resized while
// the table exists.
void interzeptionsmodellklasse::MakeWriter(Writer& w, const std::string& file, int code, const std::string& header) {
    int status = 0;
    // Leaves out element 0 of the list. The test for an empty list keeps the start from passing
    // the end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    // Each writer gets its own records, as several tables sum over the same zones. Only the zone
    // value and the two area figures are copied; the other fields start from their defaults.
    w.zones.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
    for (int z = 0; ZoneRecords && z <= ZoneCount; ++z) {
        ZoneRecord& d = w.zones[static_cast<std::size_t>(z)];
        d.zonenwert = ZoneRecords[z].zonenwert;
        d.rel = ZoneRecords[z].rel;
        d.RelCellSum = ZoneRecords[z].RelCellSum;
    }
    w.stat = std::make_unique<zonalstatistic>(status, msg, RelCellArea, nrows, ncols, w.zones.data(), ZoneCount, code,
                                              5, file, OutputDirectory, listed, timestep < 60);
    if (status != 0) {
        // The table is dropped before the error is thrown, so a later flush or release finds no
        // half-made object.
        w.stat.reset();
        ThrowFatal(msg, "error creating the statistics table " + file + " of " + ModuleName, errcode::Memory);
    }
    w.stat->WriteHeader(ModuleName, header, Links, LinkCount);
}

// Makes storage, evaporation and throughfall for index 0 and the single layers, each with a
// registry entry and a table. The vectors are sized before the loop, so DeleteModule can walk them
// even if a later layer fails.
void interzeptionsmodellklasse::RegisterLayerGrids() {
    const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
    S.assign(n1, nullptr);
    E.assign(n1, nullptr);
    Q.assign(n1, nullptr);
    sIndex.assign(n1, 0);
    eIndex.assign(n1, 0);
    qIndex.assign(n1, 0);
    wEvap.resize(n1);
    wStorage.resize(n1);
    wOutflow.resize(n1);
    for (int l = 0; l <= layerCount; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        const std::string k = std::to_string(l);
        sIndex[i] = FreeEntry(kRegistryLimit);
        // Storage is a state that can be carried over from an earlier run, so it alone may come
        // from a file. Evaporation and throughfall belong to a step and start at 0.
        if (readStorageGrids == 1) {
            ReadGridFile(layerNames[2][i], S[i], 0, 1, 1, 0, 0, 0, 0, 0);
        } else {
            S[i] = NewGrid(0);
        }
        RegisterGrid(sIndex[i], layerNames[2][i], S[i], nullptr, 0, "interception_storage" + k, storage.write,
                     FirstRow, LastRow);
        eIndex[i] = FreeEntry(kRegistryLimit);
        E[i] = NewGrid(0);
        RegisterGrid(eIndex[i], layerNames[1][i], E[i], nullptr, 0, "interception_evaporation" + k,
                     evaporation.write, FirstRow, LastRow);
        qIndex[i] = FreeEntry(kRegistryLimit);
        Q[i] = NewGrid(0);
        RegisterGrid(qIndex[i], layerNames[0][i], Q[i], nullptr, 0, "throughfall" + k, outflow.write, FirstRow,
                     LastRow);
        // The name indices 4, 5 and 3 are the statistics files of evaporation, storage and
        // outflow, in the numbering set by ConstructModel.
        MakeWriter(wEvap[i], layerNames[4][i], evaporation.statCode, "interception_evaporation_in_mm_layer_" + k + "_");
        MakeWriter(wStorage[i], layerNames[5][i], storage.statCode, "interception_storage_in_mm_layer_" + k + "_");
        MakeWriter(wOutflow[i], layerNames[3][i], outflow.statCode, "throughfall_in_mm_layer_" + k + "_");
    }
}

void interzeptionsmodellklasse::RegisterCanopyGrids() {
    // Without the energy balance the loop ends before kBalance; the later canopy pointers and
    // indices are then not filled here.
    const int count = canopyEnergyBalanceOn ? kCanopyGrids : kBalance;
    for (int g = 0; g < count; ++g) {
        const CanopyGridInfo& info = kCanopyInfo[g];
        // A grid with block 0 has no lines in the section. It gets the fixed file name "SCN_IR",
        // write code 0 and no statistics table.
        const NamedOutput* block = info.block ? &canopyBlocks[info.block] : nullptr;
        const std::string file = block ? block->grid : std::string("SCN_IR");
        canopyIndex[g] = FreeEntry(kRegistryLimit);
        // Load, albedo, age and the old canopy temperature carry over from step to step and may be
        // read back. The other canopy grids start at 0 even when the storages are read.
        const bool read = readStorageGrids == 1 && (g == kLoad || g == kAlbedo || g == kAge || g == kCanopyTemperatureOld);
        if (read) {
            ReadGridFile(file, canopy[g], 0, 1, 1, 0, 0, 0, 0, 0);
        } else {
            // 0 in the basin, nodata outside as every grid of the model
            canopy[g] = NewGrid(0);
        }
        RegisterGrid(canopyIndex[g], file, canopy[g], nullptr, 0, info.name, block ? block->write : 0, FirstRow,
                     LastRow);
    }
    // Goes by block number and searches the grid that belongs to it, so the tables are created in
    // the order of the section and not of kCanopyInfo: block 1, the temperature, comes before
    // block 5, the load.
    for (int b = 1; b <= (canopyEnergyBalanceOn ? 14 : 10); ++b)
        for (int g = 0; g < kCanopyGrids; ++g)
            if (kCanopyInfo[g].block == b)
                MakeWriter(wCanopy[g], canopyBlocks[b].stat, canopyBlocks[b].statCode, kCanopyInfo[g].header);
}

// Sets up the tracer tables through the base class, then binds the inflow concentration of each
// tracer. Errors leave as a status, not as an exception.
void interzeptionsmodellklasse::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                                     StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    try {
        teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
        // Turns a failure of the base class into an exception, so it takes the same way out as an
        // error raised further down.
        if (status != 0) throw ModelError(status);
        tracerInflow.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, nullptr);
        // the tracer comes with the water: the snow cover's outflow when the model takes that, else the
        // precipitation after irrigation added its water, or the input's
        const int outflow = FindGridIndex("snowcover_outflow");
        // Compares the grid pointers rather than the method number, so the tracers follow the
        // water source that BindInputs actually chose.
        const bool takesOutflow = outflow > 0 && input && input == (*Registry)[outflow].Grid;
        for (int i = 1; i <= count; ++i) {
            const std::string stem = "concflux_tracer_" + std::to_string(i) + "_";
            tracerInflow[static_cast<std::size_t>(i)] =
                takesOutflow ? Bind(stem + "snow_model")
                             : (*Registry)[GetGridIndexOf3(stem + "irrigation", stem + "input", "!!_no_entry_!!")].Grid;
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

void interzeptionsmodellklasse::ReleaseTracerStatistics() {
    if (method == 0) return;
    teilmodellklasse::ReleaseTracerStatistics();
    // The inflow grids are borrowed, so the pointers are dropped without freeing anything.
    tracerInflow.clear();
}

// Writes out the buffered lines of all the tables while keeping them open. Writers without a table
// are passed over, such as the canopy ones when the method holds no snow there.
void interzeptionsmodellklasse::FlushStatistics() {
    if (method == 0) return;
    for (std::size_t l = 0; l < wEvap.size(); ++l)
        for (Writer* w : {&wEvap[l], &wStorage[l], &wOutflow[l]})
            if (w->stat) w->stat->FlushLines();
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i)
        if (tracerStatistics[i].statistic) tracerStatistics[i].statistic->FlushLines();
    for (Writer& w : wCanopy)
        if (w.stat) w.stat->FlushLines();
}

// Releases the tables, registry entries and grids of this model, then those of the base class. It
// can be called by hand and again from the destructor.
void interzeptionsmodellklasse::DeleteModule() {
    if (!released_) {
        // Set before the work starts, so if a table fails while being released, a second call does
        // not go through the same grids again.
        released_ = true;
        temperatureStore.reset();
        auto release = [](Writer& w) {
            // The table is released and destroyed before its zone records are cleared, because it
            // was given a pointer to them.
            if (w.stat) w.stat->Release();
            w.stat.reset();
            w.zones.clear();
        };
        for (Writer& w : wCanopy) release(w);
        for (int g = 0; g < kCanopyGrids; ++g) {
            // The registry entry goes before the memory, so the registry does not keep a pointer
            // to a freed grid. Indices of 0 and null grids are passed over, which covers a
            // construction that stopped halfway.
            if (canopyIndex[g] > 0) ReleaseGridEntry(canopyIndex[g]);
            canopyIndex[g] = 0;
            if (canopy[g]) FreeMatrix(canopy[g], FirstRow, LastRow, 1, ncols, nrows);
            canopy[g] = nullptr;
        }
        for (std::size_t l = 0; l < S.size(); ++l) {
            release(wEvap[l]);
            release(wStorage[l]);
            release(wOutflow[l]);
            // Pairs each grid with its index so that throughfall, evaporation and storage share
            // the same order: entry first, then memory, then both set back.
            for (auto p : {std::make_pair(&Q[l], &qIndex[l]), std::make_pair(&E[l], &eIndex[l]),
                            std::make_pair(&S[l], &sIndex[l])}) {
                if (*p.second > 0) ReleaseGridEntry(*p.second);
                *p.second = 0;
                if (*p.first) FreeMatrix(*p.first, FirstRow, LastRow, 1, ncols, nrows);
                *p.first = nullptr;
            }
        }
        S.clear();
        E.clear();
        Q.clear();
        // Swapping with an empty vector gives the memory back, which clear() would not have to do.
        std::vector<double>().swap(cellValues);
    }
    // Stands outside the released_ test, so the base class is called each time and has to cope
    // with repeated calls itself.
    teilmodellklasse::DeleteModule();
}
