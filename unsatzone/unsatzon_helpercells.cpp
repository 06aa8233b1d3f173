// River infiltration across processes: the river exchange records travel from process 0 to every
// process at the start of a step and their infiltration back at its end; the cells of a river link
// are all solved by the process owning the link, as helper cells in the row before its first own row.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "unsatzone/cellcontributions.h"
#include "unsatzone/unsatzon.h"

namespace par = teval::parallel;

namespace {
constexpr int kTracersRefused = 1150;

// Describes a record to the parallel layer as blocks of byte offset, element count and a flag that
// is true for the two integer indices. The fields travel straight from the struct's memory, so a
// new field of RiverExchangeRecord is exchanged only once it has a block here.
par::RecordLayout RiverRecordLayout() {
    par::RecordLayout l;
    // The full size of the struct, padding included, is the step from one record of the table to
    // the next.
    l.extent = sizeof(RiverExchangeRecord);
    auto block = [&](std::size_t offset, int length, bool ints) { l.blocks.push_back({offset, length, ints}); };
    block(offsetof(RiverExchangeRecord, flow_mm), 10, false);
    block(offsetof(RiverExchangeRecord, flowm3s), 1, false);
    block(offsetof(RiverExchangeRecord, speed), 1, false);
    block(offsetof(RiverExchangeRecord, catchmentArea), 1, false);
    block(offsetof(RiverExchangeRecord, infiltrationSubstep), 1, false);
    block(offsetof(RiverExchangeRecord, infiltrationStep), 1, false);
    block(offsetof(RiverExchangeRecord, descriptionIndex), 1, true);
    block(offsetof(RiverExchangeRecord, channelIndex), 1, true);
    return l;
}

// Gives AddRiverExchangeRecords the untyped signature that the reduction takes as its callback;
// both pointers must refer to arrays of RiverExchangeRecord with count elements.
void AddRecordsAsVoid(const void* in, void* inout, int count) {
    AddRiverExchangeRecords(static_cast<const RiverExchangeRecord*>(in), static_cast<RiverExchangeRecord*>(inout),
                            count);
}
}  // namespace

// Only infiltrationSubstep is added up; the other fields of inout keep their values. A quantity
// that is to be summed over the processes must therefore be moved into that field first.
void AddRiverExchangeRecords(const RiverExchangeRecord* in, RiverExchangeRecord* inout, int count) {
    for (int i = 0; i < count; ++i) inout[i].infiltrationSubstep += in[i].infiltrationSubstep;
}

// ---- river exchange records ----------------------------------------------------------------------

void unsatzonmodellklasse::BroadcastRiverExchangeRecords() {
    // The broadcast involves all processes, so the table must have the same length everywhere, and
    // this shortcut must be taken by all of them or by none.
    if (riverTable.empty()) return;
    const int err = par::BroadcastRecords(riverTable.data(), static_cast<int>(riverTable.size()), RiverRecordLayout());
    if (err != 0)
        ThrowFatal(msg, "broadcast of the river exchange records failed: " + par::ErrorText(err),
                   errcode::NonCodeException);
}

// Adds the mean of the substep infiltration to the step's sum: with 4 substeps and a collected
// value of 2.0, infiltrationStep grows by 0.5. Clearing the substep field afterwards keeps the
// same water from being counted again at the next call.
void unsatzonmodellklasse::AverageRiverInfiltration() {
    // A substep count of zero is taken as one, which keeps the division below defined.
    const double K = std::max(1, subStepCount);
    for (RiverExchangeRecord& r : riverTable) {
        r.infiltrationStep += r.infiltrationSubstep / K;
        r.infiltrationSubstep = 0;
    }
}

