#include "tables/tablereading.h"

#include "framework/modelobject.h"

namespace teval::tables::detail {

namespace {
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
        text += '\n';
        text += line;
    }
}

std::vector<std::string> Words(const std::string& text) { return SplitWords(text, " \t\n\r\v\f"); }

std::string ReadCodeAndName(const std::string& text, int& code, std::string& name, std::size_t nameLimit) {
    std::vector<std::string> words = Words(text.substr(0, text.find('{')));
    if (words.empty() || !ParseIntWord(words[0], code)) return "the code could not be read";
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
