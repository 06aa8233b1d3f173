// The snow model: its section, statistics tables, grids and couplings.
#include "snow/snowmod.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <sstream>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "snow/ranges.h"
#include "tables/multilayer.h"
#include "vegetation/lakemodel_ranges.h"

namespace {

// The method codes that let snow slide. They decide whether ConstructSnow needs the slidefraction
// and slope_angle grids and the mass statistics, and whether process 0 holds its state over the
// whole grid.
bool SlideMethod(int m) { return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14; }
// Not a subset of the slide methods: 7, 9 and 14 are in both sets, while 10, 11 and 13 need the
// deposition_index grid without any slide set-up.
bool DepositionMethod(int m) { return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14; }
// For these codes ConnectCanopySnow looks up no wind grid, so code running under them must not
// rely on the wind pointer.
bool WindlessMethod(int m) { return m == 1 || m == 8 || m == 9 || m == 10; }

}  // namespace

namespace teval::snow {

// The values of "[snow_model]" after the switch and the time step, in the order of the section; the
// block of the methods above 4 keeps its codes 405 to 408.
struct SnowModelRanges : RangeTable {
    // The base table is built before the members, so each range below can be handed *this while
    // the object is still under construction.
    SnowModelRanges() : RangeTable("[snow_model]", errcode::ControlFile) {}
    ValueRange method{*this, "method", "", CodeSpan(1, 14).See(ControlFilePart("Snow: `[snow_model]`")).Whole()};
    // half the width of the temperatures with rain and snow mixed; 0 is a sharp threshold
    ValueRange transzone{*this, "transzone", "K", AtLeast(0), Closed(0, 10)};
    ValueRange t0r{*this, "T0R", "°C", AnyNumber(), Closed(-10, 10)};
    ValueRange t0{*this, "T0", "°C", AnyNumber(), Closed(-10, 10)};
    ValueRange cwh{*this, "CWH", "", Closed(0, 1)};
    ValueRange crfr{*this, "CRFR", "", AtLeast(0)};
    ValueRange ddf{*this, "DDF", "mm/(°C day)", AtLeast(0)};
    ValueRange c0{*this, "c0", "", AtLeast(0)};
    ValueRange c1{*this, "c1", "", AtLeast(0)};
    ValueRange z0{*this, "z0", "m", AtLeast(0), Closed(0, 1)};
    // the seasonal sine peaks on day 171: a basin south of the equator writes RMFMIN above RMFMAX
    ValueRange rmfMin{*this, "RMFMIN", "", AtLeast(0)};
    ValueRange rmfMax{*this, "RMFMAX", "", AtLeast(0)};
    ValueRange albMin{*this, "ALBsnow_min", "", Closed(0, 1)};
    ValueRange albMax{*this, "ALBsnow_max", "", Closed(0, 1)};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange statisticsCode{*this, "statistics code", "", StatisticCodes().Whole()};
    ValueRange readgrid{
        *this, "readgrid", "",
        AnyNumber().Means("1 reads the snow grids, any other number starts without snow", ReadControlsPart()).Whole()};
    // With maxDepositionSlope 60 and maxDepositionFactor 100, a cell of slope 30 can hold (1 - 30
    // / 60) * 100 = 50; from slope 60 on it holds nothing.
    ValueRange maxDepositionSlope{*this, "maxDepositionSlope", "degree", Closed(0, 90), AnyNumber(), 405};
    ValueRange maxDepositionFactor{*this, "maxDepositionFactor", "", Above(0), AnyNumber(), 406};
    ValueRange minSlideSlope{*this, "minSlideSlope", "degree", OpenClosed(0, 90), AnyNumber(), 407};
    ValueRange slideMassFrac{*this, "slideMassFrac", "", OpenClosed(0, 1), AnyNumber(), 408};
    // Code 408 is shared by slideMassFrac, LWINcorr and LWOUTcorr, so the code alone does not tell
    // which of the three was refused.
    ValueRange lwInCorr{*this, "LWINcorr", "", OpenClosed(0, 3), AnyNumber(), 408};
    ValueRange lwOutCorr{*this, "LWOUTcorr", "", OpenClosed(0, 3), AnyNumber(), 408};
    ValueRange enBalScaling{*this, "EnBalScaling", "", AtLeast(0)};
    // Must stay below albMin and albMax: members are constructed in the order of declaration, and
    // the relation is given both of them.
    ValueRelation albedo{*this, albMin, ValueRelation::Kind::NotAbove, albMax};
};

// The table is built at the first call and lives until the program ends, so the returned reference
// can be kept. The ranges were given the address of their table, which is why callers get a
// reference to the one object.
const SnowModelRanges& SnowModelRange() {
    static const SnowModelRanges r;
    return r;
}

const RangeTable& SnowModelTable() { return SnowModelRange(); }

}  // namespace teval::snow

