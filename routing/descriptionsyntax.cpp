// The routing descriptions of "[routing_model]": read twice, once to count them and their entries,
// once to build them. A description is its "TG" line and the lines after it that hold another entry
// keyword, joined with one blank; its entries are read kind by kind, OL, SUMTRIB, ZL, AL, SP.
#include <algorithm>

#include "framework/stringutil.h"
#include "routing/abflussmodell.h"
#include "routing/routingranges.h"
#include "setup/tracerini.h"

using teval::routing::ChannelValues;
using teval::routing::ContinuesDescription;
using teval::routing::CountEntries;
using teval::routing::DescriptionCursor;
using teval::routing::EntryCounts;
using teval::routing::HoldsRoutingKeyword;

namespace {
// A description line holds at most this many characters before its line end.
constexpr std::size_t kLineLimit = 2398;
// Codes handed to ThrowFatal. kEndOfFile also stands for an entry that was counted but is not
// found and for two readings that disagree.
constexpr int kEndOfFile = 38;
constexpr int kLineTooLong = 40;
constexpr int kUnknownSubbasin = 41;
constexpr int kInflowError = 42;
constexpr int kAbstractionError = 44;

// "%g" keeps at most six significant digits, so 0.001 is written as 0.001 and 0.0000001 as 1e-07.
std::string GNumber(double v) {
    std::string s;
    AppendFormat(s, "%g", v);
    return s;
}
}  // namespace

// Only writes warnings: v stays as it was read, zeros and negative values included. Storage
// coefficients and the main channel's depth are not checked here.
void abflussmodellklasse::WarnChannelDefaults(const std::string& channel, const ChannelValues& v) const {
    if (!msg) return;
    const teval::routing::RoutingModelRanges& R = teval::routing::RoutingModelRange();
    // the defaults replace them without changing the basin: a channel of 0 m length is routed as 1 m long
    const struct {
        double value;
        const teval::ValueRange& range;
        const char* standIn;
    } checked[] = {{v.widthMain, R.widthMain, "0.1 m"},   {v.widthFlood, R.widthFlood, "0.1 m"},
                   {v.manningMain, R.manningMain, "1"},   {v.manningFlood, R.manningFlood, "1"},
                   {v.slope, R.slope, "0.001"},           {v.length, R.length, "1 m"},
                   {v.area, R.channelArea, "1e-6 km2"}};
    // Written as "not greater than 0" so that a NaN is warned about as well as zero and negative
    // values.
    for (const auto& c : checked)
        if (!(c.value > 0))
            *msg << "WARNING: " << SectionName << ", " << channel << ": the " << c.range.Item() << " is "
                 << GNumber(c.value) << "; the channel is routed with " << c.standIn << " in its place"
                 << "[end-entry]";
}

// The inverse of IndexOfCode, found by a linear search through the code table: the smallest code
// with this index wins. 0 is returned when there is no table or no code matches. It is used for
// messages, where the user knows the codes and not the indices.
int abflussmodellklasse::CodeOfIndex(int index) const {
    if (ZoneIndex)
        for (int code = 0; code <= LargestZoneCode; ++code)
            if (ZoneIndex[code] == index) return code;
    return 0;
}

// Follows the targets from each subbasin and throws when the chain returns to its start. With
// targets 1 to 2, 2 to 3 and 3 to 1, the start at 1 gives the chain 1 -> 2 -> 3 -> 1, written with
// the subbasin codes. It needs the targets of all descriptions, since a chain may run through one
// that is read later.
void abflussmodellklasse::CheckRoutingCycles() {
    // a subbasin whose chain of targets comes back to it routes its water twice
    const std::vector<int>& target = routingTarget.Target;
    const int n = static_cast<int>(target.size()) - 1;
    for (int i = 1; i <= n; ++i) {
        std::string chain = std::to_string(CodeOfIndex(i));
        int at = i;
        // The bound ends a walk that runs into a cycle its start does not belong to: from 4 in 4
        // -> 2 -> 3 -> 2 the walk never returns to 4. That cycle is reported when i is 2. A cycle
        // has at most n members, so n + 1 steps are enough to close it.
        for (int steps = 0; steps <= n; ++steps) {
            at = target[static_cast<std::size_t>(at)];
            // A target of 0 ends the chain: this subbasin is no tributary of another one.
            if (at <= 0 || at > n) break;
            chain += " -> " + std::to_string(CodeOfIndex(at));
            if (at == i)
                ThrowFatal(msg,
                           "the routing descriptions of " + SectionName + " form a cycle: subbasin " + chain +
                               ".\nA subbasin cannot be a tributary of its own tributaries (its water would be routed "
                               "twice).",
                           kUnknownSubbasin);
        }
    }
}

