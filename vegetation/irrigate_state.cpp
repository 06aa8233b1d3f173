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

// Shared by the table of ranges and by FindStepState's checks, so that a bad number and a
// misplaced line are reported under the same code.
constexpr int kStateContent = 71;
// the labels of the part's lines: no block's head, and no name a block reader looks for
const char* const kCountsLabel = "(irrigation: subbasins and tracers of the limits of the next step)";
// This label and the next stay open at the end: the writer and the reader both add the tracer
// number and ")". All four labels must begin with "(irrigation: ", by which PartLabelled knows a
// line of the part, and the numbers of a line end at its first "(".
const char* const kRiverLabel = "(irrigation: river limit maxirrig per subbasin, tracer ";
const char* const kReservoirLabel = "(irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer ";
const char* const kCellsLabel = "(irrigation: cells whose amount goes on: row, column, mm per step)";

// The ranges by which FindStepState judges the numbers it reads. The base is constructed before
// the members, so each member can be given the table itself as its first argument.
struct StepStateRanges : RangeTable {
    StepStateRanges()
        : RangeTable("state file, irrigation part", kStateContent,
                     "Lines before the date line, written with irrigation on: what the next step takes over. The "
                     "counts must be the run's; a cell lies within the grid and is given once; a line of the part "
                     "before its first line or after its last cell is refused. A file without the part is read with "
                     "a WARNING: the limits and the carried amounts start from 0.") {}
    ValueRange subbasins{*this, "number of subbasins", "", AtLeast(0).Whole()};
    ValueRange tracers{*this, "number of tracers", "", AtLeast(0).Whole()};
    // the river withdrawal has no lower bound: a reach, and so its limit, may be left below 0
    ValueRange river{*this, "river limit (maxirrig, water)", "mm", AnyNumber()};
    ValueRange reservoir{*this, "reservoir limit (maxirrigFromReservoirs, water)", "mm", AtLeast(0)};
    ValueRange concentration{*this, "tracer concentration of a limit", "", AnyNumber()};
    ValueRange cells{*this, "number of cells", "", AtLeast(0).Whole()};
    // Rows and columns count from 1. Their upper ends depend on the run's grid and are therefore
    // checked in FindStepState, not here.
    ValueRange row{*this, "row", "", AtLeast(1).Whole()};
    ValueRange column{*this, "column", "", AtLeast(1).Whole()};
    // 0 is accepted on reading, although StateText leaves out cells whose amount is 0.
    ValueRange amount{*this, "amount", "mm per step", Closed(0, kHighestStoredRunoff)};
};
// Built once, at the first call, and shared afterwards, so it does not depend on the order in
// which static objects of different source files are initialised.
const StepStateRanges& Ranges() {
    static const StepStateRanges r;
    return r;
}

// Writes subbasins 1..U and skips the unused element 0. For {0, 1.5, 2} and tracer 0 the river
// line is "1.5 2 (irrigation: river limit maxirrig per subbasin, tracer 0)". 17 significant digits
// bring a double back unchanged.
void AppendRow(std::string& s, const std::vector<double>& values, const char* label, int tracer) {
    for (std::size_t j = 1; j < values.size(); ++j) AppendFormat(s, "%.17g ", values[j]);
    s += label + std::to_string(tracer) + ")\n";
}

// A text's lines with their numbers from 1 (a line end at the very end starts no line).
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    // The step past the line end may land beyond the text, which ends the loop. "a\n" gives the
    // one line "a"; "a\n\nb" gives "a", "" and "b", so empty lines keep their place in the
    // numbering.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t e = text.find('\n', at);
        const std::size_t end = e == std::string::npos ? text.size() : e;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// An empty line counts as blank too, and so does one holding just the "\r" that a Windows line end
// leaves behind.
bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Every line the part writes but its cells' holds this in its label.
bool PartLabelled(const std::string& line) { return line.find("(irrigation: ") != std::string::npos; }

// A cell's line: three numbers and nothing else.
bool ReadsAsCell(const std::string& line) {
    // With "\r" among the separators, a cell line of a file with Windows line ends still splits
    // into three clean words.
    const std::vector<std::string> words = SplitWords(line, " \t\r");
    double v = 0;
    return words.size() == 3 && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
               return ParseDoubleWord(w, v);
           });
}

