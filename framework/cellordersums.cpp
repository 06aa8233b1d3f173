/*
 * Floating-point sums depend on the order of the additions, so with several processes Add only
 * buffers each value, and Finish gathers the buffers, orders the values by cell and adds them on
 * process 0. With one process Add sums directly and Finish has nothing left to do.
 */
#include "framework/cellordersums.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "framework/cellorder.h"
#include "framework/parallel.h"

namespace teval::parallel {

namespace {
constexpr std::size_t kWidth = 4;
}

CellOrderSums::CellOrderSums(std::size_t slots) : sums_(slots, 0.0), gather_(Size() > 1) {}

void CellOrderSums::Add(int row, int col, std::size_t slot, double value) {
    if (!gather_) {
        sums_.at(slot) += value;
        return;
    }
    cells_.push_back(row);
    cells_.push_back(col);
    cells_.push_back(static_cast<double>(slot));
    cells_.push_back(value);
}

int CellOrderSums::Finish(bool toAll) {
    if (!gather_) return 0;
    std::vector<double> all;
    int rc = GatherDoubles(cells_.data(), cells_.size(), all);
    cells_.clear();
    if (rc != 0) return rc;
    if (Rank() == 0) {
        const std::size_t count = all.size() / kWidth;
        std::vector<std::size_t> order;
        if (!CellOrder(
                count, [&](std::size_t i) { return std::pair<double, double>(all[i * kWidth], all[i * kWidth + 1]); },
                order)) {
            // CellOrder leaves order empty when the values already stand sorted; without these
            // indices the loop below would add nothing.
            order.resize(count);
            for (std::size_t i = 0; i < count; ++i) order[i] = i;
        }
        for (std::size_t i : order) {
            const double* v = &all[i * kWidth];
            const auto slot = static_cast<std::size_t>(v[2]);
            if (slot < sums_.size()) sums_[slot] += v[3];
        }
    }
    if (toAll) {
        // The broadcast takes an int count, so long sums go in blocks of at most 1073741823
        // values.
        for (std::size_t at = 0; at < sums_.size(); at += INT_MAX / 2) {
            const std::size_t n = std::min<std::size_t>(sums_.size() - at, INT_MAX / 2);
            BroadcastDoubles(sums_.data() + at, static_cast<int>(n), 0);
        }
    }
    return 0;
}

}  // namespace teval::parallel
