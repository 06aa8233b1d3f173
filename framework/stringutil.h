#pragma once
// Small string helpers shared by the framework and the modules.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

// Appends the tokens of text between delimiter characters to tokens and returns its new size.
// Runs of delimiters give no empty tokens; with trailingEmpty set a text ending in a delimiter
// (or an empty text) adds one empty token. A token beginning with a double quote (when the quote
// is no delimiter) runs to the next unescaped quote, quotes and backslashes kept.
int SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                int trailingEmpty);

// Offset of the first occurrence of pattern in text; 0 when absent (as is a match at offset 0).
int FindSubstring(const std::string& text, const std::string& pattern);

// Keeps the characters from position start to start + length (inclusive) of buffer, as far as the
// text reaches (a start at or behind its end leaves it empty); a negative start or length leaves
// it unchanged.
std::string& KeepSubstring(std::string& buffer, int start, int length);

// Letters a..z to upper case.
std::string ToUpperCase(std::string text);

// Whole-key matching of "key = value" text: the offset of the value behind "key" + blanks + "=",
// where key stands at the start of the text or after white space, ';' or '{'; npos when absent.
// With last set the last such occurrence counts, else the first.
std::size_t FindKeyValue(const std::string& text, const std::string& key, bool last = false);

// Characters of the integer at the start of s as strtoll reads it (leading white space and a sign
// taken); 0 when there is none or it does not fit T, and out is then left alone.
template <typename T>
std::size_t LeadingInteger(const char* s, T& out, int base = 10) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, base);
    if (end == s || errno == ERANGE) return 0;
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        return 0;
    out = static_cast<T>(v);
    return static_cast<std::size_t>(end - s);
}

// Characters of the number at the start of s as strtod reads it; 0 when there is none, and out is
// then left alone.
inline std::size_t LeadingReal(const char* s, double& out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s) return 0;
    out = v;
    return static_cast<std::size_t>(end - s);
}

// As LeadingReal, but "nan", "inf" (also as the start of a word such as "infinite") and numbers
// too large for a double are no number.
inline std::size_t LeadingFiniteReal(const char* s, double& out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return 0;
    out = v;
    return static_cast<std::size_t>(end - s);
}

// Whether a value of the control file has ended at s: at the end of the text, a blank, a tab, a
// carriage return or a line end, or one of the characters the syntax lets follow a value there
// (followers, e.g. ")" closing a routing description). Anything else is text glued to the value
// ("0,08", "60abc"), which a prefix reading would silently drop.
inline bool EndsValue(const char* s, const char* followers = "") {
    const char c = *s;
    if (c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
    for (const char* f = followers; *f; ++f)
        if (c == *f) return true;
    return false;
}

// Characters of a whole-number value of the control file at the start of s: the integer as
// LeadingInteger reads it, a fraction of zeros behind it included ("60.0" is 60). 0 when there is
// none, it does not fit T, or it does not end as EndsValue asks (a fraction "1.5", an exponent,
// glued text); out is then left alone, and glued (when given) tells whether a number stood there.
template <typename T>
std::size_t IntegerValue(const char* s, T& out, const char* followers = "", int base = 10, bool* glued = nullptr) {
    if (glued) *glued = false;
    T v{};
    std::size_t n = LeadingInteger(s, v, base);
    if (n == 0) return 0;
    if (s[n] == '.') {
        ++n;
        while (s[n] == '0') ++n;
    }
    if (!EndsValue(s + n, followers)) {
        if (glued) *glued = true;
        return 0;
    }
    out = v;
    return n;
}

// Characters of a real value of the control file at the start of s, as LeadingFiniteReal reads it;
// 0 when there is none or it does not end as EndsValue asks ("0,08", "30000abc"), and out is then
// left alone; glued (when given) tells whether a number stood there.
inline std::size_t RealValue(const char* s, double& out, const char* followers = "", bool* glued = nullptr) {
    if (glued) *glued = false;
    double v = 0;
    const std::size_t n = LeadingFiniteReal(s, v);
    if (n == 0) return 0;
    if (!EndsValue(s + n, followers)) {
        if (glued) *glued = true;
        return 0;
    }
    out = v;
    return n;
}

// The word at s (white space in front skipped) up to the next white space: the text of a value
// that cannot be read, for its message.
std::string WordAt(const char* s);

// Appends the printf formatting of a (format a literal of the code, never data) to s.
template <class... A>
void AppendFormat(std::string& s, const char* format, A... a) {
    const int n = std::snprintf(nullptr, 0, format, a...);
    if (n <= 0) return;
    const std::size_t at = s.size();
    s.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(&s[at], static_cast<std::size_t>(n) + 1, format, a...);
    s.resize(at + static_cast<std::size_t>(n));
}
