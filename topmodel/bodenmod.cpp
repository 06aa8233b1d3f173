// Set-up and release of the TOPMODEL soil model: "[soil_model]" with its per-subbasin table, the
// grids it binds, registers and converts, its statistics, and what it hands to the driver.
#include "topmodel/bodenmod.h"

#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "framework/stringutil.h"
#include "setup/tracerini.h"
#include "submodel/stateblock.h"
#include "tables/multilayer.h"
#include "tables/soiltable.h"
#include "topmodel/ranges.h"

namespace teval::topmodel {

namespace {
// a storage constant above a year is most often written in minutes or seconds
Interval WithinAYear() { return AtMost(8760); }
}  // namespace

DocPart SoilModelPart() { return ControlFilePart("`[soil_model]` and `[infiltration_model]` (tevalvco64)"); }

// "[soil_model]" after the flow control and the time interval (which every sub-model reads).
struct SoilModelRanges : RangeTable {
    SoilModelRanges() : RangeTable("[soil_model]", errcode::ControlFile) {}
    ValueRange method{*this, "method", "",
                      AnyNumber().Whole().Means("2 with the delayed-baseflow storage QBB, any other number without",
                                                SoilModelPart())};
    // ReadSection pairs entry i of this array with entry i of its own grid order, so the two lists
    // must keep the same sequence: SD, SUZ, SIF, SBia, nFKia, SSP, QD, QI. The peak-flow grid has
    // no entry because its code is set in the code.
    ValueRange writeCode[8]{{*this, "SD write code", "", GridWriteCodes().Whole()},
                            {*this, "SUZ write code", "", GridWriteCodes().Whole()},
                            {*this, "SIF write code", "", GridWriteCodes().Whole()},
                            {*this, "SBia write code", "", GridWriteCodes().Whole()},
                            {*this, "nFKia write code", "", GridWriteCodes().Whole()},
                            {*this, "SSP write code", "", GridWriteCodes().Whole()},
                            {*this, "QD write code", "", GridWriteCodes().Whole()},
                            {*this, "QI write code", "", GridWriteCodes().Whole()}};
    // Indexed by the writer number in ReadSection, so the sequence here has to match the numbering
    // of the writers, just as the title and label arrays do.
    ValueRange statisticCode[9]{{*this, "QD statistic code", "", StatisticCodes().Whole()},
                                {*this, "QI statistic code", "", StatisticCodes().Whole()},
                                {*this, "QB statistic code", "", StatisticCodes().Whole()},
                                {*this, "QBB statistic code", "", StatisticCodes().Whole()},
                                {*this, "Qg statistic code", "", StatisticCodes().Whole()},
                                {*this, "SB statistic code", "", StatisticCodes().Whole()},
                                {*this, "SUZ statistic code", "", StatisticCodes().Whole()},
                                {*this, "SIF statistic code", "", StatisticCodes().Whole()},
                                {*this, "SD statistic code", "", StatisticCodes().Whole()}};
    // RegisterStateGrids tests this value for exactly 1 before it reads grid files, while
    // ConstructSoilModel reads the storage block for any value but 0. With 2, for example, the
    // grids get start values and the block is still read.
    ValueRange readControl{*this, "read control", "",
                           AnyNumber().Whole().Means("0 reads neither the state grids nor the block, 1 both, any "
                                                     "other number the block only",
                                                     ReadControlsPart())};
};

// The per-subbasin table of "[soil_model]": one row per parameter, one value per listed code. Its
// failure code is that of m, the first parameter.
struct SubbasinTableRanges : RangeTable {
    SubbasinTableRanges()
        : RangeTable("[soil_model] subbasin table", 1,
                     "The parameter rows of tevalvco64's soil model, one value per listed subbasin code. Storage "
                     "constants from 0 to 0.001 h count as 1 h.") {}
    // a code no subbasin holds is refused before (code 10)
    ValueRange code{*this, "subbasin code", "", AtLeast(1).Whole(), AnyNumber(), 10};
    // Given in metres and multiplied by 1000 in ReadParameterTable. The range applies to the value
    // as written in the file.
    ValueRange m{*this, "m", "m", Above(0)};
    // a negative transmissivity would make the baseflow the log of a negative number
    ValueRange Tkorr{*this, "Tkorr", "", AtLeast(0), AnyNumber(), 10};
    ValueRange Kkorr{*this, "Kkorr", "", AtLeast(0)};
    // Zero is accepted because ReadParameterTable turns anything below 0.001 h into one hour
    // before it is stored, so no storage constant of zero reaches a division.
    ValueRange kQD{*this, "k_ELS_QD", "h", AtLeast(0), WithinAYear()};
    ValueRange SHmax{*this, "SHmax", "mm", AtLeast(0)};
    ValueRange kQI{*this, "k_ELS_QI", "h", AtLeast(0), WithinAYear()};
    ValueRange kQBB{*this, "k_ELS_QBB", "h", AtLeast(0), WithinAYear()};
    ValueRange alpha{*this, "alpha", "mm/h", AtLeast(0)};
    ValueRange QBBini{*this, "QBBini", "mm per step", AtLeast(0)};
    ValueRange SUZini{*this, "SUZini", "mm", AtLeast(0)};
    // A share of the available soil moisture: RegisterStateGrids multiplies it by the cell's nFK
    // to get the start deficit, hence the limits 0 and 1.
    ValueRange SDini{*this, "SDini", "", Closed(0, 1)};
    ValueRange Pgrenz{*this, "Pgrenz", "mm/h", AtLeast(0)};
    ValueRange Rrueck{*this, "Rrueck", "", AtLeast(0)};
    ValueRange QDsnow{*this, "QDsnow", "", Closed(0, 1)};
};

namespace {
// The table is built on the first call and then lives to the end of the program, so code in other
// files can ask for it during static initialisation without depending on the order in which files
// are initialised.
const SoilModelRanges& SoilModelRange() {
    static const SoilModelRanges r;
    return r;
}
const SubbasinTableRanges& SubbasinTableRange() {
    static const SubbasinTableRanges r;
    return r;
}
}  // namespace

const RangeTable& SoilModelRangeTable() { return SoilModelRange(); }
const RangeTable& SubbasinTableRangeTable() { return SubbasinTableRange(); }

}  // namespace teval::topmodel

