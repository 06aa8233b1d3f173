// Groundwater model: the section, the bound grids, the per-layer state grids with their initial
// values, the tracer grids and statistics, the lake section and the release.
#include "lateral/gwflow.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <set>

#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "lateral/ranges.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "unsatzone/lake_ranges.h"

namespace teval::lateral {

namespace {
// The same two numbers stand further down as kRowError and kColumnError, which ReadSection throws
// when the control cell lies beyond the grid. Keep the pairs equal, so that a bad row or column
// ends with one code whichever check finds it.
constexpr int kRowOutside = 8, kColumnOutside = 9;
}  // namespace

// "[groundwater_flow]" after the flow control and the time interval every sub-model reads, in the
// order of the section, then the grids of its layers.
struct GroundwaterFlowRanges : RangeTable {
    GroundwaterFlowRanges()
        : RangeTable("[groundwater_flow]", errcode::ControlFile,
                     "Method 1 also takes a maxiter of at least 1 and a sor-parameter below 2. The grids of layer l "
                     "(layer 1 takes the depth of the soil) are checked on the cells of the basin that hold a "
                     "value.") {}
    ValueRange method{
        *this, "method", "",
        Codes({1, 2}).Whole().See(ControlFilePart("Groundwater: `[groundwater_flow]` and `[groundwater_tuning]`"))};
    // Zero is let through here because method 2 accepts it; ReadSection adds the lower limit of 1
    // for method 1, once the method is known.
    ValueRange maxiter{*this, "maxiter", "", AtLeast(0).Whole()};
    ValueRange maxError{*this, "maxerror_allowed", "m", AtLeast(0)};
    ValueRange alpha{*this, "alpha", "", Closed(0, 1)};
    // Any number is allowed because the sign carries a meaning: 0 or less switches to the adaptive
    // factor, as 0 or -1 would, while 1.4 is used as a fixed factor. The upper limit of 2 holds
    // for method 1 alone and is checked in ReadSection.
    ValueRange sor{*this, "sor-parameter", "", AnyNumber()};
    ValueRange gridRead{*this, "grid read parameter", "",
                        AtLeast(0).Whole().Means("1 reads the heads and tracer storages, any other number computes "
                                                 "them")};
    // a layer holds its grids and names (its record), its grids of one cell each
    ValueRange layers{*this, "number of layers", "", Closed(1, CountBound(1024)).Whole()};
    // Zero means that no control point is wanted, and CreateControlPoint then returns at once.
    // There is no upper limit here because it depends on the size of the grid; ReadSection
    // compares the values with nrows and ncols.
    ValueRange controlRow{*this, "control row", "", AtLeast(0).Whole(), AnyNumber(), kRowOutside};
    ValueRange controlColumn{*this, "control column", "", AtLeast(0).Whole(), AnyNumber(), kColumnOutside};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange topThickness{*this, "aquifer_thickness_1 (the total depth of the cell's soil type)", "m", Above(0)};
    ValueRange thickness{*this, "aquifer_thickness_l", "m", Above(0), Closed(0, 2000)};
    ValueRange kx{*this, "gw_k_x_l", "m/s", AtLeast(0), Closed(0, 1)};
    ValueRange ky{*this, "gw_k_y_l", "m/s", AtLeast(0), Closed(0, 1)};
    ValueRange storage{*this, "gw_storage_coeff_l", "", Above(0)};
    // a negative leakage turns the exchange between the layers round and creates water
    ValueRange leakage{*this, "gw_kolmation_l", "1/s", AtLeast(0)};
};

// The table is built on the first call and lives until the program ends, so references to its
// ranges can be handed out and kept.
const GroundwaterFlowRanges& GroundwaterFlowRange() {
    static const GroundwaterFlowRanges r;
    return r;
}

// "[groundwater_tuning]": key lines.
struct GroundwaterTuningRanges : RangeTable {
    GroundwaterTuningRanges() : RangeTable("[groundwater_tuning]", errcode::ControlFile) {}
    ValueRange frozenDepthScaling{*this, "frozenDepthScaling", "", AtLeast(0)};
};

const GroundwaterTuningRanges& GroundwaterTuningRange() {
    static const GroundwaterTuningRanges r;
    return r;
}

const RangeTable& GroundwaterFlowTable() { return GroundwaterFlowRange(); }

// ReadSection uses this list after the last layer to recognise entries beyond the stated number of
// layers. A pair of lines counts as an entry when the first starts with a word that is not a
// number and the next starts with an integer, for example "head3.grd" followed by "1".
const CountedList& AquiferLayersList() {
    // a layer names four grids, each followed by its write code on a line of its own
    static const CountedList list{"layer", "layers",
                                  [](const std::string& line, const std::string& next) {
                                      const std::vector<std::string> w = LineWords(line), n = LineWords(next);
                                      return !w.empty() && !IsNumberWord(w[0]) && !n.empty() && IsIntegerWord(n[0]);
                                  },
                                  "", 4};
    return list;
}
const RangeTable& GroundwaterTuningTable() { return GroundwaterTuningRange(); }

}  // namespace teval::lateral

using teval::lateral::GroundwaterFlowRange;

namespace {
constexpr int kCloseError = 11, kRowError = 8, kColumnError = 9, kControlPointFile = 62, kLakeError = 214;

// Builds the registry name of a layer's grid: "gw_k_x_" and 2 give "gw_k_x_2". Layers count from 1
// at the top.
std::string Numbered(const std::string& prefix, int l) { return prefix + std::to_string(l); }

// printf's "%.Ns": at most n characters of text
std::string Head(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

// Only leading spaces and tabs go, and a line of nothing else becomes empty. Trailing characters
// stay, which is why ReadTuning strips the end of a key itself.
std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a);
}
}  // namespace

// The steps of ConstructModel report failure by throwing. They run inside GuardedConstruction,
// which receives the caller's status together with the code and the text for a failed allocation.
gwflowclass::gwflowclass(int& status, const SubModelSettings& s)
    : teilmodellklasse(WithoutZoneRanking(s), kModuleName, 1, true) {
    GuardedConstruction(status, s, kModuleName, errcode::Memory, "the groundwater model", [&] { ConstructModel(); });
}

// DeleteModule can throw after it has released everything, and an exception must not leave a
// destructor. The two calls after it cover what it leaves alone: the tracers, which it does not
// touch, and the layer grids when method is 0. A second FreeOwnGrids finds empty lists and does
// nothing.
gwflowclass::~gwflowclass() {
    try {
        DeleteModule();
    } catch (...) {
        // the last control-point lines could not be written: that was reported already
    }
    ReleaseTracerStatistics();
    FreeOwnGrids();
}

