#pragma once
// Steps of the time loop both drivers take alike.
#include <memory>
#include <string>
#include <vector>

#include "app/common/collaborators.h"

class diagnostics_stream;

namespace teval::app {

// The meteorological forcing of a step: regressions of methods 10 and 11, the station correction
// (without regional superposition), the interpolation, the superposition, the grid correction and
// the deferred statistics of the corrected input (null: none).
void StepForcing(const std::vector<std::unique_ptr<MeteoInput>>& meteo, PrecipitationCorrection* correction,
                 Superposition* superposition, bool superpositionActive, MeteoInput* gridCorrected,
                 const ModelDate& date);

// Whether the data of an input end with the current step before the end date; then the WARNING
// that the run ends with this step is written. Without it the end date would never be reached and
// every end-of-run output would be lost.
bool DataEndsEarly(diagnostics_stream& ds, const std::vector<std::unique_ptr<MeteoInput>>& meteo,
                   const ModelDate& current);

// An application stopped without saving: never deleted, so that nothing it holds is written.
template <class Application>
void KeepUnreleased(std::unique_ptr<Application> app) {
    static auto* const kept = new std::vector<std::unique_ptr<Application>>;
    kept->push_back(std::move(app));
}

}  // namespace teval::app
