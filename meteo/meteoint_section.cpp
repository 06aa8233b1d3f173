// The control-file section of a meteorological input.
#include <algorithm>
#include <cstdlib>

#include "framework/stringutil.h"
#include "meteo/meteoint.h"
#include "meteo/ranges.h"
#include "meteo/textscan.h"
#include "setup/ranges.h"

using teval::meteo::ItemScanner;
using teval::meteo::StationFile;

namespace teval::meteo {

// Heights, lapse rates, the scaling factor, the limits and the scenario values take any sign; a value
// on a line the method does not use is judged all the same.
namespace {
DocPart InputsPart() { return ControlFilePart("Meteorological inputs"); }
}  // namespace

// Members are built in the order they stand, after the RangeTable base that each of them receives.
// The two relations refer to ranges declared above them and therefore have to stay below those.
struct MeteoInputRanges : RangeTable {
    MeteoInputRanges()
        : RangeTable("[<input>]", errcode::ControlFile,
                     "The section of every meteorological input named in [meteo_names]. Unreadable numbers of "
                     "line 3 are code 49, of a scenario row code 48. The temperatures are the inputs temperature, "
                     "temperature_14 and temperature_night.") {}
    // Read before the other entries, since the number of station file lines and the form of the
    // parameter line depend on it.
    ValueRange method{*this, "method", "", CodeSpan(1, 12).See(InputsPart()).Whole(), AnyNumber(), 53};
    ValueRange additionalColumns{*this, "AdditionalColumns", "", AtLeast(0).Whole()};
    ValueRange gifF1{*this, "f1", "", AnyNumber()};
    ValueRange gifX1{*this, "x1", "", AnyNumber()};
    ValueRange gifThreshold{*this, "threshold", "", AnyNumber().Whole()};
    ValueRange gifF2{*this, "f2", "", AnyNumber()};
    ValueRange gifX2{*this, "x2", "", AnyNumber()};
    // heights a.s.l. of the earth's surface
    ValueRange lowerInversion{*this, "lower inversion", "m", AnyNumber(), Closed(-500, 9000)};
    ValueRange upperInversion{*this, "upper inversion", "m", AnyNumber(), Closed(-500, 9000)};
    ValueRange tolerance{*this, "tolerance", "m", AtLeast(0)};
    ValueRange overlap{*this, "overlap", "", AnyNumber().Whole()};
    ValueRange clusterRange{*this, "cluster range", "m", AtLeast(0)};
    // A temperature's lapse rate written per 100 m or per km where per m is read carries into every
    // cell (-0.65 K/m is -650 K over 1000 m); the air cools by about 0.0065 K/m, 0.01 K/m when dry. The
    // rates of other inputs (a precipitation gradient) have units of their own.
    ValueRange lapseRateAbove{*this, "lapse rate above (inputs of other names)", "per m", AnyNumber()};
    // -9999 is admitted because ReadMethodParameters stores that same number when the sixth item
    // is left out.
    ValueRange lapseRateAboveTemperature{*this, "lapse rate above of a temperature", "K/m",
                                         AnyNumber().Or(-9999), Closed(-0.05, 0.05)};
    ValueRange lapseRate{*this, "lapse rate (inputs of other names)", "per m", AnyNumber()};
    ValueRange lapseRateTemperature{*this, "lapse rate of a temperature", "K/m", AnyNumber(), Closed(-0.05, 0.05)};
    // Belongs to method 12, where -9999 stands for a height that was not given; the upper
    // inversion of methods 10 and 11 has its own range but lands in the same field.
    ValueRange inversionHeight{*this, "inversion height", "m", AnyNumber().Or(-9999), Closed(-500, 9000)};
    ValueRange upperLapseRate{*this, "upper lapse rate (inputs of other names)", "per m", AnyNumber()};
    ValueRange upperLapseRateTemperature{*this, "upper lapse rate of a temperature", "K/m",
                                         AnyNumber().Or(-9999), Closed(-0.05, 0.05)};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    // The factor turns the values of a file into the unit of the input. A quantity that cannot fall below
    // 0 (an amount, a speed, a fraction, a flux) takes no negative factor: precipitation scaled by -1 takes
    // water out of the basin. 0 switches an input off; a temperature may be turned about.
    ValueRange scaling{*this, "scaling factor (inputs of other names)", "", AnyNumber()};
    ValueRange scalingTemperature{*this, "scaling factor of temperature", "", AnyNumber()};
    ValueRange scalingTemperature14{*this, "scaling factor of temperature_14", "", AnyNumber()};
    ValueRange scalingNightTemperature{*this, "scaling factor of temperature_night", "", AnyNumber()};
    ValueRange scalingPrecipitation{*this, "scaling factor of precipitation", "", AtLeast(0)};
    ValueRange scalingHumidity{*this, "scaling factor of air_humidity", "", AtLeast(0)};
    ValueRange scalingHumidity14{*this, "scaling factor of air_humidity_14", "", AtLeast(0)};
    ValueRange scalingWind{*this, "scaling factor of wind_speed", "", AtLeast(0)};
    ValueRange scalingGlobalRadiation{*this, "scaling factor of global_radiation", "", AtLeast(0)};
    ValueRange scalingNetRadiation{*this, "scaling factor of net_radiation", "", AtLeast(0)};
    ValueRange scalingSunshine{*this, "scaling factor of sunshine_duration", "", AtLeast(0)};
    ValueRange scalingCloudiness{*this, "scaling factor of cloudiness", "", AtLeast(0)};
    ValueRange scalingVapourPressure{*this, "scaling factor of vapor_pressure", "", AtLeast(0)};
    ValueRange scalingVapourPressure14{*this, "scaling factor of vapor_pressure_14", "", AtLeast(0)};
    ValueRange scalingAirPressure{*this, "scaling factor of air_pressure", "", AtLeast(0)};
    ValueRange scalingIrrigation{*this, "scaling factor of irrigation_amounts", "", AtLeast(0)};
    ValueRange statisticCode{*this, "statistics code", "", StatisticCodes().Whole()};
    // 0 or below makes every value missing (with a WARNING)
    ValueRange nodata{*this, "nodata bound", "", AnyNumber()};
    // A weight of exactly 2 also changes how the maximum distance is stored, see the end of
    // ReadControlSection.
    ValueRange idwWeight{*this, "inverse-distance weight", "", AtLeast(0)};
    ValueRange idwShare{*this, "share of inverse distances", "", Closed(0, 1)};
    ValueRange maxDistance{*this, "maximum distance", "m", AtLeast(0)};
    // Written in degrees and kept so until PrepareStationGeometry converts it. PrepareAnisotropy
    // checks the converted value again, with the same code 54.
    ValueRange anisotropySlope{*this, "anisotropy slope", "degrees", Closed(-90, 90), AnyNumber(), 54};
    // 0 is excluded and 1 included. At 1 nothing is rotated; any smaller ratio makes the
    // interpolation work in the rotated frame.
    ValueRange anisotropyRatio{*this, "anisotropy ratio", "", OpenClosed(0, 1), AnyNumber(), 54};
    ValueRange lowerLimit{*this, "lower limit", "", AnyNumber()};
    ValueRange lowerValue{*this, "value below the lower limit", "", AnyNumber()};
    ValueRange upperLimit{*this, "upper limit", "", AnyNumber()};
    ValueRange upperValue{*this, "value above the upper limit", "", AnyNumber()};
    // ReadControlSection calls ReadScenarios for 1 alone, so with any other number the entries of
    // the scenarios are not read.
    ValueRange scenarios{*this, "scenarios", "",
                         AnyNumber().Means("1 monthly scenarios, any other number none", InputsPart()).Whole()};
    ValueRange scenarioMethod{*this, "scenario method", "",
                              AnyNumber()
                                  .Means("1 adds, 3 takes monthly percentages, 5 multiplies by a monthly "
                                         "grid, 6 adds one, any other number multiplies",
                                         InputsPart())
                                  .Whole()};
    // a row holds its sixteen values
    ValueRange scenarioRows{*this, "row count", "", Closed(0, CountBound(16 * 8)).Whole()};
    ValueRange scenarioValue{*this, "scenario row value", "", AnyNumber(), AnyNumber(), 48};
    // Checked by ReadMethodParameters as soon as both heights were read, even if a later item is
    // absent.
    ValueRelation inversions{*this, lowerInversion, ValueRelation::Kind::NotAbove, upperInversion};
    ValueRelation limits{*this, lowerLimit, ValueRelation::Kind::NotAbove, upperLimit};