void unsatzonmodellklasse::ReduceRiverExchangeRecords() {
    if (riverTable.empty()) return;
    // The callback adds infiltrationSubstep only, so the step's sum moves there before the
    // reduction. Setting infiltrationStep to zero starts the next step's sum afresh.
    for (RiverExchangeRecord& r : riverTable) {
        r.infiltrationSubstep = r.infiltrationStep;
        r.infiltrationStep = 0;
    }
    // every link is solved by one process only: the sum over processes adds one value and zeros, so
    // it equals the one-process value whatever the order of the reduction
    const int err = par::ReduceRecords(riverTable.data(), static_cast<int>(riverTable.size()), RiverRecordLayout(),
                                       &AddRecordsAsVoid);
    if (err != 0)
        ThrowFatal(msg, "reduction of the river exchange records failed: " + par::ErrorText(err),
                   errcode::NonCodeException);
}

void unsatzonmodellklasse::AppendRiverInfiltration() {
    // row 0 puts them before every cell's runoff: the cells' order stays as it was
    std::vector<double>& records = riverRunoff;
    // Without this the records of the previous call would be handed over a second time.
    records.clear();
    for (std::size_t i = 0; i < riverTable.size(); ++i) {
        RiverExchangeRecord& r = riverTable[i];
        // Makes the same move as ReduceRiverExchangeRecords, but passes the value on as a
        // contribution record carrying the table index i. The two methods are alternatives: called
        // after the reduction, this line would overwrite the reduced sum with the zero already
        // left in infiltrationStep.
        r.infiltrationSubstep = r.infiltrationStep;
        r.infiltrationStep = 0;
        // zeros add nothing; every other process keeps its own value, as after the reduction
        if (r.infiltrationSubstep != 0)
            teval::unsatzone::AppendContribution(records, 0, 0, teval::unsatzone::kRiverInfiltrationRecord,
                                                 static_cast<int>(i), 0, r.infiltrationSubstep, 0.0, 0.0);
        if (Rank == 0) r.infiltrationSubstep = 0;  // its own value comes back with the others'
    }
}

// ---- the cell state ------------------------------------------------------------------------------

