// The substance-transport settings: one line per tracer, its items found by whole keys.
#include "setup/tracerini.h"

#include <cctype>
#include <new>

#include "framework/stringutil.h"
#include "setup/ranges.h"

namespace teval::setup {

// Concentrations are amounts per volume or mass; a max_conc of 0 sets no limit.
struct SubstanceTransportRanges : RangeTable {
    SubstanceTransportRanges()
        : RangeTable("[substance_transport]", 56, "A number of tracers below 0 ends the set-up with code 17 (the row's), more than 9 with code 58.") {}
    // Read tests the upper bound itself before it calls TakeValue, so a count above kMaxTracers
    // ends with code 58 and not with this row's code.
    ValueRange count{*this, "number of tracers", "", Closed(0, tracer_ini_class::kMaxTracers).Whole(), AnyNumber(),
                     errcode::ControlFile};
    // Zero is refused here, unlike in the rows below. The -9999 of a non-radioactive tracer is
    // never checked against this row.
    ValueRange halfTime{*this, "half_time", "d", Above(0)};
    ValueRange minConc{*this, "min_conc", "", AtLeast(0)};
    ValueRange maxConc{*this, "max_conc", "", AtLeast(0)};
    // From this row on the names are also the keys that ParseTracerLine looks for, through Item().
    // Changing one changes the input that is accepted.
    ValueRange soilini{*this, "soilini", "", AtLeast(0)};
    ValueRange gwini{*this, "gwini", "", AtLeast(0)};
    ValueRange statcode{*this, "statcode", "", StatisticCodes().Whole()};
    ValueRange gridcode{*this, "gridcode", "", GridWriteCodes().Whole()};
};
const SubstanceTransportRanges& SubstanceTransportRangeTable() {
    static const SubstanceTransportRanges r;
    return r;
}
const RangeTable& SubstanceTransportRange() { return SubstanceTransportRangeTable(); }

// Tells whether a line looks like a tracer, which Read needs for entries that follow the declared
// count. One known key or one flag word is enough.
const CountedList& TracersList() {
    // a tracer line: its name, then its items
    static const CountedList list{
        "tracer", "tracers", [](const std::string& line, const std::string&) {
            for (const char* key : {"half_time", "min_conc", "max_conc", "soilini", "gwini"})
                if (FindKeyValue(line, key) != std::string::npos) return true;
            const std::vector<std::string> w = LineWords(line);
            // Starts after the name, so a tracer that is merely called "radioactive" does not
            // count through its name.
            for (std::size_t i = 1; i < w.size(); ++i)
                for (const char* word : {"radioactive", "non_radioactive", "evaporating", "non_evaporating"})
                    if (w[i] == word) return true;
            return false;
        }};
    return list;
}

}  // namespace teval::setup

namespace {

// The cast is needed because std::isspace is undefined for negative values, which a plain char can
// hold for letters outside ASCII.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Gives s.size() when only blanks are left, so callers must compare with the size before they read
// a character.
std::size_t SkipBlanks(const std::string& s, std::size_t p) {
    while (p < s.size() && IsBlank(s[p])) ++p;
    return p;
}

// Gives the position just past the word; the same position as p means that there is no word.
std::size_t WordEnd(const std::string& s, std::size_t p) {
    while (p < s.size() && !IsBlank(s[p])) ++p;
    return p;
}

// The words of a tracer line after its name. A word followed by "=" (blanks allowed on both
// sides) is a key whose value starts after the "="; the value's first word is no key itself, so
// a path that contains a key's name never counts as that key.
struct LineItems {
    struct Item {
        std::string word;
        bool keyed = false;
        std::size_t value = 0;  // position of the value of a keyed item
    };
    std::vector<Item> items;

