#pragma once
// A small basin shared out among the processes of the test run, built independently of the
// domain decomposition: the domain cells in row order are cut into one stretch per process, the
// highest process on top. Every process knows the whole owner map; each holds its grids over its
// rows plus one halo row above and below (process 0: every row).
#include <algorithm>
#include <vector>

#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace stripfixture {

class Basin : public modelobject {
public:
    // A cell (r, c) is outside the domain when outside(r, c); values of the owner map are the ranks.
    template <typename Outside>
    Basin(int rows, int cols, Outside outside) {
        Rank = teval::parallel::Rank();
        ProcessCount = teval::parallel::Size();
        SetGeometry(cols, rows, 0, 0, 1, -9999);
        owner.assign(static_cast<std::size_t>(rows + 2), std::vector<int>(static_cast<std::size_t>(cols + 2), -1));
        int domain = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (!outside(r, c)) ++domain;
        // stretches in row order, the highest process first
        int seen = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if (outside(r, c)) continue;
                const int k = static_cast<int>(static_cast<long long>(seen++) * ProcessCount / domain);
                owner[r][c] = ProcessCount - 1 - k;
            }
        first = 0;
        last = -1;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (owner[r][c] == Rank) {
                    if (first == 0) first = r;
                    last = r;
                }
        if (Rank == 0) {
            lo = 1;
            hi = rows;
            SetRowWindow(1, rows);
        } else {
            lo = std::max(1, first - 1);
            hi = std::min(rows, last + 1);
            SetRowWindow(first, last);
        }
        extents.assign(static_cast<std::size_t>(rows + 1), RowExtent{});
        for (int r = 1; r <= rows; ++r) {
            if (Rank != 0 && (r < first || r > last)) continue;
            for (int c = 1; c <= cols; ++c)
                if (owner[r][c] >= 0) {
                    if (extents[r].first == 0) extents[r].first = c;
                    extents[r].last = c;
                }
        }
        RowExtents = extents.data();
        MPIRegions = NewGrid(nodata);
        MPIHelper = NewGrid(0);
        for (int r = lo; r <= hi; ++r)
            for (int c = 1; c <= cols; ++c)
                if (owner[r][c] >= 0) MPIRegions[r][c] = owner[r][c];
        EncodeHelper();
        BuildDescriptors();
        counts.assign(static_cast<std::size_t>(ProcessCount), 0);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (owner[r][c] >= 0) ++counts[static_cast<std::size_t>(owner[r][c])];
        ProcessCellCounts = &counts;
        HaloSendDescriptors = &send;
        HaloReceiveDescriptors = &receive;
    }
    ~Basin() override {
        for (double** g : grids_) FreeMatrix(g, lo, hi, 1, ncols, nrows);
        for (double*** s : stacks_) Free3DMatrix(s, lo, hi);
    }

    // A grid over this process's rows, every cell set to value.
    double** NewGrid(double value) {
        double** g = matrix(lo, hi, 1, ncols, nrows);
        for (int r = lo; r <= hi; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = value;
        grids_.push_back(g);
        return g;
    }
    double*** NewStack(int levels, double value) {
        double*** s = Allocate3DMatrix(lo, hi, 1, ncols, levels, nrows);
        for (int r = lo; r <= hi; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int k = 0; k <= levels; ++k) s[r][c][k] = value;
        stacks_.push_back(s);
        return s;
    }
    bool Own(int r, int c) const { return owner[r][c] == Rank; }
    void SetMessages(diagnostics_stream* ds) { msg = ds; }
    // A cell of another process next to one of this process's cells.
    bool Halo(int r, int c) const {
        if (owner[r][c] < 0 || owner[r][c] == Rank) return false;
        for (int i = r - 1; i <= r + 1; ++i)
            for (int j = c - 1; j <= c + 1; ++j)
                if (i >= 1 && i <= nrows && j >= 1 && j <= ncols && owner[i][j] == Rank) return true;
        return false;
    }

    std::vector<std::vector<int>> owner;
    std::vector<RowExtent> extents;
    std::vector<int64_t> counts;
    std::vector<HaloDescriptor> send, receive;
    int first = 0, last = -1, lo = 1, hi = 0;

private:
    void EncodeHelper() {
        for (int r = lo; r <= hi; ++r) {
            int pair = 0;
            if (Rank == 0) {
                int previous = -1;
                for (int c = 1; c <= ncols; ++c) {
                    const int v = owner[r][c];
                    if (v == previous) {
                        if (pair == 0) MPIHelper[r][0] += 1;
                        else if (2 * pair <= ncols) MPIHelper[r][2 * pair] += 1;
                    } else {
                        ++pair;
                        previous = v;
                        if (2 * pair > ncols) continue;  // more runs than the row holds
                        MPIHelper[r][2 * pair - 1] = v < 0 ? nodata : v;
                        MPIHelper[r][2 * pair] = 1;
                    }
                }
            } else if (r >= first && r <= last) {
                for (int c = 1; c <= ncols; ++c) {
                    if (owner[r][c] != Rank) continue;
                    if (c > 1 && owner[r][c - 1] == Rank) {
                        if (2 * pair <= ncols) MPIHelper[r][2 * pair] += 1;
                    } else {
                        ++pair;
                        if (2 * pair > ncols) continue;
                        MPIHelper[r][2 * pair - 1] = c;
                        MPIHelper[r][2 * pair] = 1;
                    }
                }
            }
        }
    }
    // Receive runs of process p: per row, maximal runs of halo cells of p with one owner.
    std::vector<HaloDescriptor> ReceiveRuns(int p) const {
        std::vector<HaloDescriptor> runs;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int o = owner[r][c];
                bool halo = o >= 0 && o != p;
                if (halo) {
                    halo = false;
                    for (int i = r - 1; i <= r + 1; ++i)
                        for (int j = c - 1; j <= c + 1; ++j)
                            if (i >= 1 && i <= nrows && j >= 1 && j <= ncols && owner[i][j] == p) halo = true;
                }
                if (!halo) continue;
                if (!runs.empty() && runs.back().row == r && runs.back().peer == o &&
                    runs.back().firstColumn + runs.back().count == c)
                    ++runs.back().count;
                else
                    runs.push_back(HaloDescriptor{r, c, 1, o});
            }
        return runs;
    }
    void BuildDescriptors() {
        receive = ReceiveRuns(Rank);
        for (int p = 0; p < ProcessCount; ++p) {
            if (p == Rank) continue;
            for (const HaloDescriptor& d : ReceiveRuns(p))
                if (d.peer == Rank) send.push_back(HaloDescriptor{d.row, d.firstColumn, d.count, p});
        }
    }
    std::vector<double**> grids_;
    std::vector<double***> stacks_;
};

}  // namespace stripfixture