// Returns 0 for a code without a subbasin, which callers use as their test. The code is checked
// before it indexes the table, and the result is held to 1..ZoneCount so that it can index the
// vectors of routingTarget.
int abflussmodellklasse::IndexOfCode(int code) const {
    if (!ZoneIndex || code < 0 || code > LargestZoneCode) return 0;
    const int i = ZoneIndex[code];
    return i >= 1 && i <= ZoneCount ? i : 0;
}

// Both arguments are indices, not codes. The tributary takes the first free slot of Order (a value
// of 0 or less), slot 0 being left out, so the tributaries stand in the order of reading: {0, 4,
// 0, 0} becomes {0, 4, 2, 0} for tributary 2. An earlier target would be overwritten, so
// checkTributary has to run first.
void abflussmodellklasse::EnterTributary(int tributary, int target) {
    std::vector<int>& order = routingTarget.Order;
    auto free = std::find_if(order.begin() + (order.empty() ? 0 : 1), order.end(), [](int v) { return v <= 0; });
    if (free == order.end())
        order.push_back(tributary);  // more tributary entries than the usual room: the order grows
    else
        *free = tributary;
    routingTarget.Target[static_cast<std::size_t>(tributary)] = target;
}

// First reading: adds up the entries line by line and stops at the first line without a keyword.
// It moves the reading position past the descriptions, so ReadDescriptions needs the file at the
// same start again. totals.zl must be known before the second reading, which checks the inflow
// codes against it.
void abflussmodellklasse::CountDescriptions() {
    totals = EntryCounts{};
    firstReadingDescriptions = 0;
    std::string line;
    // the end of the file ends the descriptions as a line without keyword does: the section may be
    // the last of the file
    while (ControlFile.ReadLine(line)) {
        // Both readings treat the line alike; a keyword in a trailing comment would otherwise be
        // counted in one and not in the other.
        line = teval::routing::WithoutCommentKeywords(line);
        if (!HoldsRoutingKeyword(line)) break;
        // Counts lines, not occurrences, because the second reading begins one description at each
        // line with "TG".
        if (line.find("TG") != std::string::npos) ++firstReadingDescriptions;
        totals += CountEntries(line);
    }
}

// Second reading, always one line ahead: the line that ends a description is kept in "line" and is
// either the next "TG" line or the end of the section. Each joined text goes to ReadDescription;
// the comparison with the first reading and the search for cycles follow when all are read.
void abflussmodellklasse::ReadDescriptions() {
    std::string line;
    // the end of the file ends the last description (an empty line holds no keyword); a last line
    // without its line end is whole
    auto next = [&] {
        line = ControlFile.ReadLine(line) ? teval::routing::WithoutCommentKeywords(line) : std::string();
    };
    // The limit holds for each line of the control file, not for the joined text, which may be
    // longer.
    auto checkLength = [&] {
        if (line.size() > kLineLimit) ThrowFatal(msg, "string is too long (max. 2400 chars):\n" + line, kLineTooLong);
    };
    next();
    int number = 0;
    EntryCounts seen;
    // Cleared once per section and not per description, because inflow and abstraction codes must
    // be unique across all descriptions.
    inflowCodesSeen.clear();
    abstractionCodesSeen.clear();
    // one judge for all descriptions: a value outside the range a basin holds is warned once
    teval::RangeCheck check(msg, "control file, section " + SectionName, errcode::ControlFile);
    while (line.find("TG") != std::string::npos) {
        ++number;
        if (msg) *msg << "reading routing description " << number << "[end-entry]";
        checkLength();
        std::string text = line;
        // Pairs of an offset in the joined text and the control-file line that begins there. After
        // a first line of 20 characters and the blank, the second line is entered with offset 21.
        std::vector<std::pair<std::size_t, int64_t>> lines{{0, ControlFile.LineNumber()}};
        for (;;) {
            next();
            if (!ContinuesDescription(line)) break;
            checkLength();
            // one blank between lines: a number at the end of a line stays apart from the next line's
            text += " ";
            // Taken after the blank and before the line is added, so the offset is that of the
            // line's first character. Messages find their line number through it.
            lines.emplace_back(text.size(), ControlFile.LineNumber());
            text += line;
        }
        seen += CountEntries(text);
        ReadDescription(number, text, lines, check);
    }
    check.Flush();
    // Catches descriptions that the two readings delimit differently. If a line with "OL" stands
    // before the first "TG" line, the first reading counts it and goes on, while the second stops
    // there with 0 descriptions.
    if (number != firstReadingDescriptions || seen != totals) {
        auto list = [](int descriptions, const EntryCounts& c) {
            return std::to_string(descriptions) + " descriptions, " + std::to_string(c.ol) + " OL, " +
                   std::to_string(c.sumtrib) + " SUMTRIB, " + std::to_string(c.amp) + " &, " + std::to_string(c.zl) +
                   " ZL, " + std::to_string(c.al) + " AL, " + std::to_string(c.sp) + " SP";
        };
        ThrowFatal(msg,
                   "the second reading of the routing descriptions found " + list(number, seen) +
                       ", the first reading " + list(firstReadingDescriptions, totals) +
                       ".\nEvery column descriptor of " + SectionName +
                       " must stand on a line of its own, and the descriptions must follow it directly.",
                   kEndOfFile);
    }
    // Only now is every target entered, so this check cannot move into ReadDescription.
    CheckRoutingCycles();
}

