// Set-up and clean-up of one control file.
#include "app/driver/modapuzr.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>

#include "app/driver/fpehandler.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "framework/valuerange.h"

namespace {
constexpr int kRichardsVariant = 2;
constexpr int kMissingElevation = 155;  // a domain cell without elevation where a part needs it
}

ModellApplication::ModellApplication(std::unique_ptr<ObjectFactory> factory)
    : factory_(std::move(factory)), console_(&std::cin) {}

ModellApplication::~ModellApplication() {
    // the handler must never reach the flags of objects that go now
    ClearFloatingPointTargets();
}

void ModellApplication::ErrorCheck(int error) const {
    if (error != 0) throw ModelError(error);
}

std::vector<volatile std::sig_atomic_t*> ModellApplication::FloatingPointFlags() const {
    // evapotranspiration, snow, interception, irrigation, channel routing and groundwater join here
    // as they come; surface routing and silting-up are never marked
    std::vector<volatile std::sig_atomic_t*> flags;
    if (radiationCorrection_) flags.push_back(radiationCorrection_->FpeFlagAddress());
    if (evapotranspiration_) flags.push_back(evapotranspiration_->FpeFlagAddress());
    if (snow_) flags.push_back(snow_->FpeFlagAddress());
    if (irrigation_) flags.push_back(irrigation_->FpeFlagAddress());
    if (interception_) flags.push_back(interception_->FpeFlagAddress());
    if (groundwater_) flags.push_back(groundwater_->FpeFlagAddress());
    if (routing_) flags.push_back(routing_->FpeFlagAddress());
    if (surfaceRouting_) flags.push_back(surfaceRouting_->FpeFlagAddress());
    return flags;
}

volatile std::sig_atomic_t* ModellApplication::UnsaturatedZoneFpeFlag() const {
    return unsatzone_ ? unsatzone_->FpeFlagAddress() : nullptr;
}

void ModellApplication::init(diagnostics_stream& ds, int argc, char** argv, int argIndex) {
    ds_ = &ds;
    try {
        InitSteps(argc, argv, argIndex);
    } catch (const ModelError& e) {
        stateDate_.ExplainRefusal(&ds, e.code());
        ds << "FATAL: exceptions in ModellApplication::init() caught!"
           << "[end-entry]";
        throw;
    } catch (...) {
        ds << "FATAL: exceptions in ModellApplication::init() caught!"
           << "[end-entry]";
        throw;
    }
}

ModellApplication::DumpOptions ModellApplication::ReadDumpOptions(diagnostics_stream* ds, int argc, char** argv) {
    DumpOptions d;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.find("-dumpmode") != std::string::npos) {
            d.dumpMode = true;
            const std::size_t colon = a.find(':');
            if (colon == std::string::npos) continue;
            // by the one rule for whole numbers, as a value of the control file
            const char* s = a.c_str() + colon + 1;
            long long v = 0;
            WholeNumberFault fault = WholeNumberFault::None;
            if (WholeNumberValue(s, v, "", &fault) == 0)
                ThrowFatal(ds,
                           "Error in argument list: invalid number of max dumpfiles given in argument " + a + ": " +
                               teval::NotWholeText(WordAt(s), fault, std::numeric_limits<long long>::min(),
                                                   std::numeric_limits<long long>::max()),
                           1061);
            d.maxDumpFiles = v;
            if (ds)
                *ds << "INFO: max dumpfiles given in argument " << a << " read as " << static_cast<long long>(v)
                    << " (the soil, snow and surface models of this build write dump files only where "
                       "they check their ranges)"
                    << "[end-entry]";
        } else if (a.find("-closeAfterDump") != std::string::npos) {
            d.closeAfterDump = true;
        } else if (a.find("-repairAfterDump") != std::string::npos) {
            d.repairAfterDump = true;
        }
    }
    return d;
}

