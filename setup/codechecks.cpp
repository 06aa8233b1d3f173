// Code checks of the soil, land-use and irrigation grids: every code met in the model domain must
// have a table entry; afterwards the grids hold table indices, so that every consumer reads
// table[(int) grid value].
#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/parallel.h"
#include "setup/defltuzr.h"
#include "tables/irrigation.h"

namespace par = teval::parallel;

namespace {

const char* const kRule = "-----------------------------------------------------------------------\n";

// The code a cell holds: its value cut to an integer. A value that no int can hold (NaN, infinite,
// beyond the int range) holds no code at all.
bool CodeOf(double v, long long& code) {
    // Both limits are open and lie one beyond the int range, as the cast cuts towards zero:
    // 2147483647.9 still gives 2147483647, while 2147483648 is refused. NaN fails the comparisons,
    // so the negated test keeps it away from the cast.
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return false;
    code = static_cast<long long>(v);
    return true;
}

}  // namespace

// Keeps the table's own order, so codes[i] belongs to entry i. Element 0 is a placeholder for the
// unused entry 0; loops over the result have to start at 1.
std::vector<int> defaultini::TableCodes(CodeGrid kind) const {
    std::vector<int> codes(1, 0);
    auto collect = [&](const auto& table) {
        for (std::size_t i = 1; i < table.size(); ++i) codes.push_back(table[i].code);
    };
    switch (kind) {
        case CodeGrid::Soil:
            collect(SoilTable);
            break;
        case CodeGrid::Landuse:
            collect(LanduseTable);
            break;
        case CodeGrid::Multilayer:
            collect(MultiLayerTable);
            break;
    }
    return codes;
}

// Works on rank 0 only, in two passes: the first refuses a grid with a code the table lacks, the
// second replaces codes by indices, so a failed check changes nothing. The grid must hold codes as
// read: with codes 2 and 1 at entries 1 and 2, a second run would turn the indices back into
// codes.
void defaultini::CheckGridCodes(int index, CodeGrid kind) {
    if (Rank == 0) {
        GridRegistryEntry& e = (*Registry)[index];
        double** grid = e.Grid;
        double** zone = (*Registry)[1].Grid;
        const std::string file = e.FileName.value_or(std::string());
        const std::string name = e.Name.value_or(std::string());
        const std::vector<int> codes = TableCodes(kind);
        const int count = static_cast<int>(codes.size()) - 1;
        const bool soil = kind == CodeGrid::Soil;
        if (msg)
            *msg << (soil ? "1.: checking soil type codes" : "1.: checking codes in land use grid") << "[end-entry]";

        // The placeholder is left out; otherwise a cell with code 0 would pass without a table
        // entry.
        const std::unordered_set<long long> known(codes.begin() + 1, codes.end());
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // Only cells whose zone value lies above nodata are checked; the replacement
                // further down runs over the whole grid and leaves a code without an entry as it
                // is.
                if (!(zone[r][c] > nodata)) continue;
                const double v = grid[r][c];
                long long code = 0;
                if (CodeOf(v, code) && known.count(code)) continue;
                if (msg) {
                    *msg << "FATAL: \n"
                         << kRule << (soil ? "soil type " : "land use ") << v
                         << (" in grid " + file + " (" + name + ")\n");
                    switch (kind) {
                        case CodeGrid::Soil:
                            *msg << "is not present in the control file \n";
                            break;
                        case CodeGrid::Landuse:
                            *msg << "is not present in the land use table in the control file \n";
                            break;
                        case CodeGrid::Multilayer:
                            *msg << "is not present in the multilayer-landuse-table in the control file \n";
                            break;
                    }
                    *msg << kRule << "\n"
                         << "[end-entry]";
                }
                throw ModelError(soil ? 32 : kind == CodeGrid::Landuse ? 31 : 311);
            }
        }
        if (msg)
            *msg << ((soil ? "2.:replacing soil type codes " : "2.:replacing codes in land use grid ") + file)
                 << "[end-entry]";
        // entry by entry, each matched against the codes as read (so entries in any order replace
        // correctly): a code takes the index of its last entry whose code differs from its index;
        // a code equal to its index stays, cut to that index
        std::unordered_map<long long, int> replacement;
        // Entries whose code equals their index go in first, so that another entry with the same
        // code overrides them: codes 5, 2, 2 give 5 -> 1 and 2 -> 3.
        for (int i = 1; i <= count; ++i)
            if (codes[static_cast<std::size_t>(i)] == i) replacement[i] = i;
        for (int i = 1; i <= count; ++i) {
            const int k = codes[static_cast<std::size_t>(i)];
            if (k == i) continue;
            if (msg)
                *msg << k << " replaced by " << i << " ..."
                     << "[end-entry]";
            replacement[k] = i;
        }
        if (replacement.empty()) return;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                long long code = 0;
                if (!CodeOf(grid[r][c], code)) continue;
                // Each cell is looked up once, by its old code, so an index just written is not
                // taken for a code again.
                const auto it = replacement.find(code);
                if (it != replacement.end()) grid[r][c] = it->second;
            }
        }
    }
}

