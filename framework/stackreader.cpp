// Reading a grid stack (levels 0..L per cell) of the model geometry.
#include <cmath>
#include <limits>

#include "framework/gridfileio.h"
#include "framework/gridformat.h"
#include "framework/modelobject.h"
#include "framework/signals.h"

using teval::GridFileFormat;
namespace gio = teval::gridio;

namespace {

using gio::kCloseError;
using gio::kGeometryError;
using gio::kOpenError;
using gio::kReadError;

// A stack allocated by the reader, freed unless handed to the caller.
class OwnedStack {
public:
    OwnedStack(memory_handling& mh, int rows, int cols, int levels) : mh_(mh), rows_(rows) {
        stack_ = mh.Allocate3DMatrix(1, rows, 1, cols, levels, rows);
    }
    ~OwnedStack() {
        if (stack_) mh_.Free3DMatrix(stack_, 1, rows_);
    }
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;
    double*** get() const { return stack_; }
    double*** release() {
        double*** s = stack_;
        stack_ = nullptr;
        return s;
    }

private:
    memory_handling& mh_;
    double*** stack_ = nullptr;
    int rows_;
};

std::string LastCharacters(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

}  // namespace

int modelobject::ReadStackFile(const std::string& fileName, double***& stack, int readOnProcess0) {
    teval::SigintGuard sigint;
    // Several processes need the header broadcast and either parallel reading of binary stacks or the
    // scatter of what process 0 read; with one process it reads everything.
    if (ProcessCount > 1) gio::ThrowNotBuiltDistributed(msg, "reading stack " + fileName, kReadError);
    (void)readOnProcess0;

    const std::string path = CompleteGridPath(fileName, InputDirectory);
    gio::InputFile file;
    if (!file.Open(path)) ThrowFatal(msg, "error opening " + path, kOpenError);
    if (msg)
        *msg << "reading " << path << " for " << ModuleName << "..."
             << "[end-entry]";

    unsigned char head[teval::kRecognitionBytes];
    const std::size_t headBytes = file.Read(head, sizeof head);
    const GridFileFormat format = teval::RecogniseStackFile(head, headBytes);
    teval::GridHeader header;
    std::unique_ptr<gio::TextTokens> tokens;
    if (format == GridFileFormat::Ascii) {
        if (!file.Seek(0)) ThrowFatal(msg, "error reading from " + path, kReadError);
        tokens = std::make_unique<gio::TextTokens>(file);
        if (int bad = gio::ReadAsciiHeader(*tokens, teval::kHeaderValueCount, header))
            ThrowFatal(msg, "error reading ascii value #" + std::to_string(bad) + " from " + path, kReadError);
    } else {
        // a small single-precision stack may hold fewer bytes than twelve doubles
        const std::size_t needed = teval::kHeaderValueCount * (format == GridFileFormat::BinarySingle ? 4 : 8);
        if (headBytes < needed) ThrowFatal(msg, "error reading from " + path, kReadError);
        if (format == GridFileFormat::Unknown)
            ThrowFatal(msg, "could not recognise file format (ascii, single float or double float) for stack " + path,
                       kReadError);
        teval::DecodeBinaryHeader(head, headBytes, format == GridFileFormat::BinaryDouble, header);
    }
    const bool binary = teval::IsBinary(format);
    const double levelValue = header[teval::kStdDevOrLevels];
    if (!std::isfinite(levelValue) || std::floor(levelValue) < 0 ||
        std::floor(levelValue) > std::numeric_limits<int>::max() - 1)
        ThrowFatal(msg, "invalid level count in the header of " + path, kReadError);
    const int levels = static_cast<int>(std::floor(levelValue));

    // A binary stack always carries -9999; the model's nodata replaces it below.
    const bool sameGeometry = std::floor(header[teval::kNcols]) == ncols &&
                              std::floor(header[teval::kNrows]) == nrows &&
                              std::floor(header[teval::kXllcorner]) == std::floor(xllcorner) &&
                              std::floor(header[teval::kYllcorner]) == std::floor(yllcorner) &&
                              header[teval::kCellsize] == cellsize && (binary || header[teval::kNodataValue] == nodata);
    if (!sameGeometry) {
        std::string zoneFile;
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
        if (!file.Close()) ThrowFatal(msg, "error closing stack (1) " + path, kCloseError);
        throw ModelError(kGeometryError);
    }

    // the file must hold what its header announces before the stack is allocated
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
    const uint64_t values = static_cast<uint64_t>(nrows) * static_cast<uint64_t>(ncols) * perCell;
    const int64_t fileSize = file.Size();
    const std::size_t rowLength = static_cast<std::size_t>(ncols) * perCell;
    // a binary stack that ends after `present` values: the entry names the row (and column) it ends in
    auto throwEndsEarly = [&](uint64_t present) {
        const uint64_t row = present / rowLength + 1;
        if (format == GridFileFormat::BinaryDouble)
            ThrowFatal(msg, "error reading double stack " + path + "at row " + std::to_string(row), kReadError);
        ThrowFatal(msg,
                   "error reading float stack " + path + "at row " + std::to_string(row) + ", column " +
                       std::to_string((present % rowLength) / perCell + 1),
                   kReadError);
    };
    if (binary && fileSize >= 0) {
        const uint64_t present = static_cast<uint64_t>(fileSize) / teval::ValueWidth(format) - teval::kHeaderValueCount;
        if (present < values) throwEndsEarly(present);
    }
    if (!binary && !gio::TextCanHold(file, *tokens, values))
        ThrowFatal(msg, path + " is shorter than the " + std::to_string(values) + " values its header announces",
                   kReadError);

    OwnedStack result(*this, nrows, ncols, levels);
    double*** s = result.get();
    if (binary) {
        std::size_t got = 0;
        if (!gio::ReadBinaryValues(
                file, teval::kHeaderValueCount * teval::ValueWidth(format), format == GridFileFormat::BinaryDouble,
                values, [&](std::size_t i) { return s[i + 1][1]; }, rowLength, got))
            throwEndsEarly(got);
        if (!file.Close()) ThrowFatal(msg, "error closing stack (3) " + path, kCloseError);
        // NaN and infinities are unreadable values, as in a text stack
        gio::UnreadableValues unreadable(msg, path);
        for (int r = 1; r <= nrows; ++r) {
            double* v = s[r][1];
            if (gio::AllFinite(v, rowLength)) continue;
            for (std::size_t i = 0; i < rowLength; ++i)
                if (!std::isfinite(v[i])) {
                    v[i] = nodata;
                    unreadable.Note("at row " + std::to_string(r) + ", column " + std::to_string(i / perCell + 1) +
                                    ", level " + std::to_string(i % perCell));
                }
        }
        unreadable.Summarise();
        if (nodata != teval::kBinaryNodata) {
            for (int r = 1; r <= nrows; ++r)
                for (double *v = s[r][1], *e = v + rowLength; v != e; ++v)
                    if (*v == teval::kBinaryNodata) *v = nodata;
        }
    } else {
        gio::UnreadableValues unreadable(msg, path);
        std::string_view token;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int k = 0; k <= levels; ++k) {
                    if (!tokens->Next(token))
                        ThrowFatal(msg,
                                   "error reading ascii stack " + path + "at row " + std::to_string(r) + ", column " +
                                       std::to_string(c) + ", level " + std::to_string(k),
                                   kReadError);
                    if (gio::ParseNumber(token, s[r][c][k])) continue;
                    s[r][c][k] = nodata;
                    unreadable.Note("at row " + std::to_string(r) + ", column " + std::to_string(c) + ", level " +
                                    std::to_string(k));
                }
        unreadable.Summarise();
        if (!file.Close()) ThrowFatal(msg, "error closing stack (2) " + path, kCloseError);
    }

    for (int i = 1; i <= teval::kHeaderValueCount; ++i) GridHeader[i] = header[i];
    stack = result.release();
    return levels;
}
