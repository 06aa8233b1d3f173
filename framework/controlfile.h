#pragma once
// A control file opened for reading, line by line, with no limit on the length of a line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ControlFileReader {
public:
    ControlFileReader() = default;
    ~ControlFileReader();
    ControlFileReader(const ControlFileReader&) = delete;
    ControlFileReader& operator=(const ControlFileReader&) = delete;

    bool Open(const std::string& path);
    bool Close();  // false when closing failed
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    void Rewind();

    // Reads the next whole line (without its line end) and leaves the position behind it.
    // A line partly consumed by the value readers is finished first (its rest is returned).
    bool ReadLine(std::string& line);
    // Whether the last line read was ended by a line end (false for a last line without one).
    bool LastLineEnded() const { return lastEnded_; }
    // The number (from 1) of the line read last, 0 before the first.
    int64_t LineNumber() const { return lineNo_; }

    // Value-level access: skips white space, line ends included; false at the end of the file.
    bool SkipWhitespace();
    // The rest of the current line from the current position.
    const std::string& Line() const { return line_; }
    std::size_t Pos() const { return pos_; }
    void Advance(std::size_t n) { pos_ += n; }
    // Drops the rest of the current line.
    void DropRestOfLine();
    // Reads the next white-space separated token (empty at the end of the file).
    std::string NextToken();
    // Reads the very next character, white space included ('\n' for a line end); false at the end.
    bool NextChar(char& c);
    // Puts back the character NextChar took last from the current line (not a line end), so that
    // the value readers see the line from there again.
    void UnreadChar();

private:
    bool FetchLine();

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string line_;
    std::size_t pos_ = 0;
    bool haveLine_ = false;
    bool lastEnded_ = false;
    int64_t lineNo_ = 0;
};

// The control file as the user gave it, for the messages about its preprocessed copy: for each line of
// the copy, the line of the given file it comes from. Set once per control file by the process that
// preprocessed it; the others name the copy's own lines.
void SetControlFileOrigin(const std::string& copyPath, const std::string& givenPath, std::vector<int64_t> lines);
// Where line `line` of the file read at `path` stands for the user: "line 57 of example.ctl".
std::string ControlFileLineText(const std::string& path, int64_t line);

// Whether line, whose first word is not header, looks like a try at it: "[" first, then the header's
// name in any case, with blanks inside the brackets, a colon behind them or no closing bracket
// ("[ Snow_model ]", "[snow_model]:", "[snow_model"). A reader looking for a header skips such a line.
bool LooksLikeHeader(const std::string& line, const std::string& header);
// A line as a message quotes it: without its outer blanks, cut behind 80 characters ("...").
std::string QuotedLine(const std::string& line);