// Checks all layer codes before it replaces any, so an unknown code throws while the entries are
// still unchanged. Landuse_Layers must hold codes on entry; afterwards it holds indices into
// LanduseTable, on the calling rank only.
void defaultini::CheckLayerCodes() {
    const int count = static_cast<int>(MultiLayerTable.size()) - 1;
    const int landuseCount = static_cast<int>(LanduseTable.size()) - 1;
    auto inLanduseTable = [&](int h) {
        for (int j = 1; j <= landuseCount; ++j)
            if (LanduseTable[static_cast<std::size_t>(j)].code == h) return true;
        return false;
    };
    for (int l = 1; l <= count; ++l) {
        const MultiLayerLanduseEntry& m = MultiLayerTable[static_cast<std::size_t>(l)];
        for (int i = 1; i <= m.LanduseLayerCount && i < static_cast<int>(m.Landuse_Layers.size()); ++i) {
            const int h = m.Landuse_Layers[static_cast<std::size_t>(i)];
            if (h > nodata) {
                if (inLanduseTable(h)) continue;
                if (msg)
                    *msg << "FATAL: \n"
                         << kRule << "Error: not all layer codes from landuse " << m.code
                         << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
                            "Here, code "
                         << h << " is missing.\n"
                         << kRule << "\n"
                         << "[end-entry]";
                throw ModelError(312);
            }
            // Reached only with h at or below nodata: such a value is accepted in every layer but
            // the first.
            if (i == 1) {
                if (msg)
                    *msg << "FATAL: \n\n"
                         << kRule
                         << "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry "
                            "(not 9999 or larger):\nHere, line "
                         << l << " contains " << h << " as first layer code.\n"
                         << kRule << "\n"
                         << "[end-entry]";
                throw ModelError(312);
            }
        }
    }
    // codes matched against the unchanged copy: entries in any order replace correctly
    for (int j = 1; j <= landuseCount; ++j) {
        const int v = LanduseTable[static_cast<std::size_t>(j)].code;
        // A code equal to its index needs no change. With duplicate codes the last entry whose
        // code differs from its index wins, as in CheckGridCodes.
        if (v == j) continue;
        for (int w = 1; w <= count; ++w) {
            MultiLayerLanduseEntry& m = MultiLayerTable[static_cast<std::size_t>(w)];
            const int layers = std::min<int>(m.LanduseLayerCount, static_cast<int>(m.LayerCodesAsRead.size()) - 1);
            for (int i = 1; i <= layers; ++i) {
                if (m.LayerCodesAsRead[static_cast<std::size_t>(i)] != v) continue;
                m.Landuse_Layers[static_cast<std::size_t>(i)] = j;
                if (msg)
                    *msg << "Code replacement in MultiLayer-Landuse " << w << ": changed Layer-Code #" << i << " from "
                         << v << " to " << j << "[end-entry]";
            }
        }
    }
}

// The codes are replaced on rank 0 alone, so the scatter has to come first; the halo is then
// exchanged from rows that already hold indices.
void defaultini::DistributeCheckedGrid(int index) {
    double** grid = (*Registry)[index].Grid;
    MPIScatterGrid(index, grid);
    ExchangeHalo(index, grid);
}

void defaultini::KeepCheckedBackup(int index) {
    // a non-persistent grid comes back from its backup: the backup must hold indices too
    GridRegistryEntry& e = (*Registry)[index];
    // Nothing to do without a backup. The copy must follow DistributeCheckedGrid, as before that
    // only rank 0 holds the replaced values.
    if (!e.BackupGrid || !e.Grid) return;
    for (int64_t r = e.StatFirstRow; r <= e.StatLastRow; ++r)
        for (int c = 1; c <= ncols; ++c) e.BackupGrid[r][c] = e.Grid[r][c];
}

