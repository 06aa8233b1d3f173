// Row strips, halo exchange and zone-record reductions of the distributed build. With one process
// every operation here returns at once, so the shared-memory programs run the same code.
#include <algorithm>
#include <vector>

#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"

namespace par = teval::parallel;

// Turns the return code of a message call into the end of the run, naming the operation and the
// process; 0 means success. The transfers below pass their codes through here, so a failed one is
// not mistaken for received data.
void modelobject::CheckMessage(int rc, const std::string& operation, int code) {
    if (rc == 0) return;
    ThrowFatal(msg, "MPI: " + operation + " failed on process " + std::to_string(Rank) + ": " + par::ErrorText(rc),
               code);
}

// The grid whose cells hold the number of the owning process. A grid set directly in MPIRegions
// wins over one registered under that name; null when there is neither.
double** modelobject::StripRegions() {
    if (MPIRegions) return MPIRegions;
    if (!Registry) return nullptr;
    const int i = FindGridIndex("MPIRegions");
    return i > 0 ? (*Registry)[i].Grid : nullptr;
}

double** modelobject::StripHelper() {
    if (MPIHelper) return MPIHelper;
    if (!Registry) return nullptr;
    const int i = FindGridIndex("MPIHelper");
    return i > 0 ? (*Registry)[i].Grid : nullptr;
}

// Strip transfers need both the owner grid and the strip lists. Where this is false, scatter and
// gather return without sending, so the answer has to agree on all processes or one would wait for
// a message that is not sent.
bool modelobject::StripsActive() { return ProcessCount > 1 && StripRegions() && StripHelper(); }

// A pointer given by the caller wins; the index is used only when there is none. The result can
// still be null, which the callers test for.
double** modelobject::GridOf(int index, double** grid) {
    if (grid || index <= 0 || !Registry) return grid;
    return (*Registry)[index].Grid;
}

double*** modelobject::StackOf(int index, double*** stack) {
    if (stack || index <= 0 || !Registry) return stack;
    return (*Registry)[index].Stack;
}

// Calls transfer(peer, row, first column, length) for each strip listed in the helper grid, and so
// gives scatter and gather one common order. Each row holds pairs of numbers from column 1 on. On
// process 0 a pair is process number and length, and the columns follow from adding up; on the
// others it is first column and length. Sender and receiver must list the same strips in the same
// order, or the lengths of the messages do not match.
template <typename Transfer>
void modelobject::StripWalk(bool stackMessages, Transfer transfer) {
    double** helper = StripHelper();
    // Stops the run when a row has no room for another pair, since then the mark that ends the
    // list would not fit either. With ncols 7, pair 2 passes because 2 * 3 = 6 lies in the row,
    // while pair 3 fails because 2 * 4 = 8 does not.
    auto capacity = [&](int pair, int row) {
        // the next pair's second column must lie within the row
        if (2 * (pair + 1) <= ncols) return;
        if (stackMessages)
            ThrowFatal(msg, "MPI-Regions: to much strips to be stored in a grid row (in row " + std::to_string(row) + ")",
                       120);
        ThrowFatal(msg, "MPI-Regions: to much strips to be stored in a grid row in row " + std::to_string(row), 120);
    };
    if (Rank == 0) {
        for (int r = 1; r <= nrows; ++r) {
            const double* h = helper[r];
            if (!h) continue;
            // The list on process 0 holds lengths only, so the first column must come from
            // elsewhere: from the row extents or, without them, from helper column 0, where 4
            // means that the strips start at column 5. A result of 0 or less skips the row.
            int c = RowExtents ? RowExtents[r].first : static_cast<int>(h[0]) + 1;
            if (c <= 0) continue;
            for (int pair = 1; 2 * pair <= ncols; ++pair) {
                const int p = static_cast<int>(h[2 * pair - 1]);
                const int n = static_cast<int>(h[2 * pair]);
                if (n < 1) break;
                // Strips of process 0 itself need no message, but their length still moves the
                // column on. With start 5 and the pairs (0, 3) and (2, 4), columns 5 to 7 stay
                // here and columns 8 to 11 belong to process 2.
                if (p > 0) transfer(p, r, c, n);
                c += n;
                capacity(pair, r);
            }
        }
        return;
    }
    // The other processes visit just the rows of their own window; here a first column below 1
    // ends the list.
    for (int r = std::max(FirstRow, 1); r <= std::min(LastRow, nrows); ++r) {
        const double* h = helper[r];
        if (!h) continue;
        for (int pair = 1; 2 * pair <= ncols; ++pair) {
            const int c = static_cast<int>(h[2 * pair - 1]);
            const int n = static_cast<int>(h[2 * pair]);
            if (c < 1) break;
            transfer(0, r, c, n);
            capacity(pair, r);
        }
    }
}

