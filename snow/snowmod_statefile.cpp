// The "[snow_model]" block of the state file: the outflows of the three glacier storages of every
// subbasin, read once at initialisation and written at release.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/valuerange.h"
#include "snow/ranges.h"
#include "snow/snowmod.h"
#include "submodel/stateblock.h"

namespace {

constexpr int kStateContent = 71;

std::string Number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

namespace teval::snow {

// The values of the state file's "[snow_model]" block: the outflows of the glacier storages, bounded
// as the runoff of the other blocks (no glacier of a real basin gives ten metres of water in a step).
struct SnowStateRanges : RangeTable {
    SnowStateRanges() : RangeTable("state file, block [snow_model]", kStateContent) {}
    ValueRange subbasins{*this, "number of subbasins", "", AtLeast(0).Whole()};
    ValueRange index{*this, "subbasin index", "", AtLeast(1).Whole()};
    ValueRange qIce{*this, "Qice_slr", "mm per step", Closed(teval::kLowestStoredFlow, teval::kHighestStoredRunoff)};
    ValueRange qFirn{*this, "Qfirn_slr", "mm per step", Closed(teval::kLowestStoredFlow, teval::kHighestStoredRunoff)};
    ValueRange qSnow{*this, "Qsnow_slr", "mm per step", Closed(teval::kLowestStoredFlow, teval::kHighestStoredRunoff)};
};

const SnowStateRanges& SnowStateRange() {
    static const SnowStateRanges r;
    return r;
}

const RangeTable& SnowStateTable() { return SnowStateRange(); }

}  // namespace teval::snow

namespace {

// The block's lines one after the other; every number is read with its declaration and judged where
// it stands (line, subbasin).
class BlockCursor {
public:
    BlockCursor(std::istream& in, teval::RangeCheck& check, int firstLine)
        : in_(in), check_(check), lineNumber_(firstLine) {}
    // false at the end of the file
    bool Next() {
        if (!std::getline(in_, line_)) return false;
        ++lineNumber_;
        pos_ = 0;
        return true;
    }
    void At(const std::string& where) {
        check_.At("line " + std::to_string(lineNumber_) + (where.empty() ? "" : ", " + where));
    }
    // The next number of the line (its word ends at a blank or at the comment's "("); none there: false.
    bool Number(double& v, const teval::ValueRange& range) {
        const std::string word = Word();
        if (word.empty()) return false;
        const char* begin = word.c_str();
        char* end = nullptr;
        v = std::strtod(begin, &end);
        if (end != begin + word.size() || !std::isfinite(v)) check_.Unreadable(range.Item(), word);
        pos_ += word.size();
        v = check_.Take(v, range);
        return true;
    }
    // A whole number by the one rule; none there: false.
    bool Integer(long& v, const teval::ValueRange& range) {
        const std::string word = Word();
        if (word.empty()) return false;
        v = static_cast<long>(check_.TakeWhole(word, range));
        pos_ += word.size();
        return true;
    }

private:
    std::string Word() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
        std::size_t end = pos_;
        while (end < line_.size() && line_[end] != ' ' && line_[end] != '\t' && line_[end] != '\r' && line_[end] != '(')
            ++end;
        return line_.substr(pos_, end - pos_);
    }
    std::istream& in_;
    teval::RangeCheck& check_;
    int lineNumber_;
    std::string line_;
    std::size_t pos_ = 0;
};

}  // namespace

void schneemodellklasse::StorageFileMismatch(const std::string& what, double control, double file) {
    ThrowFatal(msg,
               "(snow model) error in storage file content reading " + what + ":\nvalue in actual control is:   " +
                   Number(control) + "\nbut value in storage file is: " + Number(file) + "\nTeval throws...",
               kStateContent);
}

