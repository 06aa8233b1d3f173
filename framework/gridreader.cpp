// Reading one grid file of any input format into a grid of the model geometry.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/gifreader.h"
#include "framework/gridfileio.h"
#include "framework/gridformat.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "framework/rowteam.h"

using teval::GridFileFormat;
namespace gio = teval::gridio;

namespace {

using gio::kCloseError;
using gio::kLogFileError;
using gio::kReadError;
using gio::kTooBigHole;

// Counts all openings, the first one included, so at most five retries follow it.
constexpr int kOpenAttempts = 6;
// Used only in the text of the warning. The pause itself is made by gio::WaitBeforeRetry, so a
// change here does not alter the waiting time.
constexpr int kRetryMilliseconds = 200;
// Counted in cells from the hole. At 10 the search covers at most the square of 21 x 21 cells
// around it, clipped at the grid's edges.
constexpr int kHoleSearchRadius = 10;
// The missing value a grid carries while it is resampled. ReadGridWhole converts the file's nodata
// to it beforehand and converts it to the model's nodata afterwards.
constexpr double kMissing = -9999.0;
const char* const kLogFileName = "modell_0.log";

}  // namespace

namespace {

// Reads rows x cols numbers of an ASCII grid body into grid rows 1..rows.
void ReadAsciiBody(gio::TextTokens& tokens, double** grid, int rows, int cols, double fileNodata,
                   diagnostics_stream* ds, const std::string& path) {
    gio::UnreadableValues unreadable(ds, path);
    std::string_view token;
    // A cell's place follows from the count of tokens alone. With 3 columns, the fifth token after
    // the header goes to row 2, column 2.
    for (int r = 1; r <= rows; ++r) {
        double* row = grid[r];
        for (int c = 1; c <= cols; ++c) {
            if (!tokens.Next(token))
                ThrowFatal(ds,
                           "error reading ascii grid " + path + " in ASCII-Format in row " + std::to_string(r) +
                               ", col " + std::to_string(c),
                           kReadError);
            if (!gio::ParseNumber(token, row[c])) {
                // a value that is not a number is a missing cell, not the end of the grid
                row[c] = fileNodata;
                unreadable.Note("at row " + std::to_string(r) + ", col " + std::to_string(c));
            }
        }
    }
    unreadable.Summarise();
}

// A file that cannot be opened yet (still being written by another program) is tried again a few
// times; only the last failure ends the run.
void OpenWithRetries(gio::InputFile& file, const std::string& path, diagnostics_stream* ds) {
    // The opening is tried in the loop condition, so a success leaves at once. The first failure
    // leaves 5 retries, the fifth leaves 1, and the sixth throws without another wait.
    for (int attempt = 1; !file.Open(path); ++attempt) {
        if (attempt == kOpenAttempts) ThrowFatal(ds, "still error opening " + path + " - no retry.", gio::kOpenError);
        const int retriesLeft = kOpenAttempts - attempt;
        if (ds)
            *ds << "WARNING: error opening " << path << ". Will try again in " << kRetryMilliseconds
                << " ms... (retriesleft = " << retriesLeft << ")"
                << "[end-entry]";
        gio::WaitBeforeRetry(retriesLeft);
    }
}

// Sets every cell equal to from to the value to.
void ReplaceValue(double** grid, int rows, int cols, double from, double to) {
#pragma omp parallel for schedule(static) if (static_cast <int64_t>(rows) * cols > teval::kParallelCells) num_threads(teval::TeamSize(static_cast<int64_t>(rows) * cols))
    // The comparison is exact, so a NaN in from matches no cell. Each thread writes only to its
    // own rows. Rows without memory are skipped, as a grid may hold only some of the model's rows.
    for (int r = 1; r <= rows; ++r) {
        double* row = grid[r];
        if (!row) continue;
        for (int c = 1; c <= cols; ++c)
            if (row[c] == from) row[c] = to;
    }
}

}  // namespace

std::string modelobject::CompleteGridPath(const std::string& fileName, const std::string& directory) {
    std::string path = fileName;
    MakeFullPath(directory, path);
    // The limit applies to the path after MakeFullPath has worked on it, not to the name as it was
    // passed in.
    if (path.size() > kPathLimit)
        ThrowFatal(
            msg, "error in control file, file name longer than " + std::to_string(kPathLimit) + " characters: " + path,
            errcode::ControlFile);
    return path;
}

