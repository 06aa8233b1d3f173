// The control-file side of the unsaturated zone: "[unsatzon_model]" with its per-subbasin table,
// "[heat_transfer]", "[unsatzon_tuning]" and the reduced conductivity of "[permafrost]", each with the
// declared range of every number it holds.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "framework/stringutil.h"
#include "unsatzone/ranges.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace teval::unsatzone {

namespace {
// Exit codes that stand in place of errcode::ControlFile where a range below names them; the row
// and column codes serve the upper limits in ReadModelSection as well.
constexpr int kInvalidMethod = 91, kRowOutside = 8, kColumnOutside = 9, kFaultyTable = 10;
// Built by a function, so that each range that points to this part of the description gets its own
// DocPart with the same title.
DocPart SoilWaterPart() {
    return ControlFilePart("Soil water: `[soil_surface_groundwater_substeps]` and `[unsatzon_model]`");
}
}  // namespace

// "[unsatzon_model]" after the flow control and the time interval every sub-model reads, in the
// order of the section, then the grids its switches and its river exchange bind.
struct UnsatzonModelRanges : RangeTable {
    // The notes given here state in words what ReadSubbasinTable, CheckInitialGroundwaterLevel and
    // CheckParameterGrids do with the values. A change of a rule there, such as the 0.001 h limit,
    // has to be carried into this text by hand.
    UnsatzonModelRanges()
        : RangeTable("[unsatzon_model]", errcode::ControlFile,
                     "The subbasin table (codes to SnowRunoff_fraction) ends the set-up with code 10; kelsqd and "
                     "kelsqi below 0.001 h count as 0.001 h, a kelsqlat below 0 as no recession; ini_gw_level counts "
                     "only for a computed initial state (read control 0); the minimum dynamic time step (method 3) "
                     "holds the explicit heat steps, which take whole seconds. The grids are checked on the cells "
                     "of the basin, max_ponding_storage on those that are no lake cells.") {}
    // The choice also decides how long the section is: with 3, ReadModelSection reads the minimum
    // time step and the names and codes of the substep outputs behind the storage file, with 2 it
    // stops before them.
    ValueRange method{*this, "method", "", Codes({2, 3}).Whole().See(SoilWaterPart()), AnyNumber(), kInvalidMethod};
    ValueRange surfaceWater{
        *this, "surface water interaction", "",
        AtLeast(0).Whole().Means("0 none, 1 exfiltration to rivers, 2 or more infiltration from them too",
                                 SoilWaterPart())};
    ValueRange pond{*this, "pond parameter", "", Codes({0, 1}).Whole().Means("1 on, 0 off")};
    ValueRange drainage{*this, "drainage parameter", "", Codes({0, 1}).Whole().Means("1 on, 0 off")};
    ValueRange clay{*this, "clay parameter", "", Codes({0, 1}).Whole().Means("1 on, 0 off")};
    // The first range is the one a value must keep. A second one, where given, is the usual range:
    // a value outside it is still taken, but with a warning.
    ValueRange kSatClay{*this, "k_sat for clay", "m/s", AtLeast(0), AtMost(1e-2)};
    ValueRange iniGwLevel{*this, "ini_gw_level", "", Above(0)};
    ValueRange statCode{*this, "statistic code", "", StatisticCodes().Whole()};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    // Only the lower limit can stand here, as the table is built without knowing the grid.
    // ReadModelSection compares row and column with nrows and ncols after reading them.
    ValueRange controlRow{*this, "control point row", "", AtLeast(0).Whole(), AnyNumber(), kRowOutside};
    ValueRange controlColumn{*this, "control point column", "", AtLeast(0).Whole(), AnyNumber(), kColumnOutside};
    ValueRange subbasinCode{*this, "subbasin code", "", AtLeast(1).Whole(), AnyNumber(), kFaultyTable};
    ValueRange kelsqd{*this, "kelsqd", "h", AtLeast(0), AtMost(8760), kFaultyTable};
    ValueRange kelsqi{*this, "kelsqi", "h", AtLeast(0), AtMost(8760), kFaultyTable};
    ValueRange density{*this, "channel network density", "", AtLeast(0), AnyNumber(), kFaultyTable};
    // No limit on either side, because the sign carries meaning: a negative length switches the
    // recession off and is turned into 0 by ReadSubbasinTable.
    ValueRange kelsqlat{*this, "kelsqlat", "m", AnyNumber(), AnyNumber(), kFaultyTable};
    ValueRange qbReduction{*this, "QB-Red.Faktor", "mm per step", AtLeast(0), AnyNumber(), kFaultyTable};
    ValueRange snowRunoff{*this, "SnowRunoff_fraction", "", Closed(0, 1), AnyNumber(), kFaultyTable};
    ValueRange readgrid{*this, "read control", "",
                       AtLeast(0).Whole().Means("0 a computed initial state", ReadControlsPart())};
    ValueRange minStep{*this, "minimum dynamic time step", "s", AtLeast(1)};
    // This range and those of the drainage, clay and river grids are not used while the section is
    // read. They judge grid cells later, in CheckParameterGrids and CheckRiverGrids.
    ValueRange maxPond{*this, "max_ponding_storage", "m", AtLeast(0), Closed(0, 5)};
    ValueRange drainageDepth{*this, "drainage_depth", "m", AtLeast(0), Closed(0, 10)};
    ValueRange drainageDistance{*this, "drainage_distance", "m", AtLeast(0), Closed(0, 1000)};
    ValueRange clayDepth{*this, "clay_depth", "m", AtLeast(0), Closed(0, 100)};
    ValueRange riverDepth{*this, "river_depth", "m", AtLeast(0), Closed(0, 50)};
    ValueRange riverWidth{*this, "river_width", "m", AtLeast(0), Closed(0, 5000)};
    ValueRange kolmation{*this, "kolmation", "1/s", AtLeast(0)};
};

