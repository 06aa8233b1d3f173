// The routing's block of the state file: what every description's channels, river records and
// reservoirs hold at the end of a run, read back at the start of the next so that the run continues
// bit for bit. The routing block begins the file; the soil and the models after it append theirs.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "routing/ranges.h"
#include "routing/abflussmodell.h"
#include "routing/routingclass.h"
#include "submodel/stateblock.h"

namespace {

constexpr int kStateOpen = 64;
constexpr int kStateContent = 71;
constexpr int kStateMismatch = 72;
constexpr std::size_t kLongestName = 2400;

}  // namespace

namespace teval::routing {
// The numbers of the routing's block of the state file, each as a run writes it: flows from a
// rounding's trace below 0 (an irrigated run's channels lose the river withdrawal, which has no lower
// bound) up to a bound no basin reaches, volumes not below 0. A channel's flows are depths over the
// channel's area, which a description may give small (a spring's inflow over 1 km2, say): their
// bound is the discharge they make over it.
struct RoutingStateRanges : RangeTable {
    RoutingStateRanges()
        : RangeTable("state file, block [routing_model]", kStateContent,
                     "A channel's flows in mm per step are bounded by the discharge they make over the channel's "
                     "area (its value 10). A lake's volumes are refused, too, above its volume 0.5 m above the level "
                     "at which it spills; a head, tracer or flow index, reservoir count or UseRunningAvg other than "
                     "the control file's is code 71. The water a reach owes has no upper bound: it comes of "
                     "withdrawals bounded by what the reach carried in the step before, and the flows have no bound "
                     "a run cannot pass; a line of it without its label, given twice for a reach or outside its "
                     "place is code 71. So is a line of the water on its way to an internal inflow (what the "
                     "abstraction of a description listed after the inflow's gave in the last step) for an inflow "
                     "the run does not feed so, or with another number of tracers.") {}
    ValueRange subbasinCode{*this, "subbasin code (head of a description)", "", Identifier().Whole()};
    ValueRange tracerCode{*this, "tracer code of a storage group", "", Identifier().Whole()};
    ValueRange flowIndex{*this, "flow index of a storage group", "", Identifier().Whole()};
    ValueRange storage{*this, "channelStorage", "mm per step", AtLeast(kLowestStoredFlow)};
    ValueRange storageIrrigated{*this, "channelStorage (irrigated run)", "mm per step", AnyNumber()};
    ValueRange tracerLoad{*this, "channelStorage of a tracer", "", AnyNumber()};
    ValueRange qaus{*this, "Qaus", "mm per step", AtLeast(kLowestStoredFlow)};
    ValueRange qausIrrigated{*this, "Qaus (irrigated run)", "mm per step", AnyNumber()};
    ValueRange qvzuq{*this, "qvzuq", "", AnyNumber()};
    ValueRange lastPosition{*this, "last translation position", "", AtLeast(0).Whole()};
    ValueRange qausFlood{*this, "flood-plain outflow", "mm per step", AtLeast(kLowestStoredFlow)};
    ValueRange qausFloodIrrigated{*this, "flood-plain outflow (irrigated run)", "mm per step", AnyNumber()};
    ValueRange concentration{*this, "storage concentration", "", AnyNumber()};
    ValueRange flowMm{*this, "riverflow_table flow_mm[0]", "mm per step", AtLeast(kLowestStoredFlow)};
    ValueRange flowMmIrrigated{*this, "riverflow_table flow_mm[0] (irrigated run)", "mm per step", AnyNumber()};
    ValueRange flowMmTracer{*this, "riverflow_table flow_mm of a tracer", "", AnyNumber()};
    // channelStorage, Qaus, the flood-plain outflow and flow_mm[0], each over its channel's area
    ValueRange channelDischarge{*this, "discharge over the channel's area", "m3/s", AtMost(kHighestStoredDischarge)};
    ValueRange flowM3s{*this, "riverflow_table flowm3s", "m3/s", Closed(kLowestStoredFlow, kHighestStoredDischarge)};
    ValueRange flowM3sIrrigated{*this, "riverflow_table flowm3s (irrigated run)", "m3/s",
                                AtMost(kHighestStoredDischarge)};
    ValueRange speed{*this, "riverflow_table speed", "m/s", AnyNumber()};
    ValueRange reservoirs{*this, "number of reservoirs", "", AnyNumber().Whole()};
    ValueRange volume{*this, "reservoir volume", "m3", AtLeast(0)};
    ValueRange reservoirConcentration{*this, "reservoir concentration", "", AnyNumber()};
    ValueRange useRunningAvg{*this, "useRunningAvg", "h", AtLeast(0).Whole()};
    ValueRange historyCount{*this, "count of running-average volumes", "", AtLeast(0).Whole()};
    ValueRange history{*this, "running-average volume", "m3", AtLeast(0)};
    ValueRange owedReach{*this, "flow index of a reach that owes water", "", Identifier().Whole()};
    ValueRange owed{*this, "water a reach owes", "mm per step", AtLeast(0)};
    ValueRange onWayInflow{*this, "internal inflow with water on its way", "", Identifier().Whole()};
    ValueRange onWay{*this, "water on its way to an internal inflow", "m3/s", Closed(0, kHighestStoredDischarge)};
    ValueRange onWayConcentration{*this, "concentration of the water on its way", "", AnyNumber()};
};
namespace {
const RoutingStateRanges& StateRanges() {
    static const RoutingStateRanges r;
    return r;
}
}  // namespace
const RangeTable& RoutingStateRange() { return StateRanges(); }
}  // namespace teval::routing