namespace {

// Turns an int index into the type the vectors expect. A negative argument would wrap to a huge
// index, so callers have to rule that out first.
std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// The base class gets settings without zone ranking because ConstructSoilModel ranks the subbasins
// itself, after the section has been read.
bodenmodellklasse::bodenmodellklasse(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), "soil_model", 1, true) {
    GuardedConstruction(status, s, "soil_model", errcode::Memory, "the soil model", [&] { ConstructSoilModel(s); });
}

// A destructor must not let an exception out, since that would end the program, yet DeleteModule
// throws when a release fails. The catch-all therefore swallows it.
bodenmodellklasse::~bodenmodellklasse() {
    try {
        // the state block only when the driver asked for it (its flag); here only memory goes
        Flag = 0;
        // Named with its class because a virtual call would not reach a derived class from here
        // anyway. Clearing Flag beforehand keeps DeleteModule from writing the peak flows and the
        // state block.
        bodenmodellklasse::DeleteModule();
    } catch (...) {
        // releasing frees memory and registry entries only; nothing is left to report
    }
}

// The order of the steps matters. The control file is read front to back, so the section, the
// parameter table, the read control and the storage file name must be taken in that sequence. The
// ranking supplies the subbasin count and code table that the parameter table needs, and the bound
// grids and parameters supply the start values of the state grids. The storage block comes after
// the grids exist.
void bodenmodellklasse::ConstructSoilModel(const SubModelSettings& s) {
    if (!Registry) return;
    if (!BeginConstruction(std::string("file bodenmod, compiled at ") + __DATE__ + ", " + __TIME__)) return;
    landuseLayers = 1;
    // Entry 1 is the one looked at, so the table needs at least two entries. A layer count below 1
    // is raised to 1, which keeps root_depth1 in use everywhere.
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1)
        landuseLayers = std::max(1, (*MultiLayerLanduseTable)[1].LanduseLayerCount);

    ReadSection();
    RankZones(soilZones, subbasins, codeTable, subbasinCount, largestCode);
    // The four accumulators are copies of the ranked subbasin records, so this has to follow
    // RankZones. Each then sums on its own without touching the others.
    for (auto* acc : {&sdSum, &qiSum, &qbbSum, &percolationSum}) *acc = subbasins;
    // One entry per grid row, counted from 1. A row without basin cells keeps the default extent.
    soilExtents.assign(At(nrows) + 1, RowExtent{});
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (InBasin(r, c)) {
                // An extent with last below first is still empty, so the first basin cell found
                // sets its start, and every later one moves its end. A row with basin cells in
                // columns 4, 5 and 9 ends up as 4 to 9, so a loop over the extent must still test
                // each cell with InBasin.
                if (soilExtents[At(r)].last < soilExtents[At(r)].first) soilExtents[At(r)].first = c;
                soilExtents[At(r)].last = c;
            }
    BindGrids();
    BuildFlowTimeZones();

    static const char* const titles[kWriterCount] = {
        "gebildeter Direktabfluss in mm je Zone (QD)",
        "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
        "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
        "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
        "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
        "Bodenspeicher in 1/1 je Zone ",
        "Drainspeicher in mm je Zone ",
        "Interflowspeicher in mm je Zone ",
        "Saettigungsdefizit in mm je Zone  "};
    // The delayed-baseflow writer is created with method 2 only. Otherwise its stat pointer stays
    // empty, which DeleteModule allows for and other users of the writers must test too.
    for (int w = 0; w < kWriterCount; ++w)
        if (w != kQBB || SoilModelMethod == 2) CreateStatistics(writers[w], ModuleName, titles[w]);

    // Subbasins count from 1, so every per-subbasin vector has one extra element and index 0 is
    // unused.
    const std::size_t n1 = At(subbasinCount) + 1;
    for (auto* v : {&meanIndex, &Q0, &SDmean, &QB, &QBB, &QBBin, &QD, &QDin, &QI, &meanPercolation}) v->assign(n1, 0.0);
    // Both rows of Qg share one block. With 3 subbasins n1 is 4, the block has 10 values, and the
    // rows start at 0 and 5. QgRows holds raw pointers into it, so resizing QgData later would
    // leave them dangling.
    QgData.assign(2 * (n1 + 1), 0.0);
    QgRows[0] = QgData.data();
    QgRows[1] = QgData.data() + n1 + 1;

    ReadParameterTable();
    // Replaces the zeros assigned above with the start values of the table. Both vectors have
    // subbasinCount + 1 elements, so the indices still agree.
    QBB = par.QBBini;
    ReadValue(readStorageGrids, teval::topmodel::SoilModelRange().readControl);
    ReadValue(storageFile, "name of the storage content file ");
    CloseControlFile();

    RegisterStateGrids();
    ConvertConductivity();
    BindGlacierShares();
    StartDeficit();
    InitLakeModel("[lake_model]");
    if (readStorageGrids != 0) {
        // the file's date line first, so that a state of another date or time step is named before
        // its block is judged
        teval::StateDateCheck date;
        std::string path = storageFile;
        MakeFullPath(InputDirectory, path);
        // The model's own time step is used when one is set, and this module's time step
        // otherwise.
        date.Check(msg, path, s.Start, s.ModelTimeStep > 0 ? s.ModelTimeStep : timestep, min_to_int_end);
        try {
            ReadStorageFile();
        } catch (const ModelError& e) {
            // The date check adds its explanation to the log before the error travels on, so a
            // refusal caused by a state of another date or time step can be recognised as such.
            // The bare throw keeps the original exception.
            date.ExplainRefusal(msg, e.code());
            throw;
        }
        teval::CheckLinesAfterBlocks(msg, path);
    }
    BindSlopeStability();
}

