// Regional superposition of interpolated grids.
#include "meteo/superposition.h"

#include <omp.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "framework/errors.h"
#include "framework/gridformat.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "meteo/ranges.h"
#include "setup/ranges.h"

namespace teval::meteo {

// A weight multiplies its input in a region: any sign, as a difference of two grids may be wanted.
struct SuperpositionRanges : RangeTable {
    SuperpositionRanges()
        : RangeTable("[RegionalSuperposition]", errcode::ControlFile,
                     "The region codes are those of the grid \"regression_regions\" in ascending order (else code "
                     "134).") {}
    // Zero is a valid count: the loop in ReadEntities then does not run and the sub-model has no
    // entities.
    ValueRange entities{*this, "NumberOfEntities", "", AtLeast(0).Whole()};
    // the codes of the grid "regression_regions", checked against it
    ValueRange regions{*this, "regions", "", Identifier().Whole(), AnyNumber(), 134};
    // Carries code 135, the same code ReadInput uses when the weights are unreadable or their
    // number is wrong.
    ValueRange weights{*this, "weights", "", AnyNumber(), AnyNumber(), 135};
    ValueRange writecode{*this, "writecode", "", GridWriteCodes().Whole()};
    ValueRange statcode{*this, "statcode", "", StatisticCodes().Whole()};
};
// The table is a function-local static: it is built once on first use, and the reference handed
// out stays valid for all later calls.
const SuperpositionRanges& SuperpositionRangeTable() {
    static const SuperpositionRanges r;
    return r;
}
const RangeTable& SuperpositionRange() { return SuperpositionRangeTable(); }

const CountedList& SuperpositionEntitiesList() {
    // an entity opens its block of keys with "{"
    static const CountedList list{"entity", "entities", [](const std::string& line, const std::string&) {
                                      // A "{" anywhere in the line marks an entity, so the name
                                      // may stand before it on the same line.
                                      return line.find('{') != std::string::npos;
                                  }};
    return list;
}

}  // namespace teval::meteo

namespace {

// The cast to unsigned char is needed because isspace is undefined for negative char values. "="
// is not in the set, as it may end a key but not stand before one; FindKey tests it separately.
bool IsKeyBoundary(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';' || c == '{' || c == ','; }

// The first occurrence of key as a whole word at or behind from; npos when there is none.
std::size_t FindKey(const std::string& text, const std::string& key, std::size_t from) {
    // A hit inside a longer word is skipped and the search goes on one character later. For
    // "regions" in "myregions = 1;regions = 2;" the hit at 2 fails because "y" stands before it,
    // and the hit at 14 is taken because ";" does.
    for (std::size_t p = text.find(key, from); p != std::string::npos; p = text.find(key, p + 1)) {
        const bool startOk = p == 0 || IsKeyBoundary(text[p - 1]);
        const std::size_t e = p + key.size();
        const bool endOk = e >= text.size() || IsKeyBoundary(text[e]) || text[e] == '=';
        if (startOk && endOk) return p;
    }
    return std::string::npos;
}

// Splits at blanks and commas and drops empty pieces, so "1, 2,,3" gives three words. A value left
// out between two commas therefore shows up only as a wrong count, which ReadInput checks.
std::vector<std::string> Pieces(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            if (!cur.empty()) out.push_back(cur), cur.clear();
        } else {
            cur += c;
        }
    }
    // The last word has no separator behind it and would be lost without this.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    // Text of blanks only ends here. Past this point a non-blank character exists, so the search
    // from the back cannot fail.
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The whole text as a whole number by the one rule, taken by its declaration: false where it is no number
// (or more than one word), which the caller names in its own words; a number that is no whole one is
// refused with the one message.
bool TakeWholeText(modelobject& o, const std::string& text, const teval::ValueRange& range, int& v) {
    WholeNumberFault fault = WholeNumberFault::NoNumber;
    int x = 0;
    const std::size_t used = text.empty() ? 0 : WholeNumberValue(text.c_str(), x, "", &fault);
    // Only a number that uses up the complete text is taken. v is left untouched when the text is
    // not accepted here.
    if (used > 0 && used == text.size()) {
        v = o.TakeValue(x, range);
        return true;
    }
    if (used > 0 || fault == WholeNumberFault::NoNumber) return false;
    o.TakeWholeAt(text.c_str(), range, v, "");  // refuses
    return false;
}