void schneemodellklasse::ReadStorageFile(const std::string& name, int readControl) {
    if (readControl == 2 || readControl == 4 || name.empty()) return;
    storageFile = name;
    if (readControl == 0 || qIce.empty()) return;
    std::string path = name;
    MakeFullPath(InputDirectory, path);
    auto coldStart = [&](const std::string& first) {
        if (!msg) return;
        *msg << first << "[end-entry]";
        *msg << "WARNING: glacier model will be run with cold start initialization values"
             << "[end-entry]";
    };
    std::ifstream in(path);
    if (!in) {
        coldStart("WARNING: in snow/glacier model: error opening storage content file " + path);
        return;
    }
    // the block begins at its header line; a header without line end is the file's torn tail
    std::string line;
    bool found = false;
    int header = 0;
    while (std::getline(in, line)) {
        if (in.eof()) break;
        ++header;
        if (line.compare(0, 12, "[snow_model]") == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        coldStart("WARNING: in snow/glacier model: [snow_model] not found in storage content file " + path);
        return;
    }
    const auto& R = teval::snow::SnowStateRange();
    teval::RangeCheck check(msg, "state file " + path + ", block [snow_model]", kStateContent);
    BlockCursor cursor(in, check, header);
    auto nextLine = [&](const std::string& what, const std::string& where) {
        if (!cursor.Next())
            ThrowFatal(
                msg,
                "(snow model) error in storage file content reading " + what + ": the block of " + path + " ends early",
                kStateContent);
        cursor.At(where);
    };
    long n = 0;
    nextLine("number of subbasins", "");
    if (!cursor.Integer(n, R.subbasins))
        ThrowFatal(msg, "(snow model) error in storage file content reading number of subbasins: no number in " + path,
                   kStateContent);
    if (n != subbasinCount) StorageFileMismatch("number of subbasins", subbasinCount, static_cast<double>(n));
    std::vector<double>* const arrays[3] = {&qIce, &qFirn, &qSnow};
    const teval::ValueRange* const values[3] = {&R.qIce, &R.qFirn, &R.qSnow};
    for (int i = 1; i <= subbasinCount; ++i)
        for (int a = 0; a < 3; ++a) {
            nextLine("subbasin code", "subbasin " + std::to_string(i));
            long c = 0;
            if (!cursor.Integer(c, R.index))
                ThrowFatal(msg,
                           "(snow model) error in storage file content reading subbasin code: no number in " + path,
                           kStateContent);
            if (c != i) StorageFileMismatch("subbasin code", i, static_cast<double>(c));
            double v = 0;
            if (!cursor.Number(v, *values[a]))
                ThrowFatal(msg,
                           "(snow model) error in storage file content reading " + values[a]->Item() + " of subbasin " +
                               std::to_string(i) + ": no value in " + path,
                           kStateContent);
            (*arrays[a])[static_cast<std::size_t>(i)] = v;
        }
}

void schneemodellklasse::WriteStorageFile(bool append) {
    if (storageFile.empty()) return;
    std::string path = storageFile;
    MakeFullPath(OutputDirectory, path);
    std::FILE* f = std::fopen(path.c_str(), append ? "a" : "w");
    if (!f) ThrowFatal(msg, "error opening \n" + path, 15);
    bool ok = std::fprintf(f, "[snow_model]\n%d (number of subasins)\n", subbasinCount) > 0;
    static const char* const names[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
    for (int i = 1; i <= subbasinCount && ok; ++i)
        for (int a = 0; a < 3 && ok; ++a) {
            const double v = GlacierStorage(a, i);
            // all digits: a restart continues with the very values the run ended with
            ok = std::fprintf(f, "%d\t%.17g(TG code and %s value)\n", i, v, names[a]) > 0;
        }
    ok = ok && std::fprintf(f, "\n") > 0;
    ok = std::fflush(f) == 0 && ok;
    if (!ok) {
        std::fclose(f);
        ThrowFatal(msg, "error writing to \n" + path, errcode::WriteError);
    }
    if (std::fclose(f) != 0) ThrowFatal(msg, "cannot close " + path, 16);
}
