#pragma once
// Pieces shared by the table readers: entry lines of a section, braced entries, the code and name
// at the head of an entry, the failure path of an entry parser, and the places that name a value.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/valuerange.h"

class modelobject;

namespace teval::tables {

// The judge of a table's values while one entry is parsed, and where the entry stands: every value
// is named by the line that holds it and by its entry (soil, land use, layer, fix point).
class EntryReading {
public:
    // file and firstLine: the control file read and the line of the entry's first line in it; without
    // a file the places name no line.
    explicit EntryReading(RangeCheck& check, std::string file = std::string(), int64_t firstLine = 0);
    RangeCheck& Check() const { return check_; }
    // The entry's text; the offsets below count from its character body (where its keys are searched).
    void Begin(const std::string& text, std::size_t body = 0);
    // The next values stand at offset at of the body (npos: the entry's first line) and belong to who
    // ("soil 3, layer 2").
    void At(std::size_t at, const std::string& who);
    // A value taken where At placed it.
    double Take(double v, const ValueRange& r) { return check_.Take(v, r); }
    // The scalar key of the body (the declaration's item unless key is given) judged by its
    // declaration; false, the value untouched, when the key is absent.
    bool Scalar(const std::string& body, const ValueRange& r, double& v, const std::string& who,
                const std::string& key = std::string());
    bool Scalar(const std::string& body, const ValueRange& r, int& v, const std::string& who,
                const std::string& key = std::string());
    // A word of the entry as a whole number of r by the one rule, not yet judged by r's range; a word that
    // is none is refused with the one message where At placed it.
    int Whole(const std::string& word, const ValueRange& r);
    // A list key of whole numbers of r (its first or last occurrence in the body) and the offset of its
    // value: false when the key is absent, an empty list for an empty value; a piece that is no whole
    // number is refused with the one message, placed at the value and named by who(k) for the k-th piece
    // (from 1). The caller judges every number it uses.
    bool WholeList(const std::string& body, const ValueRange& r, bool last, std::vector<int>& out, std::size_t& at,
                   const std::function<std::string(std::size_t)>& who);

private:
    // Places the next value at the key's value in the body; false when the key is absent.
    bool AtKey(const std::string& body, const std::string& key, const std::string& who);

    RangeCheck& check_;
    std::string file_;
    int64_t firstLine_;
    const std::string* text_ = nullptr;
    std::size_t body_ = 0;
};

}  // namespace teval::tables

namespace teval::tables::detail {

// The numbers of a list key's value (its first or last occurrence in text) and the offset of the
// value: false when the key is absent, an empty list for an empty value; a piece that is no number
// of the kind is a KeyValueError. The caller judges every number it uses.
bool KeyNumbers(const std::string& text, const std::string& key, bool last, std::vector<double>& out,
                std::size_t& at);

// A whole number of a word of a table by the one rule: false where the word is no number at all (the
// caller's own FATAL follows), true with out set where it is a whole number of T; any other number is
// refused with the one message where check stands.
template <typename T>
bool WholeWord(const std::string& word, T& out, const ValueRange& range, RangeCheck& check) {
    long long v = 0;
    WholeNumberFault fault = WholeNumberFault::NoNumber;
    if (ParseInt64Word(word, v, &fault) && v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(v);
        return true;
    }
    if (word.empty() || fault == WholeNumberFault::NoNumber) return false;
    check.NotWhole(range, word, fault == WholeNumberFault::None ? WholeNumberFault::TooLarge : fault,
                   sizeof(T) > sizeof(int) ? WholeKind::Int64 : WholeKind::Int);
}

// Longest name of a 200-character name field.
constexpr std::size_t kNameLimit = 199;

// Thrown inside an entry parser once its specific FATAL entry (if any) is written; the parser's
// outer level adds the table's general entry and throws the table's code.
struct EntryFault {};

// The next line of a section that is not blank. The end of the file before the entry is a
// control-file error (17) naming the section and the entry.
std::string NextEntryLine(modelobject& reader, const std::string& section, int entry, int count);
// Appends lines (joined with '\n') until the text holds "}". The end of the file first is a
// control-file error (17): an unclosed entry never swallows the rest of the file unnoticed.
void CompleteBracedEntry(modelobject& reader, const std::string& section, int entry, std::string& text);

// The white-space separated words of a text.
std::vector<std::string> Words(const std::string& text);

// Code and name at the head of an entry (the words before its first "{"). Returns an empty text
// when both were read, else the reason, for a FATAL entry; a code that is a number but no whole one by
// the one rule is refused with the one message at the entry's first line (in, its declaration codeRange).
std::string ReadCodeAndName(const std::string& text, int& code, std::string& name, std::size_t nameLimit,
                            EntryReading& in, const ValueRange& codeRange);

// Runs an entry parser; an EntryFault or an unreadable key value (after a FATAL entry naming the
// key) ends in general(), which writes the table's general entry and throws its code.
template <typename Body, typename General>
void ParseEntryGuarded(diagnostics_stream* ds, Body body, General general) {
    try {
        body();
        return;
    } catch (const EntryFault&) {
    } catch (const KeyValueError& e) {
        if (ds) *ds << "FATAL: " << std::string(e.what()) << "[end-entry]";
    }
    general();
}

// The general entry of a table, "FATAL: " + head + the entry's code + tail, then its error code.
[[noreturn]] void ThrowGeneral(diagnostics_stream* ds, const char* head, int entryCode, const std::string& tail,
                               int errorCode);

// A FATAL entry with the given text, then EntryFault.
[[noreturn]] void Fault(diagnostics_stream* ds, const std::string& text);

}  // namespace teval::tables::detail