void unsatzonmodellklasse::CollectCellState() {
    // Builds the ordered list of grids and stacks that make up the state of one cell. The order is
    // also the layout of the exchange buffers, so all processes must arrive at the same list: a
    // grid present on one and absent on another would shift every value behind it.
    helper.grids.clear();
    helper.stacks.clear();
    // The same grid can be reached by its registry name and through a member pointer, but must be
    // listed once. With two entries, MapHelperRow would save the helper row of the first as the
    // original row of the second, and RestoreHelperRow would leave the grid pointing into helper
    // memory.
    std::vector<double**> seenGrids;
    std::vector<double***> seenStacks;
    auto grid = [&](double** g) {
        if (!g || std::find(seenGrids.begin(), seenGrids.end(), g) != seenGrids.end()) return;
        seenGrids.push_back(g);
        HelperGrid h;
        h.grid = g;
        helper.grids.push_back(std::move(h));
    };
    // Index 0 means that the name is not registered; such a grid is left out without an error,
    // since many of them exist only with certain model options.
    auto named = [&](const std::string& name) {
        if (const int i = FindGridIndex(name)) grid((*Registry)[i].Grid);
    };
    // Lists a stack once, with the number of doubles to copy per cell. A registry entry that has
    // no stack behind it is passed over.
    auto stack = [&](const std::string& name, int values) {
        const int i = FindGridIndex(name);
        if (!i || !(*Registry)[i].Stack) return;
        double*** s = (*Registry)[i].Stack;
        if (std::find(seenStacks.begin(), seenStacks.end(), s) != seenStacks.end()) return;
        seenStacks.push_back(s);
        HelperStack h;
        h.stack = s;
        h.values = values;
        helper.stacks.push_back(std::move(h));
    };
    // 1. single values: state and results of the column, heat and pre-spin-up grids, inputs and
    // standard grids, snow-model grids; then every other grid the cell solver reads or writes
    for (const char* n :
         {"groundwater_level", "groundwater_distance", "Theta_in_GWLEVEL", "ponding_storage", "max_ponding_storage",
          "infiltration_excess", "total_infiltration", "infiltration_saturation", "macropore_infiltration",
          "directflow", "interflow", "baseflow", "drainage_flow", "drainage_level", "Percolation", "Capillar_Uprise",
          "groundwater_recharge", "river_infiltration", "river_exfiltration", "ROOTgrid", "SB_1_grid", "SB_2_grid",
          "SBHIGH_grid", "MeanThetaInRootZone", "Max_Pumping", "ETR2ETP", "number_of_substeps", "tangens_beta",
          "clay_depth", "soil_types", "HydrologicResponseUnits", "MasterHydrologicResponseUnits", "unserved_baseflow"})
        named(n);
    // These members may be null when their option is off, and those already found by name above
    // are dropped by the pointer comparison.
    for (OwnGrid* g : {gLevel, gDistance, gThetaGw, gPonding, gBaseflow, gSB1, gMeanTheta, gSBLow, gSBHigh, gIrrig,
                       gEtr2Etp, gTangens, gFrozenGw, gDrainLevel, gTLower, gRiverIn, gRiverEx, gMaxPumping})
        if (g) grid(g->grid);
    grid(soilTypes);
    grid(HruGrid);
    grid(MasterHruGrid);
    for (const char* n : {"T_Lower_Boundary_Condition", "HeatFlux_Lower_Boundary_Condition", "ThawDepthTMod",
                          "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature",
                          "frozenSoilInGroundwater"})
        named(n);
    // The list is fixed by this method, so the input grid has to be bound before the next line;
    // bound later, it would be missing from the exchanged state.
    if (!infiltrationInput) BindInfiltrationInput(interceptionFirst);  // else bound by the first solve
    grid(infiltrationInput);
    named("temperature");
    grid(glacierFraction);
    named("irrigation_amounts");
    grid(irrigationCodes);
    for (double** g : {riverDepth, riverWidth, riverLinksGrid, kolmation, colmFrozen, colmUnfrozen, colmation}) grid(g);
    grid(MPIRegions);
    named("MPIRegions");
    grid(soilZones);
    for (const char* n : {"surftemp", "EnergyBalance", "rain_fraction", "snowstorage_solid", "snowstorage_liquid",
                          "snow_storage_total", "melt_from_snowcover", "upperIndexSnow"})
        named(n);
    for (double** g : {realEvaporation, potEvaporation, maxPond, drainDepth, drainDistance, clayDepth, snowSolid,
                       lakeCodes, siltingUp, gwStorageCoeff, etr2etp})
        grid(g);
    for (const char* n : {"PermafrostThawDepth", "q_down", "q_downext", "real_transpiration0", "pot_transpiration0"})
        named(n);
    // 2. the per-layer grids of every land-use layer
    for (int i = 1; i <= landuseLayers; ++i) {
        // Layers count from 1 and index the vectors directly. A vector too short to hold this
        // layer is skipped by the size check below.
        const auto u = static_cast<std::size_t>(i);
        for (const std::vector<double**>* v :
             {&landuse, &rootDepth, &coverage, &lai, &canopyResistance, &interceptResistance, &roughness,
              &potTranspiration, &realTranspiration})
            if (u < v->size()) grid((*v)[u]);
    }
    // 3. the soil stacks, 4. the snow stacks
    for (const char* n :
         {"theta", "hydraulic_heads", "geodetic_heads", "q_down", "Soil_Temperature_Stack", "Soil_SE_Stack"})
        stack(n, nl + 1);
    // Snow stacks carry nsnow + 1 values per cell because index 0 travels too, just as the soil
    // stacks carry nl + 1.
    for (const char* n : {"theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                          "Temperature_Stack_Snow", "SnowWaterEquivalentSolid", "SnowDensity", "SnowLayerThickness",
                          "SnowWaterEquivalentLiquid"})
        stack(n, nsnow + 1);
    // The size counts doubles, one per grid plus the levels of each stack: 60 grids and two stacks
    // of 31 values would give 60 + 62 = 122.
    int s = static_cast<int>(helper.grids.size());
    for (const HelperStack& h : helper.stacks) s += h.values;
    helper.stateSize = s;
}

