#pragma once
// What the fuzz targets share: a scratch directory for the file under test and a message stream
// whose console side is kept in memory and whose diagnostics file goes nowhere.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"

namespace fuzzsupport {

class Workspace {
public:
    explicit Workspace(const char* tag) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string("teval_fuzz_") + tag + "_XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        ds_ = std::make_unique<diagnostics_stream>("/dev/null", 4, console_);
    }
    ~Workspace() {
        ds_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    // Writes the bytes as the file and clears the console of the run before.
    std::string Write(const std::string& name, const uint8_t* data, std::size_t size) {
        std::string path = File(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
        console_.str("");
        return path;
    }
    diagnostics_stream* Stream() { return ds_.get(); }
    // A failure must end with a FATAL entry: the last entry written has the level 0.
    void CheckFailure(const ModelError&) const {
        if (ds_->Level() != 0) std::abort();
    }

private:
    std::string dir_;
    std::ostringstream console_;
    std::unique_ptr<diagnostics_stream> ds_;
};

}  // namespace fuzzsupport