// Returns the registry's own pointer, so writing through it changes the grid for every other
// reader. Bound grids are not entered in ownGrids and are therefore not freed by this class.
double** gwflowclass::Bind(const std::string& name) { return (*Registry)[GetGridIndex(name)].Grid; }

// For grids the model can do without. A null result is part of the contract, and each use has to
// test for it, as BuildCellMask does with glacierSource and CreateLayerGrids with pond.
double** gwflowclass::BindOptional(const std::string& name) {
    const int i = FindGridIndex(name);
    return i > 0 ? (*Registry)[i].Grid : nullptr;
}

// Needs glacierSource, so it runs after BindInputs. The mask has a border of one cell around the
// whole grid, and both the border and cells without a zone stay 0, so a look at a neighbour needs
// no test for the edge. An own cell with glacier fraction 0.4 gets kUsable, kOwnZone and kActive;
// with fraction 1 it keeps kOwnZone alone; a halo cell gets at most kUsable.
void gwflowclass::BuildCellMask() {
    cellMask.assign(static_cast<std::size_t>(nrows + 2) * static_cast<std::size_t>(ncols + 2), 0);
    for (int r = haloFirst; r <= haloLast; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!zoneGrid || zoneGrid[r][c] == nodata) continue;
            // the glacier fraction of the neighbours' cells follows with the first sub-step
            const double g = glacierSource ? std::max(0.0, std::min(1.0, glacierSource[r][c])) : 0.0;
            unsigned char m = g < 1 ? kUsable : 0;
            // With several processes a row of the strip can hold cells of another process, so the
            // row range alone does not prove ownership and the region map decides.
            const bool own = r >= FirstRow && r <= LastRow && !(ProcessCount > 1 && MPIRegions && MPIRegions[r][c] != Rank);
            if (own) m |= kOwnZone | (g < 1 ? kActive : 0);
            cellMask[MaskIndex(r, c)] = m;
        }
}

// The time step is in minutes: 60 minutes in 4 sub-steps give 60 * 60 / 4 = 900 s. A count of 0 is
// treated as 1, which avoids a division by zero.
double gwflowclass::SubStepSeconds() const { return 60.0 * timestep / std::max(1, subStepCount); }

// The decay factor is applied per sub-step, so it has to follow each change of the count or the
// decay over a whole time step would be wrong. Before InitTracerStatistics has stored the table
// this returns early; that method then computes the factor from the count kept here, so the two
// calls may come in either order. Tracers that are not radioactive keep 1.
void gwflowclass::SetSubStepCount(int n) {
    subStepCount = n;
    if (method == 0 || !tracerTable) return;
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i].radioactive)
            tracers[i].decay = DecayFactorPerStep(timestep / std::max(1, subStepCount), (*tracerTable)[i].half_time);
}

// Only the pointer is kept and the model does not free it, so the records must outlive their use
// here. With method 0 the call has no effect, and the same holds for SetQg.
void gwflowclass::SetRiverExchangeRecords(RiverExchangeRecord* records) {
    if (method != 0) riverRecords = records;
}

void gwflowclass::SetQg(double** q) {
    if (method != 0) qg = q;
}

// ---- construction ------------------------------------------------------------------------------

void gwflowclass::ConstructModel() {
    if (!Registry) return;
    frozenDepthScaling = 1.0;
    // no groundwater model with hydrologic response units
    if (HruSwitch != 0) method = 0;
    if (!BeginConstruction(std::string("file gwflow, compiled at ") + __DATE__ + ", " + __TIME__)) return;
    // The strip is widened by one row on each side and cut at the edge of the grid: rows 26 to 50
    // of 100 give a halo range of 25 to 51. A process that holds rows 1 to 100 gets no extra rows.
    // Allocation and release of the halo grids both use these limits, so they must not change
    // afterwards.
    haloFirst = std::max(1, FirstRow - 1);
    haloLast = std::min(nrows, LastRow + 1);
    if (const int i = FindGridIndex("zonegrid_soilmodel")) soilZoneGrid = (*Registry)[i].Grid;
    // The order from here on matters. ReadSection sets layerCount and sizes the layers that
    // BindInputs fills; BindInputs supplies the glacier grid for the mask; the thickness of layer
    // 1 is replaced by the soil depth before CheckLayerInputs tests it and before CreateLayerGrids
    // derives transmissivities and layer tops from it.
    ReadSection();
    ReadTuning();
    BindInputs();
    BuildCellMask();
    DeriveTopLayerThickness();
    CheckLayerInputs();
    WarnBoundariesOutside();
    // every layer's grids over the rows with their halo, counted before any is taken
    const double layerBytes = static_cast<double>(kLayerGrids) * std::max(haloLast - haloFirst + 1, 0) *
                              (ncols + 1.0) * sizeof(double);
    // The product is formed in double, so large grids cannot overflow an int. One grid of 27 halo
    // rows and 200 columns counts as 27 * 201 * 8 = 43416 bytes, which is then multiplied by the
    // grids per layer and by the number of layers.
    layerPlan.Take(msg, layerBytes * layerCount,
                   "memory allocation error in " + ModuleName + ": the " + std::to_string(kLayerGrids) +
                       " grids of each of " + std::to_string(layerCount) + " layers",
                   GroundwaterFlowRange().layers, layerCount, errcode::Memory);
    {
        teval::SizedBy sized(GroundwaterFlowRange().layers, layerCount);
        CreateLayerGrids();
    }
    PlanRowSharing();
    CreateControlPoint();
    // DeleteModule writes the buffered control-point lines only while this flag is 1. Until it is
    // raised, releasing the model leaves the file with its header alone.
    SetFlag(0);
    ReadLakeModelSection("[lake_model]");
}