void ModellApplication::InitSteps(int argc, char** argv, int argIndex) {
    diagnostics_stream& ds = *ds_;
    // 1. initial values
    initComplete_ = false;
    lastSyncHour_ = lastSyncDay_ = lastSyncMonth_ = lastSyncYear_ = -1;
    couplingMode_ = 'I';
    routingOnly_ = false;
    runCommand_ = 0;
    finished_ = 0;
    interceptionMethod_ = 0;
    interceptionFirst_ = false;
    closedStep_ = ModelDate{-1, -1, -1, -1, -1};
    stateDate_ = teval::StateDateCheck{};
    ds << "file modapuzr, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

    // 2. the control file
    controlFilePath_ = argv[argIndex];
    if (controlFilePath_.size() > kPathLimit)
        ThrowFatal(&ds, "error in control file, control-file name longer than 2400 characters; " + controlFilePath_,
                   errcode::ControlFile);

    // 3. routing-only mode
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("-mode:", 0) == 0) routingOnly_ = true;

    // 4. grid registry and statistics links
    try {
        registry_ = CreateRegistry();
    } catch (const std::bad_alloc&) {
        ThrowFatal(&ds, "no free memory for creating grids ", errcode::MatrixAllocation);
    }
    links_ = std::make_unique<StatisticLinkTable>(StatisticLinkTable::kUsableEntries);

    // 5. control-file manager
    int error = 0;
    setup_ = factory_->CreateControlFileManager(error, &ds, controlFilePath_, links_->Entries(), links_->Count(),
                                                kRichardsVariant, registry_.get());
    ErrorCheck(error);
    for (bool done = false; !done;) setup_->InitializeStep(done);
    setup_->CreateStandardGridStatistics();
    sub_ = SubModelSettings{};
    runSettings_ = RunSettings{};
    setup_->GetModelSettings(sub_, runSettings_);
    sub_.Messages = &ds;
    sub_.Registry = registry_.get();
    sub_.Links = links_->Entries();
    sub_.LinkCount = links_->Count();
    sub_.RoutingOnly = routingOnly_;

    // 6. spin-up settings and meteorological inputs
    spinUp_ = SpinUpSettings{};
    if (!routingOnly_) {
        spinUp_ = setup_->CreateHRUs();
        sub_.SpinUpSwitch = spinUp_.SpinUpSwitch;
        // with the switch on the units exist, and every object copies their master cells
        sub_.HruSwitch = spinUp_.SpinUpSwitch;
        sub_.HruData = &spinUp_.Units;
        CreateMeteoInputs();
    }

    // 7. substance-transport settings "substance_transport": tracer count and table
    {
        int tracerError = 0;
        int count = 0;
        const std::vector<TracerInfo>* table = nullptr;
        tracerSettings_ = factory_->CreateTracerSettings(tracerError, sub_, &count, &table);
        ErrorCheck(tracerError);
        if (!tracerSettings_) throw ModelError(errcode::NonCodeException);
        sub_.TracerCount = count;
        sub_.TracerTable = table;
    }
    // 8. regional superposition "RegionalSuperposition"
    if (!routingOnly_) CreateSuperposition();
    // 9. precipitation correction, with the inputs and the maximum elevation of the set-up; when it
    //    corrects the interpolated grid, the precipitation table counts the corrected grid that every
    //    sub-model takes
    CreatePrecipitationCorrection();
    gridCorrected_ = nullptr;
    if (precipitationCorrection_ && (superpositionActive_ || precipitationCorrection_->IsGridMode()))
        for (auto& m : meteo_)
            if (m->Name() == "precipitation") {
                gridCorrected_ = m.get();
                gridCorrected_->DeferStatistics();
            }
    // 10. radiation correction "radiation_correction"
    CreateRadiationCorrection();
    // 11. evapotranspiration "evapotranspiration"; its radiation correction
    CreateEvapotranspiration();
    // 12. snow "snow_model"; radiation correction, solid snow storage and snow method to evapotranspiration
    CreateSnowModel();
    if (evapotranspiration_) {
        // without a snow model: no solid storage and method 0
        evapotranspiration_->SetSnowStorageSolid(snow_ ? snow_->GetSnowStorageSolid() : nullptr);
        evapotranspiration_->SetSnowMethod(snow_ ? snow_->GetActiveSnowMethod() : 0);
    }
    // 13. interception "interception_model"; a method above 10 runs it before snow with the snow
    //     model's rain/snow partition; the snow model's canopy-snow connection (no interception yet:
    //     snow takes the precipitation)
    {
        int error = 0;
        interception_ = factory_->CreateInterception(error, sub_);
        ErrorCheck(error);
        interceptionMethod_ = interception_ ? interception_->GetInterceptionMethod() : 0;
        interceptionFirst_ = interceptionMethod_ > 10;
        // an inactive or absent snow model holds 0 for both
        if (interceptionFirst_)
            interception_->SetSnowPartition(snow_ ? snow_->GetT0R() : 0.0, snow_ ? snow_->GetTranszone() : 0.0);
    }
    if (snow_) snow_->ConnectCanopySnow(interceptionFirst_ ? 1 : 0);
    // 14. silting-up "SiltingUpModel" with its rain input (the unsaturated zone finds its direct
    //     runoff at its set-up)
    {
        int error = 0;
        siltingUp_ = factory_->CreateSiltingUp(error, sub_);
        ErrorCheck(error);
        if (siltingUp_) siltingUp_->SetRainInput(interceptionFirst_);
    }

    // 15. substeps of the soil, surface and groundwater models
    subStepCount_ = setup_->GetSoilSurfaceGroundwaterSubsteps();

    // 16. unsaturated zone "unsatzon_model" with the river-link lists and the substep count;
    //     maximum pumping and infiltration input
    CreateUnsaturatedZone();
    CheckStateDate();

    // 17. dump options (the unsaturated zone takes them when it exists)
    dump_ = ReadDumpOptions(&ds, argc, argv);
    if (unsatzone_) {
        unsatzone_->ConnectInfiltrationInput(interceptionFirst_);
        unsatzone_->SetDumpOptions(dump_.dumpMode, dump_.closeAfterDump, dump_.repairAfterDump, dump_.maxDumpFiles);
    }

    // 18. lake sections of evapotranspiration and snow
    if (evapotranspiration_) evapotranspiration_->InitLakeModel("[lake_model]");
    if (snow_) snow_->ReadLakeModelSection("[lake_model]");
    // 19. heat transfer, layered snow and dump options to the snow model (the layered snow needs the
    //     heat-transfer flag first)
    if (snow_) {
        const bool layered = unsatzone_ && unsatzone_->LayeredSnowActive();
        snow_->SetHeatTransferFlag(unsatzone_ && unsatzone_->HeatTransferActive() ? 1 : 0);
        snow_->ConnectLayeredSnow(layered ? 1 : 0, layered ? unsatzone_->GetSnowProperties() : nullptr,
                                  layered ? unsatzone_->GetTOffsetFreshSnow() : 0.0);
        snow_->SetDumpOptions(dump_.dumpMode, dump_.closeAfterDump, dump_.repairAfterDump, dump_.maxDumpFiles);
    }
    // 20. surface routing "SurfaceRoutingModel" with the substep count and the dump options
    {
        int error = 0;
        surfaceRouting_ = factory_->CreateSurfaceRouting(error, sub_, subStepCount_);
        ErrorCheck(error);
        surfaceRoutingOn_ = surfaceRouting_ && surfaceRouting_->GetMethod() != 0;
        if (surfaceRouting_)
            surfaceRouting_->SetDumpOptions(dump_.dumpMode, dump_.closeAfterDump, dump_.repairAfterDump,
                                            dump_.maxDumpFiles);
    }
    // 21. irrigation "irrigation" with the zones of the unsaturated zone (without it, those of the
    //     control-file manager)
    {
        int error = 0;
        irrigation_ = factory_->CreateIrrigation(error, WithSoilZones());
        ErrorCheck(error);
    }
    // 22. groundwater "groundwater_flow" with the zones of the unsaturated zone and the substep count
    {
        int error = 0;
        groundwater_ = factory_->CreateGroundwater(error, WithSoilZones());
        ErrorCheck(error);
        if (groundwater_) groundwater_->SetSubStepCount(subStepCount_);
    }
    // 23. substep count to evapotranspiration; groundwater activity to the unsaturated zone
    if (evapotranspiration_) evapotranspiration_->SetSubStepCount(subStepCount_);
    const bool groundwaterActive = groundwater_ && groundwater_->GetMethod() != 0;
    if (unsatzone_) unsatzone_->SetGroundwaterActive(groundwaterActive);
    // 24. tracer statistics of irrigation, snow, interception, silting-up, groundwater, unsaturated
    //     zone and surface routing
    if (irrigation_) {
        int error = 0;
        irrigation_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(),
                                          links_->Count());
        ErrorCheck(error);
    }
    // each of snow and interception takes the tracer of the other's outflow when it takes that
    // water: the one that runs first sets up first
    auto snowTracers = [&] {
        if (!snow_) return;
        int error = 0;
        snow_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(), links_->Count());
        ErrorCheck(error);
    };
    if (!interceptionFirst_) snowTracers();
    if (interception_) {
        int error = 0;
        interception_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(),
                                            links_->Count());
        ErrorCheck(error);
    }
    if (interceptionFirst_) snowTracers();
    // the soil binds the top aquifer layer's tracer grids: the groundwater sets up first
    if (groundwater_) {
        int error = 0;
        groundwater_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(),
                                           links_->Count());
        ErrorCheck(error);
        groundwater_->SetStateFlag(1);
    }
    // silting-up takes the tracer of interception's or snow's outflow; the unsaturated zone its own
    if (siltingUp_) {
        int error = 0;
        siltingUp_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(),
                                         links_->Count());
        ErrorCheck(error);
    }
    if (unsatzone_) {
        int error = 0;
        unsatzone_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(),
                                         links_->Count());
        ErrorCheck(error);
    }
    if (surfaceRouting_) {
        int error = 0;
        surfaceRouting_->InitTracerStatistics(error, sub_.TracerCount, sub_.TracerTable, links_->Entries(),
                                              links_->Count());
        ErrorCheck(error);
        surfaceRouting_->SetStateFlag(1);
    }
    // 25. channel routing "routing_model"
    CreateChannelRouting();
    // 26. runoff hand-over: surface routing, when active, concentrates the runoff for the channel
    //     routing (its total runoff is the routing's input), else the unsaturated zone's runoff goes to it
    if (surfaceRoutingOn_) ConnectSurfaceRouting();
    if (routing_) {
        double** runoff = unsatzone_ ? unsatzone_->GetQg() : nullptr;
        if (surfaceRoutingOn_ && unsatzone_) runoff = surfaceRouting_->GetQg();
        routing_->SetRunoffInput(runoff);
    }
    // 27. lakes of the channel routing, on every process
    if (routing_) routing_->InitLakes();
    // 28. routing set-up, irrigation table, river exchange records, routing state file
    if (routing_) {
        routing_->InitRouting();
        routing_->SetIrrigationTable(irrigation_ ? irrigation_->GetSurfaceWaterRecords() : nullptr);
        routing_->SetRiverflowTable(unsatzone_ ? unsatzone_->GetRiverExchangeRecords() : nullptr);
        routing_->ReadStorageFile(unsatzone_ ? unsatzone_->GetStorageFileName() : std::string(),
                                  unsatzone_ ? unsatzone_->GetReadgridParameter() : 0);
        routing_->SetStateFlag(1);
    }
    if (groundwater_) groundwater_->SetRiverExchangeRecords(unsatzone_ ? unsatzone_->GetRiverExchangeRecords() : nullptr);
    // 29. irrigation hand-over from the unsaturated zone and the channel routing; without them an
    //     active irrigation ends here with its code
    if (irrigation_) {
        irrigation_->SetRiverExchangeRecords(unsatzone_ ? unsatzone_->GetRiverExchangeRecords() : nullptr);
        irrigation_->SetQg(unsatzone_ ? unsatzone_->GetQg() : nullptr);
        irrigation_->ConnectTracerStorage();
        irrigation_->SetMaxIrrigation(routing_ ? routing_->GetMaxIrrig() : nullptr,
                                      routing_ ? routing_->GetMaxIrrigFromReservoirs() : nullptr);
        irrigation_->SetRoutingTargets(routing_ ? routing_->GetRoutingTarget() : nullptr);
        irrigation_->SetReleaseArray(routing_ ? routing_->GetAbfrel() : nullptr);
        // water from groundwater: at most what the soil columns hold, and out of them
        irrigation_->SetMaxPumping(unsatzone_ ? unsatzone_->GetMaxPumping() : nullptr);
        if (unsatzone_) unsatzone_->SetIrrigationWithdrawal(irrigation_->GroundwaterWithdrawal());
        // what the step before the state left to the next: with the routing's block
        const int read = unsatzone_ ? unsatzone_->GetReadgridParameter() : 0;
        if (read != 0 && read != 2 && read != 4) {
            std::string path = StateFileName();
            modelobject::MakeFullPath(sub_.InputDirectory, path);
            irrigation_->ReadState(path);
        }
    }
    // 30. runoff array to groundwater
    if (groundwater_) groundwater_->SetQg(unsatzone_ ? unsatzone_->GetQg() : nullptr);
    // 31. runoff array and state file to snow
    if (snow_ && snow_->GetActiveSnowMethod() != 0) {
        double** qg = unsatzone_ ? unsatzone_->GetQg() : nullptr;
        snow_->SetQg(qg);
        // the glacier outflow the snow model stores in the array stays there under the soil's runoff
        if (qg) unsatzone_->SetGlacierOutflowBySnow(snow_->SetsGlacierRunoff());
        if (unsatzone_) snow_->ReadStorageFile(unsatzone_->GetStorageFileName(), unsatzone_->GetReadgridParameter());
        snow_->SetStateFlag(1);
    }
    // every reader has taken its lines of the state file: none may be left between the blocks and
    // the date line
    if (const int read = unsatzone_ ? unsatzone_->GetReadgridParameter() : 0; read != 0 && read != 2 && read != 4) {
        std::string path = StateFileName();
        modelobject::MakeFullPath(sub_.InputDirectory, path);
        teval::CheckLinesAfterBlocks(ds_, path);
    }
    // 32. point output "special_output" with the substep count
    {
        int pointError = 0;
        pointOutput_ = factory_->CreatePointOutput(pointError, sub_, subStepCount_);
        ErrorCheck(pointError);
    }
    // 33. reservoirs of the channel routing
    reservoirs_.clear();
    if (routing_) routing_->CollectReservoirs(reservoirs_);
    // 34. data assimilation "data_assimilation" with the model start, the reservoirs and the lake cells of
    //     every process
    {
        int error = 0;
        dataAssimilation_ = factory_->CreateDataAssimilation(error, sub_, runSettings_.Start, reservoirs_,
                                                             routing_ ? routing_->GetLakeCellCounts() : nullptr,
                                                             routingOnly_);
        ErrorCheck(error);
    }
    // 35. re-infiltration of the unsaturated zone
    if (unsatzone_) unsatzone_->PrepareReinfiltration();

    // 36. exchange grids of the external coupling
    setup_->BindExchangeGrids(links_->Entries(), links_->Count());
    CheckMissingElevations();

    // 37.
    ds << "end of initialization reached..."
       << "[end-entry]";
    initComplete_ = true;
}

