// Tracer statistics of a sub-model and the concentration formulas of the transported substances.
#include <cmath>
#include <cstdio>

#include "submodel/teilmod.h"
#include "setup/tracerini.h"

// Weighted by volume: 3 units at concentration 2 and 1 unit at 6 give (6 + 6) / 4 = 3. The test
// for zero keeps two empty volumes from producing 0/0.
double teilmodellklasse::MixConcentrations(double c1, double c2, double vol1, double vol2) {
    const double v = vol1 + vol2;
    return v == 0 ? 0.0 : (c1 * vol1 + c2 * vol2) / v;
}

// The mass c * v is kept while the volume shrinks: at c = 2, v = 10 and e = 5 the result is 20 / 5
// = 4.
double teilmodellklasse::EnrichConcentration(double c, double v, double e) { return v == e ? 0.0 : c * v / (v - e); }

// First-order decay over one step: N/N0 = 2^(-t / T1/2), t and T1/2 in days.
double teilmodellklasse::DecayFactorPerStep(double stepMinutes, double halfTimeDays) {
    // The step is converted from minutes to days to match the half-life. A step of 720 minutes
    // with a half-life of 1 day leaves 2^-0.5, about 0.707.
    return std::exp2(-(stepMinutes / 1440.0) / halfTimeDays);
}

// The factor 1 also comes back for an index outside the table and before InitTracerStatistics has
// filled it, so callers can multiply without a check.
double teilmodellklasse::DecayFactor(int i) const {
    return i >= 1 && i < static_cast<int>(decayFactor.size()) ? decayFactor[static_cast<std::size_t>(i)] : 1.0;
}

namespace {
// printf's "%.Ns": at most n characters of text
std::string Head(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }
}  // namespace