// The table is built at the first call and lives until the program ends, so references and
// pointers to its ranges stay valid. ReadSubbasinTable also compares the address of a range to
// recognise a row.
const UnsatzonModelRanges& UnsatzonModelRange() {
    static const UnsatzonModelRanges r;
    return r;
}

// "[heat_transfer]": the switch, the method, two values not used, the parameters and the codes of
// its outputs.
struct HeatTransferRanges : RangeTable {
    HeatTransferRanges()
        : RangeTable("[heat_transfer]", errcode::ControlFile,
                     "The lower-boundary temperature is judged at set-up at every cell of the basin: "
                     "dTModLowBoundBase + dTModLapseRate x elevation, or the grid T_Lower_Boundary_Condition "
                     "where it is given.") {}
    // With a value of 0 or less ReadHeatTransfer stops right after the switch, so nothing else in
    // the section is read or judged.
    ValueRange active{
        *this, "switch", "",
        AnyNumber().Whole().Means("above 0 on, any other number off",
                                  ControlFilePart("Soil heat: `[heat_transfer]`"))};
    ValueRange method{*this, "method of heat transfer modelling", "",
                      AnyNumber().Whole().Means("10 or less explicit, 11 implicit, 12 or more implicit with the heat "
                                                "the water carries")};
    // One range serves both places. The values are read only to get past them, yet each must still
    // be a whole number.
    ValueRange unused{*this, "the two values not used", "", AnyNumber().Whole()};
    // judged where it counts, as the temperature it gives at every cell (lowerBoundary)
    ValueRange lowBoundBase{*this, "dTModLowBoundBase", "degC", AnyNumber()};
    // steeper than any inversion or adiabat: a rate per 100 m or per km
    ValueRange lapseRate{*this, "dTModLapseRate", "K/m", AnyNumber(), Closed(-0.05, 0.05)};
    // below absolute zero nothing is a temperature; a base written in K lies far above the usual range
    ValueRange lowerBoundary{*this, "lower-boundary temperature", "degC", AtLeast(-273.15), Closed(-30, 40)};
    ValueRange cDrySoil{*this, "dTModCDrySoil", "J/(kg K)", AtLeast(0)};
    ValueRange rhoDrySoil{*this, "dTModRhoDrySoil", "kg/m3", AtLeast(0)};
    ValueRange lamDrySoil{*this, "dTModLamDrySoil", "W/(m K)", AtLeast(0)};
    ValueRange kMin{*this, "dTModKmin", "m/s", AtLeast(0)};
    ValueRange lamWater{*this, "dTModLamWat", "W/(m K)", AtLeast(0)};
    ValueRange lamIce{*this, "dTModLamIce", "W/(m K)", AtLeast(0)};
    ValueRange cWater{*this, "dTModCWater", "J/(kg K)", AtLeast(0)};
    ValueRange cIce20{*this, "dTModCIce20", "J/(kg K)", AtLeast(0)};
    ValueRange cIce0{*this, "dTModCIce0", "J/(kg K)", AtLeast(0)};
    ValueRange latentHeat{*this, "dTModLatHeat", "J/kg", AtLeast(0)};
    // water without mass would hold no heat and never freeze
    ValueRange rhoWater{*this, "dTModRhoWater", "kg/m3", Above(0)};
    ValueRange factor{*this, "dTModFactor", "", AtLeast(0)};
    // A fraction, hence closed at both ends: 0 and 1 themselves are accepted.
    ValueRange seForStat{*this, "dTModSEForStat", "", Closed(0, 1)};
    // the heat sub-step count is found between these two lengths: neither may vanish
    ValueRange shortestStep{*this, "dTModShortestStep", "s", Above(0)};
    ValueRange longestStep{*this, "dTModLongestStep", "s", Above(0)};
    ValueRange nFactorFreezing{*this, "dTModNFactorFreezing", "", AtLeast(0)};
    ValueRange nFactorThawing{*this, "dTModNFactorThawing", "", AtLeast(0)};
    ValueRange statCode{*this, "statistic code", "", StatisticCodes().Whole()};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    // Two step lengths can each be valid and still contradict each other, which this relation
    // catches: 10 s and 3600 s pass, as do two equal lengths, but 3600 s and 10 s do not. It
    // stands behind both steps because members are initialised in the order of their declaration.
    ValueRelation steps{*this, shortestStep, ValueRelation::Kind::NotAbove, longestStep};
};

