// Set-up and clean-up of one control file of tevalvco64, and the program entry.
#include "app/topmodel/modappli.h"

#include <iostream>
#include <new>

#include "app/common/stepping.h"
#include "framework/controlfile.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/signals.h"
#include "framework/stringutil.h"
#include "submodel/stateblock.h"

namespace topmodel {

namespace {
// "No valid discharges": the routing without a runoff array to route.
constexpr int kNoRunoff = 43;
}  // namespace

ModellApplication::ModellApplication(std::unique_ptr<ObjectFactory> factory)
    : factory_(std::move(factory)), console_(&std::cin) {}

ModellApplication::~ModellApplication() = default;

void ModellApplication::ErrorCheck(int error) const {
    if (error != 0) throw ModelError(error);
}

int ModellApplication::SectionMethod(const std::string& controlFile, const std::string& section) {
    ControlFileReader in;
    if (!in.Open(controlFile)) return 0;
    std::string line;
    while (in.ReadLine(line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        const std::size_t end = line.find_first_of(" \t\r", first);
        if (line.compare(first, end == std::string::npos ? std::string::npos : end - first, section) != 0) continue;
        // read as the section's own reader reads it ("1.0" is 1); a value it refuses is no method here
        int method = 0;
        return WholeNumberValue(in.NextToken().c_str(), method) > 0 ? method : 0;
    }
    return 0;
}

void ModellApplication::init(diagnostics_stream& ds, int argc, char** argv, int argIndex) {
    (void)argc;
    ds_ = &ds;
    try {
        InitSteps(argIndex, argv);
    } catch (...) {
        ds << "FATAL: exceptions in ModellApplication::init() caught!"
           << "[end-entry]";
        throw;
    }
}

void ModellApplication::InitSteps(int argIndex, char** argv) {
    diagnostics_stream& ds = *ds_;
    // 1.-2. initial values and the control file
    initComplete_ = false;
    runCommand_ = 0;
    finished_ = 0;
    interceptionMethod_ = 0;
    interceptionFirst_ = false;
    endedByData_ = false;
    closedStep_ = ModelDate{-1, -1, -1, -1, -1};
    ds << "file modappli, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    controlFile_ = argv[argIndex];
    if (controlFile_.size() > kPathLimit)
        ThrowFatal(&ds, "error in control file, control-file name longer than 2400 characters; " + controlFile_,
                   errcode::ControlFile);

    // 3.-4. grid registry and statistic links
    try {
        registry_ = std::make_unique<GridRegistry>();
    } catch (const std::bad_alloc&) {
        ThrowFatal(&ds, "no free grid found in memory(1) \n", errcode::MatrixAllocation);
    }
    links_ = std::make_unique<StatisticLinkTable>(StatisticLinkTable::kUsableEntries);

    // 5. control-file manager of the TOPMODEL variant
    int error = 0;
    setup_ = factory_->CreateSetup(error, &ds, controlFile_, links_->Entries(), links_->Count(), registry_.get());
    ErrorCheck(error);
    if (!setup_) throw ModelError(errcode::NonCodeException);
    for (bool done = false; !done;) setup_->InitializeStep(done);
    setup_->CreateStandardGridStatistics();
    sub_ = SubModelSettings{};
    runSettings_ = RunSettings{};
    setup_->GetModelSettings(sub_, runSettings_);
    sub_.Messages = &ds;
    sub_.Registry = registry_.get();
    sub_.Links = links_->Entries();
    sub_.LinkCount = links_->Count();
    sub_.RoutingOnly = false;

    // 6. meteorological inputs
    CreateMeteoInputs();

    // 7. substance-transport settings: read, but this program carries no tracers
    {
        int tracerError = 0;
        int count = 0;
        const std::vector<TracerInfo>* table = nullptr;
        tracerSettings_ = factory_->CreateTracerSettings(tracerError, sub_, &count, &table);
        ErrorCheck(tracerError);
        if (!tracerSettings_) throw ModelError(errcode::NonCodeException);
        sub_.TracerCount = 0;
        sub_.TracerTable = nullptr;
    }
    // 8. regional superposition
    {
        std::vector<MeteoInput*> inputs;
        for (auto& m : meteo_) inputs.push_back(m.get());
        superposition_ = factory_->CreateSuperposition(sub_, runSettings_, inputs);
        superpositionActive_ = superposition_ && superposition_->IsActive();
        // 9. precipitation correction with the maximum elevation; when it corrects the interpolated
        //    grid, the precipitation table counts the corrected grid
        precipitationCorrection_ = factory_->CreatePrecipitationCorrection(error, sub_, runSettings_, inputs, false);
        ErrorCheck(error);
        if (!precipitationCorrection_) throw ModelError(errcode::NonCodeException);
        precipitationCorrection_->SetMaxElevation(setup_->GetMaximumElevation());
        gridCorrected_ = nullptr;
        if (superpositionActive_ || precipitationCorrection_->IsGridMode())
            for (auto& m : meteo_)
                if (m->Name() == "precipitation") {
                    gridCorrected_ = m.get();
                    gridCorrected_->DeferStatistics();
                }
    }
    // 10. radiation correction
    radiationCorrection_ = factory_->CreateRadiationCorrection(error, sub_);
    ErrorCheck(error);
    double** radiation = radiationCorrection_ ? radiationCorrection_->GetRadiationCorrection() : nullptr;
    // 11. evapotranspiration on the soil model's storages
    evapotranspiration_ = factory_->CreateEvapotranspiration(error, sub_);
    ErrorCheck(error);
    if (evapotranspiration_) {
        evapotranspiration_->SetSoilStorage();
        evapotranspiration_->SetRadiationCorrection(radiation);
    }
    // 12. snow; its solid storage and method to evapotranspiration
    snow_ = factory_->CreateSnowModel(error, sub_);
    ErrorCheck(error);
    if (snow_) snow_->SetRadiationCorrection(radiation);
    if (evapotranspiration_) {
        evapotranspiration_->SetSnowStorageSolid(snow_ ? snow_->GetSnowStorageSolid() : nullptr);
        evapotranspiration_->SetSnowMethod(snow_ ? snow_->GetActiveSnowMethod() : 0);
    }
    // 13. interception: a method above 10 runs it before snow with the snow model's partition
    interception_ = factory_->CreateInterception(error, sub_);
    ErrorCheck(error);
    interceptionMethod_ = interception_ ? interception_->GetInterceptionMethod() : 0;
    interceptionFirst_ = interceptionMethod_ > 10;
    if (interceptionFirst_)
        interception_->SetSnowPartition(snow_ ? snow_->GetT0R() : 0.0, snow_ ? snow_->GetTranszone() : 0.0);
    if (snow_) snow_->ConnectCanopySnow(interceptionFirst_ ? 1 : 0);
    // 14. the soil model behind its infiltration step
    soil_ = factory_->CreateSoilModel(error, sub_);
    ErrorCheck(error);
    if (soil_) soil_->ConnectInfiltrationInput(interceptionFirst_);
    // 15. tracer set-up with no tracers: snow, interception, the soil model
    auto tracers = [&](auto& object) {
        if (!object) return;
        int status = 0;
        object->InitTracerStatistics(status, 0, nullptr, links_->Entries(), links_->Count());
        ErrorCheck(status);
    };
    tracers(snow_);
    tracers(interception_);
    tracers(soil_);
    if (soil_) soil_->SetStateFlag(1);
    // 16. lake sections of evapotranspiration and snow
    if (evapotranspiration_) evapotranspiration_->InitLakeModel("[lake_model]");
    if (snow_) snow_->ReadLakeModelSection("[lake_model]");
    // 17. channel routing on the soil model's subbasins and total runoff
    CreateChannelRouting();
    // 18. snow: the glacier outflow into the soil model's total runoff, the snow state block
    const bool soilOn = soil_ && soil_->GetMethod() > 0;
    if (snow_ && snow_->GetActiveSnowMethod() != 0) {
        snow_->SetQg(soilOn ? soil_->GetQg() : nullptr);
        // the soil's runoff joins the glacier outflow there rather than replacing it
        if (soilOn) soil_->SetGlacierRunoffSubbasins(snow_->GlacierRunoffSubbasins());
        if (soilOn) snow_->ReadStorageFile(soil_->GetStorageFileName(), soil_->GetStorageReadControl());
        snow_->SetStateFlag(1);
    }
    // 19. point output, the reservoirs of the routing
    {
        int pointError = 0;
        pointOutput_ = factory_->CreatePointOutput(pointError, sub_, 1);
        ErrorCheck(pointError);
    }
    reservoirs_.clear();
    if (routing_ && routing_->GetMethod() != 0) routing_->CollectReservoirs(reservoirs_);
    // 20. data assimilation "data_assimilation" with the model start, the reservoirs and the lake cells
    {
        int error = 0;
        dataAssimilation_ = factory_->CreateDataAssimilation(error, sub_, runSettings_.Start, reservoirs_,
                                                             routing_ ? routing_->GetLakeCellCounts() : nullptr,
                                                             false);
        ErrorCheck(error);
    }
    // 21.
    ds << "end of initialization reached..."
       << "[end-entry]";
    initComplete_ = true;
}

void ModellApplication::CreateMeteoInputs() {
    for (const std::string& name : runSettings_.MeteoNames) {
        // the entry of the input's result grid: one found free
        const int index = registry_->FindFreeIndex();
        if (index < 1 || index >= kRegistryFull)
            ThrowFatal(ds_, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!\n",
                       errcode::RegistryFull);
        int error = 0;
        auto input = factory_->CreateMeteoInput(error, sub_, runSettings_, name, index);
        ErrorCheck(error);
        if (!input) throw ModelError(errcode::NonCodeException);
        input->SetWarnings(runSettings_.InterpolationWarning);
        input->SetTimeStep(runSettings_.ModelTimeStep / 60.0);
        meteo_.push_back(std::move(input));
    }
}

void ModellApplication::CreateChannelRouting() {
    const bool soilOn = soil_ && soil_->GetMethod() > 0;
    // without the soil model's runoff the routing has nothing to route: end before it is built
    if (!soilOn && SectionMethod(sub_.ControlFile, "[routing_model]") > 0) {
        const SwitchedOffSection* off = sub_.Registry ? sub_.Registry->SwitchedOff("[soil_model]") : nullptr;
        ThrowFatal(ds_,
                   "No valid discharges for discharge routing!\nYou have to run the model including at least "
                   "precipitation interpolation and soil model\nif discharges are wished." +
                       (off ? "\n" + off->Text() + ": switch [routing_model] off too, or [soil_model] on"
                            : std::string()),
                   kNoRunoff);
    }
    // the soil model's subbasins, as a copy of the routing's own: its sums go there
    SubModelSettings settings = sub_;
    int readControl = 0;
    routingZones_ = SoilModel::Subbasins{};
    if (soilOn) {
        routingZones_ = soil_->GetSubbasins();
        if (!routingZones_.records.empty() && !routingZones_.codes.empty()) {
            settings.ZoneRecords = routingZones_.records.data();
            settings.ZoneIndex = routingZones_.codes.data();
            settings.ZoneCount = routingZones_.count;
            settings.LargestZoneCode = routingZones_.largestCode;
        }
        readControl = soil_->GetStorageReadControl();
    }
    int error = 0;
    routing_ = factory_->CreateChannelRouting(error, settings, runSettings_.Start, readControl);
    ErrorCheck(error);
    if (!routing_) return;
    routing_->InitLakes();
    if (routing_->GetMethod() <= 0) return;
    routing_->SetRunoffInput(soilOn ? soil_->GetQg() : nullptr);
    routing_->InitRouting();
    routing_->SetRiverflowTable(nullptr);
    // the routing's block of the state file, which begins the soil model's file
    if (soilOn) routing_->ReadStorageFile(soil_->GetStorageFileName(), readControl);
    routing_->SetStateFlag(1);
}

void ModellApplication::DropStateBlocks() {
    if (soil_) soil_->SetStateFlag(0);
    if (snow_) snow_->SetStateFlag(0);
    if (routing_) routing_->SetStateFlag(0);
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
    // 1.
    if (ds) *ds << "end of simulation reached successfully!" << "[end-entry]";
    if (ds) *ds << "free memory ..." << "[end-entry]";
    // a failed initialisation leaves no state block behind
    if (!initComplete_) DropStateBlocks();
    // 2. the buffered outputs
    if (initComplete_) {
        for (auto& m : meteo_) m->FlushStatistics();
        if (evapotranspiration_) evapotranspiration_->FlushStatistics();
        if (snow_) snow_->FlushBuffers();
        if (interception_) interception_->FlushStatistics();
        if (soil_) soil_->FlushStatistics();
        if (routing_) routing_->FlushBuffers();
        if (superposition_) superposition_->FlushStatistics();
        if (pointOutput_) pointOutput_->FlushFiles();
        if (dataAssimilation_) dataAssimilation_->FlushBuffers();
        if (setup_) setup_->FlushStandardGridStatistics();
    }
    // 3. meteorological inputs, last to first
    for (auto it = meteo_.rbegin(); it != meteo_.rend(); ++it) (*it)->DeleteModule();
    if (ds) *ds << "meteointerpolators are freed..." << "[end-entry]";
    // 4. tracer data of snow, interception and the soil model
    if (snow_) snow_->ReleaseTracerStatistics();
    if (interception_) interception_->ReleaseTracerStatistics();
    if (soil_) soil_->ReleaseTracerStatistics();
    // 5. releases; the state file gets the routing block, then the soil block, then the snow block
    if (routing_) routing_->DeleteModule();
    const bool routingBlock = routing_ && routing_->StateBlockWritten();
    const bool soilBlock = soil_ && soil_->WritesStateBlock();
    if (soil_) {
        soil_->SetStateFileBegun(routingBlock);
        soil_->DeleteModule();
    }
    if (interception_) interception_->DeleteModule();
    const bool snowBlock = snow_ && snow_->WritesStateBlock();
    if (snow_) {
        snow_->SetStateFileBegun(routingBlock || soilBlock);
        snow_->DeleteModule();
    }
    // the date line closes the file the blocks were written to, the soil model's
    const std::string stateFile = soil_ ? soil_->GetStorageFileName() : std::string();
    if ((routingBlock || soilBlock || snowBlock) && !stateFile.empty()) {
        std::string path = stateFile;
        modelobject::MakeFullPath(sub_.OutputDirectory, path);
        teval::AppendStateDate(ds, path, closedStep_,
                               sub_.ModelTimeStep > 0 ? sub_.ModelTimeStep : soil_->GetTimeStepMinutes());
    }
    if (evapotranspiration_) evapotranspiration_->DeleteModule();
    if (radiationCorrection_) radiationCorrection_->DeleteModule();
    if (superposition_) superposition_->DeleteModule();
    if (precipitationCorrection_) precipitationCorrection_->DeleteModule();
    if (tracerSettings_) tracerSettings_->DeleteModule();
    if (pointOutput_) pointOutput_->DeleteModule();
    if (dataAssimilation_) dataAssimilation_->DeleteModule();
    if (setup_) setup_->DeleteModule();
    // 6.
    if (ds) *ds << "o.k." << "[end-entry]";
    // 7. delete the objects; the registry after them (their destructors may still look at it)
    if (ds) *ds << "now removing modules..." << "[end-entry]";
    gridCorrected_ = nullptr;
    while (!meteo_.empty()) meteo_.pop_back();
    tracerSettings_.reset();
    dataAssimilation_.reset();  // it holds the routing's reservoirs
    reservoirs_.clear();  // the routing owns them
    routing_.reset();
    routingZones_ = SoilModel::Subbasins{};
    soil_.reset();
    interception_.reset();
    snow_.reset();
    evapotranspiration_.reset();
    radiationCorrection_.reset();
    superposition_.reset();
    superpositionActive_ = false;
    precipitationCorrection_.reset();
    pointOutput_.reset();
    setup_.reset();
    links_.reset();
    registry_.reset();
    runSettings_.MeteoNames.clear();
    sub_ = SubModelSettings{};
    // 8.
    initComplete_ = false;
    if (ds) *ds << "o.k.\n\nthe end." << "[end-entry]";
}

// ---- the program ----------------------------------------------------------------------------------

namespace {

const char* const kVersion = "$Topmodel 10.05.05$, last change: $15 November 2020, 19:26$, compiled at " __DATE__
                             " " __TIME__;

void WriteUsage(diagnostics_stream& ds) {
    ds << "FATAL: \nusage: tevalvc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
          "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"
       << "[end-entry]";
}

}  // namespace

int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine&) {
    return RunControlFile(std::make_unique<ModellApplication>(), ds, argc, argv, argIndex);
}

int RunControlFile(std::unique_ptr<ModellApplication> app, diagnostics_stream& ds, int argc, char** argv,
                   int argIndex) {
    // a run before this one ended saving its outputs; this one has its steps to come
    teval::LeaveSaving();
    app->init(ds, argc, argv, argIndex);
    // from here the handlers act on this run
    InstallTerminateHandler();
    InstallCtrlCHandler();
    int exitCode = 0;
    try {
        exitCode = app->run();
    } catch (const ModelError& e) {
        // the clean-up is not run for a failed time loop; answer 2 releases nothing at all
        if (e.code() == errcode::StoppedNow) {
            teval::app::KeepUnreleased(std::move(app));
        } else {
            app->DropStateBlocks();
        }
        throw;
    } catch (const StopWithoutSaving&) {
        teval::app::KeepUnreleased(std::move(app));
        throw;
    }
    app->ClearMemory();
    return exitCode;
}

int ProgramMain(int argc, char** argv) {
    teval::app::ProgramDescription program;
    program.modeOptions = false;
    program.optionsText = "-diagfile:<diagnostics_file> and -diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>";
    program.version = kVersion;
    program.failureWord = "Execption";
    program.usageWithoutControlFile = false;
    program.writeUsage = WriteUsage;
    return teval::app::ProgramMain(argc, argv, program, RunControlFile);
}

}  // namespace topmodel
