#include "framework/parallel.h"

#include "framework/errors.h"

#include <cstdlib>
#include <cstring>

#ifdef TEVAL_MPI
#include <mpi.h>
#endif

namespace teval::parallel {

#ifdef TEVAL_MPI

bool IsDistributed() { return true; }

void Init(int* argc, char*** argv) {
    int done = 0;
    MPI_Initialized(&done);
    if (!done) MPI_Init(argc, argv);
}

void Finalize() {
    int init = 0, fin = 0;
    MPI_Initialized(&init);
    MPI_Finalized(&fin);
    if (init && !fin) MPI_Finalize();
}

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

void Abort(int code) {
    if (IsInitialized()) MPI_Abort(MPI_COMM_WORLD, ExitStatusFor(code));
    std::exit(ExitStatusFor(code));
}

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

bool IsDistributed() { return false; }
void Init(int*, char***) {}
void Finalize() {}
bool IsInitialized() { return false; }
int Rank() { return 0; }
int Size() { return 1; }
void Barrier() {}
void Abort(int code) { std::exit(ExitStatusFor(code)); }
void BroadcastBytes(void*, std::size_t, int) {}
void BroadcastInts(int*, int, int) {}
void BroadcastDoubles(double*, int, int) {}
int AllReduceMaxInt(int value) { return value; }
double AllReduceMaxDouble(double value) { return value; }
double AllReduceSumDouble(double value) { return value; }
void ReduceMaxDoubles(double*, std::size_t, int) {}

#endif

}  // namespace teval::parallel