// Builds one description from its joined text. The head (code, basin area, area factor) is read
// first because the routingclass object needs it. Then each kind of entry is read in a pass of its
// own, and "entry" counts on through the kinds: two OL, one SUMTRIB and one ZL get the numbers 1
// to 4, the first AL 5.
void abflussmodellklasse::ReadDescription(int number, const std::string& text,
                                          const std::vector<std::pair<std::size_t, int64_t>>& lines,
                                          teval::RangeCheck& check) {
    const teval::routing::RoutingModelRanges& R = teval::routing::RoutingModelRange();
    DescriptionCursor cur(text);
    const std::string where = "routing description " + std::to_string(number);
    // "line 683 of example.ctl": the control-file line of a position of the joined text
    auto lineAt = [&](std::size_t pos) {
        // The offsets ascend, so the last one not beyond pos gives the line. With offsets 0 and
        // 21, position 20 belongs to the first line and 21 to the second.
        int64_t at = lines.front().second;
        for (const auto& l : lines)
            if (l.first <= pos) at = l.second;
        return ControlFileLineText(ControlFile.Path().empty() ? ControlFileName : ControlFile.Path(), at);
    };
    // Captured by reference in "place", so it has to be set before "place" is called for a new
    // entry.
    std::string entryName = where;
    // To be called after the cursor has moved to a value and before the value is read; otherwise a
    // range message would name the line of the value before.
    auto place = [&] { check.At(lineAt(cur.Position()) + ", " + entryName); };

    // a code that is no whole number (text glued to it, a fraction) is refused by the cursor: its
    // prefix would route another subbasin
    int tg = 0;
    cur.SeekBehind("TG");
    place();
    if (!cur.ReadInt(tg, R.tgCode, check)) {
        ThrowFatal(msg, "the subbasin code behind TG of " + where + " cannot be read", kUnknownSubbasin);
    }
    // From here on IndexOfCode(tg) is a valid index, which the accesses to routingTarget below
    // rely on.
    if (IndexOfCode(tg) == 0) ThrowFatal(msg, "there is no subbasin with code " + std::to_string(tg), kUnknownSubbasin);
    const std::string head = where + " (TG " + std::to_string(tg) + ")";
    entryName = head;
    // Descriptions holds for each subbasin the number of the description that routes it, and 0
    // while there is none.
    if (const int other = routingTarget.Descriptions[static_cast<std::size_t>(IndexOfCode(tg))])
        ThrowFatal(msg,
                   head + ": subbasin " + std::to_string(tg) + " has a routing description already (number " +
                       std::to_string(other) + "); every subbasin is routed by one description",
                   kUnknownSubbasin);

    // the value behind the next "=": a word there that is no number is named with its text
    auto readValue = [&](double& value, const teval::ValueRange& range) {
        // Values are found by their order alone: the text in front of "=" is not compared with the
        // name of the value expected. The reads must therefore follow the order of the control
        // file.
        const bool found = cur.SeekBehind("=");
        place();
        if (found && cur.ReadDouble(value, range, check)) return;
        if (found && !cur.WordHere().empty()) check.Unreadable(range, cur.WordHere());
        ThrowFatal(msg, "error in control file, " + range.Item() + " of " + head + ": no number behind its \"=\"",
                   errcode::ControlFile);
    };
    double basinArea = 0, areaFactor = 1;
    readValue(basinArea, R.catchmentArea);
    readValue(areaFactor, R.areaFactor);

    // These counts set how often the loops below search for OL, SUMTRIB and ZL.
    const EntryCounts counts = CountEntries(text);
    DescriptionSettings ds;
    ds.messages = msg;
    ds.controlFile = ControlFileName;
    ds.writeAscii = WriteAsciiGrids;
    ds.writeDouble = WriteDoubleGrids;
    ds.writeNetcdf = WriteNetcdfGrids;
    ds.inputDirectory = InputDirectory;
    ds.outputDirectory = OutputDirectory;
    ds.subbasinCount = ZoneCount;
    ds.dt = timestep;
    ds.basinArea = basinArea;
    ds.areaFactor = areaFactor;
    ds.ncols = ncols;
    ds.nrows = nrows;
    ds.firstRow = FirstRow;
    ds.lastRow = LastRow;
    ds.xllcorner = xllcorner;
    ds.yllcorner = yllcorner;
    ds.cellsize = cellsize;
    ds.nodata = nodata;
    ds.counts = counts;
    ds.code = tg;
    // Handed over by address, as are stepDecay and lakeTracerGrids below, so a description works
    // with this object's own data.
    ds.abfrel = &abfrel;
    ds.codeIndex = ZoneIndex;
    ds.largestCode = LargestZoneCode;
    ds.tracerCount = tracerCount;
    ds.tracerTable = tracerTable;
    ds.registry = Registry;
    ds.lakeModel = lakeModel;
    ds.readgrids = readgrids;
    ds.integerTimestep = integerTimestep;
    ds.stepDecay = &stepDecay;
    ds.lakeTracerGrids = lakeTracerGrids.empty() ? nullptr : &lakeTracerGrids;
    int error = 0;
    // The constructor reports failure through "error", which is checked before the object is
    // stored. The reference d stays valid after the push_back, because the object itself lies on
    // the heap and only its pointer moves.
    auto description = std::make_unique<routingclass>(error, ds);
    if (error != 0) throw ModelError(error);
    routingclass& d = *description;
    descriptions.push_back(std::move(description));
    routingTarget.Descriptions[static_cast<std::size_t>(IndexOfCode(tg))] = number;

    int entry = 0;
    // k serves the message only; the search goes on from the cursor. Keywords are plain
    // substrings, so an "OL" inside a word of the head is counted too, but the search for OL
    // begins behind the head and then ends here with one entry too few.
    auto seek = [&](const char* keyword, int k) {
        if (!cur.SeekBehind(keyword))
            ThrowFatal(msg,
                       "entry " + std::string(keyword) + " number " + std::to_string(k) + " of " + head +
                           " not found behind the head of the description",
                       kEndOfFile);
        place();
    };
    auto readCode = [&](int& code, const char* keyword, const teval::ValueRange& range, int errorCode) {
        if (!cur.ReadInt(code, range, check)) {
            ThrowFatal(msg, "the code behind " + std::string(keyword) + " in " + head + " cannot be read", errorCode);
        }
    };
    // a tributary must be a subbasin of the ranking and not the description's own
    auto checkTributary = [&](int code, const std::string& end) {
        // Has to come first: an unknown code has index 0, and the look into Target below would
        // then ask a slot that belongs to no subbasin.
        if (IndexOfCode(code) == 0)
            ThrowFatal(msg,
                       "there cant be a tributary with code " + std::to_string(code) +
                           " for no subbasin (according to zones)" + end,
                       kUnknownSubbasin);
        if (code == tg)
            ThrowFatal(msg,
                       "subbasin " + std::to_string(tg) + ": code of tributary " + std::to_string(entry) + " (" +
                           std::to_string(code) +
                           ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back "
                           "into \nthe same subbasin. Use a reservoir instead." +
                           end,
                       kUnknownSubbasin);
        // a subbasin flows into one outlet: routed twice, its water would count twice
        if (const int other = routingTarget.Target[static_cast<std::size_t>(IndexOfCode(code))])
            ThrowFatal(msg,
                       head + ": subbasin " + std::to_string(code) + " is a tributary of subbasin " +
                           std::to_string(CodeOfIndex(other)) +
                           " already; a subbasin can be routed (OL, SUMTRIB or &) only once in " + SectionName,
                       kUnknownSubbasin);
    };
    // Reads the ten channel values from the next ten "=". The search does not stop at the next
    // keyword, so an entry has to give all ten. The cursor must stand behind the entry's code, and
    // for an inflow behind its mode as well.
    auto readChannelValues = [&](const std::string& channel) {
        entryName = channel + " of " + head;
        ChannelValues v;
        // The order of this table is the order of the values in the control file.
        const std::pair<double*, const teval::ValueRange*> values[] = {
            {&v.storageMain, &R.storageMain}, {&v.storageFlood, &R.storageFlood}, {&v.widthMain, &R.widthMain},
            {&v.widthFlood, &R.widthFlood},   {&v.depthMain, &R.depthMain},       {&v.manningMain, &R.manningMain},
            {&v.manningFlood, &R.manningFlood}, {&v.slope, &R.slope},             {&v.length, &R.length},
            {&v.area, &R.channelArea}};
        for (const auto& [value, range] : values) readValue(*value, *range);
        WarnChannelDefaults(head + ", channel " + channel, v);
        entryName = head;
        return v;
    };

    // tributaries, from behind the area factor
    for (int k = 1; k <= counts.ol; ++k) {
        seek("OL", k);
        ++entry;
        int code = 0;
        readCode(code, "OL", R.tributaryCode, kUnknownSubbasin);
        checkTributary(code, "\n");
        const ChannelValues v = readChannelValues("OL " + std::to_string(code));
        // The empty list means a single tributary without further members. The last argument is
        // true for tributary entries and false for inflows.
        d.SetChannelParams(entry, code, {}, subIntervals, useObserved, v, qMin, qMax, intervals, true);
        // Once entered, the subbasin has a target, and checkTributary refuses it in any later
        // entry or description.
        EnterTributary(IndexOfCode(code), IndexOfCode(tg));
    }

    // tributary groups "first&second&...": one channel for their summed outflow
    cur.SetPosition(0);
    // The search begins at the start of the text again, so a group that stands in front of the
    // last OL entry is found as well.
    for (int k = 1; k <= counts.sumtrib; ++k) {
        seek("SUMTRIB", k);
        ++entry;
        int first = 0;
        readCode(first, "SUMTRIB", R.tributaryCode, kUnknownSubbasin);
        checkTributary(first, "");
        // Entered before the members are read, so that a group that names its first code again is
        // refused: in "SUMTRIB 3&5&3" the second 3 already has a target.
        EnterTributary(IndexOfCode(first), IndexOfCode(tg));
        const std::size_t behindCode = cur.Position();
        // Holds the members with their separators: behind "SUMTRIB 3" in "SUMTRIB 3&5&7 (" it is
        // "&5&7". An "&" further on in the text is left out.
        const std::string list = teval::routing::MemberListText(text, behindCode);
        std::vector<int> members;
        for (std::size_t at = list.find('&'); at != std::string::npos; at = list.find('&', at + 1)) {
            int member = 0;
            WholeNumberFault fault = WholeNumberFault::None;
            if (WholeNumberValue(list.c_str() + at + 1, member, "&", &fault) == 0) {
                if (fault != WholeNumberFault::NoNumber) {
                    const std::string word = WordAt(list.c_str() + at + 1);
                    // Cut at the next "&" so that the message names the faulty code alone: "5x" of
                    // "5x&7".
                    check.NotWhole(R.tributaryCode, word.substr(0, word.find('&')), fault);
                }
                ThrowFatal(msg, "a member code behind \"&\" of SUMTRIB " + std::to_string(first) + " in " + head +
                                    " cannot be read",
                           kUnknownSubbasin);
            }
            check.Take(member, R.tributaryCode);
            checkTributary(member, "\n");
            members.push_back(member);
            EnterTributary(IndexOfCode(member), IndexOfCode(tg));
        }
        cur.SetPosition(behindCode);
        const ChannelValues v = readChannelValues("SUMTRIB " + std::to_string(first));
        // The whole group is one entry with one channel, filed under its first code; "members"
        // holds the other codes only.
        d.SetChannelParams(entry, first, members, subIntervals, useObserved, v, qMin, qMax, intervals, true);
    }

    // inflows: codes 1..ZL of the whole section, each given once
    cur.SetPosition(0);
    for (int k = 1; k <= counts.zl; ++k) {
        seek("ZL", k);
        ++entry;
        int z = 0;
        readCode(z, "ZL", R.inflowCode, kInflowError);
        // With three inflows in the section only the codes 1 to 3 pass. As no code may come twice,
        // the three entries together use each of them exactly once.
        if (z > totals.zl)
            ThrowFatal(msg,
                       "there is/are only " + std::to_string(totals.zl) +
                           " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " +
                           std::to_string(z) + "! in " + ModuleName,
                       kInflowError);
        if (z < 1)
            ThrowFatal(msg,
                       "inflow code " + std::to_string(z) + " in " + head +
                           ": inflow codes run from 1 to the number of inflows of the entire basin",
                       kInflowError);
        if (std::find(inflowCodesSeen.begin(), inflowCodesSeen.end(), z) != inflowCodesSeen.end())
            ThrowFatal(msg,
                       "inflow code " + std::to_string(z) + " in " + head + " is given twice in " + SectionName +
                           ": every inflow needs a code of its own",
                       kInflowError);
        inflowCodesSeen.push_back(z);
        entryName = "ZL " + std::to_string(z) + " of " + head;
        std::string word;
        // A missing "=" and a missing word both leave the word empty, and the last branch below
        // refuses it as an unsupported modus.
        if (!cur.SeekBehind("=") || !cur.ReadWord(word)) word.clear();
        place();
        int mode = 0;
        std::string file;
        int startRow = 0, column = 0;
        double constant = 0;
        if (word == "constant") {
            mode = kInflowConstant;
            if (!cur.ReadDouble(constant, R.constantInflow, check)) {
                if (!cur.WordHere().empty()) check.Unreadable(R.constantInflow, cur.WordHere());
                ThrowFatal(msg,
                           "error in control file, the constant inflow ZL " + std::to_string(z) + " of " + head +
                               ": no number behind \"constant\"",
                           errcode::ControlFile);
            }
        } else if (word == "intern") {
            // Takes nothing further from the text: file, row, column and constant keep their empty
            // or zero values.
            mode = kInflowIntern;
        } else if (word == "extern") {
            mode = kInflowExtern;
            // without its row and column the inflow would be read from the file's first rows and column
            if (!cur.ReadWord(file) || !cur.ReadInt(startRow, R.inflowRow, check, true) ||
                !cur.ReadInt(column, R.inflowColumn, check)) {
                ThrowFatal(msg,
                           "error in control file, the inflow ZL " + std::to_string(z) + " of " + head +
                               ": \"extern\" needs a file name, the row at which the search for the start date "
                               "begins and the first value column",
                           errcode::ControlFile);
            }
        } else {
            ThrowFatal(msg, "the modus \"" + word + "\" is not supported for inflow " + std::to_string(z), kInflowError);
        }
        entryName = head;
        d.SetZuflussModus(entry, z, mode, file, startRow, constant, column, startDate);
        const ChannelValues v = readChannelValues("ZL " + std::to_string(z));
        d.SetChannelParams(entry, z, {}, subIntervals, useObserved, v, qMin, qMax, intervals, false);
    }

    // abstractions and reservoirs: each element reads its own text only
    auto elementPlace = [&](std::size_t at) { return check.Source() + ", " + lineAt(at); };
    // Where each element begins in the joined text; elementPlace turns it into a control-file line
    // for messages.
    std::vector<std::size_t> offsets;
    const std::vector<std::string> abstractions = teval::routing::ElementTexts(text, "AL", &offsets);
    for (std::size_t e = 0; e < abstractions.size(); ++e) {
        const std::string& element = abstractions[e];
        // abstraction codes name the internal inflow they feed and their rule section: one each
        int code = 0;
        // Without a readable code the check for duplicates is left out, and the element still goes
        // to SetAblaufModus with its full text.
        if (teval::routing::ElementCodeLength(element, code) > 0) {
            if (std::find(abstractionCodesSeen.begin(), abstractionCodesSeen.end(), code) != abstractionCodesSeen.end())
                ThrowFatal(msg,
                           "abstraction code " + std::to_string(code) + " in " + head + " is given twice in " +
                               SectionName + ": every abstraction needs a code of its own",
                           kAbstractionError);
            abstractionCodesSeen.push_back(code);
        }
        d.SetAblaufModus(++entry, element, subIntervals, startDate, elementPlace(offsets[e]));
    }
    // ElementTexts appends to the list. Without this the first reservoir would be given the place
    // of the first abstraction.
    offsets.clear();
    const std::vector<std::string> reservoirs = teval::routing::ElementTexts(text, "SP", &offsets);
    for (std::size_t e = 0; e < reservoirs.size(); ++e)
        d.SetSpeicherParams(++entry, reservoirs[e], subIntervals, elementPlace(offsets[e]));
}