// One walk serves both directions, so packing and unpacking cannot differ in order. It returns the
// offset behind the last value, which the callers pass in again for the next cell.
std::size_t unsatzonmodellklasse::CellStateValues(int row, int col, double* buffer, std::size_t offset, bool pack) {
    // row 0 names the helper cell of column col
    const auto j = static_cast<std::size_t>(col);
    for (HelperGrid& h : helper.grids) {
        // Helper columns count from 0, unlike the grid columns, which start at 1. The checked
        // access throws if col is not below the number of helper cells.
        double& v = row == 0 ? h.row.at(j) : h.grid[row][col];
        if (pack)
            buffer[offset++] = v;
        else
            v = buffer[offset++];
    }
    for (HelperStack& h : helper.stacks) {
        // For a helper cell this is a pointer into the stack's contiguous block, otherwise the
        // model's own column; both start at index 0.
        double* v = row == 0 ? h.cells.at(j) : h.stack[row][col];
        const auto n = static_cast<std::size_t>(h.values);
        if (pack)
            std::memcpy(buffer + offset, v, n * sizeof(double));
        else
            std::memcpy(v, buffer + offset, n * sizeof(double));
        offset += n;
    }
    return offset;
}

std::size_t unsatzonmodellklasse::PackCellState(int row, int col, double* buffer, std::size_t offset) {
    return CellStateValues(row, col, buffer, offset, true);
}

std::size_t unsatzonmodellklasse::UnpackCellState(int row, int col, const double* buffer, std::size_t offset) {
    // Dropping const is harmless here, because with pack set to false the walk only reads from the
    // buffer.
    return CellStateValues(row, col, const_cast<double*>(buffer), offset, false);
}

// Writes the cells back to back in list order. The receiver gets no cell indices with the values,
// so it depends on this order to assign them.
std::size_t unsatzonmodellklasse::PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer,
                                               std::size_t offset) {
    for (const RiverLinkCell& c : cells) offset = PackCellState(c.row, c.column, buffer, offset);
    return offset;
}

// ---- set-up --------------------------------------------------------------------------------------

