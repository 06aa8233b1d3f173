// Evapotranspiration model: the section, the bound inputs, the result grids and statistics
// writers, the lake parameters and the release.
#include "vegetation/etpetr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>

#include "framework/errors.h"
#include "framework/stringutil.h"
#include "tables/multilayer.h"
#include "vegetation/etpphysics.h"
#include "vegetation/lakemodel_ranges.h"
#include "vegetation/ranges.h"

namespace {
// These codes go to ThrowFatal as its last argument. kValueCheck is also given to the ranges of c0
// and amplitude_fraction_day, so a refusal while reading carries the same code as one from
// CheckValues.
constexpr int kTableError = 45, kLayeredVegetation = 44, kValueCheck = 10, kCloseError = 11, kMissingInput = 46;
const char* const kRule = "\n-----------------------------------------------------------------------\n";
// the part of a line shown where a number was expected
constexpr std::size_t kShownWords = 120;
const char* const kEtpHead = "\n---------------------- error in evapotranspiration model ------------------- \n";

// The default stream format shows six significant digits, which is enough for the messages it
// serves; the result should not be used to carry a value on.
std::string Num(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}
}  // namespace

namespace teval::vegetation {

// The values of "[evapotranspiration]" after the switch and the time step, in the order of the section.
struct EvapotranspirationRanges : RangeTable {
    // The members below hand *this to their ranges. That works because a base class is constructed
    // before the members, so the table already exists when the first range refers to it.
    EvapotranspirationRanges()
        : RangeTable("[evapotranspiration]", errcode::ControlFile,
                     "The transmissivity mean less the magnitude of its amplitude is refused below 0 (a negative "
                     "transmissivity in one season) and warned where the mean plus it is above 1.") {}
    // 0 computes no evapotranspiration (with a WARNING); any other code would be a slip of the hand
    // that switched it off unseen
    ValueRange method{*this, "method", "",
                      NamedCodes({{0, "off"}, {1, "Penman-Monteith"}, {2, "Hamon"}, {3, "Wendling"}, {4, "Haude"}})
                          .Whole()};
    ValueRange hamon{*this, "Hamon factor", "", AtLeast(0)};
    ValueRange haude{*this, "Haude factor", "", AtLeast(0)};
    ValueRange coast{*this, "fk", "", AtLeast(0)};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange statisticsCode{*this, "statistics code", "", StatisticCodes().Whole()};
    // the diffuse fraction c0 keeps the code of the checks on the radiation coefficients
    ValueRange c0{*this, "c0", "", Closed(0.05, 0.5), AnyNumber(), kValueCheck};
    // c1 to c3 have no limits of their own: what counts is their sum with c0, which CheckValues
    // tests after the whole section has been read.
    ValueRange c1{*this, "c1", "", AnyNumber()};
    ValueRange c2{*this, "c2", "", AnyNumber()};
    ValueRange c3{*this, "c3", "", AnyNumber()};
    // The CS coefficients are likewise judged together, in CheckValues, where at least one of
    // CS[1] to CS[3] must differ from 0 and a root must exist between 0 and 1.
    ValueRange cs0{*this, "CS[0]", "", AnyNumber()};
    ValueRange cs1{*this, "CS[1]", "", AnyNumber()};
    ValueRange cs2{*this, "CS[2]", "", AnyNumber()};
    ValueRange cs3{*this, "CS[3]", "", AnyNumber()};
    ValueRange transmissivityMean{*this, "transmissivity mean", "", Closed(0, 1)};
    // judged with the mean as the season's lowest and highest transmissivity (CheckTransmissivity)
    ValueRange transmissivityAmplitude{*this, "transmissivity amplitude", "", Closed(-1, 1)};
    ValueRange scaleHeight{*this, "amplitude scale height", "m", Above(0), Closed(0, 20000)};
    ValueRange amplitude{*this, "temperature amplitude", "K", AtLeast(0), Closed(0, 40)};
    ValueRange dayFraction{*this, "amplitude_fraction_day", "", Closed(0, 1), AnyNumber(), kValueCheck};
    ValueRange variability{*this, "annual variability", "", AnyNumber()};
    ValueRange hamonOpenWater{*this, "HamonCorrectionOpenWater", "", AtLeast(0)};
};

// The table is built at the first call and lives to the end of the program, so the pointers to its
// ranges that ReadSection hands to ReadNumbers stay valid. Being local to the function, it does
// not depend on the order in which other static objects are initialised.
const EvapotranspirationRanges& EvapotranspirationRange() {
    static const EvapotranspirationRanges r;
    return r;
}

const LakeModelRanges& LakeModelRange() {
    static const LakeModelRanges r;
    return r;
}

const RangeTable& EvapotranspirationTable() { return EvapotranspirationRange(); }
const RangeTable& LakeModelTable() { return LakeModelRange(); }

}  // namespace teval::vegetation

verdunstungsmodellklasse::verdunstungsmodellklasse(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), "evapotranspiration", 1, true) {
    GuardedConstruction(status, s, "evapotranspiration", 1, "the evapotranspiration model", [&] { ConstructModel(s); });
}

// An exception leaving a destructor would end the program. An earlier call of DeleteModule does no
// harm here, since released_ keeps the grids and writers from being released a second time.
verdunstungsmodellklasse::~verdunstungsmodellklasse() {
    try {
        DeleteModule();
    } catch (...) {
        // releasing writes the buffered statistics lines; a failure there was reported already
    }
}