SubModelSettings ModellApplication::WithSoilZones() const {
    SubModelSettings s = sub_;
    const UnsaturatedZone::RankedZones zones = UnsaturatedZoneRankedZones();
    if (zones.records && zones.codeTable) {
        s.ZoneRecords = zones.records;
        s.ZoneIndex = zones.codeTable;
        s.ZoneCount = zones.count;
        s.LargestZoneCode = zones.largestCode;
    }
    return s;
}

std::unique_ptr<GridRegistry> ModellApplication::CreateRegistry() { return std::make_unique<GridRegistry>(); }

void ModellApplication::CreateMeteoInputs() {
    for (const std::string& name : runSettings_.MeteoNames) {
        // the entry of the input's result grid: one found free
        const int index = registry_->FindFreeIndex();
        if (index >= kRegistryFull)
            ThrowFatal(ds_, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!",
                       errcode::RegistryFull);
        int error = 0;
        auto input = factory_->CreateMeteoInput(error, sub_, runSettings_, name, index);
        ErrorCheck(error);
        if (!input) throw ModelError(errcode::NonCodeException);
        input->SetWarnings(runSettings_.InterpolationWarning);
        input->SetTimeStep(runSettings_.ModelTimeStep / 60.0);
        if (name.find("irrigation_amounts") != std::string::npos) input->SetWarnings(0);
        meteo_.push_back(std::move(input));
    }
}

