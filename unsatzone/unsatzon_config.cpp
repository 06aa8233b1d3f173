// The control-file side of the unsaturated zone: "[unsatzon_model]" with its per-subbasin table,
// "[heat_transfer]", "[unsatzon_tuning]" and the reduced conductivity of "[permafrost]".
#include <cctype>
#include <cmath>
#include <sstream>

#include "framework/stringutil.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace {

const char* const kStatWords[kStatCount] = {"QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND",
                                            "QD",     "QI",      "QB",  "Qg",    "GWIN",  "GWEX", "MACRO", "INFILT"};

struct GridLabels {
    const char* name;
    const char* code;
};
const GridLabels kGridLabels[kGridCount] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
};

std::string Trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    return line.substr(p);
}

// Whether the key stands in the line as a word of its own.
bool HoldsKey(const std::string& line, const std::string& key) {
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (std::size_t p = line.find(key); p != std::string::npos; p = line.find(key, p + 1)) {
        const std::size_t e = p + key.size();
        if ((p == 0 || !word(line[p - 1])) && (e >= line.size() || !word(line[e]))) return true;
    }
    return false;
}

}  // namespace

void unsatzonmodellklasse::ReadConfiguration() {
    ReadModelSection();
    ReopenControlFile();
    ReadHeatTransfer();
    ReopenControlFile();
    ReadTuning();
    if (!ControlFile.Close())
        ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    ReadPermafrost();
}

void unsatzonmodellklasse::ReopenControlFile() {
    if (ControlFile.IsOpen() && !ControlFile.Close())
        ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
}

void unsatzonmodellklasse::ReadModelSection() {
    ReadValue(cfg.method, " methode of ");
    ReadValue(cfg.surfaceWaterInteraction, " surface water interaction parameter of ");
    ReadValue(cfg.pond, " pond parameter of ");
    ReadValue(cfg.drainage, " drainage parameter of ");
    ReadValue(cfg.clay, " clay parameter ");
    ReadValue(cfg.kSatClay, " k_sat. for clay  ");
    ReadValue(cfg.iniGwLevel, " ini_gw_level  ");
    for (int i = 0; i < kStatCount; ++i)
        ReadTwoValues(cfg.stats[static_cast<std::size_t>(i)].file, cfg.stats[static_cast<std::size_t>(i)].code,
                      std::string("name of the ") + kStatWords[i] + "statfiles in ");
    for (int i = 0; i < kGridCount; ++i) {
        NamedFile& g = cfg.grids[static_cast<std::size_t>(i)];
        ReadValue(g.file, kGridLabels[i].name);
        ReadValue(g.code, kGridLabels[i].code);
    }
    ReadTwoValues(cfg.controlRow, cfg.controlCol, "control_row/column for control point in ");
    const char* pointLabels[6] = {"Name of the Qbottom-file in ",    "Name of the Theta-file in ",
                                  "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
                                  "Name of the etr-detail file in ", "Name of the interflow file in "};
    for (int i = 0; i < 6; ++i) {
        std::string& f = cfg.pointFiles[static_cast<std::size_t>(i)];
        ReadValue(f, pointLabels[i]);
        MakeFullPath(OutputDirectory, f);
    }
    if (cfg.controlRow < 0 || cfg.controlRow > nrows)
        ThrowFatal(msg,
                   "in modul " + ModuleName + ":\nrow index (" + std::to_string(cfg.controlRow) +
                       ") for output-cell must be between 1 and " + std::to_string(nrows) +
                       " (Input as row col) or 0 0 ",
                   8);
    if (cfg.controlCol < 0 || cfg.controlCol > ncols)
        ThrowFatal(msg,
                   "in modul " + ModuleName + ":\ncolumn index (" + std::to_string(cfg.controlCol) +
                       ") for output-cell must be between 1 and " + std::to_string(ncols) + " (Input as row col) ",
                   9);
    if (cfg.method != 2 && cfg.method != 3)
        ThrowFatal(msg,
                   "in modul " + ModuleName + ":\ninvalid method (" + std::to_string(cfg.method) +
                       ")\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                       "Differences with dynamically calculated timestep\n",
                   91);
    ReadSubbasinTable();
    ReadValue(cfg.readgrid, "read control parameter for storage grids for ");
    ReadValue(cfg.storageFile, "name of the storage content file ");
    cfg.storageFile += "_" + std::to_string(Rank);
    if (cfg.storageFile.size() >= 1000)
        ThrowControlFileError("name of the storage content file  (at most 999 characters with the process number)",
                              ModuleName);
    if (cfg.method == 3) {
        ReadValue(cfg.minStepSeconds, "minimum dynamic time step in secounds ");
        ReadTwoValues(cfg.substepsStat.file, cfg.substepsStat.code, "name of the SUBSTEPSstatfiles in ");
        ReadValue(cfg.substepsGrid.file, "name of SUBSTEPS-Grids for ");
        ReadValue(cfg.substepsGrid.code, "Writegrid SUBSTEPS-Grid in   ");
    }
}

