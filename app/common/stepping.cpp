/*
 * Runs the parts of a time step that prepare the meteorological inputs, and tells the caller when
 * input data run out. StepForcing works on the inputs in several passes, since the date check, the
 * interpolation and the joint statistics must each finish for the whole list before the next
 * begins. DataEndsEarly only asks the inputs and writes to the stream.
 */
#include "app/common/stepping.h"

#include "framework/diagnostics_stream.h"
#include "meteo/meteoint.h"

namespace teval::app {

void StepForcing(const std::vector<std::unique_ptr<MeteoInput>>& meteo, PrecipitationCorrection* correction,
                 Superposition* superposition, bool superpositionActive, MeteoInput* gridCorrected,
                 const ModelDate& date) {
    for (auto& m : meteo)
        if (m->Method() == 10 || m->Method() == 11) m->RegressionFromStations(0);
    if (correction && !superpositionActive) correction->CorrectStationData();
    // the zone statistics of the inputs' steps are counted together, once every input has its grid
    // (the grid corrected later counts after its correction)
    struct Held {
        std::vector<meteointerpol*> inputs;
        // Runs on every exit from the function, so an exception in a later interpolation or
        // correction still releases the inputs held so far.
        ~Held() {
            for (meteointerpol* p : inputs) p->ReleaseHeldStatistics();
        }
    } held;
    // every input at the step of the model time (the first input's date): a gap is named where it is
    const meteointerpol* timeSource = meteo.empty() ? nullptr : meteo.front()->Interpolator();
    for (auto& m : meteo)
        if (const meteointerpol* p = m->Interpolator()) p->CheckStepDate(date, timeSource);
    for (auto& m : meteo) {
        // The input corrected later is interpolated here too, but never held: its statistics wait
        // for the last line.
        meteointerpol* p = m.get() != gridCorrected ? m->Interpolator() : nullptr;
        if (p && p->HoldStatistics()) held.inputs.push_back(p);
        m->InterpolateStep(date);
    }
    if (!held.inputs.empty())
        meteointerpol::CountStatisticsTogether(held.inputs, date.minute, date.hour, date.day, date.month, date.year);
    if (superposition && superpositionActive) superposition->Step(date);
    // In grid mode without superposition, both CorrectStationData and CorrectGrid run in the same
    // step.
    if (correction && (superpositionActive || correction->IsGridMode())) correction->CorrectGrid();
    if (gridCorrected) gridCorrected->CountStatistics(date);
}

bool DataEndsEarly(diagnostics_stream& ds, const std::vector<std::unique_ptr<MeteoInput>>& meteo,
                   const ModelDate& current) {
    for (auto& m : meteo) {
        std::string file;
        ModelDate end;
        if (!m->DataEndBeforeEndDate(file, end)) continue;
        auto text = [](const ModelDate& d) {
            // Hour 7 and minute 0 give "07:00"; day and month stay unpadded, as in 5.3.2020.
            auto two = [](int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
            return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
                   two(d.hour) + ":" + two(d.minute);
        };
        ds << "WARNING: the data of " << m->Name() << " in " << file << " end on " << text(current)
           << ", before the end date " << text(end) << ": the run ends with this step"
           << "[end-entry]";
        // The first such input ends the search, so one warning is written even if several end
        // together.
        return true;
    }
    return false;
}

}  // namespace teval::app