// Sends each process its strips from the grid of process 0, which must hold the full grid. The row
// number serves as message tag; several strips of one row for the same process are told apart only
// by their order, which StripWalk keeps equal on both sides.
void modelobject::MPIScatterGrid(int index, double** grid) {
    if (!StripsActive()) return;
    grid = GridOf(index, grid);
    if (!grid) return;
    StripWalk(false, [&](int peer, int row, int col, int n) {
        if (Rank == 0)
            CheckMessage(par::SendDoubles(grid[row] + col, static_cast<std::size_t>(n), peer, row), "scatter of a grid");
        else
            CheckMessage(par::RecvDoubles(grid[row] + col, static_cast<std::size_t>(n), 0, row), "scatter of a grid");
    });
}

// The reverse of MPIScatterGrid: strips of the other processes overwrite the same cells in the
// grid of process 0, whose own cells stay as they are.
void modelobject::MPIGatherGrid(int index, double** grid) {
    if (!StripsActive()) return;
    grid = GridOf(index, grid);
    if (!grid) return;
    StripWalk(false, [&](int peer, int row, int col, int n) {
        if (Rank == 0)
            CheckMessage(par::RecvDoubles(grid[row] + col, static_cast<std::size_t>(n), peer, row), "gather of a grid");
        else
            CheckMessage(par::SendDoubles(grid[row] + col, static_cast<std::size_t>(n), 0, row), "gather of a grid");
    });
}

// Gathers like MPIGatherGrid but into a new matrix, so the grid of process 0 keeps its contents.
// Only process 0 gets a result, which the caller must free with the bounds used here; the others,
// and runs without active strips, get null.
double** modelobject::MPIGatherGridCopy(int index, double** grid) {
    if (!StripsActive()) return nullptr;
    grid = GridOf(index, grid);
    double** copy = nullptr;
    if (Rank == 0) {
        double** regions = StripRegions();
        copy = matrix(1, nrows, 1, ncols, nrows);
        // Starts with the cells process 0 owns and nodata everywhere else. The strips then fill in
        // their cells, and what no strip covers remains nodata instead of showing outdated values.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                copy[r][c] = (grid && grid[r] && regions[r][c] == 0) ? grid[r][c] : nodata;
    }
    try {
        StripWalk(false, [&](int peer, int row, int col, int n) {
            if (Rank == 0)
                CheckMessage(par::RecvDoubles(copy[row] + col, static_cast<std::size_t>(n), peer, row),
                             "gather of a grid copy");
            else
                CheckMessage(par::SendDoubles(grid[row] + col, static_cast<std::size_t>(n), 0, row),
                             "gather of a grid copy");
        });
    } catch (...) {
        // A failed transfer throws, and at this point nobody else knows the copy, so it has to be
        // freed here before the exception goes on.
        if (copy) FreeMatrix(copy, 1, nrows, 1, ncols, nrows);
        throw;
    }
    return copy;
}

namespace {
// An unregistered stack counts as 0 levels, so callers that have only a pointer must supply the
// level count in another way, as MPIScatterStack requires.
int StackLevels(GridRegistry* registry, int index) {
    return registry && index > 0 ? (*registry)[index].Levels : 0;
}
std::string StackName(GridRegistry* registry, int index) {
    return registry && index > 0 && (*registry)[index].Name ? *(*registry)[index].Name : std::string();
}
}  // namespace

