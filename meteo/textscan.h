#pragma once
// Token scanning and number parsing for the meteorological input files. Everything works on
// views of one line held in a larger buffer: no copies and no allocation per value.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/valuerange.h"

namespace teval::meteo {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Whole token as a whole number by the one rule (WholeNumberValue: "7", "+7", "7.0", "7e0").
bool ParseInteger(std::string_view token, int64_t& out);
// Whole token as a decimal or scientific number (optional sign; "inf" and "nan" as the C library
// reads them). A token with anything behind the number is not a number.
bool ParseNumberGeneral(std::string_view token, double& out);

// The plain decimal at p ([sign] digits [. digits]) when it ends at a white-space character or at
// e: up to 15 digits are exact in a double and so is a power of ten up to 1e22, so one division
// gives the correctly rounded value, the one strtod gives. Returns the end of the number, or null
// when the text is not such a number.
inline const char* ParsePlainDecimal(const char* p, const char* e, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    bool negative = false;
    if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    for (; p < e && static_cast<unsigned>(*p - '0') < 10; ++p, ++digits) mantissa = mantissa * 10 + (*p - '0');
    if (p < e && *p == '.')
        for (++p; p < e && static_cast<unsigned>(*p - '0') < 10; ++p, ++digits, ++decimals)
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    if ((p != e && !IsSpace(*p)) || digits == 0 || digits > 15) return nullptr;
    double v = static_cast<double>(mantissa);
    if (decimals) v /= kPow10[decimals];
    out = negative ? -v : v;
    return p;
}

inline bool ParseNumber(std::string_view token, double& out) {
    const char* e = token.data() + token.size();
    return ParsePlainDecimal(token.data(), e, out) == e || ParseNumberGeneral(token, out);
}
// Whether the token is a number written with a decimal comma: an optional sign, digits, one comma,
// digits ("-3,64"), and nothing else. Tokens end at white space only, so a comma can never stand
// between two values of a row; "1,2,3" or "12," are no such number.
bool IsDecimalComma(std::string_view token);
// A value of a station file's head as written: a number; a number in another format, whose text goes on
// behind its first digits ("1.424,8" with a thousands point and a decimal comma, "424.8m" with a unit);
// or no number at all ("NA").
enum class HeadValue { Number, OtherFormat, NoNumber };
// value: the number (0 for no number). meant: for another format, the number the text stands for,
// written with a decimal point: where points and commas both stand between the digits the last one
// is the decimal sign and the others group thousands, so is a single comma; several points, or several
// commas, and apostrophes group thousands; what follows the digits (a unit) is dropped. "1.424,8" ->
// "1424.8", "1,424.8" -> "1424.8", "1'424.8" -> "1424.8", "424,8" -> "424.8", "424.8m" -> "424.8".
// Empty where the text leaves the number in doubt: "1,424" (1.424 or 1424), groups not of three digits,
// digits behind the unit ("1/424").
HeadValue ReadHeadValue(std::string_view token, double& value, std::string& meant);

// Reading the items of a control-file line: white space is skipped before each item, and a number
// item ends at white space or the end of the line. ReadInt/ReadDouble return false (and leave the
// position) when no item can be read, also when text is glued to a real number ("1500.5x"): Glued()
// then tells so. ReadInt reads a whole number by the one rule and refuses through check any number that
// is none ("5.5", "7abc", "0x2A") with the one message. A number read is judged by its declaration
// (check refuses or warns).
class ItemScanner {
public:
    explicit ItemScanner(std::string_view text) : text_(text) {}
    bool ReadInt(int& out, const ValueRange& range, RangeCheck& check);
    bool ReadDouble(double& out, const ValueRange& range, RangeCheck& check);
    // The next white-space separated token; false when there is none.
    bool ReadToken(std::string& out);
    // Whether the last ReadDouble failed on a number with text glued to it, and the word
    // at the position (where a failed read leaves it).
    bool Glued() const { return glued_; }
    std::string WordHere() const;

private:
    void SkipSpace();
    // one item by parse (characters taken, 0 for none) on the rest of the line
    template <typename Parse>
    bool Read(Parse parse);
    std::string_view text_;
    std::size_t pos_ = 0;
    bool glued_ = false;
};

// Cursor over one line (without its line end): white-space separated tokens, counted from 1.
class LineCursor {
public:
    explicit LineCursor(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

    // The next token; empty at the end of the line.
    std::string_view Token() {
        while (p_ < end_ && IsSpace(*p_)) ++p_;
        const char* s = p_;
        while (p_ < end_ && !IsSpace(*p_)) ++p_;
        if (p_ != s) ++field_;
        return std::string_view(s, static_cast<std::size_t>(p_ - s));
    }
    // Number of tokens taken so far (the column of the last token).
    int Field() const { return field_; }

    enum class Item { End, Number, NoNumber };
    // The next token as a number; NoNumber leaves the token in token.
    Item Number(double& out, std::string_view& token) {
        while (p_ < end_ && IsSpace(*p_)) ++p_;
        if (p_ == end_) return Item::End;
        ++field_;
        if (const char* q = ParsePlainDecimal(p_, end_, out)) {
            p_ = q;
            return Item::Number;
        }
        const char* s = p_;
        while (p_ < end_ && !IsSpace(*p_)) ++p_;
        token = std::string_view(s, static_cast<std::size_t>(p_ - s));
        return ParseNumberGeneral(token, out) ? Item::Number : Item::NoNumber;
    }

private:
    const char* p_;
    const char* end_;
    int field_ = 0;
};

// True when the line holds nothing but white space.
bool IsBlankLine(std::string_view line);

}  // namespace teval::meteo
