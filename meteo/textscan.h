#pragma once
// Token scanning and number parsing for the meteorological input files. Everything works on
// views of one line held in a larger buffer: no copies and no allocation per value.
#include <cstdint>
#include <string>
#include <string_view>

namespace teval::meteo {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Whole token as an integer (optional sign, decimal digits only).
bool ParseInteger(std::string_view token, int64_t& out);
// Whole token as a decimal or scientific number (optional sign; "inf" and "nan" as the C library
// reads them). A token with anything behind the number is not a number.
bool ParseNumber(std::string_view token, double& out);
// The number at the start of the token as atof reads it: 0 when the token does not begin with one.
// The second form tells whether a number was found.
double LeadingNumber(std::string_view token);
double LeadingNumber(std::string_view token, bool& found);

// Scanf-style reading of a line: white space is skipped before each item and an item is the longest
// numeric prefix, so "5 1.5" and "5.5" both give two items to "%d%lf". ReadInt/ReadDouble return
// false (and leave the position) when no item can be read.
class ItemScanner {
public:
    explicit ItemScanner(std::string_view text) : text_(text) {}
    bool ReadInt(int& out);
    bool ReadDouble(double& out);
    // The next white-space separated token; false when there is none.
    bool ReadToken(std::string& out);

private:
    void SkipSpace();
    std::string_view text_;
    std::size_t pos_ = 0;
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

private:
    const char* p_;
    const char* end_;
    int field_ = 0;
};

// True when the line holds nothing but white space.
bool IsBlankLine(std::string_view line);

}  // namespace teval::meteo
