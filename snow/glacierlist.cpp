// The glacier list on whole grids: building, rescanning, band assignment, growth into neighbouring
// cells, the yearly area change by elevation bands and the spreading of lost-area mass balance.
#include "snow/glacierlist.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/signals.h"

namespace teval::snow {

namespace {

// Turns the yearly mass balance of glaciers into changed glacier shares on the grids. Build and
// SetUp create the records; Balance then derives a new volume, from it an area, and from the area
// difference a number of cells that the elevation bands spread over margin cells, rebuilding the
// bands while a remainder is left. Bands hold pointers into the share and code grids, so a
// distribution writes straight into them and the arrays must stay in place. index_ maps a glacier
// code to a position in records_, which Append extends and may reallocate.
constexpr double kFirnFree = 0.0001;  // mm: a source cell below it counts as firn-free

// The four direct neighbours in the order up, right, down, left; false outside the grid.
bool Neighbour(const GlacierGrids& g, int r, int c, int k, int& nr, int& nc) {
    // Entries 4 to 7 are the diagonals, so a caller picks the neighbourhood by its loop limit: k <
    // 4 for direct neighbours, k < 8 for all eight.
    static const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
    static const int dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
    nr = r + dr[k];
    nc = c + dc[k];
    return nr >= 1 && nr <= g.nrows && nc >= 1 && nc <= g.ncols;
}

bool FirnFree(const GlacierGrids& g, int r, int c) { return !g.firnTotal || g.firnTotal[r][c] <= 0; }

// A cell next to a cell of another code (direct neighbours inside the grid).
bool BorderCell(const GlacierGrids& g, int r, int c) {
    // Neighbours outside the grid are skipped, so the grid edge alone does not make a cell a
    // border cell.
    for (int k = 0; k < 4; ++k) {
        int nr = 0, nc = 0;
        if (Neighbour(g, r, c, k, nr, nc) && g.codes[nr][nc] != g.codes[r][c]) return true;
    }
    return false;
}

std::string Number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

void GlacierList::Log(const std::string& text) {
    if (log_) *log_ << text << "[end-entry]";
}

// The pointer refers to an element of records_ and becomes invalid once Append makes the vector
// grow.
GlacierRecord* GlacierList::Find(int code) {
    const auto it = index_.find(code);
    return it == index_.end() ? nullptr : &records_[it->second];
}

// Call it only after Find returned null: a second record for the same code would redirect index_
// and leave the first one unreachable by code.
GlacierRecord& GlacierList::Append(int code, int subbasin) {
    index_[code] = records_.size();
    records_.emplace_back(code, subbasin, settings_);
    return records_.back();
}

// The first cell met in row order creates the record and fixes its subbasin; later cells are
// checked against it. Firn-free cells may widen the elevation range, whereas a cell with firn sets
// it only when it comes first.
void GlacierList::Build(const GlacierGrids& g) {
    Clear();
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double v = g.zone[r][c];
            if (v == g.nodata || !(g.codes[r][c] > 0)) continue;
            const int code = static_cast<int>(g.codes[r][c]);
            const int subbasin = static_cast<int>(v);
            GlacierRecord* rec = Find(code);
            if (!rec) rec = &Append(code, subbasin);
            if (rec->subbasin != subbasin)
                ThrowFatal(log_,
                           "\n\n=======================================\n!!!! ERROR !!!! \n\nglacier " +
                               std::to_string(code) + " is located in more than one subbasin:\nFirst cell was found in subbasin " +
                               std::to_string(rec->subbasin) + ",\nwhereas the cell in row " + std::to_string(r) +
                               " and col " + std::to_string(c) + " belongs to subbasin " + std::to_string(subbasin) +
                               ".\nPlease make sure that each single glacier belongs to one specific subbasin only.",
                           84);
            // a share without value adds no area (it would subtract the nodata value)
            rec->AddCell(!g.firnTotal || g.firnTotal[r][c] == 0, std::max(g.share[r][c], 0.0),
                         g.elevation[r][c], CellArea());
        }
}

void GlacierList::SetUp(const GlacierGrids& g) {
    for (GlacierRecord& rec : records_) {
        rec.VolumeFromArea();
        rec.oldVolume = rec.volume;
        // Raises small glaciers to the minimum: a reference volume at or below that of 0.0543 km2
        // gives an oldArea of 0.0543. It reads oldVolume, so the copy above has to come first.
        rec.OldAreaFromOldVolume();
        rec.BuildBands();
    }
    AssignCellsToBands(g, -1);
}

// Books newly added cells into the reference state, so that they do not appear as growth in the
// yearly change. With scaling 28.5, exponent 1.36, 100 m cells and share 1, an oldArea of 1 km2
// becomes 1.01, and both volumes rise by about 0.388. A record just appended has volume 0 and is
// left alone.
void GlacierList::VolumeCorrection(GlacierRecord& rec, double share) {
    if (!(rec.volume > 0)) return;
    const double a = rec.oldArea + share * CellArea() / 1e6;
    const double dv = rec.vaScaling * std::pow(std::max(a, 0.0), rec.vaExponent) - rec.oldVolume;
    rec.oldVolume += dv;
    rec.oldArea = a;
    rec.volume += dv;
}

// Adds the cells to the extents already in the records, so callers reset those first or the cells
// count twice. It also writes to the grids: cells without a record or a share receive the start
// share.
void GlacierList::Update(const GlacierGrids& g, int code, bool widen) {
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double v = g.zone[r][c];
            if (v == g.nodata) continue;
            const double f = g.codes[r][c];
            // Passes over cells that left a glacier, which Distribute marks with -9999; just -1
            // asks for a new code.
            if (f < -1) continue;
            const bool firnFree = g.firnTotal ? g.firnTotal[r][c] == 0 : true;
            if (!Find(static_cast<int>(f)) || f == -1) {
                int newCode = static_cast<int>(f);
                if (f == -1) {
                    newCode = 0;
                    // Direct neighbours are tried before diagonal ones. Codes are written during
                    // the scan, so of two adjacent -1 cells without a coded neighbour the first
                    // opens a new glacier and the second joins it.
                    for (int k = 0; k < 8 && newCode == 0; ++k) {
                        int nr = 0, nc = 0;
                        if (Neighbour(g, r, c, k, nr, nc) && g.codes[nr][nc] > 0 && g.zone[nr][nc] == v)
                            newCode = static_cast<int>(g.codes[nr][nc]);
                    }
                    if (newCode == 0) {
                        int largest = 0;
                        for (const auto& entry : index_) largest = std::max(largest, entry.first);
                        newCode = largest + 1;
                    }
                    g.codes[r][c] = newCode;
                }
                // With equal old and new codes, SpreadLostMassBalance does not treat the cell as
                // having changed its glacier.
                g.codesOld[r][c] = newCode;
                g.share[r][c] = relSizeNewGlacier_;
                GlacierRecord* rec = Find(newCode);
                if (!rec) rec = &Append(newCode, static_cast<int>(v));
                VolumeCorrection(*rec, relSizeNewGlacier_);
                rec->AddCell(firnFree, relSizeNewGlacier_, g.elevation[r][c], CellArea());
                continue;
            }
            const int cellCode = static_cast<int>(f);
            // Stands after the branch for new cells, so these are registered even when the scan is
            // limited to one code.
            if (code >= 0 && code != cellCode) continue;
            GlacierRecord& rec = *Find(cellCode);
            if (g.share[r][c] != g.nodata) {
                rec.AddCell(widen, g.share[r][c], g.elevation[r][c], CellArea());
            } else {
                g.codesOld[r][c] = cellCode;
                g.share[r][c] = relSizeNewGlacier_;
                rec.AddCell(widen, relSizeNewGlacier_, g.elevation[r][c], CellArea());
                VolumeCorrection(rec, relSizeNewGlacier_);
            }
        }
}

