// The real objects of the Richards programs behind the driver's own interfaces: the Richards side
// of the control-file manager, the unsaturated zone, surface routing, irrigation, groundwater and
// silting-up; the shared ones come from app/common.

#include <cstdint>

#include "app/common/realobjects.h"
#include "app/driver/richardsobjects.h"
#include "framework/errors.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "vegetation/irrigate.h"

namespace {

// Adapts the concrete model classes to the abstract interfaces the driver calls. Each wrapper
// holds or inherits one model object, usually as obj_, and passes calls straight to it; code of
// its own appears where argument types, date order, state flags or return values differ. The
// factory at the end builds a wrapper, looks at the error code its constructor left, and hands out
// either the finished object or null. After that the driver moves data between the models through
// the pointers, records and vectors that the getters return and the setters of other wrappers
// accept.
class RealControlFileManager : public teval::app::RealSetupManager<ControlFileManager> {
public:
    using RealSetupManager::RealSetupManager;

    // Picks the three link lists out of the full model settings. The braces fill the result by
    // position, so the order must stay all links, cells to send, cells to receive; exchanging the
    // last two would reverse the direction of the exchange between processes.
    teval::unsatzone::RiverLinks GetRiverLinkLists() override {
        const ModelSettings m = obj_.GetModelSettings();
        return {m.RiverLinks, m.LinkCellsToSend, m.LinkCellsToReceive};
    }
    // The four fields are passed as output arguments of the inner call. They start from the
    // defaults of SpinUpSettings (zeros and an empty unit list), so whatever the call leaves alone
    // keeps a defined value.
    SpinUpSettings CreateHRUs() override {
        SpinUpSettings s;
        obj_.CreateHRUs(s.SpinUpSwitch, s.TemperaturePreSpinUp, s.RepeatCount, s.Units);
        return s;
    }
    int GetSoilSurfaceGroundwaterSubsteps() override { return obj_.GetSoilSurfaceGroundwaterSubsteps(); }
    // Copies count, row and column into the driver's own structure, so that the driver does not
    // depend on the type the manager uses internally.
    MissingElevations GetMissingElevations() override {
        const auto& m = obj_.GetMissingElevations();
        return MissingElevations{m.count, m.row, m.column};
    }
    std::string ElevationUse() override { return obj_.ElevationUse(); }
    void BindExchangeGrids(StatisticLink* links, int count) override { obj_.BindExchangeGrids(links, count); }
    bool IsCouplingActive() override { return obj_.IsCouplingActive(); }
    // The date goes out smallest unit first, minute to year. The fields are plain integers, so a
    // wrong order here would compile and only show up as wrong land-use parameters.
    void UpdateActualParameters(const ModelDate& d, int stepMinutes) override {
        obj_.UpdateActualParameters(d.minute, d.hour, d.day, d.month, d.year, stepMinutes);
    }
    // Together with ContinueLanduseParameters this carries the land-use day across a continued
    // run: here the day is written to the argument and the result tells whether there is one;
    // there it comes back as a pointer, so that null can stand for the parameters of the set-up.
    bool HeldLanduseDay(ModelDate& day) override { return obj_.HeldLanduseDay(day); }
    void ContinueLanduseParameters(const ModelDate* day) override { obj_.ContinueLanduseParameters(day); }
    std::string GetSemaphoreFileName() override { return obj_.GetSemaphoreFileName(); }
    std::string GetInformSemaphoreFileName() override { return obj_.GetInformSemaphoreFileName(); }
    std::string GetInformSemaphoreContent() override { return obj_.GetInformSemaphoreContent(); }
    // Fits the 64-bit interval into the int of the interface by clamping instead of cutting off
    // high bits: 250 stays 250, 3000000000 becomes 2147483647 and -5 becomes 0. A plain cast could
    // turn a very long wait into a negative one.
    int GetWaitInterval() override {
        const int64_t ms = obj_.GetWaitInterval();
        return ms > INT32_MAX ? INT32_MAX : (ms < 0 ? 0 : static_cast<int>(ms));
    }
    char GetExternalGridsCouplingMode() override { return obj_.GetExternalGridsCouplingMode(); }
    // The order runs from year down to hour, the reverse of WriteExchangeStatistics, which starts
    // with the hour. Callers that use both with the same date must not copy the argument list from
    // one to the other.
    void ReadExternalGrids(int64_t y, int64_t m, int64_t d, int64_t h) override {
        (void)obj_.ReadExternalGrids(y, m, d, h);
    }
    void AccumulateExchangeGrids() override { obj_.AccumulateExchangeGrids(); }
    // The four flags follow the date in the same order, hour, day, month, year, and tell which of
    // these units has just changed. Inside this method d and m are flags, not parts of the date.
    void WriteExchangeStatistics(int64_t hour, int64_t day, int64_t month, int64_t year, bool h, bool d, bool m,
                                 bool y) override {
        obj_.WriteExchangeStatistics(static_cast<int>(hour), static_cast<int>(day), static_cast<int>(month),
                                     static_cast<int>(year), h, d, m, y);
    }
    bool HasExternalGWTable() override { return obj_.HasExternalGWTable(); }
    double GetExternalTimeStep() override { return obj_.GetExternalTimeStep(); }
};

// Overrides every method for which the interface has a default, so a real run does not fall back
// on the null arrays and empty steps declared there. Two methods do more than forward:
// InitTracerStatistics adds a check and Finalize settles whether state is written.
class RealUnsaturatedZone : public UnsaturatedZone {
public:
    // A constructor has no return value, so failure is reported through error;
    // CreateUnsaturatedZone reads it before the object is given to the driver.
    RealUnsaturatedZone(int& error, const SubModelSettings& s, const teval::unsatzone::RiverLinks& links, int subSteps)
        : obj_(error, s, links, subSteps) {}