// Reads the entries strictly in file order: method, eight grid names with their write codes, the
// peak-flow name, then one statistic file and code per writer. Adding or moving a read here
// changes the control file format.
void bodenmodellklasse::ReadSection() {
    const teval::topmodel::SoilModelRanges& R = teval::topmodel::SoilModelRange();
    ReadValue(SoilModelMethod, R.method);
    static const char* const labels[8] = {"Name des Saettigungsdefizit-Grids fuer ",
                                          "Name des SUZ-Grids fuer ",
                                          "Name des SIF-Grids fuer ",
                                          "Name des SBia-Grids fuer ",
                                          "Name des nFKia-Grids fuer ",
                                          "Name des SSP-Grids fuer ",
                                          "Name des QD-Grids fuer ",
                                          "Name des QI-Grids fuer "};
    // Translates the file order into the grid index. gridFiles is indexed by the enumerator, while
    // labels and write codes are indexed by position i, so all three lists have to be changed
    // together.
    static const GridIndex order[8] = {gSD, gSUZ, gSIF, gSBia, gNFKia, gSSP, gQD, gQI};
    for (int i = 0; i < 8; ++i) {
        NamedFile& g = gridFiles[order[i]];
        ReadValue(g.file, labels[i]);
        ReadValue(g.code, R.writeCode[i]);
    }
    ReadValue(gridFiles[gPeak].file, "Name des Peakflow-Grids fuer ");
    // The control file gives just a name for the peak flows. The write code is fixed here instead
    // of being read.
    gridFiles[gPeak].code = 3;
    // The soil storage of the previous state is an internal grid: it has a placeholder name and
    // code 0, and no line in the control file.
    gridFiles[gSBold] = NamedFile{"$$sbold_grid$$", 0};

    static const char* const statLabels[kWriterCount] = {
        "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
        "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
        "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};
    for (int w = 0; w < kWriterCount; ++w)
        ReadTwoValues(writers[w].file.file, writers[w].file.code, statLabels[w], R.statisticCode[w]);
}

// Gives the writer its own copy of the subbasin records, clears the sums in it, and builds the
// statistic on top of that copy. The ranked subbasins must therefore exist already.
void bodenmodellklasse::CreateStatistics(Writer& w, const std::string& name, const std::string& title) {
    w.zones = subbasins;
    for (ZoneRecord& z : w.zones) z.n = z.sx = z.RelCellSum = 0;
    // Element 0 of the output list is skipped, and the conditional keeps an empty list from being
    // advanced past its end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int error = 0;
    // The statistic receives a raw pointer to the zone records. w.zones must not be resized or
    // cleared while the statistic exists, which is why DeleteModule destroys the statistic first.
    w.stat = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, w.zones.data(), subbasinCount,
                                              w.file.code, 5, w.file.file, OutputDirectory, listed, timestep < 60);
    // The constructor reports failure through its code argument, so it is turned into an exception
    // here before the object is used.
    if (error != 0) throw ModelError(error);
    // a table of one value per subbasin weighs the subbasins by area in its basin column, as the
    // per-cell tables do through their cells
    if (&w != &writers[kSB] && &w != &writers[kSUZ] && &w != &writers[kSIF]) w.stat->WeightAverageByArea();
    w.stat->WriteHeader(name, title, Links, LinkCount);
}

