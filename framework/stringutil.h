#pragma once
// Small string helpers shared by the framework and the modules.
#include <string>
#include <vector>

// Appends the tokens of text between delimiter characters to tokens and returns its new size.
// Runs of delimiters give no empty tokens; with trailingEmpty set a text ending in a delimiter
// (or an empty text) adds one empty token. A token beginning with a double quote (when the quote
// is no delimiter) runs to the next unescaped quote, quotes and backslashes kept.
int SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                int trailingEmpty);

// Offset of the first occurrence of pattern in text; 0 when absent (as is a match at offset 0).
int FindSubstring(const std::string& text, const std::string& pattern);

// Keeps the characters from position start to start + length (inclusive) of buffer, as far as the
// text reaches (a start at or behind its end leaves it empty); a negative start or length leaves
// it unchanged.
std::string& KeepSubstring(std::string& buffer, int start, int length);

// Letters a..z to upper case.
std::string ToUpperCase(std::string text);

// Whole-key matching of "key = value" text: the offset of the value behind "key" + blanks + "=",
// where key stands at the start of the text or after white space, ';' or '{'; npos when absent.
// With last set the last such occurrence counts, else the first.
std::size_t FindKeyValue(const std::string& text, const std::string& key, bool last = false);
