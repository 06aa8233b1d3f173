// The routing's block of the state file: what every description's channels, river records and
// reservoirs hold at the end of a run, read back at the start of the next so that the run continues
// bit for bit. The routing block begins the file; the soil and the models after it append theirs.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/errors.h"
#include "framework/zonalstatistic.h"
#include "routing/abflussmodell.h"
#include "routing/routingclass.h"
#include "submodel/stateblock.h"

namespace {

constexpr int kStateOpen = 64;
constexpr int kStateContent = 71;
constexpr int kStateMismatch = 72;
constexpr std::size_t kLongestName = 2400;

// Reads the block as the fscanf of "%d" and "%lf" would, value by value across lines, but refuses
// what is not a number; positions in messages are those of the block's running count.
class BlockReader {
public:
    BlockReader(std::FILE* f, diagnostics_stream* ds, const std::string& path) : f_(f), ds_(ds), path_(path) {}

    double Number(const char* label, int position) {
        std::string token;
        int c = std::fgetc(f_);
        while (c != EOF && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) c = std::fgetc(f_);
        while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '(') {
            token += static_cast<char>(c);
            c = std::fgetc(f_);
        }
        if (c != EOF) std::ungetc(c, f_);
        const char* begin = token.c_str();
        char* end = nullptr;
        const double v = token.empty() ? 0.0 : std::strtod(begin, &end);
        if (token.empty() || end != begin + token.size() || !std::isfinite(v)) Fail(label, position);
        return v;
    }
    int Integer(const char* label, int position) {
        const double v = Number(label, position);
        if (v != std::floor(v) || std::fabs(v) > std::numeric_limits<int>::max()) Fail(label, position);
        return static_cast<int>(v);
    }
    void SkipLine() {
        int c = std::fgetc(f_);
        while (c != EOF && c != '\n') c = std::fgetc(f_);
    }
    // Whether a further value stands on the current line before its label.
    bool ValueFollows() {
        int c = std::fgetc(f_);
        while (c == ' ' || c == '\t') c = std::fgetc(f_);
        if (c != EOF) std::ungetc(c, f_);
        return c != EOF && c != '(' && c != '\n' && c != '\r';
    }
    long Tell() { return std::ftell(f_); }
    void Seek(long at) {
        if (at < 0 || std::fseek(f_, at, SEEK_SET) != 0) ThrowFatal(ds_, "error reading " + path_, kStateContent);
    }
    bool Line(std::string& line) {
        line.clear();
        int c = std::fgetc(f_);
        if (c == EOF) return false;
        while (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            c = std::fgetc(f_);
        }
        return true;
    }
    [[noreturn]] void Fail(const std::string& what, int position) {
        ThrowFatal(ds_, "error reading " + what + " in file " + path_ + " (position " + std::to_string(position) + ")",
                   kStateContent);
    }

private:
    std::FILE* f_;
    diagnostics_stream* ds_;
    const std::string& path_;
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

void WriteValues(std::string& out, const std::vector<double>& v, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i) AppendFormatted(out, "%.17g ", v[i]);
}

}  // namespace

// ---- one description ------------------------------------------------------------------------------