// The values are taken in the order of their lines in the control file, so moving, adding or
// dropping a read shifts every value after it.
void gwflowclass::ReadSection() {
    const auto& R = GroundwaterFlowRange();
    ReadValue(solverMethod, R.method);
    ReadValue(maxIterations, R.maxiter);
    ReadValue(maxError, R.maxError);
    ReadValue(alpha, R.alpha);
    ReadValue(sorParameter, R.sor);
    adaptive = sorParameter <= 0;
    // the sweeps of method 1 diverge from a factor of 2 on; without a sweep no head would move
    if (solverMethod == 1) {
        if (maxIterations < 1) ThrowBadValue("[groundwater_flow]", "maxiter", maxIterations, "is below 1 (method 1)");
        if (sorParameter >= 2)
            ThrowBadValue("[groundwater_flow]", "sor-parameter", sorParameter,
                          "is 2 or more (method 1: between 0 and 2, 0 or less for the adaptive factor)");
    }
    ReadValue(gridRead, R.gridRead);
    ReadValue(layerCount, R.layers);
    ReadTwoValues(controlRow, controlColumn, R.controlRow, R.controlColumn);
    if (controlRow > nrows) {
        if (msg)
            *msg << "FATAL: in modul " << ModuleName << ":\n"
                 << "row index (" << controlRow << ") for output-cell must be between " << 1 << " and " << nrows
                 << " (Input as row col) or 0 0 "
                 << "[end-entry]";
        throw ModelError(kRowError);
    }
    if (controlColumn > ncols) {
        if (msg)
            *msg << "FATAL: in modul " << ModuleName << ":\n"
                 << "column index (" << controlColumn << ") for output-cell must be between " << 1 << " and "
                 << ncols << " (Input as row col) "
                 << "[end-entry]";
        throw ModelError(kColumnError);
    }
    ReadValue(controlPointFile, "name of the control point file  ");
    MakeFullPath(OutputDirectory, controlPointFile);
    ReadUsePondFlag();
    // The layer count is limited by CountBound(1024), which rests on a layer needing no more than
    // that many bytes for its record and one cell in each of its grids. If fields or grids are
    // added and this fails, the bound in the range table has to change with it.
    static_assert(sizeof(AquiferLayer) + kLayerGrids * sizeof(double) <= 1024, "the bound of the layer count");
    // One entry more than there are layers is taken, so that layer numbers index the vector
    // directly; entry 0 stays unused.
    teval::SizedAllocation(
        R.layers, layerCount, [&] { layers.assign(static_cast<std::size_t>(layerCount) + 1, AquiferLayer{}); },
        [&] { ThrowMemoryError(errcode::Memory); });
    for (int l = 1; l <= layerCount; ++l) {
        AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        ReadValue(L.headFile, "name of grid with hydraulic heads in ");
        ReadValue(L.headCode, R.writeCode);
        ReadValue(L.flowXFile, "name of grid with x-transmissivities in ");
        ReadValue(L.flowXCode, R.writeCode);
        ReadValue(L.flowYFile, "name of grid with y-transmissivities in ");
        ReadValue(L.flowYCode, R.writeCode);
        ReadValue(L.balanceFile, "name of grid with balances in ");
        ReadValue(L.balanceCode, R.writeCode);
        // The file with the heads at the start of the sub-step has no line of its own in the
        // section. Its name is derived from the head file, both for reading it back and for
        // registering the grid.
        L.headOldFile = teval::groundwater::OldHeadsFileName(L.headFile);
    }
    WarnEntriesPastCount(teval::lateral::AquiferLayersList(), layerCount);
}

// The flag line is optional, so its first character decides: 1 or 0 is the flag and the rest of
// that line is dropped, anything else belongs to the first layer. If the next line reads
// "head1.grd", the "h" is put back and the whole name is read as headFile. The end of the file
// counts as a flag that is not present.
void gwflowclass::ReadUsePondFlag() {
    char flag = 0;
    if (!ControlFile.NextChar(flag)) flag = 0;
    if (flag == '1') {
        // The flag records the request, not the presence of the grid: it stays 1 when pond is
        // null. Heads are therefore computed by testing pond, while ReadLakeModelSection tests the
        // flag and looks for the grid separately.
        usePondFlag = 1;
        ControlFile.DropRestOfLine();
        pond = BindOptional("ponding_storage");
        if (msg)
            *msg << "INFO: in modul " << ModuleName << ": Use-Pond-Flag is " << usePondFlag
                 << (pond ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                          : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
                 << "[end-entry]";
    } else if (flag == '0') {
        usePondFlag = 0;
        ControlFile.DropRestOfLine();
        if (msg)
            *msg << "INFO: in modul " << ModuleName << ": Use-Pond-Flag is " << 0
                 << "; --> no PONDs will be used in GW-Model"
                 << "[end-entry]";
    } else {
        usePondFlag = 0;
        // the line is read again as the next value
        if (flag != '\n' && flag != 0) ControlFile.UnreadChar();
        if (msg)
            *msg << "INFO: in modul " << ModuleName
                 << ": no POND-Grid will be used because Use-Pond-Flag is not present"
                 << "[end-entry]";
    }
}

// The section may stand before or after the one just read, so the file is closed and opened again
// to search from its start. Without the section the factor stays at the 1.0 set in ConstructModel.
// When the key occurs twice before the section ends, the later line wins.
void gwflowclass::ReadTuning() {
    CloseControlFile();
    OpenControlFile();
    if (FindSection("[groundwater_tuning]", 0)) {
        std::string raw;
        // the section ends at an empty line, the next section header or the end of the file; a line
        // ends at its line feed, with or without a carriage return before it
        while (ControlFile.ReadLine(raw)) {
            const std::string line = Trim(raw);
            if (!line.empty() && line[0] == '[') break;
            if (line.empty()) {
                WarnKeyLinesPastEmptyLine(ControlFile, msg, "[groundwater_tuning]", {"frozenDepthScaling"},
                                          ControlFile.LineNumber());
                break;
            }
            const std::size_t at = FindKeyValue(line, "frozenDepthScaling");
            if (at == std::string::npos) {
                // a typo would otherwise leave the default in force without a word
                std::string key = line.substr(0, line.find('='));
                while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) key.pop_back();
                // Lines starting with # are comments and pass without a warning; they are skipped
                // like unknown keys.
                if (line[0] != '#' && msg)
                    *msg << "WARNING: [groundwater_tuning]: "
                         << (line.find('=') == std::string::npos ? "the line \"" + key + "\" holds no key = value"
                                                                 : "unknown key \"" + key + "\"")
                         << " (the only key is frozenDepthScaling); the line is ignored"
                         << "[end-entry]";
                continue;
            }
            const teval::ValueRange& range = teval::lateral::GroundwaterTuningRange().frozenDepthScaling;
            double v = 0;
            // A result of 0 means that no number could be read. This ends the construction instead
            // of falling back to 1.0, so "frozenDepthScaling = abc" cannot pass as the default.
            if (RealValue(line.c_str() + at, v, ";") == 0)
                ThrowUnreadableValue(range, WordAt(line.c_str() + at));
            frozenDepthScaling = TakeValue(v, range);
        }
    }
    // Stands outside the search so that the file is closed whether or not the section was found.
    // ReadLakeModelSection opens it anew.
    if (!ControlFile.Close())
        ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", kCloseError);
}

