#pragma once
// The parallel runtime: the one place that talks to MPI. In the shared-memory builds every
// operation is a no-op or a copy; callers never test for MPI themselves.
#include <cstddef>
#include <cstdint>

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

void BroadcastBytes(void* data, std::size_t bytes, int root = 0);
void BroadcastInts(int* data, int count, int root = 0);
void BroadcastDoubles(double* data, int count, int root = 0);
// Maximum over all processes, known to every process afterwards.
int AllReduceMaxInt(int value);
double AllReduceMaxDouble(double value);
double AllReduceSumDouble(double value);

// Element-wise maximum of values[0..count) over all processes, left in values on root (the other
// processes' arrays are unchanged). Every process must call it with the same count.
void ReduceMaxDoubles(double* values, std::size_t count, int root = 0);

}  // namespace teval::parallel
