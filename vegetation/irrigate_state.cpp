// What one irrigation step leaves to the next, carried in the state file after its blocks: the routing's
// river and reservoir limits and the amounts that methods 3 and 4 continue.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "framework/textfile.h"
#include "submodel/stateblock.h"
#include "vegetation/irrigate.h"

namespace teval::irrigation {

namespace {

constexpr int kStateContent = 71;
// the labels of the part's lines: no block's head, and no name a block reader looks for
const char* const kCountsLabel = "(irrigation: subbasins and tracers of the limits of the next step)";
const char* const kRiverLabel = "(irrigation: river limit maxirrig per subbasin, tracer ";
const char* const kReservoirLabel = "(irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer ";
const char* const kCellsLabel = "(irrigation: cells whose amount goes on: row, column, mm per step)";

struct StepStateRanges : RangeTable {
    StepStateRanges()
        : RangeTable("state file, irrigation part", kStateContent,
                     "Lines before the date line, written with irrigation on: what the next step takes over. The "
                     "counts must be the run's; a cell lies within the grid and is given once. A file without the "
                     "part is read as before.") {}
    ValueRange subbasins{*this, "number of subbasins", "", AtLeast(0)};
    ValueRange tracers{*this, "number of tracers", "", AtLeast(0)};
    // the river withdrawal has no lower bound: a reach, and so its limit, may be left below 0
    ValueRange river{*this, "river limit (maxirrig, water)", "mm", AnyNumber()};
    ValueRange reservoir{*this, "reservoir limit (maxirrigFromReservoirs, water)", "mm", AtLeast(0)};
    ValueRange concentration{*this, "tracer concentration of a limit", "", AnyNumber()};
    ValueRange cells{*this, "number of cells", "", AtLeast(0)};
    ValueRange row{*this, "row", "", AtLeast(1)};
    ValueRange column{*this, "column", "", AtLeast(1)};
    ValueRange amount{*this, "amount", "mm per step", Closed(0, kHighestStoredRunoff)};
};
const StepStateRanges& Ranges() {
    static const StepStateRanges r;
    return r;
}

void AppendRow(std::string& s, const std::vector<double>& values, const char* label, int tracer) {
    for (std::size_t j = 1; j < values.size(); ++j) AppendFormat(s, "%.17g ", values[j]);
    s += label + std::to_string(tracer) + ")\n";
}

// The file's lines from one position on, with their numbers.
class Lines {
public:
    Lines(const std::string& text, std::size_t from, long number) : text_(text), at_(from), number_(number) {}
    // The next line (without its end); false at the end of the text.
    bool Next(std::string& line) {
        if (at_ >= text_.size()) return false;
        const std::size_t e = text_.find('\n', at_);
        const std::size_t end = e == std::string::npos ? text_.size() : e;
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        ++number_;
        return true;
    }
    long Number() const { return number_; }

private:
    const std::string& text_;
    std::size_t at_;
    long number_;
};

// The numbers of a line before its label, each judged by range; a line of another count is refused.
std::vector<double> Numbers(RangeCheck& check, const std::string& line, std::size_t count, const ValueRange& range,
                            const std::string& what) {
    const std::size_t label = line.find('(');
    const std::vector<std::string> words = SplitWords(line.substr(0, label), " \t\r");
    if (words.size() != count)
        check.Fail("the line of " + what + " holds " + std::to_string(words.size()) + " numbers where " +
                   std::to_string(count) + " belong");
    std::vector<double> v(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (!ParseDoubleWord(words[k], v[k])) check.Unreadable(range, words[k]);
        check.Take(v[k], range);
    }
    return v;
}

int WholeNumber(RangeCheck& check, double v, const ValueRange& range, const std::string& word) {
    if (v != std::floor(v) || std::fabs(v) > 2e9) check.Unreadable(range.Item() + " (a whole number)", word);
    return static_cast<int>(v);
}

}  // namespace

std::string StepStateText(const StepState& s) {
    std::string text;
    AppendFormat(text, "%d %d ", s.subbasins, s.tracers);
    text += std::string(kCountsLabel) + "\n";
    for (int t = 0; t <= s.tracers; ++t) AppendRow(text, s.river[static_cast<std::size_t>(t)], kRiverLabel, t);
    for (int t = 0; t <= s.tracers; ++t)
        AppendRow(text, s.reservoir[static_cast<std::size_t>(t)], kReservoirLabel, t);
    AppendFormat(text, "%zu ", s.cells.size());
    text += std::string(kCellsLabel) + "\n";
    for (const CarriedCell& c : s.cells) AppendFormat(text, "%d %d %.17g\n", c.row, c.col, c.amount);
    return text;
}

bool FindStepState(diagnostics_stream* ds, const std::string& path, const std::string& text, int subbasins,
                   int tracers, int rows, int cols, StepState& s) {
    const std::size_t label = text.find(kCountsLabel);
    if (label == std::string::npos) return false;
    const std::size_t start = text.rfind('\n', label) == std::string::npos ? 0 : text.rfind('\n', label) + 1;
    Lines lines(text, start, std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    const StepStateRanges& R = Ranges();
    RangeCheck check(ds, "state file " + path + ", irrigation part", kStateContent);
    std::string line;
    auto next = [&](const std::string& what) {
        if (!lines.Next(line)) {
            check.At("line " + std::to_string(lines.Number() + 1));
            check.Fail("the file ends where the line of " + what + " belongs");
        }
        check.At("line " + std::to_string(lines.Number()));
    };
    next("the counts");
    {
        const std::vector<std::string> words = SplitWords(line.substr(0, line.find('(')), " \t\r");
        const ValueRange* const items[2] = {&R.subbasins, &R.tracers};
        int v[2] = {0, 0};
        if (words.size() != 2) check.Fail("the line holds " + std::to_string(words.size()) + " numbers where 2 belong");
        for (std::size_t k = 0; k < 2; ++k) {
            double d = 0;
            if (!ParseDoubleWord(words[k], d)) check.Unreadable(*items[k], words[k]);
            v[k] = WholeNumber(check, check.Take(d, *items[k]), *items[k], words[k]);
        }
        if (v[0] != subbasins || v[1] != tracers)
            check.Fail("the part holds the limits of " + std::to_string(v[0]) + " subbasins and " +
                       std::to_string(v[1]) + " tracers, this run has " + std::to_string(subbasins) + " and " +
                       std::to_string(tracers) + ": a state is read back by a run of the same basin");
    }
    s = StepState{};
    s.subbasins = subbasins;
    s.tracers = tracers;
    const auto U = static_cast<std::size_t>(subbasins);
    for (auto* limits : {&s.river, &s.reservoir}) {
        const bool river = limits == &s.river;
        for (int t = 0; t <= tracers; ++t) {
            const std::string what = std::string(river ? "river" : "reservoir") + " limits of tracer " +
                                     std::to_string(t);
            next(what);
            const ValueRange& range = t > 0 ? R.concentration : river ? R.river : R.reservoir;
            std::vector<double> v = Numbers(check, line, U, range, what);
            v.insert(v.begin(), 0.0);
            limits->push_back(std::move(v));
        }
    }
    next("the number of cells");
    const std::vector<double> count = Numbers(check, line, 1, R.cells, "the number of cells");
    const int n = WholeNumber(check, count[0], R.cells, SplitWords(line, " \t\r")[0]);
    if (static_cast<double>(n) > static_cast<double>(rows) * cols)
        check.Fail("the part holds " + std::to_string(n) + " cells, the grid " + std::to_string(rows * cols));
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < n; ++i) {
        next("a cell");
        const std::vector<std::string> words = SplitWords(line, " \t\r");
        if (words.size() != 3)
            check.Fail("the line of a cell holds " + std::to_string(words.size()) + " numbers where 3 belong");
        const ValueRange* const items[3] = {&R.row, &R.column, &R.amount};
        double v[3] = {0, 0, 0};
        for (std::size_t k = 0; k < 3; ++k) {
            if (!ParseDoubleWord(words[k], v[k])) check.Unreadable(*items[k], words[k]);
            check.Take(v[k], *items[k]);
        }
        CarriedCell c;
        c.row = WholeNumber(check, v[0], R.row, words[0]);
        c.col = WholeNumber(check, v[1], R.column, words[1]);
        c.amount = v[2];
        if (c.row > rows || c.col > cols)
            check.Fail("the cell " + std::to_string(c.row) + " " + std::to_string(c.col) +
                       " lies outside the grid of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                       " columns");
        if (!seen.insert({c.row, c.col}).second)
            check.Fail("the cell " + std::to_string(c.row) + " " + std::to_string(c.col) + " is given twice");
        s.cells.push_back(c);
    }
    check.Flush();
    return true;
}

const RangeTable& StepStateRange() { return Ranges(); }

}  // namespace teval::irrigation

namespace par = teval::parallel;

std::string irrigationclass::StateText() {
    if (!Active()) return "";
    teval::irrigation::StepState s;
    s.subbasins = ZoneCount;
    s.tracers = std::max(tracerCount, 0);
    // the routing works out the limits on process 0; the other processes' copies are not its
    for (int kind = 0; kind < 2; ++kind) {
        double** limits = kind == 0 ? maxIrrigation : maxIrrigationFromReservoirs;
        auto& rows = kind == 0 ? s.river : s.reservoir;
        for (int t = 0; t <= s.tracers; ++t) {
            std::vector<double> v(static_cast<std::size_t>(ZoneCount) + 1, 0.0);
            if (limits) std::copy(limits[t], limits[t] + ZoneCount + 1, v.begin());
            if (ProcessCount > 1) par::BroadcastDoubles(v.data(), ZoneCount + 1);
            v[0] = 0;
            rows.push_back(std::move(v));
        }
    }
    // the amounts of every process's cells, so that each file holds them all and a restart on any number
    // of processes finds its cells
    std::vector<double> cells;
    for (int r = FirstRow; r <= LastRow && !carried.Empty(); ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double a = carried.rows[static_cast<std::size_t>(r)][c];
            if (a != 0 && OwnCell(r, c)) cells.insert(cells.end(), {static_cast<double>(r), static_cast<double>(c), a});
        }
    if (ProcessCount > 1) {
        std::vector<double> all;
        int rc = par::GatherDoubles(cells.data(), cells.size(), all, 0);
        int64_t count = static_cast<int64_t>(all.size());
        if (rc == 0) rc = par::BroadcastInt64s(&count, 1, 0);
        if (rc != 0)
            ThrowFatal(msg, "MPI: gathering the irrigation amounts of the cells failed: " + par::ErrorText(rc),
                       errcode::NonCodeException);
        all.resize(static_cast<std::size_t>(count));
        par::BroadcastDoubles(all.data(), static_cast<int>(count), 0);
        cells.swap(all);
    }
    for (std::size_t i = 0; i + 3 <= cells.size(); i += 3)
        s.cells.push_back({static_cast<int>(cells[i]), static_cast<int>(cells[i + 1]), cells[i + 2]});
    std::sort(s.cells.begin(), s.cells.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
    });
    return teval::irrigation::StepStateText(s);
}

void irrigationclass::ReadState(const std::string& path) {
    if (!Active()) return;
    std::string text;
    // a missing file is the blocks' readers' to report
    if (teval::ReadTextFile(path, text) != teval::TextFileRead::Ok) return;
    teval::irrigation::StepState s;
    if (!teval::irrigation::FindStepState(msg, path, text, ZoneCount, std::max(tracerCount, 0), nrows, ncols, s))
        return;
    for (int t = 0; t <= s.tracers; ++t) {
        const auto i = static_cast<std::size_t>(t);
        for (int j = 1; j <= ZoneCount; ++j) {
            const auto k = static_cast<std::size_t>(j);
            if (maxIrrigation) maxIrrigation[t][j] = s.river[i][k];
            if (maxIrrigationFromReservoirs) maxIrrigationFromReservoirs[t][j] = s.reservoir[i][k];
        }
    }
    for (const teval::irrigation::CarriedCell& c : s.cells)
        if (c.row >= FirstRow && c.row <= LastRow && OwnCell(c.row, c.col) && !carried.Empty())
            carried.rows[static_cast<std::size_t>(c.row)][c.col] = c.amount;
}
