#pragma once
// Helpers of the fuzz targets: one scratch file per process and a message stream that keeps
// nothing.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/diagnostics_stream.h"

namespace fuzzsupport {

// A file in /tmp named after the target, made once per process.
inline std::string ScratchFile(const char* stem) {
    static std::string path = [stem] {
        std::string tmpl = std::string("/tmp/") + stem + "_XXXXXX";
        int fd = mkstemp(tmpl.data());
        if (fd < 0) std::abort();
        close(fd);
        return tmpl;
    }();
    return path;
}

inline diagnostics_stream& Log() {
    static std::ostringstream sink;
    static diagnostics_stream ds("/dev/null", 0, sink);
    sink.str("");
    return ds;
}

}  // namespace fuzzsupport