int unsatzonmodellklasse::prepareMPIReinfiltration() {
    // A repeated set-up has to give back the mapped row and the shared extents first, otherwise
    // the new set-up would take the old helper storage for the model's own.
    ReleaseHelperCells();
    // without river infiltration no cell needs another process: every link cell stays in its own row
    // nor without the decomposition's link lists
    if (method == 0 || cfg.surfaceWaterInteraction < 2 || !groundwaterActive || !riverLinksGrid || !riverLinks.links)
        return 0;
    // Comes after the early return, so a model with tracers is refused only when helper cells
    // would really be used.
    if (tracerCount > 0)
        ThrowFatal(msg, "prepareMPIReinfiltration() doesn't allow tracers yet", kTracersRefused);
    const int P = ProcessCount;
    // One list per process, indexed by rank. Lists that the decomposition does not provide stay
    // empty, which means no cells to exchange with that process.
    helper.send.assign(static_cast<std::size_t>(P), {});
    helper.receive.assign(static_cast<std::size_t>(P), {});
    if (riverLinks.cellsToSend)
        for (std::size_t p = 0; p < riverLinks.cellsToSend->size() && p < helper.send.size(); ++p)
            helper.send[p] = (*riverLinks.cellsToSend)[p];
    if (riverLinks.cellsToReceive)
        for (std::size_t p = 0; p < riverLinks.cellsToReceive->size() && p < helper.receive.size(); ++p)
            helper.receive[p] = (*riverLinks.cellsToReceive)[p];
    // Collects the cells of the links solved here, link by link. The position j in helper.cells
    // becomes the helper column of the cell, so this order must agree with the order of each
    // receive list.
    if (riverLinks.links)
        for (const RiverLink& link : *riverLinks.links)
            if (link.linkProcess == Rank)
                for (const RiverLinkCell& c : link.Cells()) helper.cells.push_back(c);
    // Links of 3 and 4 cells need receive lists with 7 entries in total. Only the totals are
    // compared, not which process each cell comes from.
    std::size_t received = 0;
    for (const auto& list : helper.receive) received += list.size();
    if (received != helper.cells.size())
        ThrowFatal(msg,
                   "the river links of this process hold " + std::to_string(helper.cells.size()) +
                       " cells, its receive lists " + std::to_string(received),
                   errcode::NonCodeException);
    par::Barrier();
    // every process knows the size of a cell's state, with or without helper cells of its own
    CollectCellState();
    const std::size_t n = helper.cells.size();
    const auto s = static_cast<std::size_t>(helper.stateSize);
    // Each grid gets a row with one value per helper cell; on a process without such cells the row
    // is empty.
    for (HelperGrid& h : helper.grids) {
        try {
            h.row.assign(n, 0.0);
        } catch (const std::bad_alloc&) {
            ThrowFatal(msg, "memory allocation error (1) in allocateGridElementsInRow0()", 1);
        }
    }
    for (HelperStack& h : helper.stacks) {
        const auto v = static_cast<std::size_t>(h.values);
        try {
            h.cells.assign(n, nullptr);
        } catch (const std::bad_alloc&) {
            ThrowFatal(msg, "memory allocation error (2) in allocateStackElementsInRow0()", 1);
        }
        try {
            // A single block holds all helper cells of the stack, cell after cell: with 31 values
            // per cell, cell 2 starts at element 62.
            h.block.assign(n * v, 0.0);
        } catch (const std::bad_alloc&) {
            ThrowFatal(msg, "memory allocation error (3) in allocateStackElementsInRow0()", 1);
        }
        // These pointers stay valid only as long as the block is not resized, which is why the
        // block gets its final size first.
        for (std::size_t j = 0; j < n; ++j) h.cells[j] = h.block.data() + j * v;
    }
    // this object's own row extents: the helper row's window is set while it is mapped
    helper.extents.assign(static_cast<std::size_t>(nrows) + 1, RowExtent{1, ncols});
    if (RowExtents) std::copy(RowExtents, RowExtents + nrows + 1, helper.extents.begin());
    // With no helper cells this becomes 0 to -1, an empty range that a loop over the columns
    // passes over.
    helper.extents[0] = RowExtent{0, static_cast<int>(n) - 1};
    // Kept so that ReleaseHelperCells can put the shared pointer back before the private copy is
    // destroyed.
    helper.sharedExtents = RowExtents;
    RowExtents = helper.extents.data();
    // Each buffer holds the cells of its list times the state size, so 5 cells of 122 values take
    // 610 doubles. The sizes stay fixed from here on, and the exchange uses them as message
    // lengths.
    helper.receiveBuffers.resize(helper.receive.size());
    for (std::size_t p = 0; p < helper.receive.size(); ++p) helper.receiveBuffers[p].assign(helper.receive[p].size() * s, 0.0);
    helper.sendBuffers.resize(helper.send.size());
    for (std::size_t p = 0; p < helper.send.size(); ++p) helper.sendBuffers[p].assign(helper.send[p].size() * s, 0.0);
    helperCellsOn = true;

    // the whole path once: the states come back unchanged whatever the buffers held in between
    par::Barrier();
    SendHelperCells();
    // Overwriting the buffers between the two halves proves that the values return from the helper
    // storage. If a cell were missed on the way back, one of these fill values would turn up in
    // the model grids.
    for (auto& b : helper.sendBuffers) std::fill(b.begin(), b.end(), -987654321.0);
    for (auto& b : helper.receiveBuffers) std::fill(b.begin(), b.end(), 123456789.0);
    ReturnHelperCells();
    return helper.stateSize;
}

void unsatzonmodellklasse::ReleaseHelperCells() {
    // The order matters: while mapped, the grids point into the helper rows, so these pointers and
    // the extents must be given back before the storage is dropped below.
    if (helper.mapped) RestoreHelperRow();
    // back to the shared extents: row 0 aside they are the same
    if (RowExtents == helper.extents.data() && !helper.extents.empty()) RowExtents = helper.sharedExtents;
    helper = HelperCells{};
    helperCellsOn = false;
}

// ---- the exchange --------------------------------------------------------------------------------