void ModellApplication::CreatePrecipitationCorrection() {
    std::vector<MeteoInput*> inputs;
    for (auto& m : meteo_) inputs.push_back(m.get());
    int error = 0;
    precipitationCorrection_ = factory_->CreatePrecipitationCorrection(error, sub_, runSettings_, inputs, routingOnly_);
    ErrorCheck(error);
    if (!precipitationCorrection_) throw ModelError(errcode::NonCodeException);
    precipitationCorrection_->SetMaxElevation(setup_->GetMaximumElevation());
}

void ModellApplication::CreateSuperposition() {
    std::vector<MeteoInput*> inputs;
    for (auto& m : meteo_) inputs.push_back(m.get());
    superposition_ = factory_->CreateSuperposition(sub_, runSettings_, inputs);
    superpositionActive_ = superposition_ && superposition_->IsActive();
}

void ModellApplication::CreateRadiationCorrection() {
    int error = 0;
    radiationCorrection_ = factory_->CreateRadiationCorrection(error, sub_);
    ErrorCheck(error);
}

void ModellApplication::CheckMissingElevations() {
    if (routingOnly_) return;
    const MissingElevations missing = setup_->GetMissingElevations();
    if (missing.count <= 0) return;
    std::vector<std::string> users;
    if (std::string use = setup_->ElevationUse(); !use.empty()) users.push_back(use);
    for (auto& m : meteo_)
        if (std::string use = m->ElevationUse(); !use.empty()) users.push_back(use);
    if (radiationCorrection_ && radiationCorrection_->GetRadiationCorrection())
        users.push_back("the radiation correction (slope, aspect and shading)");
    if (snow_ && snow_->SlidesActive()) users.push_back("the snow slides");
    if (users.empty()) return;
    std::string text = std::to_string(missing.count) +
                       " cells of the domain have no elevation (nodata in the elevation model), the first at row " +
                       std::to_string(missing.row) + ", column " + std::to_string(missing.column) +
                       "; the elevation of every cell is needed by ";
    for (std::size_t i = 0; i < users.size(); ++i) text += (i ? ", " : "") + users[i];
    ThrowFatal(ds_, text, kMissingElevation);
}

