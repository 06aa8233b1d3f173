// The time loop of tevalvco64 with the interrupt menu.
#include "app/topmodel/modappli.h"

#include "app/common/stepping.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/signals.h"

namespace topmodel {

namespace {
constexpr int64_t kUndefinedDate = -9999;
}  // namespace

int ModellApplication::run() {
    try {
        RunLoop();
        interrupts_.BeginSaving(*ds_);
    } catch (const StopWithoutSaving&) {
        throw;
    } catch (...) {
        if (ds_)
            *ds_ << "FATAL: Exception in Modellapplication::run() caught!"
                 << "[end-entry]";
        throw;
    }
    return runCommand_;
}

void ModellApplication::RunLoop() {
    while (!finished_) Step();
}

void ModellApplication::Step() {
    {
        // 2. an interrupt (or a termination request) pending: the menu before the step
        ServeInterrupt();
        // 3. model time: that of the first input, undefined without inputs
        if (!meteo_.empty()) {
            current_ = meteo_.front()->GetDate();
        } else {
            current_ = ModelDate{kUndefinedDate, kUndefinedDate, kUndefinedDate, kUndefinedDate, kUndefinedDate};
        }
        // the data of an input ending before the end date end the run with this step, so that the
        // end-of-run output is written
        if (!endedByData_ && runCommand_ != 99 && teval::app::DataEndsEarly(*ds_, meteo_, current_)) {
            endedByData_ = true;
            EndRunWithCurrentStep();
        }
        // 4.-8. forcing
        teval::app::StepForcing(meteo_, precipitationCorrection_.get(), superposition_.get(), superpositionActive_,
                                gridCorrected_, current_);
        // 9.-11. time-dependent grids and land-use parameters, with evapotranspiration's step (a day
        //        while it is off), the soil model's storages following the root depth
        const int landUseStep = (evapotranspiration_ && evapotranspiration_->GetMethod() != 0)
                                    ? evapotranspiration_->GetTimeStepMinutes()
                                    : 1440;
        setup_->ReadPeriodicGrids(current_, landUseStep);
        setup_->UpdateActualParametersWithGrids(current_, landUseStep,
                                                soil_ ? soil_->GetLanduseGrids() : Setup::SoilGrids{});
        // 12. data assimilation
        if (dataAssimilation_ && dataAssimilation_->DoAssimilation(current_) && routing_) routing_->LakeLevelsSet();
        // 13. output of the forcing and of the regional superposition
        for (auto& m : meteo_) m->WriteResultGrid();
        if (superpositionActive_) superposition_->WriteOutput();
        // 14. radiation correction, potential evapotranspiration, snow evaporation
        if (radiationCorrection_) radiationCorrection_->Step(current_);
        if (evapotranspiration_) {
            evapotranspiration_->PotentialEvapotranspiration(current_);
            evapotranspiration_->SnowEvaporation(current_);
        }
        // 15. interception and snow, the snow model's closing step right after its vertical one
        if (interception_ && interceptionFirst_) interception_->Step(current_);
        if (snow_) {
            snow_->Step(current_);
            snow_->FinishStep(current_);
        }
        if (interception_ && !interceptionFirst_) interception_->Step(current_);
        // 16. infiltration, then the soil step; 17. real evapotranspiration; 18. channel routing
        if (soil_) soil_->Step(current_);
        if (evapotranspiration_) evapotranspiration_->RealEvapotranspiration(current_);
        if (routing_) routing_->RoutingStep(current_);
        // 19. standard output of the control-file manager
        setup_->WriteStandardGrids(current_);
        setup_->WriteVariableGrids(current_);
        setup_->ResetStandardGridStatistics();
        setup_->AccumulateStandardGridStatistics();
        setup_->WriteStandardGridStatistics(current_);
        // 20. point output of the step
        if (pointOutput_) pointOutput_->RecordStep(current_, 0, 0);
        closedStep_ = current_;
        // 21. the next records; the run ends after the step in which every input reached its end
        for (auto& m : meteo_) m->ReadNextStep();
        finished_ = 1;
        for (auto& m : meteo_)
            if (!m->IsFinished()) finished_ = 0;
    }
}

void ModellApplication::ServeInterrupt() {
    bool served = false;
    const int answer = interrupts_.Serve(*ds_, console_, served);
    if (!served && answer == 0) return;
    // an answer that names no option goes on like 0; 99 stays once the run is ending
    if (runCommand_ != 99) runCommand_ = answer == 1 || answer == 2 || answer == 3 ? answer : 0;
    switch (answer) {
        case 1:
            if (runCommand_ != 99) EndRunWithCurrentStep();
            runCommand_ = 99;
            break;
        case 2:
            *ds_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
                 << "[end-entry]";
            throw ModelError(errcode::StoppedNow);
        case 3:
            FlushMenuBuffers();
            if (runCommand_ != 99) runCommand_ = 0;
            break;
        default:
            break;
    }
    // re-armed after every served interrupt, answer 0 included, so that the next one is heard
    InstallCtrlCHandler();
}

void ModellApplication::EndRunWithCurrentStep() {
    for (auto& m : meteo_) m->SetEndToCurrentDate();
    const ModelDate end = meteo_.empty() ? current_ : meteo_.front()->GetDate();
    if (radiationCorrection_) radiationCorrection_->SetEndDate(end);
    if (superposition_) superposition_->SetEndDate(end);
    if (evapotranspiration_) evapotranspiration_->SetEndDate(end);
    if (snow_) snow_->SetEndDate(end);
    if (interception_) interception_->SetEndDate(end);
    if (soil_) soil_->SetEndDate(end);
    if (routing_) routing_->SetEndDate(end);
    setup_->SetEndDate(end);
    if (pointOutput_) pointOutput_->SetEndDate(end);
}

void ModellApplication::FlushMenuBuffers() {
    for (auto& m : meteo_) m->FlushStatistics();
    if (superposition_) superposition_->FlushStatistics();
    if (evapotranspiration_) evapotranspiration_->FlushStatistics();
    if (snow_) snow_->FlushBuffers();
    if (interception_) interception_->FlushStatistics();
    if (soil_) soil_->FlushStatistics();
    if (routing_) routing_->FlushBuffers();
    if (pointOutput_) pointOutput_->FlushFiles();
    setup_->FlushStandardGridStatistics();
}

}  // namespace topmodel