    // The lapse rates' declarations for the input of this name: above the upper inversion (methods 10 and
    // 11), of method 12 and its fixed upper one.
    const ValueRange& LapseRateAbove(const std::string& input) const {
        // The test is on the name of the input, so one and the same number can be judged
        // differently for temperature and for precipitation.
        return meteointerpol::IsTemperature(input) ? lapseRateAboveTemperature : lapseRateAbove;
    }
    const ValueRange& LapseRate(const std::string& input) const {
        return meteointerpol::IsTemperature(input) ? lapseRateTemperature : lapseRate;
    }
    const ValueRange& UpperLapseRate(const std::string& input) const {
        return meteointerpol::IsTemperature(input) ? upperLapseRateTemperature : upperLapseRate;
    }

    // The scaling factor's declaration for the input of this name (the sub-models look inputs up by name).
    const ValueRange& Scaling(const std::string& input) const {
        // The table points to members of this object, so the reference handed out lives as long as
        // the object does. A new input that must not be scaled below 0 needs a range above and a
        // row here.
        const std::pair<const char*, const ValueRange*> named[] = {
            {"temperature", &scalingTemperature},
            {"temperature_14", &scalingTemperature14},
            {"temperature_night", &scalingNightTemperature},
            {"precipitation", &scalingPrecipitation},
            {"air_humidity", &scalingHumidity},
            {"air_humidity_14", &scalingHumidity14},
            {"wind_speed", &scalingWind},
            {"global_radiation", &scalingGlobalRadiation},
            {"net_radiation", &scalingNetRadiation},
            {"sunshine_duration", &scalingSunshine},
            {"cloudiness", &scalingCloudiness},
            {"vapor_pressure", &scalingVapourPressure},
            {"vapor_pressure_14", &scalingVapourPressure14},
            {"air_pressure", &scalingAirPressure},
            {"irrigation_amounts", &scalingIrrigation},
        };
        // The whole name has to match, case included: temperature_14 does not fall under
        // temperature.
        for (const auto& [name, range] : named)
            if (input == name) return *range;
        // Inputs of other names may take a factor of any sign.
        return scaling;
    }
};
const MeteoInputRanges& MeteoInputRangeTable() {
    // Built at the first call and kept to the end of the program, so references to its ranges stay
    // valid.
    static const MeteoInputRanges r;
    return r;
}
const RangeTable& MeteoInputRange() { return MeteoInputRangeTable(); }

// Tells whether a line looks like a scenario row; ReadScenarios uses it to warn of rows beyond the
// stated count.
const CountedList& ScenarioRowsList() {
    // x, y and the twelve monthly values
    static const CountedList list{"scenario row", "scenario rows", [](const std::string& line, const std::string&) {
                                      const std::vector<std::string> w = LineWords(line);
                                      // The size is tested first, since the range of 14 words must
                                      // exist before it is walked. Further words after the
                                      // fourteenth do no harm, but a line of 13 numbers is no row.
                                      return w.size() >= 14 && std::all_of(w.begin(), w.begin() + 14, IsNumberWord);
                                  }};
    return list;
}

}  // namespace teval::meteo

