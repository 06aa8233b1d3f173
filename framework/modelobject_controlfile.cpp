// Reading the control file: sections and one value per line.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "framework/modelobject.h"

void modelobject::OpenControlFile() {
    if (!ControlFile.Open(ControlFileName))
        ThrowFatal(msg, "error opening control file " + ControlFileName, errcode::ControlFileOpen);
}

void modelobject::CloseControlFile() {
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing control file " + ControlFileName, 11);
}

bool modelobject::FindSection(const std::string& section, int fatal) {
    ControlFile.Rewind();
    std::string line;
    bool found = false;
    while (ControlFile.ReadLine(line)) {
        std::size_t a = line.find_first_not_of(" \t\r\f\v");
        if (a == std::string::npos) continue;  // blank lines are skipped
        std::size_t b = line.find_first_of(" \t\r\f\v", a);
        if (line.compare(a, b == std::string::npos ? std::string::npos : b - a, section) == 0) {
            // a header on the last line without a line end has nothing behind it: not found
            found = ControlFile.LastLineEnded();
            break;
        }
    }
    if (!found && fatal) ThrowControlFileError(section, "(EOF)");
    return found;
}

bool modelobject::ReadControlLine(std::string& line) { return ControlFile.ReadLine(line); }

void modelobject::FailValue(const std::string& label) {
    if (msg) *msg << "--> In ." << "\n" << "  Next line in Teval control file: " << "[end-entry]";
    std::string token = ControlFile.NextToken();
    if (msg) *msg << token << "[end-entry]";
    ThrowControlFileError(label, ModuleName);
}

template <typename Parse>
int modelobject::ReadOne(const std::string& label, Parse parse) {
    if (!ControlFile.SkipWhitespace()) FailValue(label);
    const std::string& line = ControlFile.Line();
    std::size_t used = parse(line.c_str() + ControlFile.Pos());
    if (used == 0) FailValue(label);
    ControlFile.Advance(used);
    return 1;
}

namespace {
// Number of characters of a leading integer, 0 when there is none or it does not fit.
template <typename T>
std::size_t ParseInt(const char* s, T& out) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE) return 0;
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        return 0;
    out = static_cast<T>(v);
    return static_cast<std::size_t>(end - s);
}

std::size_t ParseDouble(const char* s, double& out) {
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s) return 0;
    out = v;
    return static_cast<std::size_t>(end - s);
}

std::size_t TokenLength(const char* s) {
    std::size_t n = 0;
    while (s[n] && !std::isspace(static_cast<unsigned char>(s[n]))) ++n;
    return n;
}
}  // namespace

int modelobject::ReadValue(int& target, const std::string& label) {
    int n = ReadOne(label, [&](const char* s) { return ParseInt(s, target); });
    ControlFile.DropRestOfLine();
    return n;
}

int modelobject::ReadValue(int64_t& target, const std::string& label) {
    int n = ReadOne(label, [&](const char* s) { return ParseInt(s, target); });
    ControlFile.DropRestOfLine();
    return n;
}

int modelobject::ReadValue(double& target, const std::string& label) {
    int n = ReadOne(label, [&](const char* s) { return ParseDouble(s, target); });
    ControlFile.DropRestOfLine();
    return n;
}

int modelobject::ReadValue(char& target, const std::string& label) {
    int n = ReadOne(label, [&](const char* s) {
        target = *s;
        return std::size_t{1};
    });
    ControlFile.DropRestOfLine();
    return n;
}

int modelobject::ReadValue(std::string& target, const std::string& label, std::size_t maxLength) {
    int n = ReadOne(label, [&](const char* s) {
        std::size_t len = TokenLength(s);
        if (len > maxLength)
            ThrowFatal(msg, "error in control file, " + label + "; value longer than " + std::to_string(maxLength) +
                                " characters in " + ModuleName, errcode::ControlFile);
        target.assign(s, len);
        return len;
    });
    ControlFile.DropRestOfLine();
    return n;
}

int modelobject::ReadTwoValues(int& a, int& b, const std::string& label) {
    auto fail = [&] { ThrowControlFileError(label, ModuleName); };
    for (int* t : {&a, &b}) {
        if (!ControlFile.SkipWhitespace()) fail();
        std::size_t used = ParseInt(ControlFile.Line().c_str() + ControlFile.Pos(), *t);
        if (used == 0) fail();
        ControlFile.Advance(used);
    }
    ControlFile.DropRestOfLine();
    return 2;
}

int modelobject::ReadTwoValues(double& a, double& b, const std::string& label) {
    auto fail = [&] { ThrowControlFileError(label, ModuleName); };
    for (double* t : {&a, &b}) {
        if (!ControlFile.SkipWhitespace()) fail();
        std::size_t used = ParseDouble(ControlFile.Line().c_str() + ControlFile.Pos(), *t);
        if (used == 0) fail();
        ControlFile.Advance(used);
    }
    ControlFile.DropRestOfLine();
    return 2;
}

int modelobject::ReadTwoValues(std::string& a, std::string& b, const std::string& label, std::size_t maxLength) {
    auto fail = [&] { ThrowControlFileError(label, ModuleName); };
    for (std::string* t : {&a, &b}) {
        if (!ControlFile.SkipWhitespace()) fail();
        const char* s = ControlFile.Line().c_str() + ControlFile.Pos();
        std::size_t len = TokenLength(s);
        if (len > maxLength)
            ThrowFatal(msg, "error in control file, " + label + "; value longer than " + std::to_string(maxLength) +
                                " characters in " + ModuleName, errcode::ControlFile);
        t->assign(s, len);
        ControlFile.Advance(len);
    }
    ControlFile.DropRestOfLine();
    return 2;
}