// The end pointer must reach the terminator, so "1.5x" fails. An empty string would pass that test
// and is refused separately, and isfinite refuses the words "nan" and "inf" that strtod accepts. v
// is overwritten even when the result is false.
bool ParseDouble(const std::string& s, double& v) {
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0' && errno != ERANGE && std::isfinite(v);
}

}  // namespace

// ---- RegionalSuperposition -----------------------------------------------------------------------

RegionalSuperposition::RegionalSuperposition(const SubModelSettings& s, const SuperpositionSettings& regions)
    : teilmodellklasse(teilmodellklasse::WithoutZoneRanking(s), "RegionalSuperposition", 1, false) {
    if (!s.ZoneIndex) return;  // no zone ranking: switched off, as every sub-model
    // an older control file without the section has no superposition
    teilmodellklasse::Construct(s, "RegionalSuperposition", false);
    // Nothing below is set up when the method is 0. Step, WriteOutput and FlushStatistics test the
    // same value and return at once.
    if (method == 0) return;
    if (msg) *msg << "file superposition.cpp, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Must be set before ReadEntities, as the entity constructors read the regions through their
    // owner. The copy still points to the caller's RegionIndex table, which has to stay alive as
    // long as cells are computed.
    regions_ = regions;
    if (Registry) {
        if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    }
    // Set before the entities are built, because each one copies the rank in its constructor to
    // pick its own cells.
    Rank = teval::parallel::Rank();
    ProcessCount = teval::parallel::Size();
    try {
        ReadEntities();
    } catch (...) {
        // what was registered goes again before the code leaves
        for (auto& e : entities_) e->Release();
        entities_.clear();
        CloseControlFile();
        throw;
    }
    CloseControlFile();
}

RegionalSuperposition::~RegionalSuperposition() {
    try {
        // Inside a destructor this call runs the version of this class, not an override of a
        // derived one. An exception must not leave the destructor, hence the catch.
        DeleteModule();
    } catch (...) {
        // releasing frees memory and registry entries only; nothing is left to report
    }
}

void RegionalSuperposition::ReadEntities() {
    ControlFile.DropRestOfLine();
    std::string line;
    const bool got = ReadControlLine(line);
    // A failed read and a line without the keyword end in the same error.
    const std::size_t key = got ? line.find("NumberOfEntities") : std::string::npos;
    if (key == std::string::npos)
        ThrowFatal(msg, "could not read \"NumberOfEntities\" keyword in section [" + sectionName + "]\n\n", 133);
    const std::size_t eq = line.find('=');
    // The ";" is searched behind the "=". In "NumberOfEntities = 3;" they stand at 17 and 20, so
    // the two characters " 3" are cut out and trimmed to "3". Without an "=" the search is
    // skipped, as npos + 1 would wrap to 0.
    const std::size_t semi = eq == std::string::npos ? std::string::npos : line.find(';', eq + 1);
    int count = 0;
    if (eq == std::string::npos || semi == std::string::npos ||
        !TakeWholeText(*this, Trimmed(line.substr(eq + 1, semi - eq - 1)),
                       teval::meteo::SuperpositionRangeTable().entities, count))
        ThrowFatal(msg,
                   "error in control file, section [" + sectionName + "]: the number of entities is not readable in \"" +
                       line + "\"",
                   errcode::ControlFile);
    for (int i = 1; i <= count; ++i) {
        RequireListEntry(teval::meteo::SuperpositionEntitiesList(), count, i);
        std::string text;
        // Collects whole lines until one holds "}". Whatever follows the "}" on that line stays
        // with this entity, so the next entity has to start on a new line.
        while (text.find('}') == std::string::npos) {
            if (!ReadControlLine(line))
                ThrowFatal(msg,
                           "error in control file, section [" + sectionName + "]: entity " + std::to_string(i) +
                               " of " + std::to_string(count) + " is not closed by \"}\" before the end of the file",
                           errcode::ControlFile);
            // The line break keeps the last word of one line apart from the first of the next and
            // counts as a key boundary in FindKey.
            text += line + "\n";
        }
        // Added only when its constructor succeeds. The order of the control file is also the
        // order in which the entities are computed and written.
        entities_.push_back(std::make_unique<cSuperposition>(*this, text));
    }
    WarnEntriesPastCount(teval::meteo::SuperpositionEntitiesList(), count);
}