// The settings reach the base class through WithoutZoneRanking because the ranking has to wait:
// ConstructSnow ranks the subbasins itself once it knows whether there is a glacier grid.
schneemodellklasse::schneemodellklasse(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), "snow_model", 1, true) {
    GuardedConstruction(status, s, "snow_model", errcode::Memory, "the snow model", [&] { ConstructSnow(s); });
}

// An exception leaving a destructor would end the program, so whatever DeleteModule throws stops
// here.
schneemodellklasse::~schneemodellklasse() {
    try {
        DeleteModule();
    } catch (...) {
        // releasing frees memory and registry entries only; nothing is left to report
    }
}

// Under these codes the model also keeps snowtemp, surftemp and EnergyBalance grids and needs
// cloudiness, humidity and radiation. Codes 6 and 7 slide as well; 5 and 11 do not.
bool schneemodellklasse::EnergyMethod() const {
    const int m = params.method;
    return m == 5 || m == 6 || m == 7 || m == 11;
}

// The order of the steps matters. ReadSection comes first because params.method selects nearly
// everything after it; the state rows must be set before the first state grid is registered; the
// glacier section must be set up before glacierGrid is tested. The variable index is passed by
// reference through the registrations, each new grid moving it on.
void schneemodellklasse::ConstructSnow(const SubModelSettings& s) {
    if (!Registry) return;
    // On false the function ends before the section is read, so no writers, links or grids of the
    // snow model exist afterwards.
    if (!BeginConstruction(std::string("file snowmod.cpp, compiled at ") + __DATE__ + ", " + __TIME__,
                           {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age",
                            "snowtemp", "surftemp", "snow_fraction", "rain_fraction", "snowcover_outflow",
                            "melt_from_snowcover", "GlacierMassBalance", "SolidSnowStorage_onGlacier",
                            "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier"})) {
        RefuseGlaciersSwitchedOff();
        return;
    }
    // Taken by its fixed registry position, not by name, so slot 2 must already hold the
    // elevations.
    elevation = (*Registry)[2].Grid;
    landuseLayers = 1;
    // The layer count comes from entry 1 of the table, hence the test for more than one entry.
    // Without a usable count the model stays with one layer.
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1) {
        const auto& layers = (*MultiLayerLanduseTable)[1].Landuse_Layers;
        if (!layers.empty() && layers[0] > 0) landuseLayers = layers[0];
    }
    // Layers count from 1, so slot 0 stays null: with 3 layers the vector has 4 entries, and
    // landuse1 to landuse3 go to 1 to 3.
    landuse.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    params.timestepMinutes = timestep;

    ReadSection();
    if (!ControlFile.Close()) ThrowFatal(msg, "cannot close " + ControlFileName, 11);

    // the slides run on process 0 over the whole grid: its state grids span all rows there
    stateFirst = FirstRow;
    stateLast = LastRow;
    if (SlideMethod(params.method) && Rank == 0) {
        wholeGrid = true;
        stateFirst = 1;
        stateLast = nrows;
    }

    // statistics tables
    CreateWriter(wOutflow, "snow_melt_(effective_outflow_from_snow_cover)___", outflowStat.file, outflowStat.code, 4);
    CreateWriter(wMelt, "snow_melt_only(effective_outflow_from_snow_cover)___", meltStat.file, meltStat.code, 4);
    CreateWriter(wTotal, "snow_storage_in_mm___", totalStat.file, totalStat.code, 3);
    CreateWriter(wDays, "snow_days____", daysStat.file, daysStat.code, 3);
    CreateWriter(wAge, "snow_age____", ageStat.file, ageStat.code, 3);
    CreateWriter(wSnow, "p_snow____", snowStat.file, snowStat.code, 3);
    CreateWriter(wRain, "p_rain____", rainStat.file, rainStat.code, 3);
    CreateWriter(wAlbedo, "albedo____", albedoStat.file, albedoStat.code, 3);
    // Tables that the method does not need are never created and their stat stays null, which is
    // why FlushBuffers and DeleteModule test it.
    if (EnergyMethod()) {
        CreateWriter(wPack, "snowtemp____", packStat.file, packStat.code, 3);
        CreateWriter(wSurface, "surftemp____", surfaceStat.file, surfaceStat.code, 3);
    }
    if (SlideMethod(params.method)) {
        CreateWriter(wInput, "input_mass____", inputMassStat.file, inputMassStat.code, 3);
        CreateWriter(wMobile, "mobile_mass____", mobileMassStat.file, mobileMassStat.code, 3);
        CreateWriter(wDeposition, "deposition____", depositionStat.file, depositionStat.code, 3);
    }

    // links
    if (int i = FindGridIndex("albedo")) {
        albedo = (*Registry)[i].Grid;
    }
    snowEvaporation = Optional("snow_evaporation");
    for (int k = 1; k <= landuseLayers; ++k) landuse[static_cast<std::size_t>(k)] = Required("landuse" + std::to_string(k));
    // Either of the two grids is enough to start the glacier set-up. The later steps do not repeat
    // this test but look at glacierGrid.
    if (FindGridIndex("ice_firn") || FindGridIndex("GlacierizedCells")) SetUpGlacierSection();
    // the state file's block counts the subbasins with or without glaciers
    if (!glacierGrid && FindGridIndex("zonegrid_soilmodel"))
        RankZones(subbasinGrid, subbasinRecords, subbasinCodes, subbasinCount, largestSubbasin);
    if (params.method == 4) vapourPressure = Required("vapor_pressure");
    // The time step is in minutes, so only steps longer than 12 hours need the night temperature:
    // a daily step of 1440 does, one of exactly 720 does not.
    if (timestep > 720) nightTemperature = Required("temperature_night");

    int index = FindFreeGridIndex();
    if (index >= kRegistryFull)
        ThrowFatal(msg,
                   "no free grid left. Please contact the author to set the number of available grids to a larger "
                   "number " +
                       std::to_string(kRegistryFull),
                   errcode::RegistryFull);
    if (SlideMethod(params.method)) {
        for (int k = 0; k < 4; ++k) slideFraction[k] = Required("slidefraction" + std::to_string(k + 1));
        slope = Required("slope_angle");
    }
    if (DepositionMethod(params.method)) depositionIndex = Required("deposition_index");
    if (EnergyMethod()) {
        cloudiness = Required("cloudiness");
        prescribedSurface = Optional("surfacetemperature");
    }

    // Only the value 1 reads the stored grids; with any other number the snow amounts start at 0.
    const bool read = readgrid == 1;
    const int sf = stateFirst, sl = stateLast;
    RegisterSnowGrid(gSolid, index, solidGrid.file, "snowstorage_solid", solidGrid.write, 0, nodata, true, read, true,
                     sf, sl);
    RegisterSnowGrid(gLiquid, index, liquidGrid.file, "snowstorage_liquid", liquidGrid.write, 0, nodata, true, read,
                     true, sf, sl);
    RegisterSnowGrid(gTotal, index, totalGrid.file, "snow_storage_total", totalGrid.write, 0, nodata, true, read, true,
                     sf, sl);
    // A first row of 0 asks for the process's own rows. When the grid is read, RegisterSnowGrid
    // sets the rows itself, so sf and sl count only for a grid that is newly filled.
    RegisterSnowGrid(gDays, index, daysGrid.file, "days_snow", daysGrid.write, 0, nodata, true, read, true,
                     read ? 0 : sf, sl);
    RegisterSnowGrid(gAge, index, ageGrid.file, "snow_age", ageGrid.write, 0, nodata, true, read, true, read ? 0 : sf,
                     sl);
    if (EnergyMethod()) {
        // Without snow there is no temperature, so model cells start with nodata instead of 0. The
        // false before the rows lets holes in the file pass as cells without snow.
        RegisterSnowGrid(gPack, index, packGrid.file, "snowtemp", packGrid.write, nodata, nodata, true, read, false,
                         read ? 0 : sf, sl);
        RegisterSnowGrid(gSurface, index, surfaceGrid.file, "surftemp", surfaceGrid.write, nodata, nodata, true, read,
                         false, read ? 0 : sf, sl);
        RegisterSnowGrid(gEnergy, index, "EnergyBalance", "EnergyBalance", 0, 0, 0, true, false, false, sf, sl);
    }
    if (SlideMethod(params.method)) SetUpSlides(index);
    // Neither taken over nor read: this grid and the three after it are new in each construction
    // and start at 0 in the model cells, whatever readgrid says.
    RegisterSnowGrid(gSnow, index, snowGrid.file, "snow_fraction", snowGrid.write, 0, nodata, false, false, false);
    RegisterSnowGrid(gRain, index, rainGrid.file, "rain_fraction", rainGrid.write, 0, nodata, false, false, false);
    RegisterSnowGrid(gOutflow, index, outflowGrid.file, "snowcover_outflow", outflowGrid.write, 0, nodata, false, false,
                     false);
    RegisterSnowGrid(gMelt, index, meltGrid.file, "melt_from_snowcover", meltGrid.write, 0, nodata, false, false, false);
    if (glacierGrid) RegisterGlacierGrids(index);
    // Must follow RegisterGlacierGrids and applies only to glacier methods that count as dynamic.
    if (glacierGrid && teval::snow::DynamicGlacierMethod(glacierMethod)) SetUpGlacierList();
    if (FindGridIndex("ThawCoeffPermaFrost") && FindGridIndex("PermafrostThawDepth")) SetUpPermafrost(index);
    // Without the soil model nothing provides the albedo the snow cover changes: the snow model keeps its own.
    if (!albedo) {
        RegisterSnowGrid(gAlbedo, index, "albedo", "albedo", 0, 0, nodata, false, false, false);
        albedo = gAlbedo.grid;
    }

    // Rain and snow may not separate below the melt threshold. With T0 = 1 and T0R = 0, T0R
    // becomes 1; equal values pass. The correction is made even when there is no log to report it
    // to.
    if (params.t0 > params.t0r) {
        if (msg)
            *msg << "ERROR: \n-----------------------------------------------------------------------\n"
                 << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
                 << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
                 << "-----------------------------------------------------------------------"
                 << "[end-entry]";
        params.t0r = params.t0;
    }
    SetFlag(0);
    // HRU grids that are already set are kept. One that is not found leaves its pointer null and
    // is no error here.
    if (HruSwitch) {
        if (!HruGrid)
            if (int i = FindGridIndex("HydrologicResponseUnits")) HruGrid = (*Registry)[i].Grid;
        if (!MasterHruGrid)
            if (int i = FindGridIndex("MasterHydrologicResponseUnits")) MasterHruGrid = (*Registry)[i].Grid;
    }
    (void)s;
}

