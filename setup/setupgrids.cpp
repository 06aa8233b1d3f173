// Registry entries that the set-up declares, registers and owns.
#include <algorithm>

#include "setup/defltuzr.h"

// Returns 0 when nothing is found. From entry 2 on, the first one without a file name ends the
// search, so a name behind such a gap is not found.
int defaultini::FindDeclaredGridIndex(const std::string& name) const {
    if (!Registry) return 0;
    for (int i = 1; i < kRegistryFull; ++i) {
        const GridRegistryEntry& e = (*Registry)[i];
        if (i >= 2 && !e.FileName) return 0;
        if (e.Name && *e.Name == name) return i;
    }
    return 0;
}

int defaultini::TakeFreeEntry(const std::string& fullText) {
    const int index = FindFreeGridIndex();
    if (index >= kRegistryFull) ThrowFatal(msg, fullText, errcode::RegistryFull);
    return index;
}

// AdoptGrid calls this again for entries RegisterOwnedGrid already owns; the search keeps each
// index in the list once.
void defaultini::Own(int index) {
    if (std::find(OwnedEntries.begin(), OwnedEntries.end(), index) == OwnedEntries.end()) OwnedEntries.push_back(index);
}

// Takes over the grid even when it fails: on an exception it is freed here or left to the entry,
// so the caller must not free it.
void defaultini::AdoptGrid(int index, double** grid, int writeCode, int first, int last) {
    Own(index);
    GridRegistryEntry& e = (*Registry)[index];
    const std::string file = e.FileName.value_or(std::string());
    const std::string name = e.Name.value_or(std::string());
    try {
        RegisterGrid(index, file, grid, nullptr, 0, name, writeCode, first, last);
    } catch (...) {
        // once the entry holds the grid, the release of the entry frees it
        if (e.Grid != grid) FreeMatrix(grid, first, last, 1, ncols, nrows);
        throw;
    }
}

double** defaultini::RegisterOwnedGrid(int index, const std::string& file, const std::string& name, int writeCode,
                                       int first, int last) {
    Own(index);
    GridRegistryEntry& e = (*Registry)[index];
    // Set before AdoptGrid, which reads both texts back from the entry.
    e.FileName = file;
    e.Name = name;
    double** grid = matrix(first, last, 1, ncols, nrows);
    AdoptGrid(index, grid, writeCode, first, last);
    return grid;
}

// A dot counts only behind the last slash: with ".slp" as ending, "in/dem.asc" becomes
// "in/dem.slp", while "run.1/dem" keeps its whole path and gets endingWithoutDot.
std::string defaultini::DerivedFileName(const std::string& source, const std::string& ending,
                                        const std::string& endingWithoutDot) {
    const std::size_t slash = source.rfind('/');
    const std::size_t dot = source.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return source.substr(0, dot) + ending;
    return source + endingWithoutDot;
}

double** defaultini::CreateDerivedGrid(const std::string& name, const std::string& source, const std::string& ending,
                                       const std::string& endingWithoutDot, int first, int last, int& index,
                                       const std::string& fullText) {
    index = TakeFreeEntry(fullText);
    double** grid = RegisterOwnedGrid(index, DerivedFileName(source, ending, endingWithoutDot), name, 0, first, last);
    ++StandardGridCount;
    return grid;
}

// Columns run from 1 to ncols, so element 0 of a row is not touched; both row limits are included.
void defaultini::FillGrid(double** grid, int first, int last, double value) {
    for (int r = first; r <= last; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, value);
}

// Process 0 gets all rows, the others their own and one neighbouring row on each side where the
// grid has one: rows 11 to 20 of 100 give 10 to 21, rows 1 to 10 give 1 to 11.
void defaultini::GridWindow(int& first, int& last) const {
    first = 1;
    last = nrows;
    if (Rank != 0) {
        first = FirstRow > 1 ? FirstRow - 1 : FirstRow;
        last = LastRow < nrows ? LastRow + 1 : LastRow;
    }
}