// Returns null when no grid of that name is registered, so every user of the result has to test
// it. Nothing is logged about the absence.
double** bodenmodellklasse::OptionalGrid(const std::string& name) {
    const int i = FindGridIndex(name);
    return i > 0 ? (*Registry)[i].Grid : nullptr;
}

// Stores pointers to grids that belong to the registry; DeleteModule frees only the grids in own.
// landuseLayers must be set before, because it decides how many root depth grids are requested.
void bodenmodellklasse::BindGrids() {
    auto req = [&](const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; };
    conductivity = req("hydraulic_conductivity");
    topoIndex = req("topographic_faktor");
    SB = req("soil_storage");
    nFK = req("available_soil_moisture");
    // Slot 0 stays null so that the index equals the layer number in the names root_depth1,
    // root_depth2 and so on.
    rootDepth.assign(At(landuseLayers) + 1, nullptr);
    for (int l = 1; l <= landuseLayers; ++l) rootDepth[At(l)] = req("root_depth" + std::to_string(l));
    soilTypes = req("soil_types");
    snowSolid = OptionalGrid("snowstorage_solid");
    const int ft = FindGridIndex("flow_times");
    // Flow times are optional: without the grid the pointer is null, the file name is empty and a
    // note goes to the log.
    flowTimes = ft > 0 ? (*Registry)[ft].Grid : nullptr;
    flowTimesFile = ft > 0 ? (*Registry)[ft].FileName.value_or(std::string()) : std::string();
    if (!flowTimes && msg) *msg << kNoFlowTimeGridInfo << "[end-entry]";
}

