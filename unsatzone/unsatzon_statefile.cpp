// The unsaturated zone's block of the state file: writing it at the end of a run and reading it back
// at the start of the next one.
#include "unsatzone/unsatzon_statefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/textfile.h"
#include "submodel/stateblock.h"
#include "unsatzone/ranges.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {

// Stands for a file that cannot be opened and for one whose reading fails. Whatever is wrong with
// the content, a missing section included, uses kStorageMismatch instead.
constexpr int kStorageOpenFailed = 64;
constexpr int kStorageMismatch = 71;
// Written as the block's first line and searched for at line starts when reading, so a changed
// name makes existing state files unreadable.
const char* const kSection = "[unsatzon_model]";
// Sits in the comment of the lake header line and is how ReadStorageBlock recognises that the lake
// part is there. Writer and reader must share it unchanged.
const char* const kLakeLabel = "(lake cells and soil layers:";

std::size_t Index(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// The five record fields accept any number because runoff and tracers share the same declaration.
// For tracer 0 the reader judges the flow derived from the record against queued instead, and it
// takes qdd and qii rather than tracerOutflow.
QueueRanges::QueueRanges(RangeTable& t)
    : tracers(t, "number of tracers", "", AtLeast(0).Whole()),
      tracer(t, "tracer", "", AtLeast(0).Whole()),
      zone(t, "zone", "", AtLeast(1).Whole()),
      maxzeit(t, "maxzeit", "", AtLeast(0).Whole()),
      record(t, "zoneFZT_QD, zoneFZT_QI fields", "", AnyNumber()),
      queued(t, "sx / RelCellSum", "mm per step", Closed(kLowestStoredFlow, kHighestStoredRunoff)),
      qdd(t, "QDd", "mm per step", Closed(kLowestStoredFlow, kHighestStoredRunoff)),
      qii(t, "QIi", "mm per step", Closed(kLowestStoredFlow, kHighestStoredRunoff)),
      tracerOutflow(t, "QDd, QIi of a tracer", "", AnyNumber()) {}

// The block in the order it is written. Counts, codes and parameters are compared with the control
// file besides; the water the queues and storages carry is what a run leaves behind.
struct StorageBlockRanges : RangeTable {
    // The base is constructed before the members, so each range below can be handed *this. The
    // members follow in declaration order, which is the order of the block.
    StorageBlockRanges()
        : RangeTable("state file, block [unsatzon_model]", kStorageMismatch,
                     "Counts, codes and subbasin parameters must also agree with the control file; the runoff of "
                     "tracer 0 is water, the other tracers' values are taken as written.") {}
    ValueRange subbasins{*this, "number of subbasins", "", AtLeast(0).Whole()};
    ValueRange code{*this, "subbasin code", "", Identifier().Whole()};
    ValueRange parameter{*this, "subbasin parameter", "", AnyNumber()};
    QueueRanges queues{*this};
    ValueRange lakeCells{*this, "number of lake cells", "", AtLeast(0).Whole()};
    ValueRange lakeLayers{*this, "number of soil layers of the lake cells", "", AtLeast(0).Whole()};
    ValueRange lakeCell{*this, "lake cell row, column", "", AtLeast(1).Whole()};
    // Only the coarse limit for a volume fraction. The tighter one, the porosity of the cell's
    // soil, needs the model and is applied through lakeColumnFault.
    ValueRange lakeTheta{*this, "lake cell theta", "", Closed(0, 1)};
    ValueRange lakeDistance{*this, "lake cell groundwater distance", "m", AnyNumber()};
    ValueRange lakeLevel{*this, "lake cell groundwater level", "", AtLeast(0)};
};

const StorageBlockRanges& StorageBlockRange() {
    // Built at the first call and shared from then on by the reader and by StorageBlockTable.
    static const StorageBlockRanges r;
    return r;
}

const RangeTable& StorageBlockTable() { return StorageBlockRange(); }

namespace {

// The reader of the block: values are read from the current line only (a short line is never
// completed from the next one); the text behind the values of a line is its comment. Every number
// is judged by its declaration, the refusal naming the line of the file and where in the block the
// value stands.
class BlockCursor {
public:
    BlockCursor(diagnostics_stream* ds, const std::string& path, const std::string& text, std::size_t at)
        : ds_(ds),
          t_(text),
          p_(at),
          line_(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')),
          check_(ds, "storage content file " + path + ", block " + kSection, kStorageMismatch) {}

    // Where the next values stand in the block ("subbasin 2"); empty for none.
    void At(std::string where) { where_ = std::move(where); }
    // The next number of the current line, judged by r, or false when there is none (the cursor stays
    // at the offending text).
    bool Number(double& v, const ValueRange& r) {
        if (!Scan(v)) return false;
        Judge(v, r);
        return true;
    }
    double Value(const ValueRange& r, const std::string& item) {
        double v = 0;
        if (!Number(v, r)) Unreadable(item);
        return v;
    }
    // A whole number of r by the one rule for whole numbers (label names it where none stands there).
    int Integer(const ValueRange& r, const std::string& label) {
        int v = 0;
        // ScanWhole returns false only where no number stands. A number that is not whole is
        // reported inside it, with the fault found.
        if (!ScanWhole(v, r)) Unreadable(label);
        Judge(v, r);
        return v;
    }
    // The same, compared with the control file's (label as the mismatch names it).
    void ExpectInteger(const ValueRange& r, const std::string& label, double control) {
        const int v = Integer(r, label);
        // The comparison is exact, unlike the one in Compare: counts and codes have no rounding to
        // allow for.
        if (v != control) StorageMismatch(ds_, label, control, v);
    }
    void Compare(const ValueRange& r, const std::string& label, double control) {
        const double v = Value(r, label);
        if (!StoredValueMatches(v, control)) StorageMismatch(ds_, label, control, v);
    }
    // A value derived from those read (the runoff of a queue record).
    void Judge(double v, const ValueRange& r) {
        // Values in the usual range leave here, so the text naming the place is put together only
        // for the exceptions.
        if (r.IsUsual(v)) return;
        check_.At("line " + std::to_string(line_) + (where_.empty() ? "" : ", " + where_));
        check_.Take(v, r);
    }
    // Whether the current line holds text (its comment, say).
    bool LineHolds(const char* text) const {
        const std::size_t e = t_.find('\n', p_);
        // The search runs past the line end, so a hit counts only when it lies before the next
        // newline, or when the last line has none.
        const std::size_t f = t_.find(text, p_);
        return f != std::string::npos && (e == std::string::npos || f < e);
    }
    // Whether a number follows on the current line (nothing is read).
    bool NumberFollows() const {
        // The copy has its own position, so scanning with it leaves this cursor where it was.
        BlockCursor probe(*this);
        double v = 0;
        return probe.Scan(v);
    }
    std::size_t Pos() const { return p_; }
    void SkipLine() {
        const std::size_t e = t_.find('\n', p_);
        // On a last line without a newline the cursor goes to the end of the text and the line
        // number stays, so a later message still names an existing line.
        p_ = e == std::string::npos ? t_.size() : e + 1;
        if (e != std::string::npos) ++line_;
    }
    [[noreturn]] void Unreadable(const std::string& item) {
        check_.At("line " + std::to_string(line_) + (where_.empty() ? "" : ", " + where_));
        check_.Unreadable(item, Rest());
    }

private:
    // Private, for the probe in NumberFollows alone. where_ stays empty and the check gets no
    // stream, which is enough because Scan reports nothing itself.
    BlockCursor(const BlockCursor& o)
        : ds_(o.ds_), t_(o.t_), p_(o.p_), line_(o.line_), check_(nullptr, o.check_.Source(), kStorageMismatch) {}
    bool Scan(double& v) {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r')) ++p_;
        // This test must come before strtod, which skips newlines as white space and would
        // complete a short line from the next one.
        if (p_ >= t_.size() || t_[p_] == '\n') return false;
        const char* begin = t_.c_str() + p_;
        char* end = nullptr;
        const double x = std::strtod(begin, &end);
        // strtod also accepts "inf" and "nan" and turns 1e999 into infinity; none of these counts
        // as a number here. The cursor then stays at the word, so that Rest can quote it.
        if (end == begin || !std::isfinite(x)) return false;
        p_ += static_cast<std::size_t>(end - begin);
        v = x;
        return true;
    }
    // A word that is a number but no whole one is refused, naming it and its line.
    bool ScanWhole(int& v, const ValueRange& r) {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r')) ++p_;
        if (p_ >= t_.size() || t_[p_] == '\n') return false;
        WholeNumberFault fault = WholeNumberFault::None;
        const std::size_t used = WholeNumberValue(t_.c_str() + p_, v, "", &fault);
        // No number at all is left to the caller, who knows what was expected. Any other fault
        // with nothing consumed is a number of the wrong kind and is reported below with the word
        // itself.
        if (used == 0 && fault == WholeNumberFault::NoNumber) return false;
        if (used == 0) {
            check_.At("line " + std::to_string(line_) + (where_.empty() ? "" : ", " + where_));
            check_.NotWhole(r, Rest(), fault);
        }
        p_ += used;
        return true;
    }
    // the word at the cursor, on its line
    std::string Rest() const {
        std::size_t e = p_;
        while (e < t_.size() && !std::isspace(static_cast<unsigned char>(t_[e]))) ++e;
        return t_.substr(p_, e - p_);
    }
    diagnostics_stream* ds_;
    // A reference, not a copy: the text must outlive the cursor and must not change while it
    // reads.
    const std::string& t_;
    std::size_t p_;
    long line_;
    std::string where_;
    RangeCheck check_;
};

}  // namespace

// The tolerance is relative to the stored value. Stored 100 matches 100.0005 (5e-6) but not
// 100.002 (2e-5). A stored 0 matches only 0, and a stored 1e-12 does not match 0, since the
// relative difference is 1.
bool StoredValueMatches(double stored, double expected) {
    if (!std::isfinite(stored) || !std::isfinite(expected)) return false;
    if (stored != 0) return !(std::fabs((stored - expected) / stored) > 1e-5);
    return expected == 0;
}

void StorageMismatch(diagnostics_stream* ds, const std::string& label, double control, double stored) {
    // Without a stream only the message is lost; the error is thrown either way, so callers can
    // rely on not coming back.
    if (ds)
        *ds << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
            << control << "\nbut value in storage file is: " << stored << "\nTeval throws..." << "[end-entry]";
    throw ModelError(kStorageMismatch);
}

// The text has no keys: ReadStorageBlock finds each value by its line and its place in the line.
// Any change of order or line division here must be made there as well. Subbasins, zones and
// layers count from 1, tracers from 0.
std::string FormatStorageBlock(const StorageBlock& b) {
    const SubbasinRunoffParameters& p = *b.parameters;
    const int m = b.subbasins;
    std::string s;
    s.reserve(4096);
    AppendFormat(s, "%s\n", kSection);
    AppendFormat(s, "%d (number of subasins)\n", m);
    // Codes are held as doubles but written without decimals, because the reader takes them as
    // whole numbers.
    for (int i = 1; i <= m; ++i) AppendFormat(s, "%.0f\t", p.code[Index(i)]);
    s += "(code)\n";
    struct Row {
        const std::vector<double>* values;
        const char* comment;
    };
    // The order must equal that of the rows in ReadStorageBlock. The comments are for people only;
    // the reader skips them without comparing.
    const Row rows[] = {
        {&p.kelsqd, "(kelsqd in min)\n"},
        {&p.kelsqi, "(kelsqi in min)\n"},
        {&p.density, "(drainage density)\n"},
        {&p.kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&p.qbReduction, "(max. baseflow [needed when using no groundwater model])\n"},
        {&p.snowRunoff, "(surface runoff fraction of snowmelt)\n"}};
    for (const Row& r : rows) {
        // Seventeen significant digits bring a double back exactly, so a restart continues with
        // the same values rather than rounded ones.
        for (int i = 1; i <= m; ++i) AppendFormat(s, "%.17g ", (*r.values)[Index(i)]);
        s += r.comment;
    }
    AppendFormat(s, "%d (number of tracers)\n", b.tracers);
    // Index 0 is the runoff, so the loop runs once even without tracers; with 2 tracers it runs
    // for 0, 1 and 2.
    for (int t = 0; t <= b.tracers; ++t) {
        AppendFormat(s, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int z = 1; z <= m; ++z) {
            const int mz = static_cast<int>((*b.maxzeit)[Index(z)]);
            AppendFormat(s, "%d %d (zone %d and maxzeit)\n", z, mz, z);
            const auto& qd = (*b.qd)[Index(t)][Index(z)];
            const auto& qi = (*b.qi)[Index(t)][Index(z)];
            // The QD and QI lines of one zone follow each other, so a subbasin with maxzeit 3 has
            // six record lines and then its two outflow lines.
            for (int k = 1; k <= mz; ++k) {
                const FlowTimeZoneRecord& d = qd[Index(k)];
                AppendFormat(s, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n", d.n,
                             d.sx, d.zonenwert, d.rel, d.RelCellSum);
                const FlowTimeZoneRecord& i = qi[Index(k)];
                AppendFormat(s, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n", i.n,
                             i.sx, i.zonenwert, i.rel, i.RelCellSum);
            }
            AppendFormat(s, "%.17g (QDd[%d][%d])\n", b.QDd[t][z], t, z);
            AppendFormat(s, "%.17g (QIi[%d][%d])\n", b.QIi[t][z], t, z);
        }
    }
    // A null pointer leaves the lake part out altogether, while an empty list still writes the
    // header line with a count of 0.
    if (b.lakes) {
        AppendFormat(s, "%d %d %s row, column, theta of layers 1..%d, groundwater distance and level)\n",
                     static_cast<int>(b.lakes->size()), b.lakeLayers, kLakeLabel, b.lakeLayers);
        for (const LakeColumn& c : *b.lakes) {
            AppendFormat(s, "%d %d", c.row, c.col);
            for (double v : c.values) AppendFormat(s, " %.17g", v);
            s += "\n";
        }
    }
    // The empty line closes the list of lake cells: the reader's test for surplus lines finds no
    // number on it, whatever is appended afterwards.
    s += "\n";
    return s;
}

void WriteStorageBlock(diagnostics_stream* ds, const std::string& path, bool append, const StorageBlock& b) {
    teval::WriteStateBlockText(ds, path, append, FormatStorageBlock(b));
}

// Follows FormatStorageBlock line by line and throws at the first disagreement. Queues and
// outflows are stored into b as they are read, so after a throw b may be partly filled and must
// not be used to continue.
void ReadStorageBlock(diagnostics_stream* ds, const std::string& path, StorageBlock& b) {
    std::string text;
    const TextFileRead read = ReadTextFile(path, text);
    if (read == TextFileRead::NotOpened) ThrowFatal(ds, "error opening storage content file " + path, kStorageOpenFailed);
    if (read == TextFileRead::Failed) ThrowFatal(ds, "error reading storage content file " + path, kStorageOpenFailed);
    // the block starts at a line of its own; the name in another block's comment does not count
    std::size_t at = std::string::npos;
    for (std::size_t line = 0; line < text.size();) {
        // Only the beginning of the line is compared, so text behind the section name does no
        // harm. The first such line wins.
        if (text.compare(line, std::strlen(kSection), kSection) == 0) {
            at = line;
            break;
        }
        const std::size_t e = text.find('\n', line);
        if (e == std::string::npos) break;
        line = e + 1;
    }
    if (at == std::string::npos) {
        const std::string why = teval::MissingBlockReason("unsatzon_model", text);
        ThrowFatal(ds, "error locking for the section [unsatzon_model] in " + path + (why.empty() ? "" : ": " + why),
                   kStorageMismatch);
    }

    const SubbasinRunoffParameters& p = *b.parameters;
    const int m = b.subbasins;
    const StorageBlockRanges& R = StorageBlockRange();
    BlockCursor in(ds, path, text, at);
    in.SkipLine();
    in.ExpectInteger(R.subbasins, "number of subbasins", m);
    in.SkipLine();
    for (int i = 1; i <= m; ++i) in.ExpectInteger(R.code, "subbasin code", p.code[Index(i)]);
    in.SkipLine();
    struct Row {
        const std::vector<double>* values;
        const char* label;
    };
    const Row rows[] = {{&p.kelsqd, "m"},         {&p.kelsqi, "kelsqi"},   {&p.density, "flussdichte"},
                        {&p.kelsqlat, "kelsqlat"}, {&p.qbReduction, "Q0"}, {&p.snowRunoff, "SR_Anteil"}};
    for (const Row& r : rows) {
        for (int i = 1; i <= m; ++i) {
            in.At("subbasin " + std::to_string(i));
            in.Compare(R.parameter, r.label, (*r.values)[Index(i)]);
        }
        in.SkipLine();
    }
    in.At("");
    in.ExpectInteger(R.queues.tracers, "number of tracers", b.tracers);
    in.SkipLine();
    for (int t = 0; t <= b.tracers; ++t) {
        in.At("");
        // The tracer number, like the zone number below, carries nothing new; comparing it shows
        // at once when the lines have shifted against the expected layout.
        in.ExpectInteger(R.queues.tracer, "actual tracers(0=runoff)", t);
        in.SkipLine();
        for (int z = 1; z <= m; ++z) {
            const std::string sub = "subbasin " + std::to_string(z) + (t != 0 ? ", tracer " + std::to_string(t) : "");
            in.At(sub);
            const double mz = (*b.maxzeit)[Index(z)];
            in.ExpectInteger(R.queues.zone, "actual zone", z);
            // Must agree before the records are read, because the control file's maxzeit decides
            // how many record lines the loop below consumes.
            in.ExpectInteger(R.queues.maxzeit, "maxzeit of actual subbasin", mz);
            in.SkipLine();
            auto& qd = (*b.qd)[Index(t)][Index(z)];
            auto& qi = (*b.qi)[Index(t)][Index(z)];
            for (int k = 1; k <= static_cast<int>(mz); ++k) {
                // QD before QI, as written; the pointer tells which of the two is being read and
                // so names it in messages.
                for (auto* q : {&qd, &qi}) {
                    const char* name = q == &qd ? "QD" : "QI";
                    in.At(sub + ", zone " + std::to_string(k) + " of zoneFZT_" + name);
                    double v[5] = {0, 0, 0, 0, 0};
                    // Counts the numbers found before the line's comment. A line with three
                    // numbers ends the loop at 3 and is refused as 3 fields instead of 5.
                    int count = 0;
                    while (count < 5 && in.Number(v[count], R.queues.record)) ++count;
                    if (count < 5)
                        StorageMismatch(ds, std::string("number of fields for zonal statistics ") + name, 5, count);
                    FlowTimeZoneRecord& r = (*q)[Index(k)];
                    r.n = v[0];
                    r.sx = v[1];
                    r.zonenwert = v[2];
                    r.rel = v[3];
                    r.RelCellSum = v[4];
                    // the water of the queues (tracers carry concentrations)
                    if (t == 0) in.Judge(QueuedFlow(r), R.queues.queued);
                    in.SkipLine();
                }
            }
            // Back to the subbasin alone, or a message about the outflows would name the last
            // queue record.
            in.At(sub);
            b.QDd[t][z] = in.Value(t == 0 ? R.queues.qdd : R.queues.tracerOutflow, "QDd");
            in.SkipLine();
            b.QIi[t][z] = in.Value(t == 0 ? R.queues.qii : R.queues.tracerOutflow, "QIi");
            in.SkipLine();
        }
    }
    // the lake cells' columns: a block written before they were carried ends here
    if (!b.lakes) return;
    // Emptied before the label is looked for, so a block without the lake part gives an empty list
    // and not the caller's former content.
    b.lakes->clear();
    if (!in.LineHolds(kLakeLabel)) return;
    in.At("");
    const int cells = in.Integer(R.lakeCells, "number of lake cells");
    in.ExpectInteger(R.lakeLayers, "number of soil layers of the lake cells", b.lakeLayers);
    // a column taken as it stands would create water or draw it from the lake
    auto refuse = [&](const std::string& what) {
        ThrowFatal(ds,
                   "error in storage file content reading the lake cells' soil columns: " + what +
                       StateBlockPlace("unsatzon_model", path, text, in.Pos()),
                   kStorageMismatch);
    };
    // A negative lakeCellCount turns this test off. Fewer cells than the grid has are accepted:
    // with 5 lake cells in the grid a block of 3 passes and one of 6 does not.
    if (b.lakeCellCount >= 0 && cells > b.lakeCellCount)
        refuse("the block holds " + std::to_string(cells) + " lake cells, the grid \"lake_codes\" " +
               std::to_string(b.lakeCellCount));
    in.SkipLine();
    // One theta per layer, then distance and level. With 3 layers that makes 5 values: k = 0..2
    // are theta, k = 3 the distance and k = 4 the level.
    const std::size_t values = Index(b.lakeLayers) + 2;
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < cells; ++i) {
        // Tested before the row is read, so that a list that ends early is reported as a wrong
        // count and not as an unreadable row.
        if (!in.NumberFollows())
            refuse("the count of " + std::to_string(cells) + " lake cells is followed by only " + std::to_string(i) +
                   " of their lines");
        LakeColumn c;
        in.At("lake cell " + std::to_string(i + 1));
        c.row = in.Integer(R.lakeCell, "lake cell row");
        c.col = in.Integer(R.lakeCell, "lake cell column");
        const std::string cell = "the cell at row " + std::to_string(c.row) + ", column " + std::to_string(c.col);
        in.At(cell);
        c.values.resize(values);
        for (std::size_t k = 0; k < values; ++k)
            c.values[k] = in.Value(k + 2 < values    ? R.lakeTheta
                                   : k + 2 == values ? R.lakeDistance
                                                     : R.lakeLevel,
                                   "lake cell soil column");
        if (!seen.emplace(c.row, c.col).second) refuse(cell + " is given twice");
        // The check against the model's grid and soils is optional. It returns an empty text for a
        // column that can be used, otherwise the end of a sentence that begins with the cell.
        if (b.lakeColumnFault) {
            const std::string fault = b.lakeColumnFault(c);
            if (!fault.empty()) refuse(cell + " " + fault);
        }
        in.SkipLine();
        b.lakes->push_back(std::move(c));
    }
    if (in.NumberFollows())
        refuse("the count of " + std::to_string(cells) + " lake cells is followed by further lines of lake cells");
}

}  // namespace teval::unsatzone