void unsatzonmodellklasse::ExchangeHelperBuffers(bool toOwners) {
    // own cells of own links are copied; every other list travels in one message per process pair
    const auto me = static_cast<std::size_t>(Rank);
    // The way back uses the same lists with the buffers' roles swapped: results leave from
    // receiveBuffers and arrive in sendBuffers.
    auto& out = toOwners ? helper.sendBuffers : helper.receiveBuffers;
    auto& in = toOwners ? helper.receiveBuffers : helper.sendBuffers;
    if (me < out.size() && me < in.size() && !out[me].empty()) {
        if (in[me].size() != out[me].size())
            ThrowFatal(msg, "helper cells: the lists of this process to itself differ", errcode::NonCodeException);
        std::copy(out[me].begin(), out[me].end(), in[me].begin());
    }
    // The buffers must not be touched until WaitAll has finished, because the posted transfers
    // work directly on them.
    par::RequestSet requests;
    int err = 0;
    // Empty lists are skipped here and on the receiving side, so both processes of a pair must
    // agree on the length of their list; a message without a partner would leave the wait hanging.
    for (std::size_t p = 0; p < out.size() && err == 0; ++p)
        if (p != me && !out[p].empty()) err = requests.PostSend(out[p].data(), out[p].size(), static_cast<int>(p), 0);
    for (std::size_t p = 0; p < in.size() && err == 0; ++p)
        if (p != me && !in[p].empty()) err = requests.PostReceive(in[p].data(), in[p].size(), static_cast<int>(p), 0);
    if (err == 0) err = requests.WaitAll();
    if (err != 0)
        ThrowFatal(msg, "exchange of the helper cells failed: " + par::ErrorText(err), errcode::NonCodeException);
}

void unsatzonmodellklasse::SendHelperCells() {
    if (!helperCellsOn) return;
    for (std::size_t p = 0; p < helper.send.size(); ++p) PackCellList(helper.send[p], helper.sendBuffers[p].data(), 0);
    ExchangeHelperBuffers(true);
    // Keeps one reading position per sending process, because the helper cells follow the links
    // and not the senders. Cells from processes 0, 1 and 0 read the start of buffer 0, the start
    // of buffer 1, then the second state in buffer 0.
    std::vector<std::size_t> offset(helper.receive.size(), 0);
    for (std::size_t j = 0; j < helper.cells.size(); ++j) {
        const auto p = static_cast<std::size_t>(helper.cells[j].cellProcess);
        offset.at(p) = UnpackCellState(0, static_cast<int>(j), helper.receiveBuffers.at(p).data(), offset[p]);
    }
    MapHelperRow();
}

void unsatzonmodellklasse::ReturnHelperCells() {
    if (!helperCellsOn) return;
    // The results stay in the helper storage, which PackCellState addresses as row 0, so the grids
    // can have their own row back before anything is packed.
    RestoreHelperRow();
    std::vector<std::size_t> offset(helper.receive.size(), 0);
    for (std::size_t j = 0; j < helper.cells.size(); ++j) {
        const auto p = static_cast<std::size_t>(helper.cells[j].cellProcess);
        // Walks the cells exactly as SendHelperCells does, so each state lands at the place in the
        // buffer from which it was read.
        offset.at(p) = PackCellState(0, static_cast<int>(j), helper.receiveBuffers.at(p).data(), offset[p]);
    }
    ExchangeHelperBuffers(false);
    for (std::size_t p = 0; p < helper.send.size(); ++p) {
        std::size_t at = 0;
        // The whole state is written back over the cell. Whatever this process changed in a listed
        // cell between sending and returning is lost.
        for (const RiverLinkCell& c : helper.send[p]) at = UnpackCellState(c.row, c.column, helper.sendBuffers[p].data(), at);
    }
    // Reached only with helper cells switched on, since the method returns at its top otherwise.
    AverageRiverInfiltration();
}

