#pragma once
// Small string helpers shared by the framework and the modules.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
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

// As LeadingReal, but "nan", "inf" (also as the start of a word such as "infinite"), numbers too
// large for a double and hexadecimal are no number.
inline std::size_t LeadingFiniteReal(const char* s, double& out) {
    // strtod reads hexadecimal ("0x2A" is 42): a user writes decimal, so only its "0" is a number
    std::size_t i = 0;
    while (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f') ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    if (s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        out = negative ? -0.0 : 0.0;
        return i + 1;
    }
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

// Why a word is no whole number of its kind (the one rule below).
enum class WholeNumberFault {
    None,
    NoNumber,   // no decimal number stands there ("abc", "-", "inf", "nan", "0x2A" glued to its "0")
    Fraction,   // a number, not whole ("0.5", "1.5e0")
    TooLarge,   // whole, above the largest value of its kind
    TooSmall,   // whole, below the smallest value of its kind
    Glued,      // a number with text glued to it ("7abc", "0,5")
};

// The one rule for a whole number a user writes, in every reader: a decimal number as a word of its
// own (white space in front skipped; a sign, digits, a decimal point and an exponent allowed) whose
// value is whole and lies within [lo, hi]: "10", "+10", "10.0", "1e1" and "1.5e1" are read, "0.5",
// "0x2A", "inf", "nan" and "7abc" are not. The value is worked out exactly, not through a double.
// Returns the characters used; 0 when the word is not read, value then left alone. The word ends as
// EndsValue asks (followers: the characters the syntax lets follow a value there). fault tells why.
std::size_t WholeNumberAt(const char* s, long long lo, long long hi, long long& value, const char* followers = "",
                          WholeNumberFault* fault = nullptr);

// The same for an integer type T.
template <typename T>
std::size_t WholeNumberValue(const char* s, T& out, const char* followers = "", WholeNumberFault* fault = nullptr) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(long long) &&
                      (std::is_signed_v<T> || sizeof(T) < sizeof(long long)),
                  "a whole number of a kind that a long long holds");
    long long v = 0;
    const std::size_t n = WholeNumberAt(s, static_cast<long long>(std::numeric_limits<T>::min()),
                                        static_cast<long long>(std::numeric_limits<T>::max()), v, followers, fault);
    if (n > 0) out = static_cast<T>(v);
    return n;
}

// WholeNumberValue where a caller only tells whether text was glued to a number (glued: a number
// stood there, with text behind it, or it was no whole number of T).
template <typename T>
std::size_t IntegerValue(const char* s, T& out, const char* followers = "", bool* glued = nullptr) {
    WholeNumberFault fault = WholeNumberFault::None;
    const std::size_t n = WholeNumberValue(s, out, followers, &fault);
    if (glued) *glued = n == 0 && fault != WholeNumberFault::NoNumber;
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
