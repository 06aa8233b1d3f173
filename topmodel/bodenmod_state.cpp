// The soil model's block of the state file: the flow-time queues and the routed direct runoff of
// every subbasin, with the subbasin codes and parameters that a restart must share. Queues and
// direct runoff carry all digits, so that a restart continues with the very values the run ended
// with; the deficit is derived again from the deficit grid and the delayed baseflow starts anew.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/textfile.h"
#include "submodel/stateblock.h"
#include "topmodel/bodenmod.h"
#include "topmodel/ranges.h"

namespace {
constexpr int kStorageMismatch = 71;
}  // namespace

namespace teval::topmodel {

// The soil model's block of the state file. The set-up it repeats is compared with the control file
// (a difference is refused with its own message); the flows keep the bounds of every block's flows.
struct SoilStateBlockRanges : RangeTable {
    SoilStateBlockRanges()
        : RangeTable("state file, block [soil_model]", kStorageMismatch,
                     "The block of tevalvco64's soil model; the subbasins, the zone counts and the parameter rows "
                     "must equal what the control file gives.") {}
    ValueRange count{*this, "number of subbasins", "", AnyNumber().Whole()};
    ValueRange code{*this, "subbasin code", "", Identifier().Whole()};
    // the parameter rows, as converted when read from the control file
    ValueRange m{*this, "m", "mm", AnyNumber()};
    ValueRange Tkorr{*this, "Tkorr", "", AnyNumber()};
    ValueRange Kkorr{*this, "Kkorr", "", AnyNumber()};
    ValueRange kQD{*this, "k_ELS_QD", "min", AnyNumber()};
    ValueRange SHmax{*this, "SD_QI_lim", "mm", AnyNumber()};
    ValueRange kQI{*this, "k_ELS_QI", "", AnyNumber()};
    ValueRange SUZini{*this, "anffuell", "mm", AnyNumber()};
    ValueRange SDini{*this, "anfdefi", "", AnyNumber()};
    ValueRange Pgrenz{*this, "Pgrenz", "mm per step", AnyNumber()};
    ValueRange Rrueck{*this, "rueck", "", AnyNumber()};
    ValueRange QDsnow{*this, "SR_Anteil", "", AnyNumber()};
    ValueRange zone{*this, "actual zone", "", AnyNumber().Whole()};
    ValueRange zoneCount{*this, "maxzeit of actual subbasin", "", AnyNumber().Whole()};
    // a flow-time zone's record
    ValueRange n{*this, "zoneFZT.n", "", AtLeast(0)};
    ValueRange sx{*this, "zoneFZT.sx", "", AnyNumber()};
    // 0 in the one zone of a basin without flow times
    ValueRange zonenwert{*this, "zoneFZT.zonenwert", "", AtLeast(0)};
    ValueRange rel{*this, "zoneFZT.rel", "", Closed(0, 1)};
    ValueRange relCellSum{*this, "zoneFZT.RelCellSum", "", AtLeast(0)};
    // the water the record carries on to the outlet
    ValueRange queued{*this, "zoneFZT.sx / RelCellSum", "mm per step", Closed(kLowestStoredFlow, kHighestStoredRunoff)};
    ValueRange QD{*this, "QD", "mm per step", Closed(kLowestStoredFlow, kHighestStoredRunoff)};
};

namespace {
const SoilStateBlockRanges& SoilStateBlockRange() {
    static const SoilStateBlockRanges r;
    return r;
}
}  // namespace

const RangeTable& SoilStateBlockRangeTable() { return SoilStateBlockRange(); }

}  // namespace teval::topmodel