std::string routingclass::FormatStorageContent() const {
    const int T = tracerCount_;
    const int S = subIntervals_;
    const int grouped = counts_.ol + counts_.sumtrib;
    std::string out;
    AppendFormatted(out, "%d (routing subbasin with tributaries", code_);
    for (int i = 1; i <= counts_.ol; ++i) AppendFormatted(out, " %d", channels_[static_cast<std::size_t>(i)].code);
    out += "\n";

    auto storageGroup = [&](int g, int L, const char* label, bool lineBetweenTracers) {
        for (int t = 0; t <= T; ++t) {
            AppendFormatted(out, "%d %d (tracer/flow index and %s)\n", t, g, label);
            const std::vector<double>& v = flows_->channelStorage[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
            for (int p = 1; p <= L; ++p) {
                AppendFormatted(out, "%.17g ", v[static_cast<std::size_t>(p)]);
                if (p % 10 == 0) out += "\n";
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
            WriteValues(out, tb.Qaus[ee], 1, static_cast<std::size_t>(S));
            AppendFormatted(out, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, e, S);
            AppendFormatted(out, "%.17g %d", tb.qvzuq[ee], tb.lastPosition[ee]);
            for (int k = 1; k <= S; ++k) AppendFormatted(out, " %.17g", tb.QausFlood[ee][static_cast<std::size_t>(k)]);
            for (const auto* conc : {&tb.concMain, &tb.concFlood})
                for (int t = 1; t <= T; ++t)
                    for (int k = 1; k <= S; ++k)
                        AppendFormatted(out, " %.17g", (*conc)[ee][static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]);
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
        AppendFormatted(out, "%d (useRunningAvg reservoir %d)\n", res.UseRunningAvg(), r);
        if (res.UseRunningAvg() > 0) {
            for (double v : res.VolumeHistory()) AppendFormatted(out, "%.17g ", v);
            out += "\n";
        }
    }
    out += "\n";
    return out;
}

void routingclass::WriteStorageContent(std::FILE* f) {
    const std::string text = FormatStorageContent();
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
        ThrowFatal(msg, std::string("write error in storage content file (") + std::strerror(errno) + ")",
                   errcode::WriteError);
}

void routingclass::ReadStorageContent(std::FILE* f, const std::string& path) {
    BlockReader in(f, msg, path);
    const int T = tracerCount_;
    const int S = subIntervals_;
    const int grouped = counts_.ol + counts_.sumtrib;
    int position = 1;
    // the water of the channels (tracers carry concentrations)
    auto flow = [&](double value, const std::string& item, const char* unit) {
        if (!teval::StoredFlowFits(value))
            teval::RefuseStoredFlow(msg, item + " of TG " + std::to_string(code_), unit, value,
                                    "\nin the block [routing_model] of the storage content file " + path +
                                        ", position " + std::to_string(position));
    };
    if (in.Integer("subbasin code", position) != code_) in.Fail("subbasin code", position);
    in.SkipLine();

    auto storageGroup = [&](int g, int L) {
        for (int t = 0; t <= T; ++t) {
            ++position;
            if (in.Integer("tracer code", position) != t) in.Fail("tracer code", position);
            if (in.Integer("tributary index", position) != g) in.Fail("tributary index", position);
            in.SkipLine();
            std::vector<double>& v = flows_->channelStorage[static_cast<std::size_t>(t)][static_cast<std::size_t>(g)];
            for (int p = 1; p <= L; ++p) {
                v[static_cast<std::size_t>(p)] = in.Number("channel storage", position);
                if (t == 0)
                    flow(v[static_cast<std::size_t>(p)],
                         "channelStorage[0][" + std::to_string(g) + "][" + std::to_string(p) + "]", "mm per step");
            }
        }
    };
    auto subChannelGroup = [&](int m) {
        teval::routing::ChannelTable& tb = channels_[static_cast<std::size_t>(m)].table;
        const int L = S + tb.elementCount;
        for (int e = 1; e <= static_cast<int>(tb.subChannelCount); ++e) {
            const std::size_t ee = static_cast<std::size_t>(e);
            position += 2;
            for (int k = 1; k <= S; ++k) {
                tb.Qaus[ee][static_cast<std::size_t>(k)] = in.Number("Qaus", position);
                flow(tb.Qaus[ee][static_cast<std::size_t>(k)],
                     "Qaus[subchannel " + std::to_string(e) + "][" + std::to_string(k) + "] of channel " +
                         std::to_string(m),
                     "mm per step");
            }
            in.SkipLine();
            tb.qvzuq[ee] = in.Number("qvzuq", position);
            if (in.ValueFollows()) {
                const int last = in.Integer("last translation position", position);
                if (last < 0 || last > L) in.Fail("last translation position", position);
                tb.lastPosition[ee] = last;
                for (int k = 1; k <= S; ++k) {
                    tb.QausFlood[ee][static_cast<std::size_t>(k)] = in.Number("flood-plain outflow", position);
                    flow(tb.QausFlood[ee][static_cast<std::size_t>(k)],
                         "the flood-plain outflow [subchannel " + std::to_string(e) + "][" + std::to_string(k) +
                             "] of channel " + std::to_string(m),
                         "mm per step");
                }
                for (auto* conc : {&tb.concMain, &tb.concFlood})
                    for (int t = 1; t <= T; ++t)
                        for (int k = 1; k <= S; ++k)
                            (*conc)[ee][static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
                                in.Number("storage concentration", position);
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
            storageGroup(g, S + c.table.elementCount);
            subChannelGroup(i);
            if (riverflowTable_) {
                position += 2;
                RiverExchangeRecord& r = riverflowTable_[g];
                for (int t = 0; t <= T; ++t) {
                    const double v = in.Number("riverflow_table flow_mm", position);
                    if (t == 0) flow(v, "riverflow_table[" + std::to_string(g) + "].flow_mm[0]", "mm per step");
                    if (t < 10) r.flow_mm[t] = v;
                }
                in.SkipLine();
                r.flowm3s = in.Number("riverflow_table flowm3s", position);
                flow(r.flowm3s, "riverflow_table[" + std::to_string(g) + "].flowm3s", "m3/s");
                r.speed = in.Number("riverflow_table speed", position);
                in.SkipLine();
            }
        }
    }
    for (int k = 1; k <= counts_.zl; ++k) {
        const int m = grouped + k;
        storageGroup(subbasinCount_ + inflowCodes_[static_cast<std::size_t>(k)],
                     S + channels_[static_cast<std::size_t>(m)].table.elementCount);
        subChannelGroup(m);
    }
    if (in.Integer("reservoir code", position) != counts_.sp) in.Fail("reservoir code", position);
    in.SkipLine();
    for (int r = 1; r <= counts_.sp; ++r) {
        SP_class& res = *spObjects_[static_cast<std::size_t>(r - 1)];
        const std::string label = "reservoir state of \"reservoir " + std::to_string(r) + "\" (reservoir " +
                                  std::to_string(res.Code()) + " of TG " + std::to_string(code_) + ")";
        const double volume = in.Number(label.c_str(), position);
        CheckStoredVolume(msg, code_, res, r, volume, path, position);
        res.SetVolume(volume);
        for (int t = 1; t <= T; ++t) res.SetConcentration(t, in.Number(label.c_str(), position));
        in.SkipLine();
        const long at = in.Tell();
        std::string line;
        if (in.Line(line) && line.find("useRunningAvg") != std::string::npos) {
            char* end = nullptr;
            const long setting = std::strtol(line.c_str(), &end, 10);
            if (end == line.c_str() || setting < 0 || setting > std::numeric_limits<int>::max())
                in.Fail("useRunningAvg", position);
            res.SetUseRunningAvg(static_cast<int>(setting));
            if (setting > 0) {
                // the history read replaces the one the set-up began with the start volume
                std::string values;
                in.Line(values);
                std::deque<double> history;
                const char* p = values.c_str();
                for (;;) {
                    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
                    if (!*p) break;
                    char* e = nullptr;
                    const double v = std::strtod(p, &e);
                    if (e == p || !std::isfinite(v)) in.Fail("volume history of " + label, position);
                    // the rule runs on the mean of these volumes
                    CheckStoredVolume(msg, code_, res, r, v, path, position, "the running-average volume");
                    history.push_back(v);
                    p = e;
                }
                res.VolumeHistory() = std::move(history);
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
    BlockReader in(f, msg, path);
    std::string line;
    bool found = false;
    while (!found && in.Line(line)) found = line.find("routing_model") != std::string::npos;
    if (!found) ThrowFatal(msg, "error looking for the section routing_model in " + path, kStateContent);
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadStorageContent(f, path);
}

void abflussmodellklasse::WriteStorageFile() {
    if (method == 0 || Rank != 0) return;
    std::string path = storageFileName.empty() ? std::string("storage.ftz") : storageFileName;
    MakeFullPath(OutputDirectory, path);
    std::string text = "[routing_model]\n";
    for (std::size_t d = 1; d < descriptions.size(); ++d) text += descriptions[d]->FormatStorageContent();
    text += "\n";
    // once only, also when the write fails and the release runs again
    stateBlockWritten = true;
    teval::WriteStateBlockText(msg, path, false, text);
}

void abflussmodellklasse::StorageFileMismatch(const std::string& text, double control, double stored) {
    if (msg)
        *msg << "FATAL: error in storage file content reading " << text << ":\nvalue in actual control is:   " << control
             << "\nbut value in storage file is: " << stored << "\nTeval throws..."
             << "[end-entry]";
    throw ModelError(kStateMismatch);
}