// The zone grid is the one at registry index 1. The result is null while the registry has no such
// entry or the entry has no grid, so callers must test it.
double** modelobject::ZoneGrid() const {
    if (!Registry || Registry->size() < 2) return nullptr;
    return (*Registry)[1].Grid;
}

// Chooses between a read by this process alone and a shared one. With several processes, only
// localReading together with keepWholeGrid avoids communication. In the other cases every process
// has to make this call, since the shared read waits for all of them.
void modelobject::ReadGridFile(const std::string& fileName, double**& grid, int fillMode, int allocate, int log,
                               double defaultValue, int neighbourFilling, int keepWholeGrid, int localReading,
                               int haloRows) {
    // Several processes: process 0 reads the whole grid (so every process takes the same branch for
    // irregular grids and hole filling), then each other process receives the rows of its window.
    if (ProcessCount > 1 && !(localReading && keepWholeGrid)) {
        ReadGridDistributed(fileName, grid, fillMode, allocate, log, defaultValue, neighbourFilling, haloRows);
        return;
    }
    ReadGridWhole(fileName, grid, fillMode, allocate, log, defaultValue, neighbourFilling);
}

// Process 0 reads the file with ReadGridWhole, and all processes then agree on success before any
// data moves. After that the header values are broadcast, and each other process sends its row
// window to process 0 and receives those rows. The order of these exchanges must stay the same on
// all processes, or they wait for each other without end.
void modelobject::ReadGridDistributed(const std::string& fileName, double**& grid, int fillMode, int allocate,
                                      int log, double defaultValue, int neighbourFilling, int haloRows) {
    namespace par = teval::parallel;
    // the window of this process: its own rows and the halo rows, all rows on process 0
    int first = 1, last = nrows;
    if (Rank != 0) {
        if (allocate) {
            // The window is clipped to the grid. Own rows 41 to 80 with 2 halo rows give 39 to 82,
            // while own rows starting at 1 still start at 1. A negative haloRows counts as 0.
            first = std::max(1, FirstRow - std::max(haloRows, 0));
            last = std::min(nrows, LastRow + std::max(haloRows, 0));
        } else {
            // a caller's grid: the rows it holds
            first = 0;
            // The pair 0 and -1 stands for a grid without rows. If first is still 0 after the
            // loop, this process reports a read error below.
            last = -1;
            for (int r = 1; grid && r <= nrows; ++r)
                if (grid[r]) {
                    if (first == 0) first = r;
                    last = r;
                }
        }
    }
    int status = 0;
    std::unique_ptr<OwnedGrid> allocated;
    double** target = allocate ? nullptr : grid;
    if (Rank == 0) {
        // A ModelError must not leave here directly: the other processes are heading for the
        // reduction below and would wait there for process 0. It is kept as a status and thrown
        // again once all processes know of it.
        try {
            ReadGridWhole(fileName, target, fillMode, allocate, log, defaultValue, neighbourFilling);
            if (allocate) allocated = std::make_unique<OwnedGrid>(*this, target, 1, nrows, ncols, nrows);
        } catch (const ModelError& e) {
            // A status of 0 means success in this method, so an error that carries code 0 is given
            // kReadError instead.
            status = e.code() != 0 ? e.code() : kReadError;
        }
    } else if (!allocate && (!grid || first == 0)) {
        status = kReadError;
        if (msg)
            *msg << "FATAL: error reading grid " << fileName
                 << " no memory allocated (pointer given to function is NULL)[end-entry]";
    }
    // a failure on any process stops all of them together, with process 0's code where it failed
    if (par::AllReduceMaxInt(status != 0 ? 1 : 0) != 0) {
        // A process that failed throws its own code, the others take the one of process 0. If only
        // process 2 failed, process 0 broadcasts 0 and the processes without a code of their own
        // throw kReadError.
        int code = status;
        par::BroadcastInts(&code, 1);
        throw ModelError(status != 0 ? status : (code != 0 ? code : kReadError));
    }
    // Only process 0 has read the file, so the others get its header values here. The values are
    // numbered from 1, hence the offset.
    par::BroadcastDoubles(GridHeader + 1, teval::kHeaderValueCount);
    // Process 0 already owns its grid from the read. The others allocate theirs only now, after
    // the read is known to have worked, and only for the rows of their window.
    if (Rank != 0 && allocate) {
        allocated = std::make_unique<OwnedGrid>(*this, first, last, ncols, nrows);
        target = allocated->get();
    }
    int rc = 0;
    if (Rank == 0) {
        // The processes are served one after another in the order of their rank. Each first sends
        // its window with tag 0, then gets its rows in ascending order, the row number being the
        // tag. Columns start at 1, so element 0 of a row is not sent.
        for (int p = 1; p < ProcessCount && rc == 0; ++p) {
            int window[2] = {0, 0};
            rc = par::RecvInts(window, 2, p, 0);
            for (int r = std::max(window[0], 1); rc == 0 && r <= std::min(window[1], nrows); ++r)
                rc = par::SendDoubles(target[r] + 1, static_cast<std::size_t>(ncols), p, r);
        }
    } else {
        int window[2] = {first, last};
        rc = par::SendInts(window, 2, 0, 0);
        for (int r = first; rc == 0 && r <= last; ++r)
            rc = target[r] ? par::RecvDoubles(target[r] + 1, static_cast<std::size_t>(ncols), 0, r) : 0;
    }
    if (rc != 0)
        ThrowFatal(msg, "MPI: distributing grid " + fileName + " failed on process " + std::to_string(Rank) + ": " +
                            par::ErrorText(rc),
                   kReadError);
    // The caller's pointer is set only here, when the distribution has succeeded. An error before
    // this point leaves it as it was if a new grid was asked for.
    if (allocated) grid = allocated->release();
}

