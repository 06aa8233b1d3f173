// The set-up object: construction, the fixed order of the set-up steps, the hand-over to the
// driver and the teardown.
#include "setup/defltuzr.h"

#include "framework/parallel.h"
#include "setup/ranges.h"

namespace par = teval::parallel;

namespace teval::setup {

// No sub-step would leave the soil, the surface and the groundwater without a computation.
struct SubstepsRanges : RangeTable {
    SubstepsRanges() : RangeTable("[soil_surface_groundwater_substeps]", errcode::ControlFile) {}
    // The range enters itself into the table through *this, which works because a base is
    // constructed before the members. The count has to be a whole number of at least 1: 1 and 4
    // pass, 0 and 2.5 do not.
    ValueRange count{*this, "number of sub-steps", "", AtLeast(1).Whole()};
};
// The table is built at the first call, so its use does not depend on the order in which static
// objects of other sources are constructed. It returns the full type because the reader needs the
// member count; SubstepsRange gives the same object as a plain RangeTable.
const SubstepsRanges& SubstepsRangeTable() {
    static const SubstepsRanges r;
    return r;
}
const RangeTable& SubstepsRange() { return SubstepsRangeTable(); }

}  // namespace teval::setup

// The base gets an empty name, and the real path is assigned inside the try block. An exception
// from the initializer list would pass the handlers below and never become an errorCode.
defaultini::defaultini(int& errorCode, diagnostics_stream* ds, const std::string& controlFile, StatisticLink* links,
                       int linkCount, int soilModelVariant, GridRegistry* registry)
    : modelobject(ds, "", 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
    errorCode = 0;
    try {
        // the base constructor checks the length of the path it is given
        ControlFileName = controlFile;
        // A path of exactly kPathLimit characters still passes. The check comes before the links
        // and the registry are taken over, so none of them is stored when it fails.
        if (ControlFileName.size() > kPathLimit)
            ThrowFatal(msg, "error in control file, control-file name longer than 2400 characters; " + controlFile,
                       errcode::ControlFile);
        Links = links;
        LinkCount = linkCount;
        if (msg) *msg << "file defltuzr, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        ModuleName = "defaults";
        SoilModelVariant = soilModelVariant;
        Registry = registry;
    } catch (const ModelError& e) {
        errorCode = e.code();
    } catch (...) {
        // This also takes failures of the standard library, such as memory running out while the
        // path is copied.
        errorCode = errcode::NonCodeException;
    }
}

defaultini::~defaultini() {
    // Without DeleteModule (a run that failed elsewhere) the statistics still write their last
    // lines here; a failure of that write has its FATAL entry and must not leave a destructor.
    try {
        // After DeleteModule this call returns at once, because Release leaves Registry null;
        // nothing is freed twice.
        Release();
    } catch (const ModelError&) {
    }
}

// Opens whatever ControlFileName names at the time of the call. That is the ".intern" copy only
// after step 0 has replaced the name, so no section may be read through it before then.
void defaultini::OpenIntern(const char* openText) {
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, openText + ControlFileName, errcode::ControlFileOpen);
}

void defaultini::CloseIntern() {
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, 11);
}