// Fills row[0] to row[13], so the caller must provide 14 values: the months at 1 to 12, with a
// copy of a neighbouring month at each end. The numbers are taken from a single line, so a row
// cannot continue on the next one.
void schneemodellklasse::ReadMonthlyRow(double* row, const teval::ValueRange& range) {
    const std::string& name = range.Item();
    if (!ControlFile.SkipWhitespace()) ThrowControlFileError(name + " for ", ModuleName);
    std::string line;
    ControlFile.ReadLine(line);
    const char* p = line.c_str();
    double values[12];
    int n = 0;
    // Stops after twelve numbers, so whatever follows them on the line is ignored.
    while (n < 12) {
        double v = 0;
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        bool glued = false;
        const std::size_t used = RealValue(p, v, "", &glued);
        // "2,5" is no month of 2 followed by a comment
        if (glued) ThrowGluedValue("the monthly row " + name, p);
        // The first word that is no number ends the row, which allows a remark after fewer than
        // twelve values.
        if (used == 0) break;
        values[n++] = TakeValue(v, range);
        p += used;
    }
    // With no number at all there is no first value to fall back on, so this is an error rather
    // than a warning.
    if (n == 0) ThrowUnreadableValue("the monthly row " + name, WordAt(line.c_str()));
    // one number stands for every month; any other count short of twelve is most likely a row cut short
    if (n > 1 && n < 12 && msg) {
        *msg << "WARNING: [snow_model] the monthly row " << name << " holds " << n
             << " values instead of 12: every month takes the first, " << values[0] << "[end-entry]";
    }
    // Only a full row is used month by month. For "2.5 3.0" n is 2 and all twelve months get 2.5;
    // the 3.0 is dropped.
    for (int m = 1; m <= 12; ++m) row[m] = n == 12 ? values[m - 1] : values[0];
    // December before January and January after December: code can look at month - 1 or month + 1
    // without treating the turn of the year separately.
    row[0] = row[12];
    row[13] = row[1];
}