namespace {
constexpr std::size_t kMethod12TokenLimit = 999;
}  // namespace

// Fills one entry of StationFiles from one control-file line: the first word is the file name, and
// AdditionalColumns may follow as a key. StationFiles must already have been sized.
void meteointerpol::ReadStationFileLine(int file) {
    StationFile& f = StationFiles[static_cast<std::size_t>(file)];
    auto fail = [&] {
        ThrowFatal(
            msg,
            "error reading station data file name nr. " + std::to_string(file) + " for interpolation of " + ModuleName,
            49);
    };
    std::string line, name;
    if (!ReadControlLine(line)) fail();
    if (!ItemScanner(line).ReadToken(name)) fail();
    // The length is measured on the name as written, before MakeFullPath works on it.
    if (name.size() > kPathLimit)
        ThrowFatal(msg,
                   "error in control file, station data file name nr. " + std::to_string(file) +
                       " for interpolation of " + ModuleName + " longer than " + std::to_string(kPathLimit) +
                       " characters",
                   errcode::ControlFile);
    MakeFullPath("", name);
    f.FileName = name;
    f.SectionLine = line;
    f.AdditionalColumns = 0;
    // The key is optional; without it the 0 set above stands.
    std::size_t v = FindKeyValue(line, "AdditionalColumns");
    if (v != std::string::npos) {
        const auto& R = teval::meteo::MeteoInputRangeTable();
        TakeWholeAt(line.c_str() + v, R.additionalColumns, f.AdditionalColumns);
    }
}