// Reads the code row first, which assigns the columns to subbasins, and then 14 parameter rows in
// a fixed order. Each value is checked in the unit of the file and only then converted to the unit
// the model computes with.
void bodenmodellklasse::ReadParameterTable() {
    const teval::topmodel::SubbasinTableRanges& R = teval::topmodel::SubbasinTableRange();
    const int n = subbasinCount;
    TopmodelSubbasinParameters& p = par;
    std::vector<double>* rows[15] = {&p.code,   &p.m,      &p.Tkorr,   &p.Kkorr,  &p.kELSQD,
                                     &p.SHmax,  &p.kELSQI, &p.kELSQBB, &p.alpha,  &p.QBBini,
                                     &p.SUZini, &p.SDini,  &p.Pgrenz,  &p.Rrueck, &p.QDsnow};
    for (auto* v : rows) v->assign(At(n) + 1, 0.0);
    // the values of the table, each named by its line and subbasin; warnings once per row's item
    teval::RangeCheck check(msg, ControlPlace(), R.Code());
    auto place = [&](int code) {
        check.SetSource(ControlPlace());
        check.At("subbasin table, subbasin " + std::to_string(code));
    };

    // the code row: codes up to the largest one; a column between two listed ones repeats its left
    // neighbour, and column 1 always holds the smallest code
    int previousColumn = 1, lastCode = 0;
    bool first = true;
    for (;;) {
        std::string token;
        int c = 0;
        std::size_t used = 0;
        // Starting with NoNumber means that a missing token, for which nothing is parsed, falls
        // through to the table error below instead of being reported as an unreadable value.
        WholeNumberFault fault = WholeNumberFault::NoNumber;
        if (NextTableToken(token)) used = WholeNumberValue(token.c_str(), c, "", &fault);
        // a number that is no whole one is refused as such; no number at all is the table's fault
        if (used == 0 && fault != WholeNumberFault::NoNumber) ThrowUnreadableValue(R.code, WordAt(token.c_str()));
        if (used == 0)
            TableError("error reading code[" + std::to_string(lastCode) + "] for " + ModuleName + kSubbasinTableHelp);
        ControlFile.Advance(used);
        lastCode = c;
        // The bounds are tested before codeTable is indexed, so a code outside 1 to largestCode
        // never reaches the lookup.
        if (c < 1 || c > largestCode || codeTable[At(c)] <= 0)
            TableError("error! there is no code " + std::to_string(c) + " (from " + ControlFileName +
                       ") for a subbasin in " + ModuleName + kSubbasinTableHelp);
        place(c);
        check.Take(c, R.code);
        const int i = codeTable[At(c)];
        // a row beginning with the second code would leave the smallest subbasin without parameters
        if (first && i == 2)
            TableError("error reading code[" + std::to_string(c) + "] for " + ModuleName + kSubbasinTableHelp);
        if (first && i > 2) p.code[1] = subbasins[1].zonenwert;
        // Subbasins skipped between two listed codes are marked with -1. If codes 3, 5, 8 and 9
        // have columns 1 to 4 and the row lists 3 8 9, column 2 becomes -1. The marking counts on
        // the codes being listed in ascending order.
        for (int k = previousColumn + 1; k < i; ++k) p.code[At(k)] = -1;
        p.code[At(i)] = c;
        previousColumn = i;
        first = false;
        // The largest code ends the row, so it has to be listed. Without it the loop would go on
        // to the next token and stop with an error there.
        if (c >= largestCode) break;
    }
    ControlFile.DropRestOfLine();

    // The time step is in minutes, so dt / 60 is its length in hours.
    const double dt = timestep;
    // storage constants from 0 to 0.001 h count as one hour
    auto hoursToMinutes = [](double h) { return h < 0.001 ? 60.0 : h * 60.0; };
    struct Row {
        std::vector<double>* values;
        const teval::ValueRange& range;
    };
    // The sequence is that of the rows in the file. Rows are told apart further down by the
    // address of their target vector, so a row that needs a conversion also needs its branch
    // there.
    const Row table[14] = {{&p.m, R.m},           {&p.Tkorr, R.Tkorr},   {&p.Kkorr, R.Kkorr},  {&p.kELSQD, R.kQD},
                           {&p.SHmax, R.SHmax},   {&p.kELSQI, R.kQI},    {&p.kELSQBB, R.kQBB}, {&p.alpha, R.alpha},
                           {&p.QBBini, R.QBBini}, {&p.SUZini, R.SUZini}, {&p.SDini, R.SDini},  {&p.Pgrenz, R.Pgrenz},
                           {&p.Rrueck, R.Rrueck}, {&p.QDsnow, R.QDsnow}};
    for (const Row& row : table) {
        const std::string& name = row.range.Item();
        std::vector<double>& v = *row.values;
        for (int i = 1; i <= n; ++i) {
            const int code = static_cast<int>(p.code[At(i)]);
            if (code <= 0) {
                // A marked column takes the value to its left, which is already converted, and
                // consumes no token. In the example with codes 3 8 9, a row "a b c" gives a, a, b,
                // c. Column 1 is never marked, so there is always a neighbour to copy from.
                v[At(i)] = v[At(i) - 1];
                continue;
            }
            std::string token;
            double x = 0;
            std::size_t used = 0;
            bool glued = false;
            if (NextTableToken(token)) used = RealValue(token.c_str(), x, "", &glued);
            if (glued) ThrowGluedValue(name + "[" + std::to_string(code) + "]", token.c_str());
            if (used == 0) {
                std::string text =
                    "error reading " + name + "[" + std::to_string(code) + "] for " + ModuleName + kSubbasinTableHelp;
                if (row.values == &p.m) text += "\n";
                TableError(text);
            }
            ControlFile.Advance(used);
            place(code);
            // The check sees the value as written, so it must come before the conversions below;
            // otherwise limits and messages would refer to the wrong unit.
            x = check.Take(x, row.range);
            if (row.values == &p.m) {
                x *= 1000;
            } else if (row.values == &p.kELSQD || row.values == &p.kELSQBB) {
                x = hoursToMinutes(x);
            } else if (row.values == &p.kELSQI) {
                // Stores the recession factor for one time step instead of the constant itself.
                // With 10 h and a step of 60 minutes it is exp(-60 / 600), about 0.905.
                x = std::exp(-dt / hoursToMinutes(x));
            } else if (row.values == &p.alpha) {
                // From mm per hour to mm per step: 0.2 mm/h becomes 4.8 for a daily step of 1440
                // minutes.
                x *= dt / 60;
            } else if (row.values == &p.Pgrenz) {
                // The threshold grows less than in proportion to the step length. For a daily step
                // the factor is 24 to the power 0.6, about 6.7, and for an hourly step it is 1.
                x *= std::pow(dt / 60, 0.6);
            }
            v[At(i)] = x;
        }
        ControlFile.DropRestOfLine();
    }
    check.Flush();
    // Replaces the -1 marks by the real subbasin codes. This has to wait until all rows are read,
    // because the marks tell the row loop which columns to copy.
    for (int i = 1; i <= n; ++i) p.code[At(i)] = subbasins[At(i)].zonenwert;
}