int RegionalSuperposition::ZoneIndexOf(double zone) const {
    // The fraction is cut off, and the range test is made in long long, so a large code cannot
    // wrap into the table. The result -1 stands for a zone without an index.
    const long long code = static_cast<long long>(zone);
    if (!ZoneIndex || code < 0 || code > LargestZoneCode) return -1;
    return ZoneIndex[code];
}

// Has to run before WriteOutput of the same step: Compute opens the statistics step and stores the
// date that WriteOutput closes it with.
void RegionalSuperposition::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (method == 0) return;
    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    date_[0] = minute, date_[1] = hour, date_[2] = day, date_[3] = month, date_[4] = year;
    for (auto& e : entities_)
        e->Compute(static_cast<int>(minute), static_cast<int>(hour), static_cast<int>(day), static_cast<int>(month),
                   static_cast<int>(year));
}

void RegionalSuperposition::WriteOutput(double flag) {
    if (method == 0) return;
    for (auto& e : entities_) e->WriteOutput(flag);
}

void RegionalSuperposition::FlushStatistics() {
    if (method == 0) return;
    for (auto& e : entities_) e->FlushStatistics();
}

void RegionalSuperposition::DeleteModule() {
    // The entities go before the base class part because their Release calls the owner's registry
    // and matrix functions. Called directly, an error reaches the caller, while the entity's
    // destructor would swallow it. That destructor calls Release once more, which then finds
    // nothing left to free.
    for (auto& e : entities_) e->Release();
    entities_.clear();
    modelobject::DeleteModule();
}

// ---- cSuperposition ------------------------------------------------------------------------------

cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& text) : owner_(owner), text_(text) {
    // Builds the entity in one pass over its text: name, input blocks, output items, then the
    // output grid, the statistics writer and the region layers. Items are searched only from pos_
    // onwards, so their order in the block matters.
    RegionalSuperposition& o = owner_;
    const std::size_t brace = text_.find('{');
    if (brace == std::string::npos)
        Fail("error in control file, section [" + o.sectionName + "]: an entity without \"{\": " + text_,
             errcode::ControlFile);
    {
        // The name is the first word before the brace. Both "a {" and "a{" give "a", and a block
        // that starts with "{" gets an empty name.
        const std::size_t a = text_.find_first_not_of(" \t\r\n");
        const std::size_t e = text_.find_first_of(" \t\r\n{", a);
        name_ = (a == std::string::npos || a >= brace) ? "" : text_.substr(a, e - a);
    }
    rank_ = o.Rank;
    if (o.Registry) {
        if (int i = o.FindGridIndex("MPIRegions")) mpiRegions_ = (*o.Registry)[i].Grid;
    }
    // Starting behind the brace keeps the entity name from being taken for a key. Each ReadInput
    // moves pos_ past its block, which ends the loop. Output items must follow the last input,
    // since the search does not go back.
    pos_ = brace + 1;
    while (FindKey(text_, "entityinputgrid", pos_) != std::string::npos) ReadInput();
    const auto& R = teval::meteo::SuperpositionRangeTable();
    // From here the keys are expected in the order outputgrid, writecode, outputtable, statcode,
    // as each search starts behind the ";" of the item before.
    outputFile_ = Trimmed(Item("outputgrid", false, true));
    if (!TakeWholeText(o, Trimmed(Item("writecode", false, true)), R.writecode, writeCode_))
        Fail("error in control file, section [" + o.sectionName + "] entity " + name_ + ": writecode is no integer",
             errcode::ControlFile);
    tableFile_ = Trimmed(Item("outputtable", false, true));
    if (tableFile_.size() > kPathLimit)
        Fail("error in control file, section [" + o.sectionName + "] entity " + name_ +
                 ": outputtable longer than 2400 characters",
             errcode::ControlFile);
    if (!TakeWholeText(o, Trimmed(Item("statcode", false, true)), R.statcode, statCode_))
        Fail("error in control file, section [" + o.sectionName + "] entity " + name_ + ": statcode is no integer",
             errcode::ControlFile);

    // the output grid at the first never-used entry
    const int index = o.FindFreeGridIndex();
    // Index 0 is never used for a grid: WriteOutput and Release take an outputIndex_ above 0 as
    // the sign of a registered output.
    if (index < 1 || index >= kRegistryFull)
        Fail("no free grid anymore, allowed number of grids is " + std::to_string(kRegistryFull) + "!",
             errcode::RegistryFull);
    // Holds only the rows FirstRow to LastRow. Release has to free the matrix with the same
    // bounds.
    output_ = o.matrix(o.FirstRow, o.LastRow, 1, o.ncols, o.nrows);
    outputIndex_ = index;
    o.RegisterGrid(index, outputFile_, output_, nullptr, 0, name_, writeCode_, o.FirstRow, o.LastRow);
    // Cells outside the zones get nodata here and keep it, because Compute skips them. Cells that
    // Compute skips for another reason, such as belonging to another rank, keep their 0.
    for (int r = o.FirstRow; r <= o.LastRow; ++r)
        for (int c = 1; c <= o.ncols; ++c) output_[r][c] = o.zoneGrid && o.zoneGrid[r][c] == o.nodata ? o.nodata : 0;

    // Copies ZoneCount + 1 records, index 0 included. The statistics writer is given a pointer to
    // this copy, so the vector must not be resized while the writer exists.
    zones_.assign(o.ZoneRecords, o.ZoneRecords + o.ZoneCount + 1);
    // The first element of OutputList is not passed on. The test for an empty list avoids stepping
    // past its end.
    std::vector<int> listed(o.OutputList.begin() + (o.OutputList.empty() ? 0 : 1), o.OutputList.end());
    int status = 0;
    statistics_ = std::make_unique<zonalstatistic>(status, o.msg, o.RelCellArea, o.nrows, o.ncols, zones_.data(),
                                                   o.ZoneCount, statCode_, 4, tableFile_, o.OutputDirectory, listed,
                                                   o.regions_.TimeStepMinutes < 60);
    if (status != 0) Fail("error creating the statistics table " + tableFile_ + " of " + name_, status);
    statistics_->WriteHeader(name_, name_, o.Links, o.LinkCount);

    if (o.regions_.RegionIndex && o.Registry) {
        const char* names[3][2] = {{"regression_regions", "regression_weights1"},
                                   {"regression_regions2", "regression_weights2"},
                                   {"regression_regions3", "regression_weights3"}};
        // There are at most three layers and no more than there are regions, so a set-up with one
        // region uses the first pair only. A grid that is not found leaves a null pointer, which
        // CellValue handles for each cell.
        for (int k = 0; k < 3 && k < o.regions_.RegionCount; ++k) {
            Layer l;
            if (int i = o.FindGridIndex(names[k][0])) l.regions = (*o.Registry)[i].Grid;
            if (int i = o.FindGridIndex(names[k][1])) l.weights = (*o.Registry)[i].Grid;
            layers_.push_back(l);
        }
    }
}

cSuperposition::~cSuperposition() {
    try {
        Release();
    } catch (...) {
    }
}

// Reports through the owner's message stream and always throws, so callers need no return value
// behind it.
void cSuperposition::Fail(const std::string& text, int code) const { ThrowFatal(owner_.msg, text, code); }