    // Filled by position: records, code table, zone count, largest code. The last two are both int
    // and easily confused: the count bounds the records (0..count), the largest code bounds the
    // table. With 12 zones and a largest code of 40, the records run to index 12 and the table to
    // index 40.
    RankedZones GetRankedZones() override {
        return {obj_.RankedZones(), obj_.RankedZoneIndex(), obj_.RankedZoneCount(), obj_.RankedLargestCode()};
    }
    int GetReadgridParameter() override { return obj_.GetReadgridParameter(); }
    std::string GetStorageFileName() override { return obj_.GetStorageFileName(); }
    int GetTimeStepMinutes() override { return obj_.GetTimeStepMinutes(); }
    double** GetQg() override { return obj_.GetQg(); }
    double** GetQBb() override { return obj_.GetQBb(); }
    double GetKelsqd(int i) override { return obj_.GetKelsqd(i); }
    double GetKelsqi(int i) override { return obj_.GetKelsqi(i); }
    // Needed when surface routing concentrates the runoff itself; without the bypass the water
    // would be delayed twice, first in the soil's linear storages and then in the routing.
    void SetLinearStorageBypass(bool bypass) override { obj_.SetLinearStorageBypass(bypass); }
    void SetGlacierOutflowBySnow(bool on) override { obj_.SetGlacierOutflowBySnow(on); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }
    void ConnectInfiltrationInput(bool interceptionFirst) override { obj_.ConnectInfiltrationInput(interceptionFirst); }
    void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles) override {
        obj_.SetDumpOptions(dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles);
    }
    void SetGroundwaterActive(bool active) override { obj_.SetGroundwaterActive(active); }
    bool HeatTransferActive() override { return obj_.HeatTransferActive(); }
    bool LayeredSnowActive() override { return obj_.LayeredSnowActive(); }
    const std::vector<SoilTableEntry>* GetSnowProperties() override { return obj_.GetSnowProperties(); }
    double GetTOffsetFreshSnow() override { return obj_.GetTOffsetFreshSnow(); }
    // Collective over the MPI processes: all of them must reach this call, since a process that
    // skips it can leave the others waiting.
    int PrepareReinfiltration() override { return obj_.prepareMPIReinfiltration(); }
    // The second check runs only after a successful set-up, so the code of an earlier failure is
    // not overwritten. The caller sees a single status, whichever of the two steps set it.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
        // snow layers the cell solver cannot carry yet end the set-up rather than lose their water
        if (status == 0) obj_.RefuseSolverOptionsNotBuilt(status);
    }
    RiverExchangeRecord* GetRiverExchangeRecords() override { return obj_.GetRiverExchangeRecords(); }
    void PreSpinUpStep(const ModelDate& d) override { obj_.PreSpinUpStep(d.minute, d.hour, d.day, d.month, d.year); }
    void FinishPreSpinUp() override { obj_.FinishPreSpinUp(); }
    // The date fields are 64-bit in the interface family and are narrowed here explicitly;
    // calendar values lie far below the limit of int. Substep and FinishStep do the same and keep
    // the order minute to year.
    void StartStep(const ModelDate& d) override { obj_.StartStep(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                                                  static_cast<int>(d.month), static_cast<int>(d.year)); }
    void Substep(const ModelDate& d) override { obj_.Substep(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                                                  static_cast<int>(d.month), static_cast<int>(d.year)); }
    void FinishStep(const ModelDate& d) override { obj_.FinishStep(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                                                  static_cast<int>(d.month), static_cast<int>(d.year)); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    // Takes the date largest unit first, year to minute, unlike the step methods above. The same
    // reversal holds for SetEndDate in the other wrappers.
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    // The order matters. Without save the module state is cleared first, so that the question
    // after it already sees the cleared state; the answer is kept in a local because the release
    // follows. With save the state stays as the run left it, and the result can still be false if
    // it was never set. The caller can use the result to choose append for the next block in the
    // same file.
    bool Finalize(bool save, bool append) override {
        if (!save) obj_.ClearModuleState();
        const bool writes = obj_.ModuleStateSet();
        obj_.Finalize(append);
        return writes;
    }
    void ComputeMaxPumping() override { obj_.ComputeMaxPumping(); }
    double** GetMaxPumping() override { return obj_.MaxPumpingGrid(); }
    void SetIrrigationWithdrawal(double** perCell) override { obj_.SetIrrigationWithdrawal(perCell); }
    void ApplyExternalGroundwaterTable(double externalStep) override {
        obj_.ApplyExternalGroundwaterTable(externalStep);
    }

private:
    // Held by value: built in the constructor's initialiser list and destroyed with the wrapper. A
    // pointer into it must not be used after the wrapper is gone.
    unsatzonmodellklasse obj_;
};