// The tag goes before the last dot so that the extension survives: "etp.grd" becomes
// "etp_Layer_2.grd" for layer 2, and "etp" becomes "etp_Layer_2".
std::string verdunstungsmodellklasse::LayerName(const std::string& name0, int layer) {
    const std::size_t dot = name0.rfind('.');
    const std::string tag = "_Layer_" + std::to_string(layer);
    if (dot == std::string::npos) return name0 + tag;
    return name0.substr(0, dot) + tag + name0.substr(dot);
}

// The order of the steps matters. ReadSection compares the method with layerCount, CheckValues
// tests what was read and closes the control file, BindInputs picks the grids by method, and
// RegisterResults builds file names and headers from the values read.
void verdunstungsmodellklasse::ConstructModel(const SubModelSettings& s) {
    (void)s;
    if (!Registry) return;
    if (!BeginConstruction(std::string("file etpetr.cpp, compiled at ") + __DATE__ + " " + __TIME__,
                           {"pot_transpiration#", "real_transpiration#", "potential_InterceptionEvap#",
                            "potential_evaporation", "real_evaporation", "snow_evaporation",
                            "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"},
                           "with its method 0 on line 3 it computes no evapotranspiration and still makes its "
                           "radiation and cloudiness grids"))
        return;

    layerCount = 1;
    // The number of layers is taken from entry 1 of the table, hence the test for more than one
    // entry. Without a table, or with a count below 1, the model works with one layer.
    if (MultiLayerLanduseTable && MultiLayerLanduseTable->size() > 1)
        layerCount = std::max(1, (*MultiLayerLanduseTable)[1].LanduseLayerCount);
    // Slot 0 is for the unnumbered name and slots 1 to layerCount are for the layers, so each list
    // needs one element more than there are layers.
    for (auto& v : layerNames) v.assign(static_cast<std::size_t>(layerCount) + 1, std::string());

    ReadSection();
    CheckValues();
    BindInputs();
    RegisterResults();
    // FindGridIndex gives 0 for a name that is not registered, which lets the index serve as the
    // condition. GlacierizedCells takes precedence, and ice_firn is looked up when it is absent;
    // with neither, glacierFraction is left as it was.
    if (int i = FindGridIndex("GlacierizedCells")) {
        glacierFraction = (*Registry)[i].Grid;
    } else if (int j = FindGridIndex("ice_firn")) {
        glacierFraction = (*Registry)[j].Grid;
    }
    // Pointers that are already set are kept; the registry is asked just for those still null.
    if (HruSwitch) {
        if (!HruGrid)
            if (int i = FindGridIndex("HydrologicResponseUnits")) HruGrid = (*Registry)[i].Grid;
        if (!MasterHruGrid)
            if (int i = FindGridIndex("MasterHydrologicResponseUnits")) MasterHruGrid = (*Registry)[i].Grid;
    }
}

// Reads twelve values into table14[1..12], which may run over several rows, and then copies the
// two ends. It records how many values the first row gave so that a short row, which would
// silently swallow values of the next table, can be reported with its text.
void verdunstungsmodellklasse::ReadMonthlyTable(double* table14, const char* which, const teval::ValueRange& range) {
    // the row the values begin on and how many it gave: a short row takes the next row's values
    std::string firstRow;
    int fromFirstRow = 0;
    bool spansRows = false;
    std::size_t lastEnd = 0;
    for (int m = 1; m <= 12; ++m) {
        double v = 0;
        std::size_t used = 0;
        const bool more = ControlFile.SkipWhitespace();
        if (more && m == 1) firstRow = ControlFile.Line();
        // A new row shows either by a different text or by a position before the end of the last
        // value. The position is needed when two rows read the same: after six values of one row
        // the next value begins further left although Line() equals firstRow.
        if (more && m > 1 && (ControlFile.Pos() < lastEnd || ControlFile.Line() != firstRow)) spansRows = true;
        if (more) {
            const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
            bool glued = false;
            used = RealValue(at, v, "", &glued);
            if (glued) {
                std::string name = which;
                // The table names carry a line break for the longer message below; it is removed
                // here to keep this message on one line.
                name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
                ThrowGluedValue("month " + std::to_string(m) + " of the " + name, at);
            }
        }
        // No characters used means that no number stood there, or that the file had ended; in the
        // second case found keeps its first text.
        if (used == 0) {
            // the twelve values run across lines, so a comment behind them is read as the next value:
            // show what stood there
            std::string found = "the end of the control file";
            if (more) {
                std::string words = ControlFile.Line().substr(ControlFile.Pos());
                while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) words.pop_back();
                // A long line is cut to kShownWords characters to keep the message readable.
                if (words.size() > kShownWords) words = words.substr(0, kShownWords) + "...";
                found = "\"" + words + "\"";
            }
            ThrowFatal(msg,
                       std::string(kEtpHead) + "there have to be 12 (monthly) values for the " + which +
                           " in the control file.\n" + kRule + "read " + found + " where value " + std::to_string(m) +
                           " of 12 was expected",
                       kTableError);
        }
        table14[m] = TakeValue(v, range);
        ControlFile.Advance(used);
        lastEnd = ControlFile.Pos();
        // Counting stops for good at the first value from a later row, because spansRows is not
        // reset.
        if (!spansRows) ++fromFirstRow;
    }
    // The position is limited to the length of the line because substr throws when it starts
    // beyond the end.
    std::string behind = ControlFile.Line().substr(std::min(ControlFile.Pos(), ControlFile.Line().size()));
    const bool textBehind = behind.find_first_not_of(" \t\r") != std::string::npos;
    // Twelve values spread over rows are accepted when the last row ends with the twelfth. If the
    // first row holds 11 and the next row is a table of 12, one value is taken from it, 11 remain
    // behind, and the message names the twelfth as the one that came from elsewhere. Text behind
    // twelve values in a single row does not raise this error.
    if (spansRows && textBehind) {
        // the twelve values ended inside a row of other values or text: the first row was short
        auto shown = [](std::string words) {
            while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) words.pop_back();
            const std::size_t first = words.find_first_not_of(" \t");
            words = first == std::string::npos ? "" : words.substr(first);
            return "\"" + (words.size() > kShownWords ? words.substr(0, kShownWords) + "..." : words) + "\"";
        };
        ThrowFatal(msg,
                   std::string(kEtpHead) + "there have to be 12 (monthly) values for the " + which +
                       " in the control file.\n" + kRule + "the row " + shown(firstRow) + " holds " +
                       std::to_string(fromFirstRow) + " of them: " +
                       (fromFirstRow == 11 ? std::string("the twelfth")
                                           : "values " + std::to_string(fromFirstRow + 1) + " to 12") +
                       " came from the rows after it, the last " + shown(ControlFile.Line()) + ", and " +
                       shown(behind) + " stands behind the twelfth",
                   kTableError);
    }
    // December is repeated before January and January after December, so m - 1 and m + 1 are valid
    // indices for every month from 1 to 12 and code working between neighbouring months needs no
    // wrap at the turn of the year.
    table14[0] = table14[12];
    table14[13] = table14[1];
}