void modelobject::MPIGatherStack(int index, double*** stack) {
    if (!StripsActive()) return;
    stack = StackOf(index, stack);
    if (msg)
        *msg << "synchronising stack " << StackName(Registry, index) << " for mpi-rank " << Rank << "[end-entry]";
    // A cell holds the values 0 to Levels, one more than the level count. A strip of 5 cells with
    // 3 levels is thus one message of 4 * 5 = 20 doubles. This needs the cells of a row to lie one
    // behind the other in memory, since just the address of the first is passed.
    const std::size_t per = static_cast<std::size_t>(StackLevels(Registry, index)) + 1;
    if (!stack) return;
    StripWalk(true, [&](int peer, int row, int col, int n) {
        const std::size_t count = per * static_cast<std::size_t>(n);
        if (Rank == 0)
            CheckMessage(par::RecvDoubles(stack[row][col], count, peer, row), "gather of a stack");
        else
            CheckMessage(par::SendDoubles(stack[row][col], count, 0, row), "gather of a stack");
    });
}

// The stack counterpart of MPIGatherGridCopy: process 0 gets a new stack that the caller must
// free, the others get null. The level count comes from the registry, so the stack should be named
// by its index.
double*** modelobject::MPIGatherStackCopy(int index, double*** stack) {
    if (!StripsActive()) return nullptr;
    stack = StackOf(index, stack);
    if (msg)
        *msg << "synchronising stack " << StackName(Registry, index) << " for mpi-rank " << Rank << "[end-entry]";
    const int levels = StackLevels(Registry, index);
    const std::size_t per = static_cast<std::size_t>(levels) + 1;
    double*** copy = nullptr;
    if (Rank == 0) {
        double** regions = StripRegions();
        copy = Allocate3DMatrix(1, nrows, 1, ncols, levels, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const bool own = stack && stack[r] && regions[r][c] == 0;
                // Each level of a cell is preset, including level 0, because a strip overwrites
                // complete cells and the uncovered ones must read nodata throughout.
                for (std::size_t k = 0; k < per; ++k) copy[r][c][k] = own ? stack[r][c][k] : nodata;
            }
    }
    try {
        StripWalk(true, [&](int peer, int row, int col, int n) {
            const std::size_t count = per * static_cast<std::size_t>(n);
            if (Rank == 0)
                CheckMessage(par::RecvDoubles(copy[row][col], count, peer, row), "gather of a stack copy");
            else
                CheckMessage(par::SendDoubles(stack[row][col], count, 0, row), "gather of a stack copy");
        });
    } catch (...) {
        if (copy) Free3DMatrix(copy, 1, nrows);
        throw;
    }
    return copy;
}

// For a registered stack the level count of its entry replaces the argument. Without an index
// there is no entry to ask, so a count of 0 is refused: the message length could not be worked
// out.
void modelobject::MPIScatterStack(int index, double*** stack, int levels) {
    if (!StripsActive()) return;
    stack = StackOf(index, stack);
    if (index > 0) {
        levels = StackLevels(Registry, index);
        if (msg)
            *msg << "re-distributing stack " << StackName(Registry, index) << " for mpi-rank " << Rank
                 << "[end-entry]";
    } else if (levels == 0) {
        ThrowFatal(msg,
                   "no level-count given as (optional) parameter to MPIScatterStack. Please report to the author.",
                   1010);
    }
    ScatterStackLevels(stack, levels);
}

void modelobject::ScatterStackLevels(double*** stack, int levels) {
    // Tested again although MPIScatterStack has done so, because this method can also be called by
    // itself with a stack that is not registered.
    if (!stack || !StripsActive()) return;
    const std::size_t per = static_cast<std::size_t>(levels) + 1;
    StripWalk(false, [&](int peer, int row, int col, int n) {
        const std::size_t count = per * static_cast<std::size_t>(n);
        if (Rank == 0)
            CheckMessage(par::SendDoubles(stack[row][col], count, peer, row), "scatter of a stack");
        else
            CheckMessage(par::RecvDoubles(stack[row][col], count, 0, row), "scatter of a stack");
    });
}

// ---- halo exchange ---------------------------------------------------------------------------

void modelobject::ExchangeHalo(int index, double** grid) {
    // A negative index switches the exchange off, even when a grid pointer is given.
    // ExchangeHaloRows has no such test, so it serves grids without a valid index.
    if (index >= 0) ExchangeHaloRows(index, grid);
}

