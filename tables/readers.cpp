// The section readers of the four tables.
#include "framework/keyvalue.h"
#include "framework/modelobject.h"
#include "tables/tablereading.h"
#include "tables/tables.h"

using teval::tables::detail::CompleteBracedEntry;
using teval::tables::detail::NextEntryLine;

namespace teval::tables {

namespace {
const char* const kSoilSection = "[soil_table]";
const char* const kLanduseSection = "[landuse_table]";
const char* const kMultilayerSection = "[multilayer_landuse]";

int ReadCount(modelobject& reader, const std::string& section, const std::string& label, int code) {
    int count = 0;
    reader.ReadValue(count, label);
    if (count < 0)
        ThrowFatal(reader.GetMessageStream(),
                   section + ": the number of entries must not be negative (here " + std::to_string(count) + ")", code);
    return count;
}

// The method word of a braced land-use entry's first line, empty for a positional line. The value
// of the key "method" decides; a line whose key is unreadable falls back to the first word found.
std::string BracedMethodWord(const std::string& line) {
    if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return std::string();
    std::string value;
    if (GetKeyValueText(line, "method", value)) {
        std::vector<std::string> words = detail::Words(value);
        if (!words.empty() && LanduseMethodOfWord(words[0]) != 0) return words[0];
    }
    for (const char* w :
         {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2", "DynamicPhenology_3", "DynamicPhenology_4"})
        if (line.find(w) != std::string::npos) return w;
    return std::string();
}
}  // namespace

std::vector<MultiLayerLanduseEntry> ReadMultiLayerLanduse(modelobject& reader, int) {
    diagnostics_stream* ds = reader.GetMessageStream();
    if (!reader.FindSection(kMultilayerSection, 0)) return {};
    const int count = ReadCount(reader, kMultilayerSection, "number of multilayer land use types", 110);
    std::vector<MultiLayerLanduseEntry> table;
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) {
        std::string text = NextEntryLine(reader, kMultilayerSection, i, count);
        MultiLayerLanduseEntry entry(i);
        if (text.find("Landuse_Layers") == std::string::npos && text.find('{') == std::string::npos) {
            // an entry needs its layer list: a line without it is not silently skipped
            int code = i;
            ParseIntWord(detail::Words(text)[0], code);
            detail::ThrowGeneral(ds, "multilayer_landuse_table code ", code,
                                 ": some parameters could not be read\n" + text, 110);
        }
        CompleteBracedEntry(reader, kMultilayerSection, i, text);
        entry.ParseEntry(ds, text);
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
    return table;
}

std::vector<LanduseTableEntry> ReadLanduseTable(modelobject& reader, int variant) {
    diagnostics_stream* ds = reader.GetMessageStream();
    reader.FindSection(kLanduseSection, 1);
    const int count = ReadCount(reader, kLanduseSection, "number of land use types", 29);
    std::vector<LanduseTableEntry> table;
    table.emplace_back(count);
    for (int j = 1; j <= count; ++j) {
        std::string text = NextEntryLine(reader, kLanduseSection, j, count);
        LanduseTableEntry entry(j);
        const std::string word = BracedMethodWord(text);
        if (word.empty()) {
            entry.ParsePositionalEntry(ds, text, variant);
        } else {
            CompleteBracedEntry(reader, kLanduseSection, j, text);
            entry.ParseBracedEntry(ds, text, word);
        }
        table.push_back(std::move(entry));
    }
    int reset = 1, write = 365;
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
    table[0].SetJDVegetationResetForBalance(reset);
    table[0].SetJDVegetationWriteForBalance(write);
    return table;
}

std::vector<SoilTableEntry> ReadSoilTable(modelobject& reader, int variant) {
    diagnostics_stream* ds = reader.GetMessageStream();
    reader.FindSection(kSoilSection, 1);
    const int count = ReadCount(reader, kSoilSection, "number of soil types", 29);
    std::vector<SoilTableEntry> table;
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) {
        std::string text = NextEntryLine(reader, kSoilSection, i, count);
        SoilTableEntry entry(i);
        if (text.find("MultipleHorizons") == std::string::npos && text.find("method") == std::string::npos &&
            text.find('{') == std::string::npos) {
            entry.ReadOldFormat(ds, text, variant);
        } else {
            CompleteBracedEntry(reader, kSoilSection, i, text);
            entry.ReadMultipleHorizons(ds, text);
        }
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
    return table;
}

namespace {
// Failure of an irrigation record: "FATAL: for irrigation code <position>" + rest, code 29.
[[noreturn]] void IrrigationFault(diagnostics_stream* ds, int position, const std::string& rest) {
    if (ds) *ds << "FATAL: for irrigation code " << position << rest << "[end-entry]";
    throw ModelError(29);
}

template <typename T, typename Parse>
bool NextNumber(ControlFileReader& cf, T& out, Parse parse) {
    return parse(cf.NextToken(), out);
}

IrrigationTableEntry ReadIrrigationRecord(modelobject& reader, int position) {
    diagnostics_stream* ds = reader.GetMessageStream();
    ControlFileReader& cf = reader.ControlFile;
    IrrigationTableEntry e;
    e.code = position;
    bool ok = NextNumber(cf, e.code, ParseIntWord);
    e.name = cf.NextToken();
    ok = ok && !e.name.empty();
    ok = NextNumber(cf, e.method, ParseIntWord) && ok;
    ok = NextNumber(cf, e.origin, ParseIntWord) && ok;
    if (!ok) IrrigationFault(ds, position, ": code, name, method, or origin could not be read correctly\n");
    if (e.name.size() > IrrigationTableEntry::kNameLimit)
        IrrigationFault(ds, position,
                        ": the name is longer than " + std::to_string(IrrigationTableEntry::kNameLimit) +
                            " characters: " + e.name + "\n");
    if (e.method == 4) {
        if (!NextNumber(cf, e.MinETRtoETP, ParseDoubleWord))
            IrrigationFault(ds, position, ": min(ETR/ETP) could not be read correctly\n");
        e.psi_dry = 20;
        e.psi_wet = 3.45;
    } else {
        bool psi = NextNumber(cf, e.psi_dry, ParseDoubleWord);
        psi = NextNumber(cf, e.psi_wet, ParseDoubleWord) && psi;
        if (!psi) IrrigationFault(ds, position, ": psi_dry or psi_wet could not be read correctly\n");
    }
    if (e.method == 1) {
        int n = 0;
        if (!NextNumber(cf, n, ParseIntWord) || n < 0)
            IrrigationFault(ds, position, ": tabcnt could not be read correctly\n");
        e.month.assign(1, 0);
        e.day.assign(1, 0);
        e.amount.assign(1, 0.0);
        for (int g = 1; g <= n; ++g) {
            long long m = 0, d = 0;
            double a = 0;
            bool triple = NextNumber(cf, m, ParseInt64Word);
            triple = NextNumber(cf, d, ParseInt64Word) && triple;
            triple = NextNumber(cf, a, ParseDoubleWord) && triple;
            if (!triple) {
                const std::string g1 = std::to_string(g);
                IrrigationFault(ds, position,
                                " month[" + g1 + "] or day[" + g1 + "] or amount[" + g1 + "] could not be read\n");
            }
            e.month.push_back(m);
            e.day.push_back(d);
            e.amount.push_back(a);
        }
        e.tabcnt = n;
    } else if (e.method == 2) {
        const std::string rules = cf.Line().substr(std::min(cf.Pos(), cf.Line().size()));
        cf.DropRestOfLine();
        if (!ExpandScheduleRules(ds, rules, e)) ThrowIrrigationRuleError(ds, position);
    }
    return e;
}
}  // namespace

IrrigationSettings ReadIrrigationTable(modelobject& reader) {
    IrrigationSettings s;
    reader.FindSection("[irrigation]", 1);
    reader.ReadValue(s.irrigationOn, "irrigation switch");
    if (s.irrigationOn == 0) return s;
    reader.FindSection("[irrigation_table]", 1);
    const int count = ReadCount(reader, "[irrigation_table]", "number of irrigation types", 29);
    s.table.emplace_back();
    s.table[0].code = count;
    for (int i = 1; i <= count; ++i) s.table.push_back(ReadIrrigationRecord(reader, i));
    return s;
}

IrrigationSettings ReadIrrigation(modelobject& reader, int variant) {
    if (variant <= kTopmodelVariant) return {};
    return ReadIrrigationTable(reader);
}

}  // namespace teval::tables
