/*
 * Exercises the allocation of two-dimensional grids and three-dimensional stacks of doubles. Both
 * are indexed by row and column from 1, carry an extra column 0, and have memory only for a window
 * of rows. The tests check the layout through the raw pointers, write values to see that blocks
 * start at zero and stay apart, and compare LiveMatrixCount before and after to see that nothing
 * is left over. Requests that are too large must end in a ModelError before any memory is kept.
 */
#include <gtest/gtest.h>

#include "framework/memory_handling.h"
#include "framework/memoryplan.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"
#include "tests/common/testsupport.h"

// The result is the smallest whole exponent, at least 0, whose power of two reaches x: 1024 gives
// 10, 1025 already 11.
TEST(MemoryHandling, ChunkExponent) {
    memory_handling m;
    struct Case {
        double x, e;
    } cases[] = {{-3, 0}, {0, 0}, {1, 0}, {1.5, 1}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}};
    for (const auto& c : cases) EXPECT_EQ(m.ChunkExponent(c.x), c.e) << c.x;
}

// The rows of a grid are spread over several chunks whose sizes add up to the window: 523 + 261 +
// 130 + 86 = 1000. With 1001 doubles, or 8008 bytes, to a row, 523 rows are the most that fit in
// 2^22 bytes and 261 the most in 2^21.
TEST(MemoryHandling, GridIsChunkedAndFreedExactly) {
    struct Case {
        int first, last, lastCol;
        std::vector<int> rows;
    } cases[] = {
        {1, 1000, 1000, {523, 261, 130, 86}},
        {1, 10, 10, {5, 2, 2, 1}},
        {1, 5000, 5000, {3354, 838, 419, 389}},
        {3, 3, 7, {1}},
    };
    for (const auto& c : cases) {
        memory_handling m;
        size_t live = memory_handling::LiveMatrixCount();
        // The last argument is the row count of the whole grid; passing the window's last row
        // means that no rows lie behind it.
        double** g = m.matrix(c.first, c.last, 1, c.lastCol, c.last);
        EXPECT_EQ(memory_handling::ChunkRows(g), c.rows);
        // zero-filled, column 0 present, rows outside the window null
        EXPECT_EQ(g[c.first][0], 0.0);
        EXPECT_EQ(g[c.last][c.lastCol], 0.0);
        if (c.first > 1) {
            EXPECT_EQ(g[c.first - 1], nullptr);
        }
        // rows are contiguous within a chunk
        if (c.rows[0] > 1) {
            // A row takes lastCol + 1 doubles because of column 0. The step holds only inside a
            // chunk, hence the condition that the first one has more than one row.
            EXPECT_EQ(g[c.first + 1], g[c.first] + c.lastCol + 1);
        }
        m.FreeMatrix(g, c.first, c.last, 1, c.lastCol, c.last);
        EXPECT_EQ(memory_handling::LiveMatrixCount(), live);
    }
}

TEST(MemoryHandling, WindowWithinALargerGrid) {
    memory_handling m;
    // Rows 4 to 6 of a grid of 10: the other row pointers exist and can be read, but lead to no
    // memory.
    double** g = m.matrix(4, 6, 1, 5, 10);
    for (int r : {1, 2, 3, 7, 8, 9, 10}) EXPECT_EQ(g[r], nullptr) << r;
    // Each cell gets a number of its own, so overlapping rows would show in the last cell, 6 * 10
    // + 5 = 65.
    for (int r = 4; r <= 6; ++r)
        for (int c = 0; c <= 5; ++c) g[r][c] = r * 10 + c;
    EXPECT_EQ(g[6][5], 65);
    m.FreeMatrix(g, 4, 6, 1, 5, 10);
    m.FreeMatrix(nullptr, 4, 6, 1, 5, 10);  // ignored
}

