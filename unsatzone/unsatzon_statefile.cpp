// The unsaturated zone's block of the state file: writing it at the end of a run and reading it back
// at the start of the next one.
#include "unsatzone/unsatzon_statefile.h"

#include <algorithm>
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
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {

constexpr int kStorageOpenFailed = 64;
constexpr int kStorageMismatch = 71;
const char* const kSection = "[unsatzon_model]";
const char* const kLakeLabel = "(lake cells and soil layers:";

std::size_t Index(int i) { return static_cast<std::size_t>(i); }

// The reader of the block: values are read from the current line only (a short line is never
// completed from the next one); the text behind the values of a line is its comment.
class BlockCursor {
public:
    BlockCursor(diagnostics_stream* ds, const std::string& text, std::size_t at) : ds_(ds), t_(text), p_(at) {}

    // The next number of the current line, or false (the cursor stays at the offending text).
    bool Number(double& v) {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r')) ++p_;
        if (p_ >= t_.size() || t_[p_] == '\n') return false;
        const char* begin = t_.c_str() + p_;
        char* end = nullptr;
        errno = 0;
        const double x = std::strtod(begin, &end);
        if (end == begin || !std::isfinite(x)) return false;
        p_ += static_cast<std::size_t>(end - begin);
        v = x;
        return true;
    }
    double Value(const std::string& label, double control) {
        double v = 0;
        if (!Number(v)) Unreadable(label, control);
        return v;
    }
    int Integer(const std::string& label, double control) {
        const double v = Value(label, control);
        if (v != std::floor(v) || std::fabs(v) > std::numeric_limits<int>::max()) StorageMismatch(ds_, label, control, v);
        return static_cast<int>(v);
    }
    void ExpectInteger(const std::string& label, double control) {
        const int v = Integer(label, control);
        if (v != control) StorageMismatch(ds_, label, control, v);
    }
    void Compare(const std::string& label, double control) {
        const double v = Value(label, control);
        if (!StoredValueMatches(v, control)) StorageMismatch(ds_, label, control, v);
    }
    // Whether the current line holds text (its comment, say).
    bool LineHolds(const char* text) const {
        const std::size_t e = t_.find('\n', p_);
        const std::size_t f = t_.find(text, p_);
        return f != std::string::npos && (e == std::string::npos || f < e);
    }
    std::size_t Pos() const { return p_; }
    void SkipLine() {
        const std::size_t e = t_.find('\n', p_);
        p_ = e == std::string::npos ? t_.size() : e + 1;
    }
    [[noreturn]] void Unreadable(const std::string& label, double control) {
        if (ds_)
            *ds_ << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
                 << control << "\nbut value in storage file is unreadable: \"" << Rest() << "\"\nTeval throws..."
                 << "[end-entry]";
        throw ModelError(kStorageMismatch);
    }

private:
    std::string Rest() const {
        const std::size_t e = t_.find('\n', p_);
        return t_.substr(p_, (e == std::string::npos ? t_.size() : e) - p_);
    }
    diagnostics_stream* ds_;
    const std::string& t_;
    std::size_t p_;
};

}  // namespace

bool StoredValueMatches(double stored, double expected) {
    if (!std::isfinite(stored) || !std::isfinite(expected)) return false;
    if (stored != 0) return !(std::fabs((stored - expected) / stored) > 1e-5);
    return expected == 0;
}

void StorageMismatch(diagnostics_stream* ds, const std::string& label, double control, double stored) {
    if (ds)
        *ds << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
            << control << "\nbut value in storage file is: " << stored << "\nTeval throws..." << "[end-entry]";
    throw ModelError(kStorageMismatch);
}