namespace {

// Reads the block as the fscanf of "%d" and "%lf" would, value by value across lines; every number
// is judged by its declaration. Messages name the line of the file (and the block's running count
// where the spec's checks of its heads give one).
class BlockReader {
public:
    // line: the file's line at the position
    BlockReader(std::FILE* f, diagnostics_stream* ds, const std::string& path, int64_t line)
        : f_(f),
          ds_(ds),
          path_(path),
          check_(ds, "the block [routing_model] of the storage content file " + path, kStateContent),
          line_(line),
          tellLine_(line) {}

    // The number at the position (white space and line ends skipped); what names it in the messages.
    double Number(const teval::ValueRange& r, const std::string& what = "") {
        const std::string token = Token(r, what);
        const char* begin = token.c_str();
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        if (end != begin + token.size()) check_.Unreadable(r.Item(), token);
        return check_.Take(v, r);
    }
    // A whole number of r, by the one rule for whole numbers.
    int Integer(const teval::ValueRange& r, const std::string& what = "") {
        return static_cast<int>(check_.TakeWhole(Token(r, what), r));
    }
    // A whole number of r that is a word of a line already read, at its line.
    long long Whole(const std::string& word, const teval::ValueRange& r, int64_t line, const std::string& what) {
        check_.At("line " + std::to_string(line) + ", " + what);
        return check_.TakeWhole(word, r);
    }
    // A number of a line already read (the running average's lines), at its line.
    double Take(double v, const teval::ValueRange& r, int64_t line, const std::string& what) {
        check_.At("line " + std::to_string(line) + ", " + what);
        return check_.Take(v, r);
    }
    [[noreturn]] void Unreadable(const teval::ValueRange& r, int64_t line, const std::string& what,
                                 const std::string& text) {
        check_.At("line " + std::to_string(line) + ", " + what);
        check_.Unreadable(r.Item(), text);
    }
    void SkipLine() {
        int c = Get();
        while (c != EOF && c != '\n') c = Get();
    }
    // Whether a further value stands on the current line before its label.
    bool ValueFollows() {
        int c = Get();
        while (c == ' ' || c == '\t') c = Get();
        if (c != EOF) Unget(c);
        return c != EOF && c != '(' && c != '\n' && c != '\r';
    }
    long Tell() {
        tellLine_ = line_;
        return std::ftell(f_);
    }
    void Seek(long at) {
        if (at < 0 || std::fseek(f_, at, SEEK_SET) != 0) ThrowFatal(ds_, "error reading " + path_, kStateContent);
        line_ = tellLine_;
    }
    bool Line(std::string& line) {
        line.clear();
        int c = Get();
        if (c == EOF) return false;
        while (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            c = Get();
        }
        return true;
    }
    // The line the reader stands on (the line of the value read last).
    int64_t LineNumber() const { return line_; }
    [[noreturn]] void Fail(const std::string& what, int position) {
        ThrowFatal(ds_,
                   "error reading " + what + " in file " + path_ + " (position " + std::to_string(position) + ", line " +
                       std::to_string(line_) + ")",
                   kStateContent);
    }

private:
    // The word at the position (white space and line ends skipped), up to a blank or a label's "(";
    // where it stands set for the messages, the end of the file refused as unreadable.
    std::string Token(const teval::ValueRange& r, const std::string& what) {
        std::string token;
        int c = Get();
        while (c != EOF && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) c = Get();
        while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '(') {
            token += static_cast<char>(c);
            c = Get();
        }
        if (c != EOF) Unget(c);
        check_.At("line " + std::to_string(line_) + (what.empty() ? "" : ", " + what));
        if (token.empty()) check_.Unreadable(r.Item(), "(end of file)");
        return token;
    }
    int Get() {
        const int c = std::fgetc(f_);
        if (c == '\n') ++line_;
        return c;
    }
    void Unget(int c) {
        if (c == '\n') --line_;
        std::ungetc(c, f_);
    }
    std::FILE* f_;
    diagnostics_stream* ds_;
    const std::string& path_;
    teval::RangeCheck check_;
    int64_t line_;
    int64_t tellLine_;
};

