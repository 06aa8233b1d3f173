/*
 * Reads words, numbers and lists out of "key = value;" text and has the numbers judged against a
 * declared range. GetKeyValueText locates a key through FindKeyValue and cuts out its raw value,
 * the Plain functions turn that text into numbers, and the numeric Get and Try functions then pass
 * these to the caller's RangeCheck. Scalars go through RefuseFurtherWords between reading and
 * judging. The numeric Try forms work on locals and hand over the result last, while the list Get
 * forms append to what the caller already holds. The place named in messages lives in the
 * RangeCheck passed in.
 */
#include "framework/keyvalue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "framework/stringutil.h"


namespace {
// A raw value from GetKeyValueText already ends before the first ';', so ';' as a separator
// matters only for text given to SplitListValue directly.
const char* const kListSeparators = " \t\n\r\v\f,;";
const char* const kWhite = " \t\n\r\v\f";

// Offset of the end of a value that starts at 'from': the next ';' or '}', or the end of the text.
std::size_t ValueEnd(const std::string& text, std::size_t from) {
    // Line breaks do not end a value, so one without ';' or '}' runs on into the following lines.
    // An offset equal to the text's size finds nothing and gives an empty value.
    std::size_t e = text.find_first_of(";}", from);
    return e == std::string::npos ? text.size() : e;
}

// Returns an empty string for a value that is empty or all white space; callers take that as a key
// present without a value. " silt loam" gives "silt".
std::string FirstWord(const std::string& value) {
    std::size_t a = value.find_first_not_of(kWhite);
    if (a == std::string::npos) return std::string();
    std::size_t b = value.find_first_of(kWhite, a);
    return value.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The word without one leading '+' (which from_chars does not take), when a digit or '.' follows.
std::string_view Unsigned(const std::string& word) {
    // The view points into word, so word must outlive the result. "+5" becomes "5" and "+.5"
    // becomes ".5", but "+-5" and a lone "+" keep their sign and then fail in from_chars.
    std::string_view v(word);
    if (v.size() > 1 && v[0] == '+' && (std::isdigit(static_cast<unsigned char>(v[1])) || v[1] == '.'))
        v.remove_prefix(1);
    return v;
}

// The numbers of a list key's value appended to out; false when the key is absent.
template <typename T, typename Parse>
bool ReadListKey(const std::string& text, const std::string& key, bool last, std::vector<T>& out, Parse parse) {
    // Pieces go into out as they are parsed, so a bad piece throws with the earlier ones already
    // added; callers therefore pass a fresh vector. A value without pieces returns true and adds
    // nothing.
    std::string raw;
    if (!GetKeyValueText(text, key, raw, last)) return false;
    for (const std::string& piece : SplitListValue(raw)) {
        T v{};
        if (!parse(piece, v)) throw KeyValueError(key, raw);
        out.push_back(v);
    }
    return true;
}
}  // namespace

KeyValueError::KeyValueError(const std::string& key, const std::string& value)
    : std::invalid_argument("value of key \"" + key + "\" cannot be read: " + value), key_(key), value_(value) {}

// The value is not part of this message, so a reason has to quote what the reader needs; value()
// still returns the whole raw text.
KeyValueError::KeyValueError(const std::string& key, const std::string& value, const std::string& reason)
    : std::invalid_argument("value of key \"" + key + "\" " + reason), key_(key), value_(value) {}

// The throw for a missing '{' comes before text is changed. Without any '}' text is not shortened,
// so a second call would return the same block again.
std::string ExtractBlock(std::string& text) {
    std::size_t open = text.find('{');
    if (open == std::string::npos) throw std::out_of_range("ExtractBlock: no '{' in text");
    std::size_t close = text.find('}', open);
    // The length close - open counts from open + 1 and so takes in the '}'. For "a{b=1}c" open is
    // 1 and close is 5: four characters, "b=1}", are returned and "c" stays in text.
    std::string block = close == std::string::npos ? text.substr(open + 1) : text.substr(open + 1, close - open);
    std::size_t firstClose = text.find('}');
    if (firstClose != std::string::npos) text.erase(0, firstClose + 1);
    return block;
}

// Only the key and its '=' count: a key with an empty value is present too.
bool HasKey(const std::string& text, const std::string& key) { return FindKeyValue(text, key) != std::string::npos; }

bool GetKeyValueText(const std::string& text, const std::string& key, std::string& value, bool last) {
    std::size_t from = FindKeyValue(text, key, last);
    if (from == std::string::npos) return false;
    value = text.substr(from, ValueEnd(text, from) - from);
    return true;
}

// Never yields an empty piece: with the list separators "1,,2; 3" gives "1", "2" and "3", and a
// text of separators alone gives none. List positions in messages therefore count actual pieces,
// not commas.
std::vector<std::string> SplitWords(const std::string& text, const char* separators) {
    std::vector<std::string> pieces;
    std::size_t pos = text.find_first_not_of(separators);
    while (pos != std::string::npos) {
        std::size_t end = text.find_first_of(separators, pos);
        pieces.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = text.find_first_not_of(separators, end);
    }
    return pieces;
}

std::vector<std::string> SplitListValue(const std::string& value) { return SplitWords(value, kListSeparators); }

bool ParseDoubleWord(const std::string& word, double& out) {
    std::string_view v = Unsigned(word);
    if (v.empty()) return false;
    double x = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    // Three separate refusals: a number too large for a double sets ec, trailing characters as in
    // "12mm" leave ptr short of the end, and "inf" or "nan", which from_chars accepts, fail
    // isfinite. Since x is a local, out keeps its old value in each case.
    if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(x)) return false;
    out = x;
    return true;
}

