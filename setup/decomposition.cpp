// Division of the model domain among the processes: the "MPIRegions", "MPIHelper" and "MPIHalo"
// grids, the row window, the cell counts, the halo descriptors and the river links. Process 0
// decides; the others receive their rows of "MPIRegions" and derive the rest themselves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "setup/defltuzr.h"

namespace par = teval::parallel;

// Fills one row only, so the loop in MeasureSpeed can hand different rows to different threads
// without locking. Column indices start at 1, as in the matrices allocated there.
void SpeedTestLoad(double** a, double** b, double** c, int i) {
    for (int j = 1; j <= 1000; ++j) {
        a[i][j] = std::cos(static_cast<double>(i + j));
        b[i][j] = std::sin(static_cast<double>(i + j));
        c[i][j] = std::atan(std::sin(static_cast<double>(i + j)) * std::cos(static_cast<double>(i + j)));
    }
}

namespace {
// The relative time of this processor: the first number of "MpiSpeedFactor.dat", or the speed test.
// False when there is no usable file.
bool ReadSpeedFile(double& time) {
    std::ifstream in("MpiSpeedFactor.dat");
    if (!in) return false;
    std::string token;
    time = 0;  // a file that cannot be parsed gives 0
    // An empty or unparsable file still counts as present: the result is then 0 and no speed test
    // runs. DecomposeDomain later gives a time of 0 the raw weight 1.0.
    if (in >> token) {
        char* end = nullptr;
        const double v = std::strtod(token.c_str(), &end);
        // strtod leaves end at the start of the token when it finds no number. A token with
        // trailing text, such as 2.5s, still yields 2.5.
        if (end != token.c_str()) time = v;
    }
    return true;
}

// 32-byte broadcast record of a link cell.
void PackCell(const RiverLinkCell& cell, unsigned char* out) {
    // Bytes 0 to 23 hold the six integers and bytes 24 to 31 the elevation. UnpackCell reads them
    // back by position, so the order here and there must change together, along with the record
    // size of 32 used in the broadcast.
    const int32_t ints[6] = {cell.row, cell.column, cell.linkId, cell.cellProcess, cell.linkProcess, cell.position};
    std::memcpy(out, ints, 24);
    std::memcpy(out + 24, &cell.elevation, 8);
}
// Mirror of PackCell. The values are copied with memcpy because the byte buffer carries no
// alignment for integers or doubles.
RiverLinkCell UnpackCell(const unsigned char* in) {
    int32_t ints[6];
    std::memcpy(ints, in, 24);
    RiverLinkCell cell;
    cell.row = ints[0];
    cell.column = ints[1];
    cell.linkId = ints[2];
    cell.cellProcess = ints[3];
    cell.linkProcess = ints[4];
    cell.position = ints[5];
    std::memcpy(&cell.elevation, in + 24, 8);
    return cell;
}
}  // namespace

// Returns a time, so a smaller number means a faster process; DecomposeDomain turns it into a
// weight by taking the reciprocal. A number from the file replaces the test completely, so file
// values must be comparable between the processes.
double defaultini::MeasureSpeed() {
    double time = 0;
    if (ReadSpeedFile(time)) return time;
    double** m[3];
    for (double**& g : m) g = matrix(1, 1000, 1, 1000, 1000);
    for (int pass = 0; pass < 30; ++pass) {
        // The clock runs around the loop alone, which keeps allocation and release out of the
        // result. The 30 passes are summed, not averaged.
        const double t0 = par::WallTime();
#pragma omp parallel for schedule(runtime)
        for (int i = 1; i <= 1000; ++i) SpeedTestLoad(m[0], m[1], m[2], i);
        time += par::WallTime() - t0;
    }
    for (double** g : m) FreeMatrix(g, 1, 1000, 1, 1000, 1000);
    if (msg) *msg << "MPI wtime: " << time << "for instance: " << Rank << "[end-entry]";
    return time;
}

