#pragma once
// An exact sum of doubles: a fixed-point integer over the whole double range (unit 2^-1074) kept in
// 32-bit chunks of signed 64-bit limbs. Carries are propagated only every kCarryInterval additions,
// so an addition touches three limbs. The sum of any set of values is the same in any order and in
// any grouping (partial sums merged), and is rounded once, to the nearest double (ties to even).
// This is what makes zone sums over threads and processes equal the sums of one thread bit for bit.
//
// Special values: a NaN, or both infinities among the values, give a NaN; otherwise an infinity
// gives that infinity. An exact sum beyond the double range rounds to an infinity. An exact zero is
// +0 (as the sum 0.0 + -0.0), whatever the signs of the zeros added.
#include <cstdint>
#include <cstring>

namespace teval {

class ExactSum {
public:
    static constexpr int kChunkBits = 32;
    // Bits of a finite double lie at 0 .. 2097 (unit 2^-1074): chunks 0 .. 65; one more for carries.
    static constexpr int kChunks = 67;
    // A limb grows by less than 2^32 per addition: far from overflowing between normalisations.
    static constexpr int32_t kCarryInterval = 1 << 20;

    void Add(double x) {
        used_ = 1;
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const unsigned e = static_cast<unsigned>(bits >> 52) & 0x7ffu;
        if (e == 0x7ffu) {
            AddSpecial(bits);
            return;
        }
        uint64_t m = bits & kFractionMask;
        unsigned pos = 0;  // bit position of the lowest mantissa bit
        if (e != 0) {
            m |= kHiddenBit;
            pos = e - 1;
        }
        const unsigned i = pos / kChunkBits, shift = pos % kChunkBits;
        const uint64_t rest = m >> (kChunkBits - shift);
        const auto c0 = static_cast<int64_t>((m << shift) & kChunkMask);
        const auto c1 = static_cast<int64_t>(rest & kChunkMask);
        const auto c2 = static_cast<int64_t>(rest >> kChunkBits);
        if (bits >> 63) {
            chunk_[i] -= c0;
            chunk_[i + 1] -= c1;
            chunk_[i + 2] -= c2;
        } else {
            chunk_[i] += c0;
            chunk_[i + 1] += c1;
            chunk_[i + 2] += c2;
        }
        if (++pending_ >= kCarryInterval) Normalize();
    }

    // Adds the values summed in other.
    void Merge(const ExactSum& other) {
        if (pending_ + other.pending_ >= kCarryInterval) Normalize();
        for (int k = 0; k < kChunks; ++k) chunk_[k] += other.chunk_[k];
        pending_ += other.pending_ + 1;
        specials_ |= other.specials_;
        used_ |= other.used_;
        if (pending_ >= kCarryInterval) Normalize();
    }

    void Clear() { *this = ExactSum(); }
    // Nothing was added (merging empty sums adds nothing).
    bool Empty() const { return used_ == 0; }

    // The exact sum rounded to the nearest double.
    double Round() const {
        if (specials_ & kNaN) return QuietNaN();
        if ((specials_ & kPlusInf) && (specials_ & kMinusInf)) return QuietNaN();
        if (specials_ & kPlusInf) return Infinity(false);
        if (specials_ & kMinusInf) return Infinity(true);
        ExactSum a = *this;
        a.Normalize();
        const bool negative = a.chunk_[kChunks - 1] < 0;
        if (negative) {
            for (int64_t& c : a.chunk_) c = -c;
            a.Normalize();
        }
        // every chunk now in [0, 2^32); the top limb holds what lies above 2^2112
        if (a.chunk_[kChunks - 1] != 0) return Infinity(negative);
        int h = kChunks - 2;
        while (h >= 0 && a.chunk_[h] == 0) --h;
        if (h < 0) return 0.0;
        // highest set bit of the sum
        const int top = h * kChunkBits + 63 - __builtin_clzll(static_cast<uint64_t>(a.chunk_[h]));
        const int low = top < 53 ? 0 : top - 52;  // lowest bit kept in the 53-bit mantissa
        uint64_t m = a.Bits(low, top - low + 1);
        int exponent = low;  // of the mantissa's lowest bit, unit 2^-1074
        if (low > 0) {
            const int r = low - 1;  // the rounding bit; below it the sticky bits
            const int q = r / kChunkBits;
            bool sticky = (static_cast<uint64_t>(a.chunk_[q]) & ((uint64_t{1} << (r % kChunkBits)) - 1)) != 0;
            for (int k = 0; k < q && !sticky; ++k) sticky = a.chunk_[k] != 0;
            if (a.Bit(r) && (sticky || (m & 1))) {
                ++m;
                if (m == (kHiddenBit << 1)) {
                    m >>= 1;
                    ++exponent;
                }
            }
        }
        if (exponent > kMaxExponent) return Infinity(negative);
        const double v = Scale(m, exponent);
        return negative ? -v : v;
    }

private:
    static constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
    static constexpr uint64_t kHiddenBit = uint64_t{1} << 52;
    static constexpr uint64_t kChunkMask = (uint64_t{1} << kChunkBits) - 1;
    // the largest finite double is (2^53 - 1) * 2^(2045 - 1074)
    static constexpr int kMaxExponent = 2045;
    enum : uint8_t { kNaN = 1, kPlusInf = 2, kMinusInf = 4 };

    void AddSpecial(uint64_t bits) {
        if (bits & kFractionMask)
            specials_ |= kNaN;
        else
            specials_ |= (bits >> 63) ? kMinusInf : kPlusInf;
    }

    // Brings every chunk but the top one into [0, 2^32) without changing the value.
    void Normalize() {
        int64_t carry = 0;
        for (int k = 0; k < kChunks - 1; ++k) {
            const int64_t v = chunk_[k] + carry;
            const int64_t low = static_cast<int64_t>(static_cast<uint64_t>(v) & kChunkMask);
            chunk_[k] = low;
            carry = (v - low) / (int64_t{1} << kChunkBits);
        }
        chunk_[kChunks - 1] += carry;
        pending_ = 0;
    }

    unsigned Bit(int b) const { return static_cast<unsigned>(chunk_[b / kChunkBits] >> (b % kChunkBits)) & 1u; }
    // The count (1..53) bits from bit low up of a normalised non-negative sum, as an integer.
    uint64_t Bits(int low, int count) const {
        const int q = low / kChunkBits, s = low % kChunkBits;
        auto at = [this](int k) { return k < kChunks ? static_cast<uint64_t>(chunk_[k]) : uint64_t{0}; };
        uint64_t v = (at(q) >> s) | (at(q + 1) << (kChunkBits - s));
        if (2 * kChunkBits - s < count) v |= at(q + 2) << (2 * kChunkBits - s);
        return v & ((uint64_t{1} << count) - 1);
    }

    // m * 2^(exponent - 1074) for a representable result: built from its bits, no library rounding.
    static double Scale(uint64_t m, int exponent) {
        uint64_t bits;
        if (m < kHiddenBit) {
            bits = m;  // subnormal (exponent is 0 then)
        } else {
            bits = (static_cast<uint64_t>(exponent + 1) << 52) | (m & kFractionMask);
        }
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    static double Infinity(bool negative) {
        const uint64_t bits = (uint64_t{0x7ff} << 52) | (negative ? uint64_t{1} << 63 : 0);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    static double QuietNaN() {
        const uint64_t bits = (uint64_t{0x7ff} << 52) | (uint64_t{1} << 51);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    int64_t chunk_[kChunks] = {};
    int32_t pending_ = 0;
    uint8_t specials_ = 0;
    uint8_t used_ = 0;
};

}  // namespace teval
