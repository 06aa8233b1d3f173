// An abstraction: its definition, the amount of a step by mode, its rule table and its buffered
// result table.
#include "routing/abstraction.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/controlfile.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/zonalstatistic.h"
#include "routing/channeltable.h"
#include "routing/descriptiontext.h"
#include "routing/routingranges.h"
#include "routing/tablefile.h"
#include "setup/tracerini.h"

namespace {
// The numbers up to kAppendError are the codes ThrowFatal gets as its last argument.
// kStartNotFound covers more than a missing start date: an unreadable row during the search, too
// few columns and a negative amount end with it as well.
constexpr int kModeError = 44;
constexpr int kDateMismatch = 36;
constexpr int kOpenError = 37;
constexpr int kStartNotFound = 38;
constexpr int kInputEnded = 39;
constexpr int kSectionMissing = 34;
constexpr int kAppendError = 65;
constexpr unsigned long kInputBufferBytes = 1000000;
// Memory budget in bytes for the buffered result rows. ReadDefinition divides it by the size of
// one row to get capacity_.
constexpr std::size_t kBufferBytes = 2097152;
// input values at or below this are missing
constexpr double kMissingValue = -9998;

// A word cut at its first ")".
std::string CutAtBracket(std::string word) {
    // Definitions are written in brackets, so the last word may carry the closing one: "mm)"
    // becomes "mm", and ")" alone becomes an empty word that the callers refuse.
    const std::size_t at = word.find(')');
    if (at != std::string::npos) word.erase(at);
    return word;
}
}  // namespace

// ReadDefinition finds the mode by comparing the control file's word with these strings, so
// changing one changes the accepted input. A new mode needs a case here and a value between
// kAbstractionIntern and kAbstractionFromReservoir, the range that search runs through.
const char* AbstractionModeWord(int mode) {
    switch (mode) {
        case kAbstractionIntern: return "intern";
        case kAbstractionExtern: return "extern";
        case kAbstractionFromFile: return "from_file";
        case kAbstractionInternWithRule: return "intern_with_rule";
        case kAbstractionExternWithRule: return "extern_with_rule";
        case kAbstractionFromReservoir: return "intern_with_rule_from_reservoir";
        default: return "";
    }
}

AL_class::AL_class() = default;
AL_class::~AL_class() = default;

// Must run before ReadDefinition, which uses the message stream, step length, output directory and
// tracers set here to convert units and lay out the result table.
void AL_class::SetModelParams(const AbstractionSettings& s) {
    msg_ = s.messages;
    tracerTable_ = s.tracerTable;
    tracerCount_ = s.tracerCount;
    subbasinCode_ = s.subbasinCode;
    inputDirectory_ = s.inputDirectory;
    outputDirectory_ = s.outputDirectory;
    basinArea_ = s.basinArea;
    areaFactor_ = s.areaFactor;
    dt_ = s.dt;
    stepHours_ = s.stepHours;
    // Slot 0 comes before the tracers, which are counted from 1, hence the extra element.
    amount_.assign(static_cast<std::size_t>(tracerCount_) + 1, 0.0);
    // dt_ is in minutes: 15 gives true, 60 gives false. The flag decides whether the result table
    // has a minute column.
    subHourly_ = dt_ < 60;
}

double AL_class::DischargeToMm(double q, double areaKm2, double dtMinutes) const {
    return teval::routing::DischargeToMm(q, areaKm2, dtMinutes);
}
double AL_class::MmToDischarge(double mm, double areaKm2, double dtMinutes) const {
    return teval::routing::MmToDischarge(mm, areaKm2, dtMinutes);
}

