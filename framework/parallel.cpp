/*
 * Carries data, reductions, gathers, shared file access and shutdown between the processes of a
 * run, with one set of functions built on MPI and a second set for a single process, chosen by
 * TEVAL_MPI. In the MPI build Init comes first: it settles the thread level and duplicates the
 * communicator on which failure reports travel to a watch thread on process 0, and Finalize stops
 * that thread before it ends MPI. Most other functions ask IsInitialized and act as one process
 * outside that span. Collective calls need the same order, counts and root on every process.
 * Functions that return int give 0 for success.
 */
#include "framework/parallel.h"

#include "framework/errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/exactsum.h"
#include "framework/zonerecord.h"

#ifdef TEVAL_MPI
#include <mpi.h>
#endif

namespace teval::parallel {

#ifdef TEVAL_MPI

namespace {
// A failure report travels as its code (4 bytes) followed by its entries, each ended by a 0 byte.
std::vector<char> EncodeReport(int code, const std::vector<std::string>& entries) {
    // The code is copied in the machine's own byte order. Code 26 with the single entry "ab" gives
    // 4 + 2 + 1 = 7 bytes, and a report without entries is just the 4 code bytes. An entry must
    // not contain a 0 byte, because DecodeReport would split it there.
    std::vector<char> bytes(sizeof(std::int32_t));
    const std::int32_t c = code;
    std::memcpy(bytes.data(), &c, sizeof c);
    for (const std::string& e : entries) {
        bytes.insert(bytes.end(), e.begin(), e.end());
        bytes.push_back('\0');
    }
    return bytes;
}

// Reverses EncodeReport and adds the sender's rank, which is not in the bytes but comes from the
// message status. Fewer than 4 bytes yield a report with only the rank filled in.
FailureReport DecodeReport(int rank, const std::vector<char>& bytes) {
    FailureReport report;
    report.rank = rank;
    if (bytes.size() < sizeof(std::int32_t)) return report;
    std::int32_t c = 0;
    std::memcpy(&c, bytes.data(), sizeof c);
    report.code = c;
    std::string entry;
    for (std::size_t i = sizeof c; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            report.entries.push_back(entry);
            entry.clear();
        } else {
            entry += bytes[i];
        }
    }
    // Text after the last 0 byte is kept as an entry too, so a report whose end was cut still
    // shows what arrived.
    if (!entry.empty()) report.entries.push_back(entry);
    return report;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// how often the watch looks for a report, and a sender for the completion of its report
constexpr auto kPollInterval = std::chrono::milliseconds(50);
}  // namespace

namespace {
// Set by Init when MPI grants MPI_THREAD_MULTIPLE. The watch thread calls MPI while the main
// thread does the same, which a lower level does not permit.
bool g_threadsAllowed = false;
// failure reports travel apart from the model's messages, which no receive of the model can take
MPI_Comm g_failureComm = MPI_COMM_NULL;
constexpr int kFailureTag = 1;
// Lives on the heap so that the address given to the thread stays valid until StopFailureWatch has
// joined it. The flag is atomic because the main thread writes it while the watch thread reads it.
struct FailureWatch {
    std::thread thread;
    std::atomic<bool> stop{false};
};
FailureWatch* g_watch = nullptr;  // main thread only

// Runs on the watch thread: polls for reports, and once the first has come goes on collecting for
// collectSeconds before it calls the handler once and ends. With collectSeconds 2, a report 1.5 s
// after the first is still passed on with it, and the handler runs at about 2 s. A stop request
// before then ends the loop without calling the handler.
void WatchForReports(FailureWatch* watch, void (*handler)(const std::vector<FailureReport>&), double collectSeconds) {
    std::vector<FailureReport> reports;
    auto first = std::chrono::steady_clock::now();
    while (!watch->stop.load()) {
        int found = 0;
        MPI_Status status;
        // The probe returns at once, where a blocking receive would keep the thread from seeing
        // the stop flag. It also tells the message's length, so that the buffer can be sized
        // before the receive.
        if (MPI_Iprobe(MPI_ANY_SOURCE, kFailureTag, g_failureComm, &found, &status) != MPI_SUCCESS) return;
        if (found) {
            int count = 0;
            MPI_Get_count(&status, MPI_CHAR, &count);
            std::vector<char> bytes(static_cast<std::size_t>(std::max(count, 0)));
            // Receives from the source the probe found, not from any source. This thread is the
            // only receiver on g_failureComm, so the message taken is the one that was measured.
            if (MPI_Recv(bytes.data(), count, MPI_CHAR, status.MPI_SOURCE, kFailureTag, g_failureComm,
                         MPI_STATUS_IGNORE) != MPI_SUCCESS)
                return;
            // The collecting time starts at the first report and is not extended by later ones, so
            // a steady flow of reports cannot move the deadline.
            if (reports.empty()) first = std::chrono::steady_clock::now();
            reports.push_back(DecodeReport(status.MPI_SOURCE, bytes));
            // Looks again without sleeping, so reports already queued are drained before the
            // deadline is tested.
            continue;
        }
        if (!reports.empty() && SecondsSince(first) >= collectSeconds) {
            handler(reports);
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}
}  // namespace

bool IsDistributed() { return true; }

// Must be called by every process, since duplicating the communicator is collective. MPI may
// already be running, in which case only its thread level is queried. A repeated call keeps the
// existing g_failureComm.
void Init(int* argc, char*** argv) {
    int done = 0;
    MPI_Initialized(&done);
    int provided = MPI_THREAD_SINGLE;
    if (!done)
        MPI_Init_thread(argc, argv, MPI_THREAD_MULTIPLE, &provided);
    else
        MPI_Query_thread(&provided);
    g_threadsAllowed = provided >= MPI_THREAD_MULTIPLE;
    // failures come back as codes: the callers write a FATAL entry naming the operation
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    // Comes after the error handler is set because a duplicate inherits the handler of its parent,
    // so calls on g_failureComm return codes as well. If the duplication fails, the null handle
    // makes FailureWatchAvailable false and the run goes on without a watch.
    if (g_failureComm == MPI_COMM_NULL && MPI_Comm_dup(MPI_COMM_WORLD, &g_failureComm) != MPI_SUCCESS)
        g_failureComm = MPI_COMM_NULL;
}

bool FailureWatchAvailable() { return g_threadsAllowed && g_failureComm != MPI_COMM_NULL && IsInitialized(); }

// Does nothing on processes other than 0, in a run of one process, or while an earlier watch has
// not been stopped. The handler runs on the watch thread, so it must not call StopFailureWatch or
// Finalize, which would make the thread join itself.
void StartFailureWatch(void (*handler)(const std::vector<FailureReport>&), double collectSeconds) {
    if (g_watch || Rank() != 0 || Size() < 2 || !FailureWatchAvailable()) return;
    g_watch = new FailureWatch;
    g_watch->thread = std::thread(WatchForReports, g_watch, handler, collectSeconds);
}

// Main thread only. The join waits until the thread next tests the flag, normally within one poll
// interval, or until a running handler returns. The object is deleted only after the join, as the
// thread reads its flag to the end. A watch that ended by itself still needs this call before
// another can start.
void StopFailureWatch() {
    if (!g_watch) return;
    g_watch->stop.store(true);
    g_watch->thread.join();
    delete g_watch;
    g_watch = nullptr;
}

// Sends a report to process 0 and waits at most about the given seconds. True means MPI is done
// with the buffer, which for a short message can be before process 0 has received it. Process 0
// gets false, having nobody to report to.
bool SendFailureReport(int code, const std::vector<std::string>& entries, double seconds) {
    if (Rank() == 0 || !FailureWatchAvailable()) return false;
    // the bytes stay while a send that did not complete may still read them
    static std::vector<char> bytes;
    bytes = EncodeReport(code, entries);
    MPI_Request request = MPI_REQUEST_NULL;
    // A nonblocking send, because a blocking one could hold this process without limit when
    // process 0 no longer receives. The loop below tests it against the deadline instead.
    if (MPI_Isend(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, 0, kFailureTag, g_failureComm,
                  &request) != MPI_SUCCESS)
        return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int completed = 0;
        if (MPI_Test(&request, &completed, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
        if (completed) return true;
        if (SecondsSince(start) >= seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The watch is stopped first because its thread probes for messages, and no such call is allowed
// once MPI is finalized. Calls before Init or after an earlier Finalize leave MPI alone.
void Finalize() {
    StopFailureWatch();
    int init = 0, fin = 0;
    MPI_Initialized(&init);
    MPI_Finalized(&fin);
    if (init && !fin) MPI_Finalize();
}

// True only between the start of MPI and its finalization. Both queries are among the few calls
// MPI permits outside that span, which is why Rank, Size and the collectives can ask here first.
bool IsInitialized() {
    int init = 0, fin = 0;
    MPI_Initialized(&init);
    MPI_Finalized(&fin);
    return init && !fin;
}

int Rank() {
    if (!IsInitialized()) return 0;
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

int Size() {
    if (!IsInitialized()) return 1;
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

void Barrier() {
    if (IsInitialized()) MPI_Barrier(MPI_COMM_WORLD);
}

namespace {
// Returns without effect when MPI is not running, so both callers follow it with an exit of their
// own.
void AbortEveryProcess(int code) {
    if (!IsInitialized()) return;
    // The launcher forwards what the processes wrote through pipes, and an abort tears them down at
    // once: output flushed just before (the reports of every process) could be lost on its way.
    if (Size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MPI_Abort(MPI_COMM_WORLD, ExitStatusFor(code));
}
}  // namespace

// Ends through std::exit, which runs exit handlers and destroys static objects when MPI_Abort was
// not called or came back.
void Abort(int code) {
    AbortEveryProcess(code);
    std::exit(ExitStatusFor(code));
}

// Ends through std::_Exit, which skips exit handlers and static destructors. Those could otherwise
// run while other threads still use the objects they destroy.
void AbortFromAnyThread(int code) {
    AbortEveryProcess(code);
    std::_Exit(ExitStatusFor(code));
}

// Every process must pass the same size, since it determines the number of broadcasts. A buffer of
// 2684354560 bytes goes as two pieces of 1073741824 and one of 536870912. BroadcastCheckedBytes
// works alike but returns the MPI code.
void BroadcastBytes(void* data, std::size_t bytes, int root) {
    if (!IsInitialized() || bytes == 0) return;
    auto* p = static_cast<char*>(data);
    // MPI counts are int: send large buffers in pieces.
    const std::size_t piece = 1u << 30;
    for (std::size_t off = 0; off < bytes; off += piece) {
        std::size_t n = bytes - off < piece ? bytes - off : piece;
        MPI_Bcast(p + off, static_cast<int>(n), MPI_BYTE, root, MPI_COMM_WORLD);
    }
}

void BroadcastInts(int* data, int count, int root) {
    if (IsInitialized() && count > 0) MPI_Bcast(data, count, MPI_INT, root, MPI_COMM_WORLD);
}

void BroadcastDoubles(double* data, int count, int root) {
    if (IsInitialized() && count > 0) MPI_Bcast(data, count, MPI_DOUBLE, root, MPI_COMM_WORLD);
}

int AllReduceMaxInt(int value) {
    if (!IsInitialized()) return value;
    int out = value;
    MPI_Allreduce(&value, &out, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return out;
}

double AllReduceMaxDouble(double value) {
    if (!IsInitialized()) return value;
    double out = value;
    MPI_Allreduce(&value, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return out;
}

double AllReduceSumDouble(double value) {
    if (!IsInitialized()) return value;
    double out = value;
    MPI_Allreduce(&value, &out, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return out;
}


int64_t AllReduceSumInt64(int64_t value) {
    if (!IsInitialized()) return value;
    long long in = value, out = value;
    MPI_Allreduce(&in, &out, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    return out;
}

// Seconds from an arbitrary start, so only differences between two calls on the same process have
// a meaning.
double WallTime() { return MPI_Wtime(); }

int TagUpperBound() {
    if (!IsInitialized()) return INT_MAX;
    void* value = nullptr;
    int flag = 0;
    // MPI hands back the address of the stored int, not its value, so the result is read through
    // that pointer.
    MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &value, &flag);
    return flag && value ? *static_cast<int*>(value) : 32767;  // 32767: the least the standard grants
}

namespace {
// Guards the casts to int in the calls below: a count above INT_MAX is refused with MPI_ERR_COUNT
// before the data is touched.
bool FitsInt(std::size_t count) { return count <= static_cast<std::size_t>(INT_MAX); }
}  // namespace

// MPI_Send may wait until the receiver has posted its receive, so two processes that both send to
// each other first can block. RequestSet offers nonblocking transfers for such exchanges.
int SendDoubles(const double* data, std::size_t count, int dest, int tag) {
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    return MPI_Send(data, static_cast<int>(count), MPI_DOUBLE, dest, tag, MPI_COMM_WORLD);
}

// Accepts only a message of exactly count values. A longer one fails inside MPI_Recv, while a
// shorter one arrives without an error and shows only in the received count: 8 values where 10
// were expected give MPI_ERR_TRUNCATE.
int RecvDoubles(double* data, std::size_t count, int source, int tag) {
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    MPI_Status status;
    int rc = MPI_Recv(data, static_cast<int>(count), MPI_DOUBLE, source, tag, MPI_COMM_WORLD, &status);
    if (rc != MPI_SUCCESS) return rc;
    int got = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &got);
    return got == static_cast<int>(count) ? MPI_SUCCESS : MPI_ERR_TRUNCATE;  // a short message is a fault
}

int SendInts(const int* data, std::size_t count, int dest, int tag) {
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    return MPI_Send(data, static_cast<int>(count), MPI_INT, dest, tag, MPI_COMM_WORLD);
}

int RecvInts(int* data, std::size_t count, int source, int tag) {
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    MPI_Status status;
    int rc = MPI_Recv(data, static_cast<int>(count), MPI_INT, source, tag, MPI_COMM_WORLD, &status);
    if (rc != MPI_SUCCESS) return rc;
    int got = 0;
    MPI_Get_count(&status, MPI_INT, &got);
    return got == static_cast<int>(count) ? MPI_SUCCESS : MPI_ERR_TRUNCATE;
}

int BroadcastInt64s(int64_t* data, std::size_t count, int root) {
    if (!IsInitialized() || count == 0) return 0;
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    static_assert(sizeof(long long) == sizeof(int64_t), "64-bit counts travel as long long");
    return MPI_Bcast(data, static_cast<int>(count), MPI_LONG_LONG, root, MPI_COMM_WORLD);
}

// Stops at the first piece that fails, so on an error the buffer may hold the new bytes only in
// its leading pieces.
int BroadcastCheckedBytes(void* data, std::size_t bytes, int root) {
    if (!IsInitialized() || bytes == 0) return 0;
    auto* p = static_cast<char*>(data);
    const std::size_t piece = 1u << 30;
    for (std::size_t off = 0; off < bytes; off += piece) {
        std::size_t n = bytes - off < piece ? bytes - off : piece;
        int rc = MPI_Bcast(p + off, static_cast<int>(n), MPI_BYTE, root, MPI_COMM_WORLD);
        if (rc != MPI_SUCCESS) return rc;
    }
    return 0;
}

namespace {
void (*g_addRecords)(const ZoneRecord*, ZoneRecord*, int) = nullptr;  // main thread only
// MPI gives a reduction callback no argument for user data, so the function to apply is passed
// through g_addRecords. The length counts whole records, not doubles, because the datatype spans a
// record.
void AddRecordsOp(void* in, void* inout, int* len, MPI_Datatype*) {
    g_addRecords(static_cast<const ZoneRecord*>(in), static_cast<ZoneRecord*>(inout), *len);
}
}  // namespace

// Combines the records element by element over all processes. The result is left on process 0
// only, and the other processes keep their own input.
int ReduceZoneRecords(ZoneRecord* records, int count, void (*add)(const ZoneRecord*, ZoneRecord*, int)) {
    if (!IsInitialized() || count <= 0) return 0;
    // The datatype describes five adjacent doubles, so padding or another member in the struct
    // would shift the records that follow.
    static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "a zone record is five doubles");
    MPI_Datatype type;
    int rc = MPI_Type_contiguous(5, MPI_DOUBLE, &type);
    if (rc != MPI_SUCCESS) return rc;
    rc = MPI_Type_commit(&type);
    if (rc != MPI_SUCCESS) {
        MPI_Type_free(&type);
        return rc;
    }
    MPI_Op op;
    // Set on every process, not only on 0, since MPI may combine partial results on any of them.
    g_addRecords = add;
    // The 1 declares the operation commutative, which lets MPI combine in any order. The add
    // function must therefore not depend on which process a record comes from.
    rc = MPI_Op_create(&AddRecordsOp, 1, &op);
    if (rc == MPI_SUCCESS) {
        if (Rank() == 0)
            rc = MPI_Reduce(MPI_IN_PLACE, records, count, type, op, 0, MPI_COMM_WORLD);
        else
            rc = MPI_Reduce(records, nullptr, count, type, op, 0, MPI_COMM_WORLD);
        MPI_Op_free(&op);
    }
    MPI_Type_free(&type);
    return rc;
}

namespace {
// The struct type of a record layout, committed; freed by the caller.
int MakeRecordType(const RecordLayout& layout, MPI_Datatype& type) {
    const std::size_t n = layout.blocks.size();
    std::vector<int> lengths(n);
    std::vector<MPI_Aint> offsets(n);
    std::vector<MPI_Datatype> types(n);
    for (std::size_t i = 0; i < n; ++i) {
        lengths[i] = layout.blocks[i].length;
        offsets[i] = static_cast<MPI_Aint>(layout.blocks[i].offset);
        types[i] = layout.blocks[i].ints ? MPI_INT : MPI_DOUBLE;
    }
    MPI_Datatype raw;
    int rc = MPI_Type_create_struct(static_cast<int>(n), lengths.data(), offsets.data(), types.data(), &raw);
    if (rc != MPI_SUCCESS) return rc;
    // the extent of the record, trailing padding included, so that arrays of records travel whole
    rc = MPI_Type_create_resized(raw, 0, static_cast<MPI_Aint>(layout.extent), &type);
    // The resized type remains valid without the type it was made from, so this one is released
    // whether or not the resizing succeeded.
    MPI_Type_free(&raw);
    if (rc != MPI_SUCCESS) return rc;
    rc = MPI_Type_commit(&type);
    if (rc != MPI_SUCCESS) MPI_Type_free(&type);
    return rc;
}
void (*g_addGenericRecords)(const void*, void*, int) = nullptr;  // main thread only
void AddGenericRecordsOp(void* in, void* inout, int* len, MPI_Datatype*) { g_addGenericRecords(in, inout, *len); }
}  // namespace

// The layout must describe the same record on all processes. A single process already holds the
// data, so no datatype is built for it.
int BroadcastRecords(void* records, int count, const RecordLayout& layout, int root) {
    if (!IsInitialized() || count <= 0 || Size() == 1) return 0;
    MPI_Datatype type;
    int rc = MakeRecordType(layout, type);
    if (rc != MPI_SUCCESS) return rc;
    rc = MPI_Bcast(records, count, type, root, MPI_COMM_WORLD);
    MPI_Type_free(&type);
    return rc;
}

// Does for any record layout what ReduceZoneRecords does for zone records: the result is on
// process 0 and the add function must be commutative and associative.
int ReduceRecords(void* records, int count, const RecordLayout& layout, void (*add)(const void*, void*, int)) {
    if (!IsInitialized() || count <= 0) return 0;
    MPI_Datatype type;
    int rc = MakeRecordType(layout, type);
    if (rc != MPI_SUCCESS) return rc;
    MPI_Op op;
    g_addGenericRecords = add;
    rc = MPI_Op_create(&AddGenericRecordsOp, 1, &op);
    if (rc == MPI_SUCCESS) {
        // The barriers hold the processes together: the reduction starts only when all have
        // arrived, and none goes on after it while another is still combining.
        rc = MPI_Barrier(MPI_COMM_WORLD);
        if (rc == MPI_SUCCESS) {
            if (Rank() == 0)
                rc = MPI_Reduce(MPI_IN_PLACE, records, count, type, op, 0, MPI_COMM_WORLD);
            else
                rc = MPI_Reduce(records, nullptr, count, type, op, 0, MPI_COMM_WORLD);
        }
        if (rc == MPI_SUCCESS) rc = MPI_Barrier(MPI_COMM_WORLD);
        MPI_Op_free(&op);
    }
    MPI_Type_free(&type);
    return rc;
}

namespace {
// Merges the incoming sums into the second array, which MPI uses as the result. Position i is
// merged only with position i, so the arrays must list the same sums in the same order on all
// processes.
void MergeExactSumsOp(void* in, void* inout, int* len, MPI_Datatype*) {
    const auto* a = static_cast<const ExactSum*>(in);
    auto* b = static_cast<ExactSum*>(inout);
    for (int i = 0; i < *len; ++i) b[i].Merge(a[i]);
}
}  // namespace

// Leaves the merged sums on root; the other processes keep theirs. One element of the datatype is
// one whole ExactSum, so MPI never hands the callback part of a sum.
int ReduceExactSums(ExactSum* sums, std::size_t count, int root) {
    if (!IsInitialized() || count == 0) return 0;
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    static_assert(std::is_trivially_copyable_v<ExactSum>, "an exact sum travels as its bytes");
    MPI_Datatype type;
    int rc = MPI_Type_contiguous(static_cast<int>(sizeof(ExactSum)), MPI_BYTE, &type);
    if (rc != MPI_SUCCESS) return rc;
    rc = MPI_Type_commit(&type);
    if (rc != MPI_SUCCESS) {
        MPI_Type_free(&type);
        return rc;
    }
    MPI_Op op;
    rc = MPI_Op_create(&MergeExactSumsOp, 1, &op);
    if (rc == MPI_SUCCESS) {
        if (Rank() == root)
            rc = MPI_Reduce(MPI_IN_PLACE, sums, static_cast<int>(count), type, op, root, MPI_COMM_WORLD);
        else
            rc = MPI_Reduce(sums, nullptr, static_cast<int>(count), type, op, root, MPI_COMM_WORLD);
        MPI_Op_free(&op);
    }
    MPI_Type_free(&type);
    return rc;
}

// Joins the values of all processes on root in order of rank; the counts may differ or be 0.
// Counts 3, 0 and 2 give offsets 0, 3 and 3 and a total of 5. On the other processes, and after a
// failure, the result is empty.
int GatherDoubles(const double* data, std::size_t count, std::vector<double>& all, int root) {
    if (!IsInitialized()) {
        all.assign(data, data + count);
        return 0;
    }
    const int size = Size(), rank = Rank();
    // root keeps what all held: the gather overwrites every value, so a buffer reused step by step
    // is not zeroed again each time (a pass over all values on process 0 while the others wait)
    if (rank != root) all.clear();
    std::vector<int64_t> counts(rank == root ? static_cast<std::size_t>(size) : 0);
    const int64_t mine = static_cast<int64_t>(count);
    int rc = MPI_Gather(&mine, 1, MPI_INT64_T, counts.data(), 1, MPI_INT64_T, root, MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) {
        all.clear();
        return rc;
    }
    // the displacements are ints: root decides for all whether the total fits
    int fits = 1;
    std::vector<int> sizes, offsets;
    if (rank == root) {
        int64_t total = 0;
        sizes.resize(static_cast<std::size_t>(size));
        offsets.resize(static_cast<std::size_t>(size));
        for (int p = 0; p < size; ++p) {
            // The clamp only keeps the cast in range. Once a running total exceeds INT_MAX, fits
            // becomes 0 and the offsets are never used.
            offsets[static_cast<std::size_t>(p)] = static_cast<int>(std::min<int64_t>(total, INT_MAX));
            sizes[static_cast<std::size_t>(p)] = static_cast<int>(std::min<int64_t>(counts[static_cast<std::size_t>(p)], INT_MAX));
            total += counts[static_cast<std::size_t>(p)];
        }
        fits = total <= INT_MAX ? 1 : 0;
        if (fits) all.resize(static_cast<std::size_t>(total));
    }
    // All processes need root's verdict before the next collective call. If root alone turned
    // back, the others would enter MPI_Gatherv and wait for it.
    rc = MPI_Bcast(&fits, 1, MPI_INT, root, MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) {
        all.clear();
        return rc;
    }
    if (!fits) {
        all.clear();
        return MPI_ERR_COUNT;
    }
    rc = MPI_Gatherv(data, static_cast<int>(count), MPI_DOUBLE, all.data(), sizes.data(), offsets.data(),
                     MPI_DOUBLE, root, MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) all.clear();
    return rc;
}

// On root, entry p becomes the text of process p, with an empty string for an empty text. The
// other processes get an empty list, as does root after a failure.
int GatherTexts(const std::string& mine, std::vector<std::string>& all, int root) {
    all.clear();
    if (!IsInitialized()) {
        all.push_back(mine);
        return 0;
    }
    const int size = Size(), rank = Rank();
    // a text too long for an int count travels cut: the texts are messages, not data
    const int length = static_cast<int>(std::min<std::size_t>(mine.size(), INT_MAX));
    std::vector<int> lengths(rank == root ? static_cast<std::size_t>(size) : 0);
    int rc = MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, root, MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) return rc;
    std::vector<int> offsets(lengths.size());
    int64_t total = 0;
    // Outside root the lengths are empty, so the total stays 0 and fits starts as 1; the broadcast
    // then replaces it with root's value.
    for (std::size_t p = 0; p < lengths.size(); ++p) {
        offsets[p] = static_cast<int>(std::min<int64_t>(total, INT_MAX));
        total += lengths[p];
    }
    int fits = total <= INT_MAX ? 1 : 0;
    rc = MPI_Bcast(&fits, 1, MPI_INT, root, MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) return rc;
    if (!fits) return MPI_ERR_COUNT;
    std::vector<char> bytes(static_cast<std::size_t>(total));
    rc = MPI_Gatherv(mine.data(), length, MPI_CHAR, bytes.data(), lengths.data(), offsets.data(), MPI_CHAR, root,
                     MPI_COMM_WORLD);
    if (rc != MPI_SUCCESS) return rc;
    for (std::size_t p = 0; p < lengths.size(); ++p)
        all.emplace_back(bytes.data() + offsets[p], static_cast<std::size_t>(lengths[p]));
    return 0;
}

// Also takes the constants this code returns itself, such as MPI_ERR_COUNT and MPI_ERR_IO, because
// MPI error classes are valid error codes.
std::string ErrorText(int code) {
    char text[MPI_MAX_ERROR_STRING + 1] = {0};
    int length = 0;
    if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) return "MPI error " + std::to_string(code);
    return std::string(text, static_cast<std::size_t>(length));
}

// Holds the transfers posted since the last successful WaitAll. The buffers given to the Post
// functions must stay in place until then, and the send buffers unchanged, because MPI still uses
// them.
struct RequestSet::Impl {
    std::vector<MPI_Request> requests;
};

RequestSet::RequestSet() : impl_(new Impl) {}
RequestSet::~RequestSet() {
    // requests left pending by a failure are cancelled, never leaked
    for (MPI_Request& r : impl_->requests)
        if (r != MPI_REQUEST_NULL) {
            // Transfers that MPI_Waitall completed have had their handles set to MPI_REQUEST_NULL,
            // so only the others reach this point.
            MPI_Cancel(&r);
            MPI_Request_free(&r);
        }
}

namespace {
// Starts one transfer and records it only if MPI accepted it, so the list holds no handle of a
// failed start.
int Post(std::vector<MPI_Request>& list, void* data, std::size_t count, MPI_Datatype type, int peer, int tag,
         bool send) {
    if (!FitsInt(count)) return MPI_ERR_COUNT;
    MPI_Request r = MPI_REQUEST_NULL;
    int rc = send ? MPI_Isend(data, static_cast<int>(count), type, peer, tag, MPI_COMM_WORLD, &r)
                  : MPI_Irecv(data, static_cast<int>(count), type, peer, tag, MPI_COMM_WORLD, &r);
    if (rc == MPI_SUCCESS) list.push_back(r);
    return rc;
}
}  // namespace

int RequestSet::PostReceive(double* data, std::size_t count, int source, int tag) {
    return Post(impl_->requests, data, count, MPI_DOUBLE, source, tag, false);
}
int RequestSet::PostSend(const double* data, std::size_t count, int dest, int tag) {
    // The const is cast away because Post takes one pointer type for both directions; MPI_Isend
    // only reads the buffer.
    return Post(impl_->requests, const_cast<double*>(data), count, MPI_DOUBLE, dest, tag, true);
}
int RequestSet::PostReceiveInts(int* data, std::size_t count, int source, int tag) {
    return Post(impl_->requests, data, count, MPI_INT, source, tag, false);
}
int RequestSet::PostSendInts(const int* data, std::size_t count, int dest, int tag) {
    return Post(impl_->requests, const_cast<int*>(data), count, MPI_INT, dest, tag, true);
}
// On success the list is emptied and the set can be used for another round. On failure the handles
// stay, so Pending does not return to 0.
int RequestSet::WaitAll() {
    auto& list = impl_->requests;
    if (list.empty()) return 0;
    int rc = MPI_Waitall(static_cast<int>(list.size()), list.data(), MPI_STATUSES_IGNORE);
    if (rc != MPI_SUCCESS) return rc;  // the destructor cancels what is left
    list.clear();
    return 0;
}
// Counts transfers not yet cleared by WaitAll, including any that have finished in the meantime.
std::size_t RequestSet::Pending() const { return impl_->requests.size(); }

struct SharedFile::Impl {
    MPI_File file = MPI_FILE_NULL;
};

SharedFile::SharedFile() : impl_(new Impl) {}
SharedFile::~SharedFile() {
    if (impl_->file != MPI_FILE_NULL) MPI_File_close(&impl_->file);
}
// Collective: every process must open the same path. An existing file is not truncated, so a
// longer old one keeps its tail until SetSize cuts it.
int SharedFile::OpenWrite(const std::string& path) {
    return MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL,
                         &impl_->file);
}
int SharedFile::OpenRead(const std::string& path) {
    return MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &impl_->file);
}
// Collective as well, and all processes must pass the same size.
int SharedFile::SetSize(int64_t bytes) { return MPI_File_set_size(impl_->file, static_cast<MPI_Offset>(bytes)); }
int SharedFile::GetSize(int64_t& bytes) {
    MPI_Offset size = 0;
    int rc = MPI_File_get_size(impl_->file, &size);
    bytes = static_cast<int64_t>(size);
    return rc;
}
// Not collective: a process can write its own region without the others taking part. The pieces
// keep the int count in range, and a piece written only in part is reported as MPI_ERR_IO.
int SharedFile::WriteAt(int64_t offset, const void* data, std::size_t bytes) {
    const std::size_t piece = 1u << 30;
    const char* p = static_cast<const char*>(data);
    for (std::size_t off = 0; off < bytes; off += piece) {
        std::size_t n = bytes - off < piece ? bytes - off : piece;
        MPI_Status status;
        int rc = MPI_File_write_at(impl_->file, static_cast<MPI_Offset>(offset + static_cast<int64_t>(off)), p + off,
                                   static_cast<int>(n), MPI_BYTE, &status);
        if (rc != MPI_SUCCESS) return rc;
        int done = 0;
        MPI_Get_count(&status, MPI_BYTE, &done);
        if (done != static_cast<int>(n)) return MPI_ERR_IO;
    }
    return 0;
}
int SharedFile::ReadAt(int64_t offset, void* data, std::size_t bytes) {
    const std::size_t piece = 1u << 30;
    char* p = static_cast<char*>(data);
    for (std::size_t off = 0; off < bytes; off += piece) {
        std::size_t n = bytes - off < piece ? bytes - off : piece;
        MPI_Status status;
        int rc = MPI_File_read_at(impl_->file, static_cast<MPI_Offset>(offset + static_cast<int64_t>(off)), p + off,
                                  static_cast<int>(n), MPI_BYTE, &status);
        if (rc != MPI_SUCCESS) return rc;
        int done = 0;
        MPI_Get_count(&status, MPI_BYTE, &done);
        if (done != static_cast<int>(n)) return MPI_ERR_IO;  // the file ends early
    }
    return 0;
}
// Collective while the file is open. MPI_File_close resets the handle to MPI_FILE_NULL, so a
// second Close returns 0 and the destructor does not close again.
int SharedFile::Close() {
    if (impl_->file == MPI_FILE_NULL) return 0;
    return MPI_File_close(&impl_->file);
}
bool SharedFile::IsOpen() const { return impl_->file != MPI_FILE_NULL; }
// Leaves the largest value at each position on root and the other arrays unchanged. With 600000000
// values the pieces are 268435456, 268435456 and 63129088.
void ReduceMaxDoubles(double* values, std::size_t count, int root) {
    if (!IsInitialized() || count == 0) return;
    const bool isRoot = Rank() == root;
    // MPI counts are int: reduce large arrays in pieces
    const std::size_t piece = 1u << 28;
    for (std::size_t off = 0; off < count; off += piece) {
        const int n = static_cast<int>(count - off < piece ? count - off : piece);
        if (isRoot) {
            MPI_Reduce(MPI_IN_PLACE, values + off, n, MPI_DOUBLE, MPI_MAX, root, MPI_COMM_WORLD);
        } else {
            MPI_Reduce(values + off, nullptr, n, MPI_DOUBLE, MPI_MAX, root, MPI_COMM_WORLD);
        }
    }
}

#else  // shared-memory build

// With one process, broadcasts and reductions have nothing to change, so from here on they return
// their input or do nothing.
bool IsDistributed() { return false; }
void Init(int*, char***) {}
void Finalize() {}
bool IsInitialized() { return false; }
int Rank() { return 0; }
int Size() { return 1; }
void Barrier() {}
void Abort(int code) { std::exit(ExitStatusFor(code)); }
void AbortFromAnyThread(int code) { std::_Exit(ExitStatusFor(code)); }
bool FailureWatchAvailable() { return false; }
void StartFailureWatch(void (*)(const std::vector<FailureReport>&), double) {}
void StopFailureWatch() {}
bool SendFailureReport(int, const std::vector<std::string>&, double) { return false; }
void BroadcastBytes(void*, std::size_t, int) {}
void BroadcastInts(int*, int, int) {}
void BroadcastDoubles(double*, int, int) {}
int AllReduceMaxInt(int value) { return value; }
double AllReduceMaxDouble(double value) { return value; }
double AllReduceSumDouble(double value) { return value; }
int64_t AllReduceSumInt64(int64_t value) { return value; }
double WallTime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
int TagUpperBound() { return INT_MAX; }

namespace {
// Nonzero, so that a point-to-point call in this build shows up as a failure instead of passing
// for a transfer that never took place.
constexpr int kNoPeers = 1;  // there is no other process to talk to
}
int SendDoubles(const double*, std::size_t, int, int) { return kNoPeers; }
int RecvDoubles(double*, std::size_t, int, int) { return kNoPeers; }
int SendInts(const int*, std::size_t, int, int) { return kNoPeers; }
int RecvInts(int*, std::size_t, int, int) { return kNoPeers; }
int BroadcastInt64s(int64_t*, std::size_t, int) { return 0; }
int BroadcastCheckedBytes(void*, std::size_t, int) { return 0; }
int ReduceZoneRecords(ZoneRecord*, int, void (*)(const ZoneRecord*, ZoneRecord*, int)) { return 0; }
int BroadcastRecords(void*, int, const RecordLayout&, int) { return 0; }
int ReduceRecords(void*, int, const RecordLayout&, void (*)(const void*, void*, int)) { return 0; }
int ReduceExactSums(ExactSum*, std::size_t, int) { return 0; }
// The single process acts as root whatever root is given, so callers find the gathered values in
// the same place as in the MPI build.
int GatherDoubles(const double* data, std::size_t count, std::vector<double>& all, int) {
    all.assign(data, data + count);
    return 0;
}
int GatherTexts(const std::string& mine, std::vector<std::string>& all, int) {
    all.assign(1, mine);
    return 0;
}
std::string ErrorText(int code) {
    if (code == kNoPeers) return "no other process in the shared-memory build";
    return std::strerror(code);
}

struct RequestSet::Impl {
    std::size_t pending = 0;
};
RequestSet::RequestSet() : impl_(new Impl) {}
RequestSet::~RequestSet() = default;
int RequestSet::PostReceive(double*, std::size_t, int, int) { return kNoPeers; }
int RequestSet::PostSend(const double*, std::size_t, int, int) { return kNoPeers; }
int RequestSet::PostReceiveInts(int*, std::size_t, int, int) { return kNoPeers; }
int RequestSet::PostSendInts(const int*, std::size_t, int, int) { return kNoPeers; }
// Nothing can be posted in this build, so there is nothing to wait for.
int RequestSet::WaitAll() { return 0; }
std::size_t RequestSet::Pending() const { return 0; }

// One process: plain positioned file access; codes are errno values.
struct SharedFile::Impl {
    int fd = -1;
};
SharedFile::SharedFile() : impl_(new Impl) {}
SharedFile::~SharedFile() {
    if (impl_->fd >= 0) ::close(impl_->fd);
}
int SharedFile::OpenWrite(const std::string& path) {
    // Without O_TRUNC an existing file keeps its contents, as in the MPI build.
    impl_->fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    return impl_->fd >= 0 ? 0 : errno;
}
int SharedFile::OpenRead(const std::string& path) {
    impl_->fd = ::open(path.c_str(), O_RDONLY);
    return impl_->fd >= 0 ? 0 : errno;
}
int SharedFile::SetSize(int64_t bytes) { return ::ftruncate(impl_->fd, static_cast<off_t>(bytes)) == 0 ? 0 : errno; }
int SharedFile::GetSize(int64_t& bytes) {
    struct stat st;
    if (::fstat(impl_->fd, &st) != 0) return errno;
    bytes = static_cast<int64_t>(st.st_size);
    return 0;
}
// pwrite may take fewer bytes than asked, so the loop goes on with the rest. If 60 of 100 bytes at
// offset 40 are taken, the next call writes 40 bytes at offset 100.
int SharedFile::WriteAt(int64_t offset, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::pwrite(impl_->fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        offset += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return 0;
}
int SharedFile::ReadAt(int64_t offset, void* data, std::size_t bytes) {
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        ssize_t n = ::pread(impl_->fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // pread returns 0 at the end of the file, and without this test the loop would repeat
        // forever. The bytes read before that point are already in the buffer.
        if (n == 0) return EIO;  // the file ends early
        p += n;
        offset += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return 0;
}
int SharedFile::Close() {
    if (impl_->fd < 0) return 0;
    int rc = ::close(impl_->fd);
    // The descriptor is dropped even if close reports an error. Its number may be given to another
    // file, which a second close from the destructor would then hit.
    impl_->fd = -1;
    return rc == 0 ? 0 : errno;
}
bool SharedFile::IsOpen() const { return impl_->fd >= 0; }

void ReduceMaxDoubles(double*, std::size_t, int) {}

#endif

}  // namespace teval::parallel
