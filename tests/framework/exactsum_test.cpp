#include "framework/exactsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using teval::ExactSum;

namespace {

__extension__ typedef __int128 Int128;

uint64_t Bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double SumOf(const std::vector<double>& values) {
    ExactSum s;
    for (double v : values) s.Add(v);
    return s.Round();
}

// Sum of values that are whole multiples of 2^-unitExponent, exact in 128-bit integers, rounded once
// by the integer-to-double conversion.
double IntegerReference(const std::vector<double>& values, int unitExponent) {
    Int128 sum = 0;
    for (double v : values) sum += static_cast<Int128>(std::ldexp(v, unitExponent));
    return std::ldexp(static_cast<double>(sum), -unitExponent);
}

constexpr double kMax = DBL_MAX;
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Hard cases with known exact results. Each must come out the same in the given order, reversed,
// and summed in two halves that are merged.
TEST(ExactSum, HardCasesRoundOnceToTheNearestDouble) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double expected;
    };
    const double one = 1.0, e53 = std::ldexp(1.0, -53);
    const Case cases[] = {
        {"nothing", {}, 0.0},
        {"cancellation", {1e16, 1.0, -1e16}, 1.0},
        {"negative remainder", {-1e16, -1.0, 1e16}, -1.0},
        {"1e308 + tiny", {1e308, 1e-308, -1e308}, 1e-308},
        {"no intermediate overflow", {kMax, kMax, -kMax}, kMax},
        {"overflow", {kMax, kMax}, kInf},
        {"negative overflow", {-kMax, -kMax}, -kInf},
        {"largest plus half an ulp: tie to even overflows", {kMax, std::ldexp(1.0, 970)}, kInf},
        {"just below the tie stays finite", {kMax, std::ldexp(1.0, 970), -kTiny}, kMax},
        {"tie to even down", {one, e53}, one},
        {"tie to even up", {one + 2 * e53, e53}, one + 4 * e53},
        {"a sticky bit far below breaks the tie", {one, e53, kTiny}, one + 2 * e53},
        {"below 1 the spacing halves", {one, -e53 / 2, -kTiny}, one - e53},
        {"two smallest subnormals", {kTiny, kTiny}, 2 * kTiny},
        {"largest subnormal", {DBL_MIN, -kTiny}, DBL_MIN - kTiny},
        {"subnormals reach the normal range", {DBL_MIN - kTiny, kTiny}, DBL_MIN},
        {"subnormals cancel", {-kTiny, kTiny, 3 * kTiny, -3 * kTiny}, 0.0},
        {"negative zeros sum to +0", {-0.0, -0.0}, 0.0},
        {"exact cancellation gives +0", {2.5, -2.5}, 0.0},
        {"infinity", {kInf, 1.0, -kMax}, kInf},
        {"negative infinity", {1e308, -kInf}, -kInf},
    };
    for (const Case& c : cases) {
        std::vector<double> reversed(c.values.rbegin(), c.values.rend());
        ExactSum first, second;
        for (std::size_t i = 0; i < c.values.size(); ++i) (i % 2 ? first : second).Add(c.values[i]);
        first.Merge(second);
        EXPECT_EQ(Bits(SumOf(c.values)), Bits(c.expected)) << c.name << ": " << SumOf(c.values);
        EXPECT_EQ(Bits(SumOf(reversed)), Bits(c.expected)) << c.name << " reversed";
        EXPECT_EQ(Bits(first.Round()), Bits(c.expected)) << c.name << " merged";
    }
}

TEST(ExactSum, EmptyUntilSomethingIsAdded) {
    ExactSum a, b;
    EXPECT_TRUE(a.Empty());
    a.Merge(b);
    EXPECT_TRUE(a.Empty());  // merging nothing adds nothing
    b.Add(0.0);
    EXPECT_FALSE(b.Empty());  // a zero is a value
    a.Merge(b);
    EXPECT_FALSE(a.Empty());
    a.Clear();
    EXPECT_TRUE(a.Empty());
}

