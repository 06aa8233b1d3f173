/*
 * Reads files through a POSIX descriptor and cuts their bytes into lines. InputFile repeats
 * interrupted opens and reads and reports failure by its return values; LineSource turns failed
 * seeks and reads into fatal errors. Next looks for a line end in the buffer and calls Fill for
 * more bytes when there is none. The source moves the file's own read position, so the file must
 * outlive it and must not be read or sought elsewhere meanwhile.
 */
#include "meteo/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/errors.h"

namespace teval::meteo {

namespace {
InputFile::CloseFunction g_close = nullptr;

int CloseDescriptor(int fd) { return g_close ? g_close(fd) : ::close(fd); }
}  // namespace

void InputFile::SetCloseFunction(CloseFunction f) { g_close = f; }

InputFile::~InputFile() {
    // Closes directly, not through g_close, and drops the result.
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path) {
    if (fd_ >= 0) Close();
    path_ = path;
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool InputFile::Seek(int64_t offset) {
    return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t InputFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::ptrdiff_t InputFile::Read(char* data, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

std::ptrdiff_t InputFile::ReadFully(char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        std::ptrdiff_t n = Read(data + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool InputFile::Close() {
    if (fd_ < 0) return true;
    int fd = fd_;
    // Cleared first, so that neither a second Close nor the destructor closes a number the system
    // may have given to another file.
    fd_ = -1;
    // the descriptor is gone after close(2) whatever it returns: never retried
    return CloseDescriptor(fd) == 0;
}

LineSource::LineSource(InputFile& file, FilePosition start, diagnostics_stream* msg, std::size_t chunk)
    : file_(file), msg_(msg), bufOffset_(start.Offset), lineStart_(start), after_(start) {
    if (!file_.Seek(start.Offset)) ThrowFatal(msg_, "error reading file " + file_.Path(), 49);
    // a small file needs no more than its own size (one byte more shows its end at once)
    const int64_t rest = file_.Size() - start.Offset + 1;
    // An unknown size of -1 makes rest 0 or less, which keeps the chunk as given.
    if (rest > 0 && static_cast<uint64_t>(rest) < chunk) chunk = static_cast<std::size_t>(rest);
    buf_.resize(chunk < 16 ? 16 : chunk);
}

bool LineSource::Fill() {
    if (eof_) return false;
    if (begin_ > 0) {  // keep the unfinished line at the front
        std::memmove(buf_.data(), buf_.data() + begin_, filled_ - begin_);
        filled_ -= begin_;
        bufOffset_ += static_cast<int64_t>(begin_);
        begin_ = 0;
    }
    // Without room the read would ask for 0 bytes, and its result 0 would pass for the end of the
    // file.
    if (filled_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    std::ptrdiff_t n = file_.Read(buf_.data() + filled_, buf_.size() - filled_);
    if (n < 0) ThrowFatal(msg_, "error reading file " + file_.Path(), 49);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    filled_ += static_cast<std::size_t>(n);
    return true;
}

bool LineSource::Next(std::string_view& line) {
    for (;;) {
        // Resumes behind the bytes already searched. scan_ counts from begin_, so it still holds
        // after Fill has moved the line to the front.
        const std::size_t from = begin_ + scan_;
        if (from < filled_) {
            const void* nl = std::memchr(buf_.data() + from, '\n', filled_ - from);
            if (nl) {
                std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
                line = std::string_view(buf_.data() + begin_, end - begin_);
                lineStart_ = {bufOffset_ + static_cast<int64_t>(begin_), after_.Line};
                begin_ = end + 1;
                scan_ = 0;
                after_ = {bufOffset_ + static_cast<int64_t>(begin_), lineStart_.Line + 1};
                return true;
            }
            scan_ = filled_ - begin_;
        }
        if (!Fill()) break;
    }
    // A file that ends with a line end gives no extra empty line.
    if (begin_ >= filled_) return false;
    // a last line without line end
    line = std::string_view(buf_.data() + begin_, filled_ - begin_);
    lineStart_ = {bufOffset_ + static_cast<int64_t>(begin_), after_.Line};
    begin_ = filled_;
    scan_ = 0;
    after_ = {bufOffset_ + static_cast<int64_t>(filled_), lineStart_.Line + 1};
    return true;
}

bool LineSource::NextNonBlank(std::string_view& line) {
    while (Next(line)) {
        for (char c : line)
            if (!(c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')) return true;
    }
    return false;
}

}  // namespace teval::meteo
