// Reading a grid stack (levels 0..L per cell) of the model geometry.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/gridfileio.h"
#include "framework/gridformat.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/signals.h"

using teval::GridFileFormat;
namespace gio = teval::gridio;

namespace {

using gio::kCloseError;
using gio::kGeometryError;
using gio::kOpenError;
using gio::kReadError;

// A stack allocated by the reader for rows first..last, freed unless handed to the caller.
class OwnedStack {
public:
    // The bounds are kept because Free3DMatrix needs them again. The allocating object is held by
    // reference and must outlive the guard.
    OwnedStack(memory_handling& mh, int first, int last, int cols, int levels, int rows)
        : mh_(mh), first_(first), last_(last) {
        stack_ = mh.Allocate3DMatrix(first, last, 1, cols, levels, rows);
    }
    // Runs also when a read error unwinds, so a half-filled stack is freed; after release there is
    // nothing left to free.
    ~OwnedStack() {
        if (stack_) mh_.Free3DMatrix(stack_, first_, last_);
    }
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;
    double*** get() const { return stack_; }
    // The caller takes over the stack and must free it with the same row bounds.
    double*** release() {
        double*** s = stack_;
        stack_ = nullptr;
        return s;
    }

private:
    memory_handling& mh_;
    double*** stack_ = nullptr;
    int first_, last_;
};

// Every process learns whether any failed; all throw together, with the own code where it failed,
// else with process 0's.
void AgreeOrThrow(int status, int fallback) {
    namespace par = teval::parallel;
    // All processes must reach this call, and in the same order, because the reduction waits for
    // everyone. If process 2 alone fails, it throws its own code, the others receive 0 from
    // process 0 and throw the fallback.
    if (par::AllReduceMaxInt(status != 0 ? 1 : 0) == 0) return;
    int code = status;
    par::BroadcastInts(&code, 1);
    throw ModelError(status != 0 ? status : (code != 0 ? code : fallback));
}

std::string LastCharacters(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

}  // namespace

// Returns the highest level number, so each cell holds one value more than that. The caller's
// pointer is set at the very end and stays as it was when anything throws. Three ways lead there:
// a single process reads everything; several processes read their own rows of a binary file at
// computed offsets; or process 0 reads all rows and scatters them. With several processes the call
// is collective, and each stage ends in AgreeOrThrow so that no process goes on alone.
int modelobject::ReadStackFile(const std::string& fileName, double***& stack, int readOnProcess0) {
    namespace par = teval::parallel;
    teval::SigintGuard sigint;
    // Several processes: process 0 checks the file and shares its header; binary stacks are then read
    // by every process for its own rows, anything else by process 0 and scattered.
    const bool distributed = ProcessCount > 1;

    const std::string path = CompleteGridPath(fileName, InputDirectory);
    gio::InputFile file;
    // The lambdas below share these variables by reference, so readHead must run before the
    // others. In a distributed run the other processes get format, levels and header by broadcast
    // instead.
    GridFileFormat format = GridFileFormat::Unknown;
    teval::GridHeader header;
    std::unique_ptr<gio::TextTokens> tokens;
    int levels = 0;

    // a binary stack that ends after `present` values: the entry names the row (and column) it ends in
    auto ThrowEndsEarly = [&](uint64_t present) {
        // With 10 columns and levels 0 to 3 a row has 40 values; a file ending after 95 of them
        // stops in row 95 / 40 + 1 = 3, column 15 / 4 + 1 = 4.
        const std::size_t rowLength = static_cast<std::size_t>(ncols) * (static_cast<std::size_t>(levels) + 1);
        const uint64_t row = present / rowLength + 1;
        if (format == GridFileFormat::BinaryDouble)
            ThrowFatal(msg, "error reading double stack " + path + "at row " + std::to_string(row), kReadError);
        ThrowFatal(msg,
                   "error reading float stack " + path + "at row " + std::to_string(row) + ", column " +
                       std::to_string((present % rowLength) / (static_cast<std::size_t>(levels) + 1) + 1),
                   kReadError);
    };
    // Opens the file and checks its header, geometry and length (process 0 only when distributed).
    auto readHead = [&] {
        if (!file.Open(path)) ThrowFatal(msg, "error opening " + path, kOpenError);
        if (msg)
            *msg << "reading " << path << " for " << ModuleName << "..."
                 << "[end-entry]";

        // These first bytes serve twice, for recognising the format and for decoding a binary
        // header, so the binary branch needs no second read.
        unsigned char head[teval::kRecognitionBytes];
        const std::size_t headBytes = file.Read(head, sizeof head);
        format = teval::RecogniseStackFile(head, headBytes);
        if (format == GridFileFormat::Ascii) {
            // Recognition has already consumed the start of the file, and the tokens must begin
            // with the first header value.
            if (!file.Seek(0)) ThrowFatal(msg, "error reading from " + path, kReadError);
            // The tokens live outside this lambda because readWhole goes on with the same sequence
            // right behind the header.
            tokens = std::make_unique<gio::TextTokens>(file);
            if (int bad = gio::ReadAsciiHeader(*tokens, teval::kHeaderValueCount, header))
                ThrowFatal(msg, "error reading ascii value #" + std::to_string(bad) + " from " + path, kReadError);
        } else {
            // a small single-precision stack may hold fewer bytes than twelve doubles
            const std::size_t needed = teval::kHeaderValueCount * (format == GridFileFormat::BinarySingle ? 4 : 8);
            // The length is tested before the format, so a stub of a file is reported as a read
            // error. Twelve values take 48 bytes in single precision and 96 otherwise.
            if (headBytes < needed) ThrowFatal(msg, "error reading from " + path, kReadError);
            if (format == GridFileFormat::Unknown)
                ThrowFatal(msg,
                           "could not recognise file format (ascii, single float or double float) for stack " + path,
                           kReadError);
            teval::DecodeBinaryHeader(head, headBytes, format == GridFileFormat::BinaryDouble, header);
        }
        const bool binary = teval::IsBinary(format);
        const double levelValue = header[teval::kStdDevOrLevels];
        // The limit is one below the largest int, so levels + 1 cannot overflow. Fractions are
        // rounded down: 3.7 gives 3 levels, while -0.5 becomes -1 and is refused. NaN and
        // infinities must be caught before the cast.
        if (!std::isfinite(levelValue) || std::floor(levelValue) < 0 ||
            std::floor(levelValue) > std::numeric_limits<int>::max() - 1)
            ThrowFatal(msg, "invalid level count in the header of " + path, kReadError);
        levels = static_cast<int>(std::floor(levelValue));

        // A binary stack always carries -9999; the model's nodata replaces it below.
        const bool sameGeometry =
            std::floor(header[teval::kNcols]) == ncols && std::floor(header[teval::kNrows]) == nrows &&
            std::floor(header[teval::kXllcorner]) == std::floor(xllcorner) &&
            std::floor(header[teval::kYllcorner]) == std::floor(yllcorner) && header[teval::kCellsize] == cellsize &&
            (binary || header[teval::kNodataValue] == nodata);
        // Corners are compared after rounding down, so 1000.2 and 1000.9 agree, while the cell
        // size must match exactly.
        if (!sameGeometry) {
            std::string zoneFile;
            // The name serves the message below and stays empty when there is no such entry.
            if (Registry && Registry->size() > 1 && (*Registry)[1].FileName) zoneFile = *(*Registry)[1].FileName;
            if (msg) {
                *msg << "FATAL: " << path << " has not the specified grid measures (in " << ModuleName << ")\n"
                     << LastCharacters(zoneFile, 35) << " " << LastCharacters(path, 35) << "\n";
                *msg << ncols << " " << header[teval::kNcols] << "\n"
                     << nrows << " " << header[teval::kNrows] << "\n"
                     << xllcorner << " " << header[teval::kXllcorner] << "\n"
                     << yllcorner << " " << header[teval::kYllcorner] << "\n"
                     << cellsize << " " << header[teval::kCellsize] << "\n"
                     << nodata << " " << header[teval::kNodataValue] << "\n"
                     << "[end-entry]";
            }
            // The file is closed before the throw, and a failure to close takes precedence with
            // its own code.
            if (!file.Close()) ThrowFatal(msg, "error closing stack (1) " + path, kCloseError);
            throw ModelError(kGeometryError);
        }
        // the file must hold what its header announces before any stack is allocated (also before the
        // parallel read, which could not tell a short file from a full one)
        const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
        // The conversion to 64 bits comes before the multiplication, so large grids do not
        // overflow int.
        const uint64_t values = static_cast<uint64_t>(nrows) * static_cast<uint64_t>(ncols) * perCell;
        const int64_t fileSize = file.Size();
        if (binary && fileSize >= 0) {
            // Cannot drop below zero, because at least twelve values were read above. Trailing
            // bytes that fill no whole value are lost in the division. A negative size skips this
            // check, and a short file is then found while reading.
            const uint64_t present =
                static_cast<uint64_t>(fileSize) / teval::ValueWidth(format) - teval::kHeaderValueCount;
            if (present < values) ThrowEndsEarly(present);
        }
        // Text values have no fixed width, so the exact place where a short file ends shows up in
        // readWhole, token by token.
        if (!binary && !gio::TextCanHold(file, *tokens, values))
            ThrowFatal(msg, path + " is shorter than the " + std::to_string(values) + " values its header announces",
                       kReadError);
    };

    // Replaces unreadable binary values (NaN, infinities) and -9999 in rows first..last by the model's nodata.
    auto cleanBinaryRows = [&](double*** s, int first, int last) {
        const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
        const std::size_t rowLength = static_cast<std::size_t>(ncols) * perCell;
        gio::UnreadableValues unreadable(msg, path);
        for (int r = first; r <= last; ++r) {
            // The row is walked as one block from its first cell, with levels running fastest and
            // then columns. This relies on the cells of a row lying next to each other in memory.
            double* v = s[r][1];
            // Most of the work is saved here: a row without NaN or infinity skips the search value
            // by value.
            if (gio::AllFinite(v, rowLength)) continue;
            for (std::size_t i = 0; i < rowLength; ++i)
                if (!std::isfinite(v[i])) {
                    v[i] = nodata;
                    // Undoes the flat index: with 4 values per cell, i = 15 is column 4, level 3.
                    unreadable.Note("at row " + std::to_string(r) + ", column " + std::to_string(i / perCell + 1) +
                                    ", level " + std::to_string(i % perCell));
                }
        }
        unreadable.Summarise();
        // Nothing needs replacing when the model uses the binary marker itself.
        if (nodata != teval::kBinaryNodata) {
            for (int r = first; r <= last; ++r)
                for (double *v = s[r][1], *e = v + rowLength; v != e; ++v)
                    if (*v == teval::kBinaryNodata) *v = nodata;
        }
    };

    // Reads every row of the open file into s (rows 1..nrows).
    auto readWhole = [&](double*** s) {
        // Expects s to hold all rows 1 to nrows and readHead to have run. On success it also
        // closes the file.
        const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
        const std::size_t rowLength = static_cast<std::size_t>(ncols) * perCell;
        const uint64_t values = static_cast<uint64_t>(nrows) * rowLength;
        if (teval::IsBinary(format)) {
            std::size_t got = 0;
            // The values begin right behind the header, so the start offset depends on the value
            // width. The lambda maps the reader's row number, counted from 0, to the stack's,
            // counted from 1. On failure got tells ThrowEndsEarly where the data stopped.
            if (!gio::ReadBinaryValues(
                    file, teval::kHeaderValueCount * teval::ValueWidth(format), format == GridFileFormat::BinaryDouble,
                    values, [&](std::size_t i) { return s[i + 1][1]; }, rowLength, got))
                ThrowEndsEarly(got);
            if (!file.Close()) ThrowFatal(msg, "error closing stack (3) " + path, kCloseError);
            cleanBinaryRows(s, 1, nrows);
            return;
        }
        gio::UnreadableValues unreadable(msg, path);
        std::string_view token;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int k = 0; k <= levels; ++k) {
                    // A missing token ends the run, whereas one that is present but not a number
                    // costs just its own value.
                    if (!tokens->Next(token))
                        ThrowFatal(msg,
                                   "error reading ascii stack " + path + "at row " + std::to_string(r) + ", column " +
                                       std::to_string(c) + ", level " + std::to_string(k),
                                   kReadError);
                    if (gio::ParseNumber(token, s[r][c][k])) continue;
                    // The bad token has been consumed, so the following values keep their places.
                    s[r][c][k] = nodata;
                    unreadable.Note("at row " + std::to_string(r) + ", column " + std::to_string(c) + ", level " +
                                    std::to_string(k));
                }
        unreadable.Summarise();
        if (!file.Close()) ThrowFatal(msg, "error closing stack (2) " + path, kCloseError);
    };

