// The unsaturated zone's second set-up: flow-time zones, tracer storages and runoff grids, river and
// groundwater links, runoff arrays with the initial total runoff; and the links to the snow and
// interception models.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tables/tableranges.h"
#include "unsatzone/cellcontributions.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace {
// Builds and tears down the tracer side of the unsaturated zone model and gives the runoff arrays
// their first baseflow values. InitTracerStatistics drives it: it releases earlier state, creates
// each tracer, links the river and groundwater grids, allocates the arrays and then calls
// InitialBaseflow, which needs all of these. Tracers and zones count from 1, and row 0 of a runoff
// array holds the water itself while row t holds tracer t. ReleaseTracerStatistics undoes the
// set-up and must know how each block was allocated.
std::string Head(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }
// Formats that use only the number may omit text, since printf ignores surplus arguments. A result
// longer than 255 characters is cut off.
std::string Numbered(const char* format, int i, const std::string& text = "") {
    char b[256];
    std::snprintf(b, sizeof b, format, i, text.c_str());
    return b;
}
}  // namespace

void unsatzonmodellklasse::SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                          int64_t maxDumpFiles) {
    dump = DumpOptions{dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles};
}

void unsatzonmodellklasse::ConnectInfiltrationInput(bool first) {
    if (method != 0) BindInfiltrationInput(first);
}

void unsatzonmodellklasse::BindInfiltrationInput(bool first) {
    interceptionFirst = first;
    // The first binding stands: a later call still updates interceptionFirst but does not look up
    // the grid again.
    if (infiltrationInput) return;
    const std::string throughfall = "throughfall" + std::to_string(0);
    const int i = first ? GetGridIndexOf3("snowcover_outflow", throughfall, "precipitation")
                        : GetGridIndexOf3(throughfall, "snowcover_outflow", "precipitation");
    infiltrationInput = (*Registry)[i].Grid;
}