// Complete exchange of the border rows in one call, with a request set of its own, so it does not
// disturb an exchange pending in RequestPool. The receives are posted first, so that arriving rows
// find their place ready. Each send needs a receive of the same length and row on the neighbour,
// as the row number is the tag.
void modelobject::ExchangeHaloRows(int index, double** grid) {
    if (ProcessCount <= 1 || !HaloSendDescriptors || !HaloReceiveDescriptors) return;
    grid = GridOf(index, grid);
    if (!grid) return;
    par::RequestSet requests;
    for (const HaloDescriptor& d : *HaloReceiveDescriptors)
        CheckMessage(requests.PostReceive(grid[d.row] + d.firstColumn, static_cast<std::size_t>(d.count), d.peer, d.row),
                     "halo exchange (receive)");
    for (const HaloDescriptor& d : *HaloSendDescriptors)
        CheckMessage(requests.PostSend(grid[d.row] + d.firstColumn, static_cast<std::size_t>(d.count), d.peer, d.row),
                     "halo exchange (send)");
    // Until this returns, the received cells are not complete and the sent ones must not be
    // changed.
    CheckMessage(requests.WaitAll(), "halo exchange (wait)");
}

// First step of the exchange in three parts: post the receives, post the sends, then call
// WaitHaloExchange. In between the caller can compute, but must not read the halo cells being
// received nor change the cells being sent. The three methods share RequestPool, so one such
// exchange is under way at a time.
void modelobject::PostHaloReceives(int index, double** grid) {
    if (index < 0 || ProcessCount <= 1 || !HaloReceiveDescriptors) return;
    grid = GridOf(index, grid);
    if (!grid) return;
    if (!RequestPool) RequestPool = std::make_unique<par::RequestSet>();
    // an exchange never waited for is completed first: its buffers may still be in use
    CheckMessage(RequestPool->WaitAll(), "halo exchange (wait)");
    for (const HaloDescriptor& d : *HaloReceiveDescriptors)
        CheckMessage(
            RequestPool->PostReceive(grid[d.row] + d.firstColumn, static_cast<std::size_t>(d.count), d.peer, d.row),
            "halo exchange (receive)");
}

void modelobject::PostHaloSends(int index, double** grid) {
    if (index < 0 || ProcessCount <= 1 || !HaloSendDescriptors) return;
    grid = GridOf(index, grid);
    if (!grid) return;
    // The pool may not exist yet when this process has nothing to receive. Unlike
    // PostHaloReceives, this method does not wait for the pool first: the receives just posted are
    // in it, and waiting for them before the sends go out could block both neighbours.
    if (!RequestPool) RequestPool = std::make_unique<par::RequestSet>();
    for (const HaloDescriptor& d : *HaloSendDescriptors)
        CheckMessage(
            RequestPool->PostSend(grid[d.row] + d.firstColumn, static_cast<std::size_t>(d.count), d.peer, d.row),
            "halo exchange (send)");
}

// Waits for whatever the pool holds; the index serves as a switch and does not select a grid.
// Without a pool nothing was posted, and there is nothing to wait for.
void modelobject::WaitHaloExchange(int index) {
    if (index < 0 || !RequestPool) return;
    CheckMessage(RequestPool->WaitAll(), "halo exchange (wait)");
}

// Exchanges whole cells with their levels, again Levels + 1 values each. MPI matches messages with
// equal sender and tag in the order they were posted, so reordering one descriptor list without
// its twin on the neighbour would put rows in the wrong place.
void modelobject::ExchangeStackHalo(int index, double*** stack) {
    if (ProcessCount <= 1 || !HaloSendDescriptors || !HaloReceiveDescriptors) return;
    stack = StackOf(index, stack);
    if (!stack) return;
    const std::size_t per = static_cast<std::size_t>(StackLevels(Registry, index)) + 1;
    par::RequestSet requests;
    // one tag for all: the twin order of the descriptors pairs the messages
    for (const HaloDescriptor& d : *HaloSendDescriptors)
        CheckMessage(requests.PostSend(stack[d.row][d.firstColumn], per * static_cast<std::size_t>(d.count), d.peer, 0),
                     "halo exchange of a stack (send)");
    for (const HaloDescriptor& d : *HaloReceiveDescriptors)
        CheckMessage(
            requests.PostReceive(stack[d.row][d.firstColumn], per * static_cast<std::size_t>(d.count), d.peer, 0),
            "halo exchange of a stack (receive)");
    CheckMessage(requests.WaitAll(), "halo exchange of a stack (wait)");
}

