/*
 * Splits the lines of the set-up into words and turns words into numbers. The number parsers of
 * the framework return how many characters they used, 0 meaning none; ParseInt and ParseDouble
 * pass that count through WholeNumber, which allows only white space behind the number.
 */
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

bool KeyDouble(const std::string& text, double& out) { return RealValue(text.c_str(), out, ";") > 0; }

// The whole text (trailing white space aside) is the number.
template <typename T, typename Parse>
bool WholeNumber(const std::string& text, T& out, Parse parse) {
    // Parsed into a local first, so a failed call leaves the caller's value, often a default, as
    // it was.
    T v{};
    const std::size_t used = parse(text.c_str(), v);
    if (used == 0 || !RestIsBlank(text, used)) return false;
    out = v;
    return true;
}

bool ParseInt(const std::string& text, int& out, WholeNumberFault* fault) {
    WholeNumberFault why = WholeNumberFault::None;
    const bool read = WholeNumber(text, out, [&](const char* s, int& v) { return WholeNumberValue(s, v, "", &why); });
    if (fault) *fault = read ? WholeNumberFault::None : why;
    return read;
}

bool IsFalseWord(const std::string& text) {
    WholeNumberFault fault = WholeNumberFault::None;
    int v = 0;
    if (WholeNumberValue(text.c_str(), v, ";", &fault) > 0 || fault != WholeNumberFault::NoNumber) return false;
    double real = 0;
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos || text[at] == ';') return true;  // no word at all reads as off too
    if (text[at] == '+' || text[at] == '-') ++at;
    // With the sign skipped and the case lowered, "-Inf" and "NaN" are caught. Only three letters
    // are compared, so "info" is not a false word either.
    std::string head = text.substr(at, 3);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head != "inf" && head != "nan" && LeadingReal(text.c_str(), real) == 0;
}

bool ParseDouble(const std::string& text, double& out) { return WholeNumber(text, out, LeadingReal); }

// Line ends count as white space and never become part of a word. At the end of the text further
// calls keep returning an empty word; pos must not lie beyond it.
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