// A reservoir's volume read from the state file (its label "reservoir r" in description TG code).
void CheckStoredVolume(diagnostics_stream* msg, int code, const SP_class& res, int r, double volume,
                       const std::string& path, int position, const char* what = "the volume") {
    // a lake above its top in a flood is a state the model writes itself; more than 0.5 m above its
    // spill level (or a negative volume) no run leaves behind
    const bool lake = res.IsLake() && res.Table().Count() > 0;
    const double highest = lake ? res.VolumeFromLevel(res.HighestOutsideLevel()) : 0.0;
    if (volume >= 0 && (!lake || volume <= highest)) return;
    std::string text;
    AppendFormatted(text,
                    "error reading reservoir state in file %s (position %d): %s %g m3 of \"reservoir %d\" "
                    "(reservoir %d of TG %d) ",
                    path.c_str(), position, what, volume, r, res.Code(), code);
    if (volume < 0)
        text += "is negative";
    else
        AppendFormatted(text,
                        "lies above %g m3, the volume of the lake 0.5 m above the level at which it spills (%g m "
                        "a.s.l.)",
                        highest, res.HighestOutsideLevel());
    ThrowFatal(msg, text, kStateContent);
}

// A running average of the state file that does not fit the control file's.
[[noreturn]] void RunningAverageMismatch(diagnostics_stream* msg, int code, const SP_class& res, int r,
                                         const std::string& path, int position, const std::string& what, double dt) {
    std::string text;
    AppendFormatted(text,
                    "error reading reservoir state in file %s (position %d): \"reservoir %d\" (reservoir %d of TG %d) "
                    "%s; the control file gives UseRunningAvg = %d h",
                    path.c_str(), position, r, res.Code(), code, what.c_str(), res.UseRunningAvg());
    if (res.UseRunningAvg() > 0)
        AppendFormatted(text, ", a window of %d volumes at steps of %g min", res.AverageWindow(dt), dt);
    ThrowFatal(msg, text, kStateContent);
}

void WriteValues(teval::StateBlockWriter& out, const std::vector<double>& v, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i) {
        AppendFormatted(out.Text(), "%.17g ", v[i]);
        out.Pass();
    }
}

}  // namespace

// ---- one description ------------------------------------------------------------------------------

