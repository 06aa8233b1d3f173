// Writing grids and stacks as ASCII or binary files.
#include <algorithm>
#include <vector>

#include "framework/gridfileio.h"
#include "framework/gridformat.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/rowteam.h"
#include "framework/signals.h"

namespace gio = teval::gridio;

namespace {

using gio::kCreateError;
constexpr int kCloseError = gio::kWriteCloseError;
// 1 MiB of text: the stack writer flushes at this size, the grid writer sizes its row blocks at
// four times as much.
constexpr std::size_t kTextFlushBytes = std::size_t{1} << 20;

// Values as written to a binary file, in the file's precision.
class BinaryValues {
public:
    explicit BinaryValues(bool doublePrecision) : double_(doublePrecision) {}
    // Takes count values from first; with mapNodata the model's nodata becomes -9999.
    void Set(const double* first, std::size_t count, bool mapNodata, double modelNodata) {
        // The header is set without mapNodata, so that a geometry or statistics value that happens
        // to equal the model's nodata is not altered.
        auto value = [&](std::size_t i) {
            return mapNodata && first[i] == modelNodata ? teval::kBinaryNodata : first[i];
        };
        if (double_) {
            d_.resize(count);
            for (std::size_t i = 0; i < count; ++i) d_[i] = value(i);
            // The byte order is changed in the private copy; the caller's row stays usable.
            teval::FixByteOrder(d_.data(), count);
        } else {
            f_.resize(count);
            for (std::size_t i = 0; i < count; ++i) f_[i] = static_cast<float>(value(i));
            teval::FixByteOrder(f_.data(), count);
        }
        // Each Set replaces the values of the one before, so they have to be written, or read
        // through Data, before the next call.
        count_ = count;
    }
    bool WriteTo(teval::gridio::OutputFile& file) const {
        return double_ ? file.Write(d_.data(), count_ * 8) : file.Write(f_.data(), count_ * 4);
    }
    const void* Data() const { return double_ ? static_cast<const void*>(d_.data()) : f_.data(); }
    std::size_t Bytes() const { return count_ * (double_ ? 8 : 4); }

private:
    bool double_;
    std::vector<double> d_;
    std::vector<float> f_;
    std::size_t count_ = 0;
};

}  // namespace

void modelobject::NoteBinaryNodata() {
    // The notice is asked for only when nodata differs, so a model that already uses -9999 does
    // not reach it.
    if (nodata != teval::kBinaryNodata && gio::FirstBinaryNodataNotice() && msg)
        *msg << "WARNING: nodata value " << nodata << " of the model is written as -9999 in binary grid and stack files"
             << "[end-entry]";
}

void modelobject::SetHeaderGeometry(double fileNodata) {
    const double geometry[6] = {
        static_cast<double>(ncols), static_cast<double>(nrows), xllcorner, yllcorner, cellsize, fileNodata};
    // GridHeader is used from index 1: 1 to 6 take the geometry and nodata, 7 to 12 are zeroed so
    // that no statistics of an earlier grid remain. Callers fill in statistics or a level count
    // afterwards.
    std::copy(geometry, geometry + 6, GridHeader + 1);
    std::fill(GridHeader + 7, GridHeader + 13, 0.0);
}

// Overwrites the caller's row in place, so the model's own grid loses its values outside the
// domain too. With 10 columns and an extent of 3 to 7, cells 1, 2 and 8 to 10 become nodata; an
// extent ending below 1 marks a row without domain cells and clears it whole.
void modelobject::CutRowToDomain(double* row, int r) {
    if (!RowExtents || !row) return;
    const RowExtent e = RowExtents[r];
    if (e.last < 1) {
        std::fill(row + 1, row + ncols + 1, nodata);
        return;
    }
    if (e.first > 1) std::fill(row + 1, row + std::min(e.first, ncols + 1), nodata);
    if (e.last < ncols) std::fill(row + e.last + 1, row + ncols + 1, nodata);
}

void modelobject::WriteGridFile(const std::string& fileName, double** grid, char ascii, char doublePrecision,
                                char netcdf) {
    WriteGridFileAs(fileName, grid, ascii, doublePrecision, netcdf, false);
}

void modelobject::WriteGridFileInDomain(const std::string& fileName, double** grid, char ascii, char doublePrecision,
                                        char netcdf) {
    WriteGridFileAs(fileName, grid, ascii, doublePrecision, netcdf, true);
}