// A negative code selects all glaciers. The bands must have been built before, since a record
// without bands takes no cell.
void GlacierList::AssignCellsToBands(const GlacierGrids& g, int code) {
    auto selected = [&](int c) { return code < 0 || c == code; };
    for (GlacierRecord& rec : records_)
        if (selected(rec.code)) rec.ClearBands();
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (g.zone[r][c] == g.nodata || !(g.share[r][c] > 0) || !(g.codes[r][c] > 0) || !FirnFree(g, r, c))
                continue;
            // Fully covered interior cells stay out, which makes a glacier gain and lose area at
            // its margin or in partly covered cells.
            if (!BorderCell(g, r, c) && !(g.share[r][c] < 1)) continue;
            const int cellCode = static_cast<int>(g.codes[r][c]);
            GlacierRecord* rec = Find(cellCode);
            if (rec && selected(cellCode)) rec->AssignCellToBand(&g.share[r][c], &g.codes[r][c], g.elevation[r][c]);
        }
    // Second try for glaciers left without a cell: firn no longer matters and share 0 is accepted.
    // This can pick up the ring of share-0 cells that GrowIntoNeighbours has just added.
    for (GlacierRecord& rec : records_) {
        if (!selected(rec.code) || rec.assignedCells != 0 || rec.code <= 0) continue;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                if (g.zone[r][c] == g.nodata || g.codes[r][c] != rec.code) continue;
                const double s = g.share[r][c];
                if (BorderCell(g, r, c) || (s >= 0 && s < 1))
                    rec.AssignCellToBand(&g.share[r][c], &g.codes[r][c], g.elevation[r][c]);
            }
    }
}