const HeatTransferRanges& HeatTransferRange() {
    static const HeatTransferRanges r;
    return r;
}

// "[unsatzon_tuning]": key lines.
struct UnsatzonTuningRanges : RangeTable {
    UnsatzonTuningRanges() : RangeTable("[unsatzon_tuning]", errcode::ControlFile) {}
    // Zero is refused, unlike in the ranges made with AtLeast(0).
    ValueRange maxError{*this, "max_error", "", Above(0)};
    // the solver counts its iterations in an int
    ValueRange maxIterations{*this, "max_iterations", "", Closed(1, std::numeric_limits<int>::max()).Whole()};
};

const UnsatzonTuningRanges& UnsatzonTuningRange() {
    static const UnsatzonTuningRanges r;
    return r;
}

// The value of "[permafrost]" the soil columns take (its other values are the snow model's).
struct PermafrostRanges : RangeTable {
    PermafrostRanges()
        : RangeTable("[permafrost] in the soil model", errcode::ControlFile,
                     "The fifth value, read by the soil model with heat transfer off and the three permafrost "
                     "grids given.") {}
    // Has the same upper limit as the k_sat for clay of the model section.
    ValueRange reducedKsat{*this, "reduced k_sat", "m/s", AtLeast(0), AtMost(1e-2)};
};

const PermafrostRanges& PermafrostRange() {
    static const PermafrostRanges r;
    return r;
}

// These four functions hand the tables out as their common base, since the derived types are
// defined in this source file and a caller elsewhere cannot name them.
const RangeTable& UnsatzonModelTable() { return UnsatzonModelRange(); }
const RangeTable& HeatTransferTable() { return HeatTransferRange(); }
const RangeTable& UnsatzonTuningTable() { return UnsatzonTuningRange(); }
const RangeTable& PermafrostTable() { return PermafrostRange(); }

}  // namespace teval::unsatzone

namespace {

// Position i belongs to cfg.stats[i], and the order is that of the lines in the section. A missing
// word would compile and leave a null pointer at the end, which ReadModelSection would then append
// to a string, so the list must grow together with kStatCount.
const char* const kStatWords[kStatCount] = {"QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND",
                                            "QD",     "QI",      "QB",  "Qg",    "GWIN",  "GWEX", "MACRO", "INFILT"};

// Position i belongs to cfg.grids[i] in the order of the section. An entry moved here without its
// counterpart in the index of the grids would put a file name and write code on the wrong grid.
const char* const kGridLabels[kGridCount] = {
    "name of the SB05-Grids in ",
    "name of the SB1_-Grids in ",
    "name of the WURZ-Grids in ",
    "name of the Theta_stacks in ",
    "name of the hh-stacks in ",
    "name of the hgeo-stacks in ",
    "name of the q_unten-stacks in ",
    "name of the GWSTAND-Grids in ",
    "name of the GWtheta-Grids in ",
    "name of the GWN-Grids in ",
    "name of the GWLEVEL-Grids in ",
    "name of the QDRAIN-Grids in ",
    "name of the saturation grid in ",
    "name of the infiltration excess grid in ",
    "name of the QD-Grids in ",
    "name of the QI-Grids in ",
    "name of the DELTAGW-Grids in ",
    "name of the GWIN-Grids in ",
    "name of the GWEX-Grids in ",
    "name of the POND-Grids in ",
    "name of the GWN-Uprise-Grids in ",
    "name of the GWN-PERCOL-Grids in ",
    "name of MACROPORE-Infiltration-Grids for ",
    "name of the IRRIG-Grids in ",
};

// Takes blanks, tabs and carriage returns off the end, but only blanks and tabs off the front.
// ReadTuning relies on it to see a line of mere blanks as empty and to find an indented section
// header by its first character.
std::string Trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    // If the line held nothing but blanks, the first loop has emptied it and p is 0, so substr
    // gives an empty string and does not throw.
    return line.substr(p);
}

// Whether the key stands in the line as a word of its own.
bool HoldsKey(const std::string& line, const std::string& key) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have for letters outside ASCII. The underscore counts as part of a word, so "my_max_error"
    // does not hold the key "max_error".
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    // A hit inside a longer word does not end the search. In "xmax_error max_error 1" the hit at
    // position 1 fails because of the x before it, and the next one at position 11 succeeds.
    for (std::size_t p = line.find(key); p != std::string::npos; p = line.find(key, p + 1)) {
        // e is the position just behind the key. It is compared with the length before the
        // character is looked at, so a key at the end of the line counts as a word too.
        const std::size_t e = p + key.size();
        if ((p == 0 || !word(line[p - 1])) && (e >= line.size() || !word(line[e]))) return true;
    }
    return false;
}

}  // namespace