// Method 0 is treated specially when the state flag is set: both SetStateFlag and Finalize leave
// the flag alone in that case. Other calls are forwarded whatever the method.
class RealSurfaceRouting : public SurfaceRouting {
public:
    RealSurfaceRouting(int& error, const SubModelSettings& s, int subSteps) : obj_(error, s, subSteps) {}

    int GetMethod() override { return obj_.GetMethod(); }
    void SetDumpOptions(bool dump, bool close, bool repair, int64_t maxFiles) override {
        obj_.SetDumpOptions(dump, close, repair, maxFiles);
    }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    // With method 0 the request is dropped without a message, so a caller may set the flag without
    // asking for the method first.
    void SetStateFlag(int flag) override {
        if (obj_.GetMethod() != 0) obj_.SetFlag(flag);
    }
    void SetQBb(double** qbb) override { obj_.SetQBb(qbb); }
    // The soil gives its recession constants one zone at a time through GetKelsqd(i), while
    // routing wants the whole vector; the caller has to gather them first, with the subbasin as
    // index. SetKelsqi works the same way for interflow.
    void SetKelsqd(const std::vector<double>& minutes) override { obj_.SetKelsqd(minutes); }
    void SetKelsqi(const std::vector<double>& minutes) override { obj_.SetKelsqi(minutes); }
    void ReadStorageFile(const std::string& name, int readControl) override {
        obj_.ReadStorageFile(name, readControl);
    }
    double** GetQg() override { return obj_.GetQg(); }
    void StartStep(const ModelDate& d) override { obj_.StartStep(Int(d.minute), Int(d.hour), Int(d.day), Int(d.month), Int(d.year)); }
    void Substep(const ModelDate& d) override { obj_.Substep(Int(d.minute), Int(d.hour), Int(d.day), Int(d.month), Int(d.year)); }
    void FinishStep(const ModelDate& d) override {
        obj_.FinishStep(Int(d.minute), Int(d.hour), Int(d.day), Int(d.month), Int(d.year));
    }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    // Without save the flag is put back to 0, under the same method test as in SetStateFlag,
    // before WritesStateBlock is asked; asked earlier, it would answer for the old flag. The
    // release runs in every case, also for method 0 and without save.
    bool Finalize(bool save, bool append) override {
        if (!save && obj_.GetMethod() != 0) obj_.SetFlag(0);
        const bool writes = obj_.WritesStateBlock();
        obj_.Finalize(append);
        return writes;
    }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }

private:
    // Shortens the narrowing of date fields in the step methods. The value has to fit an int,
    // which holds for calendar fields.
    static int Int(int64_t v) { return static_cast<int>(v); }
    surfaceroutingclass obj_;
};