std::string FormatStorageBlock(const StorageBlock& b) {
    const SubbasinRunoffParameters& p = *b.parameters;
    const int m = b.subbasins;
    std::string s;
    s.reserve(4096);
    AppendFormat(s, "%s\n", kSection);
    AppendFormat(s, "%d (number of subasins)\n", m);
    for (int i = 1; i <= m; ++i) AppendFormat(s, "%.0f\t", p.code[Index(i)]);
    s += "(code)\n";
    struct Row {
        const std::vector<double>* values;
        const char* comment;
    };
    const Row rows[] = {
        {&p.kelsqd, "(kelsqd in min)\n"},
        {&p.kelsqi, "(kelsqi in min)\n"},
        {&p.density, "(drainage density)\n"},
        {&p.kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&p.qbReduction, "(max. baseflow [needed when using no groundwater model])\n"},
        {&p.snowRunoff, "(surface runoff fraction of snowmelt)\n"}};
    for (const Row& r : rows) {
        for (int i = 1; i <= m; ++i) AppendFormat(s, "%.17g ", (*r.values)[Index(i)]);
        s += r.comment;
    }
    AppendFormat(s, "%d (number of tracers)\n", b.tracers);
    for (int t = 0; t <= b.tracers; ++t) {
        AppendFormat(s, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int z = 1; z <= m; ++z) {
            const int mz = static_cast<int>((*b.maxzeit)[Index(z)]);
            AppendFormat(s, "%d %d (zone %d and maxzeit)\n", z, mz, z);
            const auto& qd = (*b.qd)[Index(t)][Index(z)];
            const auto& qi = (*b.qi)[Index(t)][Index(z)];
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
    if (b.lakes) {
        AppendFormat(s, "%d %d %s row, column, theta of layers 1..%d, groundwater distance and level)\n",
                     static_cast<int>(b.lakes->size()), b.lakeLayers, kLakeLabel, b.lakeLayers);
        for (const LakeColumn& c : *b.lakes) {
            AppendFormat(s, "%d %d", c.row, c.col);
            for (double v : c.values) AppendFormat(s, " %.17g", v);
            s += "\n";
        }
    }
    s += "\n";
    return s;
}

void WriteStorageBlock(diagnostics_stream* ds, const std::string& path, bool append, const StorageBlock& b) {
    teval::WriteStateBlockText(ds, path, append, FormatStorageBlock(b));
}

void ReadStorageBlock(diagnostics_stream* ds, const std::string& path, StorageBlock& b) {
    std::string text;
    const TextFileRead read = ReadTextFile(path, text);
    if (read == TextFileRead::NotOpened) ThrowFatal(ds, "error opening storage content file " + path, kStorageOpenFailed);
    if (read == TextFileRead::Failed) ThrowFatal(ds, "error reading storage content file " + path, kStorageOpenFailed);
    // the block starts at a line of its own; the name in another block's comment does not count
    std::size_t at = std::string::npos;
    for (std::size_t line = 0; line < text.size();) {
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
    BlockCursor in(ds, text, at);
    // the water of the queues and storages (tracers carry concentrations)
    auto flow = [&](double v, const std::string& item) {
        if (!StoredFlowFits(v))
            RefuseStoredFlow(ds, item, "mm per step", v, StateBlockPlace("unsatzon_model", path, text, in.Pos()));
    };
    in.SkipLine();
    in.ExpectInteger("number of subbasins", m);
    in.SkipLine();
    for (int i = 1; i <= m; ++i) in.ExpectInteger("subbasin code", p.code[Index(i)]);
    in.SkipLine();
    struct Row {
        const std::vector<double>* values;
        const char* label;
    };
    const Row rows[] = {{&p.kelsqd, "m"},         {&p.kelsqi, "kelsqi"},   {&p.density, "flussdichte"},
                        {&p.kelsqlat, "kelsqlat"}, {&p.qbReduction, "Q0"}, {&p.snowRunoff, "SR_Anteil"}};
    for (const Row& r : rows) {
        for (int i = 1; i <= m; ++i) in.Compare(r.label, (*r.values)[Index(i)]);
        in.SkipLine();
    }
    in.ExpectInteger("number of tracers", b.tracers);
    in.SkipLine();
    for (int t = 0; t <= b.tracers; ++t) {
        in.ExpectInteger("actual tracers(0=runoff)", t);
        in.SkipLine();
        for (int z = 1; z <= m; ++z) {
            const double mz = (*b.maxzeit)[Index(z)];
            in.ExpectInteger("actual zone", z);
            in.ExpectInteger("maxzeit of actual subbasin", mz);
            in.SkipLine();
            auto& qd = (*b.qd)[Index(t)][Index(z)];
            auto& qi = (*b.qi)[Index(t)][Index(z)];
            for (int k = 1; k <= static_cast<int>(mz); ++k) {
                for (auto* q : {&qd, &qi}) {
                    double v[5] = {0, 0, 0, 0, 0};
                    int count = 0;
                    while (count < 5 && in.Number(v[count])) ++count;
                    if (count < 5)
                        StorageMismatch(ds,
                                        q == &qd ? "number of fields for zonal statistics QD"
                                                 : "number of fields for zonal statistics QI",
                                        5, count);
                    FlowTimeZoneRecord& r = (*q)[Index(k)];
                    r.n = v[0];
                    r.sx = v[1];
                    r.zonenwert = v[2];
                    r.rel = v[3];
                    r.RelCellSum = v[4];
                    if (t == 0)
                        flow(QueuedFlow(r), "sx / RelCellSum of zone " + std::to_string(k) + " of zoneFZT_" +
                                                (q == &qd ? "QD" : "QI") + "[0][" + std::to_string(z) + "]");
                    in.SkipLine();
                }
            }
            b.QDd[t][z] = in.Value("QDd", b.QDd[t][z]);
            if (t == 0) flow(b.QDd[t][z], "QDd[0][" + std::to_string(z) + "]");
            in.SkipLine();
            b.QIi[t][z] = in.Value("QIi", b.QIi[t][z]);
            if (t == 0) flow(b.QIi[t][z], "QIi[0][" + std::to_string(z) + "]");
            in.SkipLine();
        }
    }
    // the lake cells' columns: a block written before they were carried ends here
    if (!b.lakes) return;
    b.lakes->clear();
    if (!in.LineHolds(kLakeLabel)) return;
    const int cells = in.Integer("number of lake cells", 0);
    if (cells < 0) StorageMismatch(ds, "number of lake cells", 0, cells);
    in.ExpectInteger("number of soil layers of the lake cells", b.lakeLayers);
    // a column taken as it stands would create water or draw it from the lake
    auto refuse = [&](const std::string& what) {
        ThrowFatal(ds,
                   "error in storage file content reading the lake cells' soil columns: " + what +
                       StateBlockPlace("unsatzon_model", path, text, in.Pos()),
                   kStorageMismatch);
    };
    if (b.lakeCellCount >= 0 && cells > b.lakeCellCount)
        refuse("the block holds " + std::to_string(cells) + " lake cells, the grid \"lake_codes\" " +
               std::to_string(b.lakeCellCount));
    in.SkipLine();
    const std::size_t values = Index(b.lakeLayers) + 2;
    std::set<std::pair<int, int>> seen;
    double probe = 0;
    for (int i = 0; i < cells; ++i) {
        if (!BlockCursor(in).Number(probe))
            refuse("the count of " + std::to_string(cells) + " lake cells is followed by only " + std::to_string(i) +
                   " of their lines");
        LakeColumn c;
        c.row = in.Integer("lake cell row", 0);
        c.col = in.Integer("lake cell column", 0);
        c.values.resize(values);
        for (double& v : c.values) v = in.Value("lake cell soil column", 0);
        const std::string cell = "the cell at row " + std::to_string(c.row) + ", column " + std::to_string(c.col);
        if (!seen.emplace(c.row, c.col).second) refuse(cell + " is given twice");
        if (b.lakeColumnFault) {
            const std::string fault = b.lakeColumnFault(c);
            if (!fault.empty()) refuse(cell + " " + fault);
        }
        in.SkipLine();
        b.lakes->push_back(std::move(c));
    }
    if (in.Number(probe))
        refuse("the count of " + std::to_string(cells) + " lake cells is followed by further lines of lake cells");
}

}  // namespace teval::unsatzone

// ---- the model's side ---------------------------------------------------------------------------------

teval::unsatzone::StorageBlock unsatzonmodellklasse::StorageBlockView() {
    teval::unsatzone::StorageBlock b;
    b.parameters = &cfg.subbasins;
    b.subbasins = zoneCount;
    b.tracers = std::max(tracerCount, 0);
    b.maxzeit = &maxzeit;
    b.qd = &zoneFZT_QD;
    b.qi = &zoneFZT_QI;
    b.QDd = QDd.table.data();
    b.QIi = QIi.table.data();
    b.lakeLayers = std::max(nl - 1, 0);
    return b;
}

void unsatzonmodellklasse::WriteStorageFile(bool append) {
    if (method == 0 || !secondPhase) return;
    std::string path = cfg.storageFile;
    MakeFullPath(OutputDirectory, path);
    teval::unsatzone::StorageBlock b = StorageBlockView();
    std::vector<teval::unsatzone::LakeColumn> lakes;
    if (lakeSwitch != 0 && lakeCodes) {
        // the lake set-up of the next run saturates these columns: the block gives them back
        b.lakes = &lakes;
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
            if (!OwnCell(r, c) || !(lakeCodes[r][c] >= 0)) continue;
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
    std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
    });
    return columns;
}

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
        b.lakeCellCount = static_cast<int>(ProcessCount > 1 ? teval::parallel::AllReduceSumInt64(own) : own);
        b.lakeColumnFault = [this](const teval::unsatzone::LakeColumn& col) { return LakeColumnFault(col); };
    }
    teval::unsatzone::ReadStorageBlock(msg, path, b);
    // the columns the lake set-up saturated continue as the run that wrote the file left them
    for (const teval::unsatzone::LakeColumn& col : lakes) {
        if (!std::binary_search(lakeSaturated.begin(), lakeSaturated.end(), std::make_pair(col.row, col.col)))
            continue;
        const double* v = col.values.data();
        for (int l = 1; l <= nl - 1; ++l) gTheta->stack[col.row][col.col][l] = *v++;
        gDistance->grid[col.row][col.col] = *v++;
        gLevel->grid[col.row][col.col] = *v;
    }
}