// The counter moves on only behind the switch, so a step that throws leaves it where it was and
// the exception goes to the caller. The call that finds 23 runs StepFinish, sets done and returns
// 24; later calls return 24 again. Since done is never set to false here, the caller has to
// initialise it.
int defaultini::InitializeStep(bool& done) {
    // a call after completion must not close the stream a second time
    if (InitStep > kLastStep) {
        done = true;
        return InitStep;
    }
    // The "...ok" entry is written only when work returns. After an exception the log ends with
    // the announcement, which tells the step that failed.
    auto announced = [&](const char* text, auto&& work) {
        if (msg) *msg << text << "[end-entry]";
        work();
        if (msg)
            *msg << "...ok"
                 << "[end-entry]";
    };
    switch (InitStep) {
        case 0:
            Step0Preprocess();
            break;
        case 1:
            // The stream opened here stays open between calls until step 5 closes it. The table
            // readers of steps 3 to 5 rely on that.
            OpenIntern("error opening ");
            ReadStandardGrids();
            break;
        case 2:
            ReadModelTime();
            SetEndDate(EndDate.year, EndDate.month, EndDate.day, EndDate.hour, EndDate.minute);
            break;
        case 3:
            ReadMultiLayerLanduse(SoilModelVariant);
            ReadLanduseTable(SoilModelVariant);
            break;
        case 4:
            ReadSoilTable(SoilModelVariant);
            break;
        case 5:
            // Starts from off, so that step 15 checks irrigation codes only if ReadIrrigation has
            // switched it on.
            IrrigationOn = 0;
            ReadIrrigation(SoilModelVariant);
            GetRadiationCorrectionMethod();
            CloseIntern();
            break;
        case 6:
            Step6GeometryAndDecomposition();
            break;
        case 7:
            Step7RankZones();
            break;
        case 8:
            Step8ReadGrids();
            break;
        case 9: {
            int i = FindGridIndex("RelCellArea", 0);
            // Index 0 means that there is no such grid; the null pointer then stands for its
            // absence.
            RelCellArea = i > 0 ? (*Registry)[i].Grid : nullptr;
            break;
        }
        case 10:
            CheckCellSizes();
            break;
        case 11:
            MakeCoordinateGrids();
            break;
        case 12:
            ElevationGrid = (*Registry)[2].Grid;
            MaximumElevation = GetGlobalGridMaximum(2);
            WarnMissingElevations();
            break;
        case 13:
            Step13LanduseLayers();
            break;
        case 14:
            // whenever step 13 found a land-use grid, a single layer (renamed landuse1) included
            if (LanduseLayerCount > 0)
                announced("generateMultiLayerParameterGrids...",
                          [&] { generateMultiLayerParameterGrids(LanduseLayerCount); });
            break;
        case 15:
            if (IrrigationOn) {
                announced("check_irrig_Codes", [&] { check_irrig_Codes(FindGridIndex("irrigation_codes", 0)); });
            } else {
                // With soil model variant 2 the driver still gets a pointer to this table, which
                // is then empty and not null.
                IrrigationTable.clear();
            }
            break;
        case 16:
            announced("check_SOIL_Codes...", [&] { check_SOIL_Codes(FindGridIndex("soil_types", 0)); });
            break;
        case 17:
            if (SoilModelVariant == 1) announced("make_nFK_kWert_and_Na...", [&] { make_nFK_kWert_and_Na(); });
            break;
        case 18:
            announced("make_Slope_and_Aspect...", [&] { make_Slope_and_Aspect(); });
            break;
        case 19:
            announced("check_ice_firn_grid...", [&] { check_ice_firn_grid(); });
            break;
        case 20:
            announced("MakeRegionWeightGrids...", [&] { MakeRegionWeightGrids(); });
            break;
        // Does nothing but let the counter advance. Without this label the value 21 would reach
        // the default branch, which would finish the set-up and set done before step 22 had read
        // the coupling parameters.
        case 21:
            break;
        case 22:
            announced("GetCouplingParameters...", [&] { GetCouplingParameters(); });
            break;
        // Reached with the value 23 alone, as larger values return above. If StepFinish throws,
        // done is not set.
        default:
            StepFinish();
            done = true;
            break;
    }
    ++InitStep;
    return InitStep;
}

void defaultini::Step0Preprocess() {
    // Has to come first: it sets InternPath, which ReadGeneralSettings needs, and creates the copy
    // whose section headers are checked next.
    UsePreprocessedCopy();
    CheckRepeatedSections();
    ReadGeneralSettings(InternPath);
    min_to_int_end = Output.MinToIntEnd;
    // Dividing by 60.0 keeps the fraction: 45 becomes 0.75.
    IntervalEndShift = Output.MinToIntEnd / 60.0;
}

void defaultini::UsePreprocessedCopy() {
    // process 0 writes the ".intern" file; the others wait for it
    GivenControlFile = ControlFileName;
    InternPath = PreprocessControlFile(ControlFileName);
    ControlFileName = InternPath;
    // the messages about values of the copy name the lines of the file the user wrote
    if (!ControlLineOfIntern.empty()) SetControlFileOrigin(InternPath, GivenControlFile, ControlLineOfIntern);
}

void defaultini::Step6GeometryAndDecomposition() {
    int sizes[2] = {0, 0};
    double place[4] = {0, 0, 0, 0};
    // Process 0 alone reads the header. The others keep zeros until the two broadcasts, which
    // every process must reach in this order; after them SetGeometry gets the same values
    // everywhere. The four doubles are the lower left corner, the cell size and the nodata value.
    if (Rank == 0) ReadGridHeader(sizes[0], sizes[1], place[0], place[1], place[2], place[3]);
    par::BroadcastInts(sizes, 2);
    par::BroadcastDoubles(place, 4);
    SetGeometry(sizes[0], sizes[1], place[0], place[1], place[2], place[3]);
    SetRowWindow(1, nrows);
    if (Rank == 0) {
        auto read = [&](int index, bool neighbourFill) {
            const GridRegistryEntry& e = (*Registry)[index];
            // Taken out of the entry before AdoptGrid registers the new grid at the same index,
            // and handed back to it as an argument.
            const int writeCode = e.WriteTiming;
            double** grid =
                ReadSetupGrid(e.FileName.value_or(std::string()), 0, e.DefaultValue, neighbourFill, true, true);
            AdoptGrid(index, grid, writeCode, 1, nrows);
        };
        // Entries 1 and 2 have fixed meanings throughout the set-up: the zone grid and the
        // elevation model.
        read(1, false);
        read(2, true);
        ElevationGrid = (*Registry)[2].Grid;
        // declared in "[standard_grids]"; its data are read now, before the other standard grids
        if (const int links = FindDeclaredGridIndex("river_links")) read(links, true);
    }
    DecomposeDomain();
}

