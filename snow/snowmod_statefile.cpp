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
#include "snow/snowmod.h"

namespace {

std::string Number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A leading "%d" of text (after blanks); false when there is none.
bool LeadingInt(const std::string& text, std::size_t& pos, long& value) {
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    pos += static_cast<std::size_t>(end - begin);
    return true;
}

bool LeadingDouble(const std::string& text, std::size_t pos, double& value) {
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    value = std::strtod(begin, &end);
    return end != begin && std::isfinite(value);
}

}  // namespace

void schneemodellklasse::StorageFileMismatch(const std::string& what, double control, double file) {
    ThrowFatal(msg,
               "(snow model) error in storage file content reading " + what + ":\nvalue in actual control is:   " +
                   Number(control) + "\nbut value in storage file is: " + Number(file) + "\nTeval throws...",
               71);
}

void schneemodellklasse::ReadAndCompare(std::istream& in, const double* expected, const std::string& what) {
    double v = 0;
    if (!(in >> v))
        ThrowFatal(msg, "(snow model) error in storage file content reading " + what + ": the value cannot be read",
                   71);
    if ((v != 0 && std::fabs((v - *expected) / v) > 1e-5) || (v == 0 && *expected != 0))
        StorageFileMismatch(what, *expected, v);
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
    while (std::getline(in, line)) {
        if (in.eof()) break;
        if (line.compare(0, 12, "[snow_model]") == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        coldStart("WARNING: in snow/glacier model: [snow_model] not found in storage content file " + path);
        return;
    }
    auto nextLine = [&](const std::string& what) {
        if (!std::getline(in, line))
            ThrowFatal(msg,
                       "(snow model) error in storage file content reading " + what + ": the block of " + path +
                           " ends early",
                       71);
    };
    std::size_t pos = 0;
    long n = 0;
    nextLine("number of subbasins");
    if (!LeadingInt(line, pos, n))
        ThrowFatal(msg, "(snow model) error in storage file content reading number of subbasins: no number in " + path,
                   71);
    if (n != subbasinCount) StorageFileMismatch("number of subbasins", subbasinCount, static_cast<double>(n));
    std::vector<double>* const arrays[3] = {&qIce, &qFirn, &qSnow};
    static const char* const names[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
    for (int i = 1; i <= subbasinCount; ++i)
        for (int a = 0; a < 3; ++a) {
            nextLine("subbasin code");
            pos = 0;
            long c = 0;
            if (!LeadingInt(line, pos, c))
                ThrowFatal(msg,
                           "(snow model) error in storage file content reading subbasin code: no number in line \"" +
                               line + "\" of " + path,
                           71);
            if (c != i) StorageFileMismatch("subbasin code", i, static_cast<double>(c));
            double v = 0;
            if (!LeadingDouble(line, pos, v))
                ThrowFatal(msg,
                           std::string("(snow model) error in storage file content reading ") + names[a] +
                               " of subbasin " + std::to_string(i) + ": no value in " + path,
                           71);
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