std::string unsatzonmodellklasse::LakeColumnFault(const teval::unsatzone::LakeColumn& col) const {
    const int r = col.row, c = col.col;
    if (r < 1 || r > nrows || c < 1 || c > ncols)
        return "lies outside the grid of " + std::to_string(nrows) + " rows and " + std::to_string(ncols) + " columns";
    if (r < FirstRow || r > LastRow) return "";
    if (!ValidZone(r, c) || !(lakeCodes[r][c] >= 0)) return "is no lake cell of the grid \"lake_codes\"";
    const int st = SoilTypeAt(r, c);
    for (int l = 1; l <= nl - 1; ++l) {
        const double theta = col.values[static_cast<std::size_t>(l - 1)];
        // a column without soil type keeps a fraction of its volume
        const double top =
            st != 0 ? (*SoilTable)[static_cast<std::size_t>(st)].theta_sat[static_cast<std::size_t>(l)] + 1e-9 : 1;
        if (!(theta >= 0 && theta <= top)) {
            char text[160];
            std::snprintf(text, sizeof text, "holds theta %.10g in layer %d, outside [0, %.10g] (%s)", theta, l, top,
                          st != 0 ? "the porosity of its soil + 1e-9" : "a cell without soil type");
            return text;
        }
    }
    return "";
}

void unsatzonmodellklasse::StorageFileMismatch(const std::string& label, double control, double stored) {
    teval::unsatzone::StorageMismatch(msg, label, control, stored);
}