// The values are read by position, so the order of these calls is the layout of the section.
// Moving, adding or leaving out one call shifts all values after it.
void schneemodellklasse::ReadSection() {
    const auto& R = teval::snow::SnowModelRange();
    const auto block = [&](NamedGrid& grid, NamedStat& stat, const char* name, const char* statistics) {
        ReadGridBlock(grid, stat, name, statistics, R.writeCode, R.statisticsCode);
    };
    ReadValue(params.method, R.method);
    ReadValue(params.transzone, R.transzone);
    ReadValue(params.t0r, R.t0r);
    ReadValue(params.t0, R.t0);
    ReadValue(cwh, R.cwh);
    ReadValue(params.crfr, R.crfr);
    ReadMonthlyRow(monthly[0], R.ddf);
    ReadMonthlyRow(monthly[1], R.c0);
    ReadMonthlyRow(monthly[2], R.c1);
    ReadValue(z0, R.z0);
    ReadValue(rmfMin, R.rmfMin);
    ReadValue(rmfMax, R.rmfMax);
    ReadValue(albMin, R.albMin);
    ReadValue(albMax, R.albMax);
    // Possible only here, once both albedo limits have been read.
    RelateValues(R.albedo, albMin, albMax);
    block(rainGrid, rainStat, "Name of the rain-grid for ", "Name of the rain statistics for ");
    block(snowGrid, snowStat, "Name of the snow grid for ", "Name of the snow statistics for ");
    block(daysGrid, daysStat, "Name of the snowdays grid for ", "Name of the snowdays statistics for ");
    block(ageGrid, ageStat, "Name of the snow age grid for ", "Name of the snow age statistics for ");
    // The albedo has a statistics entry but no grid name or write code in the section, so block
    // does not fit it.
    ReadTwoValues(albedoStat.file, albedoStat.code, "name of the albedo statistics for ", R.statisticsCode);
    block(outflowGrid, outflowStat, "Name of the snow outflow grid for ", "Name of the snow outflow statistics for ");
    block(meltGrid, meltStat, "Name of the snow melt only outflow grid for ",
          "Name of the snow melt only outflow statistics for ");
    ReadValue(solidGrid.file, "Name of the snow storage grids for ");
    ReadValue(solidGrid.write, R.writeCode);
    // The statistics of the total storage stand beside the liquid grid, while the name of the
    // total grid itself follows on its own. The solid grid above has no statistics entry.
    block(liquidGrid, totalStat, "Name of the liquid storage grids for ",
          "Name of the total snow storage statistics for ");
    ReadValue(totalGrid.file, "name of the total snow storage grid for ");
    ReadValue(totalGrid.write, R.writeCode);
    ReadValue(readgrid, R.readgrid);

    // Every method above 4 reads this whole block, including the parts it does not use: method 5
    // has no slides, yet its section must still hold the slide grids and parameters.
    if (params.method > 4) {
        std::string line;
        ControlFile.SkipWhitespace();
        // A missing line or one shorter than three characters counts as a missing block and ends
        // the run with code 404.
        if (!ControlFile.ReadLine(line) || line.size() < 3)
            ThrowFatal(msg, "cannot read additional parameters for snow model methods 5 to 11 from " + ControlFileName,
                       404);
        // Only the first word of the line is the file name; the rest of the line is dropped.
        std::istringstream first(line);
        first >> packGrid.file;
        ReadValue(packGrid.write, R.writeCode);
        ReadTwoValues(packStat.file, packStat.code, "Name of the snow pack temperature statistics for ",
                      R.statisticsCode);
        block(surfaceGrid, surfaceStat, "Name of the snow surface temperature grid for ",
              "Name of the snow surface temperature statistics for ");
        block(inputMassGrid, inputMassStat, "Name of the input mass grid for ",
              "Name of the input mass statistics for ");
        block(mobileMassGrid, mobileMassStat, "Name of the mobile mass grid for ",
              "Name of the mobile mass statistics for ");
        block(depositionGrid, depositionStat, "Name of the deposition grid for ",
              "Name of the deposition statistics for ");
        ReadValue(maxDepositionSlope, R.maxDepositionSlope);
        ReadValue(maxDepositionFactor, R.maxDepositionFactor);
        ReadValue(minSlideSlope, R.minSlideSlope);
        ReadValue(slideMassFrac, R.slideMassFrac);
        ReadValue(params.lwInCorr, R.lwInCorr);
        ReadValue(params.lwOutCorr, R.lwOutCorr);
        // the optional scaling: a number at the start of the next line, the rest of that line skipped
        double scaling = 1.0;
        bool got = false;
        if (ControlFile.SkipWhitespace()) {
            const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
            bool glued = false;
            const std::size_t used = RealValue(at, scaling, "", &glued);
            if (glued) ThrowGluedValue(R.enBalScaling.Item(), at);
            // RealValue returns the number of characters it used, so 0 means that the line does
            // not start with a number and the default applies.
            got = used > 0;
            if (got) TakeValue(scaling, R.enBalScaling);
            // Reached with or without a number: the line counts as used up in both cases.
            ControlFile.DropRestOfLine();
        }
        if (got) {
            params.enBalScaling = scaling;
        } else {
            params.enBalScaling = 1.0;
            if (msg)
                *msg << "WARNING: \n------------- warning: -------------\n"
                     << "Could not read the optional parameter EnBalScaling (double),\n"
                     << "for snow melt methods with energy baöance that will be used for scaling the energy balance "
                        "(i.e. affect melt rates)\n"
                     << "Setting default values of 1.0"
                     << "[end-entry]";
        }
    }
}