// Failures do not leave this method as exceptions; they come back in status, which is 0 on
// success. With method 0 nothing is set up and status is 0 too.
void unsatzonmodellklasse::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                                StatisticLink* links, int linkCount) {
    status = 0;
    if (method == 0) return;
    try {
        // A repeated call starts from an empty state, so grids and registry entries of the earlier
        // set-up are given back before new ones are made.
        ReleaseTracerStatistics();
        tracerCount = std::max(count, 0);
        const int n = tracerCount;
        const int m = zoneCount;
        BuildFlowTimeZones();
        if (n > 0) {
            // Entry 0 of the table is unused, so 3 tracers need at least 4 entries.
            if (!table || static_cast<int>(table->size()) <= n) throw ModelError(errcode::NonCodeException);
            tracerTable = table;
            decayFactor.assign(static_cast<std::size_t>(n) + 1, 1.0);
            tracers.resize(static_cast<std::size_t>(n) + 1);
            for (int t = 1; t <= n; ++t) CreateTracer(t, links, linkCount);
        }
        if (groundwaterActive) {
            auto req = [&](const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; };
            if (cfg.surfaceWaterInteraction != 0) {
                riverDepth = req("river_depth");
                riverWidth = req("river_width");
                riverLinksGrid = req("river_links");
                kolmation = req("kolmation");
                CheckRiverGrids();
            }
            wGwin = std::make_unique<Writer>();
            CreateWriter(*wGwin, cfg.stats[kStatGWIN], "re-infiltration from rivers [mm per Zone]", 7);
            wGwex = std::make_unique<Writer>();
            CreateWriter(*wGwex, cfg.stats[kStatGWEX],
                         "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
            const auto& G = cfg.grids;
            gRiverIn = &NewGrid("river_infiltration", G[kGridGWIN].file, G[kGridGWIN].code, FirstRow, LastRow, 0,
                                nodata);
            gRiverEx = &NewGrid("river_exfiltration", G[kGridGWEX].file, G[kGridGWEX].code, FirstRow, LastRow, 0,
                                nodata);
            for (int t = 1; t <= n; ++t)
                tracers[static_cast<std::size_t>(t)].gwTracer =
                    req(Numbered("concstor_tracer_%d_layer_1_%s", t, "groundwater_flow"));
            aquiferThickness = req("aquifer_thickness_1");
            gwStorageCoeff = req("gw_storage_coeff_1");
            riverTable.assign(static_cast<std::size_t>(m) + 1, RiverExchangeRecord{});
        }
        // InitialBaseflow writes into the rows of Qg, so the arrays must be allocated before it
        // runs.
        for (RunoffArray* a : {&Qg, &QD, &QDd, &QI, &QIi, &QBb}) a->Allocate(n, m);
        for (int s = 1; s <= m; ++s) {
            ZoneRecord& z = zones[static_cast<std::size_t>(s)];
            z.n = z.sx = z.RelCellSum = 0;
            for (int t = 1; t <= n; ++t) {
                ZoneRecord& y = tracers[static_cast<std::size_t>(t)].records[static_cast<std::size_t>(s)];
                y.n = y.sx = y.RelCellSum = 0;
            }
        }
        // This has to come before TracerStorageGrids: it leaves the groundwater layer's
        // concentration in storageGrid, which a restart then replaces with the top layer's.
        InitialBaseflow();
        if (cfg.readgrid == 1) {
            ReadStorageFile();
            // a restart's first step sees the concentrations of the storage grids as every step leaves
            // them (the top layer's), as the run it continues does; they go with irrigation water pumped
            TracerStorageGrids();
        }
        // Reached only when every step above succeeded; after an exception the flag stays as
        // ReleaseTracerStatistics left it, false.
        secondPhase = true;
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

void unsatzonmodellklasse::CreateTracer(int t, StatisticLink* links, int linkCount) {
    const TracerInfo& T = (*tracerTable)[static_cast<std::size_t>(t)];
    UzTracer& x = tracers[static_cast<std::size_t>(t)];
    const double F = std::max(1, subStepCount);
    // The constant is 1 / ln 2, so the factor is 2^(-step / half_time), with timestep in minutes
    // and half_time in days. For a timestep of 1440, a half_time of 1 and 4 sub-steps, each factor
    // is about 0.841, and four of them multiply to 0.5. Other tracers keep the factor 1 assigned
    // earlier.
    if (T.radioactive)
        decayFactor[static_cast<std::size_t>(t)] =
            std::exp(-((timestep / F) / 60.0 / 24.0) / (1.442695041111 * T.half_time));

    // Each tracer gets its own copy of the zone records with the sums zeroed. The statistic below
    // receives a raw pointer to them, so the vector should not be resized while the statistic
    // exists.
    x.records.assign(zones.begin(), zones.end());
    for (ZoneRecord& z : x.records) z.n = z.sx = z.RelCellSum = 0;
    // Three letters of the tracer name and five of the module name form the stem. Tracers that
    // share the first three letters therefore need different paths or extensions to get separate
    // files.
    const std::string stem = T.path + Head(T.name, 3) + Head(ModuleName, 5) + ".";
    x.statisticFile = stem + T.statext;
    // Element 0 of OutputList is left out; the test keeps an empty list from being stepped past
    // its end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int error = 0;
    x.statistic = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, x.records.data(), zoneCount,
                                                   T.statcode, 99, x.statisticFile, OutputDirectory, listed,
                                                   timestep < 60);
    if (error != 0) throw ModelError(error);
    char header[160];
    std::snprintf(header, sizeof header, "tracer concentration for tracer %d (%s) ", t, T.name.c_str());
    const int entry = x.statistic->WriteHeader(ModuleName, header, links, linkCount);
    // The link is remembered so that ReleaseTracerStatistics can blank the caller's entry when the
    // statistic goes.
    if (entry >= 0 && links) x.link = links + entry;

    const char* flux = "concflux_tracer_%1d_%s";
    x.inputFlux = (*Registry)[GetGridIndexOf4(Numbered(flux, t, "interception_model"), Numbered(flux, t, "snow_model"),
                                              Numbered(flux, t, "irrigation"), Numbered(flux, t, "input"))]
                      .Grid;

    // The slot is only looked up here and filled by RegisterGrid further down, so no other grid
    // should be registered in between.
    const int free = FindFreeGridIndex();
    if (free >= kRegistryFull - 1)
        ThrowFatal(msg,
                   "no free grid left. please contact the author to set the number of grids to a larger value " +
                       std::to_string(kRegistryFull),
                   errcode::RegistryFull);
    x.storageFile = stem + T.gridext;
    const std::string name = Numbered("concstor_tracer_%d_%s", t, ModuleName);
    x.storageGrid = matrix(FirstRow, LastRow, 1, ncols, nrows);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) x.storageGrid[r][c] = OwnCell(r, c) ? 0.0 : nodata;
    if (cfg.readgrid == 1) {
        double*** read = nullptr;
        const int levels = ReadStackFile(x.storageFile, read, 0);
        x.storage = read;
        // Records that this stack spans rows 1 to nrows, unlike the one allocated below for
        // FirstRow to LastRow. Free3DMatrix is later given its bounds by this flag.
        x.storageRows = true;
        if (levels != nl)
            ThrowFatal(msg,
                       "wrong number of levels in stack " + x.storageFile + " (there are " + std::to_string(levels) +
                           " levels, it must be " + std::to_string(nl),
                       13);
    } else {
        {
            teval::SizedBy sized(teval::tables::SoilTableRange().layers, nl, SoilSection());
            x.storage = Allocate3DMatrix(FirstRow, LastRow, 1, ncols, nl, nrows);
        }
        double*** theta = gTheta->stack;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                double* v = x.storage[r][c];
                const int st = SoilTypeAt(r, c);
                if (!OwnCell(r, c) || st == 0) {
                    for (int l = 0; l <= nl; ++l) v[l] = nodata;
                    continue;
                }
                const SoilTableEntry& e = (*SoilTable)[static_cast<std::size_t>(st)];
                const int g = static_cast<int>(gLevel->grid[r][c]);
                // a groundwater layer 0 (no saturated block) is below the column
                const int gw = g < 1 ? nl + 1 : g;
                for (int l = 0; l <= nl; ++l) v[l] = 0;
                // Layers above the groundwater layer start with soilini, the others with gwini:
                // with g = 3 and nl = 5, layers 1 and 2 get soilini and 3 to 5 gwini. Evaporating
                // tracers store the concentration itself. The others store an amount: 0.3 water
                // content in 0.1 m is 30 mm, so a concentration of 2 gives 60.
                for (int l = 1; l <= nl; ++l) {
                    const double init = l < gw ? T.soilini : T.gwini;
                    v[l] = T.evaporating ? init
                                         : init * 1000.0 * theta[r][c][l] * e.thickness[static_cast<std::size_t>(l)];
                }
            }
    }
    x.storageIndex = free;
    RegisterGrid(x.storageIndex, x.storageFile, x.storageGrid, x.storage, nl, name, T.gridcode, FirstRow, LastRow);
    // This grid is optional: index 0 means there is none, and siltingFlux is then left untouched.
    if (const int i = FindGridIndex(Numbered("concflux_tracer_%d_SiltingUpModel", t))) x.siltingFlux = (*Registry)[i].Grid;

    // Grid and index are passed by reference, so the tracer itself owns the result. Each call
    // registers its grid before the next one looks for a free index, which keeps the two from
    // getting the same slot.
    auto runoffGrid = [&](const std::string& gridName, double**& grid, int& index) {
        grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) grid[r][c] = OwnCell(r, c) ? 0.0 : nodata;
        index = FindFreeGridIndex();
        if (index >= kRegistryFull)
            ThrowFatal(msg, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!",
                       errcode::RegistryFull);
        RegisterGrid(index, gridName, grid, nullptr, 0, gridName, 0, FirstRow, LastRow);
    };
    runoffGrid(Numbered("_CONC_QD_%i_", t), x.qd, x.qdIndex);
    runoffGrid(Numbered("_CONC_QI_%i_", t), x.qi, x.qiIndex);
    CreateTracerSeries(t);
}