// An index of 0 or below is passed over and leaves SoilCodeIndex untouched. The index is kept
// because CheckRereadCodes recognises the grid by it.
void defaultini::check_SOIL_Codes(int index) {
    if (index <= 0) return;
    check_SOIL_Codes_in_grid(index);
    SoilCodeIndex = index;
    KeepCheckedBackup(index);
}

void defaultini::check_landuse_Codes(int index) {
    if (index <= 0) return;
    check_landuse_Codes_in_grid(index);
    LanduseCodeIndex = index;
    KeepCheckedBackup(index);
}

// The remembered index alone does not get a re-read grid checked; CheckRereadCodes also asks for
// IrrigationOn.
void defaultini::check_irrig_Codes(int index) {
    if (index <= 0) return;
    check_irrig_Codes_in_grid(index);
    IrrigationCodeIndex = index;
    KeepCheckedBackup(index);
}

void defaultini::check_SOIL_Codes_in_grid(int index) {
    CheckGridCodes(index, CodeGrid::Soil);
    DistributeCheckedGrid(index);
}

// With a multilayer table the grid codes refer to that table and its layers to the land-use table;
// without one the grid refers to the land-use table directly. LanduseLayers[0] points at the
// registry's grid itself, so it sees the indices written afterwards.
void defaultini::check_landuse_Codes_in_grid(int index) {
    if (LanduseLayers.empty()) LanduseLayers.assign(1, nullptr);
    LanduseLayers[0] = (*Registry)[index].Grid;
    if (MultiLayerTable.empty()) {
        CheckGridCodes(index, CodeGrid::Landuse);
    } else {
        CheckGridCodes(index, CodeGrid::Multilayer);
        if (Rank == 0) CheckLayerCodes();
        // CheckLayerCodes changed the layers on rank 0 only, so they are broadcast; the vectors
        // need the same length on every rank.
        for (std::size_t l = 1; l < MultiLayerTable.size(); ++l) {
            std::vector<int>& layers = MultiLayerTable[l].Landuse_Layers;
            par::BroadcastInts(layers.data(), static_cast<int>(layers.size()));
        }
    }
    DistributeCheckedGrid(index);
}

void defaultini::check_irrig_Codes_in_grid(int index) {
    if (Rank == 0) {
        const GridRegistryEntry& e = (*Registry)[index];
        const std::string name = e.Name.value_or(std::string()), file = e.FileName.value_or(std::string());
        // The types without a cell come back as a list and become one warning; an empty text means
        // there is nothing to tell.
        const std::vector<int> unused =
            CheckIrrigationCodesInGrid(msg, IrrigationTable, e.Grid, (*Registry)[2].Grid, nrows, ncols, nodata, name, file);
        // told at the set-up only: a grid read again later may hold the codes by then
        const std::string warning = UnusedIrrigationTypesWarning(IrrigationTable, unused, name, file);
        if (!warning.empty() && msg) *msg << "WARNING: " + warning << "[end-entry]";
    }
    DistributeCheckedGrid(index);
}

// A grid read again holds codes once more and needs the same replacement before it can serve as a
// table index. Which check applies follows from the index remembered at set-up.
void defaultini::CheckRereadCodes(int index) {
    if (index <= 0) return;
    if (index == SoilCodeIndex) {
        CheckGridCodes(index, CodeGrid::Soil);
    } else if (index == LanduseCodeIndex) {
        // the layer codes were replaced at set-up and are not checked again
        CheckGridCodes(index, MultiLayerTable.empty() ? CodeGrid::Landuse : CodeGrid::Multilayer);
    } else if (index == IrrigationCodeIndex && IrrigationOn) {
        if (Rank == 0) {
            const GridRegistryEntry& e = (*Registry)[index];
            CheckIrrigationCodesInGrid(msg, IrrigationTable, e.Grid, (*Registry)[2].Grid, nrows, ncols, nodata,
                                       e.Name.value_or(std::string()), e.FileName.value_or(std::string()));
        }
    } else {
        // A grid that is none of the three, or the irrigation grid while irrigation is off, is
        // neither checked nor distributed here.
        return;
    }
    DistributeCheckedGrid(index);
}