// The model section is read from where the control file stands when this is called. The file is
// reopened before each further section, so that their order in the file does not matter.
// ReadPermafrost comes last because it depends on the heat switch read before it.
void unsatzonmodellklasse::ReadConfiguration() {
    ReadModelSection();
    ReopenControlFile();
    ReadHeatTransfer();
    ReopenControlFile();
    ReadTuning();
    // Closed here because ReadPermafrost often returns without touching the file; when it does
    // need it, it opens and closes it itself.
    if (!ControlFile.Close())
        ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    ReadPermafrost();
}

// Works with the file open or closed: ReadConfiguration calls it in the middle of reading,
// ReadPermafrost after the file has been closed. A failure to close and a failure to open end with
// different codes, 11 and 28.
void unsatzonmodellklasse::ReopenControlFile() {
    if (ControlFile.IsOpen() && !ControlFile.Close())
        ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
}

// Reads by position, not by key: each call takes the next item, so the order of the calls is the
// layout of the section. A call added, removed or moved shifts the meaning of all the items behind
// it.
void unsatzonmodellklasse::ReadModelSection() {
    const UnsatzonModelRanges& R = UnsatzonModelRange();
    ReadValue(cfg.method, R.method);
    ReadValue(cfg.surfaceWaterInteraction, R.surfaceWater);
    ReadValue(cfg.pond, R.pond);
    ReadValue(cfg.drainage, R.drainage);
    ReadValue(cfg.clay, R.clay);
    ReadValue(cfg.kSatClay, R.kSatClay);
    // Read at its place in the section but not yet judged, because the read control that decides
    // whether it counts comes only after the subbasin table.
    ReadInitialGroundwaterLevel();
    // Here name and code are read as a pair, while the grids below take them one after the other.
    for (int i = 0; i < kStatCount; ++i)
        ReadTwoValues(cfg.stats[static_cast<std::size_t>(i)].file, cfg.stats[static_cast<std::size_t>(i)].code,
                      std::string("name of the ") + kStatWords[i] + "statfiles in ", R.statCode);
    for (int i = 0; i < kGridCount; ++i) {
        NamedFile& g = cfg.grids[static_cast<std::size_t>(i)];
        ReadValue(g.file, kGridLabels[i]);
        ReadValue(g.code, R.writeCode);
    }
    // The pair 0 0 passes both the ranges and the comparisons below, and stands for no output
    // cell.
    ReadTwoValues(cfg.controlRow, cfg.controlCol, R.controlRow, R.controlColumn);
    const char* pointLabels[6] = {"Name of the Qbottom-file in ",    "Name of the Theta-file in ",
                                  "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
                                  "Name of the etr-detail file in ", "Name of the interflow file in "};
    for (int i = 0; i < 6; ++i) {
        std::string& f = cfg.pointFiles[static_cast<std::size_t>(i)];
        ReadValue(f, pointLabels[i]);
        // Only the control point files get the output directory here; the names of the statistic
        // files and grids stay as they were read.
        MakeFullPath(OutputDirectory, f);
    }
    // The last row itself is valid: with 120 rows, 120 passes and 121 ends the set-up with code 8.
    if (cfg.controlRow > nrows)
        ThrowFatal(msg,
                   "in modul " + ModuleName + ":\nrow index (" + std::to_string(cfg.controlRow) +
                       ") for output-cell must be between 1 and " + std::to_string(nrows) +
                       " (Input as row col) or 0 0 ",
                   kRowOutside);
    if (cfg.controlCol > ncols)
        ThrowFatal(msg,
                   "in modul " + ModuleName + ":\ncolumn index (" + std::to_string(cfg.controlCol) +
                       ") for output-cell must be between 1 and " + std::to_string(ncols) + " (Input as row col) ",
                   kColumnOutside);
    ReadSubbasinTable();
    ReadValue(cfg.readgrid, R.readgrid);
    ReadValue(cfg.storageFile, "name of the storage content file ");
    // Each process gets a storage file of its own: "state" becomes "state_0" on process 0 and
    // "state_2" on process 2.
    cfg.storageFile += "_" + std::to_string(Rank);
    // Measured after the process number has been added, so a name that fits on process 9 can be
    // one character too long on process 10.
    if (cfg.storageFile.size() >= 1000)
        ThrowControlFileError("name of the storage content file  (at most 999 characters with the process number)",
                              ModuleName);
    // With method 2 these items are not read, and the settings keep the values they had before.
    if (cfg.method == 3) {
        ReadValue(cfg.minStepSeconds, R.minStep);
        ReadTwoValues(cfg.substepsStat.file, cfg.substepsStat.code, "name of the SUBSTEPSstatfiles in ", R.statCode);
        ReadValue(cfg.substepsGrid.file, "name of SUBSTEPS-Grids for ");
        ReadValue(cfg.substepsGrid.code, R.writeCode);
    }
}

