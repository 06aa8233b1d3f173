// The time loop, the run commands with the interrupt menu, and the temperature pre-spin-up.
#include <istream>

#include "app/common/stepping.h"
#include "app/driver/modapuzr.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/signals.h"

namespace par = teval::parallel;

namespace {
constexpr int64_t kUndefinedDate = -9999;

bool RegressionMethod(int method) { return method == 10 || method == 11; }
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
    if (!routingOnly_ && spinUp_.SpinUpSwitch > 0) {
        if (spinUp_.TemperaturePreSpinUp > 0) PreSpinUp();
        if (spinUp_.RepeatCount < 1) {
            finished_ = 1;
            return;
        }
    }
    if (finished_) return;
    int repetition = 1;
    for (;;) {
        // 1. interrupt state, 2. model time
        const bool served = ServeInterrupt();
        TakeModelTime();
        // 3. synchronisation with the external program before the step (coupling active, not
        //    routing-only): wait for its file, take its command, read the exchanged grids
        SynchroniseBeforeStep();
        // 4. run command
        ActOnCommand(served, false);
        EndWhenDataEnd();
        // 5. forcing
        Forcing();
        // 6. time-dependent grids and land-use parameters; the step length is evapotranspiration's
        //    time step while it is active, else a day
        if (!routingOnly_) {
            const int landUseStep = (evapotranspiration_ && evapotranspiration_->GetMethod() != 0)
                                        ? evapotranspiration_->GetTimeStepMinutes()
                                        : 1440;
            setup_->ReadPeriodicGrids(current_, landUseStep);
            setup_->UpdateActualParameters(current_, landUseStep);
        }
        // 7. data assimilation
        if (dataAssimilation_ && dataAssimilation_->DoAssimilation(current_) && routing_) routing_->LakeLevelsSet();
        // 8. output of the forcing, then of the regional superposition
        for (auto& m : meteo_) m->WriteResultGrid();
        if (superpositionActive_) superposition_->WriteOutput();
        // 9. vertical processes: radiation correction; potential evapotranspiration; irrigation;
        if (!routingOnly_ && radiationCorrection_) radiationCorrection_->Step(current_);
        if (!routingOnly_ && evapotranspiration_) evapotranspiration_->PotentialEvapotranspiration(current_);
        //    irrigation; snow evaporation
        if (!routingOnly_ && irrigation_) irrigation_->Step(current_);
        if (!routingOnly_ && evapotranspiration_) evapotranspiration_->SnowEvaporation(current_);
        //    interception and snow (interception first when the flag says so)
        if (!routingOnly_ && interception_ && interceptionFirst_) interception_->Step(current_);
        if (!routingOnly_ && snow_) snow_->Step(current_);
        if (!routingOnly_ && interception_ && !interceptionFirst_) interception_->Step(current_);
        //    silting-up; start of the step of unsaturated zone, surface routing, real
        //    evapotranspiration and groundwater
        if (!routingOnly_ && siltingUp_) siltingUp_->Step(current_);
        if (!routingOnly_ && unsatzone_) unsatzone_->StartStep(current_);
        if (!routingOnly_ && surfaceRouting_) surfaceRouting_->StartStep(current_);
        if (!routingOnly_ && evapotranspiration_) evapotranspiration_->StartRealEvapotranspiration(current_);
        if (!routingOnly_ && groundwater_) groundwater_->StartStep(current_);
        // 10. substeps of unsaturated zone, surface routing, evapotranspiration, groundwater and
        //     the point-output record of each substep (the unsaturated zone's substep count is
        //     that of the set-up)
        for (int j = 1; j <= subStepCount_; ++j) {
            // a second termination request stops the run between the sub-models of a step as well
            teval::StopIfTerminatedTwice(ds_);
            if (!routingOnly_ && unsatzone_) unsatzone_->Substep(current_);
            if (!routingOnly_ && surfaceRouting_) surfaceRouting_->Substep(current_);
            if (!routingOnly_ && evapotranspiration_) evapotranspiration_->Substep();
            if (!routingOnly_ && groundwater_) groundwater_->Substep();
            RecordPointOutput(1, j);
        }
        // 11. closing work: snow, maximum pumping, unsaturated zone, surface routing, real
        //     evapotranspiration, groundwater output, channel routing step
        teval::StopIfTerminatedTwice(ds_);
        if (!routingOnly_ && snow_) snow_->FinishStep(current_);
        if (!routingOnly_ && unsatzone_) unsatzone_->ComputeMaxPumping();
        if (!routingOnly_ && unsatzone_) unsatzone_->FinishStep(current_);
        if (!routingOnly_ && surfaceRouting_) surfaceRouting_->FinishStep(current_);
        if (!routingOnly_ && evapotranspiration_) evapotranspiration_->FinishRealEvapotranspiration(current_);
        if (!routingOnly_ && groundwater_) groundwater_->WriteOutput(current_);
        teval::StopIfTerminatedTwice(ds_);
        if (routing_) routing_->RoutingStep(current_);
        // 12. output of the control-file manager
        ClosingOutput();
        // 13. point-output record of the step
        RecordPointOutput(0, 0);
        closedStep_ = current_;
        // 14. end test
        EndTest();
        // 15. synchronisation after the step: accumulate or write the exchange grids and the file
        //     for the external program
        SynchroniseAfterStep();
        // 16. spin-up repetition
        if (spinUp_.SpinUpSwitch == 1 && finished_) {
            if (routingOnly_) break;
            // A SIGTERM asks the process to end (a scheduler's time limit): no further repetition
            // starts, unlike after the menu's answer 1, which ends only the repetition it falls in.
            if (interrupts_.TerminateServed()) {
                *ds_ << "INFO: SpinUp ended by SIGTERM in repetition " << repetition << " of "
                     << spinUp_.RepeatCount << ": no further repetition starts"
                     << "[end-entry]";
                break;
            }
            if (repetition < spinUp_.RepeatCount) {
                *ds_ << "INFO: SpinUp reached end of defined time range for run #" << repetition
                     << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of "
                     << spinUp_.RepeatCount << ")"
                     << "[end-entry]";
                ++repetition;
                finished_ = 0;
                for (auto& m : meteo_) {
                    m->Rewind();
                    m->ReadNextStep();
                }
                if (routing_) routing_->RewindInflows();
                continue;
            }
        }
        // 17.
        if (finished_) break;
    }
}