// ---- zone records ------------------------------------------------------------------------------

void modelobject::MPIReduceZoneRecords(ZoneRecord* records, int n, int weightSumFlag) {
    // `n` is the highest index, not the count: records 0 to n take part, so n = 0 still means one
    // record.
    if (ProcessCount <= 1 || !records || n < 0) return;
    // a reduction tree may hand process 0 another process's record as the base of a sum: the codes
    // and fractions, which are not summed, are put back too
    const std::vector<ZoneRecord> saved(records, records + n + 1);
    CheckMessage(par::ReduceZoneRecords(records, n + 1, &zonalstatistic::AddZoneRecords), "reduction of zone records");
    // The sums arrive on process 0 only; the others need MPIBroadcastZoneRecords to get them.
    if (Rank != 0) return;
    for (int i = 0; i <= n; ++i) {
        records[i].zonenwert = saved[static_cast<std::size_t>(i)].zonenwert;
        records[i].rel = saved[static_cast<std::size_t>(i)].rel;
        // A nonzero flag keeps the summed RelCellSum. With 0, process 0 gets back the value it had
        // before the reduction.
        if (!weightSumFlag) records[i].RelCellSum = saved[static_cast<std::size_t>(i)].RelCellSum;
    }
}

void modelobject::MPIBroadcastZoneRecords(ZoneRecord* records, int n) {
    if (ProcessCount <= 1 || !records || n < 0) return;
    // Three numbers per record are packed one behind the other, so record 2 takes places 6, 7 and
    // 8. The other members are not sent, and each process keeps its own.
    std::vector<double> values(3 * (static_cast<std::size_t>(n) + 1));
    for (int i = 0; i <= n; ++i) {
        values[3 * static_cast<std::size_t>(i)] = records[i].n;
        values[3 * static_cast<std::size_t>(i) + 1] = records[i].sx;
        values[3 * static_cast<std::size_t>(i) + 2] = records[i].RelCellSum;
    }
    CheckMessage(par::BroadcastCheckedBytes(values.data(), values.size() * sizeof(double)),
                 "broadcast of zone records");
    for (int i = 0; i <= n; ++i) {
        records[i].n = values[3 * static_cast<std::size_t>(i)];
        records[i].sx = values[3 * static_cast<std::size_t>(i) + 1];
        records[i].RelCellSum = values[3 * static_cast<std::size_t>(i) + 2];
    }
}

// ---- region cells --------------------------------------------------------------------------------

namespace {
// Visits the cells of the mask in row order within each row's extents: visit(row, column, owner).
template <typename Visit>
void ForMaskCells(const modelobject& mo, double** mask, double** regions, int firstRow, int lastRow, Visit visit) {
    // The fixed visiting order lets values travel without coordinates: the k-th value a process
    // sends belongs to the k-th cell it owns in this order. Mask, owner grid and row extents
    // therefore have to agree between the processes for the rows concerned.
    for (int r = std::max(firstRow, 1); r <= std::min(lastRow, mo.nrows); ++r) {
        if (!mask[r] || !regions[r]) continue;
        int c0 = 1, c1 = mo.ncols;
        if (mo.RowExtents) {
            c0 = std::max(mo.RowExtents[r].first, 1);
            c1 = std::min(mo.RowExtents[r].last, mo.ncols);
        }
        for (int c = c0; c <= c1; ++c)
            if (mask[r][c] > mo.nodata) visit(r, c, static_cast<int>(regions[r][c]));
    }
}
}  // namespace