// Splits reading from judging: the text must be a number in any case, but its range is left to
// CheckInitialGroundwaterLevel.
void unsatzonmodellklasse::ReadInitialGroundwaterLevel() {
    // judged once the read control is known: only a computed initial state divides by it
    const teval::ValueRange& range = UnsatzonModelRange().iniGwLevel;
    std::string text;
    ReadValue(text, range.Item());
    // RealValue returns how many characters it used; 0 means that the text does not begin with a
    // number.
    if (RealValue(text.c_str(), cfg.iniGwLevel) == 0) ThrowUnreadableValue(range, text);
    // Kept now, since the file will have moved on by the time the value is judged and the message
    // should still name this line.
    iniGwLevelPlace = ControlPlace();
}

// Needs ReadInitialGroundwaterLevel to have run, for the value as well as its place. It belongs to
// a start with read control 0; for other starts a level of 0 or less may stand in the file.
void unsatzonmodellklasse::CheckInitialGroundwaterLevel() const {
    teval::RangeCheck(msg, iniGwLevelPlace, errcode::ControlFile).Take(cfg.iniGwLevel, UnsatzonModelRange().iniGwLevel);
}

// Fills one value per zone and parameter from a table whose columns may cover only some of the
// zones. The code row fixes which zones have a column, then six rows of values follow in a fixed
// order. The results are stored converted, ready for use, not in the units of the file.
void unsatzonmodellklasse::ReadSubbasinTable() {
    const UnsatzonModelRanges& R = UnsatzonModelRange();
    const int n = zoneCount;
    const int M = largestCode;
    SubbasinRunoffParameters& p = cfg.subbasins;
    // One element more than there are zones, as zones are counted from 1; element 0 stays 0.
    for (auto* v : {&p.code, &p.kelsqd, &p.kelsqi, &p.density, &p.kelsqlat, &p.qbReduction, &p.snowRunoff})
        v->assign(static_cast<std::size_t>(n) + 1, 0.0);
    // Set for the zones whose value is read from the file; the others copy from their left
    // neighbour.
    std::vector<char> ownColumn(static_cast<std::size_t>(n) + 1, 0);
    // one judge for the table: a value outside its range ends the set-up, one outside the range a
    // basin holds gives one WARNING per row
    teval::RangeCheck check(msg, ControlPlace(), errcode::ControlFile);
    // The source is set anew for each value, as the table runs over many lines and a message
    // should name the current one.
    auto judge = [&](double v, const teval::ValueRange& range, const std::string& place) {
        check.SetSource(ControlPlace());
        check.At(place);
        return check.Take(v, range);
    };

    // the code row: codes up to the largest one; unlisted zones take the column on their left, and
    // the smallest zone always has a column of its own
    int previous = 0;
    bool first = true;
    for (;;) {
        std::string token;
        int c = 0;
        std::size_t used = 0;
        WholeNumberFault fault = WholeNumberFault::NoNumber;
        // The number of characters used tells success from failure, and the fault tells a number
        // such as 2.5 from no number at all. The two cases get different messages.
        if (NextTableToken(token)) used = WholeNumberValue(token.c_str(), c, "", &fault);
        // a number that is no whole one is refused as such; no number at all is the table's fault
        if (used == 0 && fault != WholeNumberFault::NoNumber) ThrowUnreadableValue(R.subbasinCode, WordAt(token.c_str()));
        if (used == 0)
            TableError("error reading code[" + std::to_string(previous) + "] for " + ModuleName + kSubbasinTableHelp);
        ControlFile.Advance(used);
        // Must come before the code is used as an index: a code below 1 ends the set-up here and
        // never reaches zoneTable.
        judge(c, R.subbasinCode, "code row");
        // The comparison with M stands first so that zoneTable is not read beyond the largest
        // code. An entry of 0 or less means that no zone has this code.
        if (c > M || zoneTable[static_cast<std::size_t>(c)] <= 0)
            TableError("error! there is no code " + std::to_string(c) + " (from " + ControlFileName +
                       ") for a subbasin in " + ModuleName + kSubbasinTableHelp);
        const int i = zoneTable[static_cast<std::size_t>(c)];
        // The first column is put on zone 1 whichever code heads it. If the codes listed belong to
        // zones 3 and 5, columns are marked at 1 and 5; zones 2 to 4 then copy zone 1, so zone 3
        // still gets the first column's value. The value rows are read by rising zone index, so
        // the codes have to be listed in that order.
        ownColumn[static_cast<std::size_t>(first ? 1 : i)] = 1;
        first = false;
        previous = c;
        // The largest code is the end mark of the row, so it must be listed even if its zone could
        // share a column. If it is the only code, all zones get the same values.
        if (c >= M) break;
    }
    ControlFile.DropRestOfLine();

    // Ties a target vector to its range and its conversion. The range is held by reference,
    // because the error text below depends on which range object it is.
    struct Row {
        std::vector<double>* values;
        const teval::ValueRange& range;
        int conversion;  // 0 as read, 1 hours to minutes, 2 reciprocal
    };
    // The order is that of the rows in the file. Both storage constants go from hours to minutes,
    // so 2 h is stored as 120, and kelsqlat is stored as its reciprocal.
    const Row rows[6] = {{&p.kelsqd, R.kelsqd, 1},           {&p.kelsqi, R.kelsqi, 1},
                         {&p.density, R.density, 0},         {&p.kelsqlat, R.kelsqlat, 2},
                         {&p.qbReduction, R.qbReduction, 0}, {&p.snowRunoff, R.snowRunoff, 0}};
    for (const Row& row : rows) {
        const std::string& word = row.range.Item();
        std::vector<double>& v = *row.values;
        // Has to run upwards, since a zone without a column copies the element before it. Zone 1
        // has its own column, so the empty element 0 is not passed on.
        for (int i = 1; i <= n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!ownColumn[k]) {
                // Copies a value that is already converted and judged: if zone 1 has a kelsqd of
                // 0.5 h, zone 2 without a column gets 30, not 0.5.
                v[k] = v[k - 1];
                continue;
            }
            const std::string code = std::to_string(static_cast<int>(zones[k].zonenwert));
            std::string token;
            double x = 0;
            std::size_t used = 0;
            bool glued = false;
            if (NextTableToken(token)) used = RealValue(token.c_str(), x, "", &glued);
            // Tested before the check for no number, so that a number with other characters run on
            // to it gets its own message.
            if (glued) ThrowGluedValue(word + "[" + code + "]", token.c_str());
            if (used == 0) {
                std::string text = "error reading " + word + "[" + code + "] for " + ModuleName + kSubbasinTableHelp;
                if (&row.range == &R.qbReduction) text += "\n";
                TableError(text);
            }
            ControlFile.Advance(used);
            // Judged as it stands in the file, before the conversion, so that limits and messages
            // are in the units the user wrote.
            judge(x, row.range, "subbasin " + code);
            // storage constants below 0.001 h count as 0.001 h, a negative kelsqlat as no recession;
            // the reciprocal of a kelsqlat of 0 (or one too small to have one) is finite
            if (row.conversion == 1) x = x < 0.001 ? 0.06 : x * 60.0;
            // A length of 4 m gives 0.25 and one of -1 gives 0. A value of -0.0 is not below 0,
            // and without fabs its reciprocal would be minus infinity, which the minimum would let
            // through.
            if (row.conversion == 2) x = x < 0 ? 0.0 : std::min(1.0 / std::fabs(x), kReciprocalOfNoLength);
            v[k] = x;
        }
        ControlFile.DropRestOfLine();
    }
    check.Flush();
    // Every zone gets its own code here, including those that took their values from the column on
    // their left.
    for (int i = 1; i <= n; ++i) p.code[static_cast<std::size_t>(i)] = zones[static_cast<std::size_t>(i)].zonenwert;
}