void schneemodellklasse::CreateWriter(Writer& w, const std::string& label, const std::string& file, int code,
                                      int precision) {
    // The table is given a pointer into this copy, so w.zones must not be resized or cleared while
    // w.stat exists. The records are used from index 1, hence ZoneCount + 1 entries.
    w.zones.assign(ZoneRecords, ZoneRecords + ZoneCount + 1);
    // Entry 0 of OutputList is not a listed code and is skipped. The test for an empty list keeps
    // the start from moving past the end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int error = 0;
    w.stat = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, w.zones.data(), ZoneCount, code,
                                              precision, file, OutputDirectory, listed, timestep < 60);
    if (error != 0) ThrowFatal(msg, "error creating the statistics table " + file + " of " + ModuleName, error);
    w.stat->WriteHeader(ModuleName, label, Links, LinkCount);
}

// Has no branch for a missing grid, unlike Optional: use it only where the model cannot run
// without the grid.
double** schneemodellklasse::Required(const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; }

double** schneemodellklasse::Optional(const std::string& name) {
    const int i = FindGridIndex(name);
    return i ? (*Registry)[i].Grid : nullptr;
}

// The order of the names is the order of preference: the first one found wins, and null means that
// none exists.
double** schneemodellklasse::FirstOf(const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (int i = FindGridIndex(n)) return (*Registry)[i].Grid;
    return nullptr;
}

