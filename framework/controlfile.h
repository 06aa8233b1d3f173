#pragma once
// A control file opened for reading, line by line, with no limit on the length of a line.
#include <cstdio>
#include <string>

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
};