// Returns the raw text between "=" and ";", blanks included, and the callers trim or split it.
// When the key or its ";" is missing, pos_ stays where it was.
std::string cSuperposition::Item(const std::string& key, bool list, bool required) {
    const std::size_t k = FindKey(text_, key, pos_);
    const std::size_t semi = k == std::string::npos ? std::string::npos : text_.find(';', k);
    if (k == std::string::npos || semi == std::string::npos) {
        if (!required) return "";
        Fail("error in control file, section [" + owner_.sectionName + "] entity " + name_ + ": item \"" + key +
                 " = ...;\" not found",
             errcode::ControlFile);
    }
    // a list needs a character between its key and "=": "regions=1 2;" yields no codes
    const std::size_t eq = text_.find('=', k + key.size() + (list ? 1 : 0));
    // Moved on before the "=" is checked, so a list without a usable "=" is consumed too and comes
    // back empty.
    pos_ = semi + 1;
    // An "=" behind the ";" belongs to a later item and must not be taken for this one.
    if (eq == std::string::npos || eq > semi) {
        if (list) return "";
        Fail("error in control file, section [" + owner_.sectionName + "] entity " + name_ + ": item \"" + key +
                 "\" without \"=\"",
             errcode::ControlFile);
    }
    return text_.substr(eq + 1, semi - eq - 1);
}

void cSuperposition::ReadInput() {
    // Reads one block in the fixed order entityinputgrid, regions, weights. The input is added to
    // inputs_ only at the end, so a failure on the way leaves no half-read entry.
    RegionalSuperposition& o = owner_;
    Input in;
    in.name = Trimmed(Item("entityinputgrid", false, true));
    in.index = o.GetGridIndex(in.name);
    // The pointer is fetched once and used in every later step, so the grid must be allocated
    // before the entity is built and must not move afterwards.
    in.grid = (*o.Registry)[in.index].Grid;
    // The loop runs to the end, so with duplicate names the last bound counts.
    for (const auto& b : o.regions_.InputBounds)
        if (b.first == in.name) {
            in.bound = b.second;
            in.hasBound = true;
        }
    // Without a region table n is 0. Both list items are still required then, but have to be
    // empty.
    const int n = o.regions_.RegionIndex ? o.regions_.RegionCount : 0;
    const std::string head = "\nerror reading regions in " + o.sectionName + " entity: " + name_ + ", inputgrid " + in.name;

    const std::vector<std::string> codes = Pieces(Item("regions", true, true));
    if (static_cast<int>(codes.size()) != n)
        Fail(head + "\nThe number of regions here (" + std::to_string(codes.size()) +
                 ") does not equal the number of\nregions in the regiongrid (" + std::to_string(n) + ")\n",
             134);
    // the code of each rank, from the set-up's table
    std::vector<int> codeOfRank(static_cast<std::size_t>(n) + 1, -1);
    // Inverts the table from code to rank. If code 3 has rank 1 and code 7 rank 2, codeOfRank
    // becomes -1, 3, 7; slot 0 is unused because ranks start at 1. The list "3 7" then passes,
    // while "7 3" fails at position 1, where 3 is expected.
    for (int code = 0; code <= o.regions_.LargestRegionCode && o.regions_.RegionIndex; ++code) {
        const int rk = o.regions_.RegionIndex[code];
        if (rk >= 1 && rk <= n) codeOfRank[static_cast<std::size_t>(rk)] = code;
    }
    for (int k = 1; k <= n; ++k) {
        const std::string& word = codes[static_cast<std::size_t>(k - 1)];
        int code = 0;
        const bool number = TakeWholeText(o, word, teval::meteo::SuperpositionRangeTable().regions, code);
        // The range tests stand before the table access, as RegionIndex holds only the codes 0 to
        // LargestRegionCode.
        if (!number || code < 0 || code > o.regions_.LargestRegionCode || o.regions_.RegionIndex[code] < 1)
            Fail(head + "\nregion on position " + std::to_string(k) + " was read as " + word +
                     "\nThere is now region with this code in the region grid\n\nOnly the region codes from the region "
                     "grid must be listet in ascending order here\nregardless of their actual weight for this "
                     "superposition instance\n",
                 134);
        if (code != codeOfRank[static_cast<std::size_t>(k)])
            Fail(head + "\nregion on position " + std::to_string(k) + " in the region list should have value " +
                     std::to_string(codeOfRank[static_cast<std::size_t>(k)]) + "\nbut was read as " + word +
                     "\nAll regions must be listet in ascending order here\nregardless of their actual weight for "
                     "this superposition instance\n",
                 134);
        in.regions.push_back(code);
    }

    // The weights carry no codes of their own. As the region list was just checked to be in rank
    // order, the k-th weight belongs to rank k: with codes 3 and 7, "0.5, 1" gives 0.5 to code 3
    // and 1 to code 7.
    const std::vector<std::string> weights = Pieces(Item("weights", true, true));
    if (static_cast<int>(weights.size()) != n)
        Fail("\nerror reading weights for regions in " + o.sectionName + " entity: " + name_ + ", inputgrid " +
                 in.name + "\nThe number of regions (" + std::to_string(n) +
                 ") does not equal the number of weights (" + std::to_string(weights.size()) + ")\n",
             135);
    for (const std::string& w : weights) {
        double v = 0;
        if (!ParseDouble(w, v))
            Fail("\nerror reading weights for regions in " + o.sectionName + " entity: " + name_ + ", inputgrid " +
                     in.name + "\nthe weight \"" + w + "\" is no number\n",
                 135);
        in.weights.push_back(o.TakeValue(v, teval::meteo::SuperpositionRangeTable().weights));
    }
    inputs_.push_back(std::move(in));
}

