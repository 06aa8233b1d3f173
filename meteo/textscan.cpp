#include "meteo/textscan.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>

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

double LeadingNumber(std::string_view token, bool& found) {
    std::string copy(token);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    found = end != copy.c_str();
    return found ? v : 0.0;
}

double LeadingNumber(std::string_view token) {
    bool found = false;
    return LeadingNumber(token, found);
}

void ItemScanner::SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

bool ItemScanner::ReadInt(int& out) {
    SkipSpace();
    std::string rest(text_.substr(pos_));
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    pos_ += static_cast<std::size_t>(end - rest.c_str());
    return true;
}

bool ItemScanner::ReadDouble(double& out) {
    SkipSpace();
    std::string rest(text_.substr(pos_));
    char* end = nullptr;
    double v = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return false;
    out = v;
    pos_ += static_cast<std::size_t>(end - rest.c_str());
    return true;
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