// Reads one definition from left to right: the mode word behind the first "=", then the fields
// that mode needs, in fixed order. Afterwards it opens the input series at the given start date
// and starts the result file, so a bad definition or file stops the run here and not in the middle
// of the simulation.
void AL_class::ReadDefinition(int code, const std::string& text, int year, int month, int day, int hour, int minute,
                              const std::string& place) {
    const teval::routing::RoutingModelRanges& R = teval::routing::RoutingModelRange();
    code_ = code;
    const std::string who = " for abstraction " + std::to_string(code);
    teval::RangeCheck check(msg_, place, errcode::ControlFile);
    check.At("abstraction " + std::to_string(code));
    teval::routing::DescriptionCursor cur(text);
    std::string word;
    // A definition without "=" or without a word behind it leaves the word empty. That matches no
    // mode and ends in the error below.
    if (!cur.SeekBehind("=") || !cur.ReadWord(word)) word.clear();
    word = CutAtBracket(word);
    mode_ = 0;
    for (int m = kAbstractionIntern; m <= kAbstractionFromReservoir; ++m)
        if (word == AbstractionModeWord(m)) mode_ = m;
    if (mode_ == 0) ThrowFatal(msg_, "the modus \"" + word + "\" is not supported" + who, kModeError);

    auto unreadable = [&](const std::string& what) {
        ThrowFatal(msg_, "error in control file, the definition" + who + " (" + word + "): " + what, kModeError);
    };
    // a number with text glued to it ("10mm") is no number
    auto refuseGlued = [&](const teval::ValueRange& range) {
        if (cur.Glued()) check.Unreadable(range, cur.WordHere());
    };
    // The name is cut at the bracket before the test for empty, so a lone ")" counts as a missing
    // name.
    auto readName = [&](std::string& name, const std::string& what) {
        if (!cur.ReadWord(name) || (name = CutAtBracket(name)).empty()) unreadable("no " + what);
    };
    auto readThresholdRule = [&] {
        // a negative threshold, fraction or maximum would take water the river does not carry
        const std::pair<double*, const teval::ValueRange*> values[] = {
            {&threshold_, &R.threshold}, {&fraction_, &R.fraction}, {&maximum_, &R.maximum}};
        for (const auto& [value, range] : values)
            if (!cur.ReadDouble(*value, *range, check, range != &R.maximum)) {
                refuseGlued(*range);
                unreadable("threshold, fraction and maximum must be numbers");
            }
        std::string unit;
        readName(unit, "unit word (mm or m3/s) behind threshold, fraction and maximum");
        // Only a unit word containing one of these spellings triggers the conversion; with another
        // word the numbers stay as read, as mm per step. The fraction has no unit and is left
        // alone.
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos) {
            // From m3/s to mm per step over the outlet area: 60 s per minute times 1000 mm per m,
            // divided by 1e6 m2 per km2, gives 0.06. With 2 m3/s, a step of 60 minutes and 36 km2
            // this is 2 * 0.06 * 60 / 36 = 0.2 mm.
            threshold_ = threshold_ * 0.06 * dt_ / OutletArea();
            maximum_ = maximum_ * 0.06 * dt_ / OutletArea();
        }
    };
    // Modes that read no threshold rule keep these zeros.
    threshold_ = fraction_ = maximum_ = 0;
    switch (mode_) {
        case kAbstractionIntern:
            readThresholdRule();
            break;
        case kAbstractionExtern:
            readName(fileName_, "result file name");
            readThresholdRule();
            break;
        case kAbstractionFromFile:
            // The cursor already stands behind the mode word, so the next three "=" belong to
            // input file, column and result file, in that order.
            if (!cur.SeekBehind("=")) unreadable("no \"input_file =\"");
            readName(inputFileName_, "input file name");
            if (!cur.SeekBehind("=") || !cur.ReadInt(column_, R.fileColumn, check)) unreadable("no column number");
            if (!cur.SeekBehind("=")) unreadable("no result file name");
            readName(fileName_, "result file name");
            break;
        case kAbstractionExternWithRule:
            readName(fileName_, "result file name");
            break;
        // The remaining rule modes need nothing more from the definition; their table comes later
        // through ReadRules.
        default:
            break;
    }
    if (inputFileName_.size() > kPathLimit)
        ThrowFatal(msg_, "error in control file, the input file name" + who + " holds more than 2400 characters",
                   errcode::ControlFile);

    if (mode_ == kAbstractionFromFile) {
        // ModelDate is filled from the smallest unit up, the reverse of this method's parameters.
        inputStart_ = ModelDate{minute, hour, day, month, year};
        OpenInputFile();
    }

    if (HasTable()) {
        // The length is tested after this call, so the limit applies to the path with the output
        // directory and not just to the name in the control file.
        SP_class::MakeOutputPath(outputDirectory_, fileName_);
        if (fileName_.size() > kPathLimit)
            ThrowFatal(msg_, "error in control file, the result file name" + who + " holds more than 2400 characters",
                       errcode::ControlFile);
        std::string line = subHourly_ && dt_ > 0 ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
        for (int t = 1; t <= tracerCount_; ++t)
            line += "\t" + (tracerTable_ ? (*tracerTable_)[static_cast<std::size_t>(t)].name : std::string());
        line += "\n";
        // The column line stands twice, with the abstraction's name between. Mode "w" replaces a
        // table from an earlier run; the later flushes only append.
        const std::string header = line + "abstraction_" + std::to_string(code_) + "\n" + line;
        teval::routing::WriteTextFile(msg_, fileName_, "w", header, "error opening " + fileName_ + who, kOpenError);
        const std::size_t n = static_cast<std::size_t>(tracerCount_);
        // The divisor is the size of one row: five date fields of 8 bytes make 40, plus 8 for the
        // discharge and 8 for each tracer. With two tracers that is 64 bytes, so 2097152 / 64 =
        // 32768 rows. At least one row is kept however many tracers there are.
        capacity_ = std::max<int>(1, static_cast<int>(kBufferBytes / ((n + 1) * 8 + 40)));
        // Five date fields and the discharge make 6, then one value per tracer. BufferOutputRow
        // and WriteOutputBuffer rely on this layout.
        rowLength_ = 6 + static_cast<int>(n);
        try {
            buffer_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(rowLength_), 0.0);
        } catch (const std::bad_alloc&) {
            ThrowFatal(msg_, "memory allocation error in the result buffer" + who, errcode::MatrixAllocation);
        }
        rowsInUse_ = 0;
    }
}

