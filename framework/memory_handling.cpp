#include "framework/memory_handling.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/memoryplan.h"
#include "framework/rowteam.h"
#include "framework/valuerange.h"

namespace {

constexpr int64_t kMaxChunk = 2147480000;
// values of a stack from which zeroing it pays for a team (half a megabyte: some hundred pages)
constexpr int64_t kParallelZeroValues = 65536;

struct GridChunks {
    std::vector<double*> blocks;
    std::vector<int> rows;
};

std::mutex g_mutex;
std::unordered_map<double**, GridChunks>& Chunks() {
    static std::unordered_map<double**, GridChunks> map;
    return map;
}

double DefaultChunkExponent(void*, double x) {
    if (x <= 1) return 0;
    double n = 0;
    while (x > 1) {
        x /= 2;
        n += 1;
    }
    return n;
}

// Large grids are touched page by page when first filled; huge pages make that some hundred times
// fewer page faults (a hint: the kernel may ignore it).
void PreferHugePages(void* block, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const uintptr_t b = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

// Blocks of grids and stacks up to a megabyte come from regions of huge pages. Each 4 KiB page of
// fresh memory costs a page fault of some microseconds at its first write, and a model sets up
// hundreds of grids of tens of kilobytes, too small for huge pages of their own. A freed block waits
// for the next one of its size. Address checkers see each block only when it comes from the C
// library: with one, every block does.
#if defined(__SANITIZE_ADDRESS__)
#define TEVAL_GRID_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TEVAL_GRID_POOL 0
#endif
#endif
#ifndef TEVAL_GRID_POOL
#define TEVAL_GRID_POOL 1
#endif

class BlockPool {
public:
    static constexpr size_t kMaxBlock = size_t{1} << 20;

    // A zeroed block of `bytes`, or nullptr when the pool does not serve it; fresh: never written.
    void* Take(size_t bytes, bool& fresh) {
        fresh = false;
        if (!TEVAL_GRID_POOL || bytes == 0 || bytes > kMaxBlock) return nullptr;
        const size_t size = (bytes + kAlign - 1) & ~(kAlign - 1);
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<char*>& waiting = free_[size];
        if (!waiting.empty()) {
            char* p = waiting.back();
            waiting.pop_back();
            std::memset(p, 0, size);
            return p;
        }
        if (static_cast<size_t>(end_ - next_) < size && !NewRegion()) return nullptr;
        char* p = next_;
        next_ += size;
        sizes_[p] = size;
        fresh = true;
        return p;
    }
    // false when the block is not the pool's
    bool Give(void* block) {
        if (!TEVAL_GRID_POOL || !block) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sizes_.find(static_cast<char*>(block));
        if (it == sizes_.end()) return false;
        free_[it->second].push_back(it->first);
        return true;
    }

private:
    static constexpr size_t kAlign = 64;
    static constexpr size_t kHuge = size_t{2} << 20;
    static constexpr size_t kRegion = 16 * kHuge;

    bool NewRegion() {
        void* m = mmap(nullptr, kRegion + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        const uintptr_t start = (reinterpret_cast<uintptr_t>(m) + kHuge - 1) & ~(uintptr_t{kHuge} - 1);
        madvise(reinterpret_cast<void*>(start), kRegion, MADV_HUGEPAGE);  // a hint: the kernel may ignore it
        next_ = reinterpret_cast<char*>(start);
        end_ = next_ + kRegion;  // the rest of the last region stays unused
        return true;
    }

    std::mutex mutex_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::unordered_map<char*, size_t> sizes_;
    std::unordered_map<size_t, std::vector<char*>> free_;
};

// never destroyed: blocks may be given back by static destructors of any order
BlockPool& Pool() {
    static BlockPool* pool = new BlockPool;
    return *pool;
}

// A zeroed block from the pool or the C library; fresh: never written (no zeroing needed).
void* TakeBlock(size_t bytes, bool& fresh) {
    if (void* p = Pool().Take(bytes, fresh)) return p;
    fresh = false;
    return std::calloc(bytes, 1);
}

void GiveBlock(void* block) {
    if (!Pool().Give(block)) std::free(block);
}

}  // namespace

namespace teval::memory {

double** AllocateGrid(int firstRow, int lastRow, int lastCol, int rowCount, int* failure,
                      double (*chunkExponent)(void*, double), void* ctx) {
    *failure = 0;
    if (!chunkExponent) chunkExponent = DefaultChunkExponent;
    const int64_t rowBytes = (static_cast<int64_t>(lastCol) + 1) * 8;
    if (rowBytes + 24 > kMaxChunk || lastCol < 0) {
        *failure = 3;
        return nullptr;
    }
    int64_t pointerCount = rowCount >= 1 ? static_cast<int64_t>(rowCount) + 1 : static_cast<int64_t>(lastRow) + 1;
    if (pointerCount < static_cast<int64_t>(lastRow) + 1) pointerCount = static_cast<int64_t>(lastRow) + 1;
    if (firstRow < 1) firstRow = 1;
    auto** rows = static_cast<double**>(std::calloc(static_cast<size_t>(pointerCount), sizeof(double*)));
    if (!rows) {
        *failure = 1;
        return nullptr;
    }
    GridChunks chunks;
    if (lastRow >= firstRow) {
        // the estimate counts one row more than the window holds; it only steers the chunking
        const int64_t total = (static_cast<int64_t>(lastRow) - firstRow + 2) * rowBytes;
        const int64_t tenth = static_cast<int64_t>(static_cast<double>(total) * 0.1);
        int64_t remaining = total;
        int r = firstRow;
        while (r <= lastRow) {
            int p = static_cast<int>(std::ceil(chunkExponent(ctx, static_cast<double>(remaining + 24))));
            const double pow2 = std::ldexp(1.0, p);
            const double half = std::ldexp(1.0, p - 1);
            int64_t chunkRows;
            bool last = (remaining <= tenth && pow2 < static_cast<double>(kMaxChunk)) ||
                        static_cast<double>(rowBytes + 24) > half;
            if (last) {
                chunkRows = static_cast<int64_t>(lastRow) - r + 1;
            } else {
                double limit = std::min(half - 24.0, static_cast<double>(kMaxChunk));
                chunkRows = static_cast<int64_t>(std::floor(limit / static_cast<double>(rowBytes)));
                if (chunkRows < 1) chunkRows = 1;
                if (chunkRows > static_cast<int64_t>(lastRow) - r + 1) chunkRows = static_cast<int64_t>(lastRow) - r + 1;
            }
            bool fresh = false;
            auto* block = static_cast<double*>(TakeBlock(static_cast<size_t>(chunkRows * rowBytes), fresh));
            if (block) PreferHugePages(block, static_cast<size_t>(chunkRows * rowBytes));
            if (!block) {
                for (double* b : chunks.blocks) GiveBlock(b);
                std::free(rows);
                *failure = 2;
                return nullptr;
            }
            for (int64_t k = 0; k < chunkRows; ++k) rows[r + k] = block + k * (lastCol + 1);
            chunks.blocks.push_back(block);
            chunks.rows.push_back(static_cast<int>(chunkRows));
            r += static_cast<int>(chunkRows);
            if (last) break;
            remaining = (static_cast<int64_t>(lastRow) + 1 - r) * rowBytes;
            if (remaining <= 0) break;
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    Chunks()[rows] = std::move(chunks);
    return rows;
}

void FreeGrid(double** grid) {
    if (!grid) return;
    GridChunks chunks;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Chunks().find(grid);
        if (it == Chunks().end()) return;  // not ours, or freed before: never free twice
        chunks = std::move(it->second);
        Chunks().erase(it);
    }
    for (double* b : chunks.blocks) GiveBlock(b);
    std::free(grid);
}

}  // namespace teval::memory

std::vector<int> memory_handling::ChunkRows(double** grid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Chunks().find(grid);
    return it == Chunks().end() ? std::vector<int>{} : it->second.rows;
}

std::size_t memory_handling::LiveMatrixCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Chunks().size();
}

double memory_handling::ChunkExponent(double x) { return DefaultChunkExponent(nullptr, x); }

double** memory_handling::matrix(int firstRow, int lastRow, int firstCol, int lastCol, int rowCount) {
    int failure = 0;
    auto trampoline = [](void* self, double x) { return static_cast<memory_handling*>(self)->ChunkExponent(x); };
    double** g = teval::memory::AllocateGrid(firstRow, lastRow, lastCol, rowCount, &failure, trampoline, this);
    if (g) return g;
    if (failure == 3) ThrowFatal(msg, "too long matrix rows" + teval::SizedBy::Text(), errcode::MatrixAllocation);
    ThrowFatal(msg, "memory allocation error " + std::to_string(failure) + " in matrix()" + teval::SizedBy::Text(),
               errcode::MatrixAllocation);
}

void memory_handling::FreeMatrix(double** grid, int, int, int, int, int) { teval::memory::FreeGrid(grid); }

double*** memory_handling::Allocate3DMatrix(int firstRow, int lastRow, int firstCol, int lastCol, int levels,
                                            int rowCount) {
    int64_t pointerCount = rowCount > 0 ? static_cast<int64_t>(rowCount) + 1 : static_cast<int64_t>(lastRow) + 1;
    if (pointerCount < static_cast<int64_t>(lastRow) + 1) pointerCount = static_cast<int64_t>(lastRow) + 1;
    if (firstRow < 1) firstRow = 1;
    auto fail = [&](int which) {
        ThrowFatal(msg,
                   "memory allocation error (" + std::to_string(which) + ") in 3_d_matrix()" + teval::SizedBy::Text(),
                   1);
    };
    if (levels < 0 || lastCol < 0) fail(3);
    const size_t cellValues = static_cast<size_t>(levels) + 1;
    const size_t rowValues = (static_cast<size_t>(lastCol) + 1) * cellValues;
    // A stack larger than the process may use fails at once: its rows would be taken one by one and
    // zeroed, and the system would end the program before the last of them failed.
    const double bytes = static_cast<double>(rowValues) * sizeof(double) * std::max(lastRow - firstRow + 1, 0);
    if (bytes > teval::UsableMemory()) fail(3);
    auto*** s = static_cast<double***>(std::calloc(static_cast<size_t>(pointerCount), sizeof(double**)));
    if (!s) fail(1);
    std::vector<char> unzeroed(static_cast<size_t>(std::max(lastRow - firstRow + 1, 0)), 0);
    for (int r = firstRow; r <= lastRow; ++r) {
        auto** cols = static_cast<double**>(std::calloc(static_cast<size_t>(lastCol) + 1, sizeof(double*)));
        if (!cols) {
            Free3DMatrix(s, firstRow, r - 1);
            fail(2);
        }
        bool fresh = false;
        auto* block = static_cast<double*>(Pool().Take(rowValues * sizeof(double), fresh));
        if (!block) {
            block = static_cast<double*>(std::malloc(rowValues * sizeof(double)));  // zeroed below
            unzeroed[static_cast<size_t>(r - firstRow)] = 1;
        }
        if (!block) {
            std::free(cols);
            Free3DMatrix(s, firstRow, r - 1);
            fail(3);
        }
        cols[0] = block;
        for (int c = (firstCol < 1 ? 1 : firstCol); c <= lastCol; ++c) cols[c] = block + static_cast<size_t>(c) * cellValues;
        s[r] = cols;
    }
    // The first write to each page of fresh memory costs a page fault of microseconds: a large
    // stack's rows that the pool does not serve are zeroed by the row team, side by side.
    int64_t values = 0;
    for (char u : unzeroed) values += u ? static_cast<int64_t>(rowValues) : 0;
    if (values > 0) {
        const int team = omp_in_parallel() ? 1 : teval::TeamSizeFor(values, kParallelZeroValues);
        teval::ForEachRowStatic(firstRow, lastRow, team, [&](int r) {
            if (unzeroed[static_cast<size_t>(r - firstRow)]) std::memset(s[r][0], 0, rowValues * sizeof(double));
        });
    }
    return s;
}

void memory_handling::Free3DMatrix(double*** stack, int firstRow, int lastRow) {
    if (!stack) return;
    if (firstRow < 1) firstRow = 1;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!stack[r]) continue;
        GiveBlock(stack[r][0]);
        std::free(stack[r]);
        stack[r] = nullptr;
    }
    std::free(stack);
}

void* memory_handling::CheckedCalloc(std::size_t size, int code) {
    void* p = std::calloc(size ? size : 1, 1);
    if (!p) ThrowMemoryError(code);
    return p;
}

void memory_handling::ThrowMemoryError(int code) {
    if (msg) {
        *msg << "FATAL: memory allocation error in " << ModuleName << " (" << code;
        // the count that asked for it, where one is known
        const std::string sized = teval::SizedBy::Text();
        if (!sized.empty()) *msg << ")" << sized;
        *msg << "[end-entry]";
    }
    throw ModelError(errcode::Memory);
}