// Brings the values of the masked cells together on process 0. With one process this is a plain
// copy from source to target, cell by cell, and cells outside the mask keep what the target held.
void modelobject::MPIGatherRegionCells(int sourceIndex, int maskIndex, const int64_t* counts, double** target) {
    double** source = GridOf(sourceIndex, nullptr);
    double** mask = GridOf(maskIndex, nullptr);
    if (ProcessCount <= 1) {
        // one process: the selected cells are copied into the target
        if (!target || !source || !mask) return;
        for (int r = 1; r <= nrows; ++r) {
            if (!mask[r] || !source[r] || !target[r]) continue;
            int c0 = 1, c1 = ncols;
            if (RowExtents) {
                c0 = std::max(RowExtents[r].first, 1);
                c1 = std::min(RowExtents[r].last, ncols);
            }
            for (int c = c0; c <= c1; ++c)
                if (mask[r][c] > nodata) target[r][c] = source[r][c];
        }
        return;
    }
    if (!source) return;
    // Without a target the gathered values are put into the source grid itself.
    MPIGatherRegionValues(
        maskIndex, counts, [&](int r, int c) { return source[r][c]; },
        [&](int r, int c, double v) { (target ? target : source)[r][c] = v; });
}

// Each other process sends the values of its masked cells as one message; process 0 puts them in
// place through `put`. `get` and `put` hide where a value is stored, so data other than a plain
// grid can be gathered. `counts` gives the number of cells for each process and must be the same
// on the sender and on process 0.
void modelobject::MPIGatherRegionValues(int maskIndex, const int64_t* counts,
                                        const std::function<double(int, int)>& get,
                                        const std::function<void(int, int, double)>& put) {
    if (ProcessCount <= 1) return;
    double** mask = GridOf(maskIndex, nullptr);
    double** regions = StripRegions();
    if (!regions || !mask || !counts) return;
    if (Rank != 0) {
        std::vector<double> buffer;
        buffer.reserve(static_cast<std::size_t>(std::max<int64_t>(counts[Rank], 0)));
        ForMaskCells(*this, mask, regions, FirstRow, LastRow, [&](int r, int c, int owner) {
            if (owner == Rank) buffer.push_back(get(r, c));
        });
        // Checked before sending, because process 0 sizes its receive by the announced count and
        // would be left with a message of another length.
        if (static_cast<int64_t>(buffer.size()) != counts[Rank])
            ThrowFatal(msg,
                       "MPI: gather of region cells: process " + std::to_string(Rank) + " holds " +
                           std::to_string(buffer.size()) + " cells, " + std::to_string(counts[Rank]) + " announced",
                       errcode::NonCodeException);
        CheckMessage(par::SendDoubles(buffer.data(), buffer.size(), 0, Rank), "gather of region cells");
        return;
    }
    // The messages are all taken in before a cell is written, because the cells of different
    // processes alternate within the rows.
    std::vector<std::vector<double>> received(static_cast<std::size_t>(ProcessCount));
    for (int p = 1; p < ProcessCount; ++p) {
        received[p].resize(static_cast<std::size_t>(std::max<int64_t>(counts[p], 0)));
        CheckMessage(par::RecvDoubles(received[p].data(), received[p].size(), p, p), "gather of region cells");
    }
    // One read position per process. If the owners along a row are 1, 2, 1, the cells take value 0
    // of process 1, value 0 of process 2 and value 1 of process 1.
    std::vector<std::size_t> next(static_cast<std::size_t>(ProcessCount), 0);
    ForMaskCells(*this, mask, regions, 1, nrows, [&](int r, int c, int owner) {
        if (owner > 0 && owner < ProcessCount) {
            if (next[owner] >= received[owner].size())
                ThrowFatal(msg, "MPI: gather of region cells: too few cells received from process " +
                                    std::to_string(owner), errcode::NonCodeException);
            put(r, c, received[owner][next[owner]++]);
        } else if (owner == 0) {
            // Cells of process 0 go through `get` and `put` as well, so a separate target also
            // receives them and not just what came by message.
            put(r, c, get(r, c));
        }
    });
}

void modelobject::MPIScatterRegionCells(int gridIndex, int maskIndex, const int64_t* counts) {
    if (ProcessCount <= 1) return;
    double** grid = GridOf(gridIndex, nullptr);
    if (!grid) return;
    MPIScatterRegionValues(
        maskIndex, counts, [&](int r, int c) { return grid[r][c]; }, [&](int r, int c, double v) { grid[r][c] = v; });
}

