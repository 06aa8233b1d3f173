// The general sections: "[output_interval]", "[output_list]", "[coordinates]",
// "[meteo_data_count]" and "[meteo_names]".
#include <algorithm>
#include <limits>

#include "framework/stringutil.h"
#include "setup/defltuzr.h"
#include "setup/ranges.h"
#include "setup/setuptext.h"

namespace teval::setup {

namespace {
DocPart OutputIntervalPart() { return ControlFilePart("`[output_interval]`"); }
}  // namespace

// The range accepts any number, but ReadGeneralSettings then reduces everything except 1 to 0, so
// 2 means the same as 0.
Allowed RoutedDischargeUnit() {
    return AnyNumber().Means("the unit of the routed discharge, 1 m3/s, any other number mm per step",
                             OutputIntervalPart());
}

// The switches keep the meaning their docs give every other value (counted as 1, or as off).
struct OutputIntervalRanges : RangeTable {
    // The base class is constructed before the members, so each ValueRange below can be handed
    // *this as its table. The members follow in the order of their declaration.
    OutputIntervalRanges()
        : RangeTable("[output_interval]", errcode::ControlFile,
                     "timestep 0 (or no timestep line) selects the positional form of [model_time]: starthour to "
                     "endyear, one value a line, no minutes; a step in minutes selects its key = value form.") {}
    ValueRange outputControl{
        *this, "output control", "h",
        AnyNumber().Means("hours between the progress lines, 1 every step, 0 or less none", OutputIntervalPart()).Whole()};
    // Values other than 0 and 1 pass the range and are turned into 1 by ReadGeneralSettings,
    // unlike the third switch, where they become 0.
    ValueRange warnings{*this, "interpolation warnings", "", OffAtZero(OutputIntervalPart()).Whole()};
    ValueRange thirdSwitch{*this, "third switch", "", RoutedDischargeUnit().Whole()};
    // negative counts as 0; it becomes the step length in whole minutes, as the model's dates step
    ValueRange minToIntEnd{*this, "min_to_int_end", "min", AnyNumber().Whole()};
    ValueRange timestep{*this, "timestep", "min", AtLeast(0).Whole()};
    ValueRange writeAscii{*this, "WriteAsciiGrids", "", OffAtZero(OutputsPart("Grid and stack files")).Whole()};
    ValueRange writeDouble{*this, "WriteDoubleGrids", "", OffAtZero(OutputsPart("Grid and stack files")).Whole()};
    ValueRange writeNetcdf{*this, "WriteNetcdfGrids", "", OffAtZero(OutputsPart("Grid and stack files")).Whole()};
};
// The table is built on the first call and lives until the program ends, so references to it and
// its ranges stay valid. The other range tables here follow the same pattern.
const OutputIntervalRanges& OutputIntervalRangeTable() {
    static const OutputIntervalRanges r;
    return r;
}
// Gives the same single table as its base class, for callers that need no particular member; the
// struct type is known only in this file.
const RangeTable& OutputIntervalRange() { return OutputIntervalRangeTable(); }

struct OutputListRanges : RangeTable {
    OutputListRanges()
        : RangeTable("[output_list]", errcode::ControlFile,
                     "A count below 1 lists no subbasin; the codes ascend (else code 97).") {}
    // Zero and negative counts are accepted on purpose: they leave the list of codes empty instead
    // of failing.
    ValueRange count{*this, "count", "", AnyNumber().Whole()};
    ValueRange code{*this, "subbasin code", "", Identifier().Whole()};
};
const OutputListRanges& OutputListRangeTable() {
    static const OutputListRanges r;
    return r;
}
const RangeTable& OutputListRange() { return OutputListRangeTable(); }

struct CoordinatesRanges : RangeTable {
    CoordinatesRanges() : RangeTable("[coordinates]", errcode::ControlFile) {}
    ValueRange latitude{*this, "geographic latitude", "degrees", Closed(-90, 90)};
    // east of Greenwich counted from 0 to 360 as well as -180 to 180
    ValueRange longitude{*this, "geographic longitude", "degrees", Closed(-360, 360)};
    ValueRange meridian{*this, "reference meridian", "degrees", Closed(-360, 360)};
    // Signed hours, up to one day either way.
    ValueRange timeShift{*this, "time shift", "h", Closed(-24, 24)};
};
const CoordinatesRanges& CoordinatesRangeTable() {
    static const CoordinatesRanges r;
    return r;
}
const RangeTable& CoordinatesRange() { return CoordinatesRangeTable(); }

struct MeteoDataCountRanges : RangeTable {
    MeteoDataCountRanges() : RangeTable("[meteo_data_count]", errcode::ControlFile) {}
    ValueRange count{*this, "number of meteorological inputs", "", AtLeast(0).Whole()};
};
const MeteoDataCountRanges& MeteoDataCountRangeTable() {
    static const MeteoDataCountRanges r;
    return r;
}
const RangeTable& MeteoDataCountRange() { return MeteoDataCountRangeTable(); }

// Describes what counts as an entry of the output list: a line whose first word is an integer.
// Anything after that word is ignored by the test, and a blank line is no entry.
const CountedList& OutputListEntries() {
    static const CountedList list{"subbasin", "subbasins", [](const std::string& line, const std::string&) {
                                      const std::vector<std::string> w = LineWords(line);
                                      return !w.empty() && IsIntegerWord(w[0]);
                                  }};
    return list;
}

// An input name counts as an entry only if a section of that name exists: the word temperature
// needs a header [temperature] in the list passed in.
CountedList MeteoNamesList(std::vector<std::string> headers) {
    return CountedList{"input", "inputs",
                       [headers = std::move(headers)](const std::string& line, const std::string&) {
                           const std::vector<std::string> w = LineWords(line);
                           return !w.empty() &&
                                  std::find(headers.begin(), headers.end(), "[" + w[0] + "]") != headers.end();
                       },
                       "[meteo_data_count]"};
}

}  // namespace teval::setup

