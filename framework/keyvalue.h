#pragma once
// Free-text sections written as "key = value;" pairs and blocks in braces (point output, data
// assimilation, the braced entries of the parameter tables). The functions work on whole texts
// (several control-file lines joined), never on the file itself, and keep no state.
//
// A key is found only as a whole key: at the start of the text or after white space, ';' or '{',
// followed by optional blanks and '=' ("ksat" never matches "ksat_topmodel", "ID" never "VALID").
// Its value runs from the '=' to the next ';' or '}' (a value cannot reach past its block), or to
// the end of the text. Real numbers are read in the classic notation, whole numbers by the one rule
// (framework/stringutil.h); a value that is present but is not a number of its kind is an error, never
// a silent 0. Lists are split at white space, ',' and ';', runs of separators counting as one.
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/valuerange.h"

// A key that is present but whose value cannot be read as asked.
class KeyValueError : public std::invalid_argument {
public:
    KeyValueError(const std::string& key, const std::string& value);
    // With the reason in place of "cannot be read".
    KeyValueError(const std::string& key, const std::string& value, const std::string& reason);
    const std::string& key() const noexcept { return key_; }
    const std::string& value() const noexcept { return value_; }

private:
    std::string key_;
    std::string value_;
};

// A scalar key whose value holds more than one word ("V0 = 30 000"): the value meant is unknown.
class KeyValueExtraWords : public KeyValueError {
public:
    using KeyValueError::KeyValueError;
};

// Cuts the next braced block out of text: returns what follows the first "{" up to and including
// the next "}" (everything after the "{" when there is no "}"), and drops from text everything up
// to and including its first "}" (text without "}" stays as it is). Blocks do not nest: the first
// "}" closes. A text without "{" throws std::out_of_range.
std::string ExtractBlock(std::string& text);

// Whether the key occurs (whole key followed by '=').
bool HasKey(const std::string& text, const std::string& key);
// The raw value text of the key's first (or last) occurrence; false when the key is absent.
bool GetKeyValueText(const std::string& text, const std::string& key, std::string& value, bool last = false);

// A string key, first occurrence. An absent key throws std::out_of_range; a present key whose value is
// empty throws KeyValueError. Words after the first are ignored.
void GetKeyString(const std::string& text, const std::string& key, std::string& value);
// The optional form: false (value untouched) when the key is absent.
bool TryGetKeyString(const std::string& text, const std::string& key, std::string& value);

// The numeric keys of user files, each with its declaration (framework/valuerange.h), so that no number
// is read without its range: the key is the declaration's item unless given; every number read is judged
// by check (refused: its FATAL and code; outside the range a basin holds: one WARNING per item). Scalar
// keys take the first occurrence, lists the last (the Try forms: the first unless last is set; their
// content is replaced, where the Get forms append). An absent key throws std::out_of_range (the Try
// forms return false, the value untouched); a value that is empty or holds a piece that is no real number
// throws KeyValueError; a piece of an int key that is no whole number by the one rule is refused by check
// with the one message (RangeCheck::NotWhole), naming the key and, in a list, the piece's position. An
// item declared whole is never read as a real (std::logic_error). A scalar
// value followed by a further word before its ';' or '}' ("V0 = 30 000") is a KeyValueError naming the
// key and what follows, since taking the first word would read another number than the one meant.
void GetKeyDouble(const std::string& text, const teval::ValueRange& range, double& value, teval::RangeCheck& check);
void GetKeyInt(const std::string& text, const teval::ValueRange& range, int& value, teval::RangeCheck& check);
bool TryGetKeyDouble(const std::string& text, const teval::ValueRange& range, double& value,
                     teval::RangeCheck& check);
bool TryGetKeyDouble(const std::string& text, const std::string& key, const teval::ValueRange& range, double& value,
                     teval::RangeCheck& check);
bool TryGetKeyInt(const std::string& text, const teval::ValueRange& range, int& value, teval::RangeCheck& check);
bool TryGetKeyInt(const std::string& text, const std::string& key, const teval::ValueRange& range, int& value,
                  teval::RangeCheck& check);
// Lists (each number judged, its position named), as the list forms above.
int GetKeyDoubleList(const std::string& text, const teval::ValueRange& range, std::vector<double>& values,
                     teval::RangeCheck& check);
int GetKeyIntList(const std::string& text, const teval::ValueRange& range, std::vector<int>& values,
                  teval::RangeCheck& check);
bool TryGetKeyDoubleList(const std::string& text, const teval::ValueRange& range, std::vector<double>& values,
                         teval::RangeCheck& check, bool last = false);
bool TryGetKeyDoubleList(const std::string& text, const std::string& key, const teval::ValueRange& range,
                         std::vector<double>& values, teval::RangeCheck& check, bool last = false);
bool TryGetKeyIntList(const std::string& text, const teval::ValueRange& range, std::vector<int>& values,
                      teval::RangeCheck& check, bool last = false);
// A number read otherwise from such a text, judged the same way ("value k of" the list when k > 0).
double TakeListValue(double v, const teval::ValueRange& range, teval::RangeCheck& check, std::size_t k);

// The pieces of a text between runs of separator characters.
std::vector<std::string> SplitWords(const std::string& text, const char* separators);
// The pieces of a list value (separators: white space, ',' and ';').
std::vector<std::string> SplitListValue(const std::string& value);
// A whole word as one number (leading '+' allowed; no trailing characters; finite). False otherwise.
bool ParseDoubleWord(const std::string& word, double& out);
// A whole word as a whole number of the type by the one rule (framework/stringutil.h, WholeNumberValue:
// "10", "+10", "10.0" and "1e1" are 10); fault (when given) tells why a word is none.
bool ParseIntWord(const std::string& word, int& out, WholeNumberFault* fault = nullptr);
bool ParseInt64Word(const std::string& word, long long& out, WholeNumberFault* fault = nullptr);