void modelobject::WriteGridFileAs(const std::string& fileName, double** grid, char ascii, char doublePrecision,
                                  char netcdf, bool inDomain) {
    // Held until the method returns, so it spans the whole write whichever format is chosen.
    teval::SigintGuard sigint;
    const std::string path = CompleteGridPath(fileName, OutputDirectory);
    if (netcdf) {
        // WriteNetCdfGrid gets no domain flag, so the rows are cut before the call; the other two
        // writers cut each row as they reach it. The netcdf flag takes precedence over ascii.
        if (inDomain && grid)
            for (int r = 1; r <= nrows; ++r) CutRowToDomain(grid[r], r);
        WriteNetCdfGrid(path, grid, doublePrecision != 0);
    } else if (ascii) {
        WriteAsciiGrid(path, grid, inDomain);
    } else {
        WriteBinaryGrid(path, grid, doublePrecision != 0, inDomain);
    }
}

void modelobject::WriteAsciiGrid(const std::string& path, double** grid, bool inDomain) {
    gio::OutputFile file;
    if (!file.Create(path)) ThrowFatal(msg, "error creating " + path + " for writing in text mode.", kCreateError);
    if (!file.Write(gio::Format("ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\n"
                                "nodata_value\t%lf\n",
                                ncols, nrows, xllcorner, yllcorner, cellsize, nodata)))
        ThrowWriteError(path, 18);
    std::string missing;  // the text of a value of a row this object does not hold
    if (inDomain) {
        gio::AppendShortest6(missing, nodata);
    } else {
        missing = "-9999";
    }
    // Rows are formatted in blocks of a few megabytes, the rows of a block by several threads at once,
    // and written in order.
    const int rowsPerBlock =
        std::max(1, static_cast<int>(kTextFlushBytes * 4 / (static_cast<std::size_t>(ncols) * 12 + 1)));
    // Allowing 12 characters per value and a line break, 1000 columns give 4194304 / 12001 = 349
    // rows per block; a very wide grid still gets one row. The strings are indexed by r - first
    // and reused by the next block.
    std::vector<std::string> rowText(static_cast<std::size_t>(std::min(rowsPerBlock, std::max(nrows, 1))));
    for (int first = 1; first <= nrows; first += rowsPerBlock) {
        const int last = std::min(nrows, first + rowsPerBlock - 1);
        bool failed = false;
        const int team = teval::TeamSize(static_cast<long long>(last - first + 1) * ncols);
#pragma omp parallel for schedule(dynamic) num_threads(team) if (team > 1)
        // Each thread cuts and formats only its own row and string, so the order in which rows
        // finish does not matter.
        for (int r = first; r <= last; ++r) {
            std::string& text = rowText[static_cast<std::size_t>(r - first)];
            try {
                text.clear();
                double* row = grid ? grid[r] : nullptr;
                if (row && inDomain) CutRowToDomain(row, r);
                for (int c = 1; c <= ncols; ++c) {
                    if (c > 1) text += '\t';
                    if (row) {
                        gio::AppendShortest6(text, row[c]);
                    } else {
                        text += missing;
                    }
                }
                text += '\n';
            } catch (...) {  // nothing may leave the parallel region
#pragma omp atomic write
                // Several threads may fail at once, hence the atomic write; the flag is read after
                // the loop has joined them.
                failed = true;
            }
        }
        // Thrown outside the parallel region, before any row of this block is written; earlier
        // blocks are already in the file.
        if (failed) ThrowMemoryError(1);
        for (int r = first; r <= last; ++r)
            if (!file.Write(rowText[static_cast<std::size_t>(r - first)])) ThrowWriteError(path, 18);
    }
    if (!file.Close()) ThrowFatal(msg, "error closing " + path, kCloseError);
}