void ModellApplication::CreateSnowModel() {
    int error = 0;
    snow_ = factory_->CreateSnowModel(error, sub_);
    ErrorCheck(error);
    if (!snow_) return;
    snow_->SetRadiationCorrection(radiationCorrection_ ? radiationCorrection_->GetRadiationCorrection() : nullptr);
}

void ModellApplication::CreateUnsaturatedZone() {
    int error = 0;
    unsatzone_ = factory_->CreateUnsaturatedZone(error, sub_, setup_->GetRiverLinkLists(), subStepCount_);
    ErrorCheck(error);
    if (unsatzone_) unsatzone_->ComputeMaxPumping();
}

void ModellApplication::CheckStateDate() {
    // read controls 1, 3, 5 and above read blocks of the file, 0, 2 and 4 none
    const int read = unsatzone_ ? unsatzone_->GetReadgridParameter() : 0;
    if (read == 0 || read == 2 || read == 4) return;
    std::string path = StateFileName();
    modelobject::MakeFullPath(sub_.InputDirectory, path);
    stateDate_.Check(ds_, path, runSettings_.Start, StateStepMinutes(), sub_.MinToIntEnd);
    // a continued run holds the land-use parameters the run before held at its end
    setup_->ContinueLanduseParameters(stateDate_.LanduseDay());
}