    // In "cl half_time = 12 d path=/a" the name cl is skipped, half_time becomes keyed with its
    // value at "12", d becomes an item without a value, and path becomes keyed with its value at
    // "/a".
    explicit LineItems(const std::string& line) {
        std::size_t p = WordEnd(line, SkipBlanks(line, 0));  // the name
        for (;;) {
            p = SkipBlanks(line, p);
            if (p >= line.size()) break;
            const std::size_t start = p;
            while (p < line.size() && !IsBlank(line[p]) && line[p] != '=') ++p;
            Item item{line.substr(start, p - start)};
            // Looks ahead with its own position: without a "=" the scan goes on from p, and the
            // next word is still read as an item of its own.
            const std::size_t q = SkipBlanks(line, p);
            if (q < line.size() && line[q] == '=') {
                item.keyed = true;
                item.value = SkipBlanks(line, q + 1);
                // Jumps over the value's first word. With nothing after the "=", value and p are
                // both the line's length and the loop ends.
                p = WordEnd(line, item.value);
            }
            // A stray "=" gives an empty word. It is dropped here, but p has already moved past
            // it, so the loop cannot stall.
            if (!item.word.empty()) items.push_back(item);
        }
    }

    // Compares whole words, keyed or not, so "non_radioactive" does not count as "radioactive".
    bool Has(const std::string& word) const {
        for (const Item& it : items)
            if (it.word == word) return true;
        return false;
    }
    // The keyed item of that key (null when the key only stands without "=" or not at all).
    const Item* Keyed(const std::string& key) const {
        // The first match wins when a key is given twice. The pointer refers into items and lives
        // no longer than this object.
        for (const Item& it : items)
            if (it.word == key && it.keyed) return &it;
        return nullptr;
    }
};

}  // namespace

