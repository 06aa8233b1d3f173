#pragma once
// A bounded first-in-first-out store of whole grids of the model geometry with a cell mean over the
// grids held: the interception model keeps the air temperature of the last day in it.
#include <deque>

#include "framework/modelobject.h"

class GridStack : private modelobject {
public:
    // The grids pushed are made by matrix(firstRow, lastRow, 1, columnCount, rowCount).
    GridStack(int capacity, int firstRow, int lastRow, int rowCount, int columnCount);
    ~GridStack() override;
    GridStack(const GridStack&) = delete;
    GridStack& operator=(const GridStack&) = delete;

    // Takes the grid over; the oldest grid is released when more than the capacity are held.
    // Always 1.
    int Push(double** grid);
    // Mean of [row][column] over the grids held, oldest to newest; 0 when the store is empty.
    double CellMean(int row, int column) const;

    int Count() const { return count; }
    int Capacity() const { return capacity; }
    // The capacity that keeps the last day at a step of that many minutes with one push per clock
    // hour at most: 24 up to an hour, else the steps of a day, at least 1.
    static int CapacityForStep(double stepMinutes);
    // A grid of the store's geometry (for the caller to fill and push).
    double** NewGrid() { return matrix(firstRow, lastRow, 1, columnCount, rowCount); }
    // Pushes a grid that fill(grid) fills: once the store is full, the grid that would be released
    // is filled again instead of a new one made (the cells fill leaves keep its old values). Always 1.
    template <typename Fill>
    int PushFilled(Fill&& fill) {
        double** grid = nullptr;
        if (static_cast<int>(grids.size()) >= capacity) {
            grid = grids.front();
            grids.pop_front();
            count = static_cast<int>(grids.size());
        } else {
            grid = NewGrid();
        }
        try {
            fill(grid);
        } catch (...) {
            Release(grid);
            throw;
        }
        return Push(grid);
    }

private:
    void Release(double** grid) { FreeMatrix(grid, firstRow, lastRow, 1, columnCount, rowCount); }

    int count = 0;
    std::deque<double**> grids;  // oldest first
    int firstRow, lastRow, rowCount, columnCount;
    int capacity;
};
