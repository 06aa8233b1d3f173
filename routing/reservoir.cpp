// A reservoir's definition in its routing description and its buffered result table.
#include "routing/reservoir.h"

#include <cctype>
#include <cmath>
#include <new>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/zonalstatistic.h"
#include "routing/abstraction.h"
#include "routing/descriptiontext.h"
#include "routing/routingranges.h"
#include "routing/tablefile.h"
#include "setup/tracerini.h"

namespace {
constexpr int kDefinitionError = 35;
constexpr int kCreateError = 37;
constexpr int kAppendError = 65;
constexpr std::size_t kBufferBytes = 2097152;

// Starts with a tab because it continues the date columns. After level, area and volume, the
// groups of three must keep the order of BalanceItem, since BufferOutputRow writes the items by
// their index.
const char* kBalanceHeader =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig["
    "m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV["
    "m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
}  // namespace

SP_class::SP_class() = default;
SP_class::~SP_class() = default;

// Has to run before ReadDefinition, which relies on the tracer count, the time step, the output
// directory and the sized state_. The tracer table, code index, row extents and decay factors are
// kept as pointers, so they must outlive the reservoir.
void SP_class::SetModelParams(const ReservoirSettings& s) {
    msg_ = s.messages;
    tracerCount_ = s.tracerCount;
    tracerTable_ = s.tracerTable;
    subbasinCode_ = s.subbasinCode;
    cellsize_ = s.cellsize;
    nodata_ = s.nodata;
    stepHours_ = s.stepHours;
    codeIndex_ = s.codeIndex;
    largestCode_ = s.largestCode;
    rowExtents_ = s.rowExtents;
    subbasinCount_ = s.subbasinCount;
    ncols_ = s.ncols;
    nrows_ = s.nrows;
    firstRow_ = s.firstRow;
    lastRow_ = s.lastRow;
    lakeModel_ = s.lakeModel;
    inputDirectory_ = s.inputDirectory;
    outputDirectory_ = s.outputDirectory;
    dt_ = s.dt;
    stepDecay_ = s.stepDecay;
    // Index 0 is the volume and 1..n are the concentrations, hence one entry more than there are
    // tracers.
    const std::size_t n = static_cast<std::size_t>(tracerCount_) + 1;
    state_.assign(n, 0.0);
    startState_.assign(n, 0.0);
    work_.assign(n, 0.0);
    subHourly_ = dt_ > 0 && dt_ < 60;
}

void SP_class::MakeOutputPath(const std::string& directory, std::string& name) {
    modelobject::MakeFullPath(directory, name);
}

// Returns 0 for a code outside the index or without a valid entry. Real subbasins start at 1, so
// callers can use 0 as "no subbasin".
int SP_class::SubbasinIndex(int code) const {
    if (!codeIndex_ || code < 0 || code > largestCode_) return 0;
    const int i = codeIndex_[code];
    return i >= 1 && i <= subbasinCount_ ? i : 0;
}

namespace {
// Position behind the "=" of the first whole key in text (not part of a longer word), npos when absent.
std::size_t DefinitionKey(const std::string& text, const std::string& key) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // A hit counts only as a whole word followed by "=", otherwise the search goes on one
    // character later. Looking for "file" in "myfile = a file = b" therefore skips the first hit
    // and returns the position behind the second "=".
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        if (p > 0 && word(text[p - 1])) continue;
        std::size_t q = p + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q < text.size() && text[q] == '=') return q + 1;
    }
    return std::string::npos;
}
}  // namespace

