/*
 * Reads a file chunk by chunk into a string and tells a file that does not open from a read that
 * breaks off.
 */
#include "framework/textfile.h"

#include <cstdio>

#include "framework/signals.h"

namespace teval {

TextFileRead ReadTextFile(const std::string& path, std::string& text) {
    text.clear();
    SigintGuard quiet;
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return TextFileRead::NotOpened;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    // fread returns 0 at the end and on an error alike, so the error flag decides, and it must be
    // read before fclose. After Failed, text holds what was read so far.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? TextFileRead::Failed : TextFileRead::Ok;
}

}  // namespace teval
