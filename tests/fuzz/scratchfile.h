#pragma once
// One scratch file per fuzz process, made once and rewritten for every input.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzzsupport {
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
}  // namespace fuzzsupport