namespace {
// A whole word read by the one rule for whole numbers; fault (when given) tells why it is none.
template <typename T>
bool ParseWholeWord(const std::string& word, T& out, WholeNumberFault* fault) {
    // This start value is what the caller gets for an empty word or one with leading white space,
    // because WholeNumberValue is then not called at all.
    WholeNumberFault why = WholeNumberFault::NoNumber;
    T x = 0;
    // a word of its own: white space in front is no part of it
    const bool read = !word.empty() && !std::isspace(static_cast<unsigned char>(word[0])) &&
                      WholeNumberValue(word.c_str(), x, "", &why) == word.size();
    // A word counts as read only if WholeNumberValue used up its full length. The fault is set on
    // success as well, so a caller's earlier fault does not linger, whereas out changes only on
    // success.
    if (fault) *fault = read ? WholeNumberFault::None : why;
    if (read) out = x;
    return read;
}
}  // namespace

bool ParseInt64Word(const std::string& word, long long& out, WholeNumberFault* fault) {
    return ParseWholeWord(word, out, fault);
}

bool ParseIntWord(const std::string& word, int& out, WholeNumberFault* fault) { return ParseWholeWord(word, out, fault); }

bool TryGetKeyString(const std::string& text, const std::string& key, std::string& value) {
    std::string raw;
    if (!GetKeyValueText(text, key, raw)) return false;
    std::string word = FirstWord(raw);
    // Thrown before value is assigned, so the caller's string survives an empty value.
    if (word.empty()) throw KeyValueError(key, raw);
    value = word;
    return true;
}

void GetKeyString(const std::string& text, const std::string& key, std::string& value) {
    if (!TryGetKeyString(text, key, value)) throw std::out_of_range("key not found: " + key);
}