// Returns the subbasin's column from 1 up, or 0 for a cell outside the basin or with a zone value
// that is negative or above the largest code. The negated comparison also catches NaN, which would
// otherwise be cast to an index.
int bodenmodellklasse::SubbasinOf(int r, int c) const {
    if (!InBasin(r, c)) return 0;
    const double v = soilZones[r][c];
    if (!(v >= 0) || v > largestCode) return 0;
    return codeTable[At(static_cast<int>(v))];
}

// Soil types count from 1 and element 0 of the table is not handed out. With 12 types, 12.5 is cut
// to 12 and 13 gives null. NaN and nodata below 1 give null as well. The pointer refers into the
// shared table and is valid only as long as that table is not resized.
const SoilTableEntry* bodenmodellklasse::SoilAt(int r, int c) const {
    if (!soilTypes || !SoilTable) return nullptr;
    const double v = soilTypes[r][c];
    const int count = static_cast<int>(SoilTable->size()) - 1;
    if (!(v >= 1) || v >= count + 1.0) return nullptr;
    return &(*SoilTable)[At(static_cast<int>(v))];
}

// The deepest root depth over all land use layers. Layer 1 is the start value even when it is
// nodata, and later layers at -9999 are skipped: 0.4, -9999 and 1.2 give 1.2.
double bodenmodellklasse::RootMax(int r, int c) const {
    double rootmax = rootDepth[1][r][c];
    for (int l = 2; l <= landuseLayers; ++l) {
        const double d = rootDepth[At(l)][r][c];
        if (d > -9999 && d > rootmax) rootmax = d;
    }
    return rootmax;
}

