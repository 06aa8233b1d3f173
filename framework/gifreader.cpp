// Decoding of GIF images into grids of colour indices, and their conversion into physical values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "framework/gifreader.h"

namespace {

// Unpacks GIF data into a grid of doubles addressed from 1, then optionally scales the indices to
// physical values. Decode loads the file and passes the bytes to DecodeBytes, which walks the
// blocks with a Bytes cursor and gives each image's compressed codes to a new ImageDecoder; that
// one writes pixels straight into the caller's grid. Colour tables are skipped, since only the
// indices matter. ReadSize supplies the dimensions the grid needs before Decode, and ConvertValues
// expects the raw indices Decode leaves behind.
constexpr double kMissing = -9999.0;
constexpr int kMissingIndex = 255;
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

using DecodeError = GifReader::DecodeError;

std::string Hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

// The file's bytes with a read position; reading past the end reports false.
class Bytes {
public:
    Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Byte(unsigned& b) {
        if (pos_ >= size_) return false;
        b = data_[pos_++];
        return true;
    }
    bool Skip(std::size_t n) {
        // Compares with the remaining bytes instead of adding to pos_, which cannot overflow; pos_
        // never exceeds size_, so the subtraction is valid too. On failure the cursor goes to the
        // end, so later reads fail as well.
        if (size_ - pos_ < n) {
            pos_ = size_;
            return false;
        }
        pos_ += n;
        return true;
    }
    // Returns a pointer into the caller's buffer, not a copy, or null when fewer than n bytes
    // remain.
    const uint8_t* Take(std::size_t n) {
        if (size_ - pos_ < n) {
            pos_ = size_;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // Data sub-blocks up to the zero-length terminator, appended to out (when given); false when the
    // file ends first.
    bool SubBlocks(std::vector<uint8_t>* out) {
        for (;;) {
            unsigned n;
            if (!Byte(n)) return false;
            if (n == 0) return true;
            // A block cut off by the end of the data still delivers the bytes it has, so the
            // decoder can place as many pixels as possible.
            const std::size_t got = std::min<std::size_t>(n, size_ - pos_);
            if (out) out->insert(out->end(), data_ + pos_, data_ + pos_ + got);
            pos_ += got;
            if (got < n) return false;
        }
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Low byte first: the bytes 0x40 0x01 give 320.
unsigned Le16(const uint8_t* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

// Rows of an image in the order its data delivers them.
std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int r = 0; r < height; ++r) order.push_back(r);
        return order;
    }
    // Four passes that together visit each row once: for height 10 the order is 0, 8, then 4, then
    // 2, 6, then 1, 3, 5, 7, 9.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int r = start[pass]; r < height; r += step[pass]) order.push_back(r);
    return order;
}

// LZW decoding of one image's data into pixels placed on the screen grid.
class ImageDecoder {
public:
    // Stores the grid pointer without owning it. The pixel count is widened to 64 bits before
    // multiplying, because 65535 * 65535 does not fit an int.
    ImageDecoder(double** grid, int screenW, int screenH, int left, int top, int width, int height, bool interlaced)
        : grid_(grid),
          screenW_(screenW),
          screenH_(screenH),
          left_(left),
          top_(top),
          width_(width),
          total_(static_cast<int64_t>(width) * height),
          rows_(RowOrder(height, interlaced)) {}

    void Run(const std::vector<uint8_t>& data, int minCodeSize) {
        // The upper bound of 11 leaves room for the extra bit the first code width needs, within
        // the 12-bit limit.
        if (minCodeSize < 1 || minCodeSize > kMaxCodeBits - 1)
            throw DecodeError("invalid LZW minimum code size " + std::to_string(minCodeSize));
        const int clear = 1 << minCodeSize, end = clear + 1;
        for (int i = 0; i < clear; ++i) {
            // Single-byte strings end the prefix chain with -1, which is where Emit stops.
            prefix_[i] = -1;
            suffix_[i] = static_cast<uint8_t>(i);
            first_[i] = static_cast<uint8_t>(i);
        }
        int next = end + 1, width = minCodeSize + 1, prev = -1;
        std::size_t bitPos = 0;
        const std::size_t bits = data.size() * 8;
        while (pixel_ < total_) {
            // Too few bits for another code ends the loop; the pixel count after it decides
            // whether that is an error.
            if (bitPos + static_cast<std::size_t>(width) > bits) break;
            int code = 0;
            // Codes are packed from the lowest bit up and may cross bytes. With width 3 the byte
            // 0x8C yields 4 first (bits 0 to 2), then 1 (bits 3 to 5).
            for (int b = 0; b < width; ++b, ++bitPos)
                code |= ((data[bitPos >> 3] >> (bitPos & 7)) & 1) << b;
            if (code == clear) {
                // Old entries are not erased: codes at or above next are refused until they have
                // been written again.
                next = end + 1;
                width = minCodeSize + 1;
                prev = -1;
                continue;
            }
            if (code == end) break;
            // The first code after a clear has no predecessor, so it must be a single-byte string
            // and adds no table entry.
            if (prev < 0) {
                if (code >= clear) throw BadCode(code, clear);
                Emit(code);
                prev = code;
                continue;
            }
            if (code < next) {
                Emit(code);
                // The new entry is the previous string plus the first byte of the current one. A
                // full table stops growing, but its codes remain usable.
                if (next < kTableSize) Add(next++, prev, first_[code]);
            } else if (code == next && next < kTableSize) {
                // The code names the entry that is just being created, so Add must come before
                // Emit. With minimum size 2, code 1 followed by 6 makes entry 6 = "1 1" and yields
                // the pixels 1, 1, 1.
                Add(next++, prev, first_[prev]);
                Emit(code);
            } else {
                throw BadCode(code, next);
            }
            prev = code;
            // Widens as soon as the next entry needs another bit: from 3 to 4 bits when next
            // reaches 8. At 12 bits the width stays.
            if (next == (1 << width) && width < kMaxCodeBits) ++width;
        }
        if (pixel_ < total_)
            throw DecodeError("image data end before its last pixel (" + std::to_string(pixel_) + " of " +
                              std::to_string(total_) + " pixels)");
    }

private:
    static DecodeError BadCode(int code, int next) {
        return DecodeError("LZW code " + std::to_string(code) + " beyond the next free table entry " +
                           std::to_string(next));
    }
    void Add(int at, int pre, uint8_t ch) {
        prefix_[at] = pre;
        suffix_[at] = ch;
        // Keeping the first byte with each entry saves walking the chain whenever a string is
        // extended.
        first_[at] = first_[pre];
    }
    // The code's byte string, written from its last byte backwards along the prefix chain.
    void Emit(int code) {
        int n = 0;
        // The chain runs from the last byte to the first, so the bytes are stacked and then popped
        // in reading order.
        for (int c = code; c >= 0 && n < kTableSize; c = prefix_[c]) stack_[n++] = suffix_[c];
        while (n > 0 && pixel_ < total_) Put(stack_[--n]);
    }
    void Put(uint8_t index) {
        const int64_t p = pixel_++;
        const int y = top_ + rows_[static_cast<std::size_t>(p / width_)];
        const int x = left_ + static_cast<int>(p % width_);
        // Pixels beyond the screen are counted but not stored, which keeps the following ones in
        // place. Only the upper bounds need a test, as the offsets come from unsigned 16-bit
        // fields.
        if (x < screenW_ && y < screenH_) grid_[y + 1][x + 1] = index == kMissingIndex ? kMissing : index;
    }

    double** grid_;
    int screenW_, screenH_, left_, top_, width_;
    int64_t total_, pixel_ = 0;
    std::vector<int> rows_;
    std::array<int, kTableSize> prefix_{};
    std::array<uint8_t, kTableSize> suffix_{}, first_{}, stack_{};
};

// A limit of 0 reads the whole file. A file that cannot be opened gives an empty vector, which
// callers notice through its size.
std::vector<uint8_t> ReadFile(const std::string& name, std::size_t limit) {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (!in) return bytes;
    if (limit) {
        bytes.resize(limit);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
        // Shrinks to what was really read, so a short file is recognised by its length.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace

// Reads just the 13 header bytes, enough to allocate a grid before Decode.
bool GifReader::ReadSize(int& width, int& height) {
    const std::vector<uint8_t> head = ReadFile(fileName_, 13);
    return SizeOf(head.data(), head.size(), width, height);
}

bool GifReader::SizeOf(const uint8_t* data, std::size_t size, int& width, int& height) {
    // Must precede the reads below; on false, width and height are left unchanged.
    if (size < 13) return false;
    width = static_cast<int>(Le16(&data[6]));
    height = static_cast<int>(Le16(&data[8]));
    return true;
}

// The grid must have rows 1 to height and columns 1 to width of the size ReadSize reports, as
// nothing here can check its allocation.
void GifReader::Decode(double** grid) {
    const std::vector<uint8_t> bytes = ReadFile(fileName_, 0);
    if (bytes.size() < 13) throw DecodeError("file ends inside the GIF header");
    DecodeBytes(bytes.data(), bytes.size(), grid, static_cast<int>(Le16(&bytes[6])),
                static_cast<int>(Le16(&bytes[8])));
}

// The whole grid is set to missing first, so areas no image covers are marked as such. Several
// images are drawn in file order, later ones over earlier ones.
void GifReader::DecodeBytes(const uint8_t* data, std::size_t size, double** grid, int width, int height) {
    for (int r = 1; r <= height; ++r)
        for (int c = 1; c <= width; ++c) grid[r][c] = kMissing;
    Bytes in(data, size);
    const uint8_t* screen = in.Take(13);
    if (!screen) throw DecodeError("file ends inside the GIF header");
    // The low three bits give the table's length: 7 means 3 << 8 = 768 bytes. If the skip runs
    // past the end, the next Byte call reports it.
    if (screen[10] & 0x80) in.Skip(3u << ((screen[10] & 7) + 1));
    for (;;) {
        unsigned introducer;
        if (!in.Byte(introducer) || introducer == 0x3B) return;  // the end of the file ends like the trailer
        if (introducer == 0x21) {
            unsigned label;
            if (!in.Byte(label)) return;
            if (label == 0x01 || label == 0xFE || label == 0xFF) {
                if (!in.SubBlocks(nullptr)) return;
            } else if (label == 0xF9) {
                unsigned n, terminator;
                if (!in.Byte(n) || !in.Skip(n) || !in.Byte(terminator)) return;
                if (terminator != 0)
                    throw DecodeError("Graphics COntrol extension found, but block end not found as 0x00 after " +
                                      std::to_string(n) + " bytes\n");
            } else {
                throw DecodeError("invalid extension type ID \"0x" + Hex(label) + "\" found");
            }
        } else if (introducer == 0x2C) {
            const uint8_t* d = in.Take(9);
            if (!d) throw DecodeError("file ends inside an image descriptor");
            if (d[8] & 0x80) in.Skip(3u << ((d[8] & 7) + 1));
            unsigned minCodeSize;
            if (!in.Byte(minCodeSize)) throw DecodeError("file ends before the image data");
            std::vector<uint8_t> codes;
            in.SubBlocks(&codes);  // a file ending inside the data shows as missing pixels below
            // Position and size are four 16-bit values in a row. A new decoder for each image
            // starts with an empty code table and a pixel count of zero.
            ImageDecoder image(grid, width, height, static_cast<int>(Le16(d)), static_cast<int>(Le16(d + 2)),
                               static_cast<int>(Le16(d + 4)), static_cast<int>(Le16(d + 6)), (d[8] & 0x40) != 0);
            // Throws when pixels are missing, but those decoded before that are already in the
            // grid.
            image.Run(codes, static_cast<int>(minCodeSize));
        } else {
            throw DecodeError("invalid extension type ID \"0x" + Hex(introducer) + "\" found");
        }
    }
}

// Works in place and cannot recognise converted cells, so it should run once per decoded grid.
// Both column and row limits are inclusive.
void GifReader::ConvertValues(double** grid, int firstCol, int lastCol, int firstRow, int lastRow, double f1,
                              double x1, double f2, double x2, int threshold) {
    for (int r = firstRow; r <= lastRow; ++r) {
        double* row = grid[r];
        if (!row) continue;
        for (int c = firstCol; c <= lastCol; ++c) {
            double& v = row[c];
            // Missing cells stay missing, and index 0 stays 0 instead of becoming f1 * exp(0) =
            // f1. The negated comparison also skips NaN.
            if (!(v > kMissing) || v == 0) continue;
            // With threshold 100, index 100 uses f1 and x1, 101 uses f2 and x2, and 251 becomes
            // missing. A threshold above 250 takes precedence over that last cut.
            if (v <= threshold) {
                v = f1 * std::exp(x1 * v);
            } else if (v <= 250) {
                v = f2 * std::exp(x2 * v);
            } else {
                v = kMissing;
            }
        }
    }
}