TEST(MemoryHandling, TooLongRowsAreRefused) {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    modelobject mo(cs.ds.get(), "x.ctl", 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr);
    // the smallest lastCol with (lastCol + 1) * 8 + 24 > 2147480000
    const std::size_t live = memory_handling::LiveMatrixCount();
    // 268434998 * 8 + 24 = 2147480008 is over the limit; one column fewer gives exactly
    // 2147480000, which is not.
    EXPECT_MODEL_ERROR(mo.matrix(1, 1, 1, 268434997, 1), 1);
    EXPECT_EQ(memory_handling::LiveMatrixCount(), live);
    EXPECT_EQ(cs.console.str(), "too long matrix rows\n");
    EXPECT_NE(cs.CloseAndRead().find("<line level=\"0\" description= \"too long matrix rows\"/>"), std::string::npos);
}

// A stack larger than the process may use fails at once, before any row is taken, and names the count
// that asked for it; so does a grid whose rows are too long.
TEST(MemoryHandling, TooLargeStacksAndGridsNameTheirCount) {
    // Supplies the table and count names that the messages are expected to end with.
    struct Ranges : teval::RangeTable {
        Ranges() : teval::RangeTable("[stack_model]", 17) {}
        teval::ValueRange levels{*this, "levels", "", teval::AtLeast(0)};
    } ranges;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    modelobject mo(cs.ds.get(), "x.ctl", 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr);
    const std::size_t live = memory_handling::LiveMatrixCount();
    // 1000 x 1000 cells of 1e8 levels: 8e14 bytes
    const double levels = 1e8;
    // On a machine that could use this much the request would not be refused, so the test stops
    // here.
    ASSERT_LT(teval::UsableMemory(), 1000.0 * 1000 * levels * sizeof(double));
    {
        // While this object lives, refusals name the count behind the request. The same call
        // without it, in the test above, prints only "too long matrix rows".
        teval::SizedBy sized(ranges.levels, levels);
        EXPECT_MODEL_ERROR(mo.Allocate3DMatrix(1, 1000, 1, 1000, static_cast<int>(levels), 1000), 1);
        EXPECT_MODEL_ERROR(mo.matrix(1, 1, 1, 268434997, 1), 1);
    }
    EXPECT_EQ(memory_handling::LiveMatrixCount(), live);
    const std::string console = cs.console.str();
    EXPECT_NE(console.find("memory allocation error (3) in 3_d_matrix(): asked for by [stack_model] levels = 100000000"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("too long matrix rows: asked for by [stack_model] levels = 100000000"), std::string::npos)
        << console;
}

TEST(MemoryHandling, StackLevelsOfACellAreAdjacent) {
    memory_handling m;
    // Rows 2 to 4 of 5, columns 1 to 6, levels 0 to 3, which makes 4 values per cell.
    double*** s = m.Allocate3DMatrix(2, 4, 1, 6, 3, 5);
    EXPECT_EQ(s[1], nullptr);
    EXPECT_EQ(s[5], nullptr);
    for (int r = 2; r <= 4; ++r) {
        EXPECT_EQ(s[r][0], s[r][1] - 4);  // column 0 holds the start of the row's block
        for (int c = 1; c <= 6; ++c) {
            // Column 6 has no right neighbour, so there the comparison is with itself.
            EXPECT_EQ(s[r][c] + 4, c < 6 ? s[r][c + 1] : s[r][c] + 4);
            for (int k = 0; k <= 3; ++k) EXPECT_EQ(s[r][c][k], 0.0);
        }
    }
    s[3][6][3] = 1.5;
    m.Free3DMatrix(s, 2, 4);
    m.Free3DMatrix(nullptr, 2, 4);
}

// Stacks small and large (the large ones zeroed by a team) start at 0 everywhere, also in memory that
// a freed stack left dirty.
TEST(MemoryHandling, StacksStartAtZeroInReusedMemory) {
    struct Case {
        int rows, cols, levels;
    } cases[] = {{3, 4, 2}, {100, 80, 20}, {7, 300, 40}, {1, 1, 70000}};
    memory_handling m;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols) + " x " + std::to_string(c.levels));
        // The first round leaves its stack full of 7.0 when freeing it; the second asks for the
        // same size and may get that memory back.
        for (int round = 0; round < 2; ++round) {
            double*** s = m.Allocate3DMatrix(1, c.rows, 1, c.cols, c.levels, c.rows);
            long nonZero = 0;
            for (int r = 1; r <= c.rows; ++r)
                for (int col = 0; col <= c.cols; ++col)
                    for (int k = 0; k <= c.levels; ++k) {
                        // Goes through the row as one flat array from its start, which also covers
                        // column 0, where the cell pointers are not usable as such.
                        if (s[r][0][static_cast<std::size_t>(col) * (c.levels + 1) + k] != 0.0) ++nonZero;
                        s[r][0][static_cast<std::size_t>(col) * (c.levels + 1) + k] = 7.0;
                    }
            EXPECT_EQ(nonZero, 0) << "round " << round;
            m.Free3DMatrix(s, 1, c.rows);
        }
    }
}

