#pragma once
// The one message stream of a process: every entry goes to the console and, up to a threshold
// level, into a diagnostics file in the PI diagnostics XML format of a forecasting system.
// Pieces are inserted one after the other; a level prefix ("FATAL: ", "ERROR: ", "WARNING: ",
// "INFO: ", "DEBUG: ", "SKIP: ") opens an entry, the text piece "[end-entry]" closes it.
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

enum class diagnostics_level : int { FATAL = 0, ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4, SKIP = 5 };
// Whether a stream writes its diagnostics file (on process 0) or reaches the console only.
enum class DiagnosticsFile { Written, None };

class diagnostics_stream {
public:
    diagnostics_stream();                                      // default file name, threshold 4
    diagnostics_stream(const std::string& fileName, int threshold);
    diagnostics_stream(const std::string& fileName, int threshold, std::ostream& console,
                       DiagnosticsFile file = DiagnosticsFile::Written);
    ~diagnostics_stream();
    diagnostics_stream(const diagnostics_stream&) = delete;
    diagnostics_stream& operator=(const diagnostics_stream&) = delete;

    diagnostics_stream& operator<<(const char* text);
    diagnostics_stream& operator<<(const std::string& text);
    diagnostics_stream& operator<<(char c);
    diagnostics_stream& operator<<(int v);
    diagnostics_stream& operator<<(unsigned int v);
    diagnostics_stream& operator<<(long v);
    diagnostics_stream& operator<<(unsigned long v);
    diagnostics_stream& operator<<(long long v);
    diagnostics_stream& operator<<(unsigned long long v);
    diagnostics_stream& operator<<(float v);
    diagnostics_stream& operator<<(double v);
    diagnostics_stream& operator<<(const void* p);
    diagnostics_stream& operator<<(decltype(std::setw(0)) m);
    diagnostics_stream& operator<<(decltype(std::setfill('0')) m);
    diagnostics_stream& operator<<(decltype(std::setprecision(0)) m);

    void FlushConsole();
    // Writes the end line and "</Diag>" and closes the file; later pieces reach the console only.
    // Called by the destructor; safe to call more than once.
    void Close();

    // The stream may be written from a second thread (the failure watch of the distributed build):
    // every operation is serialised, and a writer holds the stream for a sequence of entries.
    using Mutex = std::recursive_timed_mutex;
    std::unique_lock<Mutex> Hold() { return std::unique_lock<Mutex>(mutex_); }
    // The same, waiting at most `wait` for a writer that holds it (owns_lock() tells whether it came).
    std::unique_lock<Mutex> TryHold(std::chrono::milliseconds wait) {
        return std::unique_lock<Mutex>(mutex_, wait);
    }
    // Ends an entry still open, so that the next one starts on a line of its own.
    void EndOpenEntry();
    // A process other than 0 writes nothing, but keeps the texts of its FATAL entries (the last one
    // also while still open) for its failure report to process 0; a long series keeps its first and
    // its latest entries.
    std::vector<std::string> HeldFatalEntries() const;

    const std::string& FileName() const { return fileName_; }
    int Threshold() const { return threshold_; }
    int Level() const { return level_; }
    bool FileOpen() const { return file_.is_open(); }

    // The file text of a piece: escaped for XML, line ends as ';', "---" removed, bytes that are
    // not valid UTF-8 and control characters other than tab replaced by '?'.
    static std::string PrepareText(const std::string& text);
    // The file a stream writes for the requested name: empty means "Teval_Diag.xml"; the distributed
    // build puts "_" + rank in front of the ending (cut at the last '.' of the file part).
    static std::string FileNameFor(const std::string& requested, bool distributed, int rank);
    // Local time as YYYY-MM-DDTHH:MM:SS.
    static std::string LocalTimeStamp();

private:
    void Open(const std::string& requested);
    void StartEntry(int level);
    void BeginPiece(const std::string& text, bool isText);
    template <typename T> diagnostics_stream& Value(const T& v);
    void EndEntry();
    std::string RankHead() const;
    // Where rank 0's console text goes: straight to the console, or, in a distributed run, into a
    // line held until the entry ends so that each line leaves the process in one write and the
    // launcher cannot interleave another process's output into it.
    std::ostream& Out() { return distributed_ ? static_cast<std::ostream&>(line_) : *console_; }
    void WriteLine();
    // The text of an entry on a process other than 0 (every entry's, kept where it is a FATAL one).
    void KeepText(const std::string& text);
    void FinishHeldEntry();

    int rank_ = 0;
    int processCount_ = 1;
    bool distributed_ = false;
    std::ofstream file_;
    std::ostream* console_ = &std::cout;
    std::ostringstream line_;
    bool atEntryStart_ = true;
    bool suppress_ = false;
    int level_ = 0;
    std::string fileName_;
    int threshold_ = 4;
    bool closed_ = false;
    mutable Mutex mutex_;
    std::ostringstream heldLine_;
    bool holding_ = false;  // the current entry is a FATAL one of a process other than 0
    std::vector<std::string> held_;
};
