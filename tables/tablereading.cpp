/*
 * Turns the raw text of table entries into numbers and, before a value is judged, tells the range
 * check where that value stands. The free functions fetch the lines of an entry, join a braced one
 * and split off its code and name; EntryReading then looks up keys in the body. Begin has to come
 * first for a place to name a line, and At before the value it belongs to. A bad entry leaves as
 * EntryFault or KeyValueError, which ParseEntryGuarded turns into the table's general entry and
 * code.
 */
#include "tables/tablereading.h"

#include <algorithm>

#include "framework/controlfile.h"
#include "framework/modelobject.h"
#include "framework/stringutil.h"

namespace teval::tables {

EntryReading::EntryReading(RangeCheck& check, std::string file, int64_t firstLine)
    : check_(check), file_(std::move(file)), firstLine_(firstLine) {}

// Keeps a pointer, not a copy: the text must outlive every later At. The clamp keeps body inside a
// short text.
void EntryReading::Begin(const std::string& text, std::size_t body) {
    text_ = &text;
    body_ = std::min(body, text.size());
}

void EntryReading::At(std::size_t at, const std::string& who) {
    if (file_.empty() || !text_) {
        check_.At(who);
        return;
    }
    const std::size_t end = at == std::string::npos ? 0 : std::min(body_ + at, text_->size());
    const auto lines = std::count(text_->begin(), text_->begin() + static_cast<std::ptrdiff_t>(end), '\n');
    check_.At(ControlFileLineText(file_, firstLine_ + lines) + (who.empty() ? "" : ", " + who));
}

bool EntryReading::AtKey(const std::string& body, const std::string& key, const std::string& who) {
    const std::size_t at = FindKeyValue(body, key);
    if (at == std::string::npos) return false;
    At(at, who);
    return true;
}

bool EntryReading::Scalar(const std::string& body, const ValueRange& r, double& v, const std::string& who,
                          const std::string& key) {
    const std::string& k = key.empty() ? r.Item() : key;
    // The order matters: AtKey sets the place that a refusal inside TryGetKeyDouble names, and an
    // absent key stops here with v untouched.
    return AtKey(body, k, who) && TryGetKeyDouble(body, k, r, v, check_);
}

bool EntryReading::Scalar(const std::string& body, const ValueRange& r, int& v, const std::string& who,
                          const std::string& key) {
    const std::string& k = key.empty() ? r.Item() : key;
    return AtKey(body, k, who) && TryGetKeyInt(body, k, r, v, check_);
}

int EntryReading::Whole(const std::string& word, const ValueRange& r) {
    int v = 0;
    WholeNumberFault fault = WholeNumberFault::None;
    if (!ParseIntWord(word, v, &fault)) check_.NotWhole(r, word, fault, WholeKind::Int);
    return v;
}

bool EntryReading::WholeList(const std::string& body, const ValueRange& r, bool last, std::vector<int>& out,
                             std::size_t& at, const std::function<std::string(std::size_t)>& who) {
    at = FindKeyValue(body, r.Item(), last);
    std::string raw;
    if (at == std::string::npos || !GetKeyValueText(body, r.Item(), raw, last)) return false;
    std::vector<int> read;
    for (const std::string& piece : SplitListValue(raw)) {
        // Placed before the parse so that a refused piece is named by its own number; read.size()
        // + 1 counts from 1.
        At(at, who(read.size() + 1));
        read.push_back(Whole(piece, r));
    }
    // Swapped in only after the last piece, so an exception on the way leaves the caller's list as
    // it was; at has changed by then.
    out.swap(read);
    return true;
}

}  // namespace teval::tables

namespace teval::tables::detail {

namespace {
template <typename T, typename Parse>
bool ListKey(const std::string& text, const std::string& key, bool last, std::vector<T>& out, std::size_t& at,
             Parse parse) {
    at = FindKeyValue(text, key, last);
    std::string raw;
    if (at == std::string::npos || !GetKeyValueText(text, key, raw, last)) return false;
    std::vector<T> read;
    for (const std::string& piece : SplitListValue(raw)) {
        T v{};
        // The error carries the whole list text, not just the bad piece.
        if (!parse(piece, v)) throw KeyValueError(key, raw);
        read.push_back(v);
    }
    out.swap(read);
    return true;
}
}  // namespace

bool KeyNumbers(const std::string& text, const std::string& key, bool last, std::vector<double>& out,
                std::size_t& at) {
    return ListKey(text, key, last, out, at, ParseDoubleWord);
}


namespace {
// The '\r' lets an empty line with a Windows line ending count as blank.
bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\v\f") == std::string::npos; }
}  // namespace

std::string NextEntryLine(modelobject& reader, const std::string& section, int entry, int count) {
    std::string line;
    while (reader.ReadControlLine(line))
        if (!IsBlank(line)) return line;
    reader.ThrowControlFileError(section,
                                 "entry " + std::to_string(entry) + " of " + std::to_string(count) + " (EOF) ");
    throw ModelError(errcode::ControlFile);  // an override must not return either
}

void CompleteBracedEntry(modelobject& reader, const std::string& section, int entry, std::string& text) {
    std::string line;
    while (text.find('}') == std::string::npos) {
        if (!reader.ReadControlLine(line))
            reader.ThrowControlFileError(section, "closing \"}\" of entry " + std::to_string(entry) + " (EOF) ");
        // At counts these newlines to find a value's line, so blank lines inside the entry are
        // kept too.
        text += '\n';
        text += line;
    }
}

std::vector<std::string> Words(const std::string& text) { return SplitWords(text, " \t\n\r\v\f"); }

std::string ReadCodeAndName(const std::string& text, int& code, std::string& name, std::size_t nameLimit,
                            EntryReading& in, const ValueRange& codeRange) {
    std::vector<std::string> words = Words(text.substr(0, text.find('{')));
    WholeNumberFault fault = WholeNumberFault::NoNumber;
    // Only a word that is no number ends here; one like 2.5 goes on to the refusal below.
    if (words.empty() || (!ParseIntWord(words[0], code, &fault) && fault == WholeNumberFault::NoNumber))
        return "the code could not be read";
    if (fault != WholeNumberFault::None) {
        in.Begin(text);
        in.At(std::string::npos, "");
        // Parses the word again just to have it refused, at the first line set by npos.
        in.Whole(words[0], codeRange);
    }
    if (words.size() < 2) return "the name is missing";
    if (words[1].size() > nameLimit)
        return "the name is longer than " + std::to_string(nameLimit) + " characters: " + words[1];
    name = words[1];
    return std::string();
}

void ThrowGeneral(diagnostics_stream* ds, const char* head, int entryCode, const std::string& tail, int errorCode) {
    if (ds) *ds << "FATAL: " << head << entryCode << tail << "[end-entry]";
    throw ModelError(errorCode);
}

void Fault(diagnostics_stream* ds, const std::string& text) {
    if (ds) *ds << "FATAL: " << text << "[end-entry]";
    throw EntryFault{};
}

}  // namespace teval::tables::detail