// The section is optional. If it is absent or switched off, the parameters in cfg.heat keep the
// values they had, and only the switch may have changed.
void unsatzonmodellklasse::ReadHeatTransfer() {
    const HeatTransferRanges& R = HeatTransferRange();
    HeatTransferParameters& h = cfg.heat;
    if (!FindSection("[heat_transfer]", 0)) return;
    ReadValue(h.active, R.active);
    if (h.active <= 0) return;
    int ignored = 0;
    ReadValue(h.method, R.method);
    ReadValue(ignored, R.unused);
    ReadValue(ignored, R.unused);
    // Pairs each target with its range in the order of the section. The list is the layout of the
    // file, so a new parameter has to go to the position where its value stands.
    const std::pair<double*, const teval::ValueRange*> reals[] = {{&h.lowBoundBase, &R.lowBoundBase},
                                                                  {&h.lapseRate, &R.lapseRate},
                                                                  {&h.cDrySoil, &R.cDrySoil},
                                                                  {&h.rhoDrySoil, &R.rhoDrySoil},
                                                                  {&h.lamDrySoil, &R.lamDrySoil},
                                                                  {&h.kMin, &R.kMin},
                                                                  {&h.lamWater, &R.lamWater},
                                                                  {&h.lamIce, &R.lamIce},
                                                                  {&h.cWater, &R.cWater},
                                                                  {&h.cIce20, &R.cIce20},
                                                                  {&h.cIce0, &R.cIce0},
                                                                  {&h.latentHeat, &R.latentHeat},
                                                                  {&h.rhoWater, &R.rhoWater},
                                                                  {&h.factor, &R.factor},
                                                                  {&h.seForStat, &R.seForStat},
                                                                  {&h.shortestStep, &R.shortestStep},
                                                                  {&h.longestStep, &R.longestStep},
                                                                  {&h.nFactorFreezing, &R.nFactorFreezing},
                                                                  {&h.nFactorThawing, &R.nFactorThawing}};
    for (const auto& [target, range] : reals) ReadValue(*target, *range);
    // Only possible here, once both lengths have been read; each has already passed its own range.
    RelateValues(R.steps, h.shortestStep, h.longestStep);
    ReadValue(h.pointTemperatureFile, "Name of the temperature-file for the control point location in ");
    MakeFullPath(OutputDirectory, h.pointTemperatureFile);
    ReadTwoValues(h.thawStat.file, h.thawStat.code, "name of the temperstatfiles in ", R.statCode);
    ReadValue(h.temperStack.file, "name of the temper-stacks in ");
    ReadValue(h.temperStack.code, R.writeCode);
    ReadValue(h.thawDepthGrid.file, "name of the thawdepth-grid (heat-tr.mod.) in ");
    ReadValue(h.thawDepthGrid.code, R.writeCode);
    ReadValue(h.seStack.file, "name of the SE-stack (heat-tr.mod.) in ");
    ReadValue(h.seStack.code, R.writeCode);
}

