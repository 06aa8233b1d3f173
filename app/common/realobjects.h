/*
 * Connects the drivers' abstract factories and set-up managers to the real model classes. The two
 * templates derive from whatever interface a driver passes in, so one set of overrides serves each
 * driver, and the driver adds the rest in its own class. A creation call goes from the factory
 * override to the matching free function, which builds an adapter and returns it as an owned
 * interface pointer. The set-up manager holds the defaultini object and unpacks dates for it; its
 * GetModelSettings fills the sub-model and run settings that the creation functions take, so it
 * belongs before them.
 */
#pragma once
// The real objects behind the interfaces both drivers share: each driver's factory takes the
// shared creations from RealSharedObjects and its control-file manager from RealSetupManager, and
// adds its own objects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/common/collaborators.h"
#include "setup/defltuzr.h"

namespace teval::app {

// The creations of the shared objects; a failure sets error to its code (the object is then null).
std::unique_ptr<MeteoInput> CreateRealMeteoInput(int& error, const SubModelSettings& sub, const RunSettings& run,
                                                 const std::string& name, int resultIndex);
// The inputs are borrowed and must outlive the correction's use of them. Only those made by
// CreateRealMeteoInput are taken into account; others are passed over without an error.
std::unique_ptr<PrecipitationCorrection> CreateRealPrecipitationCorrection(int& error, const SubModelSettings& sub,
                                                                           const RunSettings& run,
                                                                           const std::vector<MeteoInput*>& inputs,
                                                                           bool routingOnly);
// Has no error reference, so there is no code to check afterwards and failures show only as
// exceptions. Every pointer in inputs must be valid, since each is asked for its name and missing
// bound.
std::unique_ptr<Superposition> CreateRealSuperposition(const SubModelSettings& sub, const RunSettings& run,
                                                       const std::vector<MeteoInput*>& inputs);
// Null comes back when the constructor leaves a code in error. An exception from the constructor
// is not turned into a code, and this also holds for the next four creators and for the data
// assimilation.
std::unique_ptr<RadiationCorrection> CreateRealRadiationCorrection(int& error, const SubModelSettings& sub);
std::unique_ptr<SnowModel> CreateRealSnowModel(int& error, const SubModelSettings& sub);
std::unique_ptr<Evapotranspiration> CreateRealEvapotranspiration(int& error, const SubModelSettings& sub);
std::unique_ptr<Interception> CreateRealInterception(int& error, const SubModelSettings& sub);
std::unique_ptr<ChannelRouting> CreateRealChannelRouting(int& error, const SubModelSettings& sub,
                                                         const ModelDate& start, int readgrid);
std::unique_ptr<DataAssimilation> CreateRealDataAssimilation(int& error, const SubModelSettings& sub,
                                                             const ModelDate& start,
                                                             const std::vector<SP_class*>& reservoirs,
                                                             const int64_t* lakeCellCounts, bool routingOnly);
// Here a thrown ModelError is also turned into a code, as it is for the meteo input, the
// precipitation correction and the point output, so checking error is enough for that kind of
// failure.
std::unique_ptr<TracerSettings> CreateRealTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                         const std::vector<TracerInfo>** table);
std::unique_ptr<PointOutput> CreateRealPointOutput(int& error, const SubModelSettings& sub, int subSteps);

// Fills what the set-up provides of the sub-model and run settings (and marks the set-up object).
void TakeModelSettings(defaultini& setup, SubModelSettings& sub, RunSettings& run);