bool defaultini::RiverLinkModeFromControlFile() {
    // the fourth value of "[unsatzon_model]" (surface water interaction) 2 or more keeps links whole; with the
    // unsaturated zone off (first value 0) the other values need not be there
    ControlFileReader reader;
    if (!reader.Open(ControlFileName)) ThrowFatal(msg, "Error opening " + ControlFileName, errcode::ControlFileOpen);
    const std::string section = "[unsatzon_model]";
    std::string line;
    bool found = false;
    // Only the first word of a line is compared, so text after the section name does no harm. If
    // the section is never found, the method returns false without an error.
    while (!found && reader.ReadLine(line)) {
        std::istringstream words(line);
        std::string first;
        found = (words >> first) && first == section;
    }
    bool on = false;
    if (found) {
        int values[4] = {0, 0, 0, 0};
        // Takes one value from each non-empty line. For example, the values 1, 0, 0, 2 turn the
        // mode on, while 1, 0, 0, 1 leave it off. The end of the file or a line without a whole
        // number leaves read false and ends in the error below.
        for (int k = 0; k < 4; ++k) {
            bool read = false;
            while (reader.ReadLine(line)) {
                std::size_t at = line.find_first_not_of(" \t\r\f\v");
                if (at == std::string::npos) continue;  // empty lines are skipped
                read = WholeNumberValue(line.c_str() + at, values[k]) > 0;
                break;
            }
            if (!read) {
                reader.Close();
                ThrowControlFileError("looking for re-infiltration parameter in [unsatzon_model]", "");
            }
            // Stopping here keeps the remaining values at 0, so a section that ends after a first
            // value of 0 is accepted.
            if (k == 0 && values[0] == 0) break;
        }
        on = values[0] != 0 && values[3] >= 2;
    }
    if (!reader.Close()) ThrowFatal(msg, "error closing " + ControlFileName, 11);
    return on;
}