bool ModellApplication::ServeInterrupt(bool deferTermination) {
    bool served = false;
    runCommand_ = interrupts_.Serve(*ds_, console_, served, deferTermination);
    return served;
}

int ModellApplication::ReadMenuAnswer() { return teval::app::ReadMenuAnswer(console_); }

void ModellApplication::ActOnCommand(bool served, bool preSpinUp) {
    if (runCommand_ > 3) runCommand_ = 0;
    const int command = runCommand_;
    switch (command) {
        case 1:
            EndRunWithCurrentStep(!preSpinUp);
            runCommand_ = 99;
            break;
        case 2:
            *ds_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
                 << "[end-entry]";
            throw StopWithoutSaving{};
        case 3:
            FlushAllBuffers(!preSpinUp);
            runCommand_ = 0;
            break;
        default:
            break;
    }
    // re-armed after every served interrupt, answer 0 included, so that the next one is heard
    if (served || command != 0) InstallCtrlCHandler();
}

void ModellApplication::EndRunWithCurrentStep(bool withDataAssimilation) {
    for (auto& m : meteo_) m->SetEndToCurrentDate();
    if (radiationCorrection_) radiationCorrection_->SetEndDate(current_);
    if (superposition_) superposition_->SetEndDate(current_);
    if (evapotranspiration_) evapotranspiration_->SetEndDate(current_);
    if (snow_) snow_->SetEndDate(current_);
    if (interception_) interception_->SetEndDate(current_);
    if (siltingUp_) siltingUp_->SetEndDate(current_);
    if (irrigation_) irrigation_->SetEndDate(current_);
    if (unsatzone_) unsatzone_->SetEndDate(current_);
    if (groundwater_) groundwater_->SetEndDate(current_);
    if (surfaceRouting_) surfaceRouting_->SetEndDate(current_);
    // end date of channel routing
    setup_->SetEndDate(current_);
    if (pointOutput_) pointOutput_->SetEndDate(current_);
    // data assimilation unless in the pre-spin-up
    if (withDataAssimilation && dataAssimilation_) dataAssimilation_->SetEndDate(current_);
}

void ModellApplication::EndWhenDataEnd() {
    if (routingOnly_ || endedByData_ || runCommand_ == 99) return;
    if (!teval::app::DataEndsEarly(*ds_, meteo_, current_)) return;
    endedByData_ = true;
    EndRunWithCurrentStep(true);
}