void schneemodellklasse::RegisterSnowGrid(OwnGrid& g, int& index, const std::string& file, const std::string& name,
                                          int writeCode, double inside, double outside, bool takeOver, bool read,
                                          bool holesFatal, int first, int last) {
    // A grid that another model registered under this name is shared. It is not owned, so
    // DeleteModule leaves it alone; file, start values and rows passed here have no effect, and
    // index does not move.
    if (takeOver) {
        if (int i = FindGridIndex(name)) {
            g.grid = (*Registry)[i].Grid;
            g.index = i;
            g.owned = false;
            return;
        }
    }
    // Other set-up steps also take registry slots, so the expected one may be in use by now; then
    // the search starts again.
    if (index >= kRegistryFull || !(*Registry)[index].IsFree()) index = FindFreeGridIndex();
    if (index >= kRegistryFull)
        ThrowFatal(msg,
                   "no free grid left. Please contact the author to set the number of available grids to a larger "
                   "number " +
                       std::to_string(kRegistryFull),
                   errcode::RegistryFull);
    g.first = first > 0 ? first : FirstRow;
    g.last = first > 0 ? last : LastRow;
    double** zones = ZoneGrid();
    if (read) {
        double** grid = nullptr;
        // snow temperatures: holes too large to fill keep nodata (no snow), never a neighbour's value
        ReadGridFile(file, grid, holesFatal ? 1 : 2, 1, 1, nodata, holesFatal ? 1 : 0, 0, 0, 0);
        // The rows must be those the grid was allocated with, because DeleteModule passes them to
        // FreeMatrix: the whole grid on process 0 or in a single-process run, otherwise the
        // process's own rows.
        g.grid = grid;
        g.first = 1;
        g.last = nrows;
        if (ProcessCount > 1 && Rank != 0) {
            g.first = FirstRow;
            g.last = LastRow;
        }
        if (zones)
            for (int r = g.first; r <= g.last; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (zones[r][c] == nodata) g.grid[r][c] = nodata;
    } else {
        // Without a zone grid all cells count as model cells and get the inside value.
        g.grid = matrix(g.first, g.last, 1, ncols, nrows);
        for (int r = g.first; r <= g.last; ++r)
            for (int c = 1; c <= ncols; ++c) g.grid[r][c] = (!zones || zones[r][c] != nodata) ? inside : outside;
    }
    g.owned = true;
    g.index = index;
    RegisterGrid(index, file, g.grid, nullptr, 0, name, writeCode, g.first, g.last);
    // Moves the caller's index on to the slot where the next registration tries first.
    ++index;
}

// ---- couplings -----------------------------------------------------------------------------------

int schneemodellklasse::SetRadiationCorrection(double** factor) {
    // Here method is the switch of the module, not the melt method in params.method. The pointer
    // is stored only while the module is on, and the returned switch tells the caller which case
    // applied.
    if (method != 0) radiationCorrection = factor;
    return method;
}

double** schneemodellklasse::GetSnowStorageSolid() { return method != 0 ? gSolid.grid : nullptr; }

// Gives the melt method, 1 to 14, or 0 for a module that is switched off, so callers can test a
// single number.
int schneemodellklasse::GetActiveSnowMethod() { return method > 0 ? params.method : 0; }

double schneemodellklasse::GetRMF(int day, int month) { return teval::snow::SeasonalFactor(day, month, rmfMin, rmfMax); }
double schneemodellklasse::SatVapourPressureIce(double t) { return teval::snow::SatVapourPressureIce(t); }

// Looks up the input grids at the first call with the module on. Later calls update
// interceptionFirst only, so the grids must be registered before that first call.
void schneemodellklasse::ConnectCanopySnow(int first) {
    if (method == 0) return;
    interceptionFirst = first;
    if (inputsBound) return;
    if (first) {
        precipitation = (*Registry)[GetGridIndexOf3("throughfall0", "precipitation", "ungueltiger_Name")].Grid;
    } else {
        precipitation = Required("precipitation");
    }
    // Null when there is no canopy snow, so users of these two grids must test them.
    canopyUnload = Optional("Snow_canopy_unload_solid");
    canopyLongWave = Optional("Snow_canopy_IR_radiation");
    if (!WindlessMethod(params.method))
        wind = (*Registry)[GetGridIndexOf3("Snow_canopy_wind", "wind_speed", "ungueltiger_Name")].Grid;
    if (EnergyMethod()) {
        humidity = (*Registry)[GetGridIndexOf3("Snow_canopy_rh", "air_humidity", "ungueltiger_Name")].Grid;
        radiation =
            (*Registry)[GetGridIndexOf3("Snow_canopy_rad", "AspectCorrectedGlobalRadiation", "ungueltiger_Name")].Grid;
    }
    temperature = (*Registry)[GetGridIndexOf4("Snow_canopy_temperature", "corr_temperature", "temperature",
                                              "temperature_14")]
                      .Grid;
    // Set last: if a lookup above throws, the next call tries the whole binding again.
    inputsBound = true;
}

// Opens the control file anew, as ConstructSnow closed it after reading its own section. Lakes
// stay on only if a lake_codes grid exists, the switch in the section is not 0 and HRUs are not in
// use.
void schneemodellklasse::ReadLakeModelSection(const std::string& section) {
    if (method == 0) return;
    if (!FindGridIndex("lake_codes")) {
        if (msg)
            *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << "."
                 << "[end-entry]";
        lakeSwitch = 0;
        return;
    }
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection(section, 1);
    ReadValue(lakeSwitch, teval::vegetation::LakeModelRange().flowControl);
    // Overrides the value just read, so with HRUs neither the lake grid nor the ponding grid is
    // looked up.
    if (HruSwitch) lakeSwitch = 0;
    if (lakeSwitch != 0) {
        lakeCodes = Required("lake_codes");
        ponding = FirstOf({"ponding_storage", "ponding_storage_top"});
        if (!ponding) {
            // The fatal error leaves the function before the normal close below, so the file is
            // closed here.
            ControlFile.Close();
            ThrowFatal(msg,
                       "\n\n=======================================\n!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no "
                       "POND-Grid. For using lakes,\nboth grids as well as the MAXPOND grid must be present.\n\n"
                       "=======================================\n",
                       28);
        }
    }
    if (!ControlFile.Close())
        ThrowFatal(msg, "error closing " + ControlFileName + "after reading initialization method for " + section, 11);
}

void schneemodellklasse::SetDumpOptions(bool dump, bool close, bool repair, long maxFiles) {
    dumpMode = dump;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

// FlushBuffers and DeleteModule reach the tables only through this list: a new Writer member must
// be added here, or its lines are not flushed and its table is not released with the others.
std::vector<schneemodellklasse::Writer*> schneemodellklasse::Writers() {
    return {&wOutflow, &wMelt,   &wTotal,       &wDays,           &wAge,  &wSnow,  &wRain,
            &wAlbedo,  &wPack,   &wSurface,     &wInput,          &wMobile, &wDeposition, &wGlFirn,
            &wGlIce,   &wSnowOnIce, &wGlTotal,  &wWithoutGlaciers, &wFirnWE, &wGmb1, &wGmb2, &wThaw};
}

void schneemodellklasse::FlushBuffers() {
    if (method == 0) return;
    for (Writer* w : Writers())
        if (w->stat) w->stat->FlushLines();
    FlushTracerLines();
}

void schneemodellklasse::DeleteModule() {
    // the block once, and only after a complete initialisation (the driver's flag)
    if (Flag == 1) {
        // Cleared before the write, so a second call, such as the one from the destructor, does
        // not write the block again.
        Flag = 0;
        WriteStorageFile(stateFileBegun);
    }
    glacierList.reset();
    for (Writer* w : Writers()) {
        if (w->stat) {
            // Moving the table out empties w->stat first, so a repeated call finds nothing to
            // release. The object itself is destroyed at the end of this block, before the zone
            // records it points to are cleared.
            std::unique_ptr<zonalstatistic> stat = std::move(w->stat);
            stat->Release();
        }
        w->zones.clear();
    }
    // only what this model created; grids taken over stay with their owners
    for (OwnGrid* g : {&gSolid, &gLiquid, &gTotal, &gDays, &gAge, &gPack, &gSurface, &gEnergy, &gSnow, &gRain,
                       &gOutflow, &gMelt, &gAlbedo, &gMaxDep, &gOrderRow, &gOrderCol, &gInput, &gMobile,
                       &gDeposition, &gInputG, &gMeltFirn, &gMeltIce, &gSnowFreeDays, &gSnowCoverDays, &gFirnTotal,
                       &gGmb, &gGmbOld, &gSolidG, &gLiquidG, &gTotalG, &gSurfG, &gPackG, &gEnergyG, &gCellsOld,
                       &gCodesOld, &gSmog, &gEvapG}) {
        if (g->owned && g->grid) {
            // The registry entry is released only while it still points to this grid, so a slot
            // that has since passed to another grid is left alone.
            if (Registry && g->index > 0 && (*Registry)[g->index].Grid == g->grid) ReleaseGridEntry(g->index);
            FreeMatrix(g->grid, g->first, g->last, 1, ncols, nrows);
        }
        *g = OwnGrid{};
    }
    if (firnStack) {
        Free3DMatrix(firnStack, firnStackFirst, firnStackLast);
        firnStack = nullptr;
    }
    // These copies span rows 1 to nrows on any process, unlike the grids above, which carry their
    // own row range.
    for (double** copy : wholeCopies) FreeMatrix(copy, 1, nrows, 1, ncols, nrows);
    wholeCopies.clear();
    orderRows.clear();
    orderCols.clear();
    slidePlan = teval::snow::SlidePlan{};
    qIce.clear();
    qFirn.clear();
    qSnow.clear();
    shares.clear();
    if (gAlbedo.grid == nullptr && albedo && albedo == gAlbedo.grid) albedo = nullptr;
    // The base class comes last because the steps above still use the registry, the grid size and
    // the writers' data.
    modelobject::DeleteModule();
}