// Forms a mean baseflow per zone, weighted by cell area, and a mean concentration per zone and
// tracer, weighted by baseflow as well. On the way it also fills storageGrid, gwTracer and,
// without the groundwater module, the baseflow grid.
void unsatzonmodellklasse::InitialBaseflow() {
    const int n = tracerCount, m = zoneCount;
    double*** theta = gTheta->stack;
    double** baseflow = gBaseflow->grid;
    const double nd = nodata;
    // several processes: every cell's share goes to process 0, which adds them in cell order
    const bool gather = ProcessCount > 1;
    constexpr int kZoneRecord = 0;  // record t > 0: tracer t
    runoffCells.clear();
    std::vector<double> conc(static_cast<std::size_t>(n) + 1, 0.0);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            const int code = static_cast<int>(soilZones[r][c]);
            // Codes outside the table map to zone 0, which the next line skips together with other
            // zones out of range.
            const int s = code >= 0 && code <= largestCode ? zoneTable[static_cast<std::size_t>(code)] : 0;
            if (s < 1 || s > m) continue;
            const int st = SoilTypeAt(r, c);
            const int g = static_cast<int>(gLevel->grid[r][c]);
            // Without a groundwater layer inside the column the bottom layer stands in, so g = 0
            // with nl = 5 reads layer 5.
            const int gw = g < 1 || g > nl ? nl : g;
            for (int t = 1; t <= n; ++t) {
                UzTracer& x = tracers[static_cast<std::size_t>(t)];
                const TracerInfo& T = (*tracerTable)[static_cast<std::size_t>(t)];
                double v = x.storage[r][c][gw];
                if (!T.evaporating) {
                    // Reverses the conversion made in CreateTracer: an amount of 60 in 30 mm of
                    // water gives 2. A cell without soil has thickness 0, hence no water, and ends
                    // with concentration 0 instead of a division by zero.
                    const double d = st ? (*SoilTable)[static_cast<std::size_t>(st)].thickness[static_cast<std::size_t>(gw)] : 0;
                    const double w = 1000.0 * theta[r][c][gw] * d;
                    v = w > 0 ? v / w : 0.0;
                }
                if (T.max_conc > 0) v = std::min(v, T.max_conc);
                conc[static_cast<std::size_t>(t)] = v;
                x.storageGrid[r][c] = v;
                if (x.gwTracer) x.gwTracer[r][c] = v;
            }
            double b = 0;
            if (groundwaterActive) {
                // A nodata baseflow counts as zero, but the cell's area still enters the mean and
                // lowers it.
                b = baseflow[r][c] == nd ? 0.0 : baseflow[r][c];
            } else {
                const double d = gDistance->grid[r][c];
                b = d == nd ? 0.0
                            : cfg.subbasins.qbReduction[static_cast<std::size_t>(s)] *
                                  BaseflowDepthFactor(cfg.subbasins.kelsqlat[static_cast<std::size_t>(s)], d);
                baseflow[r][c] = b;
            }
            const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
            if (gather) {
                // The three values at the end are the same increments of n, sx and RelCellSum that
                // the single-process path adds below; change both together, or the result will
                // depend on the number of processes.
                AppendContribution(runoffCells, r, c, kZoneRecord, s, 0, 1, w * b, w);
                for (int t = 1; t <= n; ++t)
                    AppendContribution(runoffCells, r, c, t, s, 0, b, w * b * conc[static_cast<std::size_t>(t)],
                                       w * b);
                continue;
            }
            ZoneRecord& z = zones[static_cast<std::size_t>(s)];
            z.n += 1;
            z.sx += w * b;
            z.RelCellSum += w;
            // Weighting by w * b makes cells with more baseflow count more. Two cells with w 0.5,
            // b 2 and 6 and concentrations 1 and 3 give a baseflow of 4 and a concentration of 10
            // / 4 = 2.5, where a plain mean would give 2.
            for (int t = 1; t <= n; ++t) {
                ZoneRecord& y = tracers[static_cast<std::size_t>(t)].records[static_cast<std::size_t>(s)];
                y.n += b;
                y.sx += w * b * conc[static_cast<std::size_t>(t)];
                y.RelCellSum += w * b;
            }
        }
    // Every process holds only its own cells: process 0 adds all of them in cell order, forms the
    // means and hands them to the others.
    if (gather && GatherRunoff("the initial baseflow")) {
        // Floating-point sums depend on the order of addition, so a fixed cell order keeps the
        // totals independent of how the cells are divided. The checked at() turns a bad zone or
        // tracer index into an exception, which InitTracerStatistics reports through status.
        AddInCellOrder(runoffGathered, runoffOrder, [&](int record, int s, int, double dn, double sx, double rcs, bool) {
            ZoneRecord& y = record == kZoneRecord ? zones.at(static_cast<std::size_t>(s))
                                                  : tracers.at(static_cast<std::size_t>(record)).records.at(
                                                        static_cast<std::size_t>(s));
            y.n += dn;
            y.sx += sx;
            y.RelCellSum += rcs;
        });
    }
    for (int s = 1; s <= m; ++s) {
        ZoneRecord& z = zones[static_cast<std::size_t>(s)];
        // When the cells were gathered, the other processes still have zero sums and write zeros
        // here until the broadcast below replaces them.
        Qg.rows[0][static_cast<std::size_t>(s)] = z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0.0;
        // The sums are cleared again so that the initial baseflow does not leak into the later
        // statistics.
        z.n = z.sx = z.RelCellSum = 0;
        for (int t = 1; t <= n; ++t) {
            ZoneRecord& y = tracers[static_cast<std::size_t>(t)].records[static_cast<std::size_t>(s)];
            Qg.rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)] =
                y.RelCellSum > 0 ? y.sx / y.RelCellSum : 0.0;
            y.n = y.sx = y.RelCellSum = 0;
        }
    }
    // All processes must take part with the same number of rows, so tracer count and zone count
    // have to agree among them. m + 1 covers the unused element 0.
    if (ProcessCount > 1)
        for (auto& row : Qg.rows) teval::parallel::BroadcastDoubles(row.data(), m + 1, 0);
}