void gwflowclass::BindInputs() {
    elevation = Bind("[elevation_model]");
    recharge = Bind("groundwater_recharge");
    distance = Bind("groundwater_distance");
    soilTypes = Bind("soil_types");
    baseflowIndex = GetGridIndex("baseflow");
    baseflow = (*Registry)[baseflowIndex].Grid;
    if (FindGridIndex("RelCellArea")) {
        cellSizeX = Bind("CellSizeX");
        cellSizeY = Bind("CellSizeY");
    }
    // GlacierizedCells takes precedence and ice_firn is the substitute. If neither is registered
    // the pointer stays null, each cell counts as free of ice in the mask, and CreateLayerGrids
    // takes no glacier grid.
    glacierSource = BindOptional("GlacierizedCells");
    if (!glacierSource) glacierSource = BindOptional("ice_firn");
    for (int l = 1; l <= layerCount; ++l) {
        AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        L.thickness = Bind(Numbered("aquifer_thickness_", l));
        L.kx = Bind(Numbered("gw_k_x_", l));
        L.ky = Bind(Numbered("gw_k_y_", l));
        L.storage = Bind(Numbered("gw_storage_coeff_", l));
        L.fixHead = Bind(Numbered("gw_boundary_fix_h_", l));
        L.fixFlux = Bind(Numbered("gw_boundary_fix_q_", l));
    }
    // The leakage belongs to the boundary with the next layer below, so the lowest layer has none:
    // three layers bind gw_kolmation_1 and gw_kolmation_2. Its kolmation pointer must not be
    // followed.
    for (int l = 1; l < layerCount; ++l) layers[static_cast<std::size_t>(l)].kolmation = Bind(Numbered("gw_kolmation_", l));
}

// Overwrites the registered grid aquifer_thickness_1 in place, so others who read that grid see
// the soil depth too. The value read for a cell only tells whether it is present: 30 m with a soil
// type of total depth 2 m becomes 2 m, while nodata stays nodata. Table entry 0 is no soil type,
// hence the size minus one.
void gwflowclass::DeriveTopLayerThickness() {
    double** b = layers[1].thickness;
    const int soils = SoilTable ? static_cast<int>(SoilTable->size()) - 1 : 0;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!OwnZoneCell(r, c)) continue;
            const double st = soilTypes[r][c];
            // a soil type without a table entry counts as missing, as a nodata one does
            if (b[r][c] > nodata && st > nodata && st >= 1 && st <= soils)
                b[r][c] = (*SoilTable)[static_cast<std::size_t>(st)].TotalDepth;
            else
                b[r][c] = nodata;
        }
    // Only the process's own cells were rewritten above. Without the exchange the halo rows would
    // still hold the thickness as read, and the two sides of a strip border would work with
    // different values.
    ExchangeHalo(GetGridIndex("aquifer_thickness_1"), nullptr);

    // The frozen-soil grid is bound only when ThawDepthTMod is registered and the three permafrost
    // grids are not all there. One missing grid of the three is enough to let ThawDepthTMod
    // decide.
    if (!(FindGridIndex("PermafrostThawDepth") && FindGridIndex("SnowFreeDaysGrid") &&
          FindGridIndex("ThawCoeffPermaFrost")) &&
        FindGridIndex("ThawDepthTMod"))
        frozen = Bind("frozenSoilInGroundwater");
    // Bound only while DirectRunoffSiltingUp is not registered. Otherwise the pointer stays null
    // and the imposed head is computed with -1 in place of a silting-up storage.
    if (!FindGridIndex("DirectRunoffSiltingUp")) siltingUp = BindOptional("SurfStorSiltingUp");
}

void gwflowclass::CheckLayerInputs() {
    const auto& R = GroundwaterFlowRange();
    // Restricts the checks to this process's own cells; halo rows and cells outside the basin may
    // hold anything without stopping the run.
    const auto basin = [this](int r, int c) { return OwnZoneCell(r, c); };
    for (int l = 1; l <= layerCount; ++l) {
        const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        CheckGridRange("[groundwater_flow]", Numbered("aquifer_thickness_", l), L.thickness,
                       l == 1 ? R.topThickness : R.thickness, basin);
        CheckGridRange("[groundwater_flow]", Numbered("gw_storage_coeff_", l), L.storage, R.storage, basin);
        CheckGridRange("[groundwater_flow]", Numbered("gw_k_x_", l), L.kx, R.kx, basin);
        CheckGridRange("[groundwater_flow]", Numbered("gw_k_y_", l), L.ky, R.ky, basin);
        // The lowest layer has to be left out because no leakage grid was bound for it.
        if (l < layerCount)
            CheckGridRange("[groundwater_flow]", Numbered("gw_kolmation_", l), L.kolmation, R.leakage, basin);
    }
}

void gwflowclass::WarnBoundariesOutside() {
    // the standard grids and the zones are whole on process 0: one count, one WARNING per grid
    if (Rank != 0 || !zoneGrid) return;
    const double nd = nodata;
    for (int l = 1; l <= layerCount; ++l) {
        const AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        const std::pair<double**, const char*> grids[] = {{L.fixHead, "gw_boundary_fix_h_"},
                                                          {L.fixFlux, "gw_boundary_fix_q_"}};
        for (const auto& [g, prefix] : grids) {
            long long count = 0;
            int row = 0, col = 0;
            // With several processes, process 0 walks the whole grid rather than its own strip; a
            // single process walks its own rows.
            const int first = ProcessCount > 1 ? 1 : FirstRow, last = ProcessCount > 1 ? nrows : LastRow;
            // The counter is raised only after the other conditions hold, so the first hit finds
            // it at 0 and stores its place. Since the scan goes row by row, that is the topmost
            // such cell, and the leftmost one in its row.
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (zoneGrid[r][c] == nd && g[r][c] > nd && count++ == 0) {
                        row = r;
                        col = c;
                    }
            if (count == 0 || !msg) continue;
            const std::string name = Numbered(prefix, l);
            const int i = FindGridIndex(name);
            const bool flux = g == L.fixFlux;
            *msg << "WARNING: [groundwater_flow] the grid \"" << name << "\""
                 << (i > 0 && (*Registry)[i].FileName ? " (" + *(*Registry)[i].FileName + ")" : std::string())
                 << " holds " << (flux ? "fixed fluxes or wells" : "fixed heads") << " in " << count
                 << (count == 1 ? " cell" : " cells") << " outside the basin (the first at row " << row << ", column "
                 << col << "), where the zone grid holds nodata; they are not used"
                 << "[end-entry]";
        }
    }
}

