#pragma once
// Root of every model object: in-memory grids and stacks and the memory-error path.
//
// Grid (double**): rows and columns count from 1, column 0 exists and is 0. The row-pointer array
// has an entry per row of the whole grid plus entry 0; only the rows of the object's window point to
// data. The rows of a window lie in a few large contiguous chunks (powers of two less 24 bytes,
// never above 2147480000 bytes), so two consecutive rows are adjacent only within a chunk.
// Stack (double***): [row][column][level], the levels of one cell adjacent, level 0 left empty.
#include <cstddef>
#include <string>
#include <vector>

class diagnostics_stream;

class memory_handling {
public:
    memory_handling() = default;
    virtual ~memory_handling() = default;

    virtual double*** Allocate3DMatrix(int firstRow, int lastRow, int firstCol, int lastCol, int levels, int rowCount);
    virtual void Free3DMatrix(double*** stack, int firstRow, int lastRow);
    virtual double** matrix(int firstRow, int lastRow, int firstCol, int lastCol, int rowCount);
    virtual void FreeMatrix(double** grid, int firstRow, int lastRow, int firstCol, int lastCol, int rowCount);
    // Zeroed memory; failure ends the run through ThrowMemoryError with the code.
    virtual void* CheckedCalloc(std::size_t size, int code);
    [[noreturn]] virtual void ThrowMemoryError(int code);
    // Smallest integer not below log2(x); 0 for x <= 1.
    virtual double ChunkExponent(double x);

    void SetFlag(int n) { Flag = n; }
    int GetFlag() const { return Flag; }
    diagnostics_stream* GetMessageStream() const { return msg; }
    const std::string& GetModuleName() const { return ModuleName; }

    // Rows per chunk of a grid made by matrix(), in allocation order (empty for an unknown grid).
    static std::vector<int> ChunkRows(double** grid);
    // Number of grids made by matrix() and not yet freed (all objects of the process).
    static std::size_t LiveMatrixCount();

protected:
    int Flag = 0;
    diagnostics_stream* msg = nullptr;
    std::string ModuleName;  // at most 100 characters
};

// A grid of a reader's own: freed on every exit unless released to the caller.
class OwnedGrid {
public:
    OwnedGrid(memory_handling& mh, int rows, int cols) : mh_(mh), first_(1), rows_(rows), cols_(cols), count_(rows) {
        grid_ = mh.matrix(1, rows, 1, cols, rows);
    }
    // rows first..last of a grid of rowCount rows
    OwnedGrid(memory_handling& mh, int first, int last, int cols, int rowCount)
        : mh_(mh), first_(first), rows_(last), cols_(cols), count_(rowCount) {
        grid_ = mh.matrix(first, last, 1, cols, rowCount);
    }
    // takes over a grid made by matrix(first, last, 1, cols, rowCount)
    OwnedGrid(memory_handling& mh, double** grid, int first, int last, int cols, int rowCount)
        : mh_(mh), grid_(grid), first_(first), rows_(last), cols_(cols), count_(rowCount) {}
    ~OwnedGrid() {
        if (grid_) mh_.FreeMatrix(grid_, first_, rows_, 1, cols_, count_);
    }
    OwnedGrid(const OwnedGrid&) = delete;
    OwnedGrid& operator=(const OwnedGrid&) = delete;
    double** get() const { return grid_; }
    double** release() {
        double** g = grid_;
        grid_ = nullptr;
        return g;
    }

private:
    memory_handling& mh_;
    double** grid_ = nullptr;
    int first_, rows_, cols_, count_;
};

// The allocation without an object (no message stream): used where the registry owns grids.
// Returns null on failure; the object operations above turn that into their FATAL entries.
namespace teval::memory {
double** AllocateGrid(int firstRow, int lastRow, int lastCol, int rowCount, int* failure,
                      double (*chunkExponent)(void*, double), void* ctx);
void FreeGrid(double** grid);
}  // namespace teval::memory
