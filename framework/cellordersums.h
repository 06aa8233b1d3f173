#pragma once
// Sums of values of single cells over all processes that equal the one-process sums bit for bit:
// each sum is added in cell order (row, then column), as the row loop of one process adds it, and
// not from partial sums of the processes.
#include <cstddef>
#include <vector>

namespace teval::parallel {

class CellOrderSums {
public:
    // Sums 0..slots-1, all 0.
    explicit CellOrderSums(std::size_t slots);
    // The value of the cell (row, col) for sum slot; the cells of a process come in cell order.
    void Add(int row, int col, std::size_t slot, double value);
    // Completes the sums (collective): on every process with toAll, else on process 0 only. Returns 0
    // or the runtime's error code.
    int Finish(bool toAll);
    double operator[](std::size_t slot) const { return sums_[slot]; }
    std::size_t Slots() const { return sums_.size(); }

private:
    std::vector<double> sums_;
    std::vector<double> cells_;  // row, column, slot, value
    bool gather_ = false;
};

}  // namespace teval::parallel