std::string ModellApplication::StateFileName() const {
    // the soil's name, which the blocks after it take too; without it the routing's own
    const std::string name = unsatzone_ ? unsatzone_->GetStorageFileName() : std::string();
    return name.empty() ? std::string("storage.ftz") : name;
}

double ModellApplication::StateStepMinutes() const {
    if (sub_.ModelTimeStep > 0) return sub_.ModelTimeStep;
    return unsatzone_ ? unsatzone_->GetTimeStepMinutes() : 0;
}

void ModellApplication::CreateChannelRouting() {
    // the unsaturated zone's ranked zones and read-state value (in routing-only mode, or without the
    // soil, the control-file manager's zones and 0), as a copy of the routing's own: its sums go there
    SubModelSettings settings = sub_;
    int readgrid = 0;
    routingZones_ = ZoneCopy{};
    const UnsaturatedZone::RankedZones soil = UnsaturatedZoneRankedZones();
    const bool fromSoil = !routingOnly_ && soil.records && soil.codeTable;
    const ZoneRecord* records = fromSoil ? soil.records : sub_.ZoneRecords;
    const int* codes = fromSoil ? soil.codeTable : sub_.ZoneIndex;
    const int count = fromSoil ? soil.count : sub_.ZoneCount;
    const int largest = fromSoil ? soil.largestCode : sub_.LargestZoneCode;
    if (records && codes) {
        routingZones_.records.assign(records, records + count + 1);
        routingZones_.codes.assign(codes, codes + largest + 1);
        settings.ZoneRecords = routingZones_.records.data();
        settings.ZoneIndex = routingZones_.codes.data();
        settings.ZoneCount = count;
        settings.LargestZoneCode = largest;
    }
    if (fromSoil) readgrid = UnsaturatedZoneReadgrid();
    int error = 0;
    routing_ = factory_->CreateChannelRouting(error, settings, runSettings_.Start, readgrid);
    ErrorCheck(error);
}