    if (!distributed) {
        readHead();
        // The guard owns the stack while reading, since readWhole may throw at any row.
        OwnedStack result(*this, 1, nrows, ncols, levels, nrows);
        readWhole(result.get());
        // Copied after the read here, so a failed read leaves GridHeader as it was.
        for (int i = 1; i <= teval::kHeaderValueCount; ++i) GridHeader[i] = header[i];
        stack = result.release();
        return levels;
    }

    int status = 0;
    if (Rank == 0) {
        // The exception must not escape on process 0 alone: the others already wait in
        // AgreeOrThrow and would hang.
        try {
            readHead();
        } catch (const ModelError& e) {
            // A code of 0 would look like success to the other processes, so it is replaced.
            status = e.code() != 0 ? e.code() : kReadError;
        }
    }
    AgreeOrThrow(status, kReadError);
    // The format travels as an int and is cast back on arrival; without it the other processes
    // could not choose the same branch below.
    int shape[2] = {static_cast<int>(format), levels};
    par::BroadcastInts(shape, 2);
    format = static_cast<GridFileFormat>(shape[0]);
    levels = shape[1];
    // The header is indexed from 1, so the transfer starts at its second slot.
    par::BroadcastDoubles(&header[1], teval::kHeaderValueCount);
    for (int i = 1; i <= teval::kHeaderValueCount; ++i) GridHeader[i] = header[i];

    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
    const std::size_t rowLength = static_cast<std::size_t>(ncols) * perCell;
    // Binary values have a fixed width, so a process can compute where its rows begin. Text offers
    // no such offset and goes through process 0, as does a binary file when readOnProcess0 is set.
    if (teval::IsBinary(format) && !readOnProcess0) {
        // every process reads its own rows in one call
        if (Rank == 0 && !file.Close()) {
            if (msg) *msg << "FATAL: error closing grid " << path << "[end-entry]";
            status = kCloseError;
        }
        AgreeOrThrow(status, kReadError);
        const int first = FirstRow, last = LastRow;
        OwnedStack result(*this, first, last, ncols, levels, nrows);
        double*** s = result.get();
        par::SharedFile shared;
        auto failed = [&](int rc, const std::string& operation) {
            if (msg)
                *msg << "FATAL: MPI-IO: " << operation << " " << path << " failed: " << par::ErrorText(rc)
                     << "[end-entry]";
            return kReadError;
        };
        if (int rc = shared.OpenRead(path)) status = failed(rc, "opening");
        AgreeOrThrow(status, kReadError);
        const std::size_t w = teval::ValueWidth(format);
        // A process without rows gets an empty buffer and skips the read, yet still takes part in
        // opening, closing and all agreements.
        const std::size_t rows = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
        std::vector<unsigned char> buffer(rows * rowLength * w);
        // For first = 3, rows of 40 values and single precision this is (12 + 2 * 40) * 4 = 368
        // bytes.
        const int64_t offset =
            static_cast<int64_t>((teval::kHeaderValueCount + static_cast<std::size_t>(first - 1) * rowLength) * w);
        if (!buffer.empty())
            if (int rc = shared.ReadAt(offset, buffer.data(), buffer.size())) status = failed(rc, "reading");
        // The file is closed even after a failed read, so the throw waits until the next line; the
        // earlier error keeps its place in status.
        if (int rc = shared.Close(); rc && status == 0) status = failed(rc, "closing");
        AgreeOrThrow(status, kReadError);
        for (std::size_t k = 0; k < rows; ++k) {
            double* row = s[first + static_cast<int>(k)][1];
            const unsigned char* src = buffer.data() + k * rowLength * w;
            if (format == GridFileFormat::BinaryDouble) {
                // The buffer holds raw bytes, so they are copied into the typed row first and
                // their byte order is corrected there.
                std::memcpy(row, src, rowLength * 8);
                teval::FixByteOrder(row, rowLength);
            } else {
                std::vector<float> floats(rowLength);
                std::memcpy(floats.data(), src, rowLength * 4);
                // The byte order must be put right while the values are still floats; after
                // widening to double the bytes would mean something else.
                teval::FixByteOrder(floats.data(), rowLength);
                for (std::size_t i = 0; i < rowLength; ++i) row[i] = static_cast<double>(floats[i]);
            }
        }
        // Each process cleans its own rows, so messages about unreadable values come from the
        // process that holds them.
        if (rows > 0) cleanBinaryRows(s, first, last);
        stack = result.release();
        return levels;
    }

