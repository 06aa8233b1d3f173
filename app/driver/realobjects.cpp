// The real objects behind the driver's two interfaces: the set-up object defaultini and the
// meteorological inputs meteointerpol.

#include <cstdint>

#include "submodel/settingsfromsetup.h"
#include "submodel/specialoutput.h"
#include "app/driver/collaborators.h"
#include "framework/errors.h"
#include "lateral/surfrout.h"
#include "lateral/siltingup.h"
#include "meteo/expokorr.h"
#include "vegetation/etpetr.h"
#include "vegetation/irrigate.h"
#include "lateral/gwflow.h"
#include "vegetation/interzep.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abflussmodell.h"
#include "routing/dataassim.h"
#include "snow/snowmod.h"
#include "setup/defltuzr.h"
#include "setup/tracerini.h"

namespace {

// Adapts the concrete sub-model objects to the interfaces through which the driver builds, steps
// and closes them. Each wrapper holds its object by value in obj_ and mostly forwards calls,
// turning a ModelDate into the separate date arguments that the object takes. Settings flow from
// the set-up object into SubModelSettings and RunSettings, and from there into the constructors
// that the factory at the end calls. Construction errors come back through an int reference, which
// the factory turns into a null pointer. Sub-models share grids and records as raw pointers passed
// through getters and setters, so the lender has to outlive its users.
class RealControlFileManager : public ControlFileManager {
public:
    // Construction does the work of the wrapped object at once and reports failure through error,
    // not through the wrapper itself. The caller has to look at error before it uses any other
    // method.
    RealControlFileManager(int& error, diagnostics_stream* ds, const std::string& controlFile, StatisticLink* links,
                           int linkCount, int variant, GridRegistry* registry)
        : obj_(error, ds, controlFile, links, linkCount, variant, registry) {}

    void InitializeStep(bool& done) override { obj_.InitializeStep(done); }
    void CreateStandardGridStatistics() override { obj_.CreateStandardGridStatistics(); }

    // Braces fill RiverLinks by position, so the three values must stay in the order of its
    // members. Unlike GetModelSettings below, this query leaves the flag of the set-up object
    // alone.
    teval::unsatzone::RiverLinks GetRiverLinkLists() override {
        const ModelSettings m = obj_.GetModelSettings();
        return {m.RiverLinks, m.LinkCellsToSend, m.LinkCellsToReceive};
    }

    // Fills two targets in different ways: sub is replaced as a whole by the conversion, while run
    // is set field by field, so a field of run that is not named here keeps the value it had
    // before the call.
    void GetModelSettings(SubModelSettings& sub, RunSettings& run) override {
        const ModelSettings m = obj_.GetModelSettings();
        // The copy m is taken before this call, so nothing the flag may change in the set-up
        // object shows up in the settings handed out here.
        obj_.SetFlag(1);
        sub = SubModelSettingsFrom(m);

        run.InterpolationWarning = m.Output.InterpolationWarning;
        // the step length of the set-up: the shift from the hour entry of the data to the step end
        run.ModelTimeStep = m.Output.MinToIntEnd;
        run.Start = m.Start;
        run.RegionCount = m.RegionCount;
        run.RegionIndex = m.RegionIndex;
        run.LargestRegionCode = m.LargestRegionCode;
        // Emptied first because the loop below appends; a second call with the same run would
        // otherwise list every name twice.
        run.MeteoNames.clear();
        if (m.MeteoNames) {
            // The names are counted from 1 in the source and entry 0 is skipped, while
            // run.MeteoNames counts from 0. Both limits are needed: with MeteoCount 3 and a vector
            // of size 4, entries 1 to 3 are taken; with a vector of size 3, the loop stops after
            // entry 2 instead of reading past the end.
            for (int i = 1; i <= m.MeteoCount && i < static_cast<int>(m.MeteoNames->size()); ++i)
                run.MeteoNames.push_back((*m.MeteoNames)[static_cast<std::size_t>(i)]);
        }
    }