void ModellApplication::FlushAllBuffers(bool withDataAssimilation) {
    for (auto& m : meteo_) m->FlushStatistics();
    if (superposition_) superposition_->FlushStatistics();
    if (evapotranspiration_) evapotranspiration_->FlushStatistics();
    if (snow_) snow_->FlushBuffers();
    if (interception_) interception_->FlushStatistics();
    if (siltingUp_) siltingUp_->FlushBuffers();
    if (irrigation_) irrigation_->FlushStatistics();
    if (unsatzone_) unsatzone_->FlushBuffers();
    if (groundwater_) groundwater_->FlushBuffers();
    if (surfaceRouting_) surfaceRouting_->FlushBuffers();
    // channel routing
    if (routing_) routing_->FlushBuffers();
    setup_->FlushStandardGridStatistics();
    if (pointOutput_) pointOutput_->FlushFiles();
    // data assimilation unless in the pre-spin-up
    if (withDataAssimilation && dataAssimilation_) dataAssimilation_->FlushBuffers();
}

void ModellApplication::RecordPointOutput(int flag, int subStep) {
    if (pointOutput_) pointOutput_->RecordStep(current_, flag, subStep);
}

void ModellApplication::TakeModelTime() {
    // routing-only mode takes the date of the earlier run's runoff file from the channel routing;
    // without it, and without meteorological input, the date is undefined
    if (!routingOnly_ && !meteo_.empty()) {
        current_ = meteo_.front()->GetDate();
        return;
    }
    // every process takes the date of the process that routes, so that all step together
    if (routingOnly_ && routing_) {
        const ModelDate d = par::Rank() == 0 ? routing_->GetRoutingModeTime() : ModelDate{};
        int64_t fields[5] = {d.minute, d.hour, d.day, d.month, d.year};
        par::BroadcastInt64s(fields, 5);
        current_ = ModelDate{fields[0], fields[1], fields[2], fields[3], fields[4]};
        return;
    }
    current_.minute = current_.hour = current_.day = current_.month = current_.year = kUndefinedDate;
    if (!undefinedDateReported_) {
        *ds_ << "WARNING: no meteorological input: the model date is undefined (" << kUndefinedDate
             << "), the run has one step"
             << "[end-entry]";
        undefinedDateReported_ = true;
    }
}

void ModellApplication::Forcing() {
    teval::app::StepForcing(meteo_, precipitationCorrection_.get(), superposition_.get(), superpositionActive_,
                            gridCorrected_, current_);
}

void ModellApplication::ClosingOutput() {
    if (routingOnly_) return;
    setup_->WriteStandardGrids(current_);
    setup_->WriteVariableGrids(current_);
    setup_->ResetStandardGridStatistics();
    setup_->AccumulateStandardGridStatistics();
    setup_->WriteStandardGridStatistics(current_);
}

void ModellApplication::EndTest() {
    // routing-only: the channel routing's end of its input, then its next row; every process
    // ends with the process that routes
    if (routingOnly_ && routing_) {
        int end = par::Rank() == 0 && routing_->RoutingModeEndReached() ? 1 : 0;
        par::BroadcastInts(&end, 1);
        if (par::Rank() == 0) routing_->ReadRoutingModeRow();
        finished_ = end;
        return;
    }
    if (routingOnly_ || meteo_.empty()) {
        finished_ = 1;
        return;
    }
    for (auto& m : meteo_) m->ReadNextStep();
    finished_ = 1;
    for (auto& m : meteo_)
        if (!m->IsFinished()) finished_ = 0;
}

void ModellApplication::PreSpinUp() {
    if (meteo_.empty() || meteo_.front()->Name() != "temperature")
        ThrowFatal(ds_,
                   "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be "
                   "used for pre-SpinUp)",
                   1035);
    MeteoInput& temperature = *meteo_.front();
    while (!finished_) {
        // A SIGTERM ends the run with the first model step: an end dated in the pre-spin-up would
        // leave the model steps up to that date still to run, and cutting the pre-spin-up short
        // would give the soil temperatures of part of the range.
        const bool served = ServeInterrupt(true);
        current_ = temperature.GetDate();
        ActOnCommand(served, true);
        if (RegressionMethod(temperature.Method())) temperature.RegressionFromStations(0);
        if ((current_.minute + runSettings_.ModelTimeStep) / 60.0 + static_cast<double>(current_.hour) == 24.0)
            *ds_ << "temperature pre-SpinUp " << current_.day << "." << current_.month << "." << current_.year << " "
                 << current_.hour << ":" << current_.minute << " h "
                 << "[end-entry]";
        temperature.InterpolateStep(current_);
        temperature.WriteResultGrid();
        if (unsatzone_) unsatzone_->PreSpinUpStep(current_);
        temperature.ReadNextStep();
        if (temperature.IsFinished()) finished_ = 1;
    }
    *ds_ << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
         << "[end-entry]";
    if (unsatzone_) unsatzone_->FinishPreSpinUp();
    finished_ = 0;
    temperature.Rewind();
    temperature.ReadNextStep();
}