void GlacierList::GrowIntoNeighbours(const GlacierGrids& g, int code) {
    GlacierRecord* rec = Find(code);
    if (!rec) return;
    rec->ClearBands();
    // the first direct neighbour of the same subbasin fully covered by the glacier
    auto source = [&](int r, int c, int& sr, int& sc) {
        // Taken cells get share 0 and so cannot serve as a source themselves: one call grows the
        // glacier by at most one ring, for example four cells around a single full one.
        for (int k = 0; k < 4; ++k) {
            int nr = 0, nc = 0;
            if (Neighbour(g, r, c, k, nr, nc) && g.zone[nr][nc] == g.zone[r][c] && g.share[nr][nc] == 1 &&
                g.codes[nr][nc] == code) {
                sr = nr;
                sc = nc;
                return true;
            }
        }
        return false;
    };
    auto firnOf = [&](int r, int c) { return g.firnTotal ? g.firnTotal[r][c] : 0.0; };
    auto take = [&](int r, int c, bool withFirn, double t) {
        g.share[r][c] = 0;
        g.codes[r][c] = code;
        if (g.firnTotal) g.firnTotal[r][c] = withFirn ? t : 0.0;
        if (g.firn) {
            double* levels = g.firn[r][c];
            levels[0] = withFirn ? t : 0.0;
            // Level 0 holds the total and the others equal parts of it: 300 mm over 3 levels gives
            // 100 mm each. The source cell keeps its firn.
            for (int k = 1; k <= g.firnLevels; ++k) levels[k] = withFirn && g.firnLevels > 0 ? t / g.firnLevels : 0.0;
        }
        rec->AssignCellToBand(&g.share[r][c], &g.codes[r][c], g.elevation[r][c]);
    };
    // pass kind: 0 A, 1 B, 2 C, 3 D; returns the cells taken
    auto pass = [&](int kind) {
        long taken = 0;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                if (g.zone[r][c] == g.nodata) continue;
                const double s = g.share[r][c];
                const double f = g.codes[r][c];
                // A takes cells without a code and with share exactly 0, B drops the condition on
                // the code, C and D repeat both but also accept negative shares such as nodata. A
                // and C need a firn-free source, B and D copy its firn.
                const bool candidate = kind == 0 ? (f < 0 && s == 0)
                                       : kind == 1 ? s == 0
                                       : kind == 2 ? (f < 0 && !(s > 0))
                                                   : !(s > 0);
                int sr = 0, sc = 0;
                if (!candidate || !source(r, c, sr, sc)) continue;
                const bool firnFreeSource = firnOf(sr, sc) < kFirnFree;
                const bool withFirn = kind == 1 || kind == 3;
                if (!withFirn && !firnFreeSource) continue;
                take(r, c, withFirn, firnOf(sr, sc));
                ++taken;
            }
        return taken;
    };
    pass(0);
    long takenB = 0;
    // The later passes depend on assignedCells, not on the cells taken: a record without bands
    // takes cells but assigns none, and then D still runs after B.
    if (rec->assignedCells == 0) takenB = pass(1);
    if (rec->assignedCells == 0 && takenB == 0) pass(2);
    if (rec->assignedCells == 0) pass(3);
}