// Reads one number per range, in order, so out must have room for ranges.size() values; a single
// variable serves with a list of one range. Unlike ReadMonthlyTable it drops the rest of the last
// line, so a comment may follow the values.
void verdunstungsmodellklasse::ReadNumbers(double* out, const std::vector<const teval::ValueRange*>& ranges,
                                           const std::string& label) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        double v = 0;
        // The end of the file is reported with the label, whereas a word that is no number is
        // reported below with the range it was meant for.
        if (!ControlFile.SkipWhitespace()) ThrowControlFileError(label, ModuleName);
        const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
        const std::size_t used = RealValue(at, v);
        // an unreadable coefficient would leave the formulas with an arbitrary value
        if (used == 0) ThrowUnreadableValue(*ranges[i], WordAt(at));
        out[i] = TakeValue(v, *ranges[i]);
        ControlFile.Advance(used);
    }
    ControlFile.DropRestOfLine();
}

// The order of the reads is the layout of the section: moving, adding or removing one shifts the
// meaning of the values after it. layerCount must be known before, since the method is checked
// against it.
void verdunstungsmodellklasse::ReadSection() {
    const auto& R = teval::vegetation::EvapotranspirationRange();
    ReadValue(etpMethod, R.method);
    // the ratio of real to potential evapotranspiration then stays 1, and irrigation method 4 starts
    // only where it lies below a least ratio, which is at most 1
    if (etpMethod == 0 && msg)
        *msg << "WARNING: " << ControlPlace()
             << ": method = 0: no evapotranspiration is computed; an irrigation type of method 4 then never starts"
             << "[end-entry]";
    // Methods 2 to 4 are refused with more than one layer, while 0 and 1 pass. The check stands
    // before the long list of reads, so a wrong combination is reported without going through
    // them.
    if (etpMethod > 1 && layerCount > 1)
        ThrowFatal(msg,
                   std::string(kEtpHead) +
                       "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                       "Vegetation. Actual parameters: method: " +
                       std::to_string(etpMethod) + ", number of layers: " + std::to_string(layerCount) + kRule,
                   kLayeredVegetation);
    // 1440 minutes are one day. Shorter steps are allowed with these methods and lead to a
    // warning, not to an end of the run.
    if (etpMethod > 1 && timestep < 1440 && msg)
        *msg << "WARNING: Modelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily "
                "time steps or larger. Actual parameters: method: "
             << etpMethod << ", time step: " << timestep << " min" << "[end-entry]";
    ReadMonthlyTable(pecFactors, "PEC-parameter for \nHAMON-evaporation", R.hamon);
    ReadMonthlyTable(haudeFactors, "fh-parameter for \nHAUDE-evaporation", R.haude);
    ReadValue(coastFactor, R.coast);
    const auto statistics = [&](std::string& file, int& code, const char* label) {
        ReadTwoValues(file, code, label, R.statisticsCode);
    };
    // an output: its grid, the grid's write code and its statistics line
    const auto output = [&](std::string& file, int& write, std::string& stat, int& code, const char* label,
                            const char* statLabel) {
        ReadValue(file, label);
        ReadValue(write, R.writeCode);
        statistics(stat, code, statLabel);
    };
    // The six outputs are read in the order of the section, with the interception grid last.
    // RegisterResults goes through them in another order, so the two lists should not be aligned
    // with each other.
    output(potTFile, potTWrite, potTStat, potTStatCode, "Name of the ETP-Grids for ", "Name of ETP-stat.file for ");
    output(realTFile, realTWrite, realTStat, realTStatCode, "Name of the ETR-Grids for ",
           "Name of the ETR-stat.file for ");
    output(potEvapFile, potEvapWrite, potEvapStat, potEvapStatCode, "Name of the evaporation_potential-grid for ",
           "Name of the evaporation_potential-stat.files for ");
    output(realEvapFile, realEvapWrite, realEvapStat, realEvapStatCode, "Name of the evaporation_real grid for ",
           "Name of the evaporation_real-stat.files for ");
    output(snowEvapFile, snowEvapWrite, snowEvapStat, snowEvapStatCode, "Name of the snow evaporation grid for ",
           "Name of the evaporation_real-stat.files for ");
    output(potIFile, potIWrite, potIStat, potIStatCode, "Name of the EIP-Grids for ", "Name of EIP-stat.file for ");
    statistics(radStat, radStatCode, "Name of the RGEX-stat.file for ");
    ReadNumbers(radiationCoefficients, {&R.c0, &R.c1, &R.c2, &R.c3},
                "coefficients c0..c3 of the global radiation for ");
    ReadNumbers(sunshineCoefficients, {&R.cs0, &R.cs1, &R.cs2, &R.cs3},
                "coefficients CS[0]..CS[3] of the sunshine duration for ");
    // One buffer serves two pairs of values; each pair is copied to its members before the buffer
    // is filled again.
    double t[2] = {0, 0};
    ReadNumbers(t, {&R.transmissivityMean, &R.transmissivityAmplitude},
                "mean and amplitude of the clear-sky transmissivity for ");
    transmissivityMean = t[0];
    transmissivityAmplitude = t[1];
    // This has to wait until both mean and amplitude are stored, since neither value alone shows
    // the extremes of the year.
    CheckTransmissivity();
    ReadNumbers(&amplitudeScaleHeight, {&R.scaleHeight}, "scale height of the temperature amplitude for ");
    // The same range is repeated twelve times, and writing starts at element 1 to leave element 0
    // for the copy of December made next.
    ReadNumbers(monthlyAmplitude + 1, std::vector<const teval::ValueRange*>(12, &R.amplitude),
                "12 monthly temperature amplitudes for ");
    monthlyAmplitude[0] = monthlyAmplitude[12];
    monthlyAmplitude[13] = monthlyAmplitude[1];
    ReadNumbers(t, {&R.dayFraction, &R.variability}, "amplitude_fraction_day and its annual variability for ");
    dayAmplitudeFraction = t[0];
    annualAmplitudeVariability = t[1];

    // items 30 and 31 are whole lines; missing at the end of the file they keep their defaults
    cloudStatFile = "cloudiness";
    cloudStatCode = 0;
    std::string line;
    if (ControlFile.ReadLine(line)) {
        if (line.size() >= 3) {
            std::istringstream in(line);
            std::string name, word;
            if (in >> name) {
                cloudStatFile = name;
                // no code (a comment) is 0; a number is a whole one, anything else is refused
                int code = 0;
                WholeNumberFault fault = WholeNumberFault::None;
                // A name standing alone or followed by a word that is not a number gives code 0,
                // which still passes through the range. Any other word goes to TakeWholeAt, which
                // judges it and stores the code.
                if (!(in >> word) || (WholeNumberValue(word.c_str(), code, "", &fault) == 0 &&
                                      fault == WholeNumberFault::NoNumber))
                    cloudStatCode = TakeValue(0, R.statisticsCode);
                else
                    TakeWholeAt(word.c_str(), R.statisticsCode, cloudStatCode, "");
            }
        }
        if (ControlFile.ReadLine(line)) {
            // This line is recognised by its key and an equals sign, as in
            // "HamonCorrectionOpenWater = 1.2"; the number is looked for behind the sign. A line
            // without both is passed over and the correction keeps its earlier value.
            const std::size_t key = line.find("HamonCorrectionOpenWater");
            const std::size_t eq = line.find('=');
            if (key != std::string::npos && eq != std::string::npos) {
                double v = 0;
                const char* p = line.c_str() + eq + 1;
                while (*p == ' ' || *p == '\t') ++p;
                if (RealValue(p, v, ";") == 0) ThrowUnreadableValue(R.hamonOpenWater, WordAt(p));
                hamonCorrectionOpenWater = TakeValue(v, R.hamonOpenWater);
            }
        }
    }
}