void routingclass::FormatStorageContent(teval::StateBlockWriter& writer) const {
    const int T = tracerCount_;
    const int S = subIntervals_;
    const int grouped = counts_.ol + counts_.sumtrib;
    std::string& out = writer.Text();
    AppendFormatted(out, "%d (routing subbasin with tributaries", code_);
    for (int i = 1; i <= counts_.ol; ++i) AppendFormatted(out, " %d", channels_[static_cast<std::size_t>(i)].code);
    out += "\n";

    auto storageGroup = [&](int g, int L, const char* label, bool lineBetweenTracers) {
        for (int t = 0; t <= T; ++t) {
            AppendFormatted(out, "%d %d (tracer/flow index and %s)\n", t, g, label);
            const std::vector<double>& v = flows_->channelStorage[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
            for (int p = 1; p <= L; ++p) {
                AppendFormatted(out, "%.17g ", v[static_cast<std::size_t>(p)]);
                if (p % 10 == 0) {
                    out += "\n";
                    writer.Pass();
                }
            }
            if (lineBetweenTracers || t == T) out += "\n";
        }
    };
    // per sub-channel its outflows, then on the flood-plain share's line everything else the step
    // carries on: the last translation position, the flood plain's outflows and both storages'
    // concentrations (before the label, so that a reader that skips the rest of the line still works)
    auto subChannelGroup = [&](int m, int label) {
        const teval::routing::ChannelTable& tb = channels_[static_cast<std::size_t>(m)].table;
        for (int e = 1; e <= static_cast<int>(tb.subChannelCount); ++e) {
            const std::size_t ee = static_cast<std::size_t>(e);
            WriteValues(writer, tb.Qaus[ee], 1, static_cast<std::size_t>(S));
            AppendFormatted(out, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, e, S);
            AppendFormatted(out, "%.17g %d", tb.qvzuq[ee], tb.lastPosition[ee]);
            for (int k = 1; k <= S; ++k) {
                AppendFormatted(out, " %.17g", tb.QausFlood[ee][static_cast<std::size_t>(k)]);
                writer.Pass();
            }
            for (const auto* conc : {&tb.concMain, &tb.concFlood})
                for (int t = 1; t <= T; ++t)
                    for (int k = 1; k <= S; ++k) {
                        AppendFormatted(out, " %.17g", (*conc)[ee][static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]);
                        writer.Pass();
                    }
            AppendFormatted(out, " (wqtab[local tributary %d].qvzuq[subchannel %d])\n", label, e);
        }
    };

    for (int i = 1; i <= grouped; ++i) {
        const teval::routing::Channel& c = channels_[static_cast<std::size_t>(i)];
        const int L = S + c.table.elementCount;
        std::vector<int> codes = c.members;
        codes.push_back(c.code);
        for (int code : codes) {
            const int g = FlowIndexOf(code);
            storageGroup(g, L, "tributary subbasin", true);
            subChannelGroup(i, i);
            if (riverflowTable_) {
                const RiverExchangeRecord& r = riverflowTable_[g];
                for (int t = 0; t <= T && t < 10; ++t) AppendFormatted(out, "%.17g ", r.flow_mm[t]);
                AppendFormatted(out, "(riverflow_table[%d].flow_mm[%d])\n", g, T + 1);
                AppendFormatted(out, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", r.flowm3s, r.speed, g);
            }
        }
    }
    for (int k = 1; k <= counts_.zl; ++k) {
        const int m = grouped + k;
        const int g = subbasinCount_ + inflowCodes_[static_cast<std::size_t>(k)];
        storageGroup(g, S + channels_[static_cast<std::size_t>(m)].table.elementCount, "external inflow", false);
        subChannelGroup(m, k);
    }
    AppendFormatted(out, "%d (number of reservoirs)\n", counts_.sp);
    for (int r = 1; r <= counts_.sp; ++r) {
        const SP_class& res = *spObjects_[static_cast<std::size_t>(r - 1)];
        AppendFormatted(out, "%.17g ", res.Volume());
        for (int t = 1; t <= T; ++t) AppendFormatted(out, "%.17g ", res.Concentration(t));
        AppendFormatted(out, " (reservoir %d)\n", r);
        // a history shorter than its window (a run shorter than the window, or a reservoir whose
        // connection keeps none) gives its count behind the setting, so that a line cut short is told
        // from it
        const std::size_t held = res.VolumeHistory().size();
        if (res.UseRunningAvg() > 0 && held != static_cast<std::size_t>(res.AverageWindow(dt_)))
            AppendFormatted(out, "%d %zu (useRunningAvg reservoir %d)\n", res.UseRunningAvg(), held, r);
        else
            AppendFormatted(out, "%d (useRunningAvg reservoir %d)\n", res.UseRunningAvg(), r);
        if (res.UseRunningAvg() > 0) {
            for (double v : res.VolumeHistory()) {
                AppendFormatted(out, "%.17g ", v);
                writer.Pass();
            }
            out += "\n";
        }
    }
    out += "\n";
    writer.Pass();
}

void routingclass::ReadStorageContent(std::FILE* f, const std::string& path, int64_t& line) {
    const teval::routing::RoutingStateRanges& R = teval::routing::StateRanges();
    BlockReader in(f, msg, path, line);
    struct LineBack {
        BlockReader& in;
        int64_t& line;
        ~LineBack() { line = in.LineNumber(); }
    } lineBack{in, line};
    const int T = tracerCount_;
    const int S = subIntervals_;
    const int grouped = counts_.ol + counts_.sumtrib;
    int position = 1;
    // the water of the channels (tracers carry concentrations); an irrigated run may leave them below 0
    const bool irrigated = irrigationTable_ != nullptr;
    auto flow = [&](const teval::ValueRange& plain, const teval::ValueRange& withdrawn, const std::string& what) {
        return in.Number(irrigated ? withdrawn : plain, what + " of TG " + std::to_string(code_));
    };
    // a depth over the area of channel m, judged also by the discharge it makes
    auto channelFlow = [&](const teval::ValueRange& plain, const teval::ValueRange& withdrawn, const std::string& what,
                           int m) {
        const double v = flow(plain, withdrawn, what);
        const double area = channels_[static_cast<std::size_t>(m)].area;
        in.Take(teval::routing::MmToDischarge(v, area, dt_), R.channelDischarge, in.LineNumber(),
                what + " of TG " + std::to_string(code_) + " (" + teval::RangeNumber(v) + " mm per step over " +
                    teval::RangeNumber(area) + " km2)");
        return v;
    };
    if (in.Integer(R.subbasinCode) != code_) in.Fail("subbasin code", position);
    in.SkipLine();

    auto storageGroup = [&](int g, int L, int m) {
        for (int t = 0; t <= T; ++t) {
            ++position;
            if (in.Integer(R.tracerCode) != t) in.Fail("tracer code", position);
            if (in.Integer(R.flowIndex) != g) in.Fail("tributary index", position);
            in.SkipLine();
            std::vector<double>& v = flows_->channelStorage[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
            for (int p = 1; p <= L; ++p) {
                const std::string what = "channelStorage[" + std::to_string(t) + "][" + std::to_string(g) + "][" +
                                         std::to_string(p) + "]";
                v[static_cast<std::size_t>(p)] =
                    t == 0 ? channelFlow(R.storage, R.storageIrrigated, what, m) : in.Number(R.tracerLoad, what);
            }
        }
    };
    auto subChannelGroup = [&](int m) {
        teval::routing::ChannelTable& tb = channels_[static_cast<std::size_t>(m)].table;
        const int L = S + tb.elementCount;
        for (int e = 1; e <= static_cast<int>(tb.subChannelCount); ++e) {
            const std::size_t ee = static_cast<std::size_t>(e);
            const std::string sub = "[subchannel " + std::to_string(e) + "]";
            const std::string ofChannel = " of channel " + std::to_string(m);
            position += 2;
            for (int k = 1; k <= S; ++k)
                tb.Qaus[ee][static_cast<std::size_t>(k)] =
                    channelFlow(R.qaus, R.qausIrrigated, "Qaus" + sub + "[" + std::to_string(k) + "]" + ofChannel, m);
            in.SkipLine();
            tb.qvzuq[ee] = in.Number(R.qvzuq, "qvzuq" + sub + ofChannel);
            if (in.ValueFollows()) {
                const int last = in.Integer(R.lastPosition, "last translation position" + sub + ofChannel);
                if (last > L) in.Fail("last translation position", position);
                tb.lastPosition[ee] = last;
                for (int k = 1; k <= S; ++k)
                    tb.QausFlood[ee][static_cast<std::size_t>(k)] =
                        channelFlow(R.qausFlood, R.qausFloodIrrigated,
                                    "the flood-plain outflow " + sub + "[" + std::to_string(k) + "]" + ofChannel, m);
                for (auto* conc : {&tb.concMain, &tb.concFlood})
                    for (int t = 1; t <= T; ++t)
                        for (int k = 1; k <= S; ++k)
                            (*conc)[ee][static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
                                in.Number(R.concentration, "storage concentration" + sub + ofChannel);
            } else {
                // a block without them: the share of the flood plain in the outflows
                for (int k = 1; k <= S; ++k)
                    tb.QausFlood[ee][static_cast<std::size_t>(k)] = tb.qvzuq[ee] * tb.Qaus[ee][static_cast<std::size_t>(k)];
            }
            in.SkipLine();
        }
    };

    for (int i = 1; i <= grouped; ++i) {
        const teval::routing::Channel& c = channels_[static_cast<std::size_t>(i)];
        std::vector<int> codes = c.members;
        codes.push_back(c.code);
        for (int code : codes) {
            const int g = FlowIndexOf(code);
            storageGroup(g, S + c.table.elementCount, i);
            subChannelGroup(i);
            if (riverflowTable_) {
                position += 2;
                RiverExchangeRecord& r = riverflowTable_[g];
                const std::string row = "riverflow_table[" + std::to_string(g) + "]";
                for (int t = 0; t <= T; ++t) {
                    const double v = t == 0 ? channelFlow(R.flowMm, R.flowMmIrrigated, row + ".flow_mm[0]", i)
                                            : in.Number(R.flowMmTracer, row + ".flow_mm[" + std::to_string(t) + "]");
                    if (t < 10) r.flow_mm[t] = v;
                }
                in.SkipLine();
                r.flowm3s = flow(R.flowM3s, R.flowM3sIrrigated, row + ".flowm3s");
                r.speed = in.Number(R.speed, row + ".speed");
                in.SkipLine();
            }
        }
    }
    for (int k = 1; k <= counts_.zl; ++k) {
        const int m = grouped + k;
        storageGroup(subbasinCount_ + inflowCodes_[static_cast<std::size_t>(k)],
                     S + channels_[static_cast<std::size_t>(m)].table.elementCount, m);
        subChannelGroup(m);
    }
    if (in.Integer(R.reservoirs) != counts_.sp) in.Fail("reservoir code", position);
    in.SkipLine();
    for (int r = 1; r <= counts_.sp; ++r) {
        SP_class& res = *spObjects_[static_cast<std::size_t>(r - 1)];
        const std::string label = "\"reservoir " + std::to_string(r) + "\" (reservoir " + std::to_string(res.Code()) +
                                  " of TG " + std::to_string(code_) + ")";
        const double volume = in.Number(R.volume, label);
        CheckStoredVolume(msg, code_, res, r, volume, path, position);
        res.SetVolume(volume);
        for (int t = 1; t <= T; ++t) res.SetConcentration(t, in.Number(R.reservoirConcentration, label));
        in.SkipLine();
        const long at = in.Tell();
        std::string text;
        if (in.Line(text) && text.find("useRunningAvg") != std::string::npos) {
            const int64_t settingLine = in.LineNumber() - 1;
            // the setting, and the count of a history shorter than its window when one follows before
            // the label
            const std::vector<std::string> words = SplitWords(text.substr(0, text.find('(')), " \t\r");
            long setting = 0, written = -1;
            for (std::size_t w = 0; w < words.size() && w < 2; ++w) {
                const teval::ValueRange& range = w == 0 ? R.useRunningAvg : R.historyCount;
                (w == 0 ? setting : written) = static_cast<long>(in.Whole(words[w], range, settingLine, label));
            }
            if (words.empty() || words.size() > 2)
                in.Unreadable(R.useRunningAvg, settingLine, label, text.substr(0, text.find('(')));
            if (setting != res.UseRunningAvg())
                RunningAverageMismatch(msg, code_, res, r, path, position,
                                       "was written with UseRunningAvg = " + std::to_string(setting) + " h", dt_);
            if (setting > 0) {
                // the history read replaces the one the set-up began with the start volume
                std::string values;
                in.Line(values);
                const int64_t historyLine = in.LineNumber() - 1;
                std::deque<double> history;
                for (const std::string& word : SplitWords(values, " \t\r")) {
                    double v = 0;
                    if (!ParseDoubleWord(word, v)) in.Unreadable(R.history, historyLine, label, word);
                    in.Take(v, R.history, historyLine, label);
                    // the rule runs on the mean of these volumes
                    CheckStoredVolume(msg, code_, res, r, v, path, position, "the running-average volume");
                    history.push_back(v);
                }
                // the rule averages over the window: a history of another length is not this run's
                const long window = res.AverageWindow(dt_);
                const long count = static_cast<long>(history.size());
                const std::string held = "holds " + std::to_string(count) + " running-average volumes";
                if (written > window)
                    RunningAverageMismatch(msg, code_, res, r, path, position,
                                           "was written with " + std::to_string(written) + " running-average volumes",
                                           dt_);
                if (written >= 0 && count != written)
                    RunningAverageMismatch(msg, code_, res, r, path, position,
                                           held + " where " + std::to_string(written) + " were written", dt_);
                if (written < 0 && count != window)
                    RunningAverageMismatch(msg, code_, res, r, path, position, held, dt_);
                res.VolumeHistory() = std::move(history);
            } else if (written > 0) {
                in.Fail("useRunningAvg", position);
            }
        } else {
            // a block written without the running-average lines
            in.Seek(at);
        }
        // levels, connections and ponding go on from the volume read
        res.SetLakeLevel(res.Volume());
    }
}

// ---- the routing model --------------------------------------------------------------------------

void abflussmodellklasse::ReadStorageFile(const std::string& name, int mode) {
    ReadStorageBlock(name, mode);
    // process 0 set the lakes' ponds and concentrations from the volumes read: the processes that own
    // the cells take them, or the next step gathers the set-up's V0 and C0 back from their stacks
    if (mode != 0 && mode != 2 && mode != 4 && lakeGridsSet && lakeModel != 0 && routingActive > 0 &&
        pondingIndex > 0 && lakeCodesIndex > 0) {
        MPIScatterRegionCells(pondingIndex, lakeCodesIndex, lakeCellsPerProcess.data());
        LakeTracersToStacks();
    }
}

namespace {
// What a line behind the descriptions' blocks carries, by its label; "" for none of them.
std::string CarriedWater(const std::string& text) {
    if (text.find(teval::kOwedWaterLabel) != std::string::npos) return "the water a reach owes";
    if (text.find(teval::kOnWayWaterLabel) != std::string::npos) return "the water on its way to an internal inflow";
    return "";
}

// A line of a reach's water or of water on its way outside the block's lines of them, which begin at
// line first.
[[noreturn]] void MisplacedDebt(diagnostics_stream* msg, const std::string& path, int64_t line, const std::string& text,
                                int64_t first) {
    ThrowFatal(msg,
               "error in the block [routing_model] of the storage content file " + path + ", line " +
                   std::to_string(line) + ": " + teval::QuotedStateLine(text) + " is a line of " + CarriedWater(text) +
                   " outside the block's lines of them, where no reader takes it: they stand at the end of the block "
                   "[routing_model], after its descriptions' blocks (line " +
                   std::to_string(first) + ")",
               kStateContent);
}

bool BlankLine(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }
// A block's head: a name in brackets alone on its line.
bool BlockHeadLine(const std::string& line) {
    const std::size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t\r");
    return b != std::string::npos && line[b] == '[' && line[e] == ']' && line.find(' ', b) > e;
}
}  // namespace

void abflussmodellklasse::ReadStorageBlock(const std::string& name, int mode) {
    if (method == 0 || Rank != 0) return;
    if (name.size() > kLongestName)
        ThrowFatal(msg, "the name of the storage content file is longer than 2400 characters: " + name, 17);
    storageFileName = name;
    std::string path = name;
    MakeFullPath(InputDirectory, path);
    if (mode == 0 || mode == 2 || mode == 4) return;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) ThrowFatal(msg, "error opening storage content file " + path, kStateOpen);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    int64_t lineNumber = 1;
    BlockReader in(f, msg, path, lineNumber);
    std::string line;
    bool found = false;
    std::vector<std::pair<int64_t, std::string>> owedBefore;
    while (!found && in.Line(line)) {
        found = line.find("routing_model") != std::string::npos;
        if (!found && !CarriedWater(line).empty()) owedBefore.emplace_back(in.LineNumber() - 1, line);
    }
    if (!found) ThrowFatal(msg, "error looking for the section routing_model in " + path, kStateContent);
    lineNumber = in.LineNumber();
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadStorageContent(f, path, lineNumber);
    const int64_t owedLine = ReadCarriedWater(f, path, lineNumber);
    if (!owedBefore.empty()) MisplacedDebt(msg, path, owedBefore.front().first, owedBefore.front().second, owedLine);
}

int64_t abflussmodellklasse::ReadCarriedWater(std::FILE* f, const std::string& path, int64_t line) {
    const teval::routing::RoutingStateRanges& R = teval::routing::StateRanges();
    BlockReader in(f, msg, path, line);
    std::fill(flows.debt.begin(), flows.debt.end(), 0.0);
    // a file without lines of the water on its way (one written before they were) has none
    std::vector<int64_t> onWayGiven(inflowsFedLate.size(), 0);
    for (int c : inflowsFedLate) {
        const std::size_t slot = static_cast<std::size_t>(ZoneCount + c);
        for (std::vector<double>& r : flows.routedFlow)
            if (slot < r.size()) r[slot] = 0;
    }
    const std::string place = "error in the block [routing_model] of the storage content file " + path + ", line ";
    // the lines of the reaches that owe water and of the water on its way follow the empty line that
    // closes the descriptions' blocks, up to the empty line that closes the routing block; a file
    // without them (a run that ended owing nothing, without inflows fed late) closes it at once
    std::string text;
    bool read = in.Line(text);
    if (read && BlankLine(text)) read = in.Line(text);
    const int64_t first = in.LineNumber() - (read ? 1 : 0);
    std::vector<int64_t> given(flows.debt.size(), 0);
    // "c q c1 .. cT": the inflow, the discharge its abstraction gave in the last step and the
    // concentrations it gave them with, as the slot of the inflow holds them
    auto onWay = [&](const std::vector<std::string>& words, const std::string& row, int64_t at_line) {
        const std::string at = place + std::to_string(at_line) + ": ";
        const std::string what = "an internal inflow with water on its way";
        if (words.empty()) in.Unreadable(R.onWayInflow, at_line, what, row);
        const long long c = in.Whole(words[0], R.onWayInflow, at_line, what);
        const auto late = std::find(inflowsFedLate.begin(), inflowsFedLate.end(), c);
        if (late == inflowsFedLate.end()) {
            std::string fed;
            for (int code : inflowsFedLate) fed += (fed.empty() ? "" : ", ") + std::to_string(code);
            ThrowFatal(msg,
                       at + "water is on its way to inflow " + words[0] + ", but inflow " + words[0] +
                           " of this run is no internal inflow fed from a description listed after its own (such "
                           "inflows: " + (fed.empty() ? std::string("none") : fed) + "): no inflow would take it",
                       kStateContent);
        }
        const std::size_t k = static_cast<std::size_t>(late - inflowsFedLate.begin());
        if (onWayGiven[k] != 0)
            ThrowFatal(msg,
                       at + "water is on its way to inflow " + words[0] + " on line " + std::to_string(onWayGiven[k]) +
                           " already, whose amount this line would replace",
                       kStateContent);
        onWayGiven[k] = at_line;
        const std::size_t T = flows.routedFlow.size() - 1;
        if (words.size() != T + 2)
            ThrowFatal(msg,
                       at + "the water on its way to inflow " + words[0] + " is given with " +
                           std::to_string(words.size()) + " numbers, where the inflow, its discharge and the "
                           "concentrations of the run's " + std::to_string(T) + " tracers are " + std::to_string(T + 2),
                       kStateContent);
        const std::size_t slot = static_cast<std::size_t>(ZoneCount + c);
        for (std::size_t t = 0; t <= T; ++t) {
            const teval::ValueRange& range = t == 0 ? R.onWay : R.onWayConcentration;
            const std::string item = t == 0 ? "the water on its way to inflow " + words[0]
                                            : "tracer " + std::to_string(t) + " of the water on its way to inflow " +
                                                  words[0];
            double v = 0;
            if (!ParseDoubleWord(words[t + 1], v)) in.Unreadable(range, at_line, item, words[t + 1]);
            flows.routedFlow[t][slot] = in.Take(v, range, at_line, item);
        }
    };
    for (; read && !BlankLine(text) && !BlockHeadLine(text); read = in.Line(text)) {
        const int64_t at_line = in.LineNumber() - 1;
        if (CarriedWater(text).empty())
            ThrowFatal(msg,
                       place + std::to_string(at_line) + ": " + teval::QuotedStateLine(text) +
                           " stands where the lines of the water the reaches owe and of the water on its way to "
                           "internal inflows stand, after the descriptions' blocks, without their labels \"" +
                           teval::kOwedWaterLabel + "g, mm per step)\" and \"" + teval::kOnWayWaterLabel +
                           "c, m3/s ...)\": no reader takes it, and the water it holds would be given a second time",
                       kStateContent);
        const std::vector<std::string> words = SplitWords(text.substr(0, text.find('(')), " \t\r");
        if (text.find(teval::kOnWayWaterLabel) != std::string::npos) {
            onWay(words, text, at_line);
            continue;
        }
        double mm = 0;
        if (words.size() != 2) in.Unreadable(R.owedReach, at_line, "a reach that owes water", text);
        const long long g = in.Whole(words[0], R.owedReach, at_line, "a reach that owes water");
        if (!ParseDoubleWord(words[1], mm)) in.Unreadable(R.owed, at_line, "the water reach " + words[0] + " owes", words[1]);
        if (g < 1 || g >= static_cast<long long>(flows.debt.size()))
            ThrowFatal(msg,
                       place + std::to_string(at_line) + ": reach " + words[0] + " owes water, but the run's subbasins are 1 to " +
                           std::to_string(flows.debt.size() - 1),
                       kStateContent);
        const std::size_t reach = static_cast<std::size_t>(g);
        if (given[reach] != 0)
            ThrowFatal(msg,
                       place + std::to_string(at_line) + ": reach " + words[0] + " owes water on line " +
                           std::to_string(given[reach]) + " already, whose amount this line would replace",
                       kStateContent);
        given[reach] = at_line;
        flows.debt[reach] = in.Take(mm, R.owed, at_line, "the water reach " + words[0] + " owes");
    }
    // a line of a reach's water or of water on its way anywhere after them is read by no one
    for (; read; read = in.Line(text))
        if (!CarriedWater(text).empty()) MisplacedDebt(msg, path, in.LineNumber() - 1, text, first);
    return first;
}

void abflussmodellklasse::WriteStorageFile() {
    if (method == 0 || Rank != 0) return;
    std::string path = storageFileName.empty() ? std::string("storage.ftz") : storageFileName;
    MakeFullPath(OutputDirectory, path);
    // once only, also when the write fails and the release runs again
    stateBlockWritten = true;
    teval::StateBlockWriter writer(msg, path, false);
    std::string& text = writer.Text();
    text = "[routing_model]\n";
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->FormatStorageContent(writer);
    for (std::size_t g = 1; g < flows.debt.size(); ++g)
        if (flows.debt[g] > 0) AppendFormatted(text, "%zu %.17g %s%zu, mm per step)\n", g, flows.debt[g], teval::kOwedWaterLabel, g);
    // every inflow fed late, also with nothing on its way: its concentrations go on too
    const std::vector<std::vector<double>>& rf = flows.routedFlow;
    for (int c : inflowsFedLate) {
        const std::size_t slot = static_cast<std::size_t>(ZoneCount + c);
        if (rf.empty() || slot >= rf[0].size()) continue;
        AppendFormatted(text, "%d", c);
        for (const std::vector<double>& r : rf) AppendFormatted(text, " %.17g", r[slot]);
        AppendFormatted(text, " %s%d, m3/s", teval::kOnWayWaterLabel, c);
        if (rf.size() > 1) AppendFormatted(text, ", then the concentrations of tracers 1 to %zu", rf.size() - 1);
        text += ")\n";
    }
    text += "\n";
    writer.Close();
}

void abflussmodellklasse::StorageFileMismatch(const std::string& text, double control, double stored) {
    if (msg)
        *msg << "FATAL: error in storage file content reading " << text << ":\nvalue in actual control is:   " << control
             << "\nbut value in storage file is: " << stored << "\nTeval throws..."
             << "[end-entry]";
    throw ModelError(kStateMismatch);
}