// Reads through reader_ without a test, so it may be called only once the input file has been
// opened.
std::string AL_class::UnreadableInputRow() const {
    return "line " + std::to_string(reader_->LineReached()) + " of " + inputFileName_ +
           " cannot be read (a date or value that is no number)";
}

// Leaves the reader standing on the row of the start date, so that the first step uses that row
// before moving on. A fresh reader is made on each call, which lets Rewind reuse this method to go
// back to the start.
void AL_class::OpenInputFile() {
    const std::string who = " for abstraction " + std::to_string(code_);
    const ModelDate& s = inputStart_;
    reader_ = std::make_unique<TimeSeriesReader>();
    const int state = reader_->Open(inputFileName_, kInputBufferBytes, msg_);
    if (state == TimeSeriesReader::kCannotOpen) ThrowFatal(msg_, "error opening " + inputFileName_ + who, kOpenError);
    // a row that cannot be read ends the search where it stands
    auto unreadable = [&] {
        if (reader_->State() == TimeSeriesReader::kFormatError)
            ThrowFatal(msg_, "error reading " + inputFileName_ + who + ": " + UnreadableInputRow(), kStartNotFound);
    };
    unreadable();
    // The loop moves forward before it looks, so it has to begin one record ahead of the first.
    reader_->SetRecord(-1);
    for (;;) {
        reader_->NextRecord();
        unreadable();
        int y = 0, m = 0, d = 0, h = 0, mi = 0;
        if (reader_->State() == TimeSeriesReader::kExhausted || !reader_->GetDate(y, m, d, h, mi))
            ThrowFatal(msg_,
                       "starting date " + std::to_string(s.day) + "." + std::to_string(s.month) + "." +
                           std::to_string(s.year) + ", " + std::to_string(s.hour) + ". h in " + inputFileName_ +
                           " not found.",
                       kStartNotFound);
        // Years of up to three digits count from 1900: 95 becomes 1995. CheckInputRow applies the
        // same rule, and the two must stay alike or a start row found here would fail there.
        if (y <= 999) y += 1900;
        // Date and time must match the start exactly. A series that begins later or skips that
        // moment runs to its end and stops with the error above.
        if (SameMoment(ModelDate{mi, h, d, m, y}, s)) break;
    }
    // a column the file lacks would read as missing, that is nothing, at every step
    if (column_ > reader_->ValueCount())
        ThrowFatal(msg_,
                   "there is not the required number of columns in " + inputFileName_ + who + ": column " +
                       std::to_string(column_) + " is asked for, the file has " +
                       std::to_string(reader_->ValueCount()) + " value columns",
                   kStartNotFound);
}

// Searches the start date again from the top of the file. Other modes hold no position in a file
// and need nothing.
void AL_class::Rewind() {
    if (mode_ == kAbstractionFromFile && reader_) OpenInputFile();
}

