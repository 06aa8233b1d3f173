#include "submodel/stateblock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/errors.h"
#include "framework/signals.h"

namespace teval {

namespace {
constexpr int kOpenForWriting = 15;
constexpr int kCloseFailed = 16;
constexpr int kStoredFlowRefused = 71;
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

void RefuseStoredFlow(diagnostics_stream* ds, const std::string& item, const char* unit, double value,
                      const std::string& where) {
    char number[40];
    std::snprintf(number, sizeof number, "%.10g", value);
    const char* reason = !std::isfinite(value)       ? "not finite"
                         : value < kLowestStoredFlow ? "below -1e-06"
                                                     : "above 1e+09";
    ThrowFatal(ds,
               "error in storage file content reading the flow " + item + " (" + unit + "): " + number + " is " +
                   reason + ", which no run leaves behind" + where + "\nTeval throws...",
               kStoredFlowRefused);
}

}  // namespace teval
