#pragma once
// Reader of dated text tables (year, month, day, hour, optionally minute, then a fixed number of
// values per row) that may be far larger than memory: it holds one block of rows at a time, sized
// by a byte budget, and reads the next block by opening the file again where the last one ended.
#include <cstdint>
#include <string>
#include <vector>

class diagnostics_stream;

struct TimeSeriesRecord {
    long Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;  // Minute is 0 without a minute column
    std::vector<double> Values;
    long Line = 0;  // the row's line in the file
};

class TimeSeriesReader {
public:
    enum : int {
        kNotOpened = 0,
        kMoreData = 1,   // block read, more rows may follow
        kEndOfFile = 2,  // the block read reached the end of the file
        kCannotOpen = 3,
        kExhausted = 4,  // the cursor has passed the last row
        kFormatError = 5,
    };
    static constexpr double kMissing = -9999.0;

    TimeSeriesReader() = default;
    // Opens at once; ds (optional) receives the warnings on rows with a wrong number of values.
    TimeSeriesReader(const std::string& fileName, unsigned long budget, diagnostics_stream* ds = nullptr);
    ~TimeSeriesReader() = default;
    TimeSeriesReader(const TimeSeriesReader&) = delete;
    TimeSeriesReader& operator=(const TimeSeriesReader&) = delete;

    // Only in state kNotOpened (else returns 0): reads the header, the value count and the first
    // block. Returns kCannotOpen, kFormatError (header or first data row malformed), or the number
    // of header lines. A failing stream while the first data row is located throws 202.
    int Open(const std::string& fileName, unsigned long budget, diagnostics_stream* ds = nullptr);
    // To the next row, reading the next block at the end of the current one; kExhausted after the
    // last row.
    void NextRecord();
    // In state kMoreData reads the next block; otherwise does nothing.
    void ReloadBlock();
    // The cursor may rest on -1 .. RecordsHeld(); other targets leave it unchanged.
    void SetRecord(long index);
    void MoveRecord(long delta);
    // Date of the row under the cursor; false (nothing set) when the cursor is on no row.
    bool GetDate(int& year, int& month, int& day, int& hour, int& minute) const;
    // Value of column 0 .. ValueCount() - 1 of the row under the cursor; -9999 otherwise.
    double GetValue(int column) const;
    // The file line of the row under the cursor; 0 when the cursor is on no row.
    long RecordLine() const;
    // Date and file line of the row after the one under the cursor, leaving cursor and block as they
    // are (at a block's end the row is read from the file): a reader can judge a row by the one behind
    // it. False when no row follows or the next row's date cannot be read.
    bool PeekNextDate(int& year, int& month, int& day, int& hour, int& minute, long& line) const;
    // Frees the block; the reader is then in state kNotOpened again.
    void Clear();

    int State() const { return state_; }
    int ValueCount() const { return valueCount_; }
    bool HasMinuteColumn() const { return minuteColumn_; }
    unsigned long RecordsPerBlock() const { return recordsPerBlock_; }
    long RecordsHeld() const { return held_; }
    long Cursor() const { return cursor_; }
    const std::string& FileName() const { return fileName_; }
    // The line of the file the reader has reached: the last line read, or the line it failed on.
    long LineReached() const { return lineReached_; }

    // The header line announces a minute column: it begins with the four date tokens and "mm".
    static bool HeaderHasMinuteColumn(const std::string& line);

private:
    void ReadBlock();
    // Parses one data row into rec; false on a token that is no number (or a date that is no whole
    // number). A row with too few or too many values is warned about and kept.
    bool ParseRow(const std::string& line, long lineNumber, TimeSeriesRecord& rec);

    diagnostics_stream* log_ = nullptr;
    std::string fileName_;
    unsigned long budget_ = 0;
    int valueCount_ = 0;
    bool minuteColumn_ = false;
    unsigned long recordsPerBlock_ = 0;
    std::vector<TimeSeriesRecord> records_;
    long held_ = 0;
    long cursor_ = -1;
    std::int64_t savedPosition_ = 0;  // byte offset after the last row read
    long savedLine_ = 0;              // lines before that offset
    long lineReached_ = 0;
    int state_ = kNotOpened;
};
