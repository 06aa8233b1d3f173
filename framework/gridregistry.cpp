#include "framework/gridregistry.h"

#include "framework/memory_handling.h"

GridRegistry::~GridRegistry() {
    for (int i = 0; i < size(); ++i) FreeOwnedGrids(i);
}

int GridRegistry::FindFreeIndex() const {
    for (int i = 1; i < kRegistryFull; ++i)
        if (entries_[static_cast<std::size_t>(i)].IsFree()) return i;
    return kRegistryFull;
}

void GridRegistry::FreeOwnedGrids(int i) {
    GridRegistryEntry& e = (*this)[i];
    teval::memory::FreeGrid(e.SumGrid);
    teval::memory::FreeGrid(e.MinGrid);
    teval::memory::FreeGrid(e.MaxGrid);
    teval::memory::FreeGrid(e.VegetationGrid);
    teval::memory::FreeGrid(e.CountGrid);
    e.SumGrid = e.MinGrid = e.MaxGrid = e.VegetationGrid = e.CountGrid = nullptr;
}