// The row range is stored with the pointer because FreeMatrix needs the same limits as the
// allocation. A grid made here is freed by FreeOwnGrids and must not be freed elsewhere.
double** gwflowclass::NewGrid(int first, int last) {
    double** g = matrix(first, last, 1, ncols, nrows);
    ownGrids.push_back(OwnGrid{g, first, last});
    return g;
}

// Finds a free slot and fills it at once, so the next search cannot return the same one. The index
// goes into ownEntries, through which FreeOwnGrids withdraws the entry before the memory goes.
int gwflowclass::RegisterOwn(double** grid, const std::string& file, const std::string& name, int code, int first,
                             int last) {
    const int index = FindFreeGridIndex();
    RegisterGrid(index, file, grid, nullptr, 0, name, code, first, last);
    ownEntries.push_back(index);
    return index;
}

void gwflowclass::CreateLayerGrids() {
    if (FindFreeGridIndex() >= kRegistryFull) {
        if (msg)
            *msg << "FATAL: no free grid (gridmaxanzahl must be larger than " << kRegistryFull << ")!\n"
                 << "[end-entry]";
        throw ModelError(errcode::RegistryFull);
    }
    const double nd = nodata;
    // These are the rows of a grid read from file: the whole grid on process 0 or with a single
    // process, the strip with its halo elsewhere. They are stored for the release and registered
    // for the exchange, so they have to match what ReadGridFile allocates.
    const int readFirst = (ProcessCount > 1 && Rank != 0) ? haloFirst : 1;
    const int readLast = (ProcessCount > 1 && Rank != 0) ? haloLast : nrows;
    // Start value of the head in a cell, used for all layers alike. Without an elevation or a
    // groundwater distance there is no head and nodata results; -1 stands in for a pond or
    // silting-up grid that is not bound.
    auto surfaceHead = [&](int r, int c) {
        if (elevation[r][c] <= nd || distance[r][c] <= nd) return nd;
        return teval::groundwater::ImposedHead(elevation[r][c], distance[r][c], pond ? pond[r][c] : -1.0,
                                                siltingUp ? siltingUp[r][c] : -1.0);
    };

    // heads and heads at the start of the sub-step, layer by layer
    for (int l = 1; l <= layerCount; ++l) {
        AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        double **h = nullptr, **h0 = nullptr;
        int first = haloFirst, last = haloLast;
        if (gridRead == 1) {
            ReadGridFile(L.headFile, h, 0, 1, 1, nd, 0, 0, 0, 1);
            ownGrids.push_back(OwnGrid{h, readFirst, readLast});
            ReadGridFile(L.headOldFile, h0, 0, 1, 1, nd, 0, 0, 0, 1);
            ownGrids.push_back(OwnGrid{h0, readFirst, readLast});
            first = readFirst;
            last = readLast;
        } else {
            h = NewGrid(haloFirst, haloLast);
            h0 = NewGrid(haloFirst, haloLast);
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    if (OwnZoneCell(r, c)) {
                        h[r][c] = h0[r][c] = surfaceHead(r, c);
                    } else {
                        h0[r][c] = nd;
                        if (zoneGrid && zoneGrid[r][c] == nd) h[r][c] = nd;
                    }
                }
            // cells outside the zones hold nodata in the halo rows too, so that no neighbour value
            // depends on the strips
            for (int r : {haloFirst, haloLast})
                if (r < FirstRow || r > LastRow)
                    for (int c = 1; c <= ncols; ++c)
                        if (zoneGrid && zoneGrid[r][c] == nd) h[r][c] = h0[r][c] = nd;
        }
        L.grid[kHead] = h;
        L.grid[kHeadOld] = h0;
        // The grid is registered before its halo is exchanged because the exchange finds it
        // through its registry index.
        L.index[kHead] = RegisterOwn(h, L.headFile, Numbered("gw_head_", l), L.headCode, first, last);
        ExchangeHalo(L.index[kHead], nullptr);
        L.index[kHeadOld] = RegisterOwn(h0, L.headOldFile, Numbered("gw_head_old_", l), L.headCode, first, last);
        ExchangeHalo(L.index[kHeadOld], nullptr);
    }

    // Runs after all heads exist, and in ascending order, because the upper limit of a layer is
    // taken from the layer above. With an elevation of 100 m and thicknesses of 2 m and 15 m in
    // the first two layers, the tops are 100, 98 and 83 m. A gap in one layer leaves nodata in all
    // layers below it.
    for (int l = 1; l <= layerCount; ++l) {
        AquiferLayer& L = layers[static_cast<std::size_t>(l)];
        double** h = L.grid[kHead];
        struct Spec {
            LayerGrid which;
            const char* prefix;
            // True for grids that are also held for the rows next to the strip. The others cover
            // FirstRow to LastRow only, so reading row FirstRow - 1 or LastRow + 1 of them leaves
            // the allocation.
            bool halo;
        };
        const Spec specs[] = {{kHeadPrevStep, "gw_head_old_old_", true}, {kHeadPrevIter, "gw_head_prev_iter_", false},
                              {kTx, "gw_transmissivity_x_", true},      {kTy, "gw_transmissivity_y_", true},
                              {kFlowX, "gw_flow_x_", true},             {kFlowY, "gw_flow_y_", true},
                              {kBalance, "gw_balance", false},          {kLeakage, "gw_leakage_", false},
                              {kTop, "aquifer_upper_limit", true}};
        for (const Spec& s : specs) {
            const int first = s.halo ? haloFirst : FirstRow, last = s.halo ? haloLast : LastRow;
            double** g = NewGrid(first, last);
            // interfaces of cells outside the zones conduct nothing, in the halo rows too (the
            // allocation cleared them)
            const bool interfaces = s.which == kTx || s.which == kTy;
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    if (!OwnZoneCell(r, c)) {
                        if (!interfaces) g[r][c] = nd;
                        continue;
                    }
                    double v = 0;
                    switch (s.which) {
                        // Both start as copies of the head, so the first comparison with the
                        // previous step or iteration finds no change.
                        case kHeadPrevStep:
                        case kHeadPrevIter:
                            v = h[r][c];
                            break;
                        case kTx:
                        case kTy: {
                            const double k = s.which == kTx ? L.kx[r][c] : L.ky[r][c];
                            const double b = L.thickness[r][c], d = distance[r][c];
                            // The distance is added with its sign: a thickness of 20 m, a distance
                            // of -5 m and a conductivity of 0.0001 m/s give (20 - 5) * 0.0001 =
                            // 0.0015 m2/s. If one of the three is nodata the result is 0, so that
                            // the cell conducts nothing instead of carrying nodata into the flow.
                            v = (k > nd && b > nd && d > nd) ? (b + d) * k : 0.0;
                            break;
                        }
                        case kTop:
                            if (l == 1) {
                                v = elevation[r][c];
                            } else {
                                const AquiferLayer& U = layers[static_cast<std::size_t>(l) - 1];
                                const double top = U.grid[kTop][r][c], b = U.thickness[r][c];
                                v = (top > nd && b > nd) ? top - b : nd;
                            }
                            break;
                        default:
                            v = 0;
                    }
                    g[r][c] = v;
                }
            // The number follows the prefix directly, so the two prefixes without a closing
            // underscore give "gw_balance1" and "aquifer_upper_limit1". Code that looks the grids
            // up by name depends on this spelling. Except for the flows and the balance, the same
            // text serves as file name, with write code 0.
            std::string name = s.prefix;
            name += std::to_string(l);
            std::string file = name;
            int code = 0;
            if (s.which == kFlowX) {
                file = L.flowXFile;
                code = L.flowXCode;
            } else if (s.which == kFlowY) {
                file = L.flowYFile;
                code = L.flowYCode;
            } else if (s.which == kBalance) {
                file = L.balanceFile;
                code = L.balanceCode;
            }
            L.grid[s.which] = g;
            L.index[s.which] = RegisterOwn(g, file, name, code, first, last);
            if (s.halo) ExchangeHalo(L.index[s.which], nullptr);
        }
    }

    // the glacier fraction and the cell transmissivities, read by the neighbours across the strips
    if (glacierSource) glacier = NewGrid(haloFirst, haloLast);
    // The cell transmissivities are not registered and cannot be found by name. They are still
    // entered in ownGrids by NewGrid, which is how they get freed.
    cellTx = NewGrid(haloFirst, haloLast);
    cellTy = NewGrid(haloFirst, haloLast);
    // Two spare entries let the vectors be indexed by row number from 0 to nrows + 1 without an
    // offset.
    const std::size_t rows = static_cast<std::size_t>(nrows) + 2;
    rowError.assign(rows, 0);
    rowRelaxSum.assign(rows, 0);
    rowRelaxCount.assign(rows, 0);
    rowOscSum.assign(rows, 0);
    rowOscMax.assign(rows, 0);
    rowOscCount.assign(rows, 0);
}