// Many grids and stacks alive at once (more than one region of blocks), freed in between and taken
// again with other sizes: each starts at zero and none shares memory with another.
TEST(MemoryHandling, LiveGridsAndStacksNeverShareMemory) {
    memory_handling m;
    struct Shape {
        int rows, cols, levels;  // levels 0: a grid
    } shapes[] = {{100, 80, 0}, {7, 5, 0}, {30, 40, 3}, {100, 80, 0}, {1, 1, 0}, {20, 300, 0}, {4, 100, 30}};
    struct Live {
        double** grid;
        double*** stack;
        Shape shape;
        double mark;
    };
    std::vector<Live> live;
    // Visits the cells of a grid or of a stack, whichever pointer is set; column 0 is left out.
    auto forEachValue = [](const Live& l, auto&& f) {
        for (int r = 1; r <= l.shape.rows; ++r)
            for (int c = 1; c <= l.shape.cols; ++c) {
                if (l.grid) f(l.grid[r][c]);
                for (int k = 0; l.stack && k <= l.shape.levels; ++k) f(l.stack[r][c][k]);
            }
    };
    // Checks that the new block is zero, then fills it with its own mark, so that a later block
    // sharing its memory would change a value that can be recognised.
    auto take = [&](const Shape& s, double mark) {
        Live l{nullptr, nullptr, s, mark};
        if (s.levels == 0)
            l.grid = m.matrix(1, s.rows, 1, s.cols, s.rows);
        else
            l.stack = m.Allocate3DMatrix(1, s.rows, 1, s.cols, s.levels, s.rows);
        long nonZero = 0;
        forEachValue(l, [&](double& v) {
            if (v != 0.0) ++nonZero;
            v = mark;
        });
        EXPECT_EQ(nonZero, 0) << "block " << mark;
        live.push_back(l);
    };
    auto give = [&](std::size_t i) {
        // A reference into the vector, so it must not be used after the erase.
        const Live& l = live[i];
        if (l.grid) m.FreeMatrix(l.grid, 1, l.shape.rows, 1, l.shape.cols, l.shape.rows);
        if (l.stack) m.Free3DMatrix(l.stack, 1, l.shape.rows);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    };
    double mark = 0;
    for (int i = 0; i < 700; ++i) take(shapes[i % 7], ++mark);  // about 40 MB
    // Goes backwards, because erasing an entry shifts only those behind it, which have been dealt
    // with.
    for (std::size_t i = live.size(); i-- > 0;)
        if (i % 3 == 0) give(i);
    // Steps of 5 through 7 shapes still reach each of them, but in another order (0, 5, 3, 1, 6,
    // 4, 2), so freed places are asked for with other sizes.
    for (int i = 0; i < 300; ++i) take(shapes[(i * 5) % 7], ++mark);
    for (const Live& l : live) {
        long wrong = 0;
        forEachValue(l, [&](double& v) { wrong += v != l.mark; });
        EXPECT_EQ(wrong, 0) << "block " << l.mark;
    }
    while (!live.empty()) give(live.size() - 1);
}
