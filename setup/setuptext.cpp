#include "setup/setuptext.h"

#include <cctype>

#include "framework/controlfile.h"
#include "framework/stringutil.h"

namespace setuptext {

namespace {
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool RestIsBlank(const std::string& text, std::size_t pos) {
    for (; pos < text.size(); ++pos)
        if (!IsBlank(text[pos])) return false;
    return true;
}
}  // namespace

bool KeyInt64(const std::string& text, int64_t& out) { return IntegerValue(text.c_str(), out, ";") > 0; }

bool KeyInt(const std::string& text, int& out) { return IntegerValue(text.c_str(), out, ";") > 0; }

bool KeyDouble(const std::string& text, double& out) { return RealValue(text.c_str(), out, ";") > 0; }

// The whole text (trailing white space aside) is the number.
template <typename T, typename Parse>
bool WholeNumber(const std::string& text, T& out, Parse parse) {
    T v{};
    const std::size_t used = parse(text.c_str(), v);
    if (used == 0 || !RestIsBlank(text, used)) return false;
    out = v;
    return true;
}

bool ParseInt(const std::string& text, int& out) {
    return WholeNumber(text, out, [](const char* s, int& v) { return LeadingInteger(s, v); });
}

bool ParseDouble(const std::string& text, double& out) { return WholeNumber(text, out, LeadingReal); }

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

bool IsSectionHeader(const std::string& line) { return IsHeaderLine(line); }

}  // namespace setuptext