// Judges the two ends of the season, mean - |amplitude| and mean + |amplitude|. A mean of 0.1 with
// an amplitude of 0.2 reaches -0.1 and is refused; 0.9 with 0.2 reaches 1.1 and is accepted with a
// warning.
void verdunstungsmodellklasse::CheckTransmissivity() {
    // the clear-sky radiation raises the transmissivity to a fractional power, which a negative one has
    // no value for; above 1 it only lets more through than reaches the top of the atmosphere
    const auto& R = teval::vegetation::EvapotranspirationRange();
    // The sign of the amplitude does not alter the two extremes: 0.6 with -0.2 spans 0.4 to 0.8
    // just as with 0.2. Hence the magnitude is used here, while the member keeps its sign.
    const double mean = transmissivityMean, amplitude = std::fabs(transmissivityAmplitude);
    const auto text = [&](const char* sign, double v) {
        return R.transmissivityMean.Item() + " = " + teval::RangeNumber(mean) + " " + sign + " |" +
               R.transmissivityAmplitude.Item() + "| = " + teval::RangeNumber(amplitude) + " gives " +
               teval::RangeNumber(v) + " in one season";
    };
    if (mean - amplitude < 0)
        ThrowFatal(msg,
                   "error in " + ControlPlace() + ": " + text("-", mean - amplitude) +
                       ", a negative transmissivity (the mean less the amplitude must not be below 0)",
                   errcode::ControlFile);
    if (mean + amplitude > 1 && msg)
        *msg << "WARNING: " << ControlPlace() << ": " << text("+", mean + amplitude)
             << ", above 1: more clear-sky radiation than reaches the top of the atmosphere" << "[end-entry]";
}