    // process 0 reads every row and sends each process the strips of its region
    const int first = Rank == 0 ? 1 : FirstRow, last = Rank == 0 ? nrows : LastRow;
    // Process 0 keeps the whole grid, and its returned stack covers rows 1 to nrows, while the
    // others have FirstRow to LastRow. Whoever frees the stack must use the matching bounds.
    OwnedStack result(*this, first, last, ncols, levels, nrows);
    double*** s = result.get();
    if (Rank == 0) {
        // As with the header, a failure is held back in status until all processes can learn of
        // it.
        try {
            readWhole(s);
        } catch (const ModelError& e) {
            status = e.code() != 0 ? e.code() : kReadError;
        }
    }
    // Comes before the scatter, or the others would wait for strips that a failed process 0 does
    // not send.
    AgreeOrThrow(status, kReadError);
    ScatterStackLevels(s, levels);
    // cells of the own rows in another process's region hold no value of the file
    double** regions = StripRegions();
    // A null region row counts as belonging to another process, and without regions nothing is
    // changed. The loop starts at level 1, so level 0 keeps what the scatter left there. Process 0
    // is exempt and keeps every value it read.
    if (Rank != 0 && regions && levels > 0)
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (!regions[r] || regions[r][c] != Rank)
                    for (int k = 1; k <= levels; ++k) s[r][c][k] = nodata;
    stack = result.release();
    return levels;
}