// Creates or reads the module's own grids and enters them in the registry under fixed names. The
// names follow the order of the grid index, and the grids up to gSSP are the state, which can come
// from files. BindGrids and ReadParameterTable must have run, since the start values use their
// results.
void bodenmodellklasse::RegisterStateGrids() {
    int next = FindFreeGridIndex();
    auto take = [&]() {
        // each grid takes the next entry when that one is still free, else the first free one
        if (next < 1 || next >= kRegistryFull || !(*Registry)[next].IsFree()) next = FindFreeGridIndex();
        if (next >= kRegistryFull)
            ThrowFatal(msg, "no free grid left in memory at position " + std::to_string(kRegistryFull),
                       errcode::RegistryFull);
        return next++;
    };
    static const char* const names[kGridCount] = {"saturation_deficite",
                                                  "unsaturated_zone_storage",
                                                  "interflow_storage",
                                                  "inaktive_soil_moisture",
                                                  "inaktive_field_capacity",
                                                  "saturated_soil_partition",
                                                  "soil_storage_old",
                                                  "directflow",
                                                  "interflow",
                                                  "peakflow"};
    double** basin = (*Registry)[1].Grid;
    long long withoutSubbasin = 0;
    for (int g = 0; g < kGridCount; ++g) {
        OwnGrid& o = own[g];
        const int index = take();
        const bool state = g <= gSSP;
        if (state && readStorageGrids == 1) {
            double** grid = nullptr;
            ReadGridFile(gridFiles[g].file, grid, 1, 1, 1, nodata, 1, 0, 0, 0);
            o.grid = grid;
            // A grid read from file covers all rows, while one allocated below covers this
            // module's rows only. The bounds are kept because DeleteModule must free each matrix
            // with the ones it was allocated with.
            o.first = 1;
            o.last = nrows;
        } else {
            o.first = FirstRow;
            o.last = LastRow;
            o.grid = matrix(o.first, o.last, 1, ncols, nrows);
            for (int r = o.first; r <= o.last; ++r) {
                for (int c = 1; c <= ncols; ++c) {
                    double v = nodata;
                    if (g == gSBold) {
                        // Starts as a copy of the current soil storage, nodata cells included.
                        v = SB[r][c];
                    } else if (!state) {
                        // Flow grids start at zero inside the basin and keep nodata outside.
                        if (InBasin(r, c)) v = 0;
                    } else if (basin && basin[r][c] != nodata) {
                        const int k = SubbasinOf(r, c);
                        if (k <= 0) {
                            // no subbasin, no parameters for a start value
                            if (g == gSD) ++withoutSubbasin;
                        } else if (g == gSD) {
                            // The start deficit is the share SDini of the cell's available soil
                            // moisture: 0.5 gives half of nFK.
                            v = par.SDini[At(k)] * nFK[r][c];
                        } else if (g == gSIF) {
                            v = par.SUZini[At(k)];
                        } else {
                            v = g == gSBia ? 1.0 : 0.0;
                        }
                    }
                    o.grid[r][c] = v;
                }
            }
        }
        RegisterGrid(index, gridFiles[g].file, o.grid, nullptr, 0, names[g], gridFiles[g].code, o.first, o.last);
        // DeleteModule uses this index to find the registry entry again, and skips the entry while
        // the index is not positive.
        o.index = index;
    }
    if (withoutSubbasin > 0 && msg)
        *msg << "WARNING: " << withoutSubbasin << " cells of the zone grid lie outside every subbasin of "
             << "zonegrid_soilmodel; the state grids of " << ModuleName << " hold nodata there"
             << "[end-entry]";
    for (int g = 0; g < kGridCount; ++g)
        if (g != gSBold) gridFiles[g].file.clear();
}

// Converts m/s to mm per time step: 1000 mm per m times 60 s per minute times the minutes of the
// step, so 1e-5 m/s becomes 36 mm for an hourly step. The registry's grid is changed in place, so
// this must run once only, and whoever reads hydraulic_conductivity afterwards gets the converted
// values.
void bodenmodellklasse::ConvertConductivity() {
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            conductivity[r][c] = InBasin(r, c) ? conductivity[r][c] * 60000.0 * timestep : nodata;
}

// GlacierizedCells takes precedence and ice_firn is the fallback. With neither present the pointer
// stays null.
void bodenmodellklasse::BindGlacierShares() {
    // the grid evapotranspiration and interception weigh a cell's parts by
    glacierGrid = OptionalGrid("GlacierizedCells");
    if (!glacierGrid) glacierGrid = OptionalGrid("ice_firn");
}

void bodenmodellklasse::BindSlopeStability() {
    static const char* const names[7] = {
        "root_cohesion", "soil_cohesion",        "wet_soil_density", "internal_friction_angle",
        "soil_depth",    "soil_stability_index", "slope_angle"};
    double** grids[7] = {};
    // All seven grids are needed. A single missing one switches the slope stability off, and the
    // member pointers are then not assigned, so they may be used only while this flag is true.
    slopeStability = true;
    for (int i = 0; i < 7; ++i) {
        const int index = FindGridIndex(names[i]);
        if (index <= 0)
            slopeStability = false;
        else
            grids[i] = (*Registry)[index].Grid;
    }
    if (!slopeStability) return;
    rootCohesion = grids[0];
    soilCohesion = grids[1];
    wetDensity = grids[2];
    frictionAngle = grids[3];
    soilDepth = grids[4];
    stabilityIndex = grids[5];
    slopeAngle = grids[6];
}

