#include "meteo/textscan.h"

#include <algorithm>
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
    const std::string word(token);  // the token ends where the line goes on
    int64_t v = 0;
    if (word.empty() || WholeNumberValue(word.c_str(), v) != word.size()) return false;
    out = v;
    return true;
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

namespace {
// The number meant by the digits and separators token[from, end) (sign and exponent aside) with a
// decimal point, or empty when the text leaves it in doubt. An apostrophe only groups thousands ("1'424.8");
// where points and commas both stand, the last one is the decimal sign and the others group; several of
// one kind group; a single point or comma is the decimal sign, unless three digits follow it behind one
// to three others ("1,424": 1.424 or 1424). Grouped digits come in threes behind a first group of one to three.
std::string MeantDigits(std::string_view token, std::size_t from, std::size_t end) {
    std::size_t points = 0, commas = 0, apostrophes = 0, lastPoint = 0, lastComma = 0;
    for (std::size_t i = from; i < end; ++i) {
        if (token[i] == '.') ++points, lastPoint = i;
        if (token[i] == ',') ++commas, lastComma = i;
        if (token[i] == '\'') ++apostrophes;
    }
    const std::size_t npos = std::string_view::npos;
    std::size_t decimal = npos;
    char group = '\'';
    if (points && commas) {
        if (apostrophes) return "";
        decimal = std::max(lastPoint, lastComma);
        group = token[decimal] == '.' ? ',' : '.';
        if ((token[decimal] == '.' ? points : commas) > 1) return "";
    } else if (points + commas == 1) {
        decimal = points ? lastPoint : lastComma;
    } else if (points + commas > 1) {
        if (apostrophes) return "";
        group = points ? '.' : ',';
    }
    const std::size_t whole = decimal == npos ? end : decimal;  // the digits before the decimal sign
    if (decimal != npos && decimal < end && token.find_first_of(".,'", decimal + 1) < end) return "";
    // the groups of the whole part
    std::size_t groups = 0, first = 0, size = 0;
    for (std::size_t i = from; i <= whole; ++i) {
        if (i < whole && token[i] != group) {
            ++size;
            continue;
        }
        if (groups == 0)
            first = size;
        else if (size != 3)
            return "";
        ++groups;
        size = 0;
    }
    if (groups > 1 && (first < 1 || first > 3)) return "";
    // a single separator behind one to three digits and before three: thousands or decimals alike
    if (groups == 1 && decimal != npos && !apostrophes && first >= 1 && first <= 3 && token[from] != '0' &&
        end - decimal - 1 == 3)
        return "";
    std::string meant;
    for (std::size_t i = from; i < end; ++i) {
        if (i == decimal)
            meant += '.';
        else if (token[i] >= '0' && token[i] <= '9')
            meant += token[i];
    }
    if (meant[0] == '.') meant.insert(0, "0");  // ",5" is 0.5
    return meant;
}
}  // namespace

HeadValue ReadHeadValue(std::string_view token, double& value, std::string& meant) {
    value = 0;
    meant.clear();
    if (ParseNumber(token, value)) return HeadValue::Number;
    value = 0;
    const std::size_t n = token.size();
    auto digit = [&](std::size_t i) { return i < n && token[i] >= '0' && token[i] <= '9'; };
    auto separator = [&](std::size_t i) { return i < n && (token[i] == '.' || token[i] == ','); };
    std::size_t p = 0;
    if (p < n && (token[p] == '-' || token[p] == '+')) ++p;
    const std::size_t digits = p;
    // it begins as a number: a digit, or a separator and a digit (",5")
    if (!digit(p) && !(separator(p) && digit(p + 1))) return HeadValue::NoNumber;
    std::size_t end = p;
    while (digit(end) || separator(end) || (end < n && token[end] == '\'' && digit(end + 1))) ++end;
    while (end > digits && separator(end - 1)) --end;  // "424,8," ends at its last digit
    // an exponent behind the digits belongs to the number
    std::size_t e = end;
    if (e < n && (token[e] == 'e' || token[e] == 'E')) {
        std::size_t q = e + 1;
        if (q < n && (token[q] == '-' || token[q] == '+')) ++q;
        if (digit(q)) {
            while (digit(q)) ++q;
            e = q;
        }
    }
    // behind the number a unit or a list's separator; a digit there ("1/424", "1_424.8") leaves it in doubt
    for (std::size_t i = e; i < n; ++i)
        if (digit(i)) return HeadValue::OtherFormat;
    meant = MeantDigits(token, digits, end);
    if (meant.empty()) return HeadValue::OtherFormat;
    if (token[0] == '-') meant.insert(0, "-");
    meant += token.substr(end, e - end);
    return HeadValue::OtherFormat;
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
    WholeNumberFault fault = WholeNumberFault::None;
    glued_ = false;
    if (!Read([&](const char* s) { return WholeNumberValue(s, v, "", &fault); })) {
        // a number there that is no whole one is named, never taken for a missing item
        if (fault != WholeNumberFault::NoNumber) check.NotWhole(range, WordHere(), fault, WholeKind::Int);
        return false;
    }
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
