/*
 * Hands out free entries of the grid table, frees the statistic grids it owns and keeps notes on
 * switched-off sections. NoteSwitchedOff has to come before NoteGridsOfSwitchedOff, which finds
 * its note by section name and otherwise stores nothing. SwitchedOff then looks a note up by
 * section, MakerSwitchedOff by a grid name, asking Makes of the notes in the order they were
 * added.
 */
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
    // Cleared so that a later call, such as the destructor's, does not free the same grids again.
    e.SumGrid = e.MinGrid = e.MaxGrid = e.VegetationGrid = e.CountGrid = nullptr;
}

bool SwitchedOffSection::Makes(const std::string& grid) const {
    for (const std::string& g : grids) {
        // The '#' needs at least one digit in its place: "ts#" matches "ts1" and "ts12", but
        // neither "ts" nor "tsx".
        if (!g.empty() && g.back() == '#') {
            const std::size_t stem = g.size() - 1;
            if (grid.size() > stem && grid.compare(0, stem, g, 0, stem) == 0 &&
                grid.find_first_not_of("0123456789", stem) == std::string::npos)
                return true;
        } else if (g == grid) {
            return true;
        }
    }
    return false;
}

std::string SwitchedOffSection::Text() const { return section + " is switched off (" + how + ")"; }

void GridRegistry::NoteSwitchedOff(const std::string& section, const std::string& how) {
    for (SwitchedOffSection& s : switchedOff_)
        if (s.section == section) {
            // Grids and hint of the earlier note stay as they are.
            s.how = how;
            return;
        }
    switchedOff_.push_back(SwitchedOffSection{section, how, {}, {}});
}

void GridRegistry::NoteGridsOfSwitchedOff(const std::string& section, const std::vector<std::string>& grids,
                                          const std::string& hint) {
    for (SwitchedOffSection& s : switchedOff_)
        if (s.section == section) {
            s.grids = grids;
            s.hint = hint;
        }
}

const SwitchedOffSection* GridRegistry::SwitchedOff(const std::string& section) const {
    // The pointer refers into the vector, so adding another section can invalidate it.
    for (const SwitchedOffSection& s : switchedOff_)
        if (s.section == section) return &s;
    return nullptr;
}

const SwitchedOffSection* GridRegistry::MakerSwitchedOff(const std::string& grid) const {
    for (const SwitchedOffSection& s : switchedOff_)
        if (s.Makes(grid)) return &s;
    return nullptr;
}