void ModellApplication::ConnectSurfaceRouting() {
    // without a soil model surface routing has no runoff to concentrate; its set-up needed the soil's grids
    if (!unsatzone_) return;
    surfaceRouting_->SetQBb(unsatzone_->GetQBb());
    const UnsaturatedZone::RankedZones zones = unsatzone_->GetRankedZones();
    std::vector<double> kelsqd(static_cast<std::size_t>(std::max(zones.count, 0)) + 1, 0.0), kelsqi = kelsqd;
    for (int i = 1; i <= zones.count; ++i) {
        kelsqd[static_cast<std::size_t>(i)] = unsatzone_->GetKelsqd(i);
        kelsqi[static_cast<std::size_t>(i)] = unsatzone_->GetKelsqi(i);
    }
    surfaceRouting_->SetKelsqd(kelsqd);
    surfaceRouting_->SetKelsqi(kelsqi);
    surfaceRouting_->ReadStorageFile(unsatzone_->GetStorageFileName(), unsatzone_->GetReadgridParameter());
    unsatzone_->SetLinearStorageBypass(true);
}

void ModellApplication::CreateEvapotranspiration() {
    int error = 0;
    evapotranspiration_ = factory_->CreateEvapotranspiration(error, sub_);
    ErrorCheck(error);
    if (evapotranspiration_)
        evapotranspiration_->SetRadiationCorrection(radiationCorrection_ ? radiationCorrection_->GetRadiationCorrection()
                                                                         : nullptr);
}

void ModellApplication::ClearMemory() {
    try {
        ClearSteps();
    } catch (...) {
        if (ds_)
            *ds_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
                 << "[end-entry]";
        throw;
    }
}

