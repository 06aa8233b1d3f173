#pragma once
// A control file written by the test, opened by a reading object as the set-up object would, and
// the entries its reading left in the message stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "tables/tables.h"
#include "tests/common/testsupport.h"

namespace tabletest {

struct ControlReader : modelobject {
    ControlReader(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

class TableTest : public ::testing::Test {
protected:
    testsupport::ScratchDir dir;
    std::unique_ptr<testsupport::CapturedStream> stream = std::make_unique<testsupport::CapturedStream>(dir);
    std::unique_ptr<ControlReader> reader;

    ControlReader& Open(const std::string& content) {
        reader = std::make_unique<ControlReader>(stream->ds.get(), dir.write("run.ctl.intern", content));
        return *reader;
    }
    // A new message stream for the next case of a table of cases.
    void Fresh() {
        reader.reset();
        stream = std::make_unique<testsupport::CapturedStream>(dir, 4, "diag" + std::to_string(++fresh_) + ".xml");
    }
    std::string Console() const { return stream->console.str(); }
    diagnostics_stream* Ds() const { return stream->ds.get(); }

    // Descriptions of the entries of a level in the diagnostics file (closes the stream).
    std::vector<std::string> Entries(int level) {
        reader.reset();
        stream->CloseAndRead();
        return testsupport::DiagnosticsEntries(stream->fileName, level);
    }
    // Whether some FATAL entry holds the text (compared as the diagnostics file stores it).
    bool HasFatal(const std::string& text) {
        const std::string want = diagnostics_stream::PrepareText(text);
        for (const std::string& e : Entries(0))
            if (e.find(want) != std::string::npos) return true;
        return false;
    }

    // "line 7 of <the control file>", as the messages name a line of it.
    std::string Line(int n) const { return "line " + std::to_string(n) + " of " + dir.file("run.ctl.intern"); }
    // The line of the control file content that holds piece first.
    static int LineOf(const std::string& content, const std::string& piece) {
        const std::size_t at = content.find(piece);
        EXPECT_NE(at, std::string::npos) << piece;
        return 1 + static_cast<int>(std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(
                                                                                       std::min(at, content.size())),
                                                '\n'));
    }

    struct Failure {
        std::string content;
        int code;
        std::string message;
    };
    // Every control file of the cases ends the reading with its code and a FATAL entry holding its
    // message, the last entry written.
    template <typename Read>
    void ExpectFailures(const std::vector<Failure>& cases, Read read) {
        for (const Failure& c : cases) {
            SCOPED_TRACE(c.message);
            Fresh();
            EXPECT_MODEL_ERROR(read(Open(c.content)), c.code);
            EXPECT_EQ(Ds()->Level(), 0);
            EXPECT_TRUE(HasFatal(c.message));
        }
    }

private:
    int fresh_ = 0;
};

}  // namespace tabletest