// ---- the model's side ---------------------------------------------------------------------------------

teval::unsatzone::StorageBlock unsatzonmodellklasse::StorageBlockView() {
    // Holds pointers into the model, not copies: ReadStorageBlock fills the model's own queues and
    // outflow tables through it. The lake list is left to the callers, which attach one only when
    // lakes are simulated.
    teval::unsatzone::StorageBlock b;
    b.parameters = &cfg.subbasins;
    b.subbasins = zoneCount;
    b.tracers = std::max(tracerCount, 0);
    b.maxzeit = &maxzeit;
    b.qd = &zoneFZT_QD;
    b.qi = &zoneFZT_QI;
    b.QDd = QDd.table.data();
    b.QIi = QIi.table.data();
    // The lowest layer nl is not part of a lake column; LakeColumns and ReadStorageFile both stop
    // at nl - 1 and must stay in step with this.
    b.lakeLayers = std::max(nl - 1, 0);
    return b;
}

void unsatzonmodellklasse::WriteStorageFile(bool append) {
    if (method == 0 || !secondPhase) return;
    std::string path = cfg.storageFile;
    // Completed with OutputDirectory here but with InputDirectory in ReadStorageFile, so the file
    // written is not necessarily the one a next run reads.
    MakeFullPath(OutputDirectory, path);
    teval::unsatzone::StorageBlock b = StorageBlockView();
    std::vector<teval::unsatzone::LakeColumn> lakes;
    if (lakeSwitch != 0 && lakeCodes) {
        // the lake set-up of the next run saturates these columns: the block gives them back
        b.lakes = &lakes;
        // With several processes this call communicates, so all of them must reach it together.
        lakes = LakeColumns();
    }
    teval::unsatzone::WriteStorageBlock(msg, path, append, b);
}

