#pragma once
// File access of the grid and stack readers and writers: an input file read in large blocks, a
// whitespace tokenizer over it, number parsing and formatting without iostreams, and an output
// file whose every write and close is checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gridformat.h"

class diagnostics_stream;

namespace teval::gridio {

// Codes of failed grid and stack file access.
constexpr int kOpenError = 21;
constexpr int kReadError = 22;
constexpr int kCloseError = 23;
constexpr int kGeometryError = 24;
constexpr int kTooBigHole = 25;
constexpr int kCreateError = 26;
constexpr int kWriteCloseError = 27;
constexpr int kLogFileError = 5;

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Reads up to bytes; fewer only at the end of the file or on a read error.
    std::size_t Read(void* target, std::size_t bytes);
    // As Read, at the offset, without moving the position; several threads may call it at once.
    std::size_t ReadAt(uint64_t offset, void* target, std::size_t bytes) const;
    bool Seek(uint64_t offset);
    // Size in bytes, -1 when unknown (not a regular file).
    int64_t Size() const;
    // False when closing fails; closing a file that is not open succeeds.
    bool Close();

private:
    int fd_ = -1;
};

// Whitespace-separated tokens of a text file, read through one buffer of a few megabytes; tokens have
// no length limit.
class TextTokens {
public:
    explicit TextTokens(InputFile& file, std::size_t bufferBytes = std::size_t{1} << 22);
    // The next token, valid until the following call; false at the end of the file.
    bool Next(std::string_view& token);
    // Bytes consumed so far (position after the last token returned).
    uint64_t Consumed() const { return consumed_ + pos_; }

private:
    bool Refill();
    InputFile& file_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    uint64_t consumed_ = 0;  // bytes dropped from the front of the buffer
    bool eof_ = false;
};

// Reads pairs of a key token (ignored) and a number into header[1..pairs]; returns 0, or the number of
// the first value that could not be read.
int ReadAsciiHeader(TextTokens& tokens, int pairs, GridHeader& header);
// Whether the rest of a text file after the tokens read so far can hold that many values (each takes a
// character and a separator); true when the size is unknown.
bool TextCanHold(const InputFile& file, const TextTokens& tokens, uint64_t values);

// A whole token as a number (a leading "+" allowed); false when the token is not entirely one finite
// or infinite number in range.
bool ParseNumber(std::string_view token, double& value);

// Appends v as printf's "%g" would print it.
void AppendShortest6(std::string& out, double v);
// printf-style formatting into a string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& path);
    // Opens for appending (the plain log).
    bool Append(const std::string& path);
    // False on a short write.
    bool Write(const void* data, std::size_t bytes);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    bool Seek(uint64_t offset);
    // Flushes and closes; false when either fails.
    bool Close();

private:
    bool OpenMode(const std::string& path, const char* mode, std::size_t bufferBytes);
    std::FILE* f_ = nullptr;
    // stdio's buffer, written by stdio before it reads it: never zeroed, its pages touched as used
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferBytes_ = 0;
};

// True for the first caller of the process: the model's nodata value differs from the -9999 of
// binary files, which is said once per run.
bool FirstBinaryNodataNotice();
void ResetBinaryNodataNotice();  // for tests

// Reads count values (whole rows of rowLength values) of a binary file from the byte offset into the
// rows rowAt(0), rowAt(1), ... converting to double; false when the file ends early or fails, with
// valuesRead the values read before the first missing one. rowAt may be called from several threads.
bool ReadBinaryValues(InputFile& file, uint64_t offset, bool doublePrecision, std::size_t count,
                      const std::function<double*(std::size_t index)>& rowAt, std::size_t rowLength,
                      std::size_t& valuesRead);

// Data values that are not numbers become nodata with a WARNING; the first few are named one by one.
// Whether the n values hold neither NaN nor an infinity.
bool AllFinite(const double* v, std::size_t n);

class UnreadableValues {
public:
    UnreadableValues(diagnostics_stream* ds, const std::string& path) : ds_(ds), path_(path) {}
    void Note(const std::string& where);  // where: "at row r, col c"
    void Summarise();                     // one WARNING for those not named

private:
    static constexpr long long kNamed = 10;
    diagnostics_stream* ds_;
    std::string path_;
    long long count_ = 0;
};

// How the grid reader waits between attempts to open a file; tests replace it.
using RetryWait = std::function<void(int retriesLeft)>;
void SetRetryWait(RetryWait wait);  // an empty function restores the default (200 ms)
void WaitBeforeRetry(int retriesLeft);

}  // namespace teval::gridio
