#pragma once
// A square grid of n x n cells, rows and columns counted from 1 (row and column 0 allocated too), every
// cell holding one value: the synthetic grids of the benchmarks.
#include <cstddef>
#include <vector>

struct BenchGrid {
    BenchGrid(int n, double v) : data(static_cast<std::size_t>(n + 1) * (n + 1), v), rows(static_cast<std::size_t>(n) + 1) {
        for (int r = 0; r <= n; ++r)
            rows[static_cast<std::size_t>(r)] = data.data() + static_cast<std::size_t>(r) * (n + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};
