/*
 * Reads and writes numeric files, reporting file failures through return values. Text passes from
 * an InputFile through TextTokens, which cuts it into views of its own buffer, to ParseNumber;
 * binary values skip the tokens and are read block by block with ReadAt, which leaves the
 * descriptor's position alone. OutputFile wraps a stdio stream whose buffer it owns, so a failed
 * write may come to light only at Close. The notice flag and the retry wait function are
 * process-wide state, guarded by an atomic and a mutex.
 */
#include <cmath>
#include "framework/gridfileio.h"

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridformat.h"

namespace teval::gridio {

// ---- input ------------------------------------------------------------------------------------------

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
    Close();
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {  // a directory opens but cannot be read
        Close();
        return false;
    }
    return true;
}

// read may deliver less than asked for, so the loop goes on until the request is met, the file
// ends or an error occurs. A short count does not tell which of the last two happened; a closed
// file gives 0.
std::size_t InputFile::Read(void* target, std::size_t bytes) {
    auto* p = static_cast<char*>(target);
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes) {
        ssize_t n = ::read(fd_, p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t InputFile::ReadAt(uint64_t offset, void* target, std::size_t bytes) const {
    auto* p = static_cast<char*>(target);
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes) {
        ssize_t n = ::pread(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool InputFile::Seek(uint64_t offset) {
    return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t InputFile::Size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool InputFile::Close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    // The descriptor is given up whatever close returned, so the destructor cannot close a number
    // that has since been reused. An interrupted close counts as success.
    fd_ = -1;
    return rc == 0 || errno == EINTR;
}

// ---- tokens -------------------------------------------------------------------------------------------

namespace {
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

TextTokens::TextTokens(InputFile& file, std::size_t bufferBytes) : file_(file) {
    // no larger than the file needs
    const int64_t size = file.Size();
    // The spare byte lets the read that finds the end of the file run without doubling the buffer:
    // 100 bytes of text get 101. The minimum of 16 matters too, as doubling could not enlarge a
    // buffer of size 0.
    if (size >= 0 && static_cast<uint64_t>(size) < bufferBytes) bufferBytes = static_cast<std::size_t>(size) + 1;
    buf_.resize(bufferBytes < 16 ? 16 : bufferBytes);
}

bool TextTokens::Refill() {
    if (eof_) return false;
    // keep the unread tail [pos_, end_) at the front; grow when a token fills the whole buffer
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        // What pos_ loses here consumed_ gains, so Consumed() gives the same position before and
        // after the move.
        consumed_ += pos_;
        pos_ = 0;
    }
    // Without room, Read would be asked for 0 bytes and its 0 would be mistaken for the end of the
    // file.
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    std::size_t n = file_.Read(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

bool TextTokens::Next(std::string_view& token) {
    for (;;) {
        while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
        if (pos_ < end_) break;
        if (!Refill()) return false;
    }
    std::size_t e = pos_;
    for (;;) {
        while (e < end_ && !IsSpace(buf_[e])) ++e;
        if (e < end_ || eof_) break;
        // Refill moves the unread tail to the front and may reallocate, so the scan position is
        // kept relative to pos_. With pos_ 90 and e 100 the offset is 10; after the refill pos_ is
        // 0 and e becomes 10.
        const std::size_t offset = e - pos_;
        if (!Refill()) {
            // The tail may have moved even though nothing was read, so the old e is stale; the
            // token is all that is left, up to end_.
            e = end_;
            break;
        }
        e = pos_ + offset;
    }
    token = std::string_view(buf_.data() + pos_, e - pos_);
    pos_ = e;
    return true;
}

int ReadAsciiHeader(TextTokens& tokens, int pairs, GridHeader& header) {
    std::string_view key, value;
    // Values read before a failure stay in the header. pairs must not exceed 12, the last index
    // GridHeader has.
    for (int i = 1; i <= pairs; ++i)
        if (!tokens.Next(key) || !tokens.Next(value) || !ParseNumber(value, header[i])) return i;
    return 0;
}

bool TextCanHold(const InputFile& file, const TextTokens& tokens, uint64_t values) {
    const int64_t size = file.Size();
    if (size < 0) return true;
    const uint64_t rest =
        static_cast<uint64_t>(size) - std::min<uint64_t>(static_cast<uint64_t>(size), tokens.Consumed());
    // The last value needs no separator, hence the + 1: the 5 bytes of "1 2 3" give (5 + 1) / 2 =
    // 3 values.
    return (rest + 1) / 2 >= values;
}

bool ParseNumber(std::string_view token, double& value) {
    const char* b = token.data();
    const char* e = b + token.size();
    // from_chars refuses a leading plus, so one is skipped, but not before another sign: "+5" is
    // read as 5, while "+-5" fails.
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-' && b[1] != '+') ++b;
    double v = 0;
    auto res = std::from_chars(b, e, v);
    // The token must be used up, so "12abc" fails, and the "nan" and "inf" that from_chars accepts
    // are refused here. On failure value keeps what it had.
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool AllFinite(const double* v, std::size_t n) {
    // v * 0 is 0 for every finite value and NaN otherwise; one sum keeps the loop free of branches
    double probe = 0;
    // For 1, inf, 2 the sum is 0 + NaN + 0, which is NaN and not equal to 0. This needs IEEE
    // arithmetic: options such as -ffast-math let the compiler drop the test.
    for (std::size_t i = 0; i < n; ++i) probe += v[i] * 0.0;
    return probe == 0;
}

// ---- formatting ---------------------------------------------------------------------------------------

void AppendShortest6(std::string& out, double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, res.ptr);
}

std::string Format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // The measuring pass uses up its argument list, so it works on a copy. The second pass needs
    // one char more for the terminating zero, which the last resize cuts off.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, ap);
        s.resize(static_cast<std::size_t>(n));
    }
    va_end(ap);
    return s;
}

// ---- output -------------------------------------------------------------------------------------------

OutputFile::~OutputFile() {
    // The result is dropped here, so a caller who must know that the data arrived calls Close
    // first. buffer_ is destroyed after this body and so outlives the stream using it.
    if (f_) std::fclose(f_);
}

bool OutputFile::Create(const std::string& path) { return OpenMode(path, "wb", std::size_t{1} << 20); }

bool OutputFile::Append(const std::string& path) { return OpenMode(path, "ab", std::size_t{1} << 12); }

bool OutputFile::OpenMode(const std::string& path, const char* mode, std::size_t bufferBytes) {
    // The old stream still flushes from buffer_, so it has to be closed before the buffer is
    // replaced below.
    if (f_) std::fclose(f_);
    f_ = std::fopen(path.c_str(), mode);
    if (!f_) return false;
    if (bufferBytes_ != bufferBytes) {
        buffer_.reset(new char[bufferBytes]);
        bufferBytes_ = bufferBytes;
    }
    std::setvbuf(f_, buffer_.get(), _IOFBF, bufferBytes_);
    return true;
}

bool OutputFile::Write(const void* data, std::size_t bytes) {
    if (!f_) return false;
    return bytes == 0 || std::fwrite(data, 1, bytes, f_) == bytes;
}

bool OutputFile::Seek(uint64_t offset) { return f_ && std::fseek(f_, static_cast<long>(offset), SEEK_SET) == 0; }

bool OutputFile::Close() {
    if (!f_) return true;
    bool ok = std::fflush(f_) == 0;
    // fclose stands on the left of && so that it runs even when the flush failed.
    ok = (std::fclose(f_) == 0) && ok;
    f_ = nullptr;
    return ok;
}

// ---- binary values ------------------------------------------------------------------------------------
bool ReadBinaryValues(InputFile& file, uint64_t offset, bool doublePrecision, std::size_t count,
                      const std::function<double*(std::size_t index)>& rowAt, std::size_t rowLength,
                      std::size_t& valuesRead) {
    // Blocks of whole rows of about a megabyte, each read at its place and converted into its rows; large
    // files by several threads at once (page faults and conversion are the cost, not the copy).
    const std::size_t w = doublePrecision ? 8 : 4;
    const std::size_t rows = rowLength ? count / rowLength : 0;
    const std::size_t rowBytes = rowLength * w;
    // For rows of 1000 doubles, 1048576 / 8001 gives 131 rows a block, so 300 rows make blocks of
    // 131, 131 and 38. The + 1 avoids dividing by zero for empty rows, and a row longer than a
    // megabyte still gets a block.
    const std::size_t rowsPerBlock =
        std::min(std::max<std::size_t>(1, rows), std::max<std::size_t>(1, (std::size_t{1} << 20) / (rowBytes + 1)));
    const long long blocks = static_cast<long long>((rows + rowsPerBlock - 1) / rowsPerBlock);
    const bool parallel = rows * rowBytes >= (std::size_t{8} << 20);
    const int threads = parallel ? omp_get_max_threads() : 1;
    std::vector<std::vector<unsigned char>> buffers(static_cast<std::size_t>(threads),
                                                    std::vector<unsigned char>(rowsPerBlock * rowBytes));
    std::vector<std::size_t> got(static_cast<std::size_t>(blocks), 0);
#pragma omp parallel for schedule(dynamic) num_threads(threads) if (parallel)
    for (long long b = 0; b < blocks; ++b) {
        std::vector<unsigned char>& buffer = buffers[static_cast<std::size_t>(omp_get_thread_num())];
        const std::size_t first = static_cast<std::size_t>(b) * rowsPerBlock;
        const std::size_t n = std::min(rowsPerBlock, rows - first);
        const std::size_t bytes = file.ReadAt(offset + first * rowBytes, buffer.data(), n * rowBytes);
        got[static_cast<std::size_t>(b)] = bytes;
        // A value cut off by the end of the file is dropped by the division, and a row read only
        // in part gets just its leading values.
        const std::size_t values = bytes / w;
        for (std::size_t k = 0; k * rowLength < values; ++k) {
            double* row = rowAt(first + k);
            const std::size_t m = std::min(rowLength, values - k * rowLength);
            const unsigned char* src = buffer.data() + k * rowBytes;
            if (doublePrecision) {
                std::memcpy(row, src, m * 8);
                teval::FixByteOrder(row, m);
            } else {
                float tmp[256];
                for (std::size_t done = 0; done < m; done += 256) {
                    const std::size_t part = std::min<std::size_t>(256, m - done);
                    std::memcpy(tmp, src + done * 4, part * 4);
                    teval::FixByteOrder(tmp, part);
                    for (std::size_t i = 0; i < part; ++i) row[done + i] = static_cast<double>(tmp[i]);
                }
            }
        }
    }
    valuesRead = 0;
    for (long long b = 0; b < blocks; ++b) {
        const std::size_t first = static_cast<std::size_t>(b) * rowsPerBlock;
        // Counting stops at the first short block, though later blocks may have filled their rows
        // already. got has one slot per block, so the threads need no lock.
        valuesRead += got[static_cast<std::size_t>(b)] / w;
        if (got[static_cast<std::size_t>(b)] != std::min(rowsPerBlock, rows - first) * rowBytes) return false;
    }
    return true;
}

void UnreadableValues::Note(const std::string& where) {
    if (++count_ <= kNamed && ds_)
        *ds_ << "WARNING: unreadable value in " << path_ << " " << where << " set to nodata"
             << "[end-entry]";
}

void UnreadableValues::Summarise() {
    // The number is the total, including the ten already named; with exactly ten nothing more is
    // said.
    if (count_ > kNamed && ds_)
        *ds_ << "WARNING: " << count_ << " unreadable values in " << path_ << " set to nodata"
             << "[end-entry]";
}

// ---- notices ------------------------------------------------------------------------------------------

namespace {
std::atomic<bool> g_binaryNodataNoticed{false};
}

// exchange sets the flag and returns its old value in one step, so of several threads calling at
// once only one gets true until a reset.
bool FirstBinaryNodataNotice() { return !g_binaryNodataNoticed.exchange(true); }
void ResetBinaryNodataNotice() { g_binaryNodataNoticed = false; }

// ---- retries ------------------------------------------------------------------------------------------

namespace {
std::mutex g_waitMutex;
RetryWait& WaitFunction() {
    static RetryWait wait;
    return wait;
}
}  // namespace

void SetRetryWait(RetryWait wait) {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    WaitFunction() = std::move(wait);
}

void WaitBeforeRetry(int retriesLeft) {
    RetryWait wait;
    {
        std::lock_guard<std::mutex> lock(g_waitMutex);
        // The function is copied under the lock and called after its release, so a long wait holds
        // up no other caller and the function may itself call SetRetryWait.
        wait = WaitFunction();
    }
    if (wait) {
        wait(retriesLeft);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace teval::gridio