void defaultini::Step7RankZones() {
    RankZones(Registry, RelCellArea, ncols, nrows, nodata);
    WarnOutputListPastZones();
    // A single process already holds the whole grids, so there are no strips to hand out.
    if (ProcessCount <= 1) return;
    if (Rank == 0) {
        if (double** regions = StripRegions())
            WriteGridFile("MPIRegions_0", regions, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
    }
    // the other processes hold the strips (with halo rows) of the zone grid, the elevation model and
    // "river_links"; process 0 keeps the whole grids it read
    std::vector<int> entries = {1, 2};
    if (const int links = FindDeclaredGridIndex("river_links")) entries.push_back(links);
    int first = 1, last = nrows;
    // Process 0 gets all rows, the others their own rows with one halo row on each side. The
    // strips below are allocated over exactly these rows.
    GridWindow(first, last);
    for (int index : entries) {
        if (Rank != 0) {
            GridRegistryEntry& e = (*Registry)[index];
            const int writeCode = e.WriteTiming;
            double** grid = matrix(first, last, 1, ncols, nrows);
            // Cells that neither the scatter nor the halo exchange reaches thus hold nodata and
            // not undefined values.
            FillGrid(grid, first, last, nodata);
            AdoptGrid(index, grid, writeCode, first, last);
        }
        // Process 0 takes part as well, as the sender. All processes go through the entries in the
        // same order, and the receivers must have adopted their strip before this call.
        MPIScatterGrid(index, nullptr);
        ExchangeHalo(index, nullptr);
    }
    // Step 6 set this pointer on process 0 only; the other processes have had a grid in entry 2
    // just since the loop above.
    ElevationGrid = (*Registry)[2].Grid;
}

void defaultini::StepFinish() {
    CloseIntern();
    SetMessageInterval(1);
    ReportUnreadSections();
}

void defaultini::Step13LanduseLayers() {
    check_landuse_Codes(FindGridIndex("landuse", 0));
    const int landuse = FindGridIndex("landuse", 0);
    if (landuse > 0 && !MultiLayerTable.empty()) {
        MakeLanduseLayerGrids();
        // Entry 0 of the table holds only the count, so the first real entry is element 1. A table
        // of size 1 therefore gives zero layers, and step 14 is skipped.
        LanduseLayerCount = MultiLayerTable.size() > 1 ? MultiLayerTable[1].LanduseLayerCount : 0;
    } else if (landuse > 0) {
        // a single layer: the "landuse" grid itself, found from now on as landuse1
        LanduseLayers.assign(2, nullptr);
        // Both elements point to the same grid. That does not free it twice, because Release frees
        // grids through their registry entries and merely clears this vector.
        LanduseLayers[0] = LanduseLayers[1] = (*Registry)[landuse].Grid;
        (*Registry)[landuse].Name = "landuse1";
        LanduseLayerCount = 1;
    } else {
        LanduseLayers.clear();
        LanduseLayerCount = 0;
    }
}

// Many fields of the result point into vectors of this object. They are valid only while the
// object lives, and not after Release has cleared the vectors or a set-up step has resized them,
// so the driver should ask after the last step.
ModelSettings defaultini::GetModelSettings() const {
    ModelSettings s;
    s.ControlFilePath = InternPath;
    s.Output = Output;
    s.MeteoCount = MeteoCount;
    s.Latitude = Latitude;
    s.Longitude = Longitude;
    s.ReferenceMeridian = ReferenceMeridian;
    s.TimeShift = TimeShift;
    s.MeteoNames = &MeteoNames;
    s.OutputListCount = OutputListCount;
    s.OutputListCodes = &OutputListCodes;
    s.StandardGridCount = StandardGridCount;
    // In a const method data() gives a pointer to const, while the settings hold a writable one;
    // the driver may thus change the records of this object.
    s.ZoneRecords = const_cast<ZoneRecord*>(ZoneRecords.data());
    s.ZoneIndex = ZoneIndex.data();
    s.RowExtents = RowExtentTable.data();
    s.ZoneCount = ZoneCount;
    s.LargestZoneCode = LargestZoneCode;
    s.RegionRecords = RegionRecords.data();
    s.RegionIndex = RegionIndex.data();
    s.RegionCount = RegionCount;
    s.LargestRegionCode = LargestRegionCode;
    s.ncols = ncols;
    s.nrows = nrows;
    s.FirstRow = FirstRow;
    s.LastRow = LastRow;
    s.xllcorner = xllcorner;
    s.yllcorner = yllcorner;
    s.cellsize = cellsize;
    s.nodata = nodata;
    s.Start = StartDate;
    s.End = EndDate;
    s.LanduseTable = &LanduseTable;
    s.SoilTable = &SoilTable;
    s.IrrigationTable = SoilModelVariant == 2 ? &IrrigationTable : nullptr;
    s.MultiLayerLanduseTable = MultiLayerTable.empty() ? nullptr : &MultiLayerTable;
    s.WriteAsciiGrids = WriteAsciiGrids;
    s.WriteDoubleGrids = WriteDoubleGrids;
    s.WriteNetcdfGrids = WriteNetcdfGrids;
    s.InitialStateDirectory = InputDirectory;
    s.DefaultOutputDirectory = OutputDirectory;
    s.ProcessCellCounts = &CellCounts;
    s.HaloSendDescriptors = &HaloSend;
    s.HaloReceiveDescriptors = &HaloReceive;
    s.RiverLinks = &RiverLinks;
    s.LinkCellsToSend = &LinkCellsToSend;
    s.LinkCellsToReceive = &LinkCellsToReceive;
    return s;
}

// Opens and closes the stream itself, so it belongs outside the steps that keep the stream open. A
// missing section means one sub-step.
int defaultini::GetSoilSurfaceGroundwaterSubsteps() {
    OpenIntern("Error opening ");
    if (!FindSection("[soil_surface_groundwater_substeps]", 0)) {
        SubstepCount = 1;
    } else {
        ReadValue(SubstepCount, teval::setup::SubstepsRangeTable().count);
    }
    CloseIntern();
    return SubstepCount;
}

void defaultini::DeleteModule() {
    int failure = 0;
    try {
        Release();
    } catch (const ModelError& e) {
        failure = e.code();
    }
    // The base teardown runs even when Release has failed; the error code is kept until then and
    // thrown afterwards.
    modelobject::DeleteModule();
    if (failure != 0) throw ModelError(failure);
}

void defaultini::Release() {
    if (!Registry) return;
    // a statistic that cannot write its last lines must not keep the grids from being freed
    int failure = 0;
    try {
        // Comes before everything else is freed, because the statistics write their last lines
        // here and work on the zone records and grids.
        DeleteStandardGridStatistics();
    } catch (const ModelError& e) {
        failure = e.code();
    }
    ReleaseCoupling();
    MultiLayerTable.clear();
    ParameterGrids = LanduseParameterGrids{};
    LanduseTable.clear();
    SoilTable.clear();
    IrrigationTable.clear();
    LanduseLayers.clear();
    VariableGridReadCode.clear();
    for (int index : OwnedEntries) {
        GridRegistryEntry& e = (*Registry)[index];
        // The rows come from the entry because grids differ in extent: all rows on process 0,
        // strips elsewhere. They must be those of the allocation, and have to be read before the
        // entry is reset below.
        const int first = static_cast<int>(e.StatFirstRow), last = static_cast<int>(e.StatLastRow);
        if (e.Grid) FreeMatrix(e.Grid, first, last, 1, ncols, nrows);
        if (e.BackupGrid) FreeMatrix(e.BackupGrid, first, last, 1, ncols, nrows);
        if (e.Stack) Free3DMatrix(e.Stack, first, last);
        // Cleared before ReleaseGridEntry, so that the entry no longer points to freed memory when
        // that call works on it.
        e.Grid = e.BackupGrid = nullptr;
        e.Stack = nullptr;
        ReleaseGridEntry(index);
        e = GridRegistryEntry{};
    }
    OwnedEntries.clear();
    // From here on only pointers are dropped; the grids this object owned went with their entries
    // in the loop above.
    ElevationGrid = SoilStorageGrid = nullptr;
    CellSizeX = CellSizeY = CoordX = CoordY = nullptr;
    SlopeAngle = SlopeAspect = nullptr;
    SoilCodeIndex = LanduseCodeIndex = IrrigationCodeIndex = 0;
    RelCellArea = nullptr;
    MPIRegions = MPIHelper = MPIHalo = nullptr;
    for (auto& g : RegionGrid) g = nullptr;
    for (auto& g : WeightGrid) g = nullptr;
    RowExtents = nullptr;
    RowExtentTable.clear();
    ZoneRecords.clear();
    ZoneIndex.clear();
    RegionRecords.clear();
    RegionIndex.clear();
    // Marks the teardown as done. It stands before the throw, so a later call returns at once even
    // after a failure.
    Registry = nullptr;
    if (failure != 0) throw ModelError(failure);
}
