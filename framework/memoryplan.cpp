#include "framework/memoryplan.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "framework/errors.h"
#include "framework/valuerange.h"

namespace teval {

namespace {
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
}

MemoryLimits ProcessMemoryLimits() {
    MemoryLimits m;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    m.physical = pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : kNoLimit;
    struct rlimit r {};
    m.addressSpace = getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? static_cast<double>(r.rlim_cur)
                                                                                   : kNoLimit;
    return m;
}

double UsableMemory(const MemoryLimits& limits) { return std::min(limits.physical, limits.addressSpace); }

double HeldBesidePlans() {
    // A thread takes its allocator's reserve (an arena) with its first allocation: every thread of the
    // team allocates once before the first measure, so that the reserves the run's steps take are in it.
    static const bool teamAllocated = [] {
#pragma omp parallel
        {
            volatile char* p = static_cast<char*>(std::malloc(64));
            std::free(const_cast<char*>(p));
        }
        return true;
    }();
    (void)teamAllocated;
    // /proc/self/statm: the address space and the resident memory in pages
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    if (got != 2 || page <= 0) return 0;
    const MemoryLimits limits = ProcessMemoryLimits();
    // under an address-space limit the reserves count that the memory never sees (64 MB an allocator
    // arena, 8 MB a thread's stack: some 0.9 GB with 8 threads)
    const double inUse =
        static_cast<double>(limits.addressSpace <= limits.physical ? size : resident) * static_cast<double>(page);
    return std::max(inUse - MemoryPlan::Sum(), 0.0);
}

double UsableMemory() { return UsableMemory(ProcessMemoryLimits()); }

std::string MemoryText(double bytes) {
    if (!std::isfinite(bytes)) return "no limit";
    const double mb = 1e6, gb = 1e9;
    char buf[48];
    if (bytes >= gb)
        std::snprintf(buf, sizeof buf, "%.3g GB", bytes / gb);
    else if (bytes >= mb)
        std::snprintf(buf, sizeof buf, "%.3g MB", bytes / mb);
    else
        std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
    return buf;
}

std::string MemoryLimitsText(const MemoryLimits& limits) {
    if (!std::isfinite(limits.addressSpace)) return "the machine's memory, no address-space limit set";
    if (!std::isfinite(limits.physical)) return "the address-space limit, the machine's memory untold";
    return "the smaller of the machine's memory, " + MemoryText(limits.physical) + ", and the address-space limit, " +
           MemoryText(limits.addressSpace);
}

std::string MemoryRefusalText(const std::string& what, double bytes, double held, double usable) {
    const MemoryLimits limits = ProcessMemoryLimits();
    std::string text = what + " would take " + MemoryText(bytes);
    // what the other counts hold is named where it matters
    if (held >= 1e6) text += ", with the " + MemoryText(held) + " the run holds already";
    text += ", more than the process may use, " + MemoryText(usable);
    // the limits are named where they are this process's own (a test passes another usable)
    if (usable == UsableMemory(limits)) text += " (" + MemoryLimitsText(limits) + ")";
    return text;
}

MemoryPlan::~MemoryPlan() {
    std::lock_guard<std::mutex> lock(Mutex());
    Total() -= own_;
}

bool MemoryPlan::Add(double bytes, double usable) {
    std::lock_guard<std::mutex> lock(Mutex());
    // a count whose product is not finite (or negative) fits nowhere
    if (!(bytes >= 0) || !std::isfinite(bytes) || Total() + bytes > usable) return false;
    own_ += bytes;
    Total() += bytes;
    return true;
}

void MemoryPlan::Take(diagnostics_stream* ds, double bytes, const std::string& what, const ValueRange& item,
                      double value, int code, const std::string& section, double usable, double beside) {
    const double held = Sum() + beside;
    if (Add(bytes, usable - beside)) return;
    SizedBy sized(item, value, section);
    ThrowFatal(ds, MemoryRefusalText(what, bytes, held, usable) + SizedBy::Text(), code);
}

double MemoryPlan::Own() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return own_;
}

double MemoryPlan::Sum() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Total();
}

double& MemoryPlan::Total() {
    static double total = 0;
    return total;
}

std::mutex& MemoryPlan::Mutex() {
    static std::mutex m;
    return m;
}

}  // namespace teval
