#include "setup/setuptext.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace setuptext {

namespace {
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// strtoll over the text from its start; used = characters consumed.
bool LeadingLongLong(const char* s, long long& v, std::size_t& used) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE) return false;
    used = static_cast<std::size_t>(end - s);
    return true;
}

bool RestIsBlank(const std::string& text, std::size_t pos) {
    for (; pos < text.size(); ++pos)
        if (!IsBlank(text[pos])) return false;
    return true;
}

bool FitsInt(long long v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }
}  // namespace

bool TryReadInt(ControlFileReader& cf, int& out) {
    if (!cf.SkipWhitespace()) return false;
    long long v = 0;
    std::size_t used = 0;
    if (!LeadingLongLong(cf.Line().c_str() + cf.Pos(), v, used) || !FitsInt(v)) return false;
    out = static_cast<int>(v);
    cf.Advance(used);
    return true;
}

bool LeadingInt64(const std::string& text, int64_t& out) {
    long long v = 0;
    std::size_t used = 0;
    if (!LeadingLongLong(text.c_str(), v, used)) return false;
    out = v;
    return true;
}

bool LeadingInt(const std::string& text, int& out) {
    int64_t v = 0;
    if (!LeadingInt64(text, v) || !FitsInt(v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool LeadingDouble(const std::string& text, double& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s) return false;
    out = v;
    return true;
}

bool ParseInt64(const std::string& text, int64_t& out) {
    long long v = 0;
    std::size_t used = 0;
    if (!LeadingLongLong(text.c_str(), v, used) || !RestIsBlank(text, used)) return false;
    out = v;
    return true;
}

bool ParseInt(const std::string& text, int& out) {
    int64_t v = 0;
    if (!ParseInt64(text, v) || !FitsInt(v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseDouble(const std::string& text, double& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !RestIsBlank(text, static_cast<std::size_t>(end - s))) return false;
    out = v;
    return true;
}

std::string NextWord(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

std::string TrimLeft(const std::string& text) {
    std::size_t p = text.find_first_not_of(" \t");
    return p == std::string::npos ? std::string() : text.substr(p);
}

bool IsBlankLine(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

bool IsSectionHeader(const std::string& line) {
    std::size_t p = line.find_first_not_of(" \t");
    return p != std::string::npos && line[p] == '[';
}

}  // namespace setuptext