std::vector<teval::unsatzone::LakeColumn> unsatzonmodellklasse::LakeColumns() {
    // row, column, theta of layers 1..n-1, groundwater distance and level of every own lake cell
    const std::size_t width = static_cast<std::size_t>(std::max(nl - 1, 0)) + 4;
    std::vector<double> cells;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // The negated comparison also leaves out a code that is NaN.
            if (!OwnCell(r, c) || !(lakeCodes[r][c] >= 0)) continue;
            // Row and column travel as doubles in one flat array with the values, so a single
            // gather is enough; whole numbers of this size are exact in a double. With nl = 5 each
            // cell takes 8 entries: row, column, 4 thetas, distance and level.
            cells.push_back(r);
            cells.push_back(c);
            for (int l = 1; l <= nl - 1; ++l) cells.push_back(gTheta->stack[r][c][l]);
            cells.push_back(gDistance->grid[r][c]);
            cells.push_back(gLevel->grid[r][c]);
        }
    // every process's file holds every lake cell, so that a restart on any number of processes finds
    // its cells, and the files do not depend on the division of the domain
    if (ProcessCount > 1) {
        std::vector<double> all;
        int rc = teval::parallel::GatherDoubles(cells.data(), cells.size(), all, 0);
        int64_t count = static_cast<int64_t>(all.size());
        // The total length goes out first, because every process must size its array before the
        // values are broadcast into it.
        if (rc == 0) rc = teval::parallel::BroadcastInt64s(&count, 1, 0);
        if (rc != 0)
            ThrowFatal(msg, "MPI: gathering the lake cells' soil columns failed: " + teval::parallel::ErrorText(rc),
                       errcode::NonCodeException);
        all.resize(static_cast<std::size_t>(count));
        teval::parallel::BroadcastDoubles(all.data(), static_cast<int>(count), 0);
        cells.swap(all);
    }
    std::vector<teval::unsatzone::LakeColumn> columns;
    for (std::size_t i = 0; i + width <= cells.size(); i += width)
        columns.push_back({static_cast<int>(cells[i]), static_cast<int>(cells[i + 1]),
                           std::vector<double>(cells.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                               cells.begin() + static_cast<std::ptrdiff_t>(i + width))});
    // Sorted by row and then column, so the order in the file does not depend on the order in
    // which the processes' parts were joined.
    std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
    });
    return columns;
}