// Has to be called before ComputeAbstraction for the same step, because that call moves the reader
// to the next row. A month of 0 or less marks a call without a real date; ComputeAbstraction does
// not advance the reader then either, so the two stay in step.
void AL_class::CheckInputRow(const ModelDate& date) {
    if (mode_ != kAbstractionFromFile || !reader_ || date.month <= 0) return;
    const std::string who = " for abstraction " + std::to_string(code_);
    TimeSeriesReader& r = *reader_;
    if (r.State() == TimeSeriesReader::kFormatError)
        ThrowFatal(msg_, "error reading from " + inputFileName_ + who + "\n" + UnreadableInputRow(), kInputEnded);
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    // The series must reach to the last step that is checked; running out of rows is fatal and is
    // not treated as "nothing taken".
    if (r.State() == TimeSeriesReader::kExhausted || !r.GetDate(y, m, d, h, mi))
        ThrowFatal(msg_, "error reading from " + inputFileName_ + who + "\nreached end of file!", kInputEnded);
    if (y <= 999) y += 1900;
    // every step takes the next row: its date must be the step's
    if (y != date.year || m != date.month || d != date.day || h != date.hour || mi != date.minute)
        ThrowFatal(msg_,
                   "error comparing dates in " + inputFileName_ + who + " (line " + std::to_string(r.RecordLine()) +
                       "):\n     read: " + std::to_string(y) + "." + std::to_string(m) + "." + std::to_string(d) +
                       ", " + std::to_string(h) + ":" + std::to_string(mi) + " h,\nshould be: " +
                       std::to_string(date.year) + "." + std::to_string(date.month) + "." + std::to_string(date.day) +
                       ", " + std::to_string(date.hour) + ":" + std::to_string(date.minute) + " h.\n",
                   kDateMismatch);
    // a negative amount would put water into the river
    const double v = r.GetValue(column_ - 1);
    // Values from just above -9998 up to just below 0 are refused: -0.5 stops the run, while -9999
    // passes as missing and later takes nothing.
    if (v < 0 && v > kMissingValue) {
        std::string text = "the abstraction ";
        AppendFormat(text, "%g", v);
        ThrowFatal(msg_,
                   text + " m3/s on line " + std::to_string(r.RecordLine()) + " of " + inputFileName_ + who +
                       " is negative: an abstraction takes water (-9999: missing, nothing taken)",
                   kStartNotFound);
    }
}

void AL_class::ReadRules(ControlFileReader& file) {
    if (mode_ != kAbstractionInternWithRule && mode_ != kAbstractionExternWithRule && mode_ != kAbstractionFromReservoir)
        return;
    // The section is found by the abstraction's code; code 7 needs
    // "[abstraction_rule_abstraction_7]". A missing section is fatal, since without rows the
    // lookup would silently take nothing.
    const std::string section = "[abstraction_rule_abstraction_" + std::to_string(code_) + "]";
    if (!teval::routing::FindRuleSection(file, section))
        ThrowFatal(msg_, "section " + section + " not found in control file", kSectionMissing);
    teval::routing::ReadRuleSection(file, msg_, section, code_, rules_, nullptr);
}

// Names the subbasin and flow that receive the water. The rule lookups limit the amount by what
// already arrives there only if both numbers are above 0; receivingArea_ turns that inflow into
// m3/s.
void AL_class::ConnectInternalInflow(int receivingSubbasin, int receivingFlowIndex, double sourceBasinArea,
                                     double sourceAreaFactor, double receivingArea) {
    receivingSubbasin_ = receivingSubbasin;
    receivingFlowIndex_ = receivingFlowIndex;
    sourceBasinArea_ = sourceBasinArea;
    sourceAreaFactor_ = sourceAreaFactor;
    receivingArea_ = receivingArea;
}

// Threshold and maximum are depths over basinArea_, so a new area must change them to keep the
// same volume: going from 100 to 50 km2 turns 2 mm into 4 mm. An area of 0, below 0 or not a
// number changes nothing.
void AL_class::RescaleArea(double zoneArea) {
    if (!(zoneArea > 0)) return;
    threshold_ *= basinArea_ / zoneArea;
    maximum_ *= basinArea_ / zoneArea;
    // Must come last, as both factors above need the old area. It also makes a second call with
    // the same area harmless, the factor then being 1.
    basinArea_ = zoneArea;
}