// Looks up each key independently, so their order in the text does not matter. "file", "V0" and
// "C0" are required, "dTmin" and "UseRunningAvg" have defaults. The start state and the result
// buffer are set up only after all values have been read.
void SP_class::ReadDefinition(int code, const std::string& text, const std::string& place) {
    const teval::routing::RoutingModelRanges& R = teval::routing::RoutingModelRange();
    code_ = code;
    const std::string who = "for reservoir " + std::to_string(code) + ": ";
    teval::RangeCheck check(msg_, place, errcode::ControlFile);
    check.At("reservoir " + std::to_string(code));
    auto missing = [&](const char* key) {
        ThrowFatal(msg_, who + "no \"" + std::string(key) + " =\" found!", kDefinitionError);
    };
    auto unreadable = [&](const char* key, const std::string& what) {
        ThrowFatal(msg_, who + "the value of \"" + std::string(key) + " =\" " + what, kDefinitionError);
    };
    teval::routing::DescriptionCursor cur(text);
    // the value at p: a number with text glued to it (or two numbers) is no number, whatever its key
    auto number = [&](const teval::ValueRange& range, std::size_t p, double& v, bool inList = false) {
        // Returns the position behind the number, so that a list can go on from there, or npos
        // when nothing could be read.
        cur.SetPosition(p);
        if (cur.ReadDouble(v, range, check, inList)) return cur.Position();
        if (cur.Glued()) check.Unreadable(range, cur.WordHere());
        return std::string::npos;
    };

    std::size_t at = DefinitionKey(text, "file");
    if (at == std::string::npos) missing("file");
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // The name ends at the first white space, so a file name with blanks would be cut there.
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    fileName_ = text.substr(at, end - at);
    if (fileName_.empty()) unreadable("file", "is no file name");

    at = DefinitionKey(text, "V0");
    if (at == std::string::npos) missing("V0");
    double v0 = 0;
    if (number(R.v0, at, v0) == std::string::npos) unreadable("V0", "is not a number");

    at = DefinitionKey(text, "C0");
    if (at == std::string::npos) missing("C0");
    double c0[9] = {0};
    // All nine places are read even when the run has fewer tracers; "at" moves behind each number
    // in turn.
    for (int k = 0; k < 9; ++k) {
        // the concentrations of tracers the run does not have are not used
        at = number(k < tracerCount_ ? R.c0 : R.c0Unused, at, c0[k], true);
        if (at == std::string::npos)
            unreadable("C0", "needs nine numbers, number " + std::to_string(k + 1) + " cannot be read");
    }
    // a tenth number is a list of another length than meant: which of its numbers belong to which tracer
    // is unknown
    {
        // Starts at the nine numbers already read and adds one for each further number directly
        // behind them: with eleven in the text the loop runs twice and "given" ends at 11.
        int given = 9;
        std::string word;
        for (std::size_t p = at; teval::routing::NumberAt(text, p, word); ++given) p = text.find(word, p) + word.size();
        if (given > 9)
            ThrowFatal(msg_,
                       "error in " + check.Source() + ", " + check.Place() + ": C0 holds " + std::to_string(given) +
                           " numbers, but takes nine, one for each place of a tracer (the run has " +
                           std::to_string(tracerCount_) + (tracerCount_ == 1 ? " tracer)" : " tracers)"),
                       kDefinitionError);
    }

    // In seconds, while dt_ is in minutes. A value longer than the step is accepted with a
    // warning: 1800 s at a step of 10 minutes exceeds its 600 s.
    dTmin_ = 60;
    at = DefinitionKey(text, "dTmin");
    if (at != std::string::npos) {
        if (number(R.dTmin, at, dTmin_) == std::string::npos) unreadable("dTmin", "is not a number");
        const double stepSeconds = dt_ * 60.0;
        if (stepSeconds > 0 && dTmin_ > stepSeconds && msg_) {
            std::string text;
            AppendFormatted(text,
                            "WARNING: for reservoir %d: \"dTmin =\" %g s is longer than the time step (%g s): the "
                            "outflow is computed in one sub-step of the whole step",
                            code, dTmin_, stepSeconds);
            *msg_ << text << "[end-entry]";
        }
    }
    // With 0 hours AverageWindow() still returns 1, a window of a single volume.
    useRunningAvg_ = 0;
    at = DefinitionKey(text, "UseRunningAvg");
    if (at != std::string::npos) {
        cur.SetPosition(at);
        // the state file keeps the setting, and a negative one could not be read back at a restart
        if (!cur.ReadInt(useRunningAvg_, R.useRunningAvg, check))
            unreadable("UseRunningAvg", "is not a whole number of hours");
    }

    // The length is tested after the directory has been joined, because the limit applies to the
    // whole path.
    MakeOutputPath(outputDirectory_, fileName_);
    if (fileName_.size() > kPathLimit)
        ThrowFatal(msg_,
                   "error in control file, " + who + "the file name holds more than " + std::to_string(kPathLimit) +
                       " characters: " + fileName_,
                   errcode::ControlFile);
    state_[0] = v0;
    // The definition has nine places, so tracers beyond the ninth keep the concentration 0 from
    // SetModelParams.
    for (int t = 1; t <= tracerCount_ && t <= 9; ++t) state_[static_cast<std::size_t>(t)] = c0[t - 1];

    const std::size_t n = static_cast<std::size_t>(tracerCount_);
    // As many rows of 8-byte values as fit into the buffer size, but at least one. With one tracer
    // a row takes 36 * 8 = 288 bytes, which gives 7281 rows.
    capacity_ = std::max<int>(1, static_cast<int>(kBufferBytes / ((n + 35) * 8)));
    // 35 fixed values: 5 for the date, 3 for level, wet area and volume, and 27 for the nine
    // balance items in three units. The tracers follow. A new column must change this number, the
    // capacity above, the header and BufferOutputRow together.
    rowLength_ = 35 + static_cast<int>(n);
    try {
        buffer_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(rowLength_), 0.0);
    } catch (const std::bad_alloc&) {
        ThrowFatal(msg_, "memory allocation error in the result buffer of reservoir " + std::to_string(code),
                   errcode::MatrixAllocation);
    }
    rowsInUse_ = 0;
}