void unsatzonmodellklasse::MapHelperRow() {
    // Mapping twice would save the helper row as if it were the original one, and the original
    // pointer would be lost.
    if (!helperCellsOn || helper.mapped || helper.cells.empty()) return;
    // The helper cells take the place of the row before the first own row: row 40 for a process
    // starting at row 41, row 0 for one starting at row 1. While mapped, the former contents of
    // that row cannot be reached through these grids.
    const int r = FirstRow - 1;
    if (r < 0 || static_cast<std::size_t>(r) >= helper.extents.size()) return;
    for (HelperGrid& h : helper.grids) {
        h.saved = h.grid[r];
        h.grid[r] = h.row.data();
    }
    for (HelperStack& h : helper.stacks) {
        h.saved = h.stack[r];
        h.stack[r] = h.cells.data();
    }
    // The column window changes with the row, because helper columns run from 0 to the cell count
    // minus one rather than over the grid's width.
    helper.savedExtent = helper.extents[static_cast<std::size_t>(r)];
    helper.extents[static_cast<std::size_t>(r)] = RowExtent{0, static_cast<int>(helper.cells.size()) - 1};
    helper.mapped = true;
}

void unsatzonmodellklasse::RestoreHelperRow() {
    if (!helper.mapped) return;
    // Computed anew rather than stored, so FirstRow must not change between mapping and restoring.
    const int r = FirstRow - 1;
    for (HelperGrid& h : helper.grids) h.grid[r] = h.saved;
    for (HelperStack& h : helper.stacks) h.stack[r] = h.saved;
    helper.extents[static_cast<std::size_t>(r)] = helper.savedExtent;
    helper.mapped = false;
}

// ---- whole-grid copies ---------------------------------------------------------------------------

std::vector<double> unsatzonmodellklasse::WholeGridStackCopy(double*** stack, int levels) {
    // Index 0 is copied along with the levels, giving levels + 1 values per cell. A null stack
    // yields nodata in each of them.
    const auto per = static_cast<std::size_t>(levels) + 1;
    return WholeGridCellCopy(static_cast<int>(per), [&](int r, int c, double* out) {
        if (stack)
            std::copy(stack[r][c], stack[r][c] + per, out);
        else
            std::fill(out, out + per, nodata);
    });
}

std::vector<double> unsatzonmodellklasse::WholeGridCellCopy(int perCell,
                                                             const std::function<void(int, int, double*)>& fill) {
    const auto per = static_cast<std::size_t>(std::max(perCell, 0));
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    // Cells that belong to no process keep nodata in the result.
    std::vector<double> whole(cells * per, nodata);
    auto at = [&](int r, int c) {
        // Rows and columns count from 1, the vector from 0: with 100 columns and 3 values per
        // cell, row 2, column 5 starts at (100 + 4) * 3 = 312.
        return (static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c - 1)) *
               per;
    };
    // own cells as (row, column, values...)
    std::vector<double> mine;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            // A single process writes straight into the result and needs no records to exchange.
            if (ProcessCount == 1) {
                fill(r, c, whole.data() + at(r, c));
                continue;
            }
            mine.push_back(r);
            mine.push_back(c);
            // The record is enlarged first and then filled in place at its tail. The pointer given
            // to fill holds only for this call, as the next cell may move the vector.
            mine.resize(mine.size() + per);
            fill(r, c, mine.data() + mine.size() - per);
        }
    if (ProcessCount == 1) return whole;
    // Every process has to get here, even one without own cells, because the gathering involves
    // all of them. Afterwards mine holds the records of all processes.
    AllGatherOrFail(mine, "a stack over the whole grid");
    // A record is per + 2 doubles long, and its position comes from its first two values, so the
    // order in which the processes' parts arrive does not matter.
    for (std::size_t k = 0; k + per + 2 <= mine.size(); k += per + 2) {
        const int r = static_cast<int>(mine[k]), c = static_cast<int>(mine[k + 1]);
        if (r >= 1 && r <= nrows && c >= 1 && c <= ncols)
            std::copy(mine.begin() + static_cast<std::ptrdiff_t>(k + 2),
                      mine.begin() + static_cast<std::ptrdiff_t>(k + 2 + per),
                      whole.begin() + static_cast<std::ptrdiff_t>(at(r, c)));
    }
    return whole;
}