// Reads the one entry whose form depends on the method: a file name for 1 to 8, a line of numbers
// for 9 to 12. It has to consume exactly that entry, because the following reads go on from there.
void meteointerpol::ReadMethodParameters() {
    MeteoSection& s = Section;
    const auto& R = teval::meteo::MeteoInputRangeTable();
    const int m = s.Method;
    if (m >= 1 && m <= 8) {
        ReadValue(s.RegressionFile, "name of the regression file in ");
        MakeFullPath("", s.RegressionFile);
        Regression.FileName = s.RegressionFile;
        return;
    }
    if (m < 9 || m > 12) return;
    std::string line;
    ReadControlLine(line);  // no further line: no items
    teval::RangeCheck check(msg, ControlPlace(), errcode::ControlFile);
    ItemScanner sc(line);
    // a number with text glued to it ends the items: it would pass for a missing optional one
    auto refuseGlued = [&] {
        // For example, in "600 1200 50 1 100 -0.0065x" the last word is glued. Without this check
        // the line would count as five items, and the lapse rate would silently become -9999.
        if (sc.Glued())
            ThrowGluedValue("a parameter of interpolation method " + std::to_string(m), sc.WordHere().c_str());
    };
    if (m == 9) {
        // Reading stops at the first item that fails, so all five are needed and their order is
        // fixed.
        if (!(sc.ReadDouble(s.GifF1, R.gifF1, check) && sc.ReadDouble(s.GifX1, R.gifX1, check) &&
              sc.ReadInt(s.GifThreshold, R.gifThreshold, check) && sc.ReadDouble(s.GifF2, R.gifF2, check) &&
              sc.ReadDouble(s.GifX2, R.gifX2, check))) {
            refuseGlued();
            ThrowFatal(msg,
                       "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                       "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of " +
                           ModuleName,
                       49);
        }
        // the grid reader's GIF conversion, in the order of its defaults
        GifMapping[0] = s.GifX1;
        // The line gives f1 before x1 and f2 before x2, whereas GifMapping wants each x before its
        // f; the threshold is kept apart.
        GifMapping[1] = s.GifF1;
        GifMapping[2] = s.GifX2;
        GifMapping[3] = s.GifF2;
        GifThreshold = s.GifThreshold;
    } else if (m == 10 || m == 11) {
        int items = 0;
        // The increments sit inside the chain, so items ends as the number of values read before
        // the first failure. ++items is never 0 here and cannot end the chain itself.
        if (sc.ReadDouble(s.LowerInversion, R.lowerInversion, check) && ++items &&
            sc.ReadDouble(s.InversionHeight, R.upperInversion, check) && ++items &&
            sc.ReadDouble(s.Tolerance, R.tolerance, check) && ++items && sc.ReadInt(s.Overlap, R.overlap, check) &&
            ++items && sc.ReadDouble(s.ClusterRange, R.clusterRange, check) && ++items &&
            sc.ReadDouble(s.LapseRate, R.LapseRateAbove(ModuleName), check))
            ++items;
        // Has to come before the count is judged, or a glued fifth item would be reported as a
        // missing one.
        refuseGlued();
        if (items >= 2) check.Relate(R.inversions, s.LowerInversion, s.InversionHeight);
        if (items < 5)
            ThrowFatal(msg,
                       "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
                       "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation "
                       "of " +
                           ModuleName,
                       49);
        // The fit of the regression receives this number as its upper rate.
        if (items == 5) s.LapseRate = -9999;
    } else {  // 12
        int items = 0;
        // One chain for three valid forms: the rate alone, the rate with height and upper rate, or
        // these three followed by a token. The token is reached only after three numbers, so a
        // line such as "0.0005 -9999 -9999 P-type" is needed to set it without an inversion.
        if (sc.ReadDouble(s.LapseRate, R.LapseRate(ModuleName), check) && ++items &&
            sc.ReadDouble(s.InversionHeight, R.inversionHeight, check) && ++items &&
            sc.ReadDouble(s.FixedUpperLapseRate, R.UpperLapseRate(ModuleName), check) && ++items &&
            sc.ReadToken(s.Token))
            ++items;
        refuseGlued();
        // Two items would be a height without the rate that applies above it; no item at all lacks
        // the lapse rate.
        if (items == 0 || items == 2)
            ThrowFatal(msg,
                       "error reading the required parameter \"lapse rate\" and/or optional parameters "
                       "inversion_hight and fix upper lapse rate for interpolation of " +
                           ModuleName,
                       49);
        if (s.Token.size() > kMethod12TokenLimit)
            ThrowFatal(msg,
                       "error in control file, parameter token of more than " + std::to_string(kMethod12TokenLimit) +
                           " characters for interpolation of " + ModuleName,
                       errcode::ControlFile);
        // With the rate alone, both optional values get the mark that the section may also write
        // itself.
        if (items == 1) s.InversionHeight = s.FixedUpperLapseRate = -9999;
        // The text may stand anywhere within the token. It makes ThiessenWithLapseRate keep a
        // station value of 0 at 0 instead of moving it with elevation.
        s.PType = s.Token.find("P-type") != std::string::npos ? 1 : 0;
    }
}