// Mode "w" empties an existing table, so this must come before the first flush, which appends. The
// column line is written twice, around a line naming the reservoir. The minute column appears only
// for steps shorter than an hour.
void SP_class::WriteOutputHeader() {
    std::string line = "YY\tMM\tDD\tHH";
    if (subHourly_) line += "\tmm";
    line += kBalanceHeader;
    for (int t = 1; t <= tracerCount_; ++t)
        line += "\t" + (tracerTable_ ? (*tracerTable_)[static_cast<std::size_t>(t)].name : std::string());
    line += "\n";
    const std::string text = line + "reservoir_" + std::to_string(code_) + "\n" + line;
    teval::routing::WriteTextFile(msg_, fileName_, "w", text,
                                  "error opening " + fileName_ + " for reservoir " + std::to_string(code_), kCreateError);
}

void SP_class::BufferOutputRow(int year, int month, int day, int hour, int minute) {
    if (capacity_ < 1) return;
    // Writing the full buffer sets rowsInUse_ back to 0, so the new row goes to the front.
    if (rowsInUse_ >= capacity_) FlushOutput(1);
    // The row always has a place for the minute, whatever the step. That keeps the positions
    // fixed, and WriteOutputBuffer decides whether the minute is printed.
    double* row = buffer_.data() + static_cast<std::size_t>(rowsInUse_) * static_cast<std::size_t>(rowLength_);
    ++rowsInUse_;
    *row++ = year;
    *row++ = month;
    *row++ = day;
    *row++ = hour;
    *row++ = minute;
    *row++ = lakeModel_ ? LevelFromVolume(state_[0]) : 0.0;
    *row++ = wetArea_;
    *row++ = state_[0];
    for (int i = 0; i < kBalanceItems; ++i) {
        *row++ = m3_[i];
        *row++ = mm_[i];
        *row++ = m3s_[i];
    }
    for (int t = 1; t <= tracerCount_; ++t) *row++ = state_[static_cast<std::size_t>(t)];
}

// A request of 0 or less writes nothing, and neither does an empty buffer, so repeated calls add
// no rows.
void SP_class::FlushOutput(int request) {
    if (request > 0 && rowsInUse_ > 0) WriteOutputBuffer();
}

void SP_class::WriteOutputBuffer() {
    teval::SigintGuard quiet;
    if (msg_) *msg_ << "DEBUG: flushing to disk: " << fileName_ << " (" << static_cast<int>(kBufferBytes) << " buffersize)"
                    << "[end-entry]";
    std::string out;
    // With steps of an hour or more the fifth value, the minute, is skipped. The balance values
    // start at index 5 either way, which keeps the columns in line with the header.
    const int dateColumns = subHourly_ ? 5 : 4;
    for (int r = 0; r < rowsInUse_; ++r) {
        const double* row = buffer_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowLength_);
        for (int k = 0; k < dateColumns; ++k) AppendFormatted(out, k == 0 ? "%2.0lf" : "\t%2.0lf", row[k]);
        for (int k = 5; k < rowLength_; ++k) AppendFormatted(out, "\t%lg", row[k]);
        out += "\n";
    }
    teval::routing::WriteTextFile(msg_, fileName_, "a+", out, "error opening reservoir file " + fileName_, kAppendError);
    // The rows are given up only after the write has returned; if it throws, they stay in the
    // buffer.
    rowsInUse_ = 0;
}

// Mean of a and b weighted by the sizes of c and d, whatever their signs: 2 with 100 m3 and 5 with
// 50 m3 give (200 + 250) / 150 = 3. Without any water the result is 0 instead of a division by
// zero.
double SP_class::MixConcentrations(double a, double b, double c, double d) {
    const double w = std::fabs(c) + std::fabs(d);
    return w == 0 ? 0.0 : (a * std::fabs(c) + b * std::fabs(d)) / w;
}
