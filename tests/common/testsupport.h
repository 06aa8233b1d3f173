#pragma once
// Shared helpers of the unit tests: a scratch directory, files written by the test, a message
// stream that captures console and file, and a check for the code of a thrown failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"

namespace testsupport {

// A fresh directory below the build tree, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Runs a shell command with GDAL's side files switched off; its exit status and its output
// (standard output and error).
struct ToolOutput {
    int status = -1;
    std::string text;
};
ToolOutput RunTool(const std::string& command);

// A message stream writing its console side into a string and its file into the scratch dir.
struct CapturedStream {
    explicit CapturedStream(const ScratchDir& dir, int threshold = 4, const std::string& name = "diag.xml");
    std::ostringstream console;
    std::string fileName;
    std::unique_ptr<diagnostics_stream> ds;
    // Closes the stream and returns the diagnostics file's text.
    std::string CloseAndRead();
};

// The texts of the entries of a level (0 FATAL .. 4 DEBUG) in a diagnostics file, as it stores them.
std::vector<std::string> DiagnosticsEntries(const std::string& file, int level);
// Whether an entry of that level holds the text (compared as the diagnostics file stores it).
bool HasDiagnosticsEntry(const std::string& file, int level, const std::string& text);

// The ".intern" copy at copyPath (written already) taken as what the preprocessor left of the file
// "run.ctl" beside it: `above` comment lines dropped from the top of that file and `between` more right
// above the copy's line `marked` (the first line equal to it). Messages about the copy then name the
// lines of "run.ctl"; undone at the end of the object.
class DroppedCommentLines {
public:
    DroppedCommentLines(const std::string& copyPath, const std::string& marked, int above, int between);
    ~DroppedCommentLines();
    DroppedCommentLines(const DroppedCommentLines&) = delete;
    DroppedCommentLines& operator=(const DroppedCommentLines&) = delete;
    // The copy's line that is the marked one (0 when none is).
    int64_t Marked() const { return marked_; }
    // The line of "run.ctl" that line `line` of the copy comes from.
    int64_t Given(int64_t line) const;

private:
    std::string copy_;
    int64_t marked_ = 0;
    int above_, between_;
};

}  // namespace testsupport

// Runs stmt and checks that it throws ModelError with the code.
#define EXPECT_MODEL_ERROR(stmt, expected)                        \
    do {                                                          \
        int code_seen_ = -1;                                      \
        try {                                                     \
            stmt;                                                 \
        } catch (const ModelError& e_) {                          \
            code_seen_ = e_.code();                               \
        }                                                         \
        EXPECT_EQ(code_seen_, (expected)) << "statement: " #stmt; \
    } while (0)