void verdunstungsmodellklasse::CheckValues() {
    // the day's share of the amplitude and the diffuse fraction c0 were judged as they were read
    nightAmplitudeFraction = 1 - dayAmplitudeFraction;
    const double* c = radiationCoefficients;
    const double sum = c[0] + c[1] + c[2] + c[3];
    // The tolerance of 0.01 leaves room for rounded coefficients: a sum of 0.995 is accepted,
    // while 0.98 ends the run.
    if (std::fabs(sum - 1) > 0.01)
        ThrowFatal(msg,
                   "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
                   " derzeitige Summe: " +
                       Num(c[0]) + " + " + Num(c[1]) + " + " + Num(c[2]) + " + " + Num(c[3]) + " = " + Num(sum),
                   kValueCheck);
    const double* cs = sunshineCoefficients;
    const std::string values = Num(cs[0]) + ", CS[1]=" + Num(cs[1]) + ", CS[2]=" + Num(cs[2]) + ", CS[3]=" + Num(cs[3]);
    // With these three at 0 the polynomial is the constant CS[0], and radiation would have no
    // influence on the sunshine duration.
    if (cs[1] == 0 && cs[2] == 0 && cs[3] == 0)
        ThrowFatal(msg,
                   "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear "
                   "relationship\nbetween radiation and sunshine duration\nCS[0]=" +
                       values,
                   kValueCheck);
    // This call also stores the root in sunshineThreshold, so it is more than a check and must
    // stay even if the coefficients are known to be valid.
    if (!teval::vegetation::SunshineThreshold(cs, sunshineThreshold))
        ThrowFatal(msg,
                   "\n----------------------------!! Error !! -----------------------\nThe coefficients for sunshine "
                   "duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\nCS[0]=" +
                       values + "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n",
                   kValueCheck);
    // The file is closed once the section has been read and judged; InitLakeModel opens it again
    // for its own section.
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, kCloseError);
}

// The grid found by name belongs to its provider: DeleteModule frees the result grids of this
// class and leaves bound inputs alone.
double** verdunstungsmodellklasse::Bind(const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; }

// For optional grids: index 0 stands for "not registered" and becomes a null pointer, which the
// caller has to test.
double** verdunstungsmodellklasse::BindIfPresent(const std::string& name) {
    const int i = FindGridIndex(name);
    return i ? (*Registry)[i].Grid : nullptr;
}

// Works in two passes. First the mask records which optional inputs exist for the chosen method
// and missing combinations are refused; then the pointers are bound according to the mask. A new
// optional input therefore needs its flag set before the second part.
void verdunstungsmodellklasse::BindInputs() {
    auto exists = [&](const char* n) { return FindGridIndex(n) != 0; };
    inputMask = 0;
    if (etpMethod == PenmanMonteithMethod) {
        // Pressure is recorded when present but, unlike humidity and radiation, its absence is not
        // an error here.
        if (exists("air_pressure")) inputMask |= kPressure;
        if (exists("air_humidity")) inputMask |= kHumidity;
        if (exists("vapor_pressure")) inputMask |= kVapourPressure;
    }
    // The Haude method uses the grids with the suffix _14 and shares the two mask bits with
    // Penman-Monteith; the binding below chooses the name by method again, so both places must
    // agree.
    if (etpMethod == HaudeMethod) {
        if (exists("air_humidity_14")) inputMask |= kHumidity;
        if (exists("vapor_pressure_14")) inputMask |= kVapourPressure;
    }
    // switched off (0), the radiation and cloudiness still come from the inputs there are: the snow
    // model may take them
    if (etpMethod == PenmanMonteithMethod || etpMethod == WendlingMethod || etpMethod == 0) {
        // Net radiation is preferred when both kinds exist. They share the bit kRadiation, and
        // netRadiationGiven tells which of the two radiationInput points to.
        if (exists("net_radiation")) {
            netRadiationGiven = 1;
            inputMask |= kRadiation;
        } else {
            netRadiationGiven = 0;
            if (exists("global_radiation")) inputMask |= kRadiation;
        }
        if (exists("sunshine_duration")) inputMask |= kSunshine;
    }
    // Sunshine or radiation, one of them is enough. Hamon, Haude and the switched-off model are
    // exempt because they can run without either.
    if (!(inputMask & (kSunshine | kRadiation)) && etpMethod != HamonMethod && etpMethod != HaudeMethod &&
        etpMethod != 0)
        ThrowFatal(msg,
                   "Evapotranspiration requires at least one of the following entities\n"
                   "relative sunshine duration (SSD, in 1/1) or global radiation (RG, in Wh/m^2 per step: at hourly "
                   "steps the hour's mean in W/m^2)\n"
                   "or net radiation (RN, in the same unit) (either RG or RN!)\n",
                   kMissingInput);
    if (!(inputMask & (kVapourPressure | kHumidity)) &&
        (etpMethod == PenmanMonteithMethod || etpMethod == HaudeMethod))
        ThrowFatal(msg,
                   "Evapotranspiration requires at least one of the following entities\n"
                   "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
                   kMissingInput);

    // Haude takes its own temperature grid; for the other methods a corrected temperature wins
    // over the plain one.
    if (etpMethod == HaudeMethod) {
        temperature = Bind("temperature_14");
    } else if (int i = FindGridIndex("corr_temperature")) {
        temperature = (*Registry)[i].Grid;
    } else {
        temperature = Bind("temperature");
    }
    elevation = Bind("[elevation_model]");
    // Layers count from 1, so element 0 of these lists stays null and must not be dereferenced.
    const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
    if (layerCount > 1) landuse0 = Bind("landuse");
    for (auto* v : {&landuse, &lai, &rootDepth, &vcf, &rsc, &ri, &z0}) v->assign(n1, nullptr);
    for (int l = 1; l <= layerCount; ++l) landuse[static_cast<std::size_t>(l)] = Bind("landuse" + std::to_string(l));
    for (int l = 1; l <= layerCount; ++l) {
        const std::string k = std::to_string(l);
        const std::size_t i = static_cast<std::size_t>(l);
        lai[i] = Bind("leaf_area_index" + k);
        rootDepth[i] = Bind("root_depth" + k);
        vcf[i] = Bind("vegetation_coverage_degree" + k);
        rsc[i] = Bind("SurfaceCanopyResistance" + k);
        ri[i] = Bind("SurfaceIntercepResistance" + k);
        z0[i] = Bind("RoughnessLength" + k);
    }
    if (etpMethod == PenmanMonteithMethod) {
        wind = Bind("wind_speed");
        soilResistance = Bind("SurfaceEvaporationResistance");
    }
    if (etpMethod == PenmanMonteithMethod || etpMethod == WendlingMethod) albedo = Bind("albedo");
    // Above 720 minutes a Penman-Monteith step has a night temperature of its own. Otherwise the
    // pointer is an alias of temperature, so code using it needs no special case: 1440 minutes
    // binds temperature_night, 60 minutes does not.
    nightTemperature = (etpMethod == PenmanMonteithMethod && timestep > 720) ? Bind("temperature_night") : temperature;
    if (inputMask & kRadiation) radiationInput = Bind(netRadiationGiven ? "net_radiation" : "global_radiation");
    if (inputMask & kSunshine) sunshine = Bind("sunshine_duration");
    if (inputMask & kVapourPressure) vapourPressure = Bind(etpMethod == HaudeMethod ? "vapor_pressure_14" : "vapor_pressure");
    if (inputMask & kHumidity) humidity = Bind(etpMethod == HaudeMethod ? "air_humidity_14" : "air_humidity");
    if (inputMask & kPressure) pressure = Bind("air_pressure");
}