// Reads either twelve grid names, for modes 5 and 6, or a count and that many rows of monthly
// values, for the other modes. It expects the mode as the next entry.
void meteointerpol::ReadScenarios() {
    MeteoSection& s = Section;
    const auto& R = teval::meteo::MeteoInputRangeTable();
    ReadValue(s.SzenMeth, R.scenarioMethod);
    // In these two modes no row count follows, so the method returns after the twelfth name.
    if (s.SzenMeth == 5 || s.SzenMeth == 6) {
        for (int month = 1; month <= 12; ++month) {
            std::string name = ControlFile.NextToken();
            if (name.empty())
                ThrowFatal(msg,
                           "error in control file: scenario grid for month " + std::to_string(month) + " in " +
                               ModuleName +
                               " not found!\nThere have to be exactly 12 filenames after the sceario application "
                               "mode\nreferring to each of the 12 months if using scenario method 5.\nHowever, if "
                               "methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards "
                               "compatibility reasons)",
                           errcode::ControlFile);
            if (name.size() > kPathLimit)
                ThrowFatal(msg,
                           "error in control file: scenario grid name for month " + std::to_string(month) + " in " +
                               ModuleName + " longer than " + std::to_string(kPathLimit) + " characters",
                           errcode::ControlFile);
            // One name per line: text after the name is ignored, and the next month starts on a
            // new line.
            ControlFile.DropRestOfLine();
            // Entries 1 to 12 are used, the same numbering that ReadScenarioGrid applies to its
            // month.
            s.ScenarioGridFiles[static_cast<std::size_t>(month)] = name;
        }
        return;
    }
    ReadValue(s.SzenNum, R.scenarioRows);
    // One row more than the count is allocated so that rows can be numbered from 1; with a count
    // of 0 just the unused row 0 exists. Columns 1 to 14 of the sixteen places are filled below.
    teval::SizedAllocation(
        R.scenarioRows, s.SzenNum,
        [&] { s.ScenarioRows.assign(static_cast<std::size_t>(s.SzenNum) + 1, std::array<double, 16>{}); },
        [&] { ThrowMemoryError(errcode::Memory); }, SectionReading);
    for (int row = 1; row <= s.SzenNum; ++row) {
        auto& r = s.ScenarioRows[static_cast<std::size_t>(row)];
        for (int col = 1; col <= 14; ++col) {
            std::size_t used = 0;
            // When nothing is left to read, used stays 0 and the row ends in the same read error
            // as a word that is no number.
            if (ControlFile.SkipWhitespace()) {
                // Points into the current line, so it must be used before the reader moves to
                // another one.
                const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
                bool glued = false;
                used = RealValue(at, r[static_cast<std::size_t>(col)], "", &glued);
                if (glued)
                    ThrowGluedValue("scenario-data row " + std::to_string(row) + ", column " + std::to_string(col), at);
            }
            const bool ok = used > 0;
            if (ok) {
                // Steps past the number just read; otherwise the next column would read it again.
                ControlFile.Advance(used);
                TakeValue(r[static_cast<std::size_t>(col)], R.scenarioValue);
            }
            if (!ok)
                ThrowFatal(msg,
                           "error! scenario-data row " + std::to_string(row) + ", column " + std::to_string(col) +
                               " in " + ModuleName + ": read error!",
                           48);
        }
        // Anything after the fourteenth value is dropped, so each row starts on its own line.
        ControlFile.DropRestOfLine();
        if (s.SzenMeth == 3)  // monthly percentages become factors
            for (int col = 3; col <= 14; ++col)
                r[static_cast<std::size_t>(col)] = r[static_cast<std::size_t>(col)] / 100 + 1;
    }
    WarnEntriesPastCount(teval::meteo::ScenarioRowsList(), s.SzenNum);
}

