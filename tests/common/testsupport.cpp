/*
 * Gives the tests real files to work on and reads back what the code under test wrote. A
 * ScratchDir owns the directory, and CapturedStream puts its diagnostics file there. That file is
 * complete for DiagnosticsEntries only once the stream is closed. DroppedCommentLines changes the
 * line origins registered for a path, so it must live as long as messages about that copy are
 * expected.
 */
#include "tests/common/testsupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/controlfile.h"

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "teval_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    // Lets name hold subdirectories, such as "out/a.asc".
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
    return p;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream os;
    os << f.rdbuf();
    return os.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

ToolOutput RunTool(const std::string& command) {
    ToolOutput out;
    std::FILE* p = popen(("GDAL_PAM_ENABLED=NO " + command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    // This is the wait status of pclose, not the bare exit code: a command ending with 1 gives 256
    // on Linux. It stays -1 if popen fails.
    out.status = pclose(p);
    return out;
}

CapturedStream::CapturedStream(const ScratchDir& dir, int threshold, const std::string& name)
    : fileName(dir.file(name)), ds(std::make_unique<diagnostics_stream>(fileName, threshold, console)) {}

std::string CapturedStream::CloseAndRead() {
    // Destroys the stream before the file is read; ds is null from here on.
    ds.reset();
    return ReadFile(fileName);
}

std::vector<std::string> DiagnosticsEntries(const std::string& file, int level) {
    const std::string xml = ReadFile(file);
    const std::string head = "<line level=\"" + std::to_string(level) + "\" description= \"";
    std::vector<std::string> out;
    for (std::size_t p = xml.find(head); p != std::string::npos; p = xml.find(head, p + 1)) {
        const std::size_t a = p + head.size();
        out.push_back(xml.substr(a, xml.find("\"/>", a) - a));
    }
    return out;
}

bool HasDiagnosticsEntry(const std::string& file, int level, const std::string& text) {
    // The file holds the prepared form, so the text sought must go through the same conversion.
    const std::string want = diagnostics_stream::PrepareText(text);
    for (const std::string& e : DiagnosticsEntries(file, level))
        if (e.find(want) != std::string::npos) return true;
    return false;
}

DroppedCommentLines::DroppedCommentLines(const std::string& copyPath, const std::string& marked, int above,
                                         int between)
    : copy_(copyPath), above_(above), between_(between) {
    std::istringstream text(ReadFile(copyPath));
    std::vector<int64_t> lines;
    for (std::string line; std::getline(text, line);) {
        if (marked_ == 0 && line == marked) marked_ = static_cast<int64_t>(lines.size()) + 1;
        lines.push_back(0);
    }
    // A second pass, since Given needs marked_ settled first.
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = Given(static_cast<int64_t>(i) + 1);
    SetControlFileOrigin(copyPath, fs::path(copyPath).parent_path().string() + "/run.ctl", lines);
}

DroppedCommentLines::~DroppedCommentLines() { SetControlFileOrigin(copy_, "", {}); }

int64_t DroppedCommentLines::Given(int64_t line) const {
    return line + above_ + (marked_ > 0 && line >= marked_ ? between_ : 0);
}

}  // namespace testsupport