// Allocates a grid for the rows first to last, fills it and enters it in the registry. The caller
// keeps the pointer, the index and the row bounds, since DeleteModule needs them to release the
// grid.
double** verdunstungsmodellklasse::RegisterResult(int& index, const std::string& file, const std::string& name,
                                                  int writeCode, int first, int last, double inside,
                                                  const char* fullText) {
    index = FindFreeGridIndex();
    if (index >= kRegistryFull) {
        // The index is set back to 0 before throwing so that the release does not touch a registry
        // entry this model does not hold. The matrix has not been allocated at this point.
        index = 0;
        ThrowFatal(msg, std::string(fullText), errcode::RegistryFull);
    }
    double** g = matrix(first, last, 1, ncols, nrows);
    double** zones = ZoneGrid();
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // A cell starts with the given value if it lies in a zone and belongs to this process,
            // otherwise with nodata. Without a region grid every zone cell counts as own; without
            // a zone grid the whole result is nodata.
            const bool own = zones && zones[r][c] != nodata && (!MPIRegions || MPIRegions[r][c] == Rank);
            g[r][c] = own ? inside : nodata;
        }
    RegisterGrid(index, file, g, nullptr, 0, name, writeCode, first, last);
    return g;
}

// Builds a statistics writer with a zone list of its own. The list is kept in writerZones because
// the writer receives a bare pointer to it.
std::unique_ptr<zonalstatistic> verdunstungsmodellklasse::MakeWriter(const std::string& file, int code,
                                                                     int precision, const std::string& header) {
    int status = 0;
    // Element 0 of OutputList is left out; the test for an empty list keeps the start from being
    // moved past its end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    auto zones = std::make_unique<std::vector<ZoneRecord>>(static_cast<std::size_t>(ZoneCount) + 1);
    if (ZoneRecords) std::copy(ZoneRecords, ZoneRecords + ZoneCount + 1, zones->begin());
    ZoneRecord* records = zones->data();
    // Moving the pointer leaves the vector itself in place, so records stays valid even when
    // writerZones grows and relocates its elements.
    writerZones.push_back(std::move(zones));
    auto w = std::make_unique<zonalstatistic>(status, msg, RelCellArea, nrows, ncols, records, ZoneCount, code,
                                              precision, file, OutputDirectory, listed, timestep < 60);
    // The constructor reports failure through status, so it is checked before the header is
    // written.
    if (status != 0)
        ThrowFatal(msg, "error creating the statistics table " + file + " of " + ModuleName, errcode::Memory);
    w->WriteHeader(ModuleName, header, Links, LinkCount);
    return w;
}