// Writes the header twice to need only one pass over the grid: first with zeroed statistics to
// hold their place, then, after the rows have been written and counted, the six statistics values
// again over those zeros.
void modelobject::WriteBinaryGrid(const std::string& path, double** grid, bool doublePrecision, bool inDomain) {
    gio::OutputFile file;
    if (!file.Create(path)) ThrowFatal(msg, "error creating " + path + " for writing in binary mode.", kCreateError);
    NoteBinaryNodata();
    SetHeaderGeometry(teval::kBinaryNodata);
    BinaryValues values(doublePrecision);
    values.Set(GridHeader + 1, teval::kHeaderValueCount, false, nodata);
    if (!values.WriteTo(file)) ThrowWriteError(path, 18);

    ResetStatistics(nodata);
    // One element longer than a row, because cells are numbered from 1 and the write below skips
    // element 0.
    const std::vector<double> missingRow(static_cast<std::size_t>(ncols) + 1, nodata);
    for (int r = 1; r <= nrows; ++r) {
        double* row = grid ? grid[r] : nullptr;
        if (row) {
            if (inDomain) CutRowToDomain(row, r);
            const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{};
            // With a domain extent only the cells inside it count, weighted by their relative area
            // when there is one. A row whose extent ends below 1 counts every cell with weight 1.
            if (e.last >= 1) {
                const double* weights = RelCellArea ? RelCellArea[r] : nullptr;
                for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c)
                    AddToStatistics(row[c], weights ? weights[c] : 1.0);
            } else {
                for (int c = 1; c <= ncols; ++c) AddToStatistics(row[c], 1.0);
            }
        }
        // Rows that are not held add nothing to the statistics but are still written, as -9999, so
        // that later rows keep their place in the file.
        values.Set((row ? row : missingRow.data()) + 1, static_cast<std::size_t>(ncols), true, nodata);
        if (!values.WriteTo(file)) ThrowWriteError(path, 18);
    }

    double* s = GridHeader;
    GetStatistics(s[7], s[8], s[9], s[10], s[11], s[12]);
    values.Set(GridHeader + 7, 6, false, nodata);
    // Skips the six geometry values, 48 bytes in double or 24 in single precision, to reach the
    // statistics.
    if (!file.Seek(6 * (doublePrecision ? 8 : 4)) || !values.WriteTo(file)) ThrowWriteError(path, 18);
    if (!file.Close()) ThrowFatal(msg, "error closing " + path, kCloseError);
}

void modelobject::WriteStackFile(const std::string& fileName, double*** stack, int levels, char ascii,
                                 char doublePrecision, char netcdf) {
    teval::SigintGuard sigint;
    const std::string path = CompleteGridPath(fileName, OutputDirectory);
    // Must come before the conversion to size_t below, where a negative count would become a wrong
    // or huge length.
    if (levels < 0) ThrowFatal(msg, "negative level count for stack " + path, 18);
    if (netcdf) {
        if (Rank == 0) WriteNetCdfStack(path, stack, levels, doublePrecision != 0);
        return;
    }
    // Also set on processes that write nothing, so that each keeps the same header; text keeps the
    // model's nodata, binary uses -9999.
    SetHeaderGeometry(ascii ? nodata : teval::kBinaryNodata);
    GridHeader[teval::kStdDevOrLevels] = levels;
    const double* header = GridHeader;
    // A cell takes one value more than its level count: 20 levels give 21 values, and 100 columns
    // then make a row of 2100.
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
    const std::size_t rowLength = static_cast<std::size_t>(ncols) * perCell;

    if (ascii) {
        if (Rank != 0) return;  // process 0 writes what it holds; the others only keep the header
        gio::OutputFile file;
        if (!file.Create(path)) ThrowFatal(msg, "error opening " + path, kCreateError);
        if (!file.Write(gio::Format("stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\n"
                                    "cnt\t%lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
                                    header[1], header[2], header[3], header[4], header[5], header[6], 0.0, 0.0, 0.0,
                                    0.0, 0.0, header[12])))
            ThrowWriteError(path, 18);
        std::string text;
        text.reserve(kTextFlushBytes + 4096);
        for (int r = 1; r <= nrows; ++r) {
            // The row is read as one run from its first cell, so the cells of a stack row have to
            // lie next to each other in memory.
            const double* values = stack && stack[r] ? stack[r][1] : nullptr;
            for (std::size_t i = 0; i < rowLength; ++i) {
                gio::AppendShortest6(text, values ? values[i] : nodata);
                text += '\n';
                // Flushing by size keeps memory bounded however large the stack is; the remainder
                // is written after the loop.
                if (text.size() >= kTextFlushBytes) {
                    if (!file.Write(text)) ThrowWriteError(path, 18);
                    text.clear();
                }
            }
        }
        if (!file.Write(text)) ThrowWriteError(path, 18);
        if (!file.Close()) ThrowFatal(msg, "error closing " + path, kCloseError);
        return;
    }

    // The shared write needs every process to get here with the same path, levels and precision,
    // since it exchanges data between them.
    if (ProcessCount > 1) {
        WriteStackCollective(path, stack, levels, doublePrecision != 0);
        return;
    }
    gio::OutputFile file;
    if (!file.Create(path)) ThrowFatal(msg, "error opening " + path, kCreateError);
    NoteBinaryNodata();
    BinaryValues values(doublePrecision != 0);
    values.Set(GridHeader + 1, teval::kHeaderValueCount, false, nodata);
    if (!values.WriteTo(file)) ThrowWriteError(path, 18);
    const std::vector<double> missingRow(rowLength, nodata);
    for (int r = 1; r <= nrows; ++r) {
        values.Set(stack && stack[r] ? stack[r][1] : missingRow.data(), rowLength, true, nodata);
        if (!values.WriteTo(file)) ThrowWriteError(path, 18);
    }
    if (!file.Close()) ThrowFatal(msg, "error closing " + path, kCloseError);
}