// Has to run after the lake set-up, which fills lakeSaturated and whose saturated columns are
// overwritten here.
void unsatzonmodellklasse::ReadStorageFile() {
    std::string path = cfg.storageFile;
    MakeFullPath(InputDirectory, path);
    teval::unsatzone::StorageBlock b = StorageBlockView();
    std::vector<teval::unsatzone::LakeColumn> lakes;
    if (lakeSwitch != 0 && lakeCodes) {
        b.lakes = &lakes;
        // every process's file holds the lake cells of all; each judges the cells of its own rows
        int64_t own = 0;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (OwnCell(r, c) && lakeCodes[r][c] >= 0) ++own;
        // The file lists the lake cells of all processes, so the limit is the sum: 3 cells on one
        // process and 4 on another allow 7. The sum is collective, so all processes must take this
        // branch.
        b.lakeCellCount = static_cast<int>(ProcessCount > 1 ? teval::parallel::AllReduceSumInt64(own) : own);
        b.lakeColumnFault = [this](const teval::unsatzone::LakeColumn& col) { return LakeColumnFault(col); };
    }
    // Throws on any fault, so no lake column reaches the grids below unless the whole list has
    // been accepted.
    teval::unsatzone::ReadStorageBlock(msg, path, b);
    // the columns the lake set-up saturated continue as the run that wrote the file left them
    for (const teval::unsatzone::LakeColumn& col : lakes) {
        // Needs lakeSaturated sorted by row and then column. Columns not found in it, such as
        // those of cells the set-up did not saturate, keep their present state.
        if (!std::binary_search(lakeSaturated.begin(), lakeSaturated.end(), std::make_pair(col.row, col.col)))
            continue;
        // The pointer walks through the values in the order LakeColumns stored them: thetas from
        // layer 1 down, then distance, then level.
        const double* v = col.values.data();
        for (int l = 1; l <= nl - 1; ++l) gTheta->stack[col.row][col.col][l] = *v++;
        gDistance->grid[col.row][col.col] = *v++;
        gLevel->grid[col.row][col.col] = *v;
    }
}