int cSuperposition::RankOf(double code) const {
    const SuperpositionSettings& s = owner_.regions_;
    // Written as a negated range test so that NaN is refused as well. The cast below is only
    // reached with a code inside the table; 0 means no region.
    if (!s.RegionIndex || !(code >= 0 && code <= s.LargestRegionCode)) return 0;
    return s.RegionIndex[static_cast<int>(code)];
}

bool cSuperposition::Missing(const Input& in, double v) const {
    // The bound itself is still a value: with a bound of 90, -90 counts and -95 is missing.
    return v == owner_.nodata || (in.hasBound && v < -in.bound);
}

double cSuperposition::CellValue(int r, int c) const {
    const double nodata = owner_.nodata;
    // Sums input value times region weight times layer weight over all layers. Take inputs 10 and
    // 20: layer one with region weights 0.25 and 0.75 gives 17.5, layer two with 1 and 0 gives 10.
    // Layer weights 0.6 and 0.4 make 10.5 + 4 = 14.5. Nothing is normalised, so the weights should
    // add up to 1 if a mean is wanted.
    double out = 0;
    for (std::size_t k = 0; k < layers_.size(); ++k) {
        const Layer& l = layers_[k];
        if (!l.regions || !l.weights) {
            if (k == 0) return nodata;  // no region grid: no region of the cell
            continue;
        }
        const double code = l.regions[r][c];
        // A further layer without a positive region code adds nothing to the cell. The first layer
        // has no such way out and must hold a known region.
        if (k > 0 && !(code > 0)) continue;
        const int rank = RankOf(code);
        if (rank < 1 || rank > owner_.regions_.RegionCount) return nodata;  // a code the region table does not hold
        const double layerWeight = l.weights[r][c];
        for (const Input& in : inputs_) {
            const double w = in.weights[static_cast<std::size_t>(rank - 1)];
            const double v = in.grid[r][c];
            // A missing input spoils the cell only if it would contribute. With a zero region or
            // layer weight its finite nodata value adds 0 below.
            if (w != 0 && layerWeight != 0 && Missing(in, v)) return nodata;
            out += v * w * layerWeight;
        }
    }
    return out;
}

