#pragma once
// Read-only access to the meteorological input files: a file opened for reading with checked
// close, and a source of whole lines (any length) read in large chunks from a byte offset.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class diagnostics_stream;

namespace teval::meteo {

// A place in a text file: the byte offset of a line start and the number of that line (from 1).
struct FilePosition {
    int64_t Offset = 0;
    int64_t Line = 1;
};

class InputFile {
public:
    InputFile() = default;
    ~InputFile();  // closes a file still open; owners call Close to learn whether that worked
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    bool Seek(int64_t offset);
    // Bytes in the file, -1 when unknown.
    int64_t Size() const;
    // Up to size bytes: the count read, 0 at the end of the file, -1 on a read error.
    std::ptrdiff_t Read(char* data, std::size_t size);
    // Reads exactly size bytes unless the file ends first: the count read, -1 on a read error.
    std::ptrdiff_t ReadFully(char* data, std::size_t size);
    bool Close();  // false when closing failed

    // Fault injection for tests: the function that closes a descriptor (null restores close(2)).
    using CloseFunction = int (*)(int);
    static void SetCloseFunction(CloseFunction f);

private:
    int fd_ = -1;
    std::string path_;
};

// Whole lines of an open file from a start position, without their line end ('\n'; a '\r' before
// it stays). A last line without line end counts as a line. A read error ends the run with a FATAL
// entry (code 49).
class LineSource {
public:
    static constexpr std::size_t kChunk = 256 * 1024;

    LineSource(InputFile& file, FilePosition start, diagnostics_stream* msg, std::size_t chunk = kChunk);

    // The next line; false at the end of the file. The view lives until the next call.
    bool Next(std::string_view& line);
    // The next line that holds more than white space.
    bool NextNonBlank(std::string_view& line);
    // Where the line last returned begins, and where the line after it begins.
    FilePosition LineStart() const { return lineStart_; }
    FilePosition After() const { return after_; }

private:
    bool Fill();  // reads more bytes behind the buffered ones; false at the end of the file

    InputFile& file_;
    diagnostics_stream* msg_;
    std::vector<char> buf_;
    std::size_t begin_ = 0;   // start of the unread text in buf_
    std::size_t scan_ = 0;    // bytes from begin_ known to hold no line end
    std::size_t filled_ = 0;  // bytes of buf_ in use
    int64_t bufOffset_ = 0;   // file offset of buf_[0]
    bool eof_ = false;
    FilePosition lineStart_;
    FilePosition after_;
};

}  // namespace teval::meteo