// A driver's factory (Factory derives from SharedObjectFactory) with the shared objects real.
template <class Factory>
class RealSharedObjects : public Factory {
public:
    // This override and those below only forward, so changes in how an object is built belong in
    // the free functions. The override keyword makes the build fail if a signature in the driver's
    // factory interface drifts away from the one here.
    std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings& sub, const RunSettings& run,
                                                 const std::string& name, int resultIndex) override {
        return CreateRealMeteoInput(error, sub, run, name, resultIndex);
    }
    std::unique_ptr<PrecipitationCorrection> CreatePrecipitationCorrection(int& error, const SubModelSettings& sub,
                                                                           const RunSettings& run,
                                                                           const std::vector<MeteoInput*>& inputs,
                                                                           bool routingOnly) override {
        return CreateRealPrecipitationCorrection(error, sub, run, inputs, routingOnly);
    }
    // The only creation without an error reference, matching the free function behind it.
    std::unique_ptr<Superposition> CreateSuperposition(const SubModelSettings& sub, const RunSettings& run,
                                                       const std::vector<MeteoInput*>& inputs) override {
        return CreateRealSuperposition(sub, run, inputs);
    }
    std::unique_ptr<RadiationCorrection> CreateRadiationCorrection(int& error, const SubModelSettings& sub) override {
        return CreateRealRadiationCorrection(error, sub);
    }
    std::unique_ptr<SnowModel> CreateSnowModel(int& error, const SubModelSettings& sub) override {
        return CreateRealSnowModel(error, sub);
    }
    std::unique_ptr<Evapotranspiration> CreateEvapotranspiration(int& error, const SubModelSettings& sub) override {
        return CreateRealEvapotranspiration(error, sub);
    }
    std::unique_ptr<Interception> CreateInterception(int& error, const SubModelSettings& sub) override {
        return CreateRealInterception(error, sub);
    }
    std::unique_ptr<ChannelRouting> CreateChannelRouting(int& error, const SubModelSettings& sub, const ModelDate& start,
                                                         int readgrid) override {
        return CreateRealChannelRouting(error, sub, start, readgrid);
    }
    std::unique_ptr<DataAssimilation> CreateDataAssimilation(int& error, const SubModelSettings& sub,
                                                             const ModelDate& start,
                                                             const std::vector<SP_class*>& reservoirs,
                                                             const int64_t* lakeCellCounts, bool routingOnly) override {
        return CreateRealDataAssimilation(error, sub, start, reservoirs, lakeCellCounts, routingOnly);
    }
    std::unique_ptr<TracerSettings> CreateTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                         const std::vector<TracerInfo>** table) override {
        return CreateRealTracerSettings(error, sub, count, table);
    }
    std::unique_ptr<PointOutput> CreatePointOutput(int& error, const SubModelSettings& sub, int subSteps) override {
        return CreateRealPointOutput(error, sub, subSteps);
    }
};

// A driver's control-file manager (Interface derives from SetupManager) over the real defaultini.
template <class Interface>
class RealSetupManager : public Interface {
public:
    // Nothing is caught here: a failure shows either as a code in error, which the creator has to
    // check before using the manager, or as an exception from the constructor. The links form a
    // plain array, so linkCount has to fit its length.
    RealSetupManager(int& error, diagnostics_stream* ds, const std::string& controlFile, StatisticLink* links,
                     int linkCount, int variant, GridRegistry* registry)
        : obj_(error, ds, controlFile, links, linkCount, variant, registry) {}

    void InitializeStep(bool& done) override { obj_.InitializeStep(done); }
    void CreateStandardGridStatistics() override { obj_.CreateStandardGridStatistics(); }
    // Sub is overwritten as a whole and the set-up object is flagged, so this is more than a plain
    // getter. Make own changes to sub after the call.
    void GetModelSettings(SubModelSettings& sub, RunSettings& run) override { TakeModelSettings(obj_, sub, run); }
    double GetMaximumElevation() override { return obj_.GetMaximumElevation(); }
    // The second argument belongs to the interface, but the real set-up object has no use for it,
    // which is why it has no name.
    void ReadPeriodicGrids(const ModelDate& d, int) override {
        obj_.ReadPeriodicGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    // The date goes in with the smallest unit first, as in the other dated calls of this class
    // except SetEndDate.
    void WriteStandardGrids(const ModelDate& d) override {
        obj_.WriteStandardGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    void WriteVariableGrids(const ModelDate& d) override {
        obj_.WriteVariableGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    void ResetStandardGridStatistics() override { obj_.ResetStandardGridStatistics(); }
    void AccumulateStandardGridStatistics() override { obj_.AccumulateStandardGridStatistics(); }
    void WriteStandardGridStatistics(const ModelDate& d) override {
        obj_.WriteStandardGridStatistics(d.minute, d.hour, d.day, d.month, d.year);
    }
    void FlushStandardGridStatistics() override { obj_.FlushStandardGridStatistics(); }
    // The year comes first here, the reverse of the grid calls above; keep the two orders apart
    // when adding a call.
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

protected:
    // Protected and not private, so that a driver's own manager deriving from this template can
    // reach the set-up object for the calls it adds.
    defaultini obj_;
};

}  // namespace teval::app