void unsatzonmodellklasse::ReadSubbasinTable() {
    const int n = zoneCount;
    const int M = largestCode;
    SubbasinRunoffParameters& p = cfg.subbasins;
    for (auto* v : {&p.code, &p.kelsqd, &p.kelsqi, &p.density, &p.kelsqlat, &p.qbReduction, &p.snowRunoff})
        v->assign(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<char> ownColumn(static_cast<std::size_t>(n) + 1, 0);

    // the code row: codes up to the largest one; unlisted zones take the column on their left, and
    // the smallest zone always has a column of its own
    int previous = 0;
    bool first = true;
    for (;;) {
        std::string token;
        int c = 0;
        std::size_t used = 0;
        bool glued = false;
        if (NextTableToken(token)) used = IntegerValue(token.c_str(), c, "", 10, &glued);
        if (glued) ThrowGluedValue("a subbasin code of the subbasin table", token.c_str());
        if (used == 0)
            TableError("error reading code[" + std::to_string(previous) + "] for " + ModuleName + kSubbasinTableHelp);
        ControlFile.Advance(used);
        if (c < 1 || c > M || zoneTable[static_cast<std::size_t>(c)] <= 0)
            TableError("error! there is no code " + std::to_string(c) + " (from " + ControlFileName +
                       ") for a subbasin in " + ModuleName + kSubbasinTableHelp);
        const int i = zoneTable[static_cast<std::size_t>(c)];
        ownColumn[static_cast<std::size_t>(first ? 1 : i)] = 1;
        first = false;
        previous = c;
        if (c >= M) break;
    }
    ControlFile.DropRestOfLine();

    struct Row {
        std::vector<double>* values;
        const char* word;
        int conversion;  // 0 as read, 1 hours to minutes, 2 reciprocal
    };
    const Row rows[6] = {{&p.kelsqd, "kelsqd", 1},
                         {&p.kelsqi, "kelsqi", 1},
                         {&p.density, "channel network density", 0},
                         {&p.kelsqlat, "kelsqlat", 2},
                         {&p.qbReduction, "QB-Red.Faktor", 0},
                         {&p.snowRunoff, "SnowRunoff_fraction", 0}};
    for (const Row& row : rows) {
        std::vector<double>& v = *row.values;
        for (int i = 1; i <= n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!ownColumn[k]) {
                v[k] = v[k - 1];
                continue;
            }
            std::string token;
            double x = 0;
            std::size_t used = 0;
            bool glued = false;
            if (NextTableToken(token)) used = RealValue(token.c_str(), x, "", &glued);
            if (glued)
                ThrowGluedValue(std::string(row.word) + "[" + std::to_string(static_cast<int>(zones[k].zonenwert)) + "]",
                                token.c_str());
            if (used == 0) {
                std::string text = std::string("error reading ") + row.word + "[" +
                                   std::to_string(static_cast<int>(zones[k].zonenwert)) + "] for " + ModuleName + kSubbasinTableHelp;
                if (row.conversion == 0 && std::string(row.word) == "QB-Red.Faktor") text += "\n";
                TableError(text);
            }
            ControlFile.Advance(used);
            if (row.conversion == 1) x = x < 0.001 ? 0.06 : x * 60.0;
            if (row.conversion == 2) x = x < 0 ? 0.0 : 1.0 / x;
            v[k] = x;
        }
        ControlFile.DropRestOfLine();
    }
    for (int i = 1; i <= n; ++i) p.code[static_cast<std::size_t>(i)] = zones[static_cast<std::size_t>(i)].zonenwert;
}