// Recognises the format from the first bytes. GIF and netCDF files go to ReadGridImage, the others
// are read here. A file with the model's geometry is read straight into the target, one with
// another geometry into a temporary grid that is then resampled. Missing cells end up as the
// model's nodata before any hole filling. Without allocate, the caller's grid must hold all rows
// from 1 to nrows.
void modelobject::ReadGridWhole(const std::string& fileName, double**& grid, int fillMode, int allocate, int log,
                                double defaultValue, int neighbourFilling) {
    teval::SigintGuard sigint;

    // A name "file<variable>step" names a netCDF variable; the file is opened without the variable part.
    std::string name = fileName;
    // The search starts at the second character, so a "<" in first place does not cut the name to
    // nothing. "rain.nc<precip>3" is opened as "rain.nc", while the full name is kept for
    // ReadGridImage.
    const std::size_t lt = name.find('<', 1);
    if (lt != std::string::npos) name.resize(lt);
    const std::string path = CompleteGridPath(name, InputDirectory);

    gio::InputFile file;
    OpenWithRetries(file, path, msg);

    unsigned char head[teval::kRecognitionBytes];
    // These bytes serve twice: they tell the format, and the header of a binary grid is decoded
    // from them without a second read.
    const std::size_t headBytes = file.Read(head, sizeof head);
    const GridFileFormat format = teval::RecogniseGridFile(head, headBytes);
    if (format == GridFileFormat::Unknown)
        ThrowFatal(msg, "could not recognise file format (neither ascii, nor single, double, or GIF) for " + path,
                   kReadError);
    // The recognition has moved the file position. The text header and the GIF bytes are both read
    // from the start of the file.
    if (!file.Seek(0)) ThrowFatal(msg, "error reading grid " + path, kReadError);
    if (log && msg)
        *msg << "reading " << path << " for " << ModuleName << "..."
             << "[end-entry]";
    if (format == GridFileFormat::Gif || format == GridFileFormat::NetCdf) {
        // a GIF is read whole from the file open here (read errors leave it short, and the decoder says so)
        std::vector<uint8_t> gifBytes;
        if (format == GridFileFormat::Gif) {
            const int64_t size = file.Size();
            std::size_t got = 0, n = 0;
            // A known size is asked for in one piece, then blocks of 65536 bytes until a read
            // returns nothing. For 100000 bytes the second read returns 0 and the buffer is cut
            // back to 100000. An unknown size, or a file that has grown, is handled by the blocks
            // alone.
            do {
                const std::size_t want = size > static_cast<int64_t>(got) ? static_cast<std::size_t>(size) - got
                                                                           : std::size_t{65536};
                gifBytes.resize(got + want);
                n = file.Read(gifBytes.data() + got, want);
                got += n;
            } while (n > 0);
            gifBytes.resize(got);
        }
        if (!file.Close()) ThrowFatal(msg, "error closing grid " + path, kCloseError);
        // For a netCDF variable, spec still has the part from "<" on, which path lacks. gifBytes
        // stays empty for this format.
        const std::string spec = lt == std::string::npos ? path : CompleteGridPath(fileName, InputDirectory);
        ReadGridImage(format == GridFileFormat::Gif, spec, path, grid, fillMode, allocate, log, defaultValue,
                      neighbourFilling, gifBytes);
        return;
    }

    // ---- header ----
    teval::GridHeader header;
    // Starts from the values currently in GridHeader, so that an entry the file does not supply
    // has a defined value. A text header is asked for six values only.
    for (int i = 1; i <= teval::kHeaderValueCount; ++i) header[i] = GridHeader[i];
    const bool binary = teval::IsBinary(format);
    const bool doublePrecision = format == GridFileFormat::BinaryDouble;
    std::unique_ptr<gio::TextTokens> tokens;
    if (binary) {
        const int got = teval::DecodeBinaryHeader(head, headBytes, doublePrecision, header);
        if (got < teval::kHeaderValueCount) {
            if (doublePrecision) ThrowFatal(msg, "error reading double value from the header of " + path, kReadError);
            ThrowFatal(msg, "error reading double value #" + std::to_string(got + 1) + " from the header of " + path,
                       kReadError);
        }
    } else {
        // The same token reader later supplies the body, which therefore goes on right after the
        // header.
        tokens = std::make_unique<gio::TextTokens>(file);
        if (int bad = gio::ReadAsciiHeader(*tokens, 6, header))
            ThrowFatal(msg, "error reading ascii value #" + std::to_string(bad) + " from " + path, kReadError);
    }
    // Corners are compared in whole units: a file corner of 3400000.9 matches a model corner of
    // 3400000.4. Values that are not finite stay as they are, fail the comparison below and are
    // rejected by the check for irregular grids.
    for (int i : {teval::kXllcorner, teval::kYllcorner})
        if (std::isfinite(header[i])) header[i] = std::floor(header[i]);
    const double fileNodata = header[teval::kNodataValue];
    // Besides the floored corners, the column and row counts must agree and the cell size must be
    // exactly equal. Any difference sends the file through the resampling.
    const bool regular = std::floor(header[teval::kNcols]) == ncols && std::floor(header[teval::kNrows]) == nrows &&
                         std::floor(xllcorner) == header[teval::kXllcorner] &&
                         std::floor(yllcorner) == header[teval::kYllcorner] && cellsize == header[teval::kCellsize];
    // GridHeader describes the file last read, with its corners rounded down. It is set before the
    // checks below, so it changes even if one of them ends the read.
    for (int i = 1; i <= (binary ? teval::kHeaderValueCount : 6); ++i) GridHeader[i] = header[i];

    // ---- geometry of the file, checked before anything is allocated for it ----
    int fileRows = nrows, fileCols = ncols;
    const std::size_t w = teval::ValueWidth(format);
    if (!regular) {
        // One below the largest int, because loops such as c <= fileCols step one past the last
        // column and would overflow at the maximum.
        const int64_t limit = std::numeric_limits<int>::max() - 1;
        const int64_t fc = teval::HeaderCount(header[teval::kNcols], limit);
        const int64_t fr = teval::HeaderCount(header[teval::kNrows], limit);
        const double cs = header[teval::kCellsize];
        // The test is written as !(cs > 0) so that a NaN cell size is refused too.
        if (fc < 0 || fr < 0 || !(cs > 0) || !std::isfinite(cs) || !std::isfinite(header[teval::kXllcorner]) ||
            !std::isfinite(header[teval::kYllcorner]))
            ThrowFatal(msg, "invalid header in " + path + " (ncols, nrows, xllcorner, yllcorner or cellsize)",
                       kReadError);
        fileRows = static_cast<int>(fr);
        fileCols = static_cast<int>(fc);
    }
    // The counts are widened before they are multiplied: 50000 x 50000 cells is 2500000000, more
    // than a 32-bit int holds.
    const uint64_t cells = static_cast<uint64_t>(fileRows) * static_cast<uint64_t>(fileCols);
    const int64_t fileSize = file.Size();
    // The size is divided by the value width instead of multiplying the cell count, which could
    // overflow. The first comparison keeps the unsigned subtraction in the second from wrapping
    // below zero. A file longer than needed passes, and an unknown size skips the check.
    if (binary && fileSize >= 0 &&
        (static_cast<uint64_t>(fileSize) / w < teval::kHeaderValueCount ||
         static_cast<uint64_t>(fileSize) / w - teval::kHeaderValueCount < cells))
        ThrowFatal(msg, (regular ? "error reading double grid " : "error reading (irregular) float  grid ") + path,
                   kReadError);
    // Only an irregular grid gets memory sized by the file's header, so only there is the text
    // measured first. A regular text grid that is too short fails in ReadAsciiBody, which names
    // the row and column.
    if (!binary && !regular && !gio::TextCanHold(file, *tokens, cells))
        ThrowFatal(msg, path + " is shorter than the " + std::to_string(cells) + " values its header announces",
                   kReadError);

    // ---- the target grid ----
    std::unique_ptr<OwnedGrid> allocated;
    double** target = grid;
    if (allocate) {
        // every cell of the new grid is written below (read or resampled), so it needs no nodata first
        allocated = std::make_unique<OwnedGrid>(*this, nrows, ncols);
        target = allocated->get();
    } else {
        // A grid held only in part is refused here, since both the direct read and the resampling
        // fill all rows of the target.
        bool ok = target != nullptr;
        for (int r = 1; ok && r <= nrows; ++r) ok = target[r] != nullptr;
        if (!ok)
            ThrowFatal(msg, "error reading grid " + path + " no memory allocated (pointer given to function is NULL)",
                       kReadError);
    }

    // ---- the values ----
    std::unique_ptr<OwnedGrid> temporary;
    double** into = target;
    if (!regular) {
        temporary = std::make_unique<OwnedGrid>(*this, fileRows, fileCols);
        into = temporary->get();
    }
    if (binary) {
        std::size_t got = 0;
        // The values begin behind the header, whose length is the number of header values times
        // the width of one. The callback gets a row index from 0 and returns the address of column
        // 1 in row i + 1.
        if (!gio::ReadBinaryValues(
                file, teval::kHeaderValueCount * w, doublePrecision, cells,
                [&](std::size_t i) { return into[i + 1] + 1; }, static_cast<std::size_t>(fileCols), got))
            ThrowFatal(msg, (regular ? "error reading double grid " : "error reading (irregular) float  grid ") + path,
                       kReadError);
        // NaN and infinities are unreadable values, as in a text grid
        gio::UnreadableValues unreadable(msg, path);
        for (int r = 1; r <= fileRows; ++r) {
            double* row = into[r];
            // The whole row is tested first, so the loop over its cells runs only where a value
            // has to be replaced.
            if (gio::AllFinite(row + 1, static_cast<std::size_t>(fileCols))) continue;
            for (int c = 1; c <= fileCols; ++c)
                if (!std::isfinite(row[c])) {
                    // The file's own nodata is put in, so that the conversions below treat these
                    // cells like the other missing ones.
                    row[c] = fileNodata;
                    unreadable.Note("at row " + std::to_string(r) + ", col " + std::to_string(c));
                }
        }
        unreadable.Summarise();
    } else {
        ReadAsciiBody(*tokens, into, fileRows, fileCols, fileNodata, msg, path);
    }
    if (!file.Close()) ThrowFatal(msg, "error closing grid " + path, kCloseError);

    if (regular) {
        if (fileNodata != nodata) ReplaceValue(target, nrows, ncols, fileNodata, nodata);
    } else {
        // the file's missing cells must count as missing in the interpolation
        if (fileNodata != kMissing) ReplaceValue(into, fileRows, fileCols, fileNodata, kMissing);
        // Both grids are passed with their first and last column, then their first and last row,
        // each followed or preceded by its own corner and cell size.
        GifReader::ResampleToGrid(into, 1, fileCols, 1, fileRows, header[teval::kXllcorner], header[teval::kYllcorner],
                                  header[teval::kCellsize], xllcorner, yllcorner, cellsize, target, 1, ncols, 1, nrows,
                                  InputReferenceGrid);
        // Frees the file-sized grid before the hole filling, which needs only the target.
        temporary.reset();
        // a cell that had no valid source is missing in the model's own terms
        if (nodata != kMissing) ReplaceValue(target, nrows, ncols, kMissing, nodata);
    }

    if (fillMode == 1 || fillMode == 2)
        FillGridHoles(target, path, fileNodata, fillMode, log, defaultValue, neighbourFilling);

    // Ownership passes to the caller as the last step, after everything that can throw. An error
    // until then leaves the caller's pointer unchanged when allocate is set.
    if (allocated) grid = allocated->release();
}