// Settles which process solves each row when several own cells in it: the lowest rank is the root.
// If rank 1 owns columns 1 to 40 and rank 2 columns 41 to 80, rank 1 marks the row as solved here
// and lists columns 41 to 80 for peer 2, while rank 2 lists those same columns as its own. Both
// lists are filled in ascending order, so they agree entry by entry.
void gwflowclass::PlanRowSharing() {
    rowSolvedHere.assign(static_cast<std::size_t>(nrows) + 2, 0);
    sharedRows.clear();
    const bool split = ProcessCount > 1 && MPIRegions;
    for (int r = FirstRow; r <= LastRow; ++r) {
        std::set<int> owners;
        for (int c = 1; c <= ncols; ++c) {
            if (!zoneGrid || zoneGrid[r][c] == nodata) continue;
            owners.insert(split ? static_cast<int>(MPIRegions[r][c]) : Rank);
        }
        // A row in which this process owns no cell is neither solved here nor shared by it.
        if (owners.count(Rank) == 0) continue;
        // A std::set is sorted, so its first element is the lowest rank, and the processes that
        // own cells in the row arrive at the same root without exchanging a message.
        const int root = *owners.begin();
        if (root == Rank) rowSolvedHere[static_cast<std::size_t>(r)] = 1;
        // Also keeps the code below from touching the region map when it is null: without a split
        // the set can hold no rank but this one, so it ends here.
        if (owners.size() < 2) continue;
        SharedRow s;
        s.row = r;
        s.root = root;
        for (int c = 1; c <= ncols; ++c) {
            if (!zoneGrid || zoneGrid[r][c] == nodata) continue;
            const int p = static_cast<int>(MPIRegions[r][c]);
            if (root != Rank) {
                if (p == Rank) s.columns.push_back(c);
            } else if (p != Rank) {
                auto it = std::find_if(s.peers.begin(), s.peers.end(), [&](const auto& e) { return e.first == p; });
                if (it == s.peers.end()) {
                    s.peers.emplace_back(p, std::vector<int>{});
                    it = s.peers.end() - 1;
                }
                it->second.push_back(c);
            }
        }
        sharedRows.push_back(std::move(s));
    }
}

// Only the process that owns the control cell goes past these tests, so a single process creates
// and writes the file. The others keep controlPointHere false and allocate no buffer.
void gwflowclass::CreateControlPoint() {
    controlPointHere = false;
    if (controlRow <= 0 || controlColumn <= 0) return;
    if (controlRow < FirstRow || controlRow > LastRow) return;
    if (ProcessCount > 1 && MPIRegions && MPIRegions[controlRow][controlColumn] != Rank) return;
    controlPointHere = true;
    // Estimates a buffered line as six values per layer plus five more, at 8 bytes each: three
    // layers give (18 + 5) * 8 = 184 bytes. The buffer size divided by this is the number of lines
    // held, and at least one is kept even if a line is larger than the buffer.
    const long perLine = (6L * layerCount + 5) * 8;
    controlCapacity = static_cast<int>(std::max<long>(1, static_cast<long>(kControlPointBufferBytes) / perLine));
    controlRecords.assign(static_cast<std::size_t>(controlCapacity) + 1, ControlPointRecord{});
    for (ControlPointRecord& rec : controlRecords) rec.values.assign(6 * static_cast<std::size_t>(layerCount) + 1, 0);
    controlCount = 0;

    std::string head = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(controlRow) + "][" +
                       std::to_string(controlColumn) + "]";
    for (int l = 1; l <= layerCount; ++l) {
        const std::string n = std::to_string(l);
        for (const char* label : {"1", "2", "3", "4", "up", "down"}) head += "[lr: " + n + ", " + label + "]\t";
    }
    head += "\n";
    // Opening for writing empties a file left from an earlier run, so the header is written once
    // and the buffered lines follow later.
    std::FILE* f = std::fopen(controlPointFile.c_str(), "wt");
    const bool written = f && std::fputs(head.c_str(), f) >= 0;
    // Closing is tried even when the header could not be written, so the handle does not leak. Its
    // result counts as well, because buffered text may reach the disk only now and a full disk may
    // show up only here.
    const bool closed = f && std::fclose(f) == 0;
    if (!f || !written || !closed) {
        if (msg)
            *msg << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
                 << "[end-entry]";
        throw ModelError(kControlPointFile);
    }
}

