/*
 * Splits, searches and cuts text, and reads whole numbers without rounding. The functions share no
 * state and work on what the caller passes in. WholeNumberAt is the most involved: it gathers the
 * significant digits and a power of ten first, settles zero, fractions and glued text on that
 * form, and only then builds the integer under an overflow check.
 */
#include "framework/stringutil.h"

#include <cctype>
#include <string>

int SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                int trailingEmpty) {
    const bool quoteIsDelimiter = delimiters.find('"') != std::string::npos;
    std::size_t pos = text.find_first_not_of(delimiters);
    // The text is empty or holds nothing but delimiters. With trailingEmpty set, an empty text
    // skips the loop and gets one empty token at the end; ";" gets one from the loop and one at
    // the end.
    if (pos == std::string::npos) {
        if (!trailingEmpty) return static_cast<int>(tokens.size());
        pos = text.find_first_of(delimiters);
        if (pos == std::string::npos) pos = 0;
    }
    const std::size_t n = text.size();
    while (pos < n) {
        std::size_t endTok;  // one past the token's last character
        if (text[pos] == '"' && !quoteIsDelimiter) {
            std::size_t q = pos + 1;
            for (;;) {
                q = text.find('"', q);
                if (q == std::string::npos) break;
                // escaped by one backslash, not by two
                bool escaped = q >= 1 && text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
                if (!escaped) break;
                ++q;
            }
            // Without a closing quote the rest of the text, delimiters included, is one token, and
            // the step for a trailing empty token is not reached.
            if (q == std::string::npos) {
                tokens.push_back(text.substr(pos));
                return static_cast<int>(tokens.size());
            }
            endTok = q + 1;
            tokens.push_back(text.substr(pos, endTok - pos));
            pos = endTok + 1;  // the character after the closing quote is skipped
        } else {
            endTok = text.find_first_of(delimiters, pos);
            if (endTok == std::string::npos) endTok = n;
            tokens.push_back(text.substr(pos, endTok - pos));
            pos = endTok + 1;
        }
        // pos can stand at n or one behind it here, as a token that ends with the text sets endTok
        // to n.
        if (pos >= n) break;
        pos = text.find_first_not_of(delimiters, pos);
        if (pos == std::string::npos) break;
    }
    if (trailingEmpty && (n == 0 || delimiters.find(text[n - 1]) != std::string::npos)) tokens.emplace_back();
    return static_cast<int>(tokens.size());
}

int FindSubstring(const std::string& text, const std::string& pattern) {
    std::size_t p = text.find(pattern);
    return p == std::string::npos ? 0 : static_cast<int>(p);
}

std::string& KeepSubstring(std::string& buffer, int start, int length) {
    if (start < 0 || length < 0) return buffer;
    const std::size_t s = static_cast<std::size_t>(start);
    if (s >= buffer.size()) {  // no characters from there on
        buffer.clear();
        return buffer;
    }
    // The end is inclusive, hence the 1: start 2 and length 3 keep "cdef" of "abcdefg". It is
    // added after the cast, so that the largest int does not overflow.
    buffer = buffer.substr(s, static_cast<std::size_t>(length) + 1);
    return buffer;
}

std::string ToUpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::size_t FindKeyValue(const std::string& text, const std::string& key, bool last) {
    // An empty key would match at every position.
    if (key.empty()) return std::string::npos;
    std::size_t found = std::string::npos;
    // A match inside a longer name is passed over and the search goes on one character later: for
    // "dt" in "xdt = 1; dt = 2" offset 1 fails because of the "x", and offset 9 is taken.
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        if (p > 0) {
            char b = text[p - 1];
            if (!(std::isspace(static_cast<unsigned char>(b)) || b == ';' || b == '{')) continue;
        }
        std::size_t q = p + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q >= text.size() || text[q] != '=') continue;
        // Blanks behind the "=" are not skipped, so the caller may find some before the value.
        found = q + 1;
        if (!last) break;
    }
    return found;
}

std::string WordAt(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    // If only white space was left, e stays at s and the word is empty.
    const char* e = s;
    while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
    return std::string(s, e);
}