// Works with the position k instead of a reference because Update may append records and move the
// vector.
void GlacierList::Rebuild(const GlacierGrids& g, std::size_t k, double rest) {
    const int code = records_[k].code;
    records_[k].ResetExtent();
    if (rest <= 0) {
        Log("DEBUG: shrinking the glacier...");
    } else {
        Log("DEBUG: growing the glacier...");
        GrowIntoNeighbours(g, code);
    }
    if (dynamic_) Update(g, code, false);
    // 10000 is the value left by ResetExtent, so the scan has added no cell to this glacier.
    if (records_[k].lowestElevation == 10000) {
        records_[k].ResetExtent();
        if (dynamic_) Update(g, code, true);
    }
    records_[k].BuildBands();
    AssignCellsToBands(g, code);
}

void GlacierList::Balance(const GlacierGrids& g) {
    for (GlacierRecord& rec : records_) {
        rec.ResetExtent();
        // Starts again from the reference volume, so that only the mass balance difference added
        // below, and corrections for new cells, change it.
        rec.volume = rec.oldVolume;
    }
    Update(g, -1, false);
    for (std::size_t k = 0; k < records_.size(); ++k) {
        if (records_[k].lowestElevation == 10000) {
            records_[k].ResetExtent();
            if (dynamic_) Update(g, records_[k].code, true);
        }
        records_[k].BuildBands();
    }
    AssignCellsToBands(g, -1);
    // For a 100 m cell this is 0.01 km2: a mass balance difference of 850 mm with share 0.5 is
    // 1000 mm of ice, thus 0.5 m over the cell and 0.005 in 10^6 m3.
    const double cellKm2 = CellArea() / 1e6;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (g.zone[r][c] == g.nodata || !(g.share[r][c] >= 0) || !(g.codes[r][c] >= 0)) continue;
            GlacierRecord* rec = Find(static_cast<int>(g.codes[r][c]));
            if (!rec) continue;
            // mm w.e. to m of ice, times the glacierized part of the cell: 10^6 m3
            rec->volume += (g.massBalance[r][c] - g.oldMassBalance[r][c]) / kIceDensityRatio * g.share[r][c] / 1000 *
                           cellKm2;
        }
    Log("DEBUG: Glacierbalance\n");
    for (std::size_t k = 0; k < records_.size(); ++k) {
        {
            GlacierRecord& rec = records_[k];
            rec.AreaFromVolume();
            // Negative for shrinking: from 1.00 to 0.97 km2 with 100 m cells gives -3 cells.
            rec.ComputeCellsToAdd();
            if (rec.cellsToAdd != 0) rec.CountChangeableCells(rec.cellsToAdd);
            Log("DEBUG: Glacier:\t" + std::to_string(k) + "\nOld Volume:\t" + Number(rec.oldVolume) +
                "\nNew Volume:\t" + Number(rec.volume) + "\nOld Area:\t" + Number(rec.oldArea) + "\nNew Area:\t" +
                Number(rec.area) + "\n");
        }
        double rest = records_[k].cellsToAdd;
        for (int p = 0; p < kGlacierPasses; ++p) {
            teval::StopIfTerminatedTwice(log_);
            if (std::fabs(rest) <= kPlacedTolerance) break;
            GlacierRecord& rec = records_[k];
            const long changeable = rec.bands.empty() ? 0 : rec.CountChangeableCells(rest);
            // Nothing can move in the wanted direction, so the bands are renewed with the
            // remainder unchanged; this uses up one of the passes.
            if (changeable < 1) {
                Rebuild(g, k, rest);
                continue;
            }
            // Amount per cell and visit. Two bands with 3 and 2 changeable cells and no extra
            // weight give a weight sum of 2 * 3 + 1 * 2 = 8, so a rest of -4 yields -0.5. The
            // cycle then places -1.5 in its first sweep and -2.5 in its second.
            const double u = rec.CellsPerWeightUnit(p != 0, rest);
            Log("DEBUG: number of cells to add: \t" + Number(rest) + "\nnumber of changeable cells: \t" +
                std::to_string(changeable) + "\nfraction of cells to add per iteration: \t" + Number(u));
            rest = rec.DistributionCycle(u);
            teval::StopIfTerminatedTwice(log_);
            // Cells that became full or empty take no more, so the remainder needs a new margin;
            // its sign decides whether the glacier first grows into neighbours.
            if (std::fabs(rest) > kPlacedTolerance) Rebuild(g, k, rest);
        }
        if (std::fabs(rest) > kPlacedTolerance)
            Log("WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
                "add glacier areas for glacier" +
                std::to_string(k) + "\n-----------------------------\n");
        Log("DEBUG: ---------------------------------\n\n");
        GlacierRecord& rec = records_[k];
        // Becomes the reference for the next call. If a Rebuild rescanned the glacier, area is the
        // sum counted from the shares then, no longer the value from the volume-area relation.
        rec.oldArea = rec.area;
        rec.oldVolume = rec.volume;
    }
}

