// The "[SurfaceRoutingModel]" block of the state file (the flow-time zones and the outflows of the two
// linear storages), the flush of the statistics and the release of everything the module holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>

#include "framework/errors.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/zonalstatistic.h"
#include "lateral/ranges.h"
#include "lateral/surfrout.h"
#include "submodel/stateblock.h"
#include "unsatzone/unsatzon_statefile.h"

namespace {

constexpr int kMismatch = 71;
const char* const kHeader = "[SurfaceRoutingModel]";
const char* const kColdStart =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

std::string Number(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

}  // namespace

namespace teval::lateral {

// The block in the order it is written; its counts and zones must also agree with the control file.
struct SurfaceRoutingBlockRanges : RangeTable {
    SurfaceRoutingBlockRanges()
        : RangeTable("state file, block [SurfaceRoutingModel]", kMismatch,
                     "Counts and zones must also agree with the control file; the runoff of tracer 0 is water, the "
                     "other tracers' values are taken as written.") {}
    ValueRange subbasins{*this, "number of subbasins", "", AtLeast(0).Whole()};
    teval::unsatzone::QueueRanges queues{*this};
};

const SurfaceRoutingBlockRanges& SurfaceRoutingBlockRange() {
    static const SurfaceRoutingBlockRanges r;
    return r;
}

const RangeTable& SurfaceRoutingBlockTable() { return SurfaceRoutingBlockRange(); }

}  // namespace teval::lateral

namespace {

// The numbers of one line of the block, read from the line only (a short line is never completed
// from the next one); what follows them is the line's label. Each number is judged by its
// declaration, a refusal naming the line of the file and where in the block it stands.
class LineReader {
public:
    LineReader(diagnostics_stream* ds, const std::string& path, const std::string& text, std::size_t at)
        : t_(text),
          p_(at),
          line_(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')),
          check_(ds, "storage content file " + path + ", block " + kHeader, kMismatch) {}
    std::size_t Position() const { return p_; }
    // Where the next values stand in the block ("subbasin 2"); empty for none.
    void At(std::string where) { where_ = std::move(where); }
    // Moves to the next line; false at the end of the text.
    bool NextLine() {
        const std::size_t e = t_.find('\n', p_);
        if (e == std::string::npos) {
            p_ = t_.size();
            return false;
        }
        p_ = e + 1;
        ++line_;
        return p_ < t_.size();
    }
    // The numbers at the start of the current line, one per declaration (fewer when the line holds
    // fewer); a whole one by the one rule for whole numbers, a word that is a number but no whole one
    // refused.
    int Numbers(double* out, std::initializer_list<const teval::ValueRange*> ranges) {
        int n = 0;
        std::size_t p = p_;
        for (const teval::ValueRange* r : ranges) {
            while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t' || t_[p] == '\r')) ++p;
            if (p >= t_.size() || t_[p] == '\n') break;
            const char* begin = t_.c_str() + p;
            double x = 0;
            std::size_t used = 0;
            if (r->IsWhole()) {
                int v = 0;
                WholeNumberFault fault = WholeNumberFault::None;
                used = WholeNumberValue(begin, v, "", &fault);
                if (used == 0 && fault != WholeNumberFault::NoNumber) {
                    check_.At("line " + std::to_string(line_) + (where_.empty() ? "" : ", " + where_));
                    check_.NotWhole(*r, WordAt(begin), fault);
                }
                x = v;
            } else {
                char* end = nullptr;
                x = std::strtod(begin, &end);
                if (std::isfinite(x)) used = static_cast<std::size_t>(end - begin);
            }
            if (used == 0) break;
            Judge(x, *r);
            out[n++] = x;
            p += used;
        }
        return n;
    }
    // A value derived from those read (the runoff of a queue record).
    void Judge(double v, const teval::ValueRange& r) {
        if (r.IsUsual(v)) return;
        check_.At("line " + std::to_string(line_) + (where_.empty() ? "" : ", " + where_));
        check_.Take(v, r);
    }

private:
    const std::string& t_;
    std::size_t p_;
    long line_;
    std::string where_;
    teval::RangeCheck check_;
};

}  // namespace

void surfaceroutingclass::StorageFileMismatch(const std::string& label, double control, double stored) {
    ThrowFatal(msg,
               "error in storage file content reading " + label + ":\nvalue in actual control is:   " + Number(control) +
                   "\nbut value in storage file is: " + Number(stored) + statePlace + "\nTeval throws...",
               kMismatch);
}

void surfaceroutingclass::ReadAndCompare(std::istream& in, double expected, const std::string& label) {
    double v = 0;
    if (!(in >> v)) StorageFileMismatch(label, expected, std::numeric_limits<double>::quiet_NaN());
    if ((v != 0 && std::fabs((v - expected) / v) > 1e-5) || (v == 0 && expected != 0))
        StorageFileMismatch(label, expected, v);
}

std::string surfaceroutingclass::FormatStorageBlock() const {
    const int m = ZoneCount;
    const int n = static_cast<int>(zoneQD.size()) - 1;
    std::string s;
    AppendFormatted(s, "%s\n", kHeader);
    AppendFormatted(s, "%d (number of subasins)\n", m);
    AppendFormatted(s, "%d (number of tracers)\n", n);
    // all digits: a continued run starts from the very values this one ended with
    for (int t = 0; t <= n; ++t) {
        AppendFormatted(s, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int j = 1; j <= m; ++j) {
            const auto J = static_cast<std::size_t>(j);
            const int mz = static_cast<int>(maxzeit[J]);
            AppendFormatted(s, "%d %d (zone %d and maxzeit)\n", j, mz, j);
            for (int k = 1; k <= mz; ++k) {
                for (const Queues* q : {&zoneQD, &zoneQI}) {
                    const FlowTimeZoneRecord& z = (*q)[static_cast<std::size_t>(t)][J][static_cast<std::size_t>(k)];
                    AppendFormatted(s, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                                    z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum, q == &zoneQD ? "QD" : "QI");
                }
            }
            AppendFormatted(s, "%.17g (QDd[%d][%d])\n", QDd.rows[static_cast<std::size_t>(t)][J], t, j);
            AppendFormatted(s, "%.17g (QIi[%d][%d])\n", QIi.rows[static_cast<std::size_t>(t)][J], t, j);
        }
    }
    s += "\n";
    return s;
}

void surfaceroutingclass::ReadStorageFile(const std::string& name, int readControl) {
    if (method == 0 || name.empty()) return;
    storageFile = name;
    if (readControl == 0 || readControl == 2 || readControl == 4) return;
    std::string path = name;
    MakeFullPath(InputDirectory, path);
    std::string text;
    {
        teval::SigintGuard quiet;
        std::FILE* f = std::fopen(path.c_str(), "rt");
        if (!f) {
            if (msg) *msg << "WARNING: error opening storage content file " << path << kColdStart << "[end-entry]";
            return;
        }
        char chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) {
            if (msg) *msg << "WARNING: error opening storage content file " << path << kColdStart << "[end-entry]";
            return;
        }
    }
    // the block begins at a line of its own: the name in another block's label does not count
    std::size_t at = std::string::npos;
    for (std::size_t line = 0; line < text.size();) {
        if (text.compare(line, std::strlen(kHeader), kHeader) == 0) {
            at = line;
            break;
        }
        const std::size_t e = text.find('\n', line);
        if (e == std::string::npos) break;
        line = e + 1;
    }
    if (at == std::string::npos) {
        if (msg)
            *msg << "WARNING: error locking for the section [" << sectionName << "] in " << path << kColdStart
                 << "[end-entry]";
        return;
    }
    LineReader in(msg, path, text, at);
    const auto& R = teval::lateral::SurfaceRoutingBlockRange();
    const auto& Q = R.queues;
    // every failure names the block and the line of the file
    auto fail = [&](const char* label, double control, double stored) {
        statePlace = teval::StateBlockPlace("SurfaceRoutingModel", path, text, in.Position());
        StorageFileMismatch(label, control, stored);
    };
    double v[5] = {0, 0, 0, 0, 0};
    const double none = std::numeric_limits<double>::quiet_NaN();
    // an integer of a head line, compared at once
    auto expect = [&](const char* label, const teval::ValueRange& range, double control) {
        if (in.Numbers(v, {&range}) < 1) fail(label, control, none);
        if (v[0] != control) fail(label, control, v[0]);
    };
    auto next = [&](const char* label, double control) {
        if (!in.NextLine()) fail(label, control, none);
    };
    const int m = ZoneCount;
    const int n = static_cast<int>(zoneQD.size()) - 1;
    next("number of subbasins", m);
    expect("number of subbasins", R.subbasins, m);
    next("number of tracers", n);
    expect("number of tracers", Q.tracers, n);
    for (int t = 0; t <= n; ++t) {
        in.At("");
        next("actual tracers(0=runoff)", t);
        expect("actual tracers(0=runoff)", Q.tracer, t);
        for (int j = 1; j <= m; ++j) {
            const auto J = static_cast<std::size_t>(j);
            const std::string sub = "subbasin " + std::to_string(j) + (t != 0 ? ", tracer " + std::to_string(t) : "");
            in.At(sub);
            next("actual zone", j);
            const int got = in.Numbers(v, {&Q.zone, &Q.maxzeit});
            if (got < 1) fail("actual zone", j, none);
            if (v[0] != j) fail("actual zone", j, v[0]);
            if (got < 2) fail("maxzeit of actual subbasin", maxzeit[J], none);
            if (v[1] != maxzeit[J]) fail("maxzeit of actual subbasin", maxzeit[J], v[1]);
            const int mz = static_cast<int>(maxzeit[J]);
            for (int k = 1; k <= mz; ++k)
                for (Queues* q : {&zoneQD, &zoneQI}) {
                    const char* label = q == &zoneQD ? "number of fields for zonal statistics QD"
                                                     : "number of fields for zonal statistics QI";
                    next(label, 5);
                    in.At(sub + ", zone " + std::to_string(k) + " of zoneFZT_" + (q == &zoneQD ? "QD" : "QI"));
                    const int fields = in.Numbers(v, {&Q.record, &Q.record, &Q.record, &Q.record, &Q.record});
                    if (fields < 5) fail(label, 5, fields);
                    FlowTimeZoneRecord& z = (*q)[static_cast<std::size_t>(t)][J][static_cast<std::size_t>(k)];
                    z.n = v[0];
                    z.sx = v[1];
                    z.zonenwert = v[2];
                    z.rel = v[3];
                    z.RelCellSum = v[4];
                    // the water of the queues (tracers carry concentrations)
                    if (t == 0) in.Judge(teval::QueuedFlow(z), Q.queued);
                }
            for (RunoffArray* a : {&QDd, &QIi}) {
                const char* label = a == &QDd ? "QDd" : "QIi";
                next(label, a->at(t, j));
                in.At(sub);
                if (in.Numbers(v, {t != 0 ? &Q.tracerOutflow : a == &QDd ? &Q.qdd : &Q.qii}) < 1)
                    fail(label, a->at(t, j), none);
                a->at(t, j) = v[0];
            }
        }
    }
}

void surfaceroutingclass::WriteStorageFile(bool append) {
    if (method == 0 || storageFile.empty() || !tracersSetUp) return;
    std::string path = storageFile;
    MakeFullPath(OutputDirectory, path);
    teval::WriteStateBlockText(msg, path, append, FormatStorageBlock());
}

void surfaceroutingclass::FlushBuffers() {
    if (method == 0) return;
    for (Writer& w : writers)
        if (w.stat) w.stat->FlushLines();
    for (std::size_t t = 1; t < tracerStatistics.size(); ++t)
        if (tracerStatistics[t].statistic) tracerStatistics[t].statistic->FlushLines();
}

void surfaceroutingclass::Finalize(bool append) {
    if (method != 0) {
        if (Flag == 1) WriteStorageFile(append);
        ReleaseTracerStatistics();
        for (Writer& w : writers) {
            if (w.stat) w.stat->Release();
            // the entry must not point into the writer's arrays once it is gone
            if (w.link) *w.link = StatisticLink{};
            w.link = nullptr;
            w.stat.reset();
            w.zones.clear();
        }
        maxzeit.clear();
        zoneQD.clear();
        zoneQI.clear();
        stepSums.clear();
        storageFile.clear();
        for (Entry& e : entries) ReleaseEntry(e);
        entries.clear();
        eVelocity = eFluxes = eWeights = eHead = eHeadOld = eRoughX = eRoughY = eManning = ePlan = eQIn = eQOut =
            eShear = nullptr;
        landuse.clear();
        coverage.clear();
    }
    DeleteModule();
}
