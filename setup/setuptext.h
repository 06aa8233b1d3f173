#pragma once
// Small text helpers of the set-up readers.
#include <cstdint>
#include <string>

#include "framework/stringutil.h"


namespace setuptext {

// The parsing of the set-up's numbers; every number parsed is then judged by its declared range
// (modelobject::TakeValue).
// The whole text (surrounding blanks allowed) as a number; false when it is not one. A whole number is
// read by the one rule (WholeNumberValue); fault (when given) tells why the text is none.
bool ParseInt(const std::string& text, int& out, WholeNumberFault* fault = nullptr);
bool ParseDouble(const std::string& text, double& out);

// The number at the start of a key's value (white space in front skipped), ending at white space,
// ';' or the end of the text; what follows it is not read. False when there is none or text is
// glued to it ("2abc", "1,5"; "1.5" for a whole number).
bool KeyDouble(const std::string& text, double& out);
// A value that is no number at all ("true", "yes", or nothing), nor one a reader of numbers could take for
// one ("inf", "nan", "0x1", "7abc"): the output switches read it as off.
bool IsFalseWord(const std::string& text);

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