// Must run once per area change, while sharesOld and codesOld still hold the state before it: the
// mean is added to massBalance in place, so a second call would add again.
void GlacierList::SpreadLostMassBalance(const GlacierGrids& g, int code) {
    auto selected = [&](double f) -> GlacierRecord* {
        // Turns away negative codes such as -9999, so cells that left a glacier receive nothing in
        // the last loop.
        if (!(f >= 0)) return nullptr;
        GlacierRecord* rec = Find(static_cast<int>(f));
        return rec && (code < 0 || rec->code == code) ? rec : nullptr;
    };
    for (GlacierRecord& rec : records_)
        if (code < 0 || rec.code == code) rec.lostAreaMassBalance = rec.oldShareSum = rec.shareSum = 0;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (g.zone[r][c] == g.nodata) continue;
            if (GlacierRecord* rec = selected(g.codesOld[r][c])) {
                const double mb = g.massBalance[r][c];
                // A cell that changed its code loses its whole old share, otherwise the decrease
                // counts: from 0.8 to 0.5 at -200 mm contributes -60. A grown cell contributes
                // with the opposite sign.
                if (g.codes[r][c] != g.codesOld[r][c])
                    rec->lostAreaMassBalance += mb * g.sharesOld[r][c];
                else
                    rec->lostAreaMassBalance += (g.sharesOld[r][c] - g.share[r][c]) * mb;
                rec->oldShareSum += g.sharesOld[r][c];
            }
            if (GlacierRecord* rec = selected(g.codes[r][c])) rec->shareSum += g.share[r][c];
        }
    // Dividing by the present share sum keeps the total: -60 over a sum of 10 adds -6 to the
    // glacier's cells, which weighted by their shares gives -60 again. Without remaining share
    // nothing is spread.
    for (GlacierRecord& rec : records_)
        if (code < 0 || rec.code == code)
            rec.meanLostAreaMassBalance = rec.shareSum > 0 ? rec.lostAreaMassBalance / rec.shareSum : 0.0;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (g.zone[r][c] == g.nodata) continue;
            if (GlacierRecord* rec = selected(g.codes[r][c])) g.massBalance[r][c] += rec->meanLostAreaMassBalance;
        }
}

}  // namespace teval::snow
