/*
 * Writes a whole text in one call and turns each failed step into a fatal error with its own code.
 */
#include "routing/tablefile.h"

#include <cstdio>

#include "framework/errors.h"

namespace teval::routing {

void WriteTextFile(diagnostics_stream* msg, const std::string& path, const char* mode, const std::string& text,
                   const std::string& openMessage, int openCode) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) ThrowFatal(msg, openMessage, openCode);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed before either result is judged, so a failed write leaves no open file.
    const bool closed = std::fclose(f) == 0;
    if (!written) ThrowFatal(msg, "error writing " + path, errcode::WriteError);
    if (!closed) ThrowFatal(msg, "error closing " + path, 16);
}

}  // namespace teval::routing