// The numbers of a line before its label, each judged by range; a line of another count is refused.
std::vector<double> Numbers(RangeCheck& check, const std::string& line, std::size_t count, const ValueRange& range,
                            const std::string& what) {
    // A line without "(" is taken whole, because substr up to npos reaches its end. A row that has
    // lost its label is therefore still read if its count of numbers is right.
    const std::size_t label = line.find('(');
    const std::vector<std::string> words = SplitWords(line.substr(0, label), " \t\r");
    // The loop below indexes words up to count, so it relies on Fail not returning when the counts
    // differ.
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

}  // namespace

// The order written here is the one FindStepState expects: counts, river rows for tracers 0..T,
// reservoir rows for tracers 0..T, number of cells, cells. Change both together. river and
// reservoir must each hold tracers + 1 rows, as the loops index them without a check.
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

// Finds the counts line, then reads the part strictly in the order of StepStateText, and at last
// looks through the lines after it for leftovers. When it returns false, s is as the caller passed
// it.
bool FindStepState(diagnostics_stream* ds, const std::string& path, const std::string& text, int subbasins,
                   int tracers, int rows, int cols, StepState& s) {
    const std::vector<std::string> lines = TextLines(text);
    const StepStateRanges& R = Ranges();
    RangeCheck check(ds, "state file " + path + ", irrigation part", kStateContent);
    auto lineNumber = [](std::size_t i) { return "line " + std::to_string(i + 1); };
    // Ends as the index of the counts line, or as lines.size() when there is none; both the
    // stray-line check and the return below tell the cases apart by it.
    std::size_t first = 0;
    while (first < lines.size() && lines[first].find(kCountsLabel) == std::string::npos) ++first;
    // a line of the part away from its counts line is read by no one: the part's limits or cells lost
    for (std::size_t i = 0; i < first; ++i) {
        if (!PartLabelled(lines[i])) continue;
        check.At(lineNumber(i));
        std::string before;
        // Quotes the preceding line as well, since a damaged counts line would most likely stand
        // there.
        if (i > 0 && !Blank(lines[i - 1]))
            before = " (" + lineNumber(i - 1) + " reads " + QuotedStateLine(lines[i - 1]) + ")";
        check.Fail(QuotedStateLine(lines[i]) + " is a line of the part, but the part's first line, \"U T " + kCountsLabel +
                   "\", " + (first < lines.size() ? "stands after it, at " + lineNumber(first) : "is missing") +
                   before + ": the part's limits and cells would be lost");
    }
    // Reached without a counts line only if no labelled line was found either, so a part that lost
    // just its first line is refused above instead of passing for a file without the part.
    if (first == lines.size()) return false;
    std::size_t i = first;
    std::string line;
    // the next line of the part into line; expected: the label it may carry ("" for a cell's line)
    auto next = [&](const std::string& what, const std::string& expected) {
        // Here i is one past the last index, so the number told is that of the line that would
        // come next: 13 for a file of 12 lines.
        if (i >= lines.size()) {
            check.At(lineNumber(i));
            check.Fail("the file ends where the line of " + what + " belongs");
        }
        line = lines[i];
        check.At(lineNumber(i++));
        // Tested before the numbers are looked at, so that a part cut off early is named as such
        // and not as a line with a wrong count of numbers.
        if (HoldsStateDateLabel(line))
            check.Fail("the date line stands where the line of " + what + " belongs: the part is cut short");
        // Catches rows in the wrong order, such as a reservoir row where a river row belongs. With
        // an empty expected label any labelled line is refused, because a cell's line carries
        // none.
        if (PartLabelled(line) && (expected.empty() || line.find(expected) == std::string::npos))
            check.Fail("the line " + QuotedStateLine(line) + " stands where the line of " + what + " belongs");
    };
    next("the counts", kCountsLabel);
    {
        const std::vector<std::string> words = SplitWords(line.substr(0, line.find('(')), " \t\r");
        const ValueRange* const items[2] = {&R.subbasins, &R.tracers};
        int v[2] = {0, 0};
        if (words.size() != 2) check.Fail("the line holds " + std::to_string(words.size()) + " numbers where 2 belong");
        for (std::size_t k = 0; k < 2; ++k) v[k] = static_cast<int>(check.TakeWhole(words[k], *items[k]));
        if (v[0] != subbasins || v[1] != tracers)
            check.Fail("the part holds the limits of " + std::to_string(v[0]) + " subbasins and " +
                       std::to_string(v[1]) + " tracers, this run has " + std::to_string(subbasins) + " and " +
                       std::to_string(tracers) + ": a state is read back by a run of the same basin");
    }
    // Cleared before the rows and cells are appended, so that nothing from an earlier use of s
    // stays in front of them.
    s = StepState{};
    s.subbasins = subbasins;
    s.tracers = tracers;
    const auto U = static_cast<std::size_t>(subbasins);
    // The rivers come first, then the reservoirs, as written. Comparing the pointer tells which of
    // the two lists is being filled.
    for (auto* limits : {&s.river, &s.reservoir}) {
        const bool river = limits == &s.river;
        for (int t = 0; t <= tracers; ++t) {
            const std::string what = std::string(river ? "river" : "reservoir") + " limits of tracer " +
                                     std::to_string(t);
            // The closing ")" is part of the expected label; without it the row of tracer 10 would
            // pass for that of tracer 1.
            next(what, (river ? kRiverLabel : kReservoirLabel) + std::to_string(t) + ")");
            // Tracer 0 is the water, judged by the range of its own limit; rows from tracer 1 on
            // hold concentrations and share one range.
            const ValueRange& range = t > 0 ? R.concentration : river ? R.river : R.reservoir;
            std::vector<double> v = Numbers(check, line, U, range, what);
            // Puts the unused element 0 back, so that index j is subbasin j again: the row "1.5 2"
            // becomes {0, 1.5, 2}.
            v.insert(v.begin(), 0.0);
            limits->push_back(std::move(v));
        }
    }
    next("the number of cells", kCellsLabel);
    // next has already moved i on, so the line just read is i - 1. The messages about surplus
    // cells refer to it.
    const std::size_t countLine = i - 1;
    int n = 0;
    {
        const std::vector<std::string> words = SplitWords(line.substr(0, line.find('(')), " \t\r");
        if (words.size() != 1)
            check.Fail("the line of the number of cells holds " + std::to_string(words.size()) +
                       " numbers where 1 belong");
        n = static_cast<int>(check.TakeWhole(words[0], R.cells));
    }
    // As no cell may be given twice, a count above the grid's size can never be met, and it is
    // refused before any cell is read.
    if (static_cast<double>(n) > static_cast<double>(rows) * cols)
        check.Fail("the part holds " + std::to_string(n) + " cells, the grid " + std::to_string(rows * cols));
    std::set<std::pair<int, int>> seen;
    for (int k = 0; k < n; ++k) {
        next("a cell", "");
        const std::vector<std::string> words = SplitWords(line, " \t\r");
        if (words.size() != 3)
            check.Fail("the line of a cell holds " + std::to_string(words.size()) + " numbers where 3 belong");
        CarriedCell c;
        c.row = static_cast<int>(check.TakeWhole(words[0], R.row));
        c.col = static_cast<int>(check.TakeWhole(words[1], R.column));
        if (!ParseDoubleWord(words[2], c.amount)) check.Unreadable(R.amount, words[2]);
        check.Take(c.amount, R.amount);
        if (c.row > rows || c.col > cols)
            check.Fail("the cell " + std::to_string(c.row) + " " + std::to_string(c.col) +
                       " lies outside the grid of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                       " columns");
        // insert returns false in second when the pair is already there. Without this test the
        // later of two amounts for one cell would silently win in ReadState.
        if (!seen.insert({c.row, c.col}).second)
            check.Fail("the cell " + std::to_string(c.row) + " " + std::to_string(c.col) + " is given twice");
        s.cells.push_back(c);
    }
    // after the part only its date line: a row of the part there is one its count leaves unread
    for (; i < lines.size(); ++i) {
        if (Blank(lines[i]) || HoldsStateDateLabel(lines[i])) continue;
        check.At(lineNumber(i));
        if (PartLabelled(lines[i]))
            check.Fail(QuotedStateLine(lines[i]) + " is a line of the part after its end, the last of the " +
                       std::to_string(n) + " cells that " + lineNumber(countLine) + " names");
        if (ReadsAsCell(lines[i])) {
            // Counts the unbroken run of cell-like lines after the count line, for the message. If
            // that line names 2 and three such lines follow, the third one is refused with "names
            // 2, 3 cell lines follow it".
            std::size_t given = 0;
            for (std::size_t k = countLine + 1; k < lines.size() && ReadsAsCell(lines[k]); ++k) ++given;
            // the land-use line stands there, and without its label reads as a cell too
            const bool beforeDate = i + 1 < lines.size() && HoldsStateDateLabel(lines[i + 1]);
            check.Fail(QuotedStateLine(lines[i]) + " reads as a cell of the part after the cells its count names (" +
                       lineNumber(countLine) + " names " + std::to_string(n) + ", " + std::to_string(given) +
                       " cell lines follow it): the amounts of the cells beyond the count would be lost" +
                       (beforeDate ? "; or, just before the date line, it is the land-use line without its label"
                                   : ""));
        }
    }
    check.Flush();
    return true;
}

const RangeTable& StepStateRange() { return Ranges(); }

// A non-empty entry marks a process whose file lacks the part, and its index is the process
// number.
std::string MissingStepStateWarning(const std::vector<std::string>& files) {
    std::vector<std::size_t> without;
    for (std::size_t p = 0; p < files.size(); ++p)
        if (!files[p].empty()) without.push_back(p);
    if (without.empty()) return "";
    // The indices were collected in ascending order, so process 0 is among them exactly when it
    // comes first. It matters because the limits that count are those of process 0.
    const bool zero = without.front() == 0;
    std::string named;
    for (std::size_t k = 0; k < without.size(); ++k) {
        // Joins the names as a list: three files give "a of process 0, b of process 1 and c of
        // process 2". With a single process the number is left out.
        named += (k == 0 ? "" : k + 1 == without.size() ? " and " : ", ") + files[without[k]];
        if (files.size() > 1) named += " of process " + std::to_string(without[k]);
    }
    std::string w = "the state file" + std::string(without.size() > 1 ? "s " : " ") + named +
                    (without.size() > 1 ? " hold" : " holds") +
                    " no irrigation part (a state of a run without irrigation, or one written before the part "
                    "was), while this run irrigates: ";
    if (zero)
        w += "the rivers' and reservoirs' limits of the first step start from 0, so that it takes no surface water, "
             "and ";
    w += "the amounts that irrigation methods 3 and 4 carried start from 0";
    if (files.size() > 1) w += " on the cells of " + std::string(without.size() > 1 ? "these processes" : "that process");
    w += ", so that no irrigation goes on from the state's last step";
    if (files.size() > 1 && !zero) w += " there (the limits are process 0's, whose file holds them)";
    return w;
}

}  // namespace teval::irrigation

