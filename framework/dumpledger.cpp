/*
 * Gives concurrent dumps base names not yet used in their ledger, writes whole stream entries
 * under one process-wide mutex, and writes dump files, reporting a failure through such an entry.
 */
#include "framework/dumpledger.h"

#include <cstdio>

#include "framework/diagnostics_stream.h"

namespace teval {

namespace {
std::mutex& EntryLock() {
    static std::mutex m;
    return m;
}
}  // namespace

std::string DumpLedger::UniqueBase(const std::string& base) {
    std::lock_guard<std::mutex> lock(names_);
    if (used_.insert(base).second) return base;
    for (long long k = 2;; ++k) {
        std::string name = base + "_" + std::to_string(k);
        // a base that itself ends in "_<k>" could collide with a renamed one: test every candidate
        if (used_.insert(name).second) return name;
    }
}

void WriteWholeEntry(diagnostics_stream* ds, const std::string& text) {
    if (!ds) return;
    std::lock_guard<std::mutex> lock(EntryLock());
    *ds << text << "[end-entry]";
}

bool WriteDumpFile(diagnostics_stream* ds, const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose stands first in the expression so that the file is closed even after a short
        // write; its result counts because buffered bytes may fail only here.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) std::remove(path.c_str());
    }
    if (!ok) WriteWholeEntry(ds, "WARNING: the dump file " + path + " could not be written");
    return ok;
}

}  // namespace teval
