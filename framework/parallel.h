#pragma once
// The parallel runtime: the one place that talks to MPI. In the shared-memory builds every
// operation is a no-op or a copy; callers never test for MPI themselves.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZoneRecord;

namespace teval {
class ExactSum;
}

namespace teval::parallel {

// True in the distributed build (compiled with TEVAL_MPI), whatever the process count.
bool IsDistributed();
void Init(int* argc, char*** argv);
void Finalize();
bool IsInitialized();
int Rank();   // 0 before Init and in the shared-memory builds
int Size();   // 1 before Init and in the shared-memory builds
void Barrier();
// Ends every process with the code (MPI_Abort); the shared-memory build exits with it.
[[noreturn]] void Abort(int code);
// The same from any thread, while others may still compute: no exit handler and no destructor runs
// (the shared-memory build leaves with _Exit).
[[noreturn]] void AbortFromAnyThread(int code);

// A failure of one process reaches the user through process 0, the only one that writes: the failing
// process reports its code and FATAL texts, and a watch of process 0, a thread of its own that waits
// for such reports whatever process 0 is doing (also when it waits for the failed process), hands them
// to a handler, which ends the run. The watch needs a runtime that allows calls from two threads; the
// shared-memory build and such a runtime have none (FailureWatchAvailable false).
struct FailureReport {
    int rank = 0;
    int code = 0;
    std::vector<std::string> entries;
};
bool FailureWatchAvailable();
// Process 0: starts the watch. After the first report it collects further ones for collectSeconds,
// then calls handler once with all of them, on the watch's thread.
void StartFailureWatch(void (*handler)(const std::vector<FailureReport>& reports), double collectSeconds);
// Stops the watch (waiting for its thread); a handler already called runs on.
void StopFailureWatch();
// A process other than 0: sends its report to process 0; false when it could not be sent within
// seconds (no watch).
bool SendFailureReport(int code, const std::vector<std::string>& entries, double seconds);

void BroadcastBytes(void* data, std::size_t bytes, int root = 0);
void BroadcastInts(int* data, int count, int root = 0);
void BroadcastDoubles(double* data, int count, int root = 0);
// Maximum over all processes, known to every process afterwards.
int AllReduceMaxInt(int value);
double AllReduceMaxDouble(double value);
double AllReduceSumDouble(double value);
// Sum over all processes of a 64-bit count, known to every process afterwards.
int64_t AllReduceSumInt64(int64_t value);
// Wall-clock time in seconds (MPI_Wtime; a steady clock in the shared-memory builds).
double WallTime();
// Largest message tag the runtime allows (rows are tags); INT32_MAX in the shared-memory builds.
int TagUpperBound();

// The operations below return 0 on success, else a non-zero error code of the runtime (see
// ErrorText); they never end the process themselves. Counts above INT_MAX are an error too.
// Values travel as doubles, ints or bytes on the world communicator.
int SendDoubles(const double* data, std::size_t count, int dest, int tag);
int RecvDoubles(double* data, std::size_t count, int source, int tag);
int SendInts(const int* data, std::size_t count, int dest, int tag);
int RecvInts(int* data, std::size_t count, int source, int tag);
int BroadcastInt64s(int64_t* data, std::size_t count, int root = 0);
int BroadcastCheckedBytes(void* data, std::size_t bytes, int root = 0);
// Reduces records[0..count-1] to process 0 with add (a commutative sum of records); process 0
// reduces in place, the others' records stay as they were.
int ReduceZoneRecords(ZoneRecord* records, int count,
                      void (*add)(const ZoneRecord* in, ZoneRecord* inout, int count));
// A record of doubles and ints sent as one struct type: per block its byte offset in the record, its
// element count and whether it holds ints (else doubles); extent is the record size in bytes.
struct RecordBlock {
    std::size_t offset = 0;
    int length = 0;
    bool ints = false;
};
struct RecordLayout {
    std::vector<RecordBlock> blocks;
    std::size_t extent = 0;
};
// Process root's records[0..count) to every process (no-op with one process).
int BroadcastRecords(void* records, int count, const RecordLayout& layout, int root = 0);
// Reduces records[0..count) to process 0 with add (commutative), framed by two barriers; process 0
// reduces in place, the others' records stay as they were.
int ReduceRecords(void* records, int count, const RecordLayout& layout,
                  void (*add)(const void* in, void* inout, int count));
// Adds the exact sums sums[0..count) of all processes element by element onto root (in place there;
// the others' stay as they were). The total is exact, so it does not depend on the process count.
int ReduceExactSums(ExactSum* sums, std::size_t count, int root = 0);
// Concatenates every process's data[0..count) on root in rank order into all (left empty on the
// other processes). Every process must call it; a sum that keeps a fixed order of the values
// (rounding) builds on it where a reduction would add partial sums in an order of the runtime's.
int GatherDoubles(const double* data, std::size_t count, std::vector<double>& all, int root = 0);
// Every process's text on root in rank order (all left empty on the other processes). Every process
// must call it.
int GatherTexts(const std::string& mine, std::vector<std::string>& all, int root = 0);
// Message of the runtime for an error code returned above.
std::string ErrorText(int code);

// Non-blocking messages, completed together by WaitAll. Grows with the messages posted: there is no
// fixed number of slots to overrun.
class RequestSet {
public:
    RequestSet();
    ~RequestSet();
    RequestSet(const RequestSet&) = delete;
    RequestSet& operator=(const RequestSet&) = delete;
    int PostReceive(double* data, std::size_t count, int source, int tag);
    int PostSend(const double* data, std::size_t count, int dest, int tag);
    int PostReceiveInts(int* data, std::size_t count, int source, int tag);
    int PostSendInts(const int* data, std::size_t count, int dest, int tag);
    // Waits for every pending request; the set is empty afterwards (also on failure).
    int WaitAll();
    std::size_t Pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Collective binary file access (MPI-IO) on the world communicator.
class SharedFile {
public:
    SharedFile();
    ~SharedFile();  // closes a file still open, ignoring the result
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    // Opens for writing (created, truncated to 0 bytes by SetSize) or for reading.
    int OpenWrite(const std::string& path);
    int OpenRead(const std::string& path);
    int SetSize(int64_t bytes);
    int GetSize(int64_t& bytes);
    // Independent access at an explicit offset.
    int WriteAt(int64_t offset, const void* data, std::size_t bytes);
    int ReadAt(int64_t offset, void* data, std::size_t bytes);
    int Close();
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Element-wise maximum of values[0..count) over all processes, left in values on root (the other
// processes' arrays are unchanged). Every process must call it with the same count.
void ReduceMaxDoubles(double* values, std::size_t count, int root = 0);

}  // namespace teval::parallel