const std::string* bodenmodellklasse::GetStorageFileName() const { return method != 0 ? &storageFile : nullptr; }

// The rows point into QgData, so the result is valid only until DeleteModule clears it. Null means
// that the model is inactive or not set up yet.
double** bodenmodellklasse::GetQg() { return method != 0 && QgRows[0] ? QgRows : nullptr; }

void bodenmodellklasse::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                             StatisticLink* links, int linkCount) {
    status = 0;
    // Errors are turned into status codes here, so that no exception leaves this call.
    try {
        teilmodellklasse::InitTracerStatistics(status, count, table, links, linkCount);
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

void bodenmodellklasse::ReleaseTracerStatistics() { teilmodellklasse::ReleaseTracerStatistics(); }

// Writes what was asked for, then releases everything. The first failure is remembered and thrown
// only at the end, so a failed write does not leave memory or registry entries behind. Calling it
// again is harmless, as each resource is reset when released.
void bodenmodellklasse::DeleteModule() {
    int failure = 0;
    if (method > 0 && Flag == 1) {
        // the peak flows and the block once, and only after a complete initialisation
        Flag = 0;
        // Has to come before the releases below, because the peak flows and the state block are
        // written from the grids and vectors that are about to go.
        try {
            if (own[gPeak].grid) WriteGridEntry(own[gPeak].index, 1, false);
            WriteStorageFile();
        } catch (const ModelError& e) {
            failure = e.code();
        }
    }
    glacierRunoff.clear();
    for (Writer& w : writers) {
        if (w.stat) {
            // Moving the statistic out empties the writer's pointer at once, even if Release
            // fails. The local pointer destroys the object at the end of this block, before the
            // zone records it points to are cleared.
            std::unique_ptr<zonalstatistic> stat = std::move(w.stat);
            try {
                stat->Release();
            } catch (const ModelError& e) {
                if (failure == 0) failure = e.code();
            }
        }
        w.zones.clear();
    }
    for (OwnGrid& o : own) {
        if (o.grid) {
            // The registry entry is released only if it still refers to this grid, so an entry
            // that has been given to another grid in the meantime is left alone.
            if (Registry && o.index > 0 && (*Registry)[o.index].Grid == o.grid) ReleaseGridEntry(o.index);
            FreeMatrix(o.grid, o.first, o.last, 1, ncols, nrows);
        }
        o = OwnGrid{};
    }
    par = TopmodelSubbasinParameters{};
    for (auto* v : {&meanIndex, &Q0, &SDmean, &QB, &QBB, &QBBin, &QD, &QDin, &QI, &meanPercolation, &maxzeit})
        v->clear();
    QgData.clear();
    // Cleared together with QgData, so that GetQg returns null instead of a pointer into freed
    // memory.
    QgRows[0] = QgRows[1] = nullptr;
    queues.clear();
    subbasins.clear();
    codeTable.clear();
    sdSum.clear();
    qiSum.clear();
    qbbSum.clear();
    percolationSum.clear();
    rootDepth.clear();
    soilExtents.clear();
    plan.clear();
    planned = false;
    modelobject::DeleteModule();
    // Thrown last, when the base class has been released too. The destructor catches it; other
    // callers receive the code.
    if (failure != 0) throw ModelError(failure);
}

void bodenmodellklasse::ConnectInfiltrationInput(bool firstInterception) {
    if (method != 0) BindInfiltrationInput(firstInterception);
}

// The grid is bound once and kept on later calls, though interceptionFirst is updated each time.
// With interception first, the snow cover's outflow is named ahead of the throughfall because it
// is then the later of the two stages; otherwise the order is reversed. Precipitation is named
// last in both cases.
void bodenmodellklasse::BindInfiltrationInput(bool firstInterception) {
    interceptionFirst = firstInterception;
    if (waterInput) return;
    const std::string throughfall = "throughfall" + std::to_string(0);
    const int index = firstInterception ? GetGridIndexOf3("snowcover_outflow", throughfall, "precipitation")
                                        : GetGridIndexOf3(throughfall, "snowcover_outflow", "precipitation");
    waterInput = (*Registry)[index].Grid;
}