// The lake section is read only if the groundwater model is on and lake codes are registered.
// lakeCodes is bound last, after the pond flag and both control values have been accepted, so an
// early return leaves it unbound.
void gwflowclass::ReadLakeModelSection(const std::string& section) {
    if (method == 0) return;
    if (!FindGridIndex("lake_codes")) {
        if (msg)
            *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << ".\n"
                 << "[end-entry]";
        return;
    }
    OpenControlFile();
    // every failure closes the file (once) before its code travels on
    auto fail = [&](const std::string& text, int code) {
        ControlFile.Close();
        if (msg) *msg << text << "[end-entry]";
        throw ModelError(code);
    };
    try {
        FindSection(section, 1);
        ReadValue(lakeFlowControl, teval::unsatzone::LakeModelRange().flowControl);
    } catch (...) {
        ControlFile.Close();
        throw;
    }
    if (lakeFlowControl == 0) {
        ControlFile.Close();
        return;
    }
    // Lakes need the ponds, so a flag of 0 or one that was left out of the flow section is fatal
    // as soon as the lake flow control is not 0.
    if (usePondFlag != 1)
        fail("FATAL: \n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for " +
                 section + ".\npond_use must be set in " + ModuleName + "\nfor using the " + section +
                 "\n\n=======================================\n",
             kLakeError);
    try {
        ReadValue(lakeInitMethod, teval::unsatzone::LakeModelRange().initMethod);
    } catch (...) {
        ControlFile.Close();
        throw;
    }
    if (!ControlFile.Close())
        ThrowFatal(msg, "error closing " + ControlFileName + "after reading initialization method for " + section,
                   kCloseError);
    lakeCodes = Bind("lake_codes");
    // Still needed after the test of usePondFlag, which tells only that ponds were requested. The
    // control file is closed by now, so this failure throws directly instead of going through
    // fail.
    if (!FindGridIndex("ponding_storage")) {
        if (msg)
            *msg << "FATAL: \n=======================================\n!!!! ERROR !!!! \n\n"
                 << "\nLAKE-grid was found, but no POND-Grid."
                 << (PondingSwitchedOff().empty() ? " For using lakes,\nboth grids must be present."
                                                  : PondingSwitchedOff())
                 << "\n\n=======================================\n"
                 << "[end-entry]";
        throw ModelError(errcode::ControlFileOpen);
    }
}

// ---- tracers -----------------------------------------------------------------------------------