// Unlike the other sections this one is searched by key: the lines may come in either order, a key
// that is not given leaves its setting as it was, and if a key is repeated the last line counts.
void unsatzonmodellklasse::ReadTuning() {
    if (!FindSection("[unsatzon_tuning]", 0)) return;
    const UnsatzonTuningRanges& R = UnsatzonTuningRange();
    std::string raw;
    // the section ends at an empty line, the next section header or the end of the file; a line
    // ends at its line feed, with or without a carriage return before it
    while (ControlFile.ReadLine(raw)) {
        const std::string line = Trimmed(raw);
        // The header of the next section is recognised by its bracket, so that section's lines are
        // not searched for these keys.
        if (!line.empty() && line[0] == '[') break;
        if (line.empty()) {
            // Reading stops at the empty line, so a key further down would have no effect; the
            // user is told of it.
            WarnKeyLinesPastEmptyLine(ControlFile, msg, "[unsatzon_tuning]", {R.maxError.Item(), R.maxIterations.Item()},
                                      ControlFile.LineNumber());
            break;
        }
        // The keys are tried in turn and the search ends with the first one found, so a line sets
        // at most one value. A line that holds neither is passed over without a message.
        for (const teval::ValueRange* range : {&R.maxError, &R.maxIterations}) {
            const std::string& key = range->Item();
            if (!HoldsKey(line, key)) continue;
            const std::size_t at = FindKeyValue(line, key);
            // The key is there but no value follows it, which is refused instead of leaving the
            // setting unchanged.
            if (at == std::string::npos) ThrowUnreadableValue(key, line);
            const char* value = line.c_str() + at;
            // The address of the range tells the two keys apart, since one takes a real number and
            // the other a whole one.
            if (range == &R.maxError) {
                double v = 0;
                if (RealValue(value, v, ";") == 0) ThrowUnreadableValue(*range, WordAt(value));
                cfg.tuning.maxError = TakeValue(v, *range);
            } else {
                int v = 0;
                WholeNumberFault fault = WholeNumberFault::None;
                if (WholeNumberValue(value, v, ";", &fault) == 0) {
                    // The word may still carry the semicolon and what is joined to it. For
                    // "2.5;note" the message names 2.5; without a semicolon find gives npos and
                    // the word stays whole.
                    const std::string word = WordAt(value);
                    teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile)
                        .NotWhole(*range, word.substr(0, word.find(';')), fault);
                }
                cfg.tuning.maxIterations = TakeValue(v, *range);
            }
            break;
        }
    }
}

void unsatzonmodellklasse::ReadPermafrost() {
    if (cfg.heat.active != 0) return;
    // All three grids must be there, otherwise the reduced conductivity keeps its former value and
    // the control file stays closed.
    if (!FindGridIndex("PermafrostThawDepth") || !FindGridIndex("SnowFreeDaysGrid") ||
        !FindGridIndex("ThawCoeffPermaFrost"))
        return;
    ReopenControlFile();
    FindSection("[permafrost]", 1);
    // the snow model's values, taken by it: here only passed over
    std::string skipped, code;
    // Read as text, so their content is not judged here. Their number matters, though: the three
    // values and the statistics entry with its code have to be passed for the next item to be the
    // reduced conductivity.
    ReadValue(skipped, "permafrost method for ");
    ReadValue(skipped, "permafrost parameter 1 for ");
    ReadValue(skipped, "permafrost parameter 2 for ");
    ReadTwoValues(skipped, code, "permafrost statistics for ");
    ReadValue(cfg.reducedKsat, PermafrostRange().reducedKsat);
    // The file was opened again for this section alone, after ReadConfiguration had closed it.
    if (!ControlFile.Close()) ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
}