void verdunstungsmodellklasse::RegisterResults() {
    const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
    const std::string full = "no free grid left " + std::to_string(kRegistryFull);
    const std::string fullOf = "no free grid left of " + std::to_string(kRegistryFull) + "!\n";
    const std::string fullG = "no free ghrid left of " + std::to_string(kRegistryFull) + "!\n";
    const char* methodText = etpMethod == 1   ? "(Penman/Monteith)_"
                             : etpMethod == 2 ? "(HAMON)_"
                             : etpMethod == 3 ? "(WENDLING)_"
                             : etpMethod == 4 ? "(HAUDE)_"
                                              : "(unknown_method)_";
    // The per-layer lists get their full size before the first grid is registered. If a
    // registration throws halfway, DeleteModule can still walk them and finds null pointers and
    // zero indices for what was not created.
    potT.assign(n1, nullptr);
    realT.assign(n1, nullptr);
    potI.assign(n1, nullptr);
    potTIndex.assign(n1, 0);
    realTIndex.assign(n1, 0);
    potIIndex.assign(n1, 0);
    statPotT.resize(n1);
    statRealT.resize(n1);
    statPotI.resize(n1);
    // This order fixes the first index of layerNames: 0 potT, 1 potI, 2 realT, then their
    // statistics files as 3 to 5. The calls in the layer loop below rely on these numbers.
    const std::string* bases[6] = {&potTFile, &potIFile, &realTFile, &potTStat, &potIStat, &realTStat};
    for (int k = 0; k < 6; ++k)
        for (int l = 0; l <= layerCount; ++l)
            layerNames[k][static_cast<std::size_t>(l)] = l == 0 ? *bases[k] : LayerName(*bases[k], l);
    // In a parallel run process 0 holds realT for all rows, while the other processes hold just
    // their own. The bounds are stored because the matrix must be freed with the same ones.
    realTFirst = (ProcessCount <= 1 || Rank == 0) ? 1 : FirstRow;
    realTLast = (ProcessCount <= 1 || Rank == 0) ? nrows : LastRow;
    // Index 0 is registered next to the layers under the undecorated file name. For realT its
    // header names it the total of transpiration, interception, soil and snow evaporation.
    for (int l = 0; l <= layerCount; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        const std::string k = std::to_string(l);
        potT[i] = RegisterResult(potTIndex[i], layerNames[0][i], "pot_transpiration" + k, potTWrite, FirstRow, LastRow,
                                 0, full.c_str());
        statPotT[i] = MakeWriter(layerNames[3][i], potTStatCode, 4, "pot_transpiration" + k + methodText);
        realT[i] = RegisterResult(realTIndex[i], layerNames[2][i], "real_transpiration" + k, realTWrite, realTFirst,
                                  realTLast, 0, fullOf.c_str());
        statRealT[i] = MakeWriter(layerNames[5][i], realTStatCode, 4,
                                  l == 0 ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_")
                                         : "real_transpiration" + k);
        potI[i] = RegisterResult(potIIndex[i], layerNames[1][i], "potential_InterceptionEvap" + k, potIWrite,
                                 FirstRow, LastRow, 0, fullG.c_str());
        statPotI[i] = MakeWriter(layerNames[4][i], potIStatCode, 4, "potential_InterceptionEvap" + k);
    }
    const std::string single = "no free grid left for the results of " + ModuleName + " (" +
                               std::to_string(kRegistryFull) + " grids)";
    potEvap = RegisterResult(potEvapIndex, potEvapFile, "potential_evaporation", potEvapWrite, FirstRow, LastRow, 0,
                             single.c_str());
    realEvap = RegisterResult(realEvapIndex, realEvapFile, "real_evaporation", realEvapWrite, FirstRow, LastRow, 0,
                              single.c_str());
    snowEvap = RegisterResult(snowEvapIndex, snowEvapFile, "snow_evaporation", snowEvapWrite, FirstRow, LastRow, 0,
                              single.c_str());
    // The corrected radiation, cloudiness and SSDTemp grids have fixed names and write code 0, as
    // the section offers no entry for their grids.
    corrRad = RegisterResult(corrRadIndex, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, FirstRow,
                             LastRow, 0, single.c_str());
    cloud = RegisterResult(cloudIndex, "cloudiness", "cloudiness", 0, FirstRow, LastRow, 0, single.c_str());
    // Unlike the other results, SSDTemp starts at 0.5 in the cells of this process.
    ssdTemp = RegisterResult(ssdIndex, "SSDTemp", "SSDTemp", 0, FirstRow, LastRow, 0.5, single.c_str());
    statPotEvap = MakeWriter(potEvapStat, potEvapStatCode, 4, "potential_evaporation");
    statRealEvap = MakeWriter(realEvapStat, realEvapStatCode, 4, "real_evaporation");
    statSnowEvap = MakeWriter(snowEvapStat, snowEvapStatCode, 4, "snow_evaporation");
    statRad = MakeWriter(radStat, radStatCode, 1, "Global_Radiation_corrected_by_Exposition_");
    statCloud = MakeWriter(cloudStatFile, cloudStatCode, 1, "cloudiness");
}

// Solves x^2 + a x + b = 0 and returns the number of real roots, the smaller one in x1. For a = -3
// and b = 2, d = 2.25 - 2 = 0.25, which gives 1 and 2.
int verdunstungsmodellklasse::QuadraticRoots(double a, double b, double& x1, double& x2) {
    const double d = a * a / 4 - b;
    if (d > 0) {
        x1 = -a / 2 - std::sqrt(d);
        x2 = -a / 2 + std::sqrt(d);
        return 2;
    }
    if (d == 0) {
        x1 = x2 = -a / 2;
        return 1;
    }
    // Without a real root both outputs are 0, which could also be a true root, so the caller has
    // to look at the return value.
    x1 = x2 = 0;
    return 0;
}

// The qualified name is required: without it the call would find this member again and recurse
// without end.
double verdunstungsmodellklasse::SaturationVapourPressure(double t) {
    return teval::vegetation::SaturationVapourPressure(t);
}

// Kept apart from BindInputs, so construction does not need the soil grids; both must be
// registered by the time this is called. With method 0 the pointers stay as they are.
void verdunstungsmodellklasse::SetSoilStorage() {
    if (method == 0) return;
    soilStorage = Bind("soil_storage");
    availableSoil = Bind("available_soil_moisture");
}