    // The set-up object writes its four answers straight into the fields of a fresh
    // SpinUpSettings. RunLoop acts on three of them: with SpinUpSwitch above 0 it runs the
    // temperature pre-spin-up if asked for, and a RepeatCount below 1 then ends the run before the
    // first model step.
    SpinUpSettings CreateHRUs() override {
        SpinUpSettings s;
        obj_.CreateHRUs(s.SpinUpSwitch, s.TemperaturePreSpinUp, s.RepeatCount, s.Units);
        return s;
    }
    int GetSoilSurfaceGroundwaterSubsteps() override { return obj_.GetSoilSurfaceGroundwaterSubsteps(); }
    double GetMaximumElevation() override { return obj_.GetMaximumElevation(); }
    // Copies the three values out, so the result does not depend on the record inside the set-up
    // object staying unchanged.
    MissingElevations GetMissingElevations() override {
        const auto& m = obj_.GetMissingElevations();
        return MissingElevations{m.count, m.row, m.column};
    }
    std::string ElevationUse() override { return obj_.ElevationUse(); }
    void BindExchangeGrids(StatisticLink* links, int count) override { obj_.BindExchangeGrids(links, count); }
    // Asked both before and after a model step; false skips the wait for the external file as well
    // as the exchange output.
    bool IsCouplingActive() override { return obj_.IsCouplingActive(); }
    // The step length in the second argument is dropped, since the set-up object reads its grids
    // by date alone. UpdateActualParameters, called right after with the same arguments, does pass
    // it on.
    void ReadPeriodicGrids(const ModelDate& d, int) override {
        obj_.ReadPeriodicGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    // stepMinutes is the time step of the evapotranspiration while that has a method other than 0,
    // and 1440 otherwise, so without evapotranspiration the parameters are updated as for a daily
    // step.
    void UpdateActualParameters(const ModelDate& d, int stepMinutes) override {
        obj_.UpdateActualParameters(d.minute, d.hour, d.day, d.month, d.year, stepMinutes);
    }
    void WriteStandardGrids(const ModelDate& d) override {
        obj_.WriteStandardGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    void WriteVariableGrids(const ModelDate& d) override {
        obj_.WriteVariableGrids(d.minute, d.hour, d.day, d.month, d.year);
    }
    // ClosingOutput depends on the order reset, accumulate, write. A reset placed after the
    // accumulation would drop the values of the step just computed before they reach the output.
    void ResetStandardGridStatistics() override { obj_.ResetStandardGridStatistics(); }
    void AccumulateStandardGridStatistics() override { obj_.AccumulateStandardGridStatistics(); }
    void WriteStandardGridStatistics(const ModelDate& d) override {
        obj_.WriteStandardGridStatistics(d.minute, d.hour, d.day, d.month, d.year);
    }
    void FlushStandardGridStatistics() override { obj_.FlushStandardGridStatistics(); }
    // The wrapped SetEndDate methods take the date from year down to minute, the reverse of the
    // step methods, which start with the minute. All five values are integers, so a swapped order
    // would compile without a message.
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

    std::string GetSemaphoreFileName() override { return obj_.GetSemaphoreFileName(); }
    std::string GetInformSemaphoreFileName() override { return obj_.GetInformSemaphoreFileName(); }
    std::string GetInformSemaphoreContent() override { return obj_.GetInformSemaphoreContent(); }
    // Limits the 64-bit interval to the range of an int: -5 becomes 0 and 3000000000 becomes
    // 2147483647. A plain cast of the large value would give a different number, possibly a
    // negative one. WaitForFile splits the result into seconds and milliseconds, so 2500 sleeps 2
    // s and then 500 ms, and 0 polls without a sleep.
    int GetWaitInterval() override {
        const int64_t ms = obj_.GetWaitInterval();
        return ms > INT32_MAX ? INT32_MAX : (ms < 0 ? 0 : static_cast<int>(ms));
    }
    char GetExternalGridsCouplingMode() override { return obj_.GetExternalGridsCouplingMode(); }
    // The result of the wrapped call is dropped on purpose, as the cast to void shows; the
    // interface has no way to return it, so the driver goes on the same way whatever the value
    // was.
    void ReadExternalGrids(int64_t y, int64_t m, int64_t d, int64_t h) override {
        (void)obj_.ReadExternalGrids(y, m, d, h);
    }
    void AccumulateExchangeGrids() override { obj_.AccumulateExchangeGrids(); }
    // The four flags say which time units close with this exchange. If the last one was on 5 March
    // at 0 h and the next date is 6 March at 0 h, only d is true, since hour, month and year are
    // equal. At the end of the run the driver sets all four, so that started units are written
    // too.
    void WriteExchangeStatistics(int64_t hour, int64_t day, int64_t month, int64_t year, bool h, bool d, bool m,
                                 bool y) override {
        obj_.WriteExchangeStatistics(static_cast<int>(hour), static_cast<int>(day), static_cast<int>(month),
                                     static_cast<int>(year), h, d, m, y);
    }
    // Has to be asked before GetExternalTimeStep: the driver fetches the external step and hands
    // it to the unsaturated zone only when the answer is true.
    bool HasExternalGWTable() override { return obj_.HasExternalGWTable(); }
    double GetExternalTimeStep() override { return obj_.GetExternalTimeStep(); }

private:
    defaultini obj_;
};

// Records results at the output points. The file buffers belong to the wrapped object, which is
// why the menu's save-and-continue answer calls FlushFiles here.
class RealPointOutput : public PointOutput {
public:
    RealPointOutput(const SubModelSettings& s, int& error, int subSteps) : obj_(s, error, subSteps) {}
    // Called once per substep with flag 1 and the substep number counted from 1, then once at the
    // end of the step with flag 0 and number 0. With 4 substeps that makes five calls: (1,1),
    // (1,2), (1,3), (1,4) and (0,0).
    void RecordStep(const ModelDate& d, int flag, int subStep) override {
        obj_.RecordStep(d.minute, d.hour, d.day, d.month, d.year, flag, subStep);
    }
    void FlushFiles() override { obj_.FlushFiles(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    SpecialOutputClass obj_;
};

// Takes single fields of the settings instead of the whole record, because the wrapped constructor
// has its own argument list.
class RealTracerSettings : public TracerSettings {
public:
    // count and table are outputs. table is the address of a pointer held by the caller, so what
    // comes back is a pointer to a vector and not a copy of the tracer data.
    RealTracerSettings(int& error, const SubModelSettings& s, int* count, const std::vector<TracerInfo>** table)
        : obj_(error, s.Messages, s.ControlFile, s.WriteAsciiGrids, s.WriteDoubleGrids, s.WriteNetcdfGrids,
               s.InputDirectory, s.OutputDirectory, count, table) {}
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    tracer_ini_class obj_;
};

// One meteorological input, such as the temperature. A step goes through GetDate, the forcing,
// WriteResultGrid and ReadNextStep. The first input in the driver's list also supplies the model
// time, so the order of that list matters.
class RealMeteoInput : public MeteoInput {
public:
    RealMeteoInput(int& error, const MeteoInputSettings& s, const std::string& name, int index)
        : obj_(error, s, name, index) {}

    // PreSpinUp compares this name of the first input with the lower-case word temperature and
    // ends the run with an error if it differs.
    const std::string& Name() const override { return obj_.GetName(); }
    int Method() const override { return obj_.GetMethod(); }
    void SetWarnings(int on) override { obj_.SetWarnings(on); }
    void SetTimeStep(double hours) override { obj_.SetTimeStep(hours); }
    // The pre-spin-up calls this with 0 before each interpolation, but only for methods 10 and 11,
    // which need a regression computed from the station values first.
    void RegressionFromStations(int file) override { obj_.RegressionFromStations(file); }
    void InterpolateStep(const ModelDate& d) override {
        obj_.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
    }
    void DeferStatistics() override { obj_.DeferStatistics(); }
    void CountStatistics(const ModelDate& d) override {
        obj_.CountStatistics(d.minute, d.hour, d.day, d.month, d.year);
    }
    void WriteResultGrid() override { obj_.WriteResultGrid(); }
    // The date belongs to the data row read last. After ReadNextStep it is therefore already the
    // date of the coming step, which SynchroniseAfterStep uses to get the step length from the
    // difference to the current date.
    ModelDate GetDate() override {
        ModelDate d;
        obj_.GetDate(d.minute, d.hour, d.day, d.month, d.year);
        return d;
    }
    // Moves the input on by one row. EndTest calls it for all inputs before it asks any of them
    // IsFinished, and the run ends only when every input has finished.
    void ReadNextStep() override { obj_.ReadNextStep(); }
    bool IsFinished() override { return obj_.IsFinished() != 0; }
    // Takes no date, unlike the SetEndDate of the sub-models: the input ends at its own current
    // date, which for the first input is also the model time.
    void SetEndToCurrentDate() override { obj_.SetEndToCurrentDate(); }
    // Sets end on every call, also when the answer is false, so the caller cannot read a changed
    // end as a sign of missing data; only the returned value tells that.
    bool DataEndBeforeEndDate(std::string& file, ModelDate& end) override {
        end = obj_.GetEndDate();
        return obj_.DataEndBeforeEndDate(file);
    }
    // The driver follows a rewind with ReadNextStep, both between spin-up repetitions and after
    // the pre-spin-up, so that the first row is loaded again before the next GetDate.
    void Rewind() override { obj_.Rewind(); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void DeleteModule() override { obj_.DeleteModule(); }
    // Comes from the input's own section and not from the grid settings, so two inputs can have
    // different bounds. CreateSuperposition stores it together with the name for that reason.
    double MissingBound() const override { return obj_.GetSection().Nodata; }
    // Returns a phrase for a message when the method needs elevations, and an empty string when it
    // does not, so the text doubles as a yes or no. Method 6 of the input temperature gives "the
    // interpolation of temperature by elevation (method 6)". A new method that uses elevations has
    // to be added to the case list.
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
    // Gives the precipitation correction the concrete object behind the interface. This wrapper
    // keeps ownership, so the reference is valid only while the wrapper lives.
    meteointerpol& Object() { return obj_; }

private:
    meteointerpol obj_;
};

// Works on the concrete meteorological inputs and not on the interface, so the factory has to
// unwrap them first. It can correct station data or the finished grid, and IsGridMode tells which
// of the two applies.
class RealPrecipitationCorrection : public PrecipitationCorrection {
public:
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

// Combines regional results. It has no error argument, so a failure in its constructor can only
// show as an exception.
class RealSuperposition : public Superposition {
public:
    RealSuperposition(const SubModelSettings& s, const SuperpositionSettings& regions) : obj_(s, regions) {}

    bool IsActive() const override { return obj_.Active(); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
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
    // Hands out the row pointers of the correction grid without a copy. The snow model and the
    // evapotranspiration accept the same type in SetRadiationCorrection, so a user of the pointer
    // sees the values of the latest Step, which the time loop calls ahead of both.
    double** GetRadiationCorrection() override { return obj_.GetRadiationCorrection(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    // An address is handed out, not a value, so that the flag can be set from outside the object.
    // The type is the one the language allows a signal handler to write.
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    expokorrklasse obj_;
};

// Snow is computed in two parts: Step runs before the substeps of soil and groundwater, FinishStep
// after them. Interception comes directly before or after Step, depending on a flag of the driver.
class RealSnowModel : public SnowModel {
public:
    RealSnowModel(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void SetRadiationCorrection(double** factor) override { obj_.SetRadiationCorrection(factor); }
    double** GetSnowStorageSolid() override { return obj_.GetSnowStorageSolid(); }
    int GetActiveSnowMethod() override { return obj_.GetActiveSnowMethod(); }
    void ConnectCanopySnow(int first) override { obj_.ConnectCanopySnow(first); }
    // Without an active snow method the wrapped value is not asked for and 0.0 is returned, here
    // and in GetTranszone. A caller therefore cannot tell a real threshold of 0.0 from a missing
    // one without GetActiveSnowMethod.
    double GetT0R() override { return obj_.GetActiveSnowMethod() ? obj_.T0R() : 0.0; }
    double GetTranszone() override { return obj_.GetActiveSnowMethod() ? obj_.Transzone() : 0.0; }
    void ReadLakeModelSection(const std::string& section) override { obj_.ReadLakeModelSection(section); }
    void SetHeatTransferFlag(int flag) override { obj_.SetHeatTransferFlag(flag); }
    void ConnectLayeredSnow(int flag, const std::vector<SoilTableEntry>* table, double offset) override {
        obj_.ConnectLayeredSnow(flag, table, offset);
    }
    bool SlidesActive() override { return obj_.SlidesActive(); }
    // The interface carries the file limit as 64 bits, while the snow object takes a long; the
    // cast narrows only on platforms where long has 32 bits.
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
    void ReadStorageFile(const std::string& name, int readControl) override {
        obj_.ReadStorageFile(name, readControl);
    }
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    void SetStateFileBegun(bool begun) override { obj_.SetStateFileBegun(begun); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }

private:
    schneemodellklasse obj_;
};

// The soil part of the model. A step calls StartStep, then Substep as often as the set-up says,
// then ComputeMaxPumping and FinishStep; the surface routing, evapotranspiration and groundwater
// run their own substeps in between.
class RealUnsaturatedZone : public UnsaturatedZone {
public:
    RealUnsaturatedZone(int& error, const SubModelSettings& s, const teval::unsatzone::RiverLinks& links, int subSteps)
        : obj_(error, s, links, subSteps) {}

    // The four values are placed by position, so their order here must follow the members of
    // RankedZones.
    RankedZones GetRankedZones() override {
        return {obj_.RankedZones(), obj_.RankedZoneIndex(), obj_.RankedZoneCount(), obj_.RankedLargestCode()};
    }
    int GetReadgridParameter() override { return obj_.GetReadgridParameter(); }
    std::string GetStorageFileName() override { return obj_.GetStorageFileName(); }
    // Lends the grid itself. Snow, irrigation and groundwater take the same pointer type in SetQg
    // and the channel routing in SetRunoffInput, so a receiver sees later changes at once and must
    // not use the pointer after the lender is gone.
    double** GetQg() override { return obj_.GetQg(); }
    double** GetQBb() override { return obj_.GetQBb(); }
    double GetKelsqd(int i) override { return obj_.GetKelsqd(i); }
    double GetKelsqi(int i) override { return obj_.GetKelsqi(i); }
    void SetLinearStorageBypass(bool bypass) override { obj_.SetLinearStorageBypass(bypass); }
    void SetGlacierOutflowBySnow(bool on) override { obj_.SetGlacierOutflowBySnow(on); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }
    // The flag should match the one that decides in the time loop whether interception or snow
    // runs first, because that order determines which result is the last one before water reaches
    // the soil. The silting-up takes the same flag in SetRainInput.
    void ConnectInfiltrationInput(bool interceptionFirst) override { obj_.ConnectInfiltrationInput(interceptionFirst); }
    void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles) override {
        obj_.SetDumpOptions(dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles);
    }
    void SetGroundwaterActive(bool active) override { obj_.SetGroundwaterActive(active); }
    bool HeatTransferActive() override { return obj_.HeatTransferActive(); }
    bool LayeredSnowActive() override { return obj_.LayeredSnowActive(); }
    const std::vector<SoilTableEntry>* GetSnowProperties() override { return obj_.GetSnowProperties(); }
    double GetTOffsetFreshSnow() override { return obj_.GetTOffsetFreshSnow(); }
    int PrepareReinfiltration() override { return obj_.prepareMPIReinfiltration(); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        // The solver check below runs only if this call leaves status at 0, so an error found here
        // is reported and not overwritten by the later one.
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
        // snow layers the cell solver cannot carry yet end the set-up rather than lose their water
        if (status == 0) obj_.RefuseSolverOptionsNotBuilt(status);
    }
    RiverExchangeRecord* GetRiverExchangeRecords() override { return obj_.GetRiverExchangeRecords(); }
    // Called once for each temperature row of the pre-spin-up, after the interpolation of that
    // row. FinishPreSpinUp follows once after the last row and before the temperature input is
    // rewound for the real run.
    void PreSpinUpStep(const ModelDate& d) override { obj_.PreSpinUpStep(d.minute, d.hour, d.day, d.month, d.year); }
    void FinishPreSpinUp() override { obj_.FinishPreSpinUp(); }
    // The date fields have 64 bits and the object takes int. The casts lose nothing for calendar
    // values, nor for the -9999 that the driver puts in every field when no input gives a date.
    void StartStep(const ModelDate& d) override { obj_.StartStep(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                                                  static_cast<int>(d.month), static_cast<int>(d.year)); }
    void Substep(const ModelDate& d) override { obj_.Substep(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                                                  static_cast<int>(d.month), static_cast<int>(d.year)); }
    void FinishStep(const ModelDate& d) override { obj_.FinishStep(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                                                  static_cast<int>(d.month), static_cast<int>(d.year)); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    // The order of the steps matters. The state flag is cleared first if nothing is to be saved,
    // then it is read, then the object is closed. Read before the clearing, it would report a
    // state block for a run that saves none. append is passed through unchanged.
    bool Finalize(bool save, bool append) override {
        if (!save) obj_.ClearModuleState();
        const bool writes = obj_.ModuleStateSet();
        obj_.Finalize(append);
        return writes;
    }
    // Called after the last substep and before FinishStep, so it sees the soil state that the
    // substeps left behind.
    void ComputeMaxPumping() override { obj_.ComputeMaxPumping(); }
    // Reached only in a coupled run that supplies a groundwater table, right after the external
    // grids have been read and before the forcing of the step. externalStep is the step length of
    // the other program, not that of this model.
    void ApplyExternalGroundwaterTable(double externalStep) override {
        obj_.ApplyExternalGroundwaterTable(externalStep);
    }

private:
    unsatzonmodellklasse obj_;
};

// Follows the same pattern of start, substeps and finish as the unsaturated zone, and runs
// directly after it in each of the three phases.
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
    // With method 0 the flag is left untouched, and Finalize keeps to the same rule when it clears
    // the flag.
    void SetStateFlag(int flag) override {
        if (obj_.GetMethod() != 0) obj_.SetFlag(flag);
    }
    void SetQBb(double** qbb) override { obj_.SetQBb(qbb); }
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
    // Clears the flag if nothing is to be saved, asks whether a state block will be written, and
    // only then closes. The answer is taken before the closing call, so it describes the object as
    // it goes into it.
    bool Finalize(bool save, bool append) override {
        if (!save && obj_.GetMethod() != 0) obj_.SetFlag(0);
        const bool writes = obj_.WritesStateBlock();
        obj_.Finalize(append);
        return writes;
    }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }

private:
    // Shortens the casts in the step methods above. It may stand below its uses because member
    // function bodies are compiled as if the whole class were already known.
    static int Int(int64_t v) { return static_cast<int>(v); }
    surfaceroutingclass obj_;
};

// Has a single Step and no part in the substeps. Whether it runs before or after the snow model is
// decided in the driver, not here.
class RealInterception : public Interception {
public:
    RealInterception(int& error, const SubModelSettings& s) : obj_(error, s) {}

    int GetInterceptionMethod() override { return obj_.GetInterceptionMethod(); }
    // Takes a threshold and a transition range. The snow model offers values of this kind through
    // GetT0R and GetTranszone, which are both 0.0 while no snow method is active.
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

// Runs once per step, after interception and snow and before the unsaturated zone starts its step,
// so the soil sees its result in the same step.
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

// Takes part in a step at five points: potential evapotranspiration, snow evaporation after
// irrigation, the start of the real evapotranspiration, the substeps, and the finish. Leaving one
// out or changing the order would let a later part work with values of the previous step.
class RealEvapotranspiration : public Evapotranspiration {
public:
    RealEvapotranspiration(int& error, const SubModelSettings& s) : obj_(error, s) {}

    void SetRadiationCorrection(double** factor) override { obj_.SetRadiationCorrection(factor); }
    void SetSnowStorageSolid(double** solid) override { obj_.SetSnowStorageSolid(solid); }
    void SetSnowMethod(int method) override { obj_.SetSnowMethod(method); }
    void InitLakeModel(const std::string& section) override { obj_.InitLakeModel(section); }
    void SetSubStepCount(int n) override { obj_.SetSubStepCount(n); }
    // A method of 0 counts as inactive: the driver then does not ask for GetTimeStepMinutes and
    // uses a day for the land-use parameters.
    int GetMethod() override { return obj_.GetMethod(); }
    int GetTimeStepMinutes() override { return obj_.GetTimeStepMinutes(); }
    void PotentialEvapotranspiration(const ModelDate& d) override {
        obj_.PotentialEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    void SnowEvaporation(const ModelDate& d) override { obj_.SnowEvaporation(d.minute, d.hour, d.day, d.month, d.year); }
    void StartRealEvapotranspiration(const ModelDate& d) override {
        obj_.StartRealEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    // Carries no date, unlike the substeps of the soil and the surface routing; the date reaches
    // the object through the start and finish calls around the substeps.
    void Substep() override { obj_.Substep(); }
    void FinishRealEvapotranspiration(const ModelDate& d) override {
        obj_.FinishRealEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
    }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    verdunstungsmodellklasse obj_;
};

// Exchanges data with several others: it takes river records, runoff, and limits for rivers and
// reservoirs as pointers, and lends its own surface water records. Its Step lies between potential
// evapotranspiration and snow evaporation.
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
    // Both arguments are grids given as row pointers. The channel routing offers matching ones
    // through GetMaxIrrig and GetMaxIrrigFromReservoirs; the two have the same type, so swapping
    // them would compile without a message.
    void SetMaxIrrigation(double** river, double** reservoirs) override { obj_.SetMaxIrrigation(river, reservoirs); }
    void SetRoutingTargets(const RoutingTargetRecord* t) override { obj_.SetRoutingTargets(t); }
    void SetReleaseArray(const ReleaseRecord* r) override { obj_.SetReleaseArray(r); }
    // Lends the records for others to use. SetIrrigationTable of the channel routing accepts this
    // type, which makes changes on one side visible on the other without a copy.
    ZoneRecord* GetSurfaceWaterRecords() override { return obj_.GetSurfaceWaterRecords(); }
    void Step(const ModelDate& d) override { obj_.Step(d.minute, d.hour, d.day, d.month, d.year); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void FlushStatistics() override { obj_.FlushStatistics(); }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    irrigationclass obj_;
};

// Runs last among the four models in every substep, so it works with what soil, surface routing
// and evapotranspiration have produced in the same substep.
class RealGroundwater : public Groundwater {
public:
    RealGroundwater(int& error, const SubModelSettings& s) : obj_(error, s) {}

    int GetMethod() override { return obj_.GetMethod(); }
    void SetSubStepCount(int n) override { obj_.SetSubStepCount(n); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>* table, StatisticLink* links,
                              int linkCount) override {
        obj_.InitTracerStatistics(status, count, table, links, linkCount);
    }
    void SetRiverExchangeRecords(RiverExchangeRecord* r) override { obj_.SetRiverExchangeRecords(r); }
    void SetQg(double** qg) override { obj_.SetQg(qg); }
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    void StartStep(const ModelDate& d) override { obj_.StartStep(d.minute, d.hour, d.day, d.month, d.year); }
    void Substep() override { obj_.Substep(); }
    // The date is part of the interface only: the parameter has no name and the wrapped output
    // takes none.
    void WriteOutput(const ModelDate&) override { obj_.WriteOutput(); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    gwflowclass obj_;
};

// Serves two modes. In a normal run it does one RoutingStep after all vertical processes. In
// routing-only mode it also supplies the model time and decides when the run ends.
class RealChannelRouting : public ChannelRouting {
public:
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
    void SetStateFlag(int flag) override { obj_.SetFlag(flag); }
    // Passes the ModelDate on as a whole, because the routing object takes the record itself and
    // not single fields.
    void RoutingStep(const ModelDate& date) override { obj_.RoutingStep(date); }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    // In routing-only mode the driver calls this, RoutingModeEndReached and ReadRoutingModeRow on
    // process 0 alone. The date and the end flag are then broadcast, so all processes step and
    // stop together.
    ModelDate GetRoutingModeTime() override { return obj_.GetRoutingModeTime(); }
    // EndTest asks this before it calls ReadRoutingModeRow, so the answer refers to the row just
    // used and not to the one read next.
    bool RoutingModeEndReached() override { return obj_.RoutingModeEndReached(); }
    void ReadRoutingModeRow() override { obj_.ReadRoutingModeRow(); }
    void CollectReservoirs(std::vector<SP_class*>& list) override { obj_.CollectReservoirs(list); }
    // Returns null when there are no counts, since data() of an empty vector need not be null and
    // a caller could not tell the difference. The pointer carries no length, so the user has to
    // know the number of entries, one per process by the name of the source.
    const int64_t* GetLakeCellCounts() override {
        const std::vector<int64_t>& counts = obj_.LakeCellsPerProcess();
        return counts.empty() ? nullptr : counts.data();
    }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return obj_.FpeFlagAddress(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    abflussmodellklasse obj_;
};

// Gets the reservoirs as plain pointers collected elsewhere, so it does not own them through this
// list. The wrapped constructor takes the settings before error, the other way round from the
// wrapper.
class RealDataAssimilation : public DataAssimilation {
public:
    RealDataAssimilation(int& error, const SubModelSettings& s, const ModelDate& start,
                         const std::vector<SP_class*>& reservoirs, const int64_t* lakeCellCounts, bool routingOnly)
        : obj_(s, error, start, reservoirs, lakeCellCounts, routingOnly) {}

    void DoAssimilation(const ModelDate& d) override {
        obj_.DoAssimilation(static_cast<int>(d.minute), static_cast<int>(d.hour), static_cast<int>(d.day),
                            static_cast<int>(d.month), static_cast<int>(d.year));
    }
    void FlushBuffers() override { obj_.FlushBuffers(); }
    void SetEndDate(const ModelDate& d) override { obj_.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }
    void ReleaseTracerStatistics() override { obj_.ReleaseTracerStatistics(); }
    void DeleteModule() override { obj_.DeleteModule(); }

private:
    data_assimilation obj_;
};

// What a meteorological input (and the precipitation correction) takes of the settings.
MeteoInputSettings InputSettings(const SubModelSettings& sub, const RunSettings& run) {
    // Starts from an empty record and copies field by field; a field added to MeteoInputSettings
    // stays at its default until it is set here. Most values come from sub, while run supplies the
    // step length and the start date.
    MeteoInputSettings s;
    s.Messages = sub.Messages;
    s.ControlFile = sub.ControlFile;
    s.ZoneRecords = sub.ZoneRecords;
    s.ZoneCount = sub.ZoneCount;
    if (sub.OutputListCodes) {
        // The same shift as for the names of the inputs: codes 1 to OutputListCount become entries
        // 0 onwards. With a count of 2 and a vector of three, elements 1 and 2 land in positions 0
        // and 1; element 0 is not used.
        for (int i = 1; i <= sub.OutputListCount && i < static_cast<int>(sub.OutputListCodes->size()); ++i)
            s.OutputList.push_back((*sub.OutputListCodes)[static_cast<std::size_t>(i)]);
    }
    s.StatisticLinks = sub.Links;
    s.StatisticLinkCount = sub.LinkCount;
    // The minutes are cut to a whole number, while the hours in the next line are taken from the
    // uncut value.
    s.TimeStepMinutes = static_cast<int>(run.ModelTimeStep);
    // Dividing by 60.0 keeps the fraction: a step of 90 minutes gives 1.5 hours and one of 15
    // minutes gives 0.25. A division of whole numbers would give 1 and 0.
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

// Holds no data of its own, so each call depends only on its arguments. The created objects belong
// to the caller through unique_ptr. Most methods follow one scheme: build the wrapper, look at
// error, return the object or null.
class RealObjectFactory : public ObjectFactory {
public:
    std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream* ds,
                                                                 const std::string& controlFile, StatisticLink* links,
                                                                 int linkCount, int variant,
                                                                 GridRegistry* registry) override {
        auto obj =
            std::make_unique<RealControlFileManager>(error, ds, controlFile, links, linkCount, variant, registry);
        // If error is not 0, null is returned and the wrapper just built is destroyed on leaving
        // the method. error is read after construction, so a nonzero value passed in by the caller
        // also leads to null unless the constructor overwrites it.
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings& sub, const RunSettings& run,
                                                 const std::string& name, int resultIndex) override {
        const MeteoInputSettings s = InputSettings(sub, run);
        try {
            auto obj = std::make_unique<RealMeteoInput>(error, s, name, resultIndex);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            // Failures can arrive in two ways, by the error argument or by a thrown ModelError.
            // The catch turns the second into the first, so the caller has one check to make.
            // Other types of exception still pass through.
            error = e.code();
            return nullptr;
        }
    }

    std::unique_ptr<PrecipitationCorrection> CreatePrecipitationCorrection(int& error, const SubModelSettings& sub,
                                                                           const RunSettings& run,
                                                                           const std::vector<MeteoInput*>& inputs,
                                                                           bool routingOnly) override {
        // the inputs of a real run are the real ones
        std::vector<meteointerpol*> objects;
        // Unwraps each input to its concrete object. An input of another class gives a null
        // pointer from dynamic_cast and is left out, so the positions in objects can then differ
        // from those in inputs.
        for (MeteoInput* m : inputs)
            if (auto* real = dynamic_cast<RealMeteoInput*>(m)) objects.push_back(&real->Object());
        try {
            // The settings record is a temporary that lives until the end of this statement, which
            // covers the whole construction. Building it inside the try also puts it under the
            // catch below.
            auto obj =
                std::make_unique<RealPrecipitationCorrection>(error, InputSettings(sub, run), objects, routingOnly);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }

    // Has no error code and does not return null: it either gives an object or throws. Whether the
    // superposition takes part in the run is asked afterwards through IsActive.
    std::unique_ptr<Superposition> CreateSuperposition(const SubModelSettings& sub, const RunSettings& run,
                                                       const std::vector<MeteoInput*>& inputs) override {
        SuperpositionSettings g;
        g.RegionCount = run.RegionCount;
        g.RegionIndex = run.RegionIndex;
        g.LargestRegionCode = run.LargestRegionCode;
        g.TimeStepMinutes = run.ModelTimeStep;
        // Pairs each input's name with its own missing-value bound, in the order of the inputs.
        // The inputs therefore have to exist before the superposition is created.
        for (MeteoInput* m : inputs) g.InputBounds.emplace_back(m->Name(), m->MissingBound());
        return std::make_unique<RealSuperposition>(sub, g);
    }

    std::unique_ptr<RadiationCorrection> CreateRadiationCorrection(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealRadiationCorrection>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<SnowModel> CreateSnowModel(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealSnowModel>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    // subSteps is handed over at construction, whereas evapotranspiration and groundwater get
    // their count later through SetSubStepCount. All of them have to match the number of substeps
    // in the time loop.
    std::unique_ptr<UnsaturatedZone> CreateUnsaturatedZone(int& error, const SubModelSettings& sub,
                                                           const teval::unsatzone::RiverLinks& links,
                                                           int subSteps) override {
        auto obj = std::make_unique<RealUnsaturatedZone>(error, sub, links, subSteps);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<SurfaceRouting> CreateSurfaceRouting(int& error, const SubModelSettings& sub,
                                                         int subSteps) override {
        auto obj = std::make_unique<RealSurfaceRouting>(error, sub, subSteps);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<Interception> CreateInterception(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealInterception>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<SiltingUp> CreateSiltingUp(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealSiltingUp>(error, sub);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<Evapotranspiration> CreateEvapotranspiration(int& error, const SubModelSettings& sub) override {
        auto obj = std::make_unique<RealEvapotranspiration>(error, sub);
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

    std::unique_ptr<ChannelRouting> CreateChannelRouting(int& error, const SubModelSettings& sub, const ModelDate& start,
                                                         int readgrid) override {
        auto obj = std::make_unique<RealChannelRouting>(error, sub, start, readgrid);
        return error ? nullptr : std::move(obj);
    }

    // reservoirs and lakeCellCounts are supplied by the channel routing's CollectReservoirs and
    // GetLakeCellCounts in their types, so the routing has to be built first; lakeCellCounts may
    // be null when there are no counts.
    std::unique_ptr<DataAssimilation> CreateDataAssimilation(int& error, const SubModelSettings& sub,
                                                             const ModelDate& start,
                                                             const std::vector<SP_class*>& reservoirs,
                                                             const int64_t* lakeCellCounts, bool routingOnly) override {
        auto obj = std::make_unique<RealDataAssimilation>(error, sub, start, reservoirs, lakeCellCounts, routingOnly);
        return error ? nullptr : std::move(obj);
    }

    std::unique_ptr<TracerSettings> CreateTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                         const std::vector<TracerInfo>** table) override {
        // As for the meteorological inputs, a ModelError becomes an error code and a null result.
        // count and table may then be unset, so they should be read only after error has been
        // checked.
        try {
            auto obj = std::make_unique<RealTracerSettings>(error, sub, count, table);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }

    // The wrapped constructor takes the settings first and error second, which is why the
    // arguments are turned round in the call below.
    std::unique_ptr<PointOutput> CreatePointOutput(int& error, const SubModelSettings& sub, int subSteps) override {
        try {
            auto obj = std::make_unique<RealPointOutput>(sub, error, subSteps);
            return error ? nullptr : std::move(obj);
        } catch (const ModelError& e) {
            error = e.code();
            return nullptr;
        }
    }
};

}  // namespace

// The only entry from outside, since the wrappers and the factory class lie in an unnamed
// namespace. Callers see the interface alone, so the classes above can change without touching
// them as long as the interfaces stay the same.
std::unique_ptr<ObjectFactory> MakeRealObjectFactory() { return std::make_unique<RealObjectFactory>(); }