// Grids that are not bound are skipped. The ponding storage is judged on fewer cells than the
// others, because lake cells are left out.
void unsatzonmodellklasse::CheckParameterGrids() {
    const UnsatzonModelRanges& R = UnsatzonModelRange();
    const auto basin = [this](int r, int c) { return ValidZone(r, c); };
    // a lake's ponds reach up to its top, which may lie below the ground of a cell on its shore
    const int lakeIndex = FindGridIndex("lake_codes");
    double** lakes = lakeIndex ? (*Registry)[lakeIndex].Grid : nullptr;
    // A lake code of 0 or more marks a lake cell, a negative one land. Without the lake grid all
    // cells of the basin count as land.
    const auto land = [this, lakes](int r, int c) { return ValidZone(r, c) && !(lakes && lakes[r][c] >= 0); };
    if (maxPond) CheckGridRange("[unsatzon_model]", R.maxPond.Item(), maxPond, R.maxPond, land);
    const std::pair<double**, const teval::ValueRange*> grids[] = {
        {drainDepth, &R.drainageDepth}, {drainDistance, &R.drainageDistance}, {clayDepth, &R.clayDepth}};
    for (const auto& [grid, range] : grids)
        if (grid) CheckGridRange("[unsatzon_model]", range->Item(), grid, *range, basin);
}

// Judges the temperature that results, not base and lapse rate on their own, since either can look
// odd and still give a fitting sum. A given grid takes the place of the formula, and the
// parameters are then not judged here.
void unsatzonmodellklasse::CheckLowerBoundaryTemperature() {
    const teval::ValueRange& range = HeatTransferRange().lowerBoundary;
    const auto own = [this](int r, int c) { return OwnCell(r, c); };
    if (tLowerForeign) {
        CheckGridRange("[heat_transfer]", "T_Lower_Boundary_Condition", tLowerForeign, range, own);
        return;
    }
    // judged on the elevation, which always holds data, so that no temperature hides as nodata
    const double base = cfg.heat.lowBoundBase, rate = cfg.heat.lapseRate;
    // With a base of 8 degC and a rate of -0.005 K/m a cell at 1000 m gets 3 degC, which is usual.
    // A base of 280, meant in K, gives 275 there: accepted, as it lies above absolute zero, but
    // reported with a warning.
    const auto at = [&](double elevationValue) { return base + rate * elevationValue; };
    const auto cells = [](long long n) { return std::to_string(n) + (n == 1 ? " cell" : " cells") + " of the basin"; };
    // Writes the whole formula with its numbers. The value in the finding is the elevation of the
    // cell, as that is the grid searched, so the temperature has to be computed again for the
    // message.
    const auto where = [&](const GridFinding& f) {
        const HeatTransferRanges& R = HeatTransferRange();
        return "section [heat_transfer], row " + std::to_string(f.row) + ", column " + std::to_string(f.col) + ": " +
               R.lowBoundBase.Item() + " = " + teval::RangeNumber(base) + " " + R.lowBoundBase.Unit() + " + " +
               R.lapseRate.Item() + " = " + teval::RangeNumber(rate) + " " + R.lapseRate.Unit() + " x elevation " +
               teval::RangeNumber(f.value) + " m: ";
    };
    // Refusals are looked for first, as a temperature below absolute zero is unusual too and would
    // otherwise be reported as a mere warning. One message stands for all the cells, with one of
    // them as the example and their number.
    const GridFinding bad = FindInGrid(elevation, own, [&](double z) { return !range.Accepts(at(z)); });
    if (bad.count > 0)
        ThrowFatal(msg, "error in control file, " + where(bad) + teval::RefusalText(at(bad.value), range) + "; " +
                            cells(bad.count),
                   errcode::ControlFile);
    const GridFinding odd = FindInGrid(elevation, own, [&](double z) { return !range.IsUsual(at(z)); });
    if (odd.count > 0 && msg)
        *msg << "WARNING: " << where(odd) << teval::WarningText(at(odd.value), range) << "; " << cells(odd.count)
             << "[end-entry]";
}

// Expects the three river grids to be bound already, as it does not ask for them the way
// CheckParameterGrids does.
void unsatzonmodellklasse::CheckRiverGrids() {
    // a negative value would not reverse the exchange but switch it off without a word; 0 stays "no
    // exchange on this cell"
    const UnsatzonModelRanges& R = UnsatzonModelRange();
    const auto own = [this](int r, int c) { return OwnCell(r, c); };
    CheckGridRange("[unsatzon_model]", "river_depth", riverDepth, R.riverDepth, own);
    CheckGridRange("[unsatzon_model]", "river_width", riverWidth, R.riverWidth, own);
    CheckGridRange("[unsatzon_model]", "kolmation", kolmation, R.kolmation, own);
}

// Gives the constant in minutes, as ReadSubbasinTable stored it. An index outside the zones, or a
// call before the table has been read, gives 0, which no zone of the table can have because the
// smallest stored value is 0.06.
double unsatzonmodellklasse::GetKelsqd(int i) const {
    const auto& v = cfg.subbasins.kelsqd;
    return i >= 1 && i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
}

// Follows the same rules as GetKelsqd, for the interflow's row of the table: minutes, and 0 for an
// index without a zone.
double unsatzonmodellklasse::GetKelsqi(int i) const {
    const auto& v = cfg.subbasins.kelsqi;
    return i >= 1 && i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
}