void unsatzonmodellklasse::ReadHeatTransfer() {
    HeatTransferParameters& h = cfg.heat;
    if (!FindSection("[heat_transfer]", 0)) return;
    ReadValue(h.active, "");
    if (h.active <= 0) return;
    int ignored = 0;
    ReadValue(h.method, " method of heat transfer modelling ");
    ReadValue(ignored, "");
    ReadValue(ignored, "");
    struct Real {
        double* target;
        const char* label;
    };
    const Real reals[] = {{&h.lowBoundBase, " dTModLowBoundBase "},   {&h.lapseRate, " dTModLapseRate "},
                          {&h.cDrySoil, " dTModCDrySoil "},           {&h.rhoDrySoil, " dTModRhoDrySoil "},
                          {&h.lamDrySoil, " dTModLamDrySoil "},       {&h.kMin, " dTModKmin "},
                          {&h.lamWater, " dTModLamWat "},             {&h.lamIce, " dTModLamIce "},
                          {&h.cWater, " dTModCWater "},               {&h.cIce20, " dTModCIce20 "},
                          {&h.cIce0, " dTModCIce0 "},                 {&h.latentHeat, " dTModLatHeat "},
                          {&h.rhoWater, " dTModRhoWater "},           {&h.factor, " dTModFactor "},
                          {&h.seForStat, " dTModSEForStat "},         {&h.shortestStep, " dTModShortestStep "},
                          {&h.longestStep, " dTModLongestStep "},     {&h.nFactorFreezing, " dTModNFactorFreezing "},
                          {&h.nFactorThawing, " dTModNFactorThawing "}};
    for (const Real& r : reals) {
        ReadValue(*r.target, r.label);
        // the heat sub-step count is found between these two lengths: neither may vanish
        if ((r.target == &h.shortestStep || r.target == &h.longestStep) && !(*r.target > 0))
            ThrowControlFileError(std::string(r.label) + " (must be above 0)", ModuleName);
    }
    if (!(h.rhoWater > 0)) ThrowBadValue("[heat_transfer]", "dTModRhoWater", h.rhoWater, "(kg/m3) is not above 0");
    if (h.longestStep < h.shortestStep) {
        std::ostringstream rule;
        rule << "(s) is below dTModShortestStep (" << h.shortestStep << " s)";
        ThrowBadValue("[heat_transfer]", "dTModLongestStep", h.longestStep, rule.str());
    }
    ReadValue(h.pointTemperatureFile, "Name of the temperature-file for the control point location in ");
    MakeFullPath(OutputDirectory, h.pointTemperatureFile);
    ReadTwoValues(h.thawStat.file, h.thawStat.code, "name of the temperstatfiles in ");
    ReadValue(h.temperStack.file, "name of the temper-stacks in ");
    ReadValue(h.temperStack.code, "Writecode temper in ");
    ReadValue(h.thawDepthGrid.file, "name of the thawdepth-grid (heat-tr.mod.) in ");
    ReadValue(h.thawDepthGrid.code, "Writecode thawdepth (heat-tr.mod.) in ");
    ReadValue(h.seStack.file, "name of the SE-stack (heat-tr.mod.) in ");
    ReadValue(h.seStack.code, "Writecode SE-stack (heat-tr.mod.) in ");
}

void unsatzonmodellklasse::ReadTuning() {
    if (!FindSection("[unsatzon_tuning]", 0)) return;
    std::string raw;
    // the section ends at an empty line, the next section header or the end of the file; a line
    // ends at its line feed, with or without a carriage return before it
    while (ControlFile.ReadLine(raw)) {
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '[') break;
        for (const char* key : {"max_error", "max_iterations"}) {
            if (!HoldsKey(line, key)) continue;
            const std::size_t at = FindKeyValue(line, key);
            double v = 0;
            std::size_t used = 0;
            if (at != std::string::npos) used = RealValue(line.c_str() + at, v, ";");
            if (used == 0 || !(v > 0))
                ThrowControlFileError(std::string(key) + " (in [unsatzon_tuning], a number above 0)", ModuleName);
            (std::string(key) == "max_error" ? cfg.tuning.maxError : cfg.tuning.maxIterations) = v;
            break;
        }
    }
}

void unsatzonmodellklasse::ReadPermafrost() {
    if (cfg.heat.active != 0) return;
    if (!FindGridIndex("PermafrostThawDepth") || !FindGridIndex("SnowFreeDaysGrid") ||
        !FindGridIndex("ThawCoeffPermaFrost"))
        return;
    ReopenControlFile();
    FindSection("[permafrost]", 1);
    int i = 0;
    double a = 0, b = 0;
    std::string name;
    int code = 0;
    ReadValue(i, "permafrost method for ");
    ReadValue(a, "permafrost parameter 1 for ");
    ReadValue(b, "permafrost parameter 2 for ");
    ReadTwoValues(name, code, "permafrost statistics for ");
    ReadValue(cfg.reducedKsat, "reduced k_sat (in m/s)");
    if (!ControlFile.Close()) ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
}

double unsatzonmodellklasse::GetKelsqd(int i) const {
    const auto& v = cfg.subbasins.kelsqd;
    return i >= 1 && i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
}

double unsatzonmodellklasse::GetKelsqi(int i) const {
    const auto& v = cfg.subbasins.kelsqi;
    return i >= 1 && i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
}