std::size_t WholeNumberAt(const char* s, long long lo, long long hi, long long& value, const char* followers,
                          WholeNumberFault* fault) {
    // Stands in when the caller passes no fault, so that the code below can set a reason without
    // asking each time.
    WholeNumberFault dummy = WholeNumberFault::None;
    WholeNumberFault& why = fault ? *fault : dummy;
    why = WholeNumberFault::None;
    std::size_t i = 0;
    while (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f') ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    // the significant digits, leading zeros dropped, and where the decimal point stands among them
    std::string digits;
    // "1.50e1" gives digits 150 and shift -2; the exponent makes it -1, and dropping the trailing
    // zero leaves 15 with shift 0.
    long long pointShift = 0;  // the value is digits x 10^pointShift (before the exponent)
    // Counts the leading zeros that digits leaves out too, which tells "0" from a lone "." or
    // sign.
    std::size_t written = 0;
    for (; std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++written)
        if (!(digits.empty() && s[i] == '0')) digits.push_back(s[i]);
    if (s[i] == '.') {
        for (++i; std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++written) {
            if (!(digits.empty() && s[i] == '0')) digits.push_back(s[i]);
            --pointShift;
        }
    }
    if (written == 0) {
        why = WholeNumberFault::NoNumber;
        return 0;
    }
    if (s[i] == 'e' || s[i] == 'E') {
        // The "e" belongs to the number only if an exponent digit follows. Otherwise i stays on
        // it, and "7e" is judged as text glued to 7.
        std::size_t j = i + 1;
        const bool expNegative = s[j] == '-';
        if (s[j] == '+' || s[j] == '-') ++j;
        if (std::isdigit(static_cast<unsigned char>(s[j]))) {
            // an exponent beyond any digit count still says "large" or "small" rightly
            long long e = 0;
            // e stops growing once it reaches 1e9, so it stays below 1e10 however many digits are
            // written.
            for (; std::isdigit(static_cast<unsigned char>(s[j])); ++j)
                if (e < 1000000000) e = e * 10 + (s[j] - '0');
            pointShift += expNegative ? -e : e;
            i = j;
        }
    }
    if (!EndsValue(s + i, followers)) {
        why = WholeNumberFault::Glued;
        return 0;
    }
    // trailing zeros move into the shift, so that a whole number has a shift of 0 or more
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++pointShift;
    }
    if (digits.empty()) {  // zero, written any way
        value = 0;
        if (lo > 0 || hi < 0) {
            why = lo > 0 ? WholeNumberFault::TooSmall : WholeNumberFault::TooLarge;
            return 0;
        }
        return i;
    }
    // With no trailing zeros left, a negative shift means a real fraction: "0.5" is digit 5 with
    // shift -1. Zero has been dealt with above, so "0e-5" does not count as one.
    if (pointShift < 0) {
        why = WholeNumberFault::Fraction;
        return 0;
    }
    // magnitude, with the room of an unsigned long long (20 digits) checked before each step
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(-(lo + 1)) + 1 : static_cast<unsigned long long>(hi < 0 ? 0 : hi);
    const WholeNumberFault beyond = negative ? WholeNumberFault::TooSmall : WholeNumberFault::TooLarge;
    // A huge exponent is refused here instead of being looped over, and a negative number is below
    // any range that starts at 0 or higher.
    if (static_cast<long long>(digits.size()) + pointShift > 20 || (negative && lo >= 0)) {
        why = beyond;
        return 0;
    }
    unsigned long long m = 0;
    for (long long k = 0; k < static_cast<long long>(digits.size()) + pointShift; ++k) {
        // Positions behind the stored digits are the zeros that the shift stands for.
        const unsigned d = k < static_cast<long long>(digits.size()) ? static_cast<unsigned>(digits[k] - '0') : 0u;
        // Tests m * 10 + d against limit before computing it. With limit 127 and m 12, d = 7
        // passes as (127 - 7) / 10 is 12, and d = 8 fails as (127 - 8) / 10 is 11. The test of d
        // comes first to keep limit - d from wrapping.
        if (d > limit || m > (limit - d) / 10) {
            why = beyond;
            return 0;
        }
        m = m * 10 + d;
    }
    if (m > limit) {
        why = beyond;
        return 0;
    }
    // Negating m - 1 and then taking off 1 reaches the lowest long long without overflow, which
    // negating m itself would not.
    value = negative ? (m == 0 ? 0 : -static_cast<long long>(m - 1) - 1) : static_cast<long long>(m);
    // limit covers only the bound on the number's own side of zero; "3" with lo 5 gets past it and
    // is caught here.
    if (value < lo || value > hi) {
        why = value < lo ? WholeNumberFault::TooSmall : WholeNumberFault::TooLarge;
        return 0;
    }
    return i;
}