namespace {

// A piece of a whole-number key that the one rule does not read: the one message at the check's place
// (with the piece's position k in a list, from 1), naming the key.
[[noreturn]] void RefuseWholePiece(const std::string& key, const teval::ValueRange& range, const std::string& piece,
                                   WholeNumberFault fault, teval::RangeCheck& check, std::size_t k) {
    // k is 0 for a scalar, which leaves the place as it is. For a list the position is added to
    // the existing place: "table A" with k = 3 becomes "table A, value 3 of the list".
    if (k > 0) {
        const std::string place = check.Place();
        check.At((place.empty() ? "" : place + ", ") + "value " + std::to_string(k) + " of the list");
    }
    // When the key is the declared item, the declaration itself goes into the report. A key read
    // under another item's declaration is named by its own name, with the limits of int. Neither
    // NotWhole call may return, as this function is [[noreturn]].
    if (key == range.Item()) check.NotWhole(range, piece, fault);
    check.NotWhole(key, piece, fault, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// The numbers as written, before their declarations judge them.
bool PlainKeyInt(const std::string& text, const std::string& key, const teval::ValueRange& range, int& value,
                 teval::RangeCheck& check) {
    std::string raw;
    if (!GetKeyValueText(text, key, raw)) return false;
    const std::string word = FirstWord(raw);
    if (word.empty()) throw KeyValueError(key, raw);
    WholeNumberFault fault = WholeNumberFault::None;
    if (!ParseIntWord(word, value, &fault)) RefuseWholePiece(key, range, word, fault, check, 0);
    return true;
}

bool PlainKeyDouble(const std::string& text, const std::string& key, double& value) {
    std::string raw;
    if (!GetKeyValueText(text, key, raw)) return false;
    // An empty value needs no test of its own: FirstWord gives an empty word, which
    // ParseDoubleWord refuses.
    if (!ParseDoubleWord(FirstWord(raw), value)) throw KeyValueError(key, raw);
    return true;
}

bool PlainKeyDoubleList(const std::string& text, const std::string& key, std::vector<double>& values, bool last) {
    std::vector<double> read;
    if (!ReadListKey(text, key, last, read, ParseDoubleWord)) return false;
    values.swap(read);
    return true;
}

// The pieces of a whole-number list key's value (its last occurrence unless first); false when the key is absent.
bool PlainKeyIntList(const std::string& text, const std::string& key, const teval::ValueRange& range,
                     std::vector<int>& values, bool last, teval::RangeCheck& check) {
    std::string raw;
    if (!GetKeyValueText(text, key, raw, last)) return false;
    std::vector<int> read;
    std::size_t k = 0;
    for (const std::string& piece : SplitListValue(raw)) {
        int v = 0;
        WholeNumberFault fault = WholeNumberFault::None;
        // Counted before parsing, so the first piece is reported as value 1.
        ++k;
        if (!ParseIntWord(piece, v, &fault)) RefuseWholePiece(key, range, piece, fault, check, k);
        read.push_back(v);
    }
    // Reached only when every piece was read; until then the caller's list is untouched.
    values.swap(read);
    return true;
}

int PlainGetKeyDoubleList(const std::string& text, const std::string& key, std::vector<double>& values) {
    std::vector<double> read;  // all or nothing: a list with a bad piece appends none
    if (ReadListKey(text, key, true, read, ParseDoubleWord)) values.insert(values.end(), read.begin(), read.end());
    // The count returned includes what values held before the call, and an absent key leaves it
    // unchanged.
    return static_cast<int>(values.size());
}

int PlainGetKeyIntList(const std::string& text, const teval::ValueRange& range, std::vector<int>& values,
                       teval::RangeCheck& check) {
    std::vector<int> read;  // all or nothing: a list with a bad piece appends none
    // The key is the declared item and its last occurrence is taken, so a later list in the text
    // overrides an earlier one.
    if (PlainKeyIntList(text, range.Item(), range, read, true, check))
        values.insert(values.end(), read.begin(), read.end());
    return static_cast<int>(values.size());
}

}  // namespace

// ---- declared numbers ----------------------------------------------------------------------------

double TakeListValue(double v, const teval::ValueRange& range, teval::RangeCheck& check, std::size_t k) {
    // The place is extended only for a list value about to be refused; an accepted one goes
    // through Take with the place as it was. Refuse must not return, since no value is returned
    // after it.
    if (k == 0 || range.Accepts(v)) return check.Take(v, range);
    const std::string place = check.Place();
    check.At((place.empty() ? "" : place + ", ") + "value " + std::to_string(k) + " of the list");
    check.Refuse(v, range);
}

namespace {

template <typename T>
void TakeList(const std::vector<T>& values, std::size_t from, const teval::ValueRange& range,
              teval::RangeCheck& check) {
    // Numbers before from were there before this call and are not judged again. With from = 3 and
    // five values, indices 3 and 4 are reported as positions 1 and 2.
    for (std::size_t i = from; i < values.size(); ++i)
        TakeListValue(static_cast<double>(values[i]), range, check, i - from + 1);
}

}  // namespace

namespace {

// A scalar value is one word: "30 000" is no number, whatever its first word reads as.
void RefuseFurtherWords(const std::string& text, const std::string& key) {
    std::string raw;
    // Looks up the first occurrence, the same one the scalar readers use; the two must stay in
    // step, or another value would be tested than the one read.
    if (!GetKeyValueText(text, key, raw)) return;
    const std::size_t a = raw.find_first_not_of(kWhite);
    if (a == std::string::npos) return;
    const std::size_t b = raw.find_first_of(kWhite, a);
    // For the raw value " 30 000" a is 1, b is 3 and c is 4, so the message quotes "30" and "000".
    // Line breaks are white space here, so a scalar lacking its ';' is reported together with the
    // key on the next line.
    const std::size_t c = b == std::string::npos ? std::string::npos : raw.find_first_not_of(kWhite, b);
    if (c == std::string::npos) return;
    std::size_t e = raw.find_last_not_of(kWhite);
    throw KeyValueExtraWords(key, raw,
                             "holds one number, but \"" + raw.substr(a, b - a) + "\" is followed by \"" +
                            raw.substr(c, e + 1 - c) + "\"");
}

// An item the program holds in an integer read as a real would be cast past its type unseen.
void RequireReal(const teval::ValueRange& range) {
    // A logic_error, unlike the input errors, because the mismatch lies between the calling code
    // and its declaration, not in the user's text.
    if (range.IsWhole()) throw std::logic_error(range.Item() + " is declared a whole number but read as a real");
}

}  // namespace

bool TryGetKeyDouble(const std::string& text, const std::string& key, const teval::ValueRange& range, double& value,
                     teval::RangeCheck& check) {
    RequireReal(range);
    double v = 0;
    if (!PlainKeyDouble(text, key, v)) return false;
    // Runs after the read, so an unreadable first word is reported as such first, and before Take,
    // so a split number is never judged by its first part.
    RefuseFurtherWords(text, key);
    value = check.Take(v, range);
    return true;
}

bool TryGetKeyDouble(const std::string& text, const teval::ValueRange& range, double& value,
                     teval::RangeCheck& check) {
    return TryGetKeyDouble(text, range.Item(), range, value, check);
}

bool TryGetKeyInt(const std::string& text, const std::string& key, const teval::ValueRange& range, int& value,
                  teval::RangeCheck& check) {
    int v = 0;
    if (!PlainKeyInt(text, key, range, v, check)) return false;
    RefuseFurtherWords(text, key);
    // value is assigned only once the number has been read, found to stand alone and judged; an
    // exception on the way leaves it as it was.
    value = check.Take(v, range);
    return true;
}

bool TryGetKeyInt(const std::string& text, const teval::ValueRange& range, int& value, teval::RangeCheck& check) {
    return TryGetKeyInt(text, range.Item(), range, value, check);
}

void GetKeyDouble(const std::string& text, const teval::ValueRange& range, double& value, teval::RangeCheck& check) {
    if (!TryGetKeyDouble(text, range, value, check)) throw std::out_of_range("key not found: " + range.Item());
}

void GetKeyInt(const std::string& text, const teval::ValueRange& range, int& value, teval::RangeCheck& check) {
    if (!TryGetKeyInt(text, range, value, check)) throw std::out_of_range("key not found: " + range.Item());
}

int GetKeyDoubleList(const std::string& text, const teval::ValueRange& range, std::vector<double>& values,
                     teval::RangeCheck& check) {
    RequireReal(range);
    // Marks where this call's numbers begin, since the list is appended to and only the new part
    // is to be judged.
    const std::size_t from = values.size();
    PlainGetKeyDoubleList(text, range.Item(), values);
    TakeList(values, from, range, check);
    return static_cast<int>(values.size());
}

int GetKeyIntList(const std::string& text, const teval::ValueRange& range, std::vector<int>& values,
                  teval::RangeCheck& check) {
    const std::size_t from = values.size();
    PlainGetKeyIntList(text, range, values, check);
    TakeList(values, from, range, check);
    return static_cast<int>(values.size());
}

bool TryGetKeyDoubleList(const std::string& text, const std::string& key, const teval::ValueRange& range,
                         std::vector<double>& values, teval::RangeCheck& check, bool last) {
    RequireReal(range);
    std::vector<double> read;
    if (!PlainKeyDoubleList(text, key, read, last)) return false;
    // Judged before the swap, so a refused number leaves the caller's list as it was. Positions
    // count from 1 because the local list starts empty.
    TakeList(read, 0, range, check);
    values.swap(read);
    return true;
}

bool TryGetKeyDoubleList(const std::string& text, const teval::ValueRange& range, std::vector<double>& values,
                         teval::RangeCheck& check, bool last) {
    return TryGetKeyDoubleList(text, range.Item(), range, values, check, last);
}

bool TryGetKeyIntList(const std::string& text, const teval::ValueRange& range, std::vector<int>& values,
                      teval::RangeCheck& check, bool last) {
    std::vector<int> read;
    // The Plain reader has already refused pieces that are not whole numbers; TakeList then tests
    // the range of those that are.
    if (!PlainKeyIntList(text, range.Item(), range, read, last, check)) return false;
    TakeList(read, 0, range, check);
    values.swap(read);
    return true;
}