namespace par = teval::parallel;

// Works in three stages: the limits are broadcast row by row, the cells' amounts are gathered and
// handed back to every process, and the sorted result is turned into text. All processes must pass
// through the collective calls in the same order.
std::string irrigationclass::StateText() {
    if (!Active()) return "";
    teval::irrigation::StepState s;
    s.subbasins = ZoneCount;
    // A negative tracer count is taken as none; the row of tracer 0, the water, is written in
    // either case.
    s.tracers = std::max(tracerCount, 0);
    // the routing works out the limits on process 0; the other processes' copies are not its
    for (int kind = 0; kind < 2; ++kind) {
        double** limits = kind == 0 ? maxIrrigation : maxIrrigationFromReservoirs;
        auto& rows = kind == 0 ? s.river : s.reservoir;
        for (int t = 0; t <= s.tracers; ++t) {
            // Stays at zero when the routing has handed over no limits, so the part has its full
            // number of rows even then.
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
    // The test for an empty grid sits in the loop condition, so that a process without carried
    // amounts adds nothing but still joins the gathering below.
    for (int r = FirstRow; r <= LastRow && !carried.Empty(); ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double a = carried.rows[static_cast<std::size_t>(r)][c];
            // Zero amounts are left out, since the grid they are read back into starts at zero.
            // OwnCell is the test ReadState uses too; a cell contributed by two processes would be
            // refused on reading as given twice.
            if (a != 0 && OwnCell(r, c)) cells.insert(cells.end(), {static_cast<double>(r), static_cast<double>(c), a});
        }
    if (ProcessCount > 1) {
        std::vector<double> all;
        int rc = par::GatherDoubles(cells.data(), cells.size(), all, 0);
        // Only the size on process 0 counts here; the broadcast overwrites the value on the other
        // processes.
        int64_t count = static_cast<int64_t>(all.size());
        if (rc == 0) rc = par::BroadcastInt64s(&count, 1, 0);
        if (rc != 0)
            ThrowFatal(msg, "MPI: gathering the irrigation amounts of the cells failed: " + par::ErrorText(rc),
                       errcode::NonCodeException);
        // Makes room on the receiving processes before the broadcast writes into the vector.
        all.resize(static_cast<std::size_t>(count));
        par::BroadcastDoubles(all.data(), static_cast<int>(count), 0);
        cells.swap(all);
    }
    // The cells travel as a flat list of row, column, amount; doubles hold the whole row and
    // column numbers exactly. The values 3, 7, 0.5 become the cell in row 3, column 7 with 0.5 mm.
    for (std::size_t i = 0; i + 3 <= cells.size(); i += 3)
        s.cells.push_back({static_cast<int>(cells[i]), static_cast<int>(cells[i + 1]), cells[i + 2]});
    // The order after gathering depends on how the grid is split among the processes. Sorting by
    // row, then column, makes the text independent of that.
    std::sort(s.cells.begin(), s.cells.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
    });
    return teval::irrigation::StepStateText(s);
}

// Reads and checks the part first, then settles the warning among the processes, and only then
// stores the values.
void irrigationclass::ReadState(const std::string& path) {
    if (!Active()) return;
    std::string text;
    teval::irrigation::StepState s;
    // a missing file is the blocks' readers' to report
    const bool read = teval::ReadTextFile(path, text) == teval::TextFileRead::Ok;
    const bool found =
        read && teval::irrigation::FindStepState(msg, path, text, ZoneCount, std::max(tracerCount, 0), nrows, ncols, s);
    // every process judges its own file; process 0 alone writes, for all of them
    const std::string mine = read && !found ? path : std::string();
    // Already the full list for a run of one process; with several, the gathering fills it with
    // one entry per process, an empty one where nothing is missing.
    std::vector<std::string> without{mine};
    if (ProcessCount > 1) {
        const int rc = par::GatherTexts(mine, without, 0);
        if (rc != 0)
            ThrowFatal(msg, "MPI: gathering whether the state files hold the irrigation's part failed: " +
                                par::ErrorText(rc),
                       errcode::NonCodeException);
    }
    const std::string warning = Rank == 0 ? teval::irrigation::MissingStepStateWarning(without) : std::string();
    if (!warning.empty() && msg) *msg << "WARNING: " + warning << "[end-entry]";
    // Must stay after the gathering: a process without the part that left earlier would be absent
    // from a collective call the others wait in.
    if (!found) return;
    // FindStepState has refused any other counts of subbasins or tracers than the run's, so the
    // rows read match the arrays written here. Arrays that were not handed over are skipped.
    for (int t = 0; t <= s.tracers; ++t) {
        const auto i = static_cast<std::size_t>(t);
        for (int j = 1; j <= ZoneCount; ++j) {
            const auto k = static_cast<std::size_t>(j);
            if (maxIrrigation) maxIrrigation[t][j] = s.river[i][k];
            if (maxIrrigationFromReservoirs) maxIrrigationFromReservoirs[t][j] = s.reservoir[i][k];
        }
    }
    // Each file lists the cells of the whole grid, so every process picks out its own. This lets a
    // state be read by a run with another number of processes than the one that wrote it.
    for (const teval::irrigation::CarriedCell& c : s.cells)
        if (c.row >= FirstRow && c.row <= LastRow && OwnCell(c.row, c.col) && !carried.Empty())
            carried.rows[static_cast<std::size_t>(c.row)][c.col] = c.amount;
}
