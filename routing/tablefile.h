#pragma once
// The result and table files of reservoirs, lakes and abstractions: written whole, checked whole.
#include <string>

class diagnostics_stream;

namespace teval::routing {

// Writes text to path opened with mode ("w" creates, "a+" appends). A file that cannot be opened is
// FATAL openCode with openMessage; one that cannot be written is 18, closed 16.
void WriteTextFile(diagnostics_stream* msg, const std::string& path, const char* mode, const std::string& text,
                   const std::string& openMessage, int openCode);

}  // namespace teval::routing