// Q is the step's flow in mm and S the sum already taken from it by earlier abstractions. The
// result is added to S, so the order of the calls decides who gets scarce water. asked_ keeps the
// demand before it is limited to what is left, which allows demand and supply to be compared.
double AL_class::ComputeAbstraction(const std::vector<std::vector<double>>& routedFlow, double& S, double& Q, int year,
                                    int month, int day, int hour) {
    StoreRuleDate(year, month, day, hour, 0);
    const double avail = Q - S;
    double a = 0;
    switch (mode_) {
        case kAbstractionIntern:
        case kAbstractionExtern:
            // the rule asks its fraction of Q above the threshold; what the abstractions before it
            // took is not there to give
            asked_ = Q >= threshold_ ? std::max(0.0, std::min(maximum_, (Q - threshold_) * fraction_)) : 0.0;
            if (avail >= threshold_) {
                // The second term keeps the threshold in the river. With Q 10, S 5, threshold 2,
                // fraction 0.5 and a large maximum, the rule asks (10 - 2) * 0.5 = 4, but only 5 -
                // 2 = 3 may go; S becomes 8 and 2 mm remain.
                a = std::min((Q - threshold_) * fraction_, avail - threshold_);
                if (a < 0) a = 0;
            }
            // a negative maximum takes nothing: it must not add water
            a = std::max(0.0, std::min(maximum_, a));
            break;
        case kAbstractionFromFile: {
            // The column is counted from 1 in the control file and from 0 in the reader.
            double v = reader_ ? reader_->GetValue(column_ - 1) : TimeSeriesReader::kMissing;
            // a missing value takes nothing (a negative amount would add water)
            if (v <= kMissingValue) v = 0;
            asked_ = std::max(0.0, v * 0.06 * dt_ / OutletArea());
            // what is left may fall below 0 by the rounding of the conversions: that adds no water
            a = std::max(0.0, std::min(avail, asked_));
            // Moves on only after the value was used. A second call with a real date in the same
            // step would therefore take the next step's value.
            if (month > 0 && reader_) reader_->NextRecord();
            break;
        }
        default: {
            // The rule table works in m3/s, so Q is converted back from mm; 16.6666667 is 1 /
            // 0.06. For 0.2 mm, 36 km2 and 60 minutes this gives 2 m3/s. The lookup sees the whole
            // Q, and the limit to what is left follows below.
            const double Qd = Q * OutletArea() * 16.6666667 / dt_;
            asked_ = std::max(0.0, AbstractionFromRuleTable(routedFlow, year, month, day, hour, 0, Qd));
            a = std::max(0.0, std::min(avail, asked_));
            break;
        }
    }
    S += a;
    return a;
}

void AL_class::StoreRuleDate(int year, int month, int day, int hour, int minute) {
    ruleYear_ = year;
    ruleMonth_ = month;
    ruleDay_ = day;
    ruleHour_ = hour;
    ruleMinute_ = minute;
}

// All amounts are in m3/s. The abstraction may fill the receiver only up to the column's cap: with
// a cap of 5 and 4 arriving, a demand of 3 is cut to 1; with 6 arriving it becomes 0. The column
// must be a valid index into targetCap, which is not tested here.
double AL_class::LimitByReceivingInflow(double a, int column, double arriving) const {
    if (a + arriving > rules_.targetCap[static_cast<std::size_t>(column)])
        a = std::max(0.0, rules_.targetCap[static_cast<std::size_t>(column)] - arriving);
    return a;
}

// Takes Q in m3/s but returns mm per step. The season's column is chosen by day of year, the
// amount looked up by Q, then limited by the inflow at the receiver.
double AL_class::AbstractionFromRuleTable(const std::vector<std::vector<double>>& routedFlow, int year, int month,
                                          int day, int hour, int minute, double Q) {
    StoreRuleDate(year, month, day, hour, minute);
    if (rules_.rows < 1) return 0;
    const teval::routing::ColumnChoice choice =
        teval::routing::ChooseColumn(rules_, teval::routing::RuleDayOfYear(day, month, year));
    double a = teval::routing::AbstractionLookup(rules_, choice, Q);
    // Without a connected receiver, or with a flow index outside the first row, the looked-up
    // amount stays unlimited.
    if (receivingSubbasin_ > 0 && receivingFlowIndex_ > 0 && !routedFlow.empty() &&
        static_cast<std::size_t>(receivingFlowIndex_) < routedFlow[0].size())
        a = LimitByReceivingInflow(
            a, choice.column,
            receivingArea_ * routedFlow[0][static_cast<std::size_t>(receivingFlowIndex_)] * 16.6666667 / dt_);
    return a * 0.06 * dt_ / OutletArea();
}