namespace {
// The length limit passed to ReadValue for each input name.
constexpr std::size_t kMeteoNameLimit = 200;

const char* const kOrderText =
    "\nError in control file: order of subbasin codes in output_list!\n"
    "if output should be written for a specified set of subbasins,\n"
    "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
    "than the codes has to be arranged in ascendend order\n.look in [output_list]\n";
}  // namespace

// Reads the general sections in a fixed order, opening the control file at the start and closing
// it at the end. Fatal errors leave through ThrowFatal, so members read up to that point are
// already changed.
void defaultini::ReadGeneralSettings(const std::string& internPath) {
    using namespace teval::setup;
    if (!ControlFile.Open(internPath)) ThrowFatal(msg, "Error opening " + internPath, errcode::ControlFileOpen);

    const auto& I = OutputIntervalRangeTable();
    FindSection("[output_interval]", 1);
    Output.InterpolationWarning = 0;
    // The values up to min_to_int_end carry no key and are told apart by position alone, so the
    // order of these reads is the file format.
    ReadValue(Output.OutputControl, I.outputControl);
    ReadValue(Output.InterpolationWarning, I.warnings);
    // Any nonzero value switches the warnings on: 5 and -1 both become 1.
    if (Output.InterpolationWarning != 0 && Output.InterpolationWarning != 1) Output.InterpolationWarning = 1;
    ReadValue(Output.ThirdSwitch, I.thirdSwitch);
    // Here only 1 switches on: 2 becomes 0.
    if (Output.ThirdSwitch != 0 && Output.ThirdSwitch != 1) Output.ThirdSwitch = 0;
    int minToIntEnd = 0;
    ReadValue(minToIntEnd, I.minToIntEnd);
    // Read into a local first so that a negative entry can be raised to 0: -30 is stored as 0.
    Output.MinToIntEnd = std::max(minToIntEnd, 0);

    // Key lines end at an empty line or at the next section header.
    std::string line;
    // The optional key = value lines may come in any order. A key that is absent leaves its member
    // as it was, and a key given twice keeps the last value.
    while (ControlFile.ReadLine(line)) {
        line = setuptext::TrimLeft(line);
        if (setuptext::IsSectionHeader(line)) break;
        if (setuptext::IsBlankLine(line)) {
            // The keys named here are the ones the loop below understands; a key added there
            // belongs in this list too, or it goes unreported after an empty line.
            WarnKeyLinesPastEmptyLine(ControlFile, msg, "[output_interval]",
                                      {"timestep", "WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids",
                                       "InitialStateDirectory", "DefaultOutputDirectory"},
                                      ControlFile.LineNumber());
            break;
        }
        static const char* const kFlags[] = {"WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids"};
        // Names, targets and ranges are parallel arrays joined by the index k, so an addition must
        // take the same position in all three, and the loop limit must grow with them.
        char* const flagTargets[] = {&WriteAsciiGrids, &WriteDoubleGrids, &WriteNetcdfGrids};
        const teval::ValueRange* const flagRanges[] = {&I.writeAscii, &I.writeDouble, &I.writeNetcdf};
        static const char* const kDirectories[] = {"InitialStateDirectory", "DefaultOutputDirectory"};
        std::string* const dirTargets[] = {&InputDirectory, &OutputDirectory};
        bool taken = false;
        // Once a key has matched, taken stops the later searches, so one line sets at most one
        // value.
        for (int k = 0; k < 3 && !taken; ++k) {
            std::size_t v = FindKeyValue(line, kFlags[k]);
            if (v == std::string::npos) continue;
            int value = 0;  // a word such as "true" reads as false; any number is a whole number
            const std::string text = setuptext::TrimLeft(line.substr(v));
            // A false word skips the number parser and leaves value at 0. Any nonzero number is
            // stored as 1, so 3 switches the output on.
            if (!setuptext::IsFalseWord(text)) TakeWholeAt(text.c_str(), *flagRanges[k], value);
            *flagTargets[k] = value != 0 ? 1 : 0;
            taken = true;
        }
        for (int k = 0; k < 2 && !taken; ++k) {
            std::size_t v = FindKeyValue(line, kDirectories[k]);
            if (v == std::string::npos) continue;
            std::string word = setuptext::NextWord(line, v);
            // The length is tested before the assignment, so an overlong path never reaches the
            // directory members. The message spells the limit out as text and has to change
            // together with kPathLimit.
            if (word.size() > kPathLimit)
                ThrowFatal(msg,
                           std::string("error in control file, ") + kDirectories[k] +
                               " in [output_interval] longer than 2400 characters",
                           errcode::ControlFile);
            *dirTargets[k] = word;
            taken = true;
        }
        // A line that matches no key at all is passed over without a message.
        if (!taken) {
            std::size_t v = FindKeyValue(line, "timestep");
            if (v != std::string::npos) {
                TakeWholeAt(line.c_str() + v, I.timestep, Output.TimeStep);
            }
        }
    }

    const auto& L = OutputListRangeTable();
    FindSection("[output_list]", 1);
    // the first code follows the count directly: the count's line carries nothing after it
    if (!ControlFile.SkipWhitespace()) FailValue("number of subbasins in output list", true);
    {
        // The pointer goes into the reader's current line, so it is used at once, before Advance
        // moves on by the length that TakeWholeAt returns.
        const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
        ControlFile.Advance(TakeWholeAt(at, L.count, OutputListCount, ""));
    }
    // The place is noted while the reader still stands at the count, because
    // WarnOutputListPastZones names it later, after the file is closed.
    OutputListPlace = ControlPlace();
    OutputListCodes.clear();
    if (OutputListCount > 0) {
        // grown code by code: a count the section does not hold fails at its first missing code
        OutputListCodes.push_back(0);
        for (int i = 1; i <= OutputListCount; ++i) {
            // Checked before each read, so that a missing code is reported as a missing list entry
            // rather than taken from whatever follows.
            RequireListEntry(OutputListEntries(), OutputListCount, i);
            int code = 0;
            ReadValue(code, L.code);
            OutputListCodes.push_back(code);
        }
        // Equal neighbours fail as well: 3, 5, 5 stops with code 97, while 3, 5, 8 passes. The
        // loop starts at 2 because slot 0 is no code.
        for (int i = 2; i <= OutputListCount; ++i)
            if (OutputListCodes[i] <= OutputListCodes[i - 1]) ThrowFatal(msg, kOrderText, 97);
    }
    {
        // a larger count reads the codes behind only where they go on ascending
        CountedList codes = OutputListEntries();
        // The shared list is constant, so a copy receives the extra test. The last listed code is
        // captured by value, which keeps the lambda independent of the member vector.
        const bool any = OutputListCount > 0;
        const int last = any ? OutputListCodes.back() : 0;
        codes.countReads = [any, last](const std::vector<std::string>& lines) {
            bool first = !any;
            long long previous = last;
            for (const std::string& line : lines) {
                long long code = 0;
                // Taking the first word relies on the line having one, as the entry test of
                // OutputListEntries demands.
                WholeNumberValue(LineWords(line)[0].c_str(), code);
                if (!first && code <= previous) return false;
                first = false;
                previous = code;
            }
            return true;
        };
        WarnEntriesPastCount(codes, OutputListCount);
    }

    const auto& C = CoordinatesRangeTable();
    FindSection("[coordinates]", 1);
    // These four are positional as well: latitude, longitude, reference meridian, time shift.
    ReadValue(Latitude, C.latitude);
    ReadValue(Longitude, C.longitude);
    ReadValue(ReferenceMeridian, C.meridian);
    ReadValue(TimeShift, C.timeShift);

    FindSection("[meteo_data_count]", 1);
    // The count has to be known before [meteo_names] is read, since it sets the number of names
    // expected there.
    ReadValue(MeteoCount, MeteoDataCountRangeTable().count);

    FindSection("[meteo_names]", 1);
    std::vector<std::string> headers;
    // The names are compared with their square brackets, so h.name is taken over unchanged.
    for (const SectionHeader& h : SectionHeaders)
        if (h.header) headers.push_back(h.name);
    const CountedList names = MeteoNamesList(std::move(headers));
    // Slot 0 stays an empty string and the names run from 1 to MeteoCount. The assignment also
    // drops names from an earlier read.
    MeteoNames.assign(1, std::string());
    for (int i = 1; i <= MeteoCount; ++i) {
        RequireListEntry(names, MeteoCount, i);
        std::string name;
        ReadValue(name, "names of meteorological variables", kMeteoNameLimit);
        MeteoNames.push_back(name);
    }
    WarnEntriesPastCount(names, MeteoCount);

    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + internPath, 11);
}

// Needs ZoneCount, so it belongs after the basin's zones have been counted. It only warns and
// leaves the list at full length: with 12 codes and 9 subbasins it reports 3 dropped. Without a
// message stream it does nothing.
void defaultini::WarnOutputListPastZones() {
    if (OutputListCount <= ZoneCount || !msg) return;
    const int dropped = OutputListCount - ZoneCount;
    *msg << "WARNING: " << OutputListPlace << ": the count " << OutputListCount << " names " << OutputListCount
         << " subbasins, the basin has " << ZoneCount << ": the statistics take the first " << ZoneCount
         << (ZoneCount == 1 ? " code" : " codes") << " and drop the other " << dropped << "[end-entry]";
}