// A failure ends the loop but undoes nothing: the tracers set up so far keep their grids and
// entries until ReleaseTracerStatistics is called. A count of 0 or less is no failure and leaves
// status 0.
void teilmodellklasse::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                            StatisticLink* links, int linkCount) {
    status = 0;
    try {
        tracerCount = count;
        if (count <= 0) return;
        // Entry 0 is not a tracer, so two tracers need a table of at least three entries.
        if (!table || static_cast<int>(table->size()) <= count) throw ModelError(errcode::NonCodeException);
        tracerTable = table;
        tracerStatistics.clear();
        tracerStatistics.resize(static_cast<std::size_t>(count) + 1);
        decayFactor.assign(static_cast<std::size_t>(count) + 1, 1.0);

        const int rel = FindGridIndex("RelCellArea");
        double** weights = rel > 0 ? (*Registry)[rel].Grid : nullptr;
        // Drops the leading count: {2, 5, 7} becomes {5, 7}. An empty list is handled separately,
        // because begin() + 1 would lie beyond its end.
        std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
        double** zone = zoneGrid ? zoneGrid : ZoneGrid();

        for (int i = 1; i <= count; ++i) {
            const TracerInfo& t = (*table)[static_cast<std::size_t>(i)];
            TracerStatistics& s = tracerStatistics[static_cast<std::size_t>(i)];
            // each sub-model decays with its own step
            if (t.radioactive) decayFactor[static_cast<std::size_t>(i)] = DecayFactorPerStep(timestep, t.half_time);

            // Each tracer gets zone records of its own, so its sums do not mix with the driver's
            // or another tracer's. Only the code and the share are copied; the other fields keep
            // their defaults.
            s.zones.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
            if (ZoneRecords) {
                for (int k = 0; k <= ZoneCount; ++k) {
                    s.zones[static_cast<std::size_t>(k)].zonenwert = ZoneRecords[k].zonenwert;
                    s.zones[static_cast<std::size_t>(k)].rel = ZoneRecords[k].rel;
                }
            }
            // A tracer "tritium" in section "snow_model" gives "trisnow_." after the path; the
            // statistic and the grid files differ in their extensions of up to three characters.
            const std::string stem = t.path + Head(t.name, 3) + Head(sectionName, 5) + ".";
            s.statisticFile = stem + Head(t.statext, 3);
            int error = 0;
            s.statistic = std::make_unique<zonalstatistic>(error, msg, weights, nrows, ncols, s.zones.data(), ZoneCount,
                                                           t.statcode, 99, s.statisticFile, OutputDirectory, listed,
                                                           timestep < 60);
            // The constructor reports through error and does not throw its code, so the test has
            // to come before the object is used.
            if (error != 0) throw ModelError(error);
            char header[160];
            std::snprintf(header, sizeof header, "tracer concentration for tracer %d (%s) ", i, t.name.c_str());
            const int entry = s.statistic->WriteHeader(sectionName, header, links, linkCount);
            // A negative entry means there is no link to remember. Otherwise the address is kept
            // so that the release can clear that table entry.
            if (entry >= 0) s.link = links + entry;

            s.storageIndex = FindFreeGridIndex();
            if (s.storageIndex >= kRegistryFull)
                ThrowFatal(msg,
                           "no free grid left. Please contact the author to set the number of available grids to a "
                           "larger value " +
                               std::to_string(kRegistryFull),
                           errcode::RegistryFull);
            s.storageFile = stem + Head(t.gridext, 3);
            const std::string storageName = "concstor_tracer_" + std::to_string(i) + "_" + sectionName;
            // With readStorageGrids at 1 the concentrations continue from the stored grid.
            // Otherwise they start at 0, with nodata kept where the zone grid has it, so cells
            // outside the zones stay recognizable.
            if (readStorageGrids == 1) {
                ReadGridFile(s.storageFile, s.storage, 0, 1, 1, 0, 0, 0, 0, 0);
            } else {
                s.storage = matrix(FirstRow, LastRow, 1, ncols, nrows);
                for (int r = FirstRow; r <= LastRow; ++r)
                    for (int c = 1; c <= ncols; ++c) s.storage[r][c] = zone && zone[r][c] == nodata ? nodata : 0.0;
            }
            // The storage grid must be registered before the next search for a free entry, or that
            // search could return the same index.
            RegisterGrid(s.storageIndex, s.storageFile, s.storage, nullptr, 0, storageName, t.gridcode, FirstRow,
                         LastRow);
            // the entry found free after the storage grid's, not simply the next one
            s.fluxIndex = FindFreeGridIndex();
            s.flux = matrix(FirstRow, LastRow, 1, ncols, nrows);
            // Unlike the storage grid, the flux starts at 0 in every cell, nodata cells included.
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c) s.flux[r][c] = 0.0;
            RegisterGrid(s.fluxIndex, s.storageFile, s.flux, nullptr, 0,
                         "concflux_tracer_" + std::to_string(i) + "_" + sectionName, 0, FirstRow, LastRow);
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

// A second call does no harm, since pointers and indices are reset as they are released. The
// vector keeps its size, so GetTracerStatistics still returns entries afterwards, but emptied
// ones.
void teilmodellklasse::ReleaseTracerStatistics() {
    for (std::size_t i = 1; i < tracerStatistics.size(); ++i) {
        TracerStatistics& s = tracerStatistics[i];
        if (s.storage) {
            FreeMatrix(s.storage, FirstRow, LastRow, 1, ncols, nrows);
            // The null pointer keeps the destructor from freeing the grid again.
            s.storage = nullptr;
            if (s.storageIndex > 0 && s.storageIndex < kRegistryFull) ReleaseGridEntry(s.storageIndex);
        }
        if (s.flux) {
            FreeMatrix(s.flux, FirstRow, LastRow, 1, ncols, nrows);
            s.flux = nullptr;
            if (s.fluxIndex > 0 && s.fluxIndex < kRegistryFull) ReleaseGridEntry(s.fluxIndex);
        }
        s.storageIndex = s.fluxIndex = 0;
        s.storageFile.clear();
        if (s.statistic) {
            // Release comes while the zone records still exist: the statistic was built on their
            // array, so it is finished and destroyed before zones is cleared below.
            s.statistic->Release();
            // the entry must not keep pointing into the writer's arrays once it is gone
            if (s.link) *s.link = StatisticLink{};
            s.link = nullptr;
            s.statistic.reset();
        }
        s.statisticFile.clear();
        s.zones.clear();
    }
}