void unsatzonmodellklasse::ReleaseTracerStatistics() {
    if (method == 0) return;
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        UzTracer& x = tracers[t];
        auto release = [&](int& index, double** grid, double*** stack) {
            // The entry is released only if it still points to this tracer's own grid and stack,
            // because the slot may have been given to another grid since. The index is zeroed
            // either way.
            if (index > 0 && index < kRegistryFull && (*Registry)[index].Grid == grid &&
                (*Registry)[index].Stack == stack)
                ReleaseGridEntry(index);
            index = 0;
        };
        // Registry entries go before the memory they point to, so the registry does not keep a
        // pointer to a freed grid.
        release(x.storageIndex, x.storageGrid, x.storage);
        if (x.storage) Free3DMatrix(x.storage, x.storageRows ? 1 : FirstRow, x.storageRows ? nrows : LastRow);
        if (x.storageGrid) FreeMatrix(x.storageGrid, FirstRow, LastRow, 1, ncols, nrows);
        release(x.qdIndex, x.qd, nullptr);
        release(x.qiIndex, x.qi, nullptr);
        if (x.qd) FreeMatrix(x.qd, FirstRow, LastRow, 1, ncols, nrows);
        if (x.qi) FreeMatrix(x.qi, FirstRow, LastRow, 1, ncols, nrows);
        if (x.statistic) {
            x.statistic->Release();
            if (x.link) *x.link = StatisticLink{};
        }
        // Resets all pointers and destroys the statistic and its records; the link was blanked
        // just before, while it was still known.
        x = UzTracer{};
    }
    tracers.clear();
    ReleaseTracerSeries(ModuleStateSet());
    for (auto* w : {&wGwin, &wGwex})
        if (*w && (*w)->stat) {
            (*w)->stat->Release();
            w->reset();
        }
    // Emptied here and allocated again by the next InitTracerStatistics, as the tracer count may
    // differ by then.
    for (RunoffArray* a : {&Qg, &QD, &QDd, &QI, &QIi, &QBb}) a->Clear();
    riverTable.clear();
    zoneFZT_QD.clear();
    zoneFZT_QI.clear();
    secondPhase = false;
}
