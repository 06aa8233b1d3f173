#pragma once
// A console that passes its text on and, once a trigger text has arrived, closes the descriptor
// under the open file at a path: the items a sub-model still reads come from the stream's
// buffer, but its later closing of that file fails. An empty trigger never arrives.
#include <unistd.h>

#include <filesystem>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>

namespace testsupport {

class ClosingConsole : public std::streambuf {
public:
    ClosingConsole(std::streambuf* next, std::string path, std::string trigger)
        : next_(next), path_(std::move(path)), trigger_(std::move(trigger)) {}
    // Whether the trigger has arrived and the file was closed under its reader.
    bool Closed() const { return closed_; }

private:
    int overflow(int ch) override {
        if (ch == traits_type::eof()) return traits_type::not_eof(ch);
        const char c = static_cast<char>(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        seen_.append(s, static_cast<std::size_t>(n));
        if (!closed_ && !trigger_.empty() && seen_.find(trigger_) != std::string::npos) {
            closed_ = true;
            const std::string target = std::filesystem::canonical(path_).string();
            for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                const auto link = std::filesystem::read_symlink(fd.path(), ec);
                if (!ec && link.string() == target) ::close(std::stoi(fd.path().filename().string()));
            }
        }
        return next_->sputn(s, n);
    }
    std::streambuf* next_;
    std::string path_;
    std::string trigger_;
    std::string seen_;
    bool closed_ = false;
};

}  // namespace testsupport