void modelobject::WriteStackCollective(const std::string& path, double*** stack, int levels, bool doublePrecision) {
    // Every process writes the cells of its stretch of the domain at their place in the one file. The
    // stretches run in row order, the highest process on top: cells outside the domain go with the
    // stretch before them in its last row, else with the stretch after them.
    namespace par = teval::parallel;
    double** regions = StripRegions();
    int status = 0;
    // Reports an error and returns its code instead of throwing: a process that left early would
    // miss the exchanges the others wait in.
    auto failed = [&](int rc, const std::string& operation, int code) {
        if (msg)
            *msg << "FATAL: MPI-IO: " << operation << " " << path << " failed on process " << Rank << ": "
                 << par::ErrorText(rc) << "[end-entry]";
        return code;
    };
    par::SharedFile file;
    if (int rc = file.OpenWrite(path)) status = failed(rc, "opening", kCreateError);
    // All processes agree on the outcome before any cell is written. One failed opening makes
    // every process throw, with its own code if it has one, otherwise the largest code reported.
    if (const int worst = par::AllReduceMaxInt(status)) {
        if (file.IsOpen()) file.Close();
        throw ModelError(status != 0 ? status : worst);
    }
    NoteBinaryNodata();
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
    const int64_t width = doublePrecision ? 8 : 4;
    BinaryValues values(doublePrecision);
    if (Rank == 0) {
        values.Set(GridHeader + 1, teval::kHeaderValueCount, false, nodata);
        if (int rc = file.WriteAt(0, values.Data(), values.Bytes())) status = failed(rc, "writing", 18);
    }

    // The stretch of each process: from the cell after the previous stretch's last row (or after its
    // last cell, when this process starts in that row) to the cell before the next stretch. A process
    // writes the rows of its stretch it holds; process 0, which holds every row, writes the others
    // (rows between two stretches, above the first), which nobody wrote before and read back as 0.
    const int64_t cells = static_cast<int64_t>(nrows) * ncols;
    // -1 stands for a process that found no cell of its own.
    int64_t firstOwn = -1, lastOwn = -1;  // linear cell indices from 0, row by row
    const int rowFirst = Rank == 0 ? 1 : std::max(FirstRow, 1), rowLast = Rank == 0 ? nrows : std::min(LastRow, nrows);
    if (regions)
        for (int r = rowFirst; r <= rowLast; ++r) {
            if (!regions[r]) continue;
            for (int c = 1; c <= ncols; ++c)
                if (regions[r][c] == Rank) {
                    const int64_t i = (static_cast<int64_t>(r) - 1) * ncols + (c - 1);
                    if (firstOwn < 0) firstOwn = i;
                    lastOwn = i;
                }
        }
    std::vector<double> bounds;
    // Cell indices travel as doubles, which hold whole numbers exactly up to 2^53.
    const double mine[2] = {static_cast<double>(firstOwn), static_cast<double>(lastOwn)};
    if (int rc = par::GatherDoubles(mine, 2, bounds, 0)) status = failed(rc, "sharing the stretches of", 18);
    // Gives the processes that did not gather the bounds room for the broadcast; afterwards all of
    // them compute the stretches from the same numbers.
    bounds.resize(2 * static_cast<std::size_t>(ProcessCount), -1.0);
    par::BroadcastDoubles(bounds.data(), 2 * ProcessCount);
    auto firstOf = [&](int p) { return static_cast<int64_t>(bounds[2 * static_cast<std::size_t>(p)]); };
    auto lastOf = [&](int p) { return static_cast<int64_t>(bounds[2 * static_cast<std::size_t>(p) + 1]); };
    // start of process p's stretch; the highest process starts the file, "process -1" ends it
    auto start = [&](int p) -> int64_t {
        if (p < 0) return cells;
        while (p < ProcessCount - 1 && firstOf(p) < 0) ++p;  // a process without cells: an empty stretch
        if (p >= ProcessCount - 1) return int64_t(0);
        // Example with 10 columns and two processes: process 1 ends at cell 24. If process 0
        // begins at cell 27, in the same row, its stretch starts there; if it begins at 35, it
        // starts at 30, and cells 25 to 29 stay with process 1.
        const int64_t previousLast = lastOf(p + 1), own = firstOf(p);
        if (previousLast < 0) return own;
        const int64_t nextRow = (previousLast / ncols + 1) * ncols;
        return std::min(own, std::max(previousLast + 1, nextRow));
    };
    // whether process p holds row r of its stacks (process 0 holds every row)
    auto holds = [&](int p, int r) {
        if (p == 0) return true;
        // Cell indices count from 0 and rows from 1: with 10 columns, cells 27 to 41 span rows 3
        // to 5.
        const int64_t f = firstOf(p), l = lastOf(p);
        return f >= 0 && r >= f / ncols + 1 && r <= l / ncols + 1;
    };

    // the cells written form runs; each run goes to the file in one write at its place
    std::vector<double> run;
    // Counted in values, 131072 for 1 MiB of doubles, but at least one whole cell.
    const std::size_t runLimit = std::max<std::size_t>(perCell, (std::size_t(1) << 20) / sizeof(double));
    int64_t runStart = 0;  // in values from the start of the file
    auto flush = [&] {
        // After an error this process writes no more, yet still goes on to the shared calls at the
        // end.
        if (run.empty() || status != 0) return;
        values.Set(run.data(), run.size(), true, nodata);
        if (int rc = file.WriteAt(runStart * width, values.Data(), values.Bytes())) status = failed(rc, "writing", 18);
        run.clear();
    };
    auto append = [&](int64_t i) {
        // The place follows from the cell index alone, so processes need no common file position:
        // with 4 values per cell, cell 10 starts 40 values after the header.
        const int64_t at = teval::kHeaderValueCount + i * static_cast<int64_t>(perCell);
        // A gap in the cells or a full buffer ends the run; cells that adjoin are gathered into
        // one large write.
        if (!run.empty() && (runStart + static_cast<int64_t>(run.size()) != at || run.size() >= runLimit)) flush();
        if (run.empty()) runStart = at;
        const int r = static_cast<int>(i / ncols) + 1, c = static_cast<int>(i % ncols) + 1;
        // The row range is tested first, so that stack is not indexed at rows this process does
        // not hold.
        if (r >= rowFirst && r <= rowLast && stack && stack[r])
            run.insert(run.end(), stack[r][c], stack[r][c] + perCell);
        else
            run.insert(run.end(), perCell, nodata);
    };
    for (int p = ProcessCount - 1; p >= 0; --p) {
        // Process 0 walks through every stretch, the others only through their own.
        if (p != Rank && Rank != 0) continue;
        const int64_t hi = start(p - 1);
        for (int64_t i = start(p); i < hi; ++i) {
            const bool held = holds(p, static_cast<int>(i / ncols) + 1);
            // A process takes the rows it holds of its own stretch and process 0 takes the rest,
            // so the two do not write the same cell.
            if (p == Rank ? held : !held) append(i);
        }
    }
    flush();
    // Five columns, four rows and 3 values per cell give 60 values plus the header, times 8 or 4
    // bytes.
    const int64_t size =
        (static_cast<int64_t>(ncols) * nrows * static_cast<int64_t>(perCell) + teval::kHeaderValueCount) * width;
    if (int rc = file.SetSize(size); rc && status == 0) status = failed(rc, "setting the size of", 18);
    // Closed even after an error; the first error code is kept.
    if (int rc = file.Close(); rc && status == 0) status = failed(rc, "closing", 27);
    // A late error on one process makes all of them throw, so none carries on as if the file were
    // complete.
    if (const int worst = par::AllReduceMaxInt(status)) throw ModelError(status != 0 ? status : worst);
}