// Scans the grid once and collects the replacements, then writes them together. The log file is
// opened for appending whatever log says; that argument governs only the opening message. Without
// a zone grid the method warns and returns normally.
void modelobject::FillGridHoles(double** grid, const std::string& path, double fileNodata, int fillMode, int log,
                                double defaultValue, int neighbourFilling) {
    if (log && msg)
        *msg << "... " << path << " checking nodata values and replace"
             << "[end-entry]";
    gio::OutputFile logFile;
    if (!logFile.Append(kLogFileName))
        ThrowFatal(msg, std::string("error opening log file ") + kLogFileName, kLogFileError);
    auto logLine = [&](const std::string& line) {
        if (!logFile.Write(line)) ThrowFatal(msg, std::string("error writing log file ") + kLogFileName, kLogFileError);
    };

    ReplaceValue(grid, nrows, ncols, fileNodata, nodata);
    double** zone = ZoneGrid();
    if (!zone) {
        if (msg)
            *msg << "WARNING: no zone grid: holes in " << path << " are not filled"
                 << "[end-entry]";
        if (!logFile.Close()) ThrowFatal(msg, std::string("error writing log file ") + kLogFileName, kLogFileError);
        return;
    }

    struct Fill {
        int row, col;
        double value;
    };
    // Replacements wait here until the scan is over. A neighbour search thus sees only values that
    // were in the grid before, and a value filled in one cell cannot spread from cell to cell.
    std::vector<Fill> fills;
    // Mode 2, and mode 1 without neighbourFilling, use defaultValue for the collected cells.
    const bool searchNeighbours = fillMode == 1 && neighbourFilling;
    for (int r = 1; r <= nrows; ++r) {
        const double* row = grid[r];
        const double* zoneRow = zone[r];
        if (!row || !zoneRow) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (!(row[c] == fileNodata && zoneRow[c] != nodata)) continue;
            if (!searchNeighbours) {
                fills.push_back({r, c, defaultValue});
                continue;
            }
            // square rings of growing radius, each scanned north to south and west to east
            bool found = false;
            double value = 0;
            // The first value found wins, not the nearest by distance: in the ring of radius 1,
            // the cell to the northwest is taken before the one directly north.
            for (int rad = 1; rad <= kHoleSearchRadius && !found; ++rad) {
                for (int rr = r - rad; rr <= r + rad && !found; ++rr) {
                    if (rr < 1 || rr > nrows || !grid[rr]) continue;
                    const bool edgeRow = rr == r - rad || rr == r + rad;
                    // The top and bottom rows of a ring are scanned in full, the rows between only
                    // at their two ends. For column 10 and radius 2 the step of 4 visits columns 8
                    // and 12, so inner cells already seen are not visited again.
                    const int step = edgeRow ? 1 : 2 * rad;
                    for (int cc = c - rad; cc <= c + rad; cc += step) {
                        // Any value other than nodata will do; whether the neighbour lies inside
                        // the zone is not asked.
                        if (cc < 1 || cc > ncols || grid[rr][cc] == nodata) continue;
                        value = grid[rr][cc];
                        found = true;
                        break;
                    }
                }
            }
            // The log gets its line and is closed before the exception ends the read. No
            // replacement has been written into the grid at this point.
            if (!found) {
                logLine(gio::Format("In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), c, r));
                logFile.Close();
                ThrowFatal(
                    msg,
                    "In " + path + " is a too big hole at x/y = " + std::to_string(c) + "/" + std::to_string(r) + "!",
                    kTooBigHole);
            }
            // Single cells are reported only for neighbour values. Cells given defaultValue skip
            // this and appear just in the total below.
            if (msg)
                *msg << "DEBUG: y: " << r << " x: " << c << "in " << path << ": " << row[c] << " replaced by " << value
                     << "[end-entry]";
            logLine(gio::Format("y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path.c_str(), row[c], value));
            fills.push_back({r, c, value});
        }
    }
    if (!fills.empty()) {
        const long count = static_cast<long>(fills.size());
        if (msg)
            *msg << "DEBUG: In " << path << ": " << count << " nodata values replaced!"
                 << "[end-entry]";
        logLine(gio::Format("in %s: %ld nodata values replaced!\n\n", path.c_str(), count));
        // cells outside the zone grid become nodata once anything was filled
        for (int r = 1; r <= nrows; ++r) {
            double* row = grid[r];
            const double* zoneRow = zone[r];
            if (!row || !zoneRow) continue;
            for (int c = 1; c <= ncols; ++c)
                if (zoneRow[c] == nodata) row[c] = nodata;
        }
        // The collected cells all lie inside the zone, so the masking above has not touched them.
        for (const Fill& f : fills) grid[f.row][f.col] = f.value;
    }
    // A failed close is treated like a failed write and ends the run, although the grid is already
    // filled by then.
    if (!logFile.Close()) ThrowFatal(msg, std::string("error writing log file ") + kLogFileName, kLogFileError);
}
