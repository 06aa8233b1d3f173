// The real objects behind the interfaces both drivers share.

#include "app/common/realobjects.h"

#include <cstdint>

#include "submodel/settingsfromsetup.h"
#include "submodel/specialoutput.h"
#include "framework/errors.h"
#include "meteo/expokorr.h"
#include "vegetation/etpetr.h"
#include "vegetation/interzep.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abflussmodell.h"
#include "routing/dataassim.h"
#include "snow/snowmod.h"
#include "setup/tracerini.h"

namespace {

// Like the other adapters here, it holds the wrapped object by value, so both are built and
// destroyed together, and each call goes straight through after the date has been taken apart. The
// argument order matters: step calls of the wrapped classes take minute, hour, day, month, year,
// while their SetEndDate takes year, month, day, hour, minute. All are plain numbers, so the
// compiler would accept a mixed-up order without a word.
class RealPointOutput : public PointOutput {
public:
    // The settings come before the error reference, the reverse of most adapters here. For that
    // reason CreateRealPointOutput cannot use Made, which hands the error reference over first.
    RealPointOutput(const SubModelSettings& s, int& error, int subSteps) : obj_(s, error, subSteps) {}
    void RecordStep(const ModelDate& d, int flag, int subStep) override {
        obj_.RecordStep(d.minute, d.hour, d.day, d.month, d.year, flag, subStep);
    }
    void FlushFiles() override { obj_.FlushFiles(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    SpecialOutputClass obj_;
};

class RealTracerSettings : public TracerSettings {
public:
    // Only the settings the tracer section needs are picked out of the sub-model settings. The
    // addresses count and table belong to the caller and go through unchanged, so they must be
    // valid when the object is created.
    RealTracerSettings(int& error, const SubModelSettings& s, int* count, const std::vector<TracerInfo>** table)
        : obj_(error, s.Messages, s.ControlFile, s.WriteAsciiGrids, s.WriteDoubleGrids, s.WriteNetcdfGrids,
               s.InputDirectory, s.OutputDirectory, count, table) {}
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    tracer_ini_class obj_;
};

// The one adapter that also gives out its wrapped object, through Interpolator and Object. Both
// lead to the member itself, so they stay valid only as long as this adapter lives, and whoever
// receives them must not delete them.
class RealMeteoInput : public MeteoInput {
public:
    RealMeteoInput(int& error, const MeteoInputSettings& s, const std::string& name, int index)
        : obj_(error, s, name, index) {}

    const std::string& Name() const override { return obj_.GetName(); }
    int Method() const override { return obj_.GetMethod(); }
    void SetWarnings(int on) override { obj_.SetWarnings(on); }
    void SetTimeStep(double hours) override { obj_.SetTimeStep(hours); }
    void RegressionFromStations(int file) override { obj_.RegressionFromStations(file); }
    void InterpolateStep(const ModelDate& d) override {
        obj_.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
    }
    void DeferStatistics() override { obj_.DeferStatistics(); }
    void CountStatistics(const ModelDate& d) override {
        obj_.CountStatistics(d.minute, d.hour, d.day, d.month, d.year);
    }
    meteointerpol* Interpolator() override { return &obj_; }
    void WriteResultGrid() override { obj_.WriteResultGrid(); }
    // The wrapped call takes the five fields separately and writes them into d, smallest unit
    // first. A new date is returned each time, so the caller can change it without touching the
    // input's own clock.
    ModelDate GetDate() override {
        ModelDate d;
        obj_.GetDate(d.minute, d.hour, d.day, d.month, d.year);
        return d;
    }
    void ReadNextStep() override { obj_.ReadNextStep(); }
    // The wrapped class answers with a number; any value other than 0 counts as finished.
    bool IsFinished() override { return obj_.IsFinished() != 0; }
    void SetEndToCurrentDate() override { obj_.SetEndToCurrentDate(); }
    // The end date is filled before the test and whatever its outcome, so a caller finds it set
    // even when the answer is false. The file string is handed to the wrapped test, which decides
    // what is put there.
    bool DataEndBeforeEndDate(std::string& file, ModelDate& end) override {
        end = obj_.GetEndDate();
        return obj_.DataEndBeforeEndDate(file);
    }
    void Rewind() override { obj_.Rewind(); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void DeleteModule() override { obj_.DeleteModule(); }
    double MissingBound() const override { return obj_.GetSection().Nodata; }
    // Gives a phrase for use inside a message, or an empty string when the method works without
    // elevation. For an input called "wind" with method 3 the result is "the interpolation of wind
    // by elevation (method 3)"; with method 7 it is empty. A new method that reads the cell's
    // elevation has to join the case list, or it will be reported as not using it.
    std::string ElevationUse() const override {
        // the regressions, the gradient grids of 6 and 8 and the lapse rate of 12 take the cell's elevation
        switch (obj_.GetMethod()) {
            case 2: case 3: case 6: case 8: case 10: case 11: case 12:
                return "the interpolation of " + obj_.GetName() + " by elevation (method " +
                       std::to_string(obj_.GetMethod()) + ")";
            default:
                return {};
        }
    }
    // Not part of the MeteoInput interface, so it can be called only through the concrete type.
    // CreateRealPrecipitationCorrection gets there with a dynamic_cast.
    meteointerpol& Object() { return obj_; }

private:
    meteointerpol obj_;
};

class RealPrecipitationCorrection : public PrecipitationCorrection {
public:
    // The correction receives pointers to the wrapped interpolation objects and not to the
    // interfaces, so it addresses the same objects the meteo inputs own. The fourth constructor
    // argument is fixed at 1 for every run and cannot be chosen from outside.
    RealPrecipitationCorrection(int& error, const MeteoInputSettings& s, const std::vector<meteointerpol*>& inputs,
                                bool routingOnly)
        : obj_(error, s, inputs, 1, routingOnly) {}

    void SetMaxElevation(double elevation) override { obj_.SetMaxElevation(elevation); }
    bool IsGridMode() const override { return obj_.IsGridMode(); }
    void CorrectStationData() override { obj_.CorrectStationData(); }
    void CorrectGrid() override { obj_.CorrectGrid(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    precicorrclass obj_;
};

class RealSuperposition : public Superposition {
public:
    // There is no error reference in this constructor, so a failure while building can reach the
    // caller only as an exception.
    RealSuperposition(const SubModelSettings& s, const SuperpositionSettings& regions) : obj_(s, regions) {}

    bool IsActive() const override { return obj_.Active(); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    // The interface takes no argument; the wrapped call gets a fixed 0.
    void WriteOutput() override { obj_.WriteOutput(0); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    RegionalSuperposition obj_;
};

class RealRadiationCorrection : public RadiationCorrection {
public:
    RealRadiationCorrection(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    // Hands out the raw grid without passing ownership. It has the type that
    // SetRadiationCorrection of the snow model and of the evapotranspiration accept, so a receiver
    // that keeps the pointer depends on this object staying alive.
    double** GetRadiationCorrection() override { return obj_.GetRadiationCorrection(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    // A volatile sig_atomic_t is the kind of object a signal handler may write under the language
    // rules. The address leads into the wrapped object and must not be used after this adapter is
    // gone.
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    expokorrklasse obj_;
};

class RealSnowModel : public SnowModel {
public:
    RealSnowModel(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void SetRadiationCorrection(double** factor) override { obj_.SetRadiationCorrection(factor); }
    double** GetSnowStorageSolid() override { return obj_.GetSnowStorageSolid(); }
    int GetActiveSnowMethod() override { return obj_.GetActiveSnowMethod(); }
    void ConnectCanopySnow(int first) override { obj_.ConnectCanopySnow(first); }
    // Without an active snow method the wrapped value is not asked for and 0.0 is returned, and
    // GetTranszone does the same. With method 0 both give 0.0; with any other method they give the
    // model's own values. Since 0.0 can also be a real value, ask GetActiveSnowMethod to tell the
    // two cases apart.
    double GetT0R() override { return obj_.GetActiveSnowMethod() ? obj_.T0R() : 0.0; }
    double GetTranszone() override { return obj_.GetActiveSnowMethod() ? obj_.Transzone() : 0.0; }
    void ReadLakeModelSection(const std::string& section) override { obj_.ReadLakeModelSection(section); }
    void SetHeatTransferFlag(int flag) override { obj_.SetHeatTransferFlag(flag); }
    void ConnectLayeredSnow(int flag, const std::vector<SoilTableEntry>* table, double offset) override {
        obj_.ConnectLayeredSnow(flag, table, offset);
    }
    bool SlidesActive() override { return obj_.SlidesActive(); }
    // The interface counts files in a fixed 64-bit type, the wrapped class in a long, whose width
    // depends on the platform. The cast makes this conversion explicit.
    void SetDumpOptions(bool dump, bool close, bool repair, int64_t maxFiles) override {
        obj_.SetDumpOptions(dump, close, repair, static_cast<long>(maxFiles));
    }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    void FinishStep(const ModelDate& d) override { obj_.FinishStep(d.minute, d.hour, d.day, d.month, d.year); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }
    void SetQg(double** qg) override { obj_.SetQg(qg); }
    bool SetsGlacierRunoff() override { return obj_.SetsGlacierRunoff(); }
    // The result is indexed by the subbasin number, which starts at 1, so it has one entry more
    // than there are subbasins and entry 0 stays 0. With three subbasins and a glacier only in the
    // second, the result is {0, 0, 1, 0}. An empty vector means the snow model sets no glacier
    // runoff at all, which differs from a vector full of zeros; check for empty before indexing.
    std::vector<char> GlacierRunoffSubbasins() override {
        std::vector<char> set;
        if (!obj_.SetsGlacierRunoff()) return set;
        set.assign(static_cast<std::size_t>(obj_.SubbasinCount()) + 1, 0);
        for (int i = 1; i <= obj_.SubbasinCount(); ++i) set[static_cast<std::size_t>(i)] = obj_.SubbasinHasGlacier(i);
        return set;
    }
    void ReadStorageFile(const std::string& name, int readControl) override {
        obj_.ReadStorageFile(name, readControl);
    }
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    bool WritesStateBlock() override { return obj_.WritesStateBlock(); }
    void SetStateFileBegun(bool begun) override { obj_.SetStateFileBegun(begun); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }

private:
    schneemodellklasse obj_;
};

class RealInterception : public Interception {
public:
    RealInterception(int& error, const SubModelSettings& s) : obj_(error, s) {}

    int GetInterceptionMethod() override { return obj_.GetInterceptionMethod(); }
    void SetSnowPartition(double threshold, double transition) override {
        obj_.SetSnowPartition(threshold, transition);
    }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    interzeptionsmodellklasse obj_;
};

// Real evapotranspiration can be run in one call, RealEvapotranspiration, or split into a start,
// substeps and a finish. The start and the finish carry the date, while Substep has no argument,
// so a substep relies on what the wrapped object already holds.
class EvapotranspirationObject : public Evapotranspiration {
public:
    EvapotranspirationObject(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void SetRadiationCorrection(double** factor) override { obj_.SetRadiationCorrection(factor); }
    void SetSnowStorageSolid(double** solid) override { obj_.SetSnowStorageSolid(solid); }
    void SetSnowMethod(int method) override { obj_.SetSnowMethod(method); }
    void InitLakeModel(const std::string& section) override { obj_.InitLakeModel(section); }
    void SetSubStepCount(int n) override { obj_.SetSubStepCount(n); }
    int GetMethod() override { return obj_.GetMethod(); }
    int GetTimeStepMinutes() override { return obj_.GetTimeStepMinutes(); }
    void PotentialEvapotranspiration(const ModelDate& d) override {
        obj_.PotentialEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    void SnowEvaporation(const ModelDate& d) override { obj_.SnowEvaporation(d.minute, d.hour, d.day, d.month, d.year); }
    void StartRealEvapotranspiration(const ModelDate& d) override {
        obj_.StartRealEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    void Substep() override { obj_.Substep(); }
    void FinishRealEvapotranspiration(const ModelDate& d) override {
        obj_.FinishRealEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    void SetSoilStorage() override { obj_.SetSoilStorage(); }
    void RealEvapotranspiration(const ModelDate& d) override {
        obj_.RealEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    verdunstungsmodellklasse obj_;
};

class RealChannelRouting : public ChannelRouting {
public:
    // The start date is handed over whole, as are the dates of RoutingStep and SetEndDate below.
    // This wrapped class knows ModelDate itself, so the field order that matters for the other
    // adapters plays no part here.
    RealChannelRouting(int& error, const SubModelSettings& s, const ModelDate& start, int readgrid)
        : obj_(error, s, start, readgrid) {}

    int GetMethod() override { return obj_.GetMethod(); }
    void InitLakes() override { obj_.InitLakes(); }
    double** GetMaxIrrig() override { return obj_.GetMaxIrrig(); }
    double** GetMaxIrrigFromReservoirs() override { return obj_.GetMaxIrrigFromReservoirs(); }
    const RoutingTargetRecord* GetRoutingTarget() override { return obj_.GetRoutingTarget(); }
    const ReleaseRecord* GetAbfrel() override { return obj_.GetAbfrel(); }
    void SetRunoffInput(double** qg) override { obj_.SetRunoffInput(qg); }
    void InitRouting() override { obj_.InitRouting(); }
    void SetIrrigationTable(ZoneRecord* records) override { obj_.SetIrrigationTable(records); }
    void SetRiverflowTable(RiverExchangeRecord* records) override { obj_.SetRiverflowTable(records); }
    void ReadStorageFile(const std::string& name, int mode) override { obj_.ReadStorageFile(name, mode); }
    bool StateBlockWritten() override { return obj_.StateBlockWritten(); }
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    void RoutingStep(const ModelDate& date) override { obj_.RoutingStep(date); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& date) override { obj_.SetEndDate(date); }
    double RoutedDischarge(int i) override { return obj_.RoutedDischarge(i); }
    ModelDate GetRoutingModeTime() override { return obj_.GetRoutingModeTime(); }
    bool RoutingModeEndReached() override { return obj_.RoutingModeEndReached(); }
    void RewindInflows() override { obj_.RewindInflows(); }
    void LakeLevelsSet() override { obj_.LakeLevelsSet(); }
    void ReadRoutingModeRow() override { obj_.ReadRoutingModeRow(); }
    void CollectReservoirs(std::vector<SP_class*>& list) override { obj_.CollectReservoirs(list); }
    // An empty list is turned into a null pointer, because data() of an empty vector need not be
    // null and callers could not tell that there are no counts. Otherwise the pointer leads into
    // the vector of the wrapped object, without its length, and lasts only until that vector
    // changes or the object ends.
    const int64_t* GetLakeCellCounts() override {
        const std::vector<int64_t>& counts = obj_.LakeCellsPerProcess();
        return counts.empty() ? nullptr : counts.data();
    }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    abflussmodellklasse obj_;
};

// Builds the settings of a meteo input from two sources: step length and start date come from the
// run settings, the rest, including the end date, from the sub-model settings. Both must therefore
// be filled, as TakeModelSettings does for the run fields read here, before an input is created.
// Pointers are copied as they are, so the data behind them is shared and not duplicated.
MeteoInputSettings InputSettings(const SubModelSettings& sub, const RunSettings& run) {
    MeteoInputSettings s;
    s.Messages = sub.Messages;
    s.ControlFile = sub.ControlFile;
    s.ZoneRecords = sub.ZoneRecords;
    s.ZoneCount = sub.ZoneCount;
    if (sub.OutputListCodes) {
        // The codes are counted from 1 in the source and from 0 in the new list, so entry 0 is
        // skipped. The second condition stops at the end of the vector when the count is larger:
        // with a count of 3 and a vector of size 3, only entries 1 and 2 are taken. A null list
        // leaves the output list empty.
        for (int i = 1; i <= sub.OutputListCount && i < static_cast<int>(sub.OutputListCodes->size()); ++i)
            s.OutputList.push_back((*sub.OutputListCodes)[static_cast<std::size_t>(i)]);
    }
    s.StatisticLinks = sub.Links;
    s.StatisticLinkCount = sub.LinkCount;
    s.TimeStepMinutes = static_cast<int>(run.ModelTimeStep);
    // Divided by 60.0 and taken from the step itself, not from the whole minutes above, so that
    // short steps keep their fraction: 1440 minutes give 24 hours, and 15 minutes give 0.25.
    s.TimeStepHours = run.ModelTimeStep / 60.0;
    s.ncols = sub.ncols;
    s.nrows = sub.nrows;
    s.FirstRow = sub.FirstRow;
    s.LastRow = sub.LastRow;
    s.xllcorner = sub.xllcorner;
    s.yllcorner = sub.yllcorner;
    s.cellsize = sub.cellsize;
    s.nodata = sub.nodata;
    s.RowExtents = sub.RowExtents;
    s.Registry = sub.Registry;
    s.MessageInterval = sub.MessageInterval;
    s.MinutesToIntervalEnd = sub.MinToIntEnd;
    s.WriteAsciiGrids = sub.WriteAsciiGrids;
    s.WriteDoubleGrids = sub.WriteDoubleGrids;
    s.WriteNetcdfGrids = sub.WriteNetcdfGrids;
    s.InputDirectory = sub.InputDirectory;
    s.OutputDirectory = sub.OutputDirectory;
    s.ProcessCellCounts = sub.ProcessCellCounts;
    s.HaloSend = sub.HaloSend;
    s.HaloReceive = sub.HaloReceive;
    s.Start = run.Start;
    s.End = sub.End;
    s.HruSwitch = sub.HruSwitch;
    s.HruData = sub.HruData;
    return s;
}

// A created object, or null with error set when its constructor reported or threw a code.
class RealDataAssimilation : public DataAssimilation {
public:
    // The wrapped class takes the settings before the error reference, whereas the adapter keeps
    // error first like the other adapters created with a code.
    RealDataAssimilation(int& error, const SubModelSettings& s, const ModelDate& start,
                         const std::vector<SP_class*>& reservoirs, const int64_t* lakeCellCounts, bool routingOnly)
        : obj_(s, error, start, reservoirs, lakeCellCounts, routingOnly) {}

    bool DoAssimilation(const ModelDate& d) override {
        // The wrapped call gets whole int values, smallest unit first; the casts spell out the
        // conversion from the date's own field type.
        return obj_.DoAssimilation(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                            static_cast<int>(d.month), static_cast<int>(d.year));
    }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    data_assimilation obj_;
};

// T's constructor must take the error reference first; the remaining arguments are forwarded as
// they come. Only the value of error after construction is tested, so it should be 0 on entry: an
// old code that the constructor leaves alone also gives null. Only ModelError is turned into a
// code, and any other exception goes on to the caller.
template <class T, class... Args>
std::unique_ptr<T> Made(int& error, Args&&... args) {
    try {
        auto obj = std::make_unique<T>(error, std::forward<Args>(args)...);
        // If the constructor left a code, say 7, obj is destroyed at the end of the try block and
        // null is returned with error still 7. A thrown ModelError with code 7 ends in the same
        // state, so the caller needs just one check.
        if (error == 0) return obj;
    } catch (const ModelError& e) {
        error = e.code();
    }
    return nullptr;
}

}  // namespace

namespace teval::app {

// The two targets are treated differently: sub is replaced as a whole, while run keeps every field
// not assigned here. Values a driver sets in sub itself must therefore be set after this call, or
// they are lost.
void TakeModelSettings(defaultini& setup, SubModelSettings& sub, RunSettings& run) {
    const ModelSettings m = setup.GetModelSettings();
    setup.SetFlag(1);
    sub = SubModelSettingsFrom(m);

    run.InterpolationWarning = m.Output.InterpolationWarning;
    // the step length of the set-up: the shift from the hour entry of the data to the step end
    run.ModelTimeStep = m.Output.MinToIntEnd;
    run.Start = m.Start;
    run.RegionCount = m.RegionCount;
    run.RegionIndex = m.RegionIndex;
    run.LargestRegionCode = m.LargestRegionCode;
    // Cleared first, since the names are appended below and a second call would otherwise list
    // them twice.
    run.MeteoNames.clear();
    if (m.MeteoNames) {
        // The names are counted from 1 in the set-up and from 0 in the run settings: with a count
        // of 2 and a vector of size 3, entries 1 and 2 become names 0 and 1. The size check guards
        // against a count larger than the vector, and without a name vector the list stays empty.
        for (int i = 1; i <= m.MeteoCount && i < static_cast<int>(m.MeteoNames->size()); ++i)
            run.MeteoNames.push_back((*m.MeteoNames)[static_cast<std::size_t>(i)]);
    }
}

std::unique_ptr<MeteoInput> CreateRealMeteoInput(int& error, const SubModelSettings& sub, const RunSettings& run,
                                                 const std::string& name, int resultIndex) {
    // This struct ends with the function, so an input must copy what it needs from it and not keep
    // a reference.
    const MeteoInputSettings s = InputSettings(sub, run);
    return Made<RealMeteoInput>(error, s, name, resultIndex);
}

std::unique_ptr<PrecipitationCorrection> CreateRealPrecipitationCorrection(int& error, const SubModelSettings& sub,
                                                                           const RunSettings& run,
                                                                           const std::vector<MeteoInput*>& inputs,
                                                                           bool routingOnly) {
    // the inputs of a real run are the real ones
    std::vector<meteointerpol*> objects;
    // Inputs that are not a RealMeteoInput, and null pointers, are left out, because dynamic_cast
    // gives null for both. The order of the others is kept, but after a gap their positions no
    // longer match those in inputs.
    for (MeteoInput* m : inputs)
        if (auto* real = dynamic_cast<RealMeteoInput*>(m)) objects.push_back(&real->Object());
    // The objects stay owned by the meteo inputs, so those must live for as long as the correction
    // uses them.
    return Made<RealPrecipitationCorrection>(error, InputSettings(sub, run), objects, routingOnly);
}

std::unique_ptr<Superposition> CreateRealSuperposition(const SubModelSettings& sub, const RunSettings& run,
                                                       const std::vector<MeteoInput*>& inputs) {
    SuperpositionSettings g;
    g.RegionCount = run.RegionCount;
    g.RegionIndex = run.RegionIndex;
    g.LargestRegionCode = run.LargestRegionCode;
    g.TimeStepMinutes = run.ModelTimeStep;
    // Only the interface is used here, so any kind of MeteoInput will do, but every pointer in the
    // list must be valid. Each entry pairs the input's name with the bound for its missing values.
    for (MeteoInput* m : inputs) g.InputBounds.emplace_back(m->Name(), m->MissingBound());
    return std::make_unique<RealSuperposition>(sub, g);
}

// Unlike Made, this has no try block: a code left in error gives null, but an exception from the
// constructor reaches the caller. The creators of the snow model, evapotranspiration,
// interception, routing and data assimilation work the same way, so their callers must be ready
// for both.
std::unique_ptr<RadiationCorrection> CreateRealRadiationCorrection(int& error, const SubModelSettings& sub) {
    auto obj = std::make_unique<RealRadiationCorrection>(error, sub);
    // The explicit move is needed because obj is an operand of the conditional and not the whole
    // return expression; a unique_ptr cannot be copied. When error is set, obj still owns the
    // object and destroys it on return.
    return error ? nullptr : std::move(obj);
}

std::unique_ptr<SnowModel> CreateRealSnowModel(int& error, const SubModelSettings& sub) {
    auto obj = std::make_unique<RealSnowModel>(error, sub);
    return error ? nullptr : std::move(obj);
}

std::unique_ptr<Evapotranspiration> CreateRealEvapotranspiration(int& error, const SubModelSettings& sub) {
    auto obj = std::make_unique<EvapotranspirationObject>(error, sub);
    return error ? nullptr : std::move(obj);
}

std::unique_ptr<Interception> CreateRealInterception(int& error, const SubModelSettings& sub) {
    auto obj = std::make_unique<RealInterception>(error, sub);
    return error ? nullptr : std::move(obj);
}

std::unique_ptr<ChannelRouting> CreateRealChannelRouting(int& error, const SubModelSettings& sub,
                                                         const ModelDate& start, int readgrid) {
    auto obj = std::make_unique<RealChannelRouting>(error, sub, start, readgrid);
    return error ? nullptr : std::move(obj);
}

// The reservoir pointers and the cell counts are passed on unchecked. The counts may be null,
// which is what GetLakeCellCounts of the real routing gives for an empty list.
std::unique_ptr<DataAssimilation> CreateRealDataAssimilation(int& error, const SubModelSettings& sub,
                                                             const ModelDate& start,
                                                             const std::vector<SP_class*>& reservoirs,
                                                             const int64_t* lakeCellCounts, bool routingOnly) {
    auto obj = std::make_unique<RealDataAssimilation>(error, sub, start, reservoirs, lakeCellCounts, routingOnly);
    return error ? nullptr : std::move(obj);
}

std::unique_ptr<TracerSettings> CreateRealTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                         const std::vector<TracerInfo>** table) {
    // Made covers both ways of failing here, a code set by the constructor and a thrown
    // ModelError.
    return Made<RealTracerSettings>(error, sub, count, table);
}

std::unique_ptr<PointOutput> CreateRealPointOutput(int& error, const SubModelSettings& sub, int subSteps) {
    // Repeats what Made does, because the settings come first in this constructor. A code and a
    // thrown ModelError both end in null with error set.
    try {
        auto obj = std::make_unique<RealPointOutput>(sub, error, subSteps);
        return error ? nullptr : std::move(obj);
    } catch (const ModelError& e) {
        error = e.code();
        return nullptr;
    }
}

}  // namespace teval::app