// The reverse of MPIGatherRegionValues: process 0 sorts the values by owner in one pass and sends
// each process one message. Its own cells are not passed to `put`, since it holds their values
// already.
void modelobject::MPIScatterRegionValues(int maskIndex, const int64_t* counts,
                                         const std::function<double(int, int)>& get,
                                         const std::function<void(int, int, double)>& put) {
    if (ProcessCount <= 1) return;
    double** mask = GridOf(maskIndex, nullptr);
    double** regions = StripRegions();
    if (!regions || !mask || !counts) return;
    if (Rank == 0) {
        std::vector<std::vector<double>> buffers(static_cast<std::size_t>(ProcessCount));
        ForMaskCells(*this, mask, regions, 1, nrows, [&](int r, int c, int owner) {
            if (owner > 0 && owner < ProcessCount) buffers[owner].push_back(get(r, c));
        });
        for (int p = 1; p < ProcessCount; ++p) {
            if (static_cast<int64_t>(buffers[p].size()) != counts[p])
                ThrowFatal(msg,
                           "MPI: scatter of region cells: process " + std::to_string(p) + " owns " +
                               std::to_string(buffers[p].size()) + " selected cells, " + std::to_string(counts[p]) +
                               " announced",
                           errcode::NonCodeException);
            CheckMessage(par::SendDoubles(buffers[p].data(), buffers[p].size(), p, p), "scatter of region cells");
        }
        return;
    }
    // the receiving buffer is sized by the cells this process owns: more announced is a fault
    const int64_t own = ProcessCellCounts && static_cast<int>(ProcessCellCounts->size()) > Rank
                            ? (*ProcessCellCounts)[static_cast<std::size_t>(Rank)]
                            : counts[Rank];
    // Must stand before the buffer is made: a negative count converted to size_t would ask for an
    // enormous vector.
    if (counts[Rank] > own || counts[Rank] < 0)
        ThrowFatal(msg,
                   "MPI: scatter of region cells: " + std::to_string(counts[Rank]) + " cells announced to process " +
                       std::to_string(Rank) + ", which owns " + std::to_string(own),
                   errcode::NonCodeException);
    std::vector<double> buffer(static_cast<std::size_t>(counts[Rank]));
    CheckMessage(par::RecvDoubles(buffer.data(), buffer.size(), 0, Rank), "scatter of region cells");
    std::size_t next = 0;
    ForMaskCells(*this, mask, regions, FirstRow, LastRow, [&](int r, int c, int owner) {
        // The position is tested too, so that cells beyond the received values keep their contents
        // when fewer values came than this process owns masked cells.
        if (owner == Rank && next < buffer.size()) put(r, c, buffer[next++]);
    });
}

// Each process gets from process 0 the full rows of its window, halo rows included if it asks for
// them. It first tells its window and then receives; process 0 serves the processes in the order
// of their numbers and does not use its own `first` and `last`.
void modelobject::SendWindowRows(double** grid, int first, int last, const std::string& what) {
    if (ProcessCount <= 1) return;
    const std::string operation = "sending the rows of " + what;
    if (Rank == 0) {
        for (int p = 1; p < ProcessCount; ++p) {
            // Preset to an empty window, for which the loop below has no pass.
            int window[2] = {0, -1};
            CheckMessage(par::RecvInts(window, 2, p, 0), operation);
            for (int r = std::max(window[0], 1); r <= std::min(window[1], nrows); ++r)
                CheckMessage(par::SendDoubles(grid[r] + 1, static_cast<std::size_t>(ncols), p, r), operation);
        }
        return;
    }
    int window[2] = {first, last};
    CheckMessage(par::SendInts(window, 2, 0, 0), operation);
    // Cut to the grid in the same way as on process 0, so that both sides count the same messages:
    // a window from -1 to 5 means rows 1 to 5 on either side.
    for (int r = std::max(first, 1); r <= std::min(last, nrows); ++r)
        CheckMessage(par::RecvDoubles(grid[r] + 1, static_cast<std::size_t>(ncols), 0, r), operation);
}
