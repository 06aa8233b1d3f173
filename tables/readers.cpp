// The section readers of the four tables.
#include <array>
#include <memory>

#include "framework/keyvalue.h"
#include "framework/modelobject.h"
#include "tables/ranges.h"
#include "tables/tableranges.h"
#include "tables/tablereading.h"
#include "tables/tables.h"

using teval::tables::detail::CompleteBracedEntry;
using teval::tables::detail::NextEntryLine;

namespace teval::tables {

bool ReadsAsTableEntry(const std::string& line) {
    // Without a brace find gives npos and substr keeps the whole line; with one, only the part
    // before it counts, so keys inside the braces are not taken for a name.
    const std::vector<std::string> w = LineWords(line.substr(0, line.find('{')));
    // The second word must not be a number: "12 Sand 0.5" is an entry, while "12 0.3 0.5" is a row
    // of plain numbers and is not.
    return w.size() >= 2 && IsIntegerWord(w[0]) && !IsNumberWord(w[1]);
}

namespace {
CountedList TableList(const char* entry, const char* entries) {
    return CountedList{entry, entries,
                       [](const std::string& line, const std::string&) { return ReadsAsTableEntry(line); }};
}
}  // namespace

const CountedList& SoilTypesList() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const CountedList list = TableList("soil type", "soil types");
    return list;
}
const CountedList& LanduseTypesList() {
    static const CountedList list = TableList("land use", "land uses");
    return list;
}
const CountedList& MultilayerLanduseList() {
    static const CountedList list = TableList("multilayer land use", "multilayer land uses");
    return list;
}
const CountedList& IrrigationTypesList() {
    static const CountedList list = TableList("irrigation type", "irrigation types");
    return list;
}

