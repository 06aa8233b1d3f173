#include "meteo/textscan.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "framework/stringutil.h"

namespace teval::meteo {

namespace {
// The characters of a number behind an optional '+' (which from_chars does not take); false when
// nothing is left.
bool NumberBody(std::string_view token, const char*& s, const char*& e) {
    s = token.data();
    e = s + token.size();
    if (s < e && *s == '+') {
        ++s;
        if (s < e && *s == '-') return false;
    }
    return s != e;
}
}  // namespace

bool ParseInteger(std::string_view token, int64_t& out) {
    const char *s, *e;
    if (!NumberBody(token, s, e)) return false;
    auto r = std::from_chars(s, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

bool ParseNumberGeneral(std::string_view token, double& out) {
    const char *s, *e;
    if (!NumberBody(token, s, e)) return false;
    auto r = std::from_chars(s, e, out, std::chars_format::general);
    if (r.ptr != e) return false;
    if (r.ec == std::errc()) return true;
    if (r.ec != std::errc::result_out_of_range) return false;
    // beyond the range of a double: the value the C library gives (infinity or 0)
    std::string copy(s, e);
    out = std::strtod(copy.c_str(), nullptr);
    return true;
}

bool IsDecimalComma(std::string_view token) {
    std::size_t p = 0;
    if (p < token.size() && (token[p] == '-' || token[p] == '+')) ++p;
    auto digits = [&] {
        const std::size_t from = p;
        while (p < token.size() && token[p] >= '0' && token[p] <= '9') ++p;
        return p > from;
    };
    if (!digits() || p >= token.size() || token[p] != ',') return false;
    ++p;
    return digits() && p == token.size();
}

double LeadingNumber(std::string_view token, bool& found) {
    double v = 0.0;
    found = LeadingReal(std::string(token).c_str(), v) > 0;
    return v;
}

double LeadingNumber(std::string_view token) {
    bool found = false;
    return LeadingNumber(token, found);
}

void ItemScanner::SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

template <typename Parse>
bool ItemScanner::Read(Parse parse) {
    SkipSpace();
    const std::string rest(text_.substr(pos_));  // the C conversions need a terminated text
    const std::size_t used = parse(rest.c_str());
    pos_ += used;
    return used > 0;
}

bool ItemScanner::ReadInt(int& out, const ValueRange& range, RangeCheck& check) {
    int v = 0;
    if (!Read([&](const char* s) { return IntegerValue(s, v, "", 10, &glued_); })) return false;
    out = check.Take(v, range);
    return true;
}

bool ItemScanner::ReadDouble(double& out, const ValueRange& range, RangeCheck& check) {
    double v = 0;
    const bool read = Read([&](const char* s) {
        const std::size_t used = LeadingReal(s, v);
        glued_ = used > 0 && !EndsValue(s + used);
        return used == 0 || glued_ ? std::size_t{0} : used;
    });
    if (!read) return false;
    out = check.Take(v, range);
    return true;
}

std::string ItemScanner::WordHere() const {
    std::size_t a = pos_;
    while (a < text_.size() && IsSpace(text_[a])) ++a;
    std::size_t b = a;
    while (b < text_.size() && !IsSpace(text_[b])) ++b;
    return std::string(text_.substr(a, b - a));
}

bool ItemScanner::ReadToken(std::string& out) {
    SkipSpace();
    std::size_t s = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
    if (pos_ == s) return false;
    out.assign(text_.substr(s, pos_ - s));
    return true;
}

bool IsBlankLine(std::string_view line) {
    for (char c : line)
        if (!IsSpace(c)) return false;
    return true;
}

}  // namespace teval::meteo
