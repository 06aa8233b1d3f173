#pragma once
// The set-up of a square basin of the set-up's own grids, shared by the set-up benchmarks.
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "setup/defltuzr.h"

class BenchBasin : public defaultini {
public:
    BenchBasin(int& error, diagnostics_stream* ds, const std::string& control, GridRegistry* registry)
        : defaultini(error, ds, control, nullptr, 0, 2, registry) {}

protected:
    // n x n cells of the given size, one row window over all of them.
    void SquareGeometry(int n, double cellsize) {
        n_ = n;
        SetGeometry(n, n, 0, 0, cellsize, -9999);
        SetRowWindow(1, n);
    }
    // A grid named name (file name + ".asc") at registry entry index, filled with value(row, column).
    template <class Value>
    void Put(int index, const char* name, Value value) {
        (*Registry)[index].FileName = std::string(name) + ".asc";
        (*Registry)[index].Name = name;
        double** g = matrix(1, n_, 1, n_, n_);
        for (int r = 1; r <= n_; ++r)
            for (int c = 1; c <= n_; ++c) g[r][c] = value(r, c);
        AdoptGrid(index, g, 0, 1, n_);
    }

private:
    int n_ = 0;
};
