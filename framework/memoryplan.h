#pragma once
// What the process may use, and the memory a count sizes counted before it is taken. A count declared
// within its own bound can still ask for more than the process holds once the run multiplies it (cells,
// channels, tracers, stacks): its plan adds every multiplier, so that the run ends at once naming the count
// instead of allocating for minutes and being ended by the system or by an allocation that names nothing.
#include <mutex>
#include <string>

class diagnostics_stream;

namespace teval {

class ValueRange;

// The limits of the process in bytes; infinity where the system sets none or does not tell.
struct MemoryLimits {
    double physical = 0;      // the machine's memory
    double addressSpace = 0;  // the address-space limit (ulimit -v)
};
MemoryLimits ProcessMemoryLimits();
// What a process under those limits may use: the smaller of the two.
double UsableMemory(const MemoryLimits& limits);
// ... of this process.
double UsableMemory();

// What the process holds beside its plans: its code and libraries, the stacks of its threads and the
// reserves of their allocators, the grids no plan counts. Measured as the address space in use where the
// address-space limit is the smaller of the two, else as the resident memory, less the plans alive (a
// plan taken but not yet allocated makes it smaller than it is); never below 0.
double HeldBesidePlans();

// What a vector takes beside its elements: its own record and the allocator's share of its block. Plans of
// many short vectors (one per sub-interval, say) count it with their elements.
constexpr double kVectorOverhead = 48;

// "12.3 GB" or "512 MB": a size as the messages print it.
std::string MemoryText(double bytes);

// A share of the process's memory, held from Add until the plan is destroyed. The plans of the process
// are summed: each count's allocations are refused where they would take the process above what it may use
// together with what the plans alive hold already.
class MemoryPlan {
public:
    MemoryPlan() = default;
    ~MemoryPlan();
    MemoryPlan(const MemoryPlan&) = delete;
    MemoryPlan& operator=(const MemoryPlan&) = delete;

    // Adds the bytes; false (and nothing added) when the plans of the process would then exceed usable.
    bool Add(double bytes, double usable);
    bool Add(double bytes) { return Add(bytes, UsableMemory()); }
    // Adds the bytes of a count, item = value, or ends the run: a FATAL "<what> would take <bytes>, with
    // <held> held already more than the process may use, <usable> (...)" naming the count, and the code.
    // What the plans hold and what the process holds beside them (beside) are both held.
    // section: as SizedBy's.
    void Take(diagnostics_stream* ds, double bytes, const std::string& what, const ValueRange& item, double value,
              int code, const std::string& section = std::string(), double usable = UsableMemory(),
              double beside = HeldBesidePlans());
    double Own() const;
    // The bytes of every plan alive.
    static double Sum();

private:
    static double& Total();
    static std::mutex& Mutex();
    double own_ = 0;
};

// The text of a refusal (without the count's name): what the plan asks for against what the process may use,
// and which limit that is where usable is this process's own.
std::string MemoryRefusalText(const std::string& what, double bytes, double held, double usable);
// "the smaller of the machine's memory, 16 GB, and the address-space limit, 4.29 GB" (or the one that is set)
std::string MemoryLimitsText(const MemoryLimits& limits);

}  // namespace teval
