// The soil model's block of the state file: the flow-time queues and the routed direct runoff of
// every subbasin, with the subbasin codes and parameters that a restart must share. Queues and
// direct runoff carry all digits, so that a restart continues with the very values the run ended
// with; the deficit is derived again from the deficit grid and the delayed baseflow starts anew.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/textfile.h"
#include "submodel/stateblock.h"
#include "topmodel/bodenmod.h"

namespace {

constexpr int kOpenForWriting = 15;
constexpr int kCloseFailed = 16;
constexpr int kNoStorageFile = 64;
constexpr int kStorageMismatch = 71;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct ParameterRow {
    const std::vector<double> TopmodelSubbasinParameters::*values;
    const char* label;    // the name a mismatch gives
    const char* comment;  // what follows the values in the block
};
const ParameterRow kRows[11] = {
    {&TopmodelSubbasinParameters::m, "m", "(m:\trecession constant)\n"},
    {&TopmodelSubbasinParameters::Tkorr, "Tkorr", "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
    {&TopmodelSubbasinParameters::Kkorr, "Kkorr", "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
    {&TopmodelSubbasinParameters::kELSQD, "k_ELS_QD", "(k_ELS_QD:\trecession constant surface flow)\n"},
    {&TopmodelSubbasinParameters::SHmax, "SD_QI_lim", "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
    {&TopmodelSubbasinParameters::kELSQI, "k_ELS_QI", "(k_ELS_QI:\trecession constant interflow)\n"},
    {&TopmodelSubbasinParameters::SUZini, "anffuell", "(anffuell:\tinitial interflow storage content)\n"},
    {&TopmodelSubbasinParameters::SDini, "anfdefi", "(anfdefi:\tinitial saturation deficit)\n"},
    {&TopmodelSubbasinParameters::Pgrenz, "Pgrenz",
     "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"},
    {&TopmodelSubbasinParameters::Rrueck, "rueck", "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
    {&TopmodelSubbasinParameters::QDsnow, "SR_Anteil", "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"}};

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

namespace {

// The next number of the current line of text from pos (a short line is never completed from the
// next one); false when there is none.
bool NextNumber(const std::string& text, std::size_t& pos, double& v) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
    if (pos >= text.size() || text[pos] == '\n') return false;
    const std::size_t used = LeadingFiniteReal(text.c_str() + pos, v);
    if (used == 0) return false;
    pos += used;
    return true;
}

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

void bodenmodellklasse::StoredFlow(double value, const std::string& item) {
    if (!teval::StoredFlowFits(value)) teval::RefuseStoredFlow(msg, item, "mm per step", value, BlockPlace());
}

void bodenmodellklasse::ReadAndCompare(double expected, const std::string& label) {
    double s = 0;
    if (!NextNumber(blockText, blockPos, s)) UnreadableStoredValue(label, expected);
    // relative to the stored value
    const bool differs = s != 0 ? std::fabs((s - expected) / s) > 1e-5 : expected != 0;
    if (differs) StorageFileMismatch(label, expected, s);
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

    const int n = subbasinCount;
    // a whole number compared exactly; an unreadable one names its label
    auto whole = [&](const std::string& label, double control) {
        double v = 0;
        if (!NextNumber(blockText, blockPos, v)) UnreadableStoredValue(label, control);
        if (v != control) StorageFileMismatch(label, control, v);
    };
    whole("number of subbasins", n);
    SkipLine(blockText, blockPos);
    for (int i = 1; i <= n; ++i) whole("subbasin code", subbasins[At(i)].zonenwert);
    SkipLine(blockText, blockPos);
    for (const ParameterRow& row : kRows) {
        const std::vector<double>& v = par.*row.values;
        for (int i = 1; i <= n; ++i) ReadAndCompare(v[At(i)], row.label);
        SkipLine(blockText, blockPos);
    }
    for (int i = 1; i <= n; ++i) {
        whole("actual zone", i);
        whole("maxzeit of actual subbasin", maxzeit[At(i)]);
        SkipLine(blockText, blockPos);
        std::vector<FlowTimeZoneRecord>& q = queues[At(i)];
        for (int z = 1; z <= static_cast<int>(maxzeit[At(i)]); ++z) {
            double fields[5] = {0, 0, 0, 0, 0};
            int got = 0;
            while (got < 5 && NextNumber(blockText, blockPos, fields[got])) ++got;
            if (got < 5) StorageFileMismatch("number of fields for zonal statistics QD", 5, got);
            q[At(z)].n = fields[0];
            q[At(z)].sx = fields[1];
            q[At(z)].zonenwert = fields[2];
            q[At(z)].rel = fields[3];
            q[At(z)].RelCellSum = fields[4];
            StoredFlow(teval::QueuedFlow(q[At(z)]),
                       "sx / RelCellSum of zone " + std::to_string(z) + " of zoneFZT[" + std::to_string(i) + "]");
            SkipLine(blockText, blockPos);
        }
        double qd = 0;
        if (!NextNumber(blockText, blockPos, qd)) UnreadableStoredValue("QD[" + std::to_string(i) + "]", QD[At(i)]);
        QD[At(i)] = qd;
        StoredFlow(qd, "QD[" + std::to_string(i) + "]");
        SkipLine(blockText, blockPos);
    }
    blockText.clear();
    blockText.shrink_to_fit();
}