TEST(ExactSum, NaNAndOpposedInfinitiesGiveNaN) {
    const std::vector<double> cases[] = {{1.0, kNaN}, {kInf, -kInf}, {kNaN, kInf}, {-kNaN, 2.0}};
    for (const auto& values : cases) {
        EXPECT_TRUE(std::isnan(SumOf(values)));
        ExactSum a, b;
        a.Add(values[0]);
        b.Add(values[1]);
        b.Merge(a);
        EXPECT_TRUE(std::isnan(b.Round()));
    }
}

// Random values over 60 binary orders of magnitude with mass cancellation, against an exact integer
// sum; any order and any grouping into merged partial sums give the same bits.
TEST(ExactSum, RandomSumsEqualAnExactIntegerSumInAnyOrderAndGrouping) {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int> exponent(-30, 29);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> values;
        for (int i = 0; i < 2000; ++i) {
            const double v = std::ldexp(mantissa(rng), exponent(rng)) * (rng() % 2 ? 1 : -1);
            values.push_back(v);
            if (trial % 2) values.push_back(-v * 0.75);  // cancels all but a quarter
        }
        const double expected = IntegerReference(values, 82);
        ASSERT_EQ(Bits(SumOf(values)), Bits(expected)) << "trial " << trial;

        std::shuffle(values.begin(), values.end(), rng);
        const std::size_t groups = 1 + rng() % 7;
        std::vector<ExactSum> parts(groups);
        for (double v : values) parts[rng() % groups].Add(v);
        ExactSum total;
        for (std::size_t g = groups; g-- > 0;) total.Merge(parts[g]);
        EXPECT_EQ(Bits(total.Round()), Bits(expected)) << "trial " << trial << " in " << groups << " groups";
    }
}

// A value alone, and a value with a remainder far below its last bit (a sticky bit that must not
// change the rounding down, and a half that rounds to even), at every exponent: the kept bits of the
// sum lie at every offset within the limbs.
TEST(ExactSum, EveryExponentRoundsItsOwnBits) {
    std::mt19937_64 rng(777);
    for (int e = -1074; e <= 1023; ++e) {
        SCOPED_TRACE(e);
        const uint64_t fraction = rng() & ((uint64_t{1} << 52) - 1);
        const double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -52), e);
        if (!std::isfinite(v) || v == 0) continue;
        EXPECT_EQ(Bits(SumOf({v})), Bits(v));
        EXPECT_EQ(Bits(SumOf({-v})), Bits(-v));
        const double ulp = std::nextafter(v, kInf) - v;
        if (std::isfinite(ulp) && ulp / 4 > 0) {
            // a quarter ulp above rounds down; a half ulp above rounds to the even neighbour
            EXPECT_EQ(Bits(SumOf({v, ulp / 4})), Bits(v));
            const double even = (fraction & 1) ? std::nextafter(v, kInf) : v;
            if (std::isfinite(even)) {
                EXPECT_EQ(Bits(SumOf({ulp / 2, v})), Bits(even));
            }
        }
    }
}

// Many additions that load every limb close to its chunk size, past the interval at which carries
// are propagated, and merged accumulators each near that interval.
TEST(ExactSum, CarriesOverLongRunsAndMerges) {
    const double big = std::ldexp(static_cast<double>((uint64_t{1} << 53) - 1), -21);  // all mantissa bits set
    const double small = -std::ldexp(1.0, -40);
    const int n = 3 * ExactSum::kCarryInterval + 17;
    ExactSum a, b;
    for (int i = 0; i < n; ++i) {
        a.Add(big);
        a.Add(small);
    }
    for (int i = 0; i < ExactSum::kCarryInterval - 1; ++i) b.Add(big);
    const Int128 bigUnits =  // big in units of 2^-40
        static_cast<Int128>((uint64_t{1} << 53) - 1) << 19;
    const Int128 exactA = static_cast<Int128>(n) * (bigUnits - 1);
    EXPECT_EQ(Bits(a.Round()), Bits(std::ldexp(static_cast<double>(exactA), -40)));
    ExactSum c = b;
    c.Merge(b);
    c.Merge(a);
    const Int128 exactC = exactA + 2 * static_cast<Int128>(ExactSum::kCarryInterval - 1) * bigUnits;
    EXPECT_EQ(Bits(c.Round()), Bits(std::ldexp(static_cast<double>(exactC), -40)));
}
