#pragma once
// Pieces shared by the table readers: entry lines of a section, braced entries, the code and name
// at the head of an entry, and the failure path of an entry parser.
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"

class modelobject;

namespace teval::tables::detail {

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
// when both were read, else the reason, for a FATAL entry.
std::string ReadCodeAndName(const std::string& text, int& code, std::string& name, std::size_t nameLimit);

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