// Reads the section entry by entry in the order of the control file; moving a read would shift the
// meaning of all entries after it. Failures leave through ThrowFatal, so a return means that the
// section was read to its end.
int meteointerpol::ReadControlSection() {
    MeteoSection& s = Section;
    const auto& R = teval::meteo::MeteoInputRangeTable();
    if (!ControlFile.Open(ControlFileName))
        ThrowFatal(msg, "error opening " + ControlFileName, errcode::ControlFileOpen);
    FindSection("[" + ModuleName + "]", 1);
    ReadValue(s.Method, R.method);
    // Methods 6 and 8 combine two station files and therefore have two file lines in the section.
    StationFileCount = (s.Method == 6 || s.Method == 8) ? 2 : 1;
    // Two entries are made whatever the method, and anything from an earlier reading is discarded.
    StationFiles.assign(2, StationFile{});
    for (int k = 0; k < StationFileCount; ++k) ReadStationFileLine(k);
    ReadMethodParameters();
    ReadValue(s.ResultFile, "name of the result grid in ");
    ReadValue(s.WriteCode, R.writeCode);
    ReadValue(s.ScalingFactor, R.Scaling(ModuleName));
    ReadTwoValues(s.StatisticFile, s.StatisticCode, "name of the statistic result file in ", R.statisticCode);
    ReadValue(s.Nodata, R.nodata);
    // Converting a double outside the range of int is undefined in C++, so 0 is stored for such a
    // bound and for NaN. Otherwise the fraction is cut off: 9990.5 gives 9990.
    s.NodataInt = (s.Nodata > -2147483648.0 && s.Nodata < 2147483648.0) ? static_cast<int>(s.Nodata) : 0;
    ReadValue(s.IdwWeight, R.idwWeight);
    ReadValue(s.IdwFraction, R.idwShare);
    ReadValue(s.MaxDistance, R.maxDistance);
    ReadValue(s.AnisotropySlope, R.anisotropySlope);
    ReadValue(s.AnisotropyRatio, R.anisotropyRatio);
    ReadValue(s.LowerLimit, R.lowerLimit);
    ReadValue(s.LowerReplacement, R.lowerValue);
    ReadValue(s.UpperLimit, R.upperLimit);
    // Can be checked only now, because the replacement for low values stands between the two
    // limits.
    RelateValues(R.limits, s.LowerLimit, s.UpperLimit);
    ReadValue(s.UpperReplacement, R.upperValue);
    ReadValue(s.SzenUse, R.scenarios);
    if (s.SzenUse == 1) ReadScenarios();
    // A maximum of 5000 m becomes 25000000. PrepareAnisotropy passes the field on as it stands, so
    // it is no longer a length in metres once the weight is 2.
    if (s.IdwWeight == 2.0) s.MaxDistance *= s.MaxDistance;  // squared distances need no root
    // The negated test catches NaN as well; the run goes on after the warning.
    if (!(s.Nodata > 0) && msg)
        *msg << "WARNING: nodata value " << s.Nodata << " of " << ModuleName
             << " is no positive bound: every station value counts as missing"
             << "[end-entry]";
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, 11);
    return 0;
}