// The name is the first word cut or padded to three characters, in lower case: "Cl" gives "cl_",
// "Nitrate" gives "nit" and an empty line gives "___". Read compares these short names, so
// "Nitrate" and "Nitrite" collide.
std::string tracer_ini_class::TracerName(const std::string& line) {
    const std::size_t a = SkipBlanks(line, 0);
    std::string name = line.substr(a, std::min<std::size_t>(3, WordEnd(line, a) - a));
    name.resize(3, '_');
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Items may stand in any order on the line, because each is looked up by its key. The checks have
// a fixed order, so of several missing items the one tested first is reported.
TracerInfo tracer_ini_class::ParseTracerLine(const std::string& line, int i, int n, diagnostics_stream* ds,
                                              const std::string& place) {
    constexpr int kCode = 56;
    const auto& R = teval::setup::SubstanceTransportRangeTable();
    const std::string num = std::to_string(i);
    teval::RangeCheck check(ds, place + ", tracer " + num, kCode);
    const LineItems items(line);
    TracerInfo t;
    t.name = TracerName(line);

    // Gives 1 for the yes word and 0 for the no word. When both are on the line, the no word
    // decides.
    auto flag = [&](const std::string& yes, const std::string& no, const std::string& tail) {
        const bool hasNo = items.Has(no);
        if (!hasNo && !items.Has(yes))
            ThrowFatal(ds,
                       "error reading parameters for tracer " + num + ":\n need a key word \"" + yes + "\" or \"" + no +
                           "\"\n(may be, the number of tracers (" + std::to_string(n) + ") is wrong?" + tail,
                       kCode);
        return hasNo ? 0 : 1;
    };
    // The value's position of a key that must be there with "=": missingText when the key is not
    // in the line, noEqualsText when it stands without "=".
    auto keyed = [&](const std::string& key, const std::string& missingText, const std::string& noEqualsText) {
        const LineItems::Item* it = items.Keyed(key);
        if (!it) ThrowFatal(ds, items.Has(key) ? noEqualsText : missingText, kCode);
        return it->value;
    };
    // a number with text glued to it ("4500d", "0,5") is no number: the unit is a word of its own
    auto refuseGlued = [&](const std::string& key, std::size_t pos, bool glued) {
        if (glued)
            ThrowGluedNumber(ds, key + " of tracer " + num, WordAt(line.c_str() + pos), "[substance_transport]");
    };
    // Returns the position after the number, where nextWord finds a unit. Glued text is refused
    // before the test for an unreadable number, so that it gets its own message.
    auto number = [&](const teval::ValueRange& range, std::size_t pos, double& out, const std::string& failText) {
        bool glued = false;
        const std::size_t used = RealValue(line.c_str() + pos, out, "", &glued);
        refuseGlued(range.Item(), pos, glued);
        if (used == 0) ThrowFatal(ds, failText, kCode);
        check.Take(out, range);
        return pos + used;
    };
    // Gives an empty string at the end of the line. For half_time that is an error, for max_conc
    // it stands for the default unit.
    auto nextWord = [&](std::size_t pos) {
        const std::size_t a = SkipBlanks(line, pos);
        return line.substr(a, WordEnd(line, a) - a);
    };
    auto needKey = [&](const std::string& key) {
        return "error reading parameters for tracer " + num + ":\nneed a key word \"" + key + " = xxxx\"";
    };
    auto noEquals = [&](const std::string& key) {
        return "error reading " + key + " for tracer " + num + ": no \"" + key + " =\" found!";
    };

    t.radioactive = flag("radioactive", "non_radioactive", "\n");
    if (t.radioactive) {
        const std::string hk = "half_time";
        const std::size_t v =
            keyed(hk, "error in tracer_info_table tracer " + num + ": need a \"" + hk + " = xxxx d\" sequence!",
                  noEquals(hk));
        const std::string unreadable = "error reading " + hk + " for tracer " + num;
        const std::string unit = nextWord(number(R.halfTime, v, t.half_time, unreadable));
        if (unit.empty()) ThrowFatal(ds, unreadable, kCode);
        if (unit != "d") ThrowFatal(ds, unreadable + ": no \"d\" for measure found!", kCode);
    } else {
        // A half_time on the line of a non-radioactive tracer is not even looked up.
        t.half_time = -9999;
    }
    t.evaporating = flag("evaporating", "non_evaporating", "");

    number(R.minConc, keyed("min_conc", needKey("min_conc"), noEquals("min_conc")), t.min_conc,
           "error reading min_conc for tracer " + num);
    {
        // the word after the number is its unit; an unreadable number is an error like any other
        const std::size_t v = keyed("max_conc", needKey("max_conc"), noEquals("max_conc"));
        // The unit is only checked: t.max_conc keeps the number as read.
        std::string unit = nextWord(number(R.maxConc, v, t.max_conc, "error reading max_conc for tracer " + num));
        if (unit.empty()) unit = "kg/kg";
        if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
            ThrowFatal(
                ds,
                "error reading max_conc for tracer " + num +
                    ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " + unit,
                kCode);
    }
    for (auto [range, target] :
         {std::pair<const teval::ValueRange*, double*>{&R.soilini, &t.soilini}, {&R.gwini, &t.gwini}}) {
        const std::string& key = range->Item();
        number(*range, keyed(key, needKey(key), noEquals(key)), *target,
               "error reading " + key + " for tracer " + num + "!");
    }

    // Passed for both texts of keyed, so a missing key and a key without "=" give the same message
    // here.
    auto need = [&](const std::string& key) {
        return "error reading " + key + " for tracer " + num + ":\nneed a key word \"" + key + " = xxxx\"";
    };
    for (auto [range, target] :
         {std::pair<const teval::ValueRange*, int*>{&R.statcode, &t.statcode}, {&R.gridcode, &t.gridcode}}) {
        const std::string& key = range->Item();
        const std::size_t v = keyed(key, need(key), need(key));
        WholeNumberFault fault = WholeNumberFault::None;
        if (WholeNumberValue(line.c_str() + v, *target, "", &fault) == 0) {
            // Only a value without any number ends here. Other faults go to the range check with
            // the word as it was written.
            if (fault == WholeNumberFault::NoNumber)
                ThrowFatal(ds, "error reading " + key + " for tracer " + num + "!", kCode);
            check.NotWhole(*range, WordAt(line.c_str() + v), fault);
        }
        check.Take(*target, *range);
    }
    for (auto [key, target] :
         {std::pair<const char*, std::string*>{"path", &t.path}, {"statext", &t.statext}, {"gridext", &t.gridext}}) {
        const std::size_t v = keyed(key, need(key), need(key));
        // The value ends at the first blank, so a path cannot contain one. In "path = statext=tss"
        // the path becomes "statext=tss", and statext is then reported as missing.
        const std::string word = line.substr(v, WordEnd(line, v) - v);
        if (word.empty()) ThrowFatal(ds, std::string("error reading ") + key + " for tracer " + num + "!", kCode);
        if (word.size() > kMaxTextLength)
            ThrowFatal(ds,
                       std::string("error reading ") + key + " for tracer " + num + ": longer than " +
                           std::to_string(kMaxTextLength) + " characters!",
                       kCode);
        *target = word;
    }
    return t;
}

// No exception from Read leaves the constructor: callers must look at status. tracerCount and
// table are set only when Read succeeds, so after a failure they keep what the caller had in them.
tracer_ini_class::tracer_ini_class(int& status, diagnostics_stream* ds, const std::string& controlFile, char writeAscii,
                                   char writeDouble, char writeNetcdf, const std::string& inputDirectory,
                                   const std::string& outputDirectory, int* tracerCount,
                                   const std::vector<TracerInfo>** table)
    : modelobject(ds, controlFile, 0, writeAscii, writeDouble, writeNetcdf, inputDirectory, outputDirectory, nullptr,
                  nullptr, nullptr, 0, nullptr) {
    status = 0;
    try {
        ModuleName = "tracer_ini";
        Read();
        if (tracerCount) *tracerCount = count_;
        // Points at the member itself, null when there are no tracers. It may be used only while
        // this object exists, and DeleteModule empties the table behind it.
        if (table) *table = count_ > 0 ? &table_ : nullptr;
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
    // Drops the tracers read before the failure, so that no partly filled table remains.
    if (status != 0) {
        count_ = 0;
        table_.clear();
    }
}

// Takes the count from the first line of the section and then one line per tracer. Each step moves
// the control file on, so their order must match the section's.
void tracer_ini_class::Read() {
    OpenControlFile();
    FindSection("[substance_transport]", 1);
    const auto& R = teval::setup::SubstanceTransportRangeTable();
    int n = 0;
    if (!ControlFile.SkipWhitespace()) ThrowControlFileError(R.count.Item(), "(EOF) ");
    {
        const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
        if (WholeNumberValue(at, n) == 0) ThrowUnreadableValue(R.count, WordAt(at));
        // Without this the first tracer would be read from what follows the number on the count's
        // line.
        ControlFile.DropRestOfLine();
    }
    if (n > kMaxTracers)
        ThrowFatal(msg,
                   "not more than " + std::to_string(kMaxTracers) +
                       " tracer species are allowed at one time (every tracer needs its own concentration grids in "
                       "every sub-model, which costs much memory)",
                   58);
    // a negative count would silently switch substance transport off
    TakeValue(n, R.count);
    if (n > 0) {
        // Tracers are numbered from 1 and entry 0 stays unused, so 3 tracers need 4 entries. Users
        // of the table pointer must count in the same way.
        table_.assign(static_cast<std::size_t>(n) + 1, TracerInfo{});
        for (int i = 1; i <= n; ++i) {
            if (msg)
                *msg << "reading parameters for tracer " << i << " ..."
                     << "[end-entry]";
            std::string line;
            // With no line left, an empty one goes on: ParseTracerLine then finds no flag word and
            // ends with the hint that the number of tracers may be wrong.
            if (!ReadControlLine(line)) line.clear();
            const std::string name = TracerName(line);
            // Compares with the earlier tracers only, whose names ParseTracerLine has already
            // stored. It comes before the parsing, so a repeated name is reported ahead of faults
            // in the line's items.
            for (int k = 1; k < i; ++k) {
                if (table_[static_cast<std::size_t>(k)].name != name) continue;
                ThrowFatal(msg,
                           "\n----------- ERROR in substance_transport ---------\n\nsubstance #" + std::to_string(i) +
                               " and substance #" + std::to_string(k) +
                               " have the same\nfirst 3 chars (lowercase) in its name (" + name + " <-> " +
                               table_[static_cast<std::size_t>(k)].name +
                               ")\n\n--------------------------------------------------\n",
                           59);
            }
            table_[static_cast<std::size_t>(i)] = ParseTracerLine(line, i, n, msg, ControlPlace());
            if (msg)
                *msg << "done."
                     << "[end-entry]";
        }
    }
    // Also done for a count of 0, where tracer lines may still follow in the section.
    WarnEntriesPastCount(teval::setup::TracersList(), n);
    CloseControlFile();
    count_ = n;
}

// clear() alone keeps the vector's memory; shrink_to_fit asks for its return. The base class is
// cleaned up last, after this class's own data.
void tracer_ini_class::DeleteModule() {
    table_.clear();
    table_.shrink_to_fit();
    count_ = 0;
    modelobject::DeleteModule();
}