void cSuperposition::Compute(int minute, int hour, int day, int month, int year) {
    // Kept for WriteOutput, which closes the statistics step with this date.
    year_ = year, month_ = month, day_ = day, hour_ = hour, minute_ = minute;
    RegionalSuperposition& o = owner_;
    if (statistics_) statistics_->BeginStep();
    const int first = o.FirstRow, last = o.LastRow, ncols = o.ncols;
    const double nodata = o.nodata;
    double** zones = o.zoneGrid;
    const RowExtent* extents = o.RowExtents;
    // An estimate of the work that only decides on threads and team size. The cast comes before
    // the products so that they cannot overflow int, and the + 1 keeps the estimate above zero
    // without inputs. Rows can run in parallel because each writes its own row of output_ and
    // CellValue changes no member.
    const long long work = static_cast<long long>(last - first + 1) * ncols * static_cast<long long>(inputs_.size() + 1);
#pragma omp parallel for schedule(runtime) if (work > teval::kParallelCells) num_threads(teval::TeamSize(work))
    for (int r = first; r <= last; ++r) {
        const RowExtent e = extents ? extents[r] : RowExtent{1, ncols};
        // The extent is clamped to the columns of the grid; one whose first column lies behind its
        // last skips the row.
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!zones || zones[r][c] == nodata) continue;
            if (mpiRegions_ && mpiRegions_[r][c] != rank_) continue;
            output_[r][c] = CellValue(r, c);
        }
    }
}

void cSuperposition::WriteOutput(double flag) {
    (void)flag;  // the registry write takes the date of the owner's step
    RegionalSuperposition& o = owner_;
    // The output is left to the registry entry, which was given the write code when the
    // constructor registered it.
    if (outputIndex_ > 0) o.WriteGridEntry(outputIndex_, 1, false);
    if (!statistics_) return;
    if (o.zoneGrid) {
        // rows in parallel, each thread into a share of its own: the zone sums are exact, so the
        // split of the cells changes no bit
        const long long cells = static_cast<long long>(std::max(0, o.LastRow - o.FirstRow + 1)) * o.ncols;
        const int team = teval::TeamSizeFor(cells, teval::kParallelStatisticCells);
        std::vector<zonalstatistic::Share> shares;
        // All shares exist before the threads start, one for each, so the vector does not grow
        // while they write to it.
        for (int t = 0; t < team; ++t) shares.push_back(statistics_->MakeShare());
        // The const reference confines the threads to const calls on the common writer; what they
        // add up goes into their shares.
        const zonalstatistic& statistics = *statistics_;
        teval::ForEachRowStatic(o.FirstRow, o.LastRow, team, [&](int r) {
            zonalstatistic::Share& share = shares[static_cast<std::size_t>(team > 1 ? omp_get_thread_num() : 0)];
            const RowExtent e = o.RowExtents ? o.RowExtents[r] : RowExtent{1, o.ncols};
            for (int c = std::max(e.first, 1); c <= std::min(e.last, o.ncols); ++c) {
                if (o.zoneGrid[r][c] == o.nodata) continue;
                if (mpiRegions_ && mpiRegions_[r][c] != rank_) continue;
                // a missing output is no value of its zone
                if (output_[r][c] == o.nodata) continue;
                statistics.AddValue(share, r, c, o.ZoneIndexOf(o.zoneGrid[r][c]), output_[r][c], 1);
            }
        });
        // Merged after the loop by a single thread, and before EndStep, so that the line of the
        // step includes every share.
        for (const zonalstatistic::Share& share : shares) statistics_->AddShare(share);
    }
    // Runs even without a zone grid, so that each step opened by BeginStep in Compute is closed.
    statistics_->EndStep(year_, month_, day_, hour_, minute_, 1);
}

void cSuperposition::FlushStatistics() {
    if (statistics_) statistics_->FlushLines();
}

void cSuperposition::Release() {
    // May be called repeatedly: the pointers are reset, so a second call from DeleteModule or the
    // destructor frees nothing twice.
    RegionalSuperposition& o = owner_;
    if (output_) {
        // The registry entry goes first, so that it does not point to a matrix already freed.
        if (outputIndex_ > 0) o.ReleaseGridEntry(outputIndex_);
        o.FreeMatrix(output_, o.FirstRow, o.LastRow, 1, o.ncols, o.nrows);
        output_ = nullptr;
        outputIndex_ = 0;
    }
    if (statistics_) {
        // Moved out before its Release is called: if that throws, statistics_ is already empty,
        // and the writer is still destroyed with w.
        std::unique_ptr<zonalstatistic> w = std::move(statistics_);
        w->Release();
    }
    // Cleared last, as the statistics writer was built on a pointer to these records.
    zones_.clear();
}
