#pragma once
// The dump-mode bookkeeping one model object of a process keeps while its cell loop runs in many
// threads: the dump count, the claim of the one cell that stops the run after its dump, the file
// names given out in this run, and whole entries for the message stream.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class diagnostics_stream;

namespace teval {

class DumpLedger {
public:
    // The count before this dump; the count grows by one.
    int64_t Increase() { return count_.fetch_add(1); }
    int64_t Count() const { return count_.load(); }
    // True for the first caller only: that cell writes its files and the run stops after the loop.
    bool ClaimClose() {
        bool expected = false;
        return close_.compare_exchange_strong(expected, true);
    }
    bool CloseClaimed() const { return close_.load(std::memory_order_relaxed); }
    // The base name itself the first time, then base + "_2", "_3", ... so that no dump of the run
    // replaces an earlier one.
    std::string UniqueBase(const std::string& base);

private:
    std::atomic<int64_t> count_{0};
    std::atomic<bool> close_{false};
    std::mutex names_;
    std::set<std::string> used_;
};

// Appends a complete entry, its text (level prefix first) and "[end-entry]", under one lock, so that
// entries of threads never interleave. ds may be null.
void WriteWholeEntry(diagnostics_stream* ds, const std::string& text);

// Writes bytes to path (created anew). On failure the file is removed and a WARNING naming it goes
// to ds; returns whether it was written.
bool WriteDumpFile(diagnostics_stream* ds, const std::string& path, const std::string& bytes);

// Appends the native bytes of a value to a dump record.
template <class T>
void AppendBytes(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
inline void AppendBytes(std::string& out, const double* v, std::size_t count) {
    out.append(reinterpret_cast<const char*>(v), count * sizeof(double));
}

}  // namespace teval