// Has no Finalize and no state flag: the end of the run consists of the separate calls
// ReleaseTracerStatistics and DeleteModule, and neither reports whether state was written.
class RealSiltingUp : public SiltingUp {
public:
    RealSiltingUp(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void SetRainInput(bool interceptionFirst) override { obj_.SetRainInput(interceptionFirst); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    siltingupclass obj_;
};

// Stands between soil, rivers and reservoirs: limits and records come in through the setters, the
// water taken goes out through the getters. Like silting-up it ends with separate release calls
// instead of a Finalize.
class RealIrrigation : public Irrigation {
public:
    RealIrrigation(int& error, const SubModelSettings& s) : obj_(error, s) {}

    int GetMethod() override { return obj_.GetMethod(); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void SetRiverExchangeRecords(RiverExchangeRecord* r) override { obj_.SetRiverExchangeRecords(r); }
    void SetQg(double** qg) override { obj_.SetQg(qg); }
    void ConnectTracerStorage() override { obj_.ConnectTracerStorage(); }
    // Both grids have the same type, so only the position tells the river limit from the reservoir
    // limit.
    void SetMaxIrrigation(double** river, double** reservoirs) override { obj_.SetMaxIrrigation(river, reservoirs); }
    void SetRoutingTargets(const RoutingTargetRecord* t) override { obj_.SetRoutingTargets(t); }
    void SetReleaseArray(const ReleaseRecord* r) override { obj_.SetReleaseArray(r); }
    ZoneRecord* GetSurfaceWaterRecords() override { return obj_.GetSurfaceWaterRecords(); }
    // Closes a loop with the unsaturated zone: the grid from its GetMaxPumping enters here, and
    // what GroundwaterWithdrawal returns goes back through its SetIrrigationWithdrawal. Only
    // pointers pass through this wrapper; it copies no grid.
    void SetMaxPumping(double** computed) override { obj_.SetMaxPumping(computed); }
    double** GroundwaterWithdrawal() override { return obj_.GroundwaterWithdrawal(); }
    // Unlike the soil and surface routing, which write their state blocks in Finalize, irrigation
    // hands its state over as text and leaves the writing to the caller. ReadState, by contrast,
    // takes a path and not the text.
    std::string StateText() override { return obj_.StateText(); }
    void ReadState(const std::string& path) override { obj_.ReadState(path); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    irrigationclass obj_;
};

// The date reaches the model through StartStep; Substep takes none. StartStep therefore has to
// come before the substeps and the output of the same step.
class RealGroundwater : public Groundwater {
public:
    RealGroundwater(int& error, const SubModelSettings& s) : obj_(error, s) {}

    int GetMethod() override { return obj_.GetMethod(); }
    // The substep count is set after construction here, whereas the soil and surface routing
    // receive it in their constructors.
    void SetSubStepCount(int n) override { obj_.SetSubStepCount(n); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void SetRiverExchangeRecords(RiverExchangeRecord* r) override { obj_.SetRiverExchangeRecords(r); }
    void SetQg(double** qg) override { obj_.SetQg(qg); }
    // Passes the flag on for every method, without the test for method 0 that surface routing
    // makes.
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    void StartStep(const ModelDate& d) override { obj_.StartStep(d.minute, d.hour, d.day, d.month, d.year); }
    void Substep() override { obj_.Substep(); }
    // The date is left unnamed because the model's own WriteOutput takes no argument; the
    // parameter only keeps the interface uniform.
    void WriteOutput(const ModelDate&) override { obj_.WriteOutput(); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    gwflowclass obj_;
};

// Inherits the creation of the shared objects and adds the six of the Richards programs. All six
// methods follow one pattern: construct, read error, return the object or null. A caller must
// therefore test error or the pointer before using the result.
class RealObjectFactory : public teval::app::RealSharedObjects<ObjectFactory> {
public:
    std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                 const std::string& controlFile, StatisticLink* links,
                                                                 int linkCount, int variant,
                                                                 GridRegistry* registry) override {
        auto obj =
            std::make_unique<RealControlFileManager>(error, ds, controlFile, links, linkCount, variant, registry);
        // With error 0 the object moves out to the caller; with a code such as 7 the caller gets
        // null, error stays 7, and the local pointer destroys the failed object on return. The
        // explicit move is required: a unique_ptr cannot be copied, and the automatic move of a
        // returned local does not apply inside a conditional expression.
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<UnsaturatedZone> CreateUnsaturatedZone(int& error, const SubModelSettings& sub,
                                                           const teval::unsatzone::RiverLinks& links,
                                                           int subSteps) override {
        // The substep count is fixed at this point, as the interface has no setter for it;
        // CreateSurfaceRouting must be given the matching count if both are to run in step.
        auto obj = std::make_unique<RealUnsaturatedZone>(error, sub, links, subSteps);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<SurfaceRouting> CreateSurfaceRouting(int& error, const SubModelSettings& sub,
                                                         int subSteps) override {
        auto obj = std::make_unique<RealSurfaceRouting>(error, sub, subSteps);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<SiltingUp> CreateSiltingUp(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealSiltingUp>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<Irrigation> CreateIrrigation(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealIrrigation>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<Groundwater> CreateGroundwater(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealGroundwater>(error, sub);
        return error ? nullptr : std::move(obj);
    }
};

}  // namespace

// Lies outside the unnamed namespace and is the only way in from other source files, which cannot
// name the wrapper classes. Each call makes a new factory owned by the caller.
std::unique_ptr<ObjectFactory> MakeRealObjectFactory() { return std::make_unique<RealObjectFactory>(); }
