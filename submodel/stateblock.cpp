#include "submodel/stateblock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/errors.h"
#include "framework/signals.h"

namespace teval {

namespace {
constexpr int kOpenForWriting = 15;
constexpr int kCloseFailed = 16;
}  // namespace

void WriteStateBlockText(diagnostics_stream* ds, const std::string& path, bool append, const std::string& text) {
    SigintGuard quiet;
    std::FILE* f = std::fopen(path.c_str(), append ? "a" : "w");
    if (!f)
        ThrowFatal(ds, "error opening storage content file " + path + " for writing (" + std::strerror(errno) + ")",
                   kOpenForWriting);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    const int err = errno;
    if (!written) {
        std::fclose(f);
        ThrowFatal(ds, "write error in storage content file " + path + " (" + std::strerror(err) + ")",
                   errcode::WriteError);
    }
    if (std::fclose(f) != 0)
        ThrowFatal(ds, "error closing storage content file " + path + " (" + std::strerror(errno) + ")",
                   kCloseFailed);
}

std::string StateBlockPlace(const std::string& block, const std::string& path, const std::string& text,
                            std::size_t pos) {
    const std::size_t end = std::min(pos, text.size());
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    return "\nin the block [" + block + "] of the storage content file " + path + ", line " + std::to_string(line);
}

std::string MissingBlockReason(const std::string& block, const std::string& text) {
    // the block heads: a name in brackets alone on its line
    std::vector<std::pair<std::string, long>> heads;
    long number = 0;
    for (std::size_t line = 0; line < text.size();) {
        ++number;
        const std::size_t e = text.find('\n', line);
        const std::size_t end = e == std::string::npos ? text.size() : e;
        std::string l = text.substr(line, end - line);
        while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.pop_back();
        if (l.size() > 2 && l.front() == '[' && l.back() == ']' && l.find(' ') == std::string::npos)
            heads.emplace_back(l.substr(1, l.size() - 2), number);
        line = end + 1;
    }
    const bool richards = block == "unsatzon_model";
    const std::string other = richards ? "soil_model" : "unsatzon_model";
    for (const auto& h : heads)
        if (h.first == other)
            return richards ? "the file holds the block [soil_model] of tevalvco64, the TOPMODEL program: it was "
                              "written by that program, whose state this program cannot take"
                            : "the file holds the block [unsatzon_model] of tevalvzo64 and tevalmpi64: it was written "
                              "by one of these programs, whose state tevalvco64 cannot take";
    if (heads.empty()) return "the file holds no block";
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) +
                       (text.empty() || text.back() == '\n' ? 0 : 1);
    return "the file ends in or after its block [" + heads.back().first + "] (from line " +
           std::to_string(heads.back().second) + " to its last, line " + std::to_string(lines) +
           "), where the block [" + block + "] should follow: the file is cut short";
}

}  // namespace teval