// The pointer is stored, not the contents, so the grid has to outlive its use here; DeleteModule
// does not free it.
void verdunstungsmodellklasse::SetSnowStorageSolid(double** grid) {
    if (method == 0) return;
    snowSolid = grid;
}

void verdunstungsmodellklasse::SetRadiationCorrection(double** grid) {
    if (method == 0) return;
    radiationFactor = grid;
}

// Switches lake modelling on if there is a lake grid, the section asks for it and a ponding grid
// exists. lakeGrid is bound late, so the earlier returns leave it untouched.
void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
    if (method == 0) return;
    if (!FindGridIndex("lake_codes")) {
        if (msg)
            *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << ".\n"
                 << "[end-entry]";
        return;
    }
    OpenControlFile();
    FindSection(section, 1);
    const auto& L = teval::vegetation::LakeModelRange();
    ReadValue(lakeFlowControl, L.flowControl);
    // Response units exclude the lake model whatever the section says; the value is read first and
    // then overridden.
    if (HruSwitch) lakeFlowControl = 0;
    if (lakeFlowControl == 0) {
        // The file was opened above, so this early return has to close it as the normal path does.
        CloseControlFile();
        return;
    }
    ReadValue(lakeInitMethod, L.initMethod);
    ReadValue(albedoOpenWater, L.albedo);
    ReadValue(z0OpenWater, L.z0);
    // Open water gets no canopy resistance, leaf area or vegetation cover; albedo and roughness
    // are the two surface values read from the section.
    rscOpenWater = laiOpenWater = vcfOpenWater = 0;
    const std::string frame = "\n==========================================================================\n";
    lakeGrid = Bind("lake_codes");
    pondingGrid = BindIfPresent("ponding_storage");
    // The top ponding storage is a substitute, looked up when the plain ponding grid is not
    // registered.
    if (!pondingGrid) pondingGrid = BindIfPresent("ponding_storage_top");
    if (!pondingGrid) {
        // The lake grid is unbound before the error is thrown so that the object is not left with
        // lakes but without ponding storage.
        lakeGrid = nullptr;
        ThrowFatal(msg,
                   frame + "!!!! ERROR !!!! \nLAKE-grid was found, but no POND-Grid." +
                       (PondingSwitchedOff().empty()
                            ? " For using lakes,\nboth grids as well as the MAXPOND grid must be present."
                            : PondingSwitchedOff()) +
                       frame,
                   errcode::ControlFileOpen);
    }
    if (!ControlFile.Close())
        ThrowFatal(msg, "error closing " + ControlFileName + "after reading initialization method for " + section,
                   kCloseError);
}

// One loop serves the three lists because RegisterResults gives them the same length. Writers may
// be null if construction ended early, hence the tests.
void verdunstungsmodellklasse::FlushStatistics() {
    if (method == 0) return;
    for (std::size_t l = 0; l < statPotT.size(); ++l) {
        for (auto* w : {statPotT[l].get(), statPotI[l].get(), statRealT[l].get()})
            if (w) w->FlushLines();
    }
    for (auto* w : {statRad.get(), statCloud.get(), statRealEvap.get(), statPotEvap.get(), statSnowEvap.get()})
        if (w) w->FlushLines();
}

void verdunstungsmodellklasse::DeleteModule() {
    if (!released_) {
        // The flag is set before the work, so a further call, such as the one from the destructor,
        // skips this block and goes straight to the base class.
        released_ = true;
        // Release comes before the reset because it still writes buffered lines.
        auto release = [](std::unique_ptr<zonalstatistic>& w) {
            if (w) w->Release();
            w.reset();
        };
        for (auto* v : {&statPotT, &statRealT, &statPotI})
            for (auto& w : *v) release(w);
        for (auto* w : {&statPotEvap, &statRealEvap, &statSnowEvap, &statRad, &statCloud}) release(*w);
        // The zone lists may go once the writers pointing into them are gone; clearing them
        // earlier would leave the writers with dangling pointers.
        writerZones.clear();
        // The registry entry is removed before the memory is freed, so the registry does not point
        // to a freed grid in between. Index and pointer are then cleared, and a grid that was
        // never created is passed over.
        auto freeGrid = [&](double**& g, int& index, int first, int last) {
            if (index > 0) ReleaseGridEntry(index);
            index = 0;
            if (g) FreeMatrix(g, first, last, 1, ncols, nrows);
            g = nullptr;
        };
        for (std::size_t l = 0; l < potT.size(); ++l) {
            freeGrid(potT[l], potTIndex[l], FirstRow, LastRow);
            // realT uses its own bounds, which on process 0 of a parallel run differ from FirstRow
            // and LastRow.
            freeGrid(realT[l], realTIndex[l], realTFirst, realTLast);
            freeGrid(potI[l], potIIndex[l], FirstRow, LastRow);
        }
        freeGrid(potEvap, potEvapIndex, FirstRow, LastRow);
        freeGrid(realEvap, realEvapIndex, FirstRow, LastRow);
        freeGrid(snowEvap, snowEvapIndex, FirstRow, LastRow);
        freeGrid(corrRad, corrRadIndex, FirstRow, LastRow);
        freeGrid(cloud, cloudIndex, FirstRow, LastRow);
        freeGrid(ssdTemp, ssdIndex, FirstRow, LastRow);
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // capacity.
        std::vector<double>().swap(sinAltitude);
    }
    // The base class comes last because the release above still uses its registry and row bounds.
    // It is called each time, so it stands outside the guarded block.
    teilmodellklasse::DeleteModule();
}
