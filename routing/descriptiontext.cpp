/*
 * Takes the text of routing descriptions apart: it finds and counts the entry keywords, cuts out
 * the text of single elements and reads codes, numbers and words. Keywords are matched as
 * case-sensitive substrings anywhere in a line, which is why those in trailing comments are first
 * put into lower case. DescriptionCursor moves forward through a joined text: SeekBehind places it
 * and the Read methods take what follows. The number readers refuse a number with other text
 * attached instead of using its first digits, and a failed read leaves cursor and value as they
 * were.
 */
#include "routing/descriptiontext.h"

#include <cctype>

#include "framework/stringutil.h"

namespace teval::routing {

namespace {
// No keyword is part of another one, so each can be counted and searched by itself.
const char* const kEntryKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

bool Holds(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }
}  // namespace

// Moves on by one character after a match, so overlapping ones count too: "aa" is found twice in
// "aaa".
int CountSubstrings(const std::string& text, const std::string& pattern) {
    // An empty pattern would match at every position.
    if (pattern.empty()) return 0;
    int count = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++count;
    return count;
}

// Lower case instead of removal keeps the line's length and all offsets. "TG 5 (a=1) (SP note)"
// becomes "TG 5 (a=1) (sp note)": the group with "=" holds a value and ends the search from the
// back.
std::string WithoutCommentKeywords(const std::string& line) {
    // the trailing groups without "=", from the last one back
    std::vector<std::pair<std::size_t, std::size_t>> comments;
    std::size_t end = line.find_last_not_of(" \t\r");
    while (end != std::string::npos && line[end] == ')') {
        const std::size_t open = line.rfind('(', end);
        if (open == std::string::npos) break;
        const std::string inside = line.substr(open + 1, end - open - 1);
        // A ")" inside means nested parentheses, as in "(a (b) c)"; such a group is left as it is.
        if (inside.find_first_of("=)") != std::string::npos) break;
        comments.emplace_back(open, end);
        // With open at 0, open - 1 would wrap to npos, the search would find the same ")" again
        // and the loop would not end.
        end = open == 0 ? std::string::npos : line.find_last_not_of(" \t\r", open - 1);
    }
    // The last group collected is the leftmost one. When no keyword stands in front of it, the
    // line is left alone, since its only keywords may stand in parentheses.
    if (comments.empty() || !HoldsRoutingKeyword(line.substr(0, comments.back().first))) return line;
    std::string out = line;
    for (const auto& [open, close] : comments)
        for (const char* k : kEntryKeywords)
            for (std::size_t at = out.find(k, open); at != std::string::npos && at < close; at = out.find(k, at + 1))
                for (std::size_t i = at; i < at + std::char_traits<char>::length(k); ++i)
                    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

bool HoldsRoutingKeyword(const std::string& line) {
    for (const char* k : kEntryKeywords)
        if (Holds(line, k)) return true;
    return false;
}

// "TG" takes precedence: a line with "TG" and "OL" begins a new description.
bool ContinuesDescription(const std::string& line) { return !Holds(line, "TG") && HoldsRoutingKeyword(line); }

EntryCounts& EntryCounts::operator+=(const EntryCounts& o) {
    ol += o.ol;
    sumtrib += o.sumtrib;
    amp += o.amp;
    zl += o.zl;
    al += o.al;
    sp += o.sp;
    return *this;
}

// "SUMTRIB 3&5&7" gives sumtrib 1 and amp 2.
EntryCounts CountEntries(const std::string& text) {
    EntryCounts c;
    c.ol = CountSubstrings(text, "OL");
    c.sumtrib = CountSubstrings(text, "SUMTRIB");
    c.amp = CountSubstrings(text, "&");
    c.zl = CountSubstrings(text, "ZL");
    c.al = CountSubstrings(text, "AL");
    c.sp = CountSubstrings(text, "SP");
    return c;
}

// When the word is not found the cursor stays where it was.
bool DescriptionCursor::SeekBehind(const std::string& word) {
    const std::size_t at = text_.find(word, pos_);
    if (at == std::string::npos) return false;
    pos_ = at + word.size();
    return true;
}

namespace {
// A comma that separates ends a value, a comma before a digit is a decimal comma.
bool DecimalComma(const char* s) { return s[0] == ',' && std::isdigit(static_cast<unsigned char>(s[1])); }
}  // namespace

// Returns the number of characters used, or 0 with value unchanged. "12, 5" gives 12, while "12,5"
// is refused as a decimal number. "glued" tells an unusable number from a missing one.
std::size_t DescriptionInt(const char* s, int& value, bool* glued, WholeNumberFault* fault) {
    int v = 0;
    WholeNumberFault why = WholeNumberFault::None;
    std::size_t used = WholeNumberValue(s, v, "()&,", &why);
    if (used > 0 && DecimalComma(s + used)) used = 0, why = WholeNumberFault::Glued;
    if (glued) *glued = used == 0 && why != WholeNumberFault::NoNumber;
    if (fault) *fault = why;
    if (used > 0) value = v;
    return used;
}

std::size_t DescriptionReal(const char* s, double& value, bool* glued) {
    double v = 0;
    bool g = false;
    std::size_t used = RealValue(s, v, "(),", &g);
    if (used > 0 && DecimalComma(s + used)) used = 0, g = true;
    if (glued) *glued = g;
    if (used > 0) value = v;
    return used;
}

// word is set even when the result is false.
bool NumberAt(const std::string& text, std::size_t pos, std::string& word) {
    word = pos < text.size() ? WordAt(text.c_str() + pos) : std::string();
    double v = 0;
    bool glued = false;
    return !word.empty() && DescriptionReal(word.c_str(), v, &glued) > 0;
}

namespace {
template <typename T, typename Parse>
bool ReadJudged(const std::string& text, std::size_t& pos, bool& glued, T& value, const ValueRange& range,
                RangeCheck& check, bool inList, Parse parse) {
    T v{};
    const std::size_t used = parse(text.c_str() + pos, v, &glued);
    if (used == 0) return false;
    const std::string read = WordAt(text.c_str() + pos);
    std::string next;
    // A second number behind a single value is reported, as in "0.5 3". inList turns this off
    // where another number belongs there, as the column behind the start row of "extern".
    if (!inList && NumberAt(text, pos + used, next)) check.Unreadable(range.Item(), read + " " + next);
    check.Take(v, range);
    value = v;
    pos += used;
    return true;
}
}  // namespace

bool DescriptionCursor::ReadInt(int& value, const ValueRange& range, RangeCheck& check, bool inList) {
    WholeNumberFault fault = WholeNumberFault::None;
    if (ReadJudged(text_, pos_, glued_, value, range, check, inList,
                   [&fault](const char* s, int& v, bool* g) { return DescriptionInt(s, v, g, &fault); }))
        return true;
    // a number that is no whole one is refused as such, whatever the caller makes of a missing one
    if (glued_) check.NotWhole(range, WordHere(), fault);
    return false;
}

bool DescriptionCursor::ReadDouble(double& value, const ValueRange& range, RangeCheck& check, bool inList) {
    return ReadJudged(text_, pos_, glued_, value, range, check, inList,
                      [](const char* s, double& v, bool* g) { return DescriptionReal(s, v, g); });
}

std::string DescriptionCursor::WordHere() const { return WordAt(text_.c_str() + pos_); }

// A word ends at white space only, so "constant(" is one word and not the mode "constant".
bool DescriptionCursor::ReadWord(std::string& word) {
    std::size_t a = pos_;
    while (a < text_.size() && std::isspace(static_cast<unsigned char>(text_[a]))) ++a;
    if (a == text_.size()) return false;
    std::size_t b = a;
    while (b < text_.size() && !std::isspace(static_cast<unsigned char>(text_[b]))) ++b;
    word = text_.substr(a, b - a);
    pos_ = b;
    return true;
}

std::size_t ElementCodeLength(const std::string& text, int& code, bool* glued, WholeNumberFault* fault) {
    WholeNumberFault why = WholeNumberFault::None;
    const std::size_t used = WholeNumberValue(text.c_str(), code, "(=", &why);
    if (glued) *glued = used == 0 && why != WholeNumberFault::NoNumber;
    if (fault) *fault = why;
    return used;
}

std::string MemberListText(const std::string& text, std::size_t pos) {
    std::size_t end = pos;
    // The list also ends at a "k" that follows a code directly, without a blank.
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '(' &&
           text[end] != 'k')
        ++end;
    return pos < text.size() ? text.substr(pos, end - pos) : std::string();
}

// An element runs from behind its keyword to the next keyword of any kind. In "TG 1 AL 2 x SP 3"
// the element of "AL" is " 2 x " with offset 7.
std::vector<std::string> ElementTexts(const std::string& text, const std::string& keyword,
                                      std::vector<std::size_t>* offsets) {
    std::vector<std::string> out;
    if (keyword.empty()) return out;
    for (std::size_t at = text.find(keyword); at != std::string::npos;) {
        const std::size_t begin = at + keyword.size();
        std::size_t end = text.size();
        for (const char* k : kEntryKeywords) {
            const std::size_t next = text.find(k, begin);
            if (next < end) end = next;
        }
        out.push_back(text.substr(begin, end - begin));
        if (offsets) offsets->push_back(begin);
        at = text.find(keyword, begin);
    }
    return out;
}

}  // namespace teval::routing
