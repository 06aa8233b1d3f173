// Division of the model domain among the processes: the "MPIRegions", "MPIHelper" and "MPIHalo"
// grids, the row window, the cell counts and the river links. This is the one-process form:
// every domain cell belongs to process 0.
#include <algorithm>
#include <cmath>

#include "setup/defltuzr.h"

void defaultini::DecomposeDomain() {
    if (ProcessCount > 1) {
        // the division among several processes comes with the distributed build
        ThrowFatal(msg,
                   "the division of the model domain among " + std::to_string(ProcessCount) +
                       " processes is not part of this build yet",
                   errcode::NonCodeException);
    }
    const int count = ProcessCount;
    SetRowWindow(1, nrows);
    CellCounts.assign(static_cast<std::size_t>(count) + 1, 0);
    HaloSend.clear();
    HaloReceive.clear();
    RiverLinks.clear();
    LinkCellsToSend.clear();
    LinkCellsToReceive.clear();

    // the three grids, each at an entry found free
    double** grids[3] = {nullptr, nullptr, nullptr};
    const char* const names[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
    const double fill[3] = {nodata, 0.0, nodata};
    for (int k = 0; k < 3; ++k) {
        const int index = FindFreeGridIndex();
        if (index >= kRegistryFull)
            ThrowFatal(msg,
                       "when trying to create MPI-Regions: no free grid found in memory (at position " +
                           std::to_string(index) + ")",
                       errcode::RegistryFull);
        grids[k] = RegisterOwnedGrid(index, "", names[k], 0, 1, nrows);
        FillGrid(grids[k], 1, nrows, fill[k]);
    }
    double** regions = grids[0];
    double** helper = grids[1];
    double** halo = grids[2];
    double** zone = (*Registry)[1].Grid;
    double** elevation = (*Registry)[2].Grid;

    // river-link mode: with one process, whenever a "river_links" grid is registered
    const int linkIndex = FindDeclaredGridIndex("river_links");
    double** links = linkIndex > 0 ? (*Registry)[linkIndex].Grid : nullptr;

    int64_t regular = 0;
    int64_t unusable = 0;  // link values that are no link id: regular cells
    std::vector<RiverLinkCell> riverCells;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!(zone[r][c] > nodata)) continue;
            if (links && links[r][c] > 0 && !(links[r][c] < 2147483648.0)) {
                if (unusable++ == 0 && msg)
                    *msg << "WARNING: river_links: the value " << links[r][c] << " at row " << r << ", column " << c
                         << " is no link id; such cells are taken as cells without a river link"
                         << "[end-entry]";
                ++regular;
            } else if (links && links[r][c] > 0) {
                RiverLinkCell cell;
                cell.row = r;
                cell.column = c;
                cell.linkId = static_cast<int32_t>(links[r][c]);
                cell.elevation = elevation[r][c];
                riverCells.push_back(cell);
            } else {
                ++regular;
            }
        }
    }
    std::stable_sort(riverCells.begin(), riverCells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
        if (a.linkId != b.linkId) return a.linkId < b.linkId;
        return a.elevation > b.elevation;
    });
    for (const RiverLinkCell& cell : riverCells) {
        if (RiverLinks.empty() || RiverLinks.back().linkId != cell.linkId) RiverLinks.emplace_back(cell.linkId, 0);
        RiverLinks.back().AddCell(cell);
    }
    std::stable_sort(RiverLinks.begin(), RiverLinks.end(),
                     [](const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; });
    const int64_t riverCount = static_cast<int64_t>(riverCells.size());
    if (msg)
        *msg << "MPI regular cells: " << static_cast<long long>(regular)
             << "\nMPI river cells: " << static_cast<long long>(riverCount) << "[end-entry]";

    // quotas: the one process takes every cell and every link
    const int64_t total = regular + riverCount;
    int64_t quota = total;
    int64_t linkCells = 0;
    std::size_t taken = 0;
    for (; taken < RiverLinks.size(); ++taken) {
        RiverLink& link = RiverLinks[taken];
        if (taken > 0 && quota - link.cellCount <= 0) break;
        quota -= link.cellCount;
        linkCells += link.cellCount;
        if (quota <= 0) quota = 1;
    }
    // links left over stay with process 0 as well
    for (RiverLink& link : RiverLinks) {
        link.linkProcess = 0;
        for (RiverLinkCell& cell : link.GetCells()) cell.linkProcess = 0;
    }
    CellCounts[0] = quota;
    if (msg) {
        *msg << "MPI num cells: " << static_cast<long long>(quota) << " for instance: " << 0 << "[end-entry]";
        for (std::size_t k = 0; k < taken; ++k)
            *msg << " + link cells: " << RiverLinks[k].cellCount << " for river link " << RiverLinks[k].linkId
                 << "[end-entry]";
        if (linkCells > 0)
            *msg << "        total: " << static_cast<long long>(quota + linkCells) << " for instance " << 0
                 << "[end-entry]";
    }

    // the sweep: process 0 takes every remaining cell
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] > nodata) regions[r][c] = 0;
    for (RiverLink& link : RiverLinks) {
        int32_t position = 0;
        for (RiverLinkCell& cell : link.GetCells()) {
            cell.cellProcess = static_cast<int32_t>(regions[cell.row][cell.column]);
            cell.position = position++;
        }
    }
    for (const RiverLink& link : RiverLinks) {
        for (const RiverLinkCell& cell : link.Cells()) {
            if (cell.cellProcess != Rank) continue;
            if (LinkCellsToSend.size() <= static_cast<std::size_t>(link.linkProcess))
                LinkCellsToSend.resize(static_cast<std::size_t>(link.linkProcess) + 1);
            LinkCellsToSend[static_cast<std::size_t>(link.linkProcess)].push_back(cell);
        }
    }
    LinkCellsToReceive.assign(static_cast<std::size_t>(count), {});
    for (const RiverLink& link : RiverLinks)
        for (const RiverLinkCell& cell : link.Cells())
            if (cell.linkProcess == Rank)
                LinkCellsToReceive[static_cast<std::size_t>(cell.cellProcess)].push_back(cell);

    // "MPIHelper": runs of equal owners along each row; the leading run outside the domain is
    // counted in column 0, and no pair is written beyond the row
    for (int r = 1; r <= nrows; ++r) {
        double previous = nodata;
        int pair = 0;
        for (int c = 1; c <= ncols; ++c) {
            const double v = regions[r][c];
            if (v == previous) {
                if (pair == 0) {
                    helper[r][0] += 1;
                } else if (2 * pair <= ncols) {
                    helper[r][2 * pair] += 1;
                }
            } else {
                ++pair;
                if (2 * pair <= ncols) {
                    helper[r][2 * pair - 1] = v;
                    helper[r][2 * pair] = 1;
                }
                previous = v;
            }
        }
    }

    // "MPIHalo": cells next to own cells that another process owns
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double own = regions[r][c];
            if (own == nodata) continue;
            for (int i = std::max(1, r - 1); i <= std::min(nrows, r + 1); ++i)
                for (int j = std::max(1, c - 1); j <= std::min(ncols, c + 1); ++j)
                    if ((i != r || j != c) && regions[i][j] != nodata && regions[i][j] != own)
                        halo[i][j] = regions[i][j];
        }
    }

    // cell counts replace the quotas
    std::fill(CellCounts.begin(), CellCounts.end(), 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (regions[r][c] != nodata) {
                const int p = static_cast<int>(regions[r][c]);
                if (p >= 0 && p < count) ++CellCounts[static_cast<std::size_t>(p)];
            }

    // receive descriptors: runs of halo cells per row and peer (none with one process)
    for (int r = 1; r <= nrows; ++r) {
        bool previousHalo = false;
        for (int c = 1; c <= ncols; ++c) {
            const double h = halo[r][c];
            if (!(h >= 0)) {
                previousHalo = false;
                continue;
            }
            const int peer = static_cast<int>(h);
            if (previousHalo && regions[r][c - 1] == regions[r][c] && halo[r][c - 1] == h) {
                ++HaloReceive.back().count;
            } else if (!HaloReceive.empty() && HaloReceive.back().row == r && HaloReceive.back().peer == peer) {
                HaloReceive.back().count = c - HaloReceive.back().firstColumn + 1;
            } else {
                HaloReceive.push_back(HaloDescriptor{r, c, 1, peer});
            }
            previousHalo = true;
        }
    }

    MPIRegions = regions;
    MPIHelper = helper;
    MPIHalo = halo;
    ProcessCellCounts = &CellCounts;
    HaloSendDescriptors = &HaloSend;
    HaloReceiveDescriptors = &HaloReceive;
}