// Returns an empty text when nothing speaks against the column. The grid limits are tested first
// because the later tests use row and column as indices.
std::string unsatzonmodellklasse::LakeColumnFault(const teval::unsatzone::LakeColumn& col) const {
    const int r = col.row, c = col.col;
    if (r < 1 || r > nrows || c < 1 || c > ncols)
        return "lies outside the grid of " + std::to_string(nrows) + " rows and " + std::to_string(ncols) + " columns";
    // Rows of another process are passed without judgement, as their soil and lake codes are
    // looked at there.
    if (r < FirstRow || r > LastRow) return "";
    if (!ValidZone(r, c) || !(lakeCodes[r][c] >= 0)) return "is no lake cell of the grid \"lake_codes\"";
    const int st = SoilTypeAt(r, c);
    for (int l = 1; l <= nl - 1; ++l) {
        const double theta = col.values[static_cast<std::size_t>(l - 1)];
        // a column without soil type keeps a fraction of its volume
        const double top =
            st != 0 ? (*SoilTable)[static_cast<std::size_t>(st)].theta_sat[static_cast<std::size_t>(l)] + 1e-9 : 1;
        // Written as a negation so that NaN is refused too. With a porosity of 0.4 a theta of
        // 0.4000000005 passes as rounding, while 0.41 is refused.
        if (!(theta >= 0 && theta <= top)) {
            char text[160];
            std::snprintf(text, sizeof text, "holds theta %.10g in layer %d, outside [0, %.10g] (%s)", theta, l, top,
                          st != 0 ? "the porosity of its soil + 1e-9" : "a cell without soil type");
            return text;
        }
    }
    return "";
}

// Passes the model's message stream to the free function of the block reader, which throws, so
// this does not return either.
void unsatzonmodellklasse::StorageFileMismatch(const std::string& label, double control, double stored) {
    teval::unsatzone::StorageMismatch(msg, label, control, stored);
}