void gwflowclass::InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table,
                                       StatisticLink* links, int linkCount) {
    // Runs outside the guarded construction, so it turns exceptions into a status itself. After a
    // failure the tracers built so far are not removed here; they wait for
    // ReleaseTracerStatistics.
    status = 0;
    if (method == 0) return;
    try {
        tracerCount = count;
        if (count <= 0) return;
        // Tracers count from 1 and entry 0 of the table is not used, so a table for 3 tracers
        // needs at least 4 entries. Only its address is kept, and SetSubStepCount reads the
        // half-lives through it later, so the table must live as long as the model.
        if (!table || static_cast<int>(table->size()) <= count) throw ModelError(errcode::NonCodeException);
        tracerTable = table;
        tracers.clear();
        tracers.resize(static_cast<std::size_t>(count) + 1);
        // Cleared before the first grid is taken, so that a failure halfway still lets the release
        // run over the finished part.
        tracersReleased = false;
        // Entry 0 of the output list is a placeholder and is left out; an empty list gives an
        // empty copy.
        std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
        const double nd = nodata;
        for (int i = 1; i <= count; ++i) {
            const TracerInfo& t = (*table)[static_cast<std::size_t>(i)];
            GwTracer& x = tracers[static_cast<std::size_t>(i)];
            x.radioactive = t.radioactive == 1;
            // the factor of this model's sub-step, kept here: the shared table stays untouched
            x.decay = x.radioactive ? DecayFactorPerStep(timestep / std::max(1, subStepCount), t.half_time) : 1.0;
            x.layers.resize(static_cast<std::size_t>(layerCount) + 1);
            for (int l = 1; l <= layerCount; ++l) {
                LayerTracer& y = x.layers[static_cast<std::size_t>(l)];
                // The records must have their final size before the statistic is created, since it
                // receives their address. Resizing the vector later would leave it with a dangling
                // pointer. Codes and area shares are copied from the zones of the model, while the
                // sums start at 0.
                y.zones.assign(static_cast<std::size_t>(ZoneCount) + 1, ZoneRecord{});
                if (ZoneRecords)
                    for (int k = 0; k <= ZoneCount; ++k) {
                        y.zones[static_cast<std::size_t>(k)].zonenwert = ZoneRecords[k].zonenwert;
                        y.zones[static_cast<std::size_t>(k)].rel = ZoneRecords[k].rel;
                    }
                // Three characters of the tracer name, four of the module name and then the layer:
                // "tritium", a module called "gwmodel" and layer 2 give "trigwmo2." and the
                // extension. The storage grid below puts the layer before the module name,
                // "tri2gwmo.".
                y.statisticFile = t.path + Head(t.name, 3) + Head(ModuleName, 4) + std::to_string(l) + "." + t.statext;
                int error = 0;
                y.statistic = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, y.zones.data(),
                                                               ZoneCount, t.statcode, 99, y.statisticFile,
                                                               OutputDirectory, listed, timestep < 60);
                if (error != 0) throw ModelError(error);
                char header[200];
                std::snprintf(header, sizeof header, "tracer concentration for tracer %d in layer %d (%s) ", i, l,
                              t.name.c_str());
                const int entry = y.statistic->WriteHeader(ModuleName, header, links, linkCount);
                // A negative entry means that the statistic has no place in the caller's array.
                // The address is remembered so that the release can empty that place again.
                if (entry >= 0 && links) y.link = links + entry;

                y.storageIndex = FindFreeGridIndex();
                if (y.storageIndex >= kRegistryFull)
                    ThrowFatal(msg, "no free grid left " + std::to_string(kRegistryFull), errcode::RegistryFull);
                y.storageFile = t.path + Head(t.name, 3) + std::to_string(l) + Head(ModuleName, 4) + "." + t.gridext;
                char name[200];
                std::snprintf(name, sizeof name, "concstor_tracer_%d_layer_%d_%s", i, l, ModuleName.c_str());
                int first = haloFirst, last = haloLast;
                if (gridRead == 1) {
                    ReadGridFile(y.storageFile, y.storage, 0, 1, 1, nd, 0, 0, 0, 1);
                    // Same row ranges as for heads read from file. They are stored only in the
                    // registry entry, from which ReleaseTracerStatistics takes them back.
                    if (ProcessCount <= 1 || Rank == 0) {
                        first = 1;
                        last = nrows;
                    }
                } else {
                    y.storage = matrix(haloFirst, haloLast, 1, ncols, nrows);
                    // a concentration, as the mixing and the soil read it
                    for (int r = FirstRow; r <= LastRow; ++r)
                        for (int c = 1; c <= ncols; ++c) y.storage[r][c] = OwnZoneCell(r, c) ? t.gwini : nd;
                }
                RegisterGrid(y.storageIndex, y.storageFile, y.storage, nullptr, 0, name, t.gridcode, first, last);
                ExchangeHalo(y.storageIndex, nullptr);
            }
            x.fluxIndex = FindFreeGridIndex();
            x.flux = matrix(haloFirst, haloLast, 1, ncols, nrows);
            for (int r = haloFirst; r <= haloLast; ++r)
                for (int c = 1; c <= ncols; ++c) x.flux[r][c] = 0;
            char name[200];
            std::snprintf(name, sizeof name, "concflux_tracer_%d_%s", i, ModuleName.c_str());
            RegisterGrid(x.fluxIndex, name, x.flux, nullptr, 0, name, 0, haloFirst, haloLast);
        }
        // Work grids for each tracer and layer, over the strip without halo rows. They are not
        // registered, so ReleaseTracerStatistics frees them with exactly these limits. Row and
        // column 0 of the table stay null.
        mixedConcentration.assign(static_cast<std::size_t>(count) + 1,
                                  std::vector<double**>(static_cast<std::size_t>(layerCount) + 1, nullptr));
        for (int i = 1; i <= count; ++i)
            for (int l = 1; l <= layerCount; ++l)
                mixedConcentration[static_cast<std::size_t>(i)][static_cast<std::size_t>(l)] =
                    matrix(FirstRow, LastRow, 1, ncols, nrows);
    } catch (const ModelError& e) {
        status = e.code();
    } catch (const std::bad_alloc&) {
        status = errcode::Memory;
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

// Gives null for numbers outside 1 to the count, and for each call before InitTracerStatistics or
// after the release, when tracers is empty. TracerStorageIndex and TracerStatistic rely on this as
// their own range check.
double** gwflowclass::TracerStorage(int t, int l) const {
    if (t < 1 || t >= static_cast<int>(tracers.size())) return nullptr;
    const GwTracer& x = tracers[static_cast<std::size_t>(t)];
    if (l < 1 || l >= static_cast<int>(x.layers.size())) return nullptr;
    return x.layers[static_cast<std::size_t>(l)].storage;
}

int gwflowclass::TracerStorageIndex(int t, int l) const {
    if (!TracerStorage(t, l)) return 0;
    return tracers[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].storageIndex;
}

const zonalstatistic* gwflowclass::TracerStatistic(int t, int l) const {
    if (!TracerStorage(t, l)) return nullptr;
    return tracers[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].statistic.get();
}

double** gwflowclass::TracerFlux(int t) const {
    return t >= 1 && t < static_cast<int>(tracers.size()) ? tracers[static_cast<std::size_t>(t)].flux : nullptr;
}

// Unknown tracers get 1, the factor that changes nothing when multiplied, so callers need no test
// of their own.
double gwflowclass::TracerDecay(int t) const {
    return t >= 1 && t < static_cast<int>(tracers.size()) ? tracers[static_cast<std::size_t>(t)].decay : 1.0;
}

// May be called ahead of the destructor, which calls it again; the flag turns the second call into
// a no-op. Pointers handed out by TracerStorage, TracerFlux and TracerStatistic are invalid
// afterwards.
void gwflowclass::ReleaseTracerStatistics() {
    if (tracersReleased) return;
    tracersReleased = true;
    for (std::size_t i = 1; i < tracers.size(); ++i) {
        GwTracer& x = tracers[i];
        for (std::size_t l = 1; l < x.layers.size(); ++l) {
            LayerTracer& y = x.layers[l];
            if (y.storage) {
                // The row range has to be fetched before the entry is released, because it differs
                // between grids read from file and computed ones and is kept nowhere else.
                const GridRegistryEntry& e = (*Registry)[y.storageIndex];
                const int first = static_cast<int>(e.StatFirstRow), last = static_cast<int>(e.StatLastRow);
                ReleaseGridEntry(y.storageIndex);
                FreeMatrix(y.storage, first, last, 1, ncols, nrows);
                y.storage = nullptr;
            }
            // The statistic goes before the zone records because it works on their memory. A
            // failed write is swallowed so that the remaining layers and tracers are still
            // released, and the caller's link is emptied so that it no longer refers to a deleted
            // object.
            if (y.statistic) {
                try {
                    y.statistic->Release();
                } catch (...) {
                    // the lines left could not be written: reported by the writer
                }
                if (y.link) *y.link = StatisticLink{};
                y.link = nullptr;
                y.statistic.reset();
            }
            y.zones.clear();
        }
        if (x.flux) {
            ReleaseGridEntry(x.fluxIndex);
            FreeMatrix(x.flux, haloFirst, haloLast, 1, ncols, nrows);
            x.flux = nullptr;
        }
    }
    tracers.clear();
    for (auto& perTracer : mixedConcentration)
        for (double**& g : perTracer)
            if (g) {
                FreeMatrix(g, FirstRow, LastRow, 1, ncols, nrows);
                g = nullptr;
            }
    mixedConcentration.clear();
}

// ---- release -----------------------------------------------------------------------------------

void gwflowclass::FreeOwnGrids() {
    // Entries leave the registry before their memory is freed, so no entry points to a freed grid.
    // Input grids bound from the registry are not in these lists and stay untouched.
    if (Registry)
        for (int index : ownEntries) ReleaseGridEntry(index);
    ownEntries.clear();
    for (const OwnGrid& g : ownGrids) FreeMatrix(g.grid, g.first, g.last, 1, ncols, nrows);
    ownGrids.clear();
    layers.clear();
    glacier = cellTx = cellTy = nullptr;
}

// The flag is set before the work starts, so a call after a failed one does not repeat the release
// or the writing. The control-point lines are written first. If that fails, the grids and the base
// class are still released before the error goes on to the caller; the destructor is the one place
// that swallows it.
void gwflowclass::DeleteModule() {
    if (released_) return;
    released_ = true;
    if (method != 0) {
        try {
            if (controlRow > 0 && GetFlag() == 1) WriteControlPointBuffer(controlPointFile, controlCount, controlRecords);
        } catch (...) {
            controlRecords.clear();
            FreeOwnGrids();
            modelobject::DeleteModule();
            throw;
        }
        controlRecords.clear();
        FreeOwnGrids();
    }
    modelobject::DeleteModule();
}