namespace {
const char* const kSoilSection = "[soil_table]";
const char* const kLanduseSection = "[landuse_table]";
const char* const kMultilayerSection = "[multilayer_landuse]";
const char* const kIrrigationSection = "[irrigation_table]";

int ReadCount(modelobject& reader, const ValueRange& range) {
    int count = 0;
    reader.ReadValue(count, range);
    return count;
}

// What the values of a section are judged as: "control file, section [soil_table]".
std::string SectionSource(const std::string& section) { return "control file, section " + section; }

// The file of the control file being read, for the places of the values.
std::string ControlPath(modelobject& reader) {
    // ControlFileName stands in when the reader has no path for the open file.
    return reader.ControlFile.Path().empty() ? reader.ControlFileName : reader.ControlFile.Path();
}

// The method word of a braced land-use entry's first line, empty for a positional line. The value
// of the key "method" decides; a line whose key is unreadable falls back to the first word found.
std::string BracedMethodWord(const std::string& line) {
    // Both the word "method" and a brace must stand on this line. An empty result makes
    // ReadLanduseTable parse the entry as a positional line, so a braced entry needs its method on
    // the first line.
    if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return std::string();
    std::string value;
    if (GetKeyValueText(line, "method", value)) {
        std::vector<std::string> words = detail::Words(value);
        // A word that LanduseMethodOfWord does not know is not returned; the search below then
        // goes over the whole line.
        if (!words.empty() && LanduseMethodOfWord(words[0]) != 0) return words[0];
    }
    // The order of this list decides, not the place in the line: if two of the words occur, the
    // one listed first is returned.
    for (const char* w :
         {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2", "DynamicPhenology_3", "DynamicPhenology_4"})
        if (line.find(w) != std::string::npos) return w;
    return std::string();
}
}  // namespace

std::vector<MultiLayerLanduseEntry> ReadMultiLayerLanduse(modelobject& reader, int) {
    diagnostics_stream* ds = reader.GetMessageStream();
    // Without the section the result is an empty vector, lacking even slot 0. A section with count
    // 0 gives a vector of one element, so the two cases can be told apart.
    if (!reader.FindSection(kMultilayerSection, 0)) return {};
    const int count = ReadCount(reader, MultilayerLanduseRange().count);
    RangeCheck check(ds, SectionSource(kMultilayerSection), MultilayerLanduseRange().Code());
    std::vector<MultiLayerLanduseEntry> table;
    // Slot 0 is a header whose code holds the count, which puts entry i at table[i].
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) {
        reader.RequireListEntry(MultilayerLanduseList(), count, i);
        std::string text = NextEntryLine(reader, kMultilayerSection, i, count);
        // The line number is taken before CompleteBracedEntry gets the reader, so values are
        // placed from the line on which the entry begins.
        EntryReading in(check, ControlPath(reader), reader.ControlFile.LineNumber());
        MultiLayerLanduseEntry entry(i);
        if (text.find("Landuse_Layers") == std::string::npos && text.find('{') == std::string::npos) {
            // an entry needs its layer list: a line without it is not silently skipped
            int code = i;
            ParseIntWord(detail::Words(text)[0], code);
            detail::ThrowGeneral(ds, "multilayer_landuse_table code ", code,
                                 ": some parameters could not be read\n" + text, 110);
        }
        CompleteBracedEntry(reader, kMultilayerSection, i, text);
        entry.ParseEntry(ds, text, in);
        // Comparing with the entry before is enough, as equality carries along the table. The test
        // starts at i = 2 because at i = 1 table.back() is the header slot, whose layer count is
        // just the default.
        if (i >= 2 && entry.LanduseLayerCount != table.back().LanduseLayerCount) {
            const MultiLayerLanduseEntry& prev = table.back();
            if (ds)
                *ds << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse "
                       "types\n(here: "
                       "multilayer-landuse type "
                    << entry.code << ": " << entry.LanduseLayerCount << " layers, but multilayer-landuse type "
                    << prev.code << ": " << prev.LanduseLayerCount << " layers)\n\n"
                    << "[end-entry]";
            throw ModelError(111);
        }
        table.push_back(std::move(entry));
    }
    // One check serves all entries and is flushed after the last. An entry that throws leaves the
    // function before this call.
    check.Flush();
    reader.WarnEntriesPastCount(MultilayerLanduseList(), count);
    return table;
}

std::vector<LanduseTableEntry> ReadLanduseTable(modelobject& reader, int variant) {
    diagnostics_stream* ds = reader.GetMessageStream();
    reader.FindSection(kLanduseSection, 1);
    const int count = ReadCount(reader, LanduseTableRange().count);
    RangeCheck check(ds, SectionSource(kLanduseSection), LanduseTableRange().Code());
    std::vector<LanduseTableEntry> table;
    table.emplace_back(count);
    for (int j = 1; j <= count; ++j) {
        reader.RequireListEntry(LanduseTypesList(), count, j);
        std::string text = NextEntryLine(reader, kLanduseSection, j, count);
        EntryReading in(check, ControlPath(reader), reader.ControlFile.LineNumber());
        LanduseTableEntry entry(j);
        // The word picks the parser: an empty one means a positional line, complete as it stands,
        // while a braced entry is first completed, since it may run over several lines.
        const std::string word = BracedMethodWord(text);
        if (word.empty()) {
            entry.ParsePositionalEntry(ds, text, variant, in);
        } else {
            CompleteBracedEntry(reader, kLanduseSection, j, text);
            entry.ParseBracedEntry(ds, text, word, in);
        }
        table.push_back(std::move(entry));
    }
    check.Flush();
    reader.WarnEntriesPastCount(LanduseTypesList(), count);
    // These days of the year apply when no entry gives a day of at least 1.
    int reset = 1, write = 365;
    // The first entry with a day of at least 1 wins: reset days 0, 60, 90 give 60. The write day
    // is searched separately, so the two can come from different entries.
    for (std::size_t j = 1; j < table.size(); ++j)
        if (table[j].GetJDVegetationResetForBalance() >= 1) {
            reset = table[j].GetJDVegetationResetForBalance();
            break;
        }
    for (std::size_t j = 1; j < table.size(); ++j)
        if (table[j].GetJDVegetationWriteForBalance() >= 1) {
            write = table[j].GetJDVegetationWriteForBalance();
            break;
        }
    // Slot 0 carries the days for the whole table; it exists even with count 0, as it is added
    // before the loop.
    table[0].SetJDVegetationResetForBalance(reset);
    table[0].SetJDVegetationWriteForBalance(write);
    return table;
}

std::vector<SoilTableEntry> ReadSoilTable(modelobject& reader, int variant) {
    diagnostics_stream* ds = reader.GetMessageStream();
    reader.FindSection(kSoilSection, 1);
    const int count = ReadCount(reader, SoilTableRange().count);
    // positional lines end with code 30, as their other failures do
    RangeCheck blocks(ds, SectionSource(kSoilSection), SoilTableRange().Code());
    RangeCheck lines(ds, SectionSource(kSoilSection), 30);
    std::vector<SoilTableEntry> table;
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) {
        reader.RequireListEntry(SoilTypesList(), count, i);
        std::string text = NextEntryLine(reader, kSoilSection, i, count);
        // Saved before the format is known, because completing a braced entry can move the reader
        // on to later lines.
        const int64_t first = reader.ControlFile.LineNumber();
        SoilTableEntry entry(i);
        // Any one of the three marks sends the entry to the block reader. Only a line with none of
        // them is read in the old positional form, and its values go to the check that ends with
        // code 30.
        if (text.find("MultipleHorizons") == std::string::npos && text.find("method") == std::string::npos &&
            text.find('{') == std::string::npos) {
            EntryReading in(lines, ControlPath(reader), first);
            entry.ReadOldFormat(ds, text, variant, in);
        } else {
            CompleteBracedEntry(reader, kSoilSection, i, text);
            EntryReading in(blocks, ControlPath(reader), first);
            entry.ReadMultipleHorizons(ds, text, in);
        }
        // As in the multilayer table, each entry is compared with the one before it, and the
        // header slot is left out by starting at 2.
        if (i >= 2 && entry.LayerCount != table.back().LayerCount) {
            const SoilTableEntry& prev = table.back();
            if (ds)
                *ds << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                    << entry.code << ": " << entry.LayerCount << " layers, but soil type " << prev.code << ": "
                    << prev.LayerCount << " layers)\n\n"
                    << "[end-entry]";
            throw ModelError(30);
        }
        table.push_back(std::move(entry));
    }
    // Both checks are flushed, since one table may mix positional lines and blocks.
    blocks.Flush();
    lines.Flush();
    reader.WarnEntriesPastCount(SoilTypesList(), count);
    return table;
}