void ModellApplication::ClearSteps() {
    diagnostics_stream* ds = ds_;
    if (ds)
        *ds << "reached end of simulation sucessfully"
            << "[end-entry]";

    // a failed initialisation leaves no state block behind
    if (!initComplete_ && snow_) snow_->SetStateFlag(0);
    if (!initComplete_ && groundwater_) groundwater_->SetStateFlag(0);
    if (!initComplete_ && routing_) routing_->SetStateFlag(0);
    // 2. the remaining output buffers, when the set-up was complete
    if (initComplete_) {
        for (auto& m : meteo_) m->FlushStatistics();
        if (superposition_) superposition_->FlushStatistics();
        // evapotranspiration, snow, interception, irrigation, silting-up,
        // unsaturated zone, surface routing, groundwater, channel routing
        if (evapotranspiration_) evapotranspiration_->FlushStatistics();
        if (snow_) snow_->FlushBuffers();
        if (interception_) interception_->FlushStatistics();
        if (irrigation_) irrigation_->FlushStatistics();
        if (siltingUp_) siltingUp_->FlushBuffers();
        if (unsatzone_) unsatzone_->FlushBuffers();
        if (groundwater_) groundwater_->FlushBuffers();
        if (surfaceRouting_) surfaceRouting_->FlushBuffers();
        if (routing_) routing_->FlushBuffers();
        if (pointOutput_) pointOutput_->FlushFiles();
        if (dataAssimilation_) dataAssimilation_->FlushBuffers();
        if (setup_) setup_->FlushStandardGridStatistics();
    }

    // 3. meteorological inputs, last to first
    for (auto it = meteo_.rbegin(); it != meteo_.rend(); ++it) (*it)->DeleteModule();

    // 4. tracer statistics of snow, interception, silting-up, irrigation, groundwater, regional
    //    superposition and data assimilation
    if (snow_) snow_->ReleaseTracerStatistics();
    if (interception_) interception_->ReleaseTracerStatistics();
    if (siltingUp_) siltingUp_->ReleaseTracerStatistics();
    if (irrigation_) irrigation_->ReleaseTracerStatistics();
    if (groundwater_) groundwater_->ReleaseTracerStatistics();
    if (dataAssimilation_) dataAssimilation_->ReleaseTracerStatistics();

    // 5. final states, in the order of the blocks of the state file: channel routing (begins the
    //    file when active), unsaturated zone, silting-up, surface routing; then interception,
    //    irrigation, snow (appends its block), evapotranspiration, radiation correction, regional
    //    superposition, precipitation correction, groundwater, substance-transport settings, point
    //    output, data assimilation and the control-file manager
    // what the irrigation's next step would read, taken before the routing releases its limits
    const std::string irrigationState = initComplete_ && irrigation_ ? irrigation_->StateText() : std::string();
    ModelDate landuseDay;
    const std::string landuseState = initComplete_ && setup_ && setup_->HeldLanduseDay(landuseDay)
                                         ? teval::LanduseStateLine(closedStep_, StateStepMinutes(), landuseDay)
                                         : std::string();
    if (routing_) routing_->DeleteModule();
    // the snow block follows the soil's in the same file
    const bool routingBlock = routing_ && routing_->StateBlockWritten();
    const bool soilBlock = unsatzone_ && unsatzone_->Finalize(initComplete_, routingBlock);
    if (siltingUp_) siltingUp_->DeleteModule();
    const bool surfaceBlock = surfaceRouting_ && surfaceRouting_->Finalize(initComplete_, routingBlock || soilBlock);
    if (snow_ && (routingBlock || soilBlock || surfaceBlock)) snow_->SetStateFileBegun(true);
    if (interception_) interception_->DeleteModule();
    if (irrigation_) irrigation_->DeleteModule();
    const bool snowBlock = snow_ && snow_->WritesStateBlock();
    if (snow_) snow_->DeleteModule();
    // the date line closes the file the blocks were written to
    if (routingBlock || soilBlock || surfaceBlock || snowBlock) {
        std::string path = StateFileName();
        modelobject::MakeFullPath(sub_.OutputDirectory, path);
        // after the blocks, where no block reader reaches, and before the date line, which stays last
        if (!irrigationState.empty()) teval::WriteStateBlockText(ds, path, true, irrigationState);
        if (!landuseState.empty()) teval::WriteStateBlockText(ds, path, true, landuseState);
        teval::AppendStateDate(ds, path, closedStep_, StateStepMinutes());
    }
    if (evapotranspiration_) evapotranspiration_->DeleteModule();
    if (radiationCorrection_) radiationCorrection_->DeleteModule();
    if (superposition_) superposition_->DeleteModule();
    if (precipitationCorrection_) precipitationCorrection_->DeleteModule();
    if (groundwater_) groundwater_->DeleteModule();
    if (tracerSettings_) tracerSettings_->DeleteModule();
    if (pointOutput_) pointOutput_->DeleteModule();
    if (dataAssimilation_) dataAssimilation_->DeleteModule();
    if (setup_) setup_->DeleteModule();

    // 6. the registry goes after the objects (step 8): their destructors may still look at it
    if (ds)
        *ds << "o.k.\n"
            << "[end-entry]";
    if (ds)
        *ds << "deleting modules..."
            << "[end-entry]";

    // 8. delete the objects: meteorological inputs last to first, substance-transport settings,
    //    channel routing, groundwater, irrigation, silting-up, surface routing, unsaturated zone,
    //    interception, snow, evapotranspiration, radiation correction, regional superposition,
    //    precipitation correction, point output, data assimilation, the control-file manager
    ClearFloatingPointTargets();
    gridCorrected_ = nullptr;
    while (!meteo_.empty()) meteo_.pop_back();
    tracerSettings_.reset();
    reservoirs_.clear();  // the routing owns them
    groundwater_.reset();
    routing_.reset();
    routingZones_ = ZoneCopy{};
    irrigation_.reset();
    siltingUp_.reset();
    surfaceRouting_.reset();
    surfaceRoutingOn_ = false;
    unsatzone_.reset();
    interception_.reset();
    snow_.reset();
    evapotranspiration_.reset();
    radiationCorrection_.reset();
    superposition_.reset();
    superpositionActive_ = false;
    precipitationCorrection_.reset();
    pointOutput_.reset();
    dataAssimilation_.reset();
    setup_.reset();
    links_.reset();
    registry_.reset();
    runSettings_.MeteoNames.clear();
    spinUp_ = SpinUpSettings{};
    sub_ = SubModelSettings{};
}