namespace {

constexpr int kOpenForWriting = 15;
constexpr int kCloseFailed = 16;
constexpr int kNoStorageFile = 64;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

using Ranges = teval::topmodel::SoilStateBlockRanges;

struct ParameterRow {
    const std::vector<double> TopmodelSubbasinParameters::*values;
    const teval::ValueRange Ranges::*range;  // its item is the name a mismatch gives
    const char* comment;                     // what follows the values in the block
};
const ParameterRow kRows[11] = {
    {&TopmodelSubbasinParameters::m, &Ranges::m, "(m:\trecession constant)\n"},
    {&TopmodelSubbasinParameters::Tkorr, &Ranges::Tkorr, "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
    {&TopmodelSubbasinParameters::Kkorr, &Ranges::Kkorr, "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
    {&TopmodelSubbasinParameters::kELSQD, &Ranges::kQD, "(k_ELS_QD:\trecession constant surface flow)\n"},
    {&TopmodelSubbasinParameters::SHmax, &Ranges::SHmax, "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
    {&TopmodelSubbasinParameters::kELSQI, &Ranges::kQI, "(k_ELS_QI:\trecession constant interflow)\n"},
    {&TopmodelSubbasinParameters::SUZini, &Ranges::SUZini, "(anffuell:\tinitial interflow storage content)\n"},
    {&TopmodelSubbasinParameters::SDini, &Ranges::SDini, "(anfdefi:\tinitial saturation deficit)\n"},
    {&TopmodelSubbasinParameters::Pgrenz, &Ranges::Pgrenz,
     "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"},
    {&TopmodelSubbasinParameters::Rrueck, &Ranges::Rrueck,
     "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
    {&TopmodelSubbasinParameters::QDsnow, &Ranges::QDsnow, "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"}};

}  // namespace

void bodenmodellklasse::WriteStorageFile() {
    const int n = subbasinCount;
    std::string s;
    s.reserve(4096);
    s += "[soil_model]\n";
    AppendFormat(s, "%d (number of subasins)\n", n);
    for (int i = 1; i <= n; ++i) AppendFormat(s, "%.0f\t", subbasins[At(i)].zonenwert);
    s += "(code)\n";
    for (const ParameterRow& row : kRows) {
        const std::vector<double>& v = par.*row.values;
        for (int i = 1; i <= n; ++i) AppendFormat(s, "%g\t", v[At(i)]);
        s += row.comment;
    }
    for (int i = 1; i <= n; ++i) {
        const int zones = static_cast<int>(maxzeit[At(i)]);
        AppendFormat(s, "%d %d (zone %d and maxzeit)\n", i, zones, i);
        for (int z = 1; z <= zones; ++z) {
            const FlowTimeZoneRecord& q = queues[At(i)][At(z)];
            AppendFormat(s, "%.17g %.17g %.17g %.17g %.17g (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n", q.n, q.sx,
                         q.zonenwert, q.rel, q.RelCellSum);
        }
        AppendFormat(s, "%.17g (QD[%d])\n", QD[At(i)], i);
    }
    s += "\n";

    std::string path = storageFile;
    MakeFullPath(OutputDirectory, path);
    teval::SigintGuard quiet;
    // the routing block begins the file when there is one; else this block does
    std::FILE* f = std::fopen(path.c_str(), stateFileBegun ? "a" : "w");
    if (!f)
        ThrowFatal(msg, "error opening storage content file " + path + " for writing (" + std::strerror(errno) + ")",
                   kOpenForWriting);
    // what the buffer still holds is written by the close: its failure is the close's
    const bool written = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    const int err = errno;
    if (!written) {
        std::fclose(f);
        ThrowFatal(msg, "write error in storage content file " + path + " (" + std::strerror(err) + ")",
                   errcode::WriteError);
    }
    if (std::fclose(f) != 0)
        ThrowFatal(msg, "error closing storage content file " + path + " (" + std::strerror(errno) + ")", kCloseFailed);
}

std::string bodenmodellklasse::BlockPlace() const {
    // only while the block is read
    return blockText.empty() ? std::string() : teval::StateBlockPlace("soil_model", blockPath, blockText, blockPos);
}

void bodenmodellklasse::StorageFileMismatch(const std::string& label, double control, double stored) {
    if (msg)
        *msg << "FATAL: error in storage file content reading " << label
             << ":\nvalue in actual control is:   " << control << "\nbut value in storage file is: " << stored
             << BlockPlace() << "\nTeval throws..."
             << "[end-entry]";
    throw ModelError(kStorageMismatch);
}

// The next number of the current line from the cursor (a short line is never completed from the next
// one), judged by its declaration; false when there is none. where: the subbasin and zone it belongs to.
bool bodenmodellklasse::NextStoredNumber(const teval::ValueRange& range, double& v, const std::string& where) {
    std::size_t& pos = blockPos;
    const std::string& text = blockText;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
    if (pos >= text.size() || text[pos] == '\n') return false;
    std::size_t used = 0;
    if (range.IsWhole()) {
        // by the one rule for whole numbers: a number that is no whole one is refused naming why
        int whole = 0;
        WholeNumberFault fault = WholeNumberFault::None;
        used = WholeNumberValue(text.c_str() + pos, whole, "", &fault);
        if (used == 0 && fault != WholeNumberFault::NoNumber) {
            teval::RangeCheck check(msg, "storage content file " + blockPath, kStorageMismatch);
            check.At("block [soil_model], line " + std::to_string(BlockLine(pos)) +
                     (where.empty() ? "" : ", " + where));
            check.NotWhole(range, WordAt(text.c_str() + pos), fault);
        }
        v = whole;
    } else {
        used = LeadingFiniteReal(text.c_str() + pos, v);
    }
    if (used == 0) return false;
    JudgeStoredValue(range, v, pos, where);
    pos += used;
    return true;
}

long long bodenmodellklasse::BlockLine(std::size_t pos) const {
    const std::size_t end = std::min(pos, blockText.size());
    return 1 + std::count(blockText.begin(), blockText.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

void bodenmodellklasse::JudgeStoredValue(const teval::ValueRange& range, double v, std::size_t pos,
                                         const std::string& where) {
    if (range.Accepts(v) && range.IsUsual(v)) return;
    // the line is counted only for a value that needs it
    teval::RangeCheck check(msg, "storage content file " + blockPath, kStorageMismatch);
    check.At("block [soil_model], line " + std::to_string(BlockLine(pos)) + (where.empty() ? "" : ", " + where));
    check.Take(v, range);
}

namespace {

void SkipLine(const std::string& text, std::size_t& pos) {
    const std::size_t e = text.find('\n', pos);
    pos = e == std::string::npos ? text.size() : e + 1;
}

}  // namespace

void bodenmodellklasse::UnreadableStoredValue(const std::string& label, double control) {
    const std::size_t e = blockText.find('\n', blockPos);
    const std::string rest = blockText.substr(blockPos, (e == std::string::npos ? blockText.size() : e) - blockPos);
    if (msg)
        *msg << "FATAL: error in storage file content reading " << label
             << ":\nvalue in actual control is:   " << control << "\nbut value in storage file is unreadable: \""
             << rest << "\"" << BlockPlace() << "\nTeval throws..."
             << "[end-entry]";
    throw ModelError(kStorageMismatch);
}

void bodenmodellklasse::ReadAndCompare(double expected, const teval::ValueRange& range, const std::string& where) {
    double s = 0;
    if (!NextStoredNumber(range, s, where)) UnreadableStoredValue(range.Item(), expected);
    // relative to the stored value
    const bool differs = s != 0 ? std::fabs((s - expected) / s) > 1e-5 : expected != 0;
    if (differs) StorageFileMismatch(range.Item(), expected, s);
}

void bodenmodellklasse::ReadStorageFile() {
    std::string path = storageFile;
    MakeFullPath(InputDirectory, path);
    blockPath = path;
    const teval::TextFileRead read = teval::ReadTextFile(path, blockText);
    if (read == teval::TextFileRead::NotOpened)
        ThrowFatal(msg, "error opening storage content file " + path, kNoStorageFile);
    if (read == teval::TextFileRead::Failed)
        ThrowFatal(msg, "error reading storage content file " + path, kNoStorageFile);
    // the first line that holds the name is the block's head
    blockPos = std::string::npos;
    for (std::size_t line = 0; line < blockText.size();) {
        const std::size_t e = blockText.find('\n', line);
        const std::size_t end = e == std::string::npos ? blockText.size() : e;
        if (blockText.substr(line, end - line).find("soil_model") != std::string::npos) {
            blockPos = end == blockText.size() ? end : end + 1;
            break;
        }
        line = end + 1;
    }
    if (blockPos == std::string::npos) {
        const std::string why = teval::MissingBlockReason("soil_model", blockText);
        ThrowFatal(msg, "error locking for the section soil_model in " + path + (why.empty() ? "" : ": " + why),
                   kStorageMismatch);
    }

    const Ranges& R = teval::topmodel::SoilStateBlockRange();
    const int n = subbasinCount;
    // a whole number compared exactly; an unreadable one names its item
    auto whole = [&](const teval::ValueRange& range, double control, const std::string& where) {
        double v = 0;
        if (!NextStoredNumber(range, v, where)) UnreadableStoredValue(range.Item(), control);
        if (v != control) StorageFileMismatch(range.Item(), control, v);
    };
    auto subbasin = [](int i) { return "subbasin " + std::to_string(i); };
    whole(R.count, n, "");
    SkipLine(blockText, blockPos);
    for (int i = 1; i <= n; ++i) whole(R.code, subbasins[At(i)].zonenwert, subbasin(i));
    SkipLine(blockText, blockPos);
    for (const ParameterRow& row : kRows) {
        const std::vector<double>& v = par.*row.values;
        for (int i = 1; i <= n; ++i) ReadAndCompare(v[At(i)], R.*row.range, subbasin(i));
        SkipLine(blockText, blockPos);
    }
    const teval::ValueRange* const fieldRanges[5] = {&R.n, &R.sx, &R.zonenwert, &R.rel, &R.relCellSum};
    for (int i = 1; i <= n; ++i) {
        whole(R.zone, i, subbasin(i));
        whole(R.zoneCount, maxzeit[At(i)], subbasin(i));
        SkipLine(blockText, blockPos);
        std::vector<FlowTimeZoneRecord>& q = queues[At(i)];
        for (int z = 1; z <= static_cast<int>(maxzeit[At(i)]); ++z) {
            const std::string where = subbasin(i) + ", zone " + std::to_string(z);
            const std::size_t recordPos = blockPos;
            double fields[5] = {0, 0, 0, 0, 0};
            int got = 0;
            while (got < 5 && NextStoredNumber(*fieldRanges[got], fields[got], where)) ++got;
            if (got < 5) StorageFileMismatch("number of fields for zonal statistics QD", 5, got);
            q[At(z)].n = fields[0];
            q[At(z)].sx = fields[1];
            q[At(z)].zonenwert = fields[2];
            q[At(z)].rel = fields[3];
            q[At(z)].RelCellSum = fields[4];
            // the water the record carries on, judged at the record's line
            JudgeStoredValue(R.queued, teval::QueuedFlow(q[At(z)]), recordPos, where);
            SkipLine(blockText, blockPos);
        }
        double qd = 0;
        if (!NextStoredNumber(R.QD, qd, subbasin(i))) UnreadableStoredValue("QD[" + std::to_string(i) + "]", QD[At(i)]);
        QD[At(i)] = qd;
        SkipLine(blockText, blockPos);
    }
    blockText.clear();
    blockText.shrink_to_fit();
}