// Must be called by all processes together: broadcasts, sends and receives pair up by their order,
// so a communication step added or skipped on one process alone leaves the others waiting. The
// steps build on each other: weights, quotas, the cell sweep, river links, row windows, helper and
// halo grids, and finally the descriptors, which are derived from the halo grid.
void defaultini::DecomposeDomain() {
    const int count = ProcessCount;
    const bool distributed = count > 1;
    // Process 0 keeps this full window. The other processes narrow theirs once the first and last
    // rows have been broadcast.
    SetRowWindow(1, nrows);
    CellCounts.assign(static_cast<std::size_t>(count) + 1, 0);
    // The lists below are only appended to, so they must start empty or a second call would add to
    // the old entries.
    HaloSend.clear();
    HaloReceive.clear();
    RiverLinks.clear();
    LinkCellsToSend.clear();
    LinkCellsToReceive.clear();
    // rows are message tags
    if (distributed && nrows > par::TagUpperBound())
        ThrowFatal(msg,
                   "the grid has " + std::to_string(nrows) + " rows, more than the " +
                       std::to_string(par::TagUpperBound()) + " message tags of this MPI library",
                   errcode::NonCodeException);

    const char* const names[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
    // MPIHelper starts at 0 because its run lengths are counted up in place. In the other two
    // grids nodata marks a cell without a process.
    const double fill[3] = {nodata, 0.0, nodata};
    double** grids[3] = {nullptr, nullptr, nullptr};
    // Process 0 calls this at once for all rows, since it needs MPIRegions for the sweep. The
    // others can call it only after their row window is known.
    auto registerGrids = [&](int first, int last) {
        for (int k = 0; k < 3; ++k) {
            const int index = FindFreeGridIndex();
            if (index >= kRegistryFull)
                ThrowFatal(msg,
                           "when trying to create MPI-Regions: no free grid found in memory (at position " +
                               std::to_string(index) + ")",
                           errcode::RegistryFull);
            grids[k] = RegisterOwnedGrid(index, "", names[k], 0, first, last);
            FillGrid(grids[k], first, last, fill[k]);
        }
    };
    if (Rank == 0) registerGrids(1, nrows);

    // speed of every process -> performance weights (process 0)
    std::vector<double> weight(static_cast<std::size_t>(count), 1.0);
    if (distributed) {
        // Every process measures for itself. The time travels to process 0 with the sender's rank
        // as its tag, which matches the receive loop below.
        double time = MeasureSpeed();
        std::vector<double> times(static_cast<std::size_t>(count), 0.0);
        if (Rank != 0) {
            CheckSetupMessage(par::SendDoubles(&time, 1, 0, Rank), "sending the speed");
        } else {
            times[0] = time;
            for (int p = 1; p < count; ++p)
                CheckSetupMessage(par::RecvDoubles(&times[static_cast<std::size_t>(p)], 1, p, p), "receiving the speeds");
            double sum = 0;
            for (int p = 0; p < count; ++p) {
                if (msg) *msg << "received MPI wtime: " << times[p] << " for instance: " << p << "[end-entry]";
                // The weight is the reciprocal of the time, later divided by the sum. Times of 2
                // and 4 give 0.5 and 0.25, hence weights of 2/3 and 1/3. A time that is zero or
                // negative counts as 1.0 and avoids the division.
                const double x = times[p] > 0 ? 1.0 / times[p] : 1.0;
                weight[p] = x;
                sum += x;
            }
            for (int p = 0; p < count; ++p) {
                weight[p] /= sum;
                if (msg) *msg << "MPI performance weight: " << weight[p] << " for instance: " << p << "[end-entry]";
            }
        }
    }

    // A value of -1 means that the process has no row yet; the sweep tests for it to record the
    // first row.
    std::vector<int> firstRows(static_cast<std::size_t>(count), -1), lastRows(static_cast<std::size_t>(count), -1);
    int64_t regularCells = 0;
    if (Rank == 0) {
        double** regions = grids[0];
        double** zone = (*Registry)[1].Grid;
        double** elevation = (*Registry)[2].Grid;
        // river-link mode: with one process whenever a "river_links" grid is registered; with several
        // only when the unsaturated zone exchanges with the rivers
        const int linkIndex = FindDeclaredGridIndex("river_links");
        bool linkMode = linkIndex > 0;
        // The control file is read on process 0 alone; the others learn the outcome through the
        // broadcast links.
        if (distributed && linkMode) linkMode = RiverLinkModeFromControlFile();
        double** links = linkMode ? (*Registry)[linkIndex].Grid : nullptr;

        int64_t regular = 0;
        int64_t unusable = 0;  // link values that are no link id: regular cells
        std::vector<RiverLinkCell> riverCells;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // Written as a negated comparison so that a NaN zone counts as outside the domain
                // too. The sweep below repeats the same test, and the two must agree or the cell
                // counts no longer fit.
                if (!(zone[r][c] > nodata)) continue;
                // 2147483648 is 2 to the power 31, the first value that no longer fits the 32-bit
                // link id. Converting it would be undefined, so such a cell is counted as regular.
                // The sweep applies the same limit.
                if (links && links[r][c] > 0 && !(links[r][c] < 2147483648.0)) {
                    // The counter rises for each such cell, but only the first one is reported.
                    if (unusable++ == 0 && msg)
                        *msg << "WARNING: river_links: the value " << links[r][c] << " at row " << r << ", column "
                             << c << " is no link id; such cells are taken as cells without a river link"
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
        // Brings the cells of one link together, so the loop below only has to compare with the
        // last link. Within a link the highest cell comes first, and equal elevations keep their
        // row and column order.
        std::stable_sort(riverCells.begin(), riverCells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
            if (a.linkId != b.linkId) return a.linkId < b.linkId;
            return a.elevation > b.elevation;
        });
        for (const RiverLinkCell& cell : riverCells) {
            if (RiverLinks.empty() || RiverLinks.back().linkId != cell.linkId) RiverLinks.emplace_back(cell.linkId, 0);
            RiverLinks.back().AddCell(cell);
        }
        // Largest links first, so that they are handed out while the quotas are still untouched.
        // Links of equal size stay in ascending order of their id.
        std::stable_sort(RiverLinks.begin(), RiverLinks.end(),
                         [](const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; });
        const int64_t riverCount = static_cast<int64_t>(riverCells.size());
        if (msg)
            *msg << "MPI regular cells: " << static_cast<long long>(regular)
                 << "\nMPI river cells: " << static_cast<long long>(riverCount) << "[end-entry]";
        // every process needs a cell of its own: the sweep hands them out by regular cells
        regularCells = regular;

        // With fewer regular cells than processes nothing is assigned here; the check after the
        // broadcast then stops every process.
        if (regular >= count) {
            // quotas and links
            const int64_t total = regular + riverCount;
            std::size_t cursor = 0;
            int64_t given = 0;  // quotas and link cells of the processes before
            for (int p = 0; p < count; ++p) {
                // The share is rounded to the nearest whole number, with an exact half going down:
                // 2.5 becomes 2. The last process gets what is left, so rounding differences do
                // not add up to lost cells.
                int64_t quota = p < count - 1 ? static_cast<int64_t>(std::floor(weight[p] * static_cast<double>(total) + 0.4999))
                                              : total - given;
                if (cursor < RiverLinks.size()) {
                    bool first = true;
                    // The first link is taken even if it exceeds the quota; further links only
                    // while some quota remains. With 100 cells, weights 0.6 and 0.4 and links of
                    // 50 and 20 cells, process 0 has 60, takes the 50 and keeps 10, since 20 no
                    // longer fits. Process 1 has 40, takes the 20 and keeps 20. The quotas of 10
                    // and 20 match the 30 regular cells.
                    while (cursor < RiverLinks.size() && (first || quota - RiverLinks[cursor].cellCount > 0)) {
                        RiverLink& link = RiverLinks[cursor++];
                        first = false;
                        quota -= link.cellCount;
                        given += link.cellCount;
                        link.linkProcess = p;
                        for (RiverLinkCell& cell : link.GetCells()) cell.linkProcess = p;
                        if (quota <= 0) quota = 1;
                    }
                }
                if (quota < 1) quota = 1;  // a process without a quota would take every cell left
                given += p < count - 1 ? quota : 0;
                // Until the recount near the end, this holds the quota of regular cells, not the
                // number of cells the process really owns.
                CellCounts[static_cast<std::size_t>(p)] = quota;
                if (msg) {
                    *msg << "MPI num cells: " << static_cast<long long>(quota) << " for instance: " << p << "[end-entry]";
                    int64_t linkCells = 0;
                    for (std::size_t k = 0; k < cursor; ++k)
                        if (RiverLinks[k].linkProcess == p) {
                            *msg << " + link cells: " << RiverLinks[k].cellCount << " for river link "
                                 << RiverLinks[k].linkId << "[end-entry]";
                            linkCells += RiverLinks[k].cellCount;
                        }
                    if (linkCells > 0)
                        *msg << "        total: " << static_cast<long long>(quota + linkCells) << " for instance " << p
                             << "[end-entry]";
                }
            }

            // the sweep in row order, the highest process first; a process moves on when its quota is used
            // up or when only as many regular cells are left as processes below it still need
            int p = count - 1;
            int64_t quota = CellCounts[static_cast<std::size_t>(p)];
            int64_t regularLeft = regular;
            for (int r = 1; r <= nrows; ++r) {
                for (int c = 1; c <= ncols; ++c) {
                    if (!(zone[r][c] > nodata)) continue;
                    if (firstRows[p] < 0) firstRows[p] = r;
                    // A river cell belongs to the process whose strip it lies in, even when its
                    // link is handled by another one. That is why cellProcess and linkProcess can
                    // differ and link cells have to be exchanged.
                    regions[r][c] = p;
                    lastRows[p] = r;
                    const bool river = links && links[r][c] > 0 && links[r][c] < 2147483648.0;
                    // River cells were already charged against the quota when the links were
                    // handed out, so they must not use it up again.
                    if (river) continue;
                    --quota;
                    --regularLeft;
                    // The second condition reserves a regular cell for each lower process. With
                    // two processes, 5 regular cells and a quota of 10, process 1 stops after 4
                    // cells because one is left. Process 0 never moves on and takes the rest,
                    // whatever its quota.
                    if (p > 0 && (quota <= 0 || regularLeft <= p)) {
                        --p;
                        quota = CellCounts[static_cast<std::size_t>(p)];
                    }
                }
            }
            for (RiverLink& link : RiverLinks) {
                int32_t position = 0;
                for (RiverLinkCell& cell : link.GetCells()) {
                    // This has to wait for the sweep, because only then does MPIRegions tell who
                    // owns each cell. The position counts from 0 within each link.
                    cell.cellProcess = static_cast<int32_t>(regions[cell.row][cell.column]);
                    cell.position = position++;
                }
            }
        }
    }

    // all processes stop together when there are too few cells
    CheckSetupMessage(par::BroadcastInt64s(&regularCells, 1), "broadcasting the cell count");
    if (regularCells < count) {
        if (Rank == 0)
            ThrowFatal(msg,
                       "the model domain has " + std::to_string(regularCells) +
                           " cells outside river links, fewer than the " + std::to_string(count) +
                           " processes that share it",
                       errcode::NonCodeException);
        throw ModelError(errcode::NonCodeException);
    }

    // the links to every process
    int linkCount = static_cast<int>(RiverLinks.size());
    if (distributed) {
        CheckSetupMessage(par::BroadcastCheckedBytes(&linkCount, sizeof linkCount), "broadcasting the river links");
        if (msg) *msg << "After broadcasting numLinks: " << linkCount << " for instance: " << Rank << "[end-entry]";
        for (int k = 0; k < linkCount; ++k) {
            // The size goes ahead of the records, since the receivers must allocate their buffer
            // before the broadcast of the cells.
            int cells = Rank == 0 ? RiverLinks[static_cast<std::size_t>(k)].cellCount : 0;
            CheckSetupMessage(par::BroadcastCheckedBytes(&cells, sizeof cells), "broadcasting the river links");
            std::vector<unsigned char> records(static_cast<std::size_t>(cells) * 32);
            if (Rank == 0)
                for (int i = 0; i < cells; ++i)
                    PackCell(RiverLinks[static_cast<std::size_t>(k)].Cells()[static_cast<std::size_t>(i)],
                             &records[static_cast<std::size_t>(i) * 32]);
            CheckSetupMessage(par::BroadcastCheckedBytes(records.data(), records.size()), "broadcasting the river links");
            if (Rank != 0) {
                RiverLink link;
                for (int i = 0; i < cells; ++i) link.AddCell(UnpackCell(&records[static_cast<std::size_t>(i) * 32]));
                // The link's own fields are not sent; they are recovered from its first cell,
                // which exists only when the link is not empty.
                if (cells > 0) {
                    link.linkId = link.Cells().front().linkId;
                    link.linkProcess = link.Cells().front().linkProcess;
                }
                link.cellCount = cells;
                RiverLinks.push_back(std::move(link));
            }
        }
        par::Barrier();
    }
    for (const RiverLink& link : RiverLinks) {
        for (const RiverLinkCell& cell : link.Cells()) {
            if (cell.cellProcess != Rank) continue;
            // This list grows only as far as the highest link process needed, so it may have fewer
            // entries than there are processes. Check its size before indexing; LinkCellsToReceive
            // has an entry for each process.
            if (LinkCellsToSend.size() <= static_cast<std::size_t>(link.linkProcess))
                LinkCellsToSend.resize(static_cast<std::size_t>(link.linkProcess) + 1);
            LinkCellsToSend[static_cast<std::size_t>(link.linkProcess)].push_back(cell);
        }
    }
    // Sender and receiver both walk the links in the same broadcast order, so their lists for one
    // pair of processes line up entry by entry. Cells whose owner also handles the link appear in
    // both lists of that process.
    LinkCellsToReceive.assign(static_cast<std::size_t>(count), {});
    for (const RiverLink& link : RiverLinks)
        for (const RiverLinkCell& cell : link.Cells())
            if (cell.linkProcess == Rank && cell.cellProcess >= 0 && cell.cellProcess < count)
                LinkCellsToReceive[static_cast<std::size_t>(cell.cellProcess)].push_back(cell);

    // row windows
    int windowFirst = 1, windowLast = nrows;
    if (distributed) {
        par::Barrier();
        par::BroadcastInts(firstRows.data(), count);
        par::BroadcastInts(lastRows.data(), count);
        if (Rank != 0) {
            SetRowWindow(firstRows[Rank], lastRows[Rank]);
            // One extra row on each side holds the neighbours' cells, which the halo search reads
            // and marks. A strip of rows 5 to 9 in a grid of 20 rows gets the window 4 to 10; at
            // the grid's edge nothing is added.
            windowFirst = FirstRow > 1 ? FirstRow - 1 : FirstRow;
            windowLast = LastRow < nrows ? LastRow + 1 : LastRow;
            registerGrids(windowFirst, windowLast);
            // The row number is the tag. The data start at column 1, so column 0 is not
            // transferred.
            for (int r = windowFirst; r <= windowLast; ++r)
                CheckSetupMessage(par::RecvDoubles(grids[0][r] + 1, static_cast<std::size_t>(ncols), 0, r),
                                  "receiving the rows of MPIRegions");
        } else {
            for (int p = 1; p < count; ++p) {
                // Must give the same range as windowFirst and windowLast on the receiver;
                // otherwise a receive waits for a row that is never sent.
                const int lo = firstRows[p] > 1 ? firstRows[p] - 1 : firstRows[p];
                const int hi = lastRows[p] < nrows ? lastRows[p] + 1 : lastRows[p];
                for (int r = lo; r <= hi; ++r)
                    CheckSetupMessage(par::SendDoubles(grids[0][r] + 1, static_cast<std::size_t>(ncols), p, r),
                                      "sending the rows of MPIRegions");
            }
        }
    }
    double** regions = grids[0];
    double** helper = grids[1];
    double** halo = grids[2];
    // the rows this process walks: all on process 0, its own strip elsewhere
    const int ownFirst = Rank == 0 ? 1 : FirstRow;
    const int ownLast = Rank == 0 ? nrows : LastRow;

    // "MPIHelper"; no pair is written beyond the row (the strip operations report such rows)
    for (int r = ownFirst; r <= ownLast; ++r) {
        int pair = 0;
        if (Rank == 0) {
            // Starting from nodata lets leading nodata cells fall into the branch for pair 0.
            // Later nodata runs get a pair of their own.
            double previous = nodata;
            for (int c = 1; c <= ncols; ++c) {
                const double v = regions[r][c];
                if (v == previous) {
                    if (pair == 0) helper[r][0] += 1;
                    else if (2 * pair <= ncols) helper[r][2 * pair] += 1;
                } else {
                    ++pair;
                    previous = v;
                    if (2 * pair <= ncols) {
                        helper[r][2 * pair - 1] = v;
                        helper[r][2 * pair] = 1;
                    }
                }
            }
        } else {
            for (int c = 1; c <= ncols; ++c) {
                if (regions[r][c] != Rank) continue;
                if (c > 1 && regions[r][c - 1] == Rank) {
                    if (2 * pair <= ncols) helper[r][2 * pair] += 1;
                } else {
                    ++pair;
                    if (2 * pair <= ncols) {
                        helper[r][2 * pair - 1] = c;
                        helper[r][2 * pair] = 1;
                    }
                }
            }
        }
    }

    // "MPIHalo": cells next to own cells that another process owns
    for (int r = ownFirst; r <= ownLast; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double own = regions[r][c];
            // Process 0 walks all rows, but in a distributed run it too marks only the
            // surroundings of its own cells.
            if (own == nodata || (distributed && own != Rank)) continue;
            // Diagonal neighbours count as well. The marked cell may lie one row outside the
            // strip, which the widened window covers.
            for (int i = std::max(1, r - 1); i <= std::min(nrows, r + 1); ++i)
                for (int j = std::max(1, c - 1); j <= std::min(ncols, c + 1); ++j)
                    if ((i != r || j != c) && regions[i][j] != nodata && regions[i][j] != own) halo[i][j] = regions[i][j];
        }
    }

    // cell counts replace the quotas
    if (Rank == 0) {
        // Only process 0 holds the regions of all rows, so it counts for everyone and broadcasts
        // the result. Unlike the quotas, these counts include the river cells.
        std::fill(CellCounts.begin(), CellCounts.end(), 0);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (regions[r][c] != nodata) {
                    const int p = static_cast<int>(regions[r][c]);
                    if (p >= 0 && p < count) ++CellCounts[static_cast<std::size_t>(p)];
                }
    }
    CheckSetupMessage(par::BroadcastInt64s(CellCounts.data(), static_cast<std::size_t>(count)),
                      "broadcasting the cell counts");

    // receive descriptors: runs of halo cells per row and peer
    std::vector<int> perPeer(static_cast<std::size_t>(count), 0);
    // Covers the whole window, not just the own strip, because halo cells also lie in the border
    // rows.
    for (int r = windowFirst; r <= windowLast; ++r) {
        bool previousHalo = false;
        for (int c = 1; c <= ncols; ++c) {
            const double h = halo[r][c];
            if (!(h >= 0)) {
                previousHalo = false;
                continue;
            }
            const int peer = static_cast<int>(h);
            // previousHalo is reset at the start of each row, so column c - 1 exists here and the
            // list is not empty.
            if (previousHalo && regions[r][c - 1] == regions[r][c] && HaloReceive.back().peer == peer &&
                HaloReceive.back().row == r) {
                ++HaloReceive.back().count;
            } else if (!HaloReceive.empty() && HaloReceive.back().row == r && HaloReceive.back().peer == peer) {
                // Bridges a gap when the last descriptor has the same row and peer. Halo cells in
                // columns 3, 4 and 8 give one descriptor from column 3 with a count of 6, so a
                // descriptor can span cells that are not halo cells. A descriptor for another peer
                // in between starts a new one.
                HaloReceive.back().count = c - HaloReceive.back().firstColumn + 1;
            } else {
                HaloReceive.push_back(HaloDescriptor{r, c, 1, peer});
                ++perPeer[static_cast<std::size_t>(peer)];
            }
            previousHalo = true;
        }
    }

    // send descriptors: the twins of the peers' receive descriptors
    if (distributed) {
        // First round: each process tells every other how many descriptors will follow, so that
        // the second round can post exactly that many receives. The entry for the own rank stays
        // 0.
        std::vector<int> announced(static_cast<std::size_t>(count), 0);
        {
            par::RequestSet requests;
            std::vector<int> mine(2 * static_cast<std::size_t>(count)), theirs(2 * static_cast<std::size_t>(count));
            for (int p = 0; p < count; ++p) {
                if (p == Rank) continue;
                mine[2 * p] = p;
                mine[2 * p + 1] = perPeer[static_cast<std::size_t>(p)];
                CheckSetupMessage(requests.PostSendInts(&mine[2 * p], 2, p, 0), "sending the halo descriptors");
                CheckSetupMessage(requests.PostReceiveInts(&theirs[2 * p], 2, p, 0), "receiving the halo descriptors");
            }
            // Finishes the first round before the second one uses the same tag 0.
            CheckSetupMessage(requests.WaitAll(), "exchanging the halo descriptors");
            for (int p = 0; p < count; ++p)
                if (p != Rank) announced[static_cast<std::size_t>(p)] = theirs[2 * p + 1];
        }
        std::vector<HaloDescriptor> outgoing = HaloReceive;
        // Seen from the other side, this process is the partner to send to. The destination is
        // therefore taken from HaloReceive, which keeps the original peer.
        for (HaloDescriptor& d : outgoing) d.peer = Rank;
        std::vector<std::vector<HaloDescriptor>> incoming(static_cast<std::size_t>(count));
        par::RequestSet requests;
        // Sends four integers starting at the row, which relies on row, first column, count and
        // peer lying next to each other in HaloDescriptor. The outgoing list must stay unchanged
        // until WaitAll returns.
        for (std::size_t k = 0; k < outgoing.size(); ++k)
            CheckSetupMessage(requests.PostSendInts(&outgoing[k].row, 4, HaloReceive[k].peer, 0),
                              "sending the halo descriptors");
        for (int p = 0; p < count; ++p) {
            // Sized before the receives are posted, because they write straight into the elements
            // and a later resize could move them. Messages between two processes with the same tag
            // keep their order, so the descriptors arrive in the order of the sender's list.
            incoming[static_cast<std::size_t>(p)].resize(static_cast<std::size_t>(announced[static_cast<std::size_t>(p)]));
            for (HaloDescriptor& d : incoming[static_cast<std::size_t>(p)])
                CheckSetupMessage(requests.PostReceiveInts(&d.row, 4, p, 0), "receiving the halo descriptors");
        }
        CheckSetupMessage(requests.WaitAll(), "exchanging the halo descriptors");
        // Appending list by list orders the send descriptors by peer, from the lowest process up.
        for (const auto& list : incoming) HaloSend.insert(HaloSend.end(), list.begin(), list.end());
    }

    MPIRegions = regions;
    MPIHelper = helper;
    MPIHalo = halo;
    // These are pointers to the vectors, not copies, so later changes to the vectors show through
    // them.
    ProcessCellCounts = &CellCounts;
    HaloSendDescriptors = &HaloSend;
    HaloReceiveDescriptors = &HaloReceive;
}

// A return code of 0 means success; any other is reported with the operation, the rank and the
// library's error text. The operation should be worded to fit before "failed on process".
void defaultini::CheckSetupMessage(int rc, const std::string& operation) {
    if (rc != 0)
        ThrowFatal(msg, "MPI: " + operation + " failed on process " + std::to_string(Rank) + ": " + par::ErrorText(rc),
                   errcode::NonCodeException);
}