// Differs from AbstractionFromRuleTable in three ways: the result stays in m3/s, a column that is
// not active at this moment takes nothing, and the receiver's inflow comes from the channel
// storage instead of the routed flow.
double AL_class::AbstractionByRules(const ChannelStorage* channelStorage, int year, int month, int day, int hour,
                                    int minute, double u) {
    StoreRuleDate(year, month, day, hour, minute);
    if (rules_.rows < 1) return 0;
    const teval::routing::ColumnChoice choice =
        teval::routing::ChooseColumn(rules_, teval::routing::RuleDayOfYear(day, month, year));
    if (!teval::routing::ColumnActive(rules_, choice.column, year, month, day, hour, minute, stepHours_, subHourly_))
        return 0;
    double a = teval::routing::AbstractionLookup(rules_, choice, u);
    if (receivingSubbasin_ > 0 && receivingFlowIndex_ > 0 && channelStorage && !channelStorage->empty() &&
        static_cast<std::size_t>(receivingFlowIndex_) < (*channelStorage)[0].size()) {
        const std::vector<double>& stored = (*channelStorage)[0][static_cast<std::size_t>(receivingFlowIndex_)];
        // Element 1 is read, so the list needs at least two entries; with a shorter one no limit
        // is applied.
        if (stored.size() > 1) a = LimitByReceivingInflow(a, choice.column, receivingArea_ * stored[1] * 16.6666667 / dt_);
    }
    return a;
}

// Rows stay in memory until the buffer is full or FlushOutput is called. The destructor writes
// nothing, so a final flush is needed to get the last rows into the file.
void AL_class::BufferOutputRow(int year, int month, int day, int hour, int minute, const std::vector<double>& values) {
    if (!HasTable() || capacity_ < 1) return;
    // Has to come before the row address is computed: a full buffer has no free row, and the flush
    // sets rowsInUse_ back to 0.
    if (rowsInUse_ >= capacity_) FlushOutput(1);
    double* row = buffer_.data() + static_cast<std::size_t>(rowsInUse_) * static_cast<std::size_t>(rowLength_);
    ++rowsInUse_;
    row[0] = year;
    row[1] = month;
    row[2] = day;
    row[3] = hour;
    row[4] = subHourly_ ? minute : 0;
    // The first value goes under the m^3/s column and the tracers follow. A list that is too short
    // is filled up with 0, and entries beyond the tracer count are ignored.
    for (int k = 0; k <= tracerCount_; ++k)
        row[5 + k] = static_cast<std::size_t>(k) < values.size() ? values[static_cast<std::size_t>(k)] : 0.0;
}

// A request of 0 or less leaves the rows in the buffer, and an empty buffer does not touch the
// file.
void AL_class::FlushOutput(int request) {
    if (HasTable() && request > 0 && rowsInUse_ > 0) WriteOutputBuffer();
}

void AL_class::WriteOutputBuffer() {
    teval::SigintGuard quiet;
    if (msg_) *msg_ << "DEBUG: flushing to disk: " << fileName_ << " (" << static_cast<int>(kBufferBytes) << " buffersize)"
                    << "[end-entry]";
    std::string out;
    for (int r = 0; r < rowsInUse_; ++r) {
        const double* row = buffer_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowLength_);
        // Date fields are stored as doubles like the rest of the row; "%2.0lf" prints them as
        // whole numbers at least two wide, so 7 gets a leading blank.
        AppendFormatted(out, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        // Uses the same flag as the header, so that the values stay under their column names.
        if (subHourly_) AppendFormatted(out, "\t%2.0lf", row[4]);
        for (int k = 5; k < rowLength_; ++k) AppendFormatted(out, "\t%lg", row[k]);
        out += "\n";
    }
    teval::routing::WriteTextFile(msg_, fileName_, "a+", out, "error opening reservoir file " + fileName_, kAppendError);
    // Reset only after the text was written. Otherwise the next flush would append the same rows
    // again.
    rowsInUse_ = 0;
}
