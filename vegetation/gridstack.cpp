/*
 * Keeps a queue of whole grids, which it owns, and averages single cells over them. Push appends a
 * grid and releases the oldest once the capacity is exceeded; CellMean divides by the number held,
 * so it also serves while the queue is filling.
 */
#include "vegetation/gridstack.h"

GridStack::GridStack(int capacity_, int firstRow_, int lastRow_, int rowCount_, int columnCount_)
    : modelobject(), firstRow(firstRow_), lastRow(lastRow_), rowCount(rowCount_), columnCount(columnCount_),
      capacity(capacity_ < 1 ? 1 : capacity_) {}

GridStack::~GridStack() {
    while (!grids.empty()) {
        Release(grids.back());
        grids.pop_back();
        count = static_cast<int>(grids.size());
    }
}

int GridStack::CapacityForStep(double stepMinutes) {
    if (!(stepMinutes > 0)) return 1;
    // one push per clock hour below an hour: 24 pushes span the day, whatever the step
    if (stepMinutes <= 60) return 24;
    // The division is cut down: 1000 minutes give 1, 360 give 4, and steps beyond a day give 0,
    // raised to 1.
    const int n = static_cast<int>(1440.0 / stepMinutes);
    return n < 1 ? 1 : n;
}

int GridStack::Push(double** grid) {
    grids.push_back(grid);
    if (static_cast<int>(grids.size()) > capacity) {
        Release(grids.front());
        grids.pop_front();
    }
    count = static_cast<int>(grids.size());
    return 1;
}

double GridStack::CellMean(int row, int column) const {
    if (grids.empty()) return 0;
    double sum = 0;
    for (double** g : grids) sum += g[row][column];
    return sum / static_cast<double>(grids.size());
}