namespace {
// Failure of an irrigation record: "FATAL: for irrigation code <position>" + rest, code 29.
[[noreturn]] void IrrigationFault(diagnostics_stream* ds, int position, const std::string& rest) {
    // With no stream the message is dropped and only the exception reports the failure.
    if (ds) *ds << "FATAL: for irrigation code " << position << rest << "[end-entry]";
    throw ModelError(29);
}

template <typename T, typename Parse>
bool NextNumber(ControlFileReader& cf, T& out, Parse parse) {
    // The token is consumed even when it cannot be parsed, so the caller's place in the record
    // moves on either way.
    return parse(cf.NextToken(), out);
}

// The declarations of a date's day, one per month: a day beyond its month never comes.
const ValueRange& DayOfMonth(int64_t month) {
    struct Days : RangeTable {
        Days() : RangeTable("days of the months", 29) {
            // A record gives month and day but no year, so February is allowed 29 days.
            static constexpr std::array<int, 12> kLength{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            for (int length : kLength)
                days.push_back(
                    std::make_unique<ValueRange>(*this, "day", "", CodeSpan(1, length).Whole(WholeKind::Int64)));
        }
        std::vector<std::unique_ptr<ValueRange>> days;
    };
    static const Days d;
    return *d.days[static_cast<std::size_t>(month - 1)];
}

// Reads one record word by word: code, name, method and origin, then what the method asks for.
// Method 4 has one ratio, the others two suctions; after these, method 1 adds a count and its
// dates, and method 2 takes the rest of the line as rules.
IrrigationTableEntry ReadIrrigationRecord(modelobject& reader, int position, RangeCheck& check) {
    const IrrigationTableRanges& R = IrrigationTableRange();
    diagnostics_stream* ds = reader.GetMessageStream();
    ControlFileReader& cf = reader.ControlFile;
    IrrigationTableEntry e;
    // Until the code is read, the position names the record in messages; where() looks at e.code
    // anew on each call and so follows the change.
    e.code = position;
    auto where = [&] { return reader.ControlLineText() + ", irrigation type " + std::to_string(e.code); };
    // each word taken before the place is named: a record may run over several lines
    auto next = [&](auto& out, const ValueRange& range) {
        const std::string word = cf.NextToken();
        check.At(where());
        return detail::WholeWord(word, out, range, check);
    };
    bool ok = next(e.code, R.code);
    e.name = cf.NextToken();
    ok = ok && !e.name.empty();
    // The call stands left of && so that the word is taken even after an earlier failure; swapped,
    // the words after it would shift by one.
    ok = next(e.method, R.method) && ok;
    ok = next(e.origin, R.origin) && ok;
    if (!ok) IrrigationFault(ds, position, ": code, name, method, or origin could not be read correctly\n");
    if (e.name.size() > IrrigationTableEntry::kNameLimit)
        IrrigationFault(ds, position,
                        ": the name is longer than " + std::to_string(IrrigationTableEntry::kNameLimit) +
                            " characters: " + e.name + "\n");
    // the value read last stands on the line read last (a record may run over several lines)
    const std::string type = ", irrigation type " + std::to_string(e.code);
    // Names the place and then judges the value, in that order, so that a finding is tied to this
    // value and not to the one before.
    auto take = [&](double v, const ValueRange& range, const std::string& what = std::string()) {
        check.At(reader.ControlLineText() + type + what);
        return check.Take(v, range);
    };
    take(e.code, R.code);
    take(e.method, R.method);
    take(e.origin, R.origin);
    if (e.method == 4) {
        if (!NextNumber(cf, e.MinETRtoETP, ParseDoubleWord))
            IrrigationFault(ds, position, ": min(ETR/ETP) could not be read correctly\n");
        take(e.MinETRtoETP, R.minEtrToEtp);
        // A method 4 record has no words for the suctions, so both get fixed values.
        e.psi_dry = 20;
        e.psi_wet = 3.45;
    } else {
        bool psi = NextNumber(cf, e.psi_dry, ParseDoubleWord);
        // The second word is read even if the first failed, as in the head of the record.
        psi = NextNumber(cf, e.psi_wet, ParseDoubleWord) && psi;
        if (!psi) IrrigationFault(ds, position, ": psi_dry or psi_wet could not be read correctly\n");
        take(e.psi_dry, R.psiDry);
        take(e.psi_wet, R.psiWet);
        // the suctions only steer method 3: the other methods keep what they never use
        if (e.method == 3) check.Relate(R.suctions, e.psi_wet, e.psi_dry);
    }
    // The dates follow as month, day, amount: "2 5 10 20 6 15 25" means two dates, day 10 of month
    // 5 with 20 and day 15 of month 6 with 25.
    if (e.method == 1) {
        int n = 0;
        if (!next(n, R.tabcnt))
            IrrigationFault(ds, position, ": tabcnt could not be read correctly\n");
        take(n, R.tabcnt);
        // A filler in slot 0 lets date g stand at index g in all three lists; with n = 0 they hold
        // just the filler.
        e.month.assign(1, 0);
        e.day.assign(1, 0);
        e.amount.assign(1, 0.0);
        for (int g = 1; g <= n; ++g) {
            int64_t m = 0, d = 0;
            double a = 0;
            const std::string date = ", date " + std::to_string(g);
            // A braced list is evaluated from left to right, so the tokens arrive as month, day,
            // amount. The calls must not be moved into function arguments, whose order is not
            // fixed.
            const std::string words[3] = {cf.NextToken(), cf.NextToken(), cf.NextToken()};
            check.At(where() + date);
            // All three words are parsed before any result is tested, so each unreadable one can
            // be reported below.
            const bool read[3] = {detail::WholeWord(words[0], m, R.month, check),
                                  detail::WholeWord(words[1], d, R.day, check), ParseDoubleWord(words[2], a)};
            if (!read[0] || !read[1] || !read[2]) {
                const std::string g1 = std::to_string(g);
                // a value there that is no number of its kind is named as a range names it
                const ValueRange* items[3] = {&R.month, &R.day, &R.amount};
                // An empty word has nothing to quote and is passed over; the fault after the loop
                // still ends the reading.
                for (int k = 0; k < 3; ++k)
                    if (!read[k] && !words[k].empty()) {
                        check.At(reader.ControlLineText() + type + date);
                        check.Unreadable(*items[k], words[k]);
                    }
                IrrigationFault(ds, position,
                                " month[" + g1 + "] or day[" + g1 + "] or amount[" + g1 + "] could not be read\n");
            }
            take(static_cast<double>(m), R.month, date);
            take(static_cast<double>(d), R.day, date);
            // The day is judged a second time against the length of its month: day 31 in month 4
            // lies outside 1 to 30.
            take(static_cast<double>(d), DayOfMonth(m), date + " (month " + std::to_string(m) + ")");
            take(a, R.amount, date);
            e.month.push_back(m);
            e.day.push_back(d);
            e.amount.push_back(a);
        }
        e.tabcnt = n;
    } else if (e.method == 2) {
        // The position is capped at the length of the line, because substr throws when it starts
        // beyond the end.
        const std::string rules = cf.Line().substr(std::min(cf.Pos(), cf.Line().size()));
        check.At(reader.ControlLineText() + type);
        // The rules are copied and the place is named before this call, while the line is still
        // the current one. Dropping the rest keeps the rule words from being read as the next
        // record.
        cf.DropRestOfLine();
        if (!ExpandScheduleRules(ds, rules, e, check)) ThrowIrrigationRuleError(ds, position);
    }
    return e;
}
}  // namespace

IrrigationSettings ReadIrrigationTable(modelobject& reader) {
    const IrrigationTableRanges& R = IrrigationTableRange();
    IrrigationSettings s;
    reader.FindSection("[irrigation]", 1);
    reader.ReadValue(s.irrigationOn, R.switchOn);
    // With the switch at 0 the table stays empty, without slot 0, and its section is not looked
    // for.
    if (s.irrigationOn == 0) return s;
    reader.FindSection(kIrrigationSection, 1);
    const int count = ReadCount(reader, R.count);
    RangeCheck check(reader.GetMessageStream(), SectionSource(kIrrigationSection), R.Code());
    s.table.emplace_back();
    // As in the other tables, slot 0 holds the count in its code and type i is found at index i.
    s.table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        reader.RequireListEntry(IrrigationTypesList(), count, i);
        s.table.push_back(ReadIrrigationRecord(reader, i, check));
    }
    check.Flush();
    reader.WarnEntriesPastCount(IrrigationTypesList(), count);
    return s;
}

IrrigationSettings ReadIrrigation(modelobject& reader, int variant) {
    // Variants up to this one get default settings, and neither irrigation section is read.
    if (variant <= kTopmodelVariant) return {};
    return ReadIrrigationTable(reader);
}

}  // namespace teval::tables
