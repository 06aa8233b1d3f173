#pragma once
// Small text helpers of the set-up readers.
#include <cstdint>
#include <string>


namespace setuptext {

// The parsing of the set-up's numbers; every number parsed is then judged by its declared range
// (modelobject::TakeValue).
// The whole text (surrounding blanks allowed) as a number; false when it is not one.
bool ParseInt(const std::string& text, int& out);
bool ParseDouble(const std::string& text, double& out);

// The number at the start of a key's value (white space in front skipped), ending at white space,
// ';' or the end of the text; what follows it is not read. False when there is none or text is
// glued to it ("2abc", "1,5"; "1.5" for a whole number).
bool KeyInt(const std::string& text, int& out);
bool KeyInt64(const std::string& text, int64_t& out);
bool KeyDouble(const std::string& text, double& out);

// The first blank-separated word of text from pos on (empty when there is none); pos moves
// behind it.
std::string NextWord(const std::string& text, std::size_t& pos);

// Text without its leading blanks and tabs.
std::string TrimLeft(const std::string& text);
// Only blanks, tabs and carriage returns (or nothing).
bool IsBlankLine(const std::string& line);
// A line whose first non-blank character opens a section header.
bool IsSectionHeader(const std::string& line);

}  // namespace setuptext
