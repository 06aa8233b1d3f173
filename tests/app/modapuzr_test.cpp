// The application driver's order of calls, recorded by stand-ins for the control-file manager and
// the meteorological inputs: set-up, time loop, spin-up, run commands with the interrupt menu, and
// clean-up, with the failure codes of the driver.
#include "app/driver/modapuzr.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/driver/runner.h"
#include "framework/signals.h"
#include "routing/reservoir.h"
#include "tables/soiltable.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

using Log = std::vector<std::string>;

// Writes year-month-day hour:minute without leading zeros, so the first step reads "2020-1-1 0:0".
// The expected logs are compared as text and rely on exactly this form; an undefined date comes
// out as "-9999--9999--9999 -9999:-9999".
std::string DateText(const ModelDate& d) {
    std::ostringstream os;
    os << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
    return os.str();
}

struct Script {
    std::vector<std::string> meteoNames{"temperature", "precipitation"};
    std::vector<int> methods{1, 10};
    int records = 2;  // hourly records of every input from 1 January 2020 00:00
    int dataRecords = -1;  // when set: the records the input named dataEnds holds (its data end early)
    std::string dataEnds = "precipitation";
    // Handed to the driver as the result of CreateHRUs; it carries the spin-up switch, the
    // pre-spin-up switch, the repetition count and the response units.
    SpinUpSettings spinUp;
    int setupError = 0;
    // With 5, entries 1 to 5 are taken before the first input is made, so the inputs land at 6 and
    // 7.
    int fillRegistry = 0;      // registry entries named by the set-up
    // Records count from 0: with 1 the signal arrives while the second step runs and the driver
    // serves it at the head of the third.
    int interruptAt = -1;      // record of the first input at which SIGINT arrives
    int interruptAtCall = -1;  // or the call of its GetDate (counted over spin-up repetitions)
    int interruptSignal = SIGINT;
    // Two signals raised within the same call let a test send the second SIGTERM before the driver
    // has looked for the first.
    int interruptRepeats = 1;  // signals raised there
    int terminateWhileWriting = -1;  // the step (from 0) whose grids are written as a SIGTERM arrives
    int throwInInterpolation = 0;
    int throwInDelete = 0;
    bool correctionOnGrid = false;  // the precipitation correction works on the interpolated grid
    int correctionError = 0;
    bool radiation = false;  // the factory has a radiation correction
    int superposition = -1;  // the factory has a regional superposition, off (0) or on (1)
    int superpositionError = 0;  // its constructor throws this code
    int radiationError = 0;
    bool snow = false;  // the factory has a snow model
    bool snowGlaciers = false;  // ... whose glacier storages set the glacier outflow in the runoff array
    int snowError = 0;
    bool unsatzone = false;  // the factory has an unsaturated zone
    bool layeredSnow = false;  // ... with heat transfer and layered snow
    int unsatzoneError = 0;
    int unsatzoneSecondPhaseError = 0;
    int surfaceRouting = -1;  // the factory has surface routing of this method (0: off)
    int surfaceRoutingError = 0;
    int surfaceRoutingTracerError = 0;
    int evapotranspiration = -1;  // the factory has an evapotranspiration model of this method (0: off)
    int evapotranspirationError = 0;
    int irrigation = -1;  // the factory has an irrigation model of this method (0: off)
    int irrigationError = 0;
    int irrigationRoutingError = 0;  // thrown by the hand-over of the routing arrays
    int groundwater = -1;  // the factory has a groundwater model of this method (0: off)
    int groundwaterError = 0;
    int groundwaterTracerError = 0;
    int interception = -1;  // the factory has an interception model of this method (0: off)
    int interceptionError = 0;
    int interceptionTracerError = 0;
    bool siltingUp = false;  // the factory has a silting-up model
    int siltingUpError = 0;
    int siltingUpTracerError = 0;
    int pointOutputError = 0;
    int routing = -1;  // the factory has a channel routing of this method (0: off)
    int dataAssimilation = -1;  // the factory has a data assimilation of this method (0: off)
    int dataAssimilationError = 0;
    int routingError = 0;
    int tracerError = 0;
    int tracerCount = 0;
    // external coupling
    bool coupling = false;
    // 'I' and 'H' exchange with every hourly step, 'D' with a new day, 'M' and 'Y' with a new
    // month and year. With 'X' the driver waits for nothing and writes a single exchange at the
    // end of the run.
    char couplingMode = 'I';
    // The driver waits for the first file and writes the second. Both stay empty unless a test
    // couples the run.
    std::string awaited, inform;  // file names
    std::string informContent = "Command=Continue;";
    int waitInterval = 100;
    bool removeAwaited = true;  // the reading of the exchanged grids removes the awaited file
    bool externalGWTable = false;
    bool stayAtLastDate = false;  // a finished input keeps the date of its last record, as files do
    // domain cells without elevation (count, first row and column) and the parts that need it: the
    // set-up's land-use parameters, inputs of method 10, an active radiation correction, snow slides
    MissingElevations missingElevations;
    bool landUseNeedsElevation = false;
    bool radiationActive = false;
    bool slides = false;
};

class FakeSetup : public ControlFileManager {
public:
    // The registry belongs to the driver; the pointer is kept because entries are filled only
    // later, in the set-up steps.
    FakeSetup(Log& log, const Script& s, GridRegistry* r) : log_(log), s_(s), registry_(r) {}
    ~FakeSetup() override { log_.push_back("~setup"); }
    // The driver repeats this call until done is set, which happens on the third one; the expected
    // logs therefore hold three of these entries. The registry is filled in that last step, from
    // entry 1 on, with entry 0 left alone.
    void InitializeStep(bool& done) override {
        log_.push_back("setup.InitializeStep");
        if (++steps_ == 3) {
            for (int i = 1; i <= s_.fillRegistry; ++i) (*registry_)[i].Name = "g" + std::to_string(i);
            done = true;
        }
    }
    void CreateStandardGridStatistics() override { log_.push_back("setup.CreateStandardGridStatistics"); }
    // Values chosen to be recognised later: a time step of 60 minutes reaches the inputs as
    // 1.000000 hours, the warning switch as "SetWarnings 1", the message interval as "interval
    // 24", and the start date in the entries of the routing and the data assimilation.
    void GetModelSettings(SubModelSettings& sub, RunSettings& run) override {
        log_.push_back("setup.GetModelSettings");
        run.MeteoNames = s_.meteoNames;
        run.ModelTimeStep = 60;
        run.InterpolationWarning = 1;
        run.Start = ModelDate{0, 0, 1, 1, 2020};
        sub.MessageInterval = 24;
        // one zone with code 5
        sub.ZoneRecords = zones_;
        sub.ZoneIndex = zoneIndex_;
        sub.ZoneCount = 1;
        sub.LargestZoneCode = 5;
    }
    // Entry 0 is not a zone. Entry 1 holds the single zone, whose code is the third value, 5; the
    // routing entry "zones 1 5 5 code index 1" shows it.
    ZoneRecord zones_[2] = {ZoneRecord{0, 0, 0, 7, 0}, ZoneRecord{0, 0, 5, 1, 0}};
    // Leads from a zone code to its record, so it needs one element more than the largest code:
    // code 5 is found at index 5 and leads to record 1.
    int zoneIndex_[6] = {0, 0, 0, 0, 0, 1};
    SpinUpSettings CreateHRUs() override {
        log_.push_back("setup.CreateHRUs");
        return s_.spinUp;
    }
    // Four sub-steps per model step. The count reaches the soil, the surface routing,
    // evapotranspiration, groundwater and the point output, and explains the four sub-step entries
    // per step in the logs.
    int GetSoilSurfaceGroundwaterSubsteps() override {
        log_.push_back("setup.GetSoilSurfaceGroundwaterSubsteps");
        return 4;
    }
    // Hands out pointers to the three lists below, which therefore have to stay members and not
    // become locals.
    teval::unsatzone::RiverLinks GetRiverLinkLists() override {
        log_.push_back("setup.GetRiverLinkLists");
        return {&links_, &send_, &receive_};
    }
    std::vector<RiverLink> links_{RiverLink(7, 0)};
    // One list to send and two to receive, so that the creation entry "links 1 1 2" would change
    // if the driver swapped them.
    std::vector<std::vector<RiverLinkCell>> send_{{}}, receive_{{}, {}};
    double GetMaximumElevation() override {
        log_.push_back("setup.GetMaximumElevation");
        return 2345;
    }
    // This query and the next leave no entry in the log, so the full call lists say nothing about
    // when the driver asks them.
    MissingElevations GetMissingElevations() override { return s_.missingElevations; }
    std::string ElevationUse() override { return s_.landUseNeedsElevation ? "the land-use parameters" : ""; }
    // Only the count is recorded; the driver passes the size of its link array, 200.
    void BindExchangeGrids(StatisticLink*, int count) override {
        log_.push_back("setup.BindExchangeGrids " + std::to_string(count));
    }
    bool IsCouplingActive() override { return s_.coupling; }
    void ReadPeriodicGrids(const ModelDate& d, int step) override {
        log_.push_back("setup.ReadPeriodicGrids " + DateText(d) + " " + std::to_string(step));
    }
    // The step length tells whether evapotranspiration is at work: 60 minutes when it is active,
    // otherwise the 1440 minutes of a day.
    void UpdateActualParameters(const ModelDate&, int step) override {
        log_.push_back("setup.UpdateActualParameters " + std::to_string(step));
    }
    void WriteStandardGrids(const ModelDate& d) override { log_.push_back("setup.WriteStandardGrids " + DateText(d)); }
    // Called once for each completed model step outside routing-only mode, which is why the tests
    // take its number of entries as the number of steps.
    void WriteVariableGrids(const ModelDate&) override {
        log_.push_back("setup.WriteVariableGrids");
        // after the step's last look for a stop request
        if (written_++ == s_.terminateWhileWriting) std::raise(SIGTERM);
    }
    void ResetStandardGridStatistics() override { log_.push_back("setup.ResetStandardGridStatistics"); }
    void AccumulateStandardGridStatistics() override { log_.push_back("setup.AccumulateStandardGridStatistics"); }
    void WriteStandardGridStatistics(const ModelDate&) override { log_.push_back("setup.WriteStandardGridStatistics"); }
    void FlushStandardGridStatistics() override { log_.push_back("setup.FlushStandardGridStatistics"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("setup.SetEndDate " + DateText(d)); }
    // The entry is written before the exception, so a failing release still shows in the log as
    // attempted.
    void DeleteModule() override {
        log_.push_back("setup.DeleteModule");
        if (s_.throwInDelete) throw ModelError(s_.throwInDelete);
    }
    std::string GetSemaphoreFileName() override {
        log_.push_back("setup.GetSemaphoreFileName");
        return s_.awaited;
    }
    std::string GetInformSemaphoreFileName() override {
        log_.push_back("setup.GetInformSemaphoreFileName");
        return s_.inform;
    }
    std::string GetInformSemaphoreContent() override { return s_.informContent; }
    int GetWaitInterval() override { return s_.waitInterval; }
    char GetExternalGridsCouplingMode() override { return s_.couplingMode; }
    // Arguments come as year, month, day and hour, and the entry keeps that order without minutes.
    void ReadExternalGrids(int64_t y, int64_t m, int64_t d, int64_t h) override {
        log_.push_back("setup.ReadExternalGrids " + std::to_string(y) + "-" + std::to_string(m) + "-" +
                       std::to_string(d) + " " + std::to_string(h));
        // Removing the file uses up the partner's signal, so the next wait really has to wait for
        // a new one. Tests that want the file to be found at once in every wait switch this off.
        if (s_.removeAwaited) std::remove(s_.awaited.c_str());
    }
    void AccumulateExchangeGrids() override { log_.push_back("setup.AccumulateExchangeGrids"); }
    // Hour comes first in the arguments but last in the printed date. The four digits at the end
    // say whether the hour, day, month and year boundary counts as passed: "1000" is a plain hour,
    // "0100" the end of a day, "1111" the end of the run.
    void WriteExchangeStatistics(int64_t h, int64_t d, int64_t m, int64_t y, bool hc, bool dc, bool mc,
                                 bool yc) override {
        log_.push_back("setup.WriteExchangeStatistics " + std::to_string(y) + "-" + std::to_string(m) + "-" +
                       std::to_string(d) + " " + std::to_string(h) + " " + std::to_string(hc) + std::to_string(dc) +
                       std::to_string(mc) + std::to_string(yc));
    }
    bool HasExternalGWTable() override { return s_.externalGWTable; }
    // The value comes back in "ApplyExternalGroundwaterTable 60", which shows that the soil gets
    // the external step and not the model's own.
    double GetExternalTimeStep() override {
        log_.push_back("setup.GetExternalTimeStep");
        return 60;
    }

private:
    Log& log_;
    const Script& s_;
    GridRegistry* registry_;
    int steps_ = 0;
    int written_ = 0;
};

// A meteorological input reduced to a record counter. GetDate turns the counter into an hourly
// date, ReadNextStep moves it on, and IsFinished compares it with the script's length or an end
// set during the run. The first input also raises the script's signals, since the driver asks it
// for the date of every step.
class FakeInput : public MeteoInput {
public:
    FakeInput(Log& log, const Script& s, std::string name, int method, bool first)
        : log_(log), s_(s), name_(std::move(name)), method_(method), first_(first) {}
    ~FakeInput() override { log_.push_back("~" + name_); }
    const std::string& Name() const override { return name_; }
    int Method() const override { return method_; }
    void SetWarnings(int on) override { Put("SetWarnings " + std::to_string(on)); }
    void SetTimeStep(double h) override { Put("SetTimeStep " + std::to_string(h)); }
    void RegressionFromStations(int) override { Put("RegressionFromStations"); }
    void InterpolateStep(const ModelDate& d) override {
        Put("InterpolateStep " + DateText(d));
        if (s_.throwInInterpolation) throw ModelError(s_.throwInInterpolation);
    }
    // The driver strings these texts together for its message on cells without elevation; an empty
    // text means this input has no need for them.
    std::string ElevationUse() const override { return method_ == 10 ? "the regression of " + name_ : ""; }
    void DeferStatistics() override { Put("DeferStatistics"); }
    void CountStatistics(const ModelDate& d) override { Put("CountStatistics " + DateText(d)); }
    void WriteResultGrid() override { Put("WriteResultGrid"); }
    // The signal is raised before the date is returned, so it falls inside a step the driver has
    // already begun. It is served when the driver next looks for a run command.
    ModelDate GetDate() override {
        Put("GetDate");
        ++calls_;
        // The record alone could match several times, since a coupled run asks for the same date
        // more than once and a spin-up passes each record again. The flag limits the signal to one
        // occasion.
        if (first_ && (record_ == s_.interruptAt || calls_ == s_.interruptAtCall) && !interrupted_) {
            interrupted_ = true;
            for (int i = 0; i < s_.interruptRepeats; ++i) std::raise(s_.interruptSignal);
        }
        ModelDate d;
        d.year = 2020;
        d.month = 1;
        // With 48 records the date behind the last one is 3 January 0:00. An input that keeps its
        // last date still says 2 January 23:00, and the driver must not date its last exchange by
        // that.
        const int record = s_.stayAtLastDate && record_ >= s_.records ? s_.records - 1 : record_;
        // Record 24 becomes day 2, hour 0. There is no step into February, so a script has to stay
        // within 31 days of hourly records.
        d.day = 1 + record / 24;
        d.hour = record % 24;
        return d;
    }
    void ReadNextStep() override {
        Put("ReadNextStep");
        ++record_;
    }
    // An end set during the run still lets its own record pass: with the end at record 2 the input
    // is finished at 3. Without one the value is -1 and only the number of records counts.
    bool IsFinished() override { return record_ >= s_.records || (endRecord_ >= 0 && record_ > endRecord_); }
    void SetEndToCurrentDate() override {
        Put("SetEndToCurrentDate");
        endRecord_ = record_;
    }
    // Answers yes at one step only, the last the data hold. With 4 records and data for 2 this is
    // record 1, and the end date reported is 1 January 2020, 3:00. The call is logged only when it
    // says yes, so that ordinary step lists stay free of it.
    bool DataEndBeforeEndDate(std::string& file, ModelDate& end) override {
        if (name_ != s_.dataEnds || s_.dataRecords < 0 || record_ != s_.dataRecords - 1) return false;
        // No warning when the end has already been moved to a step, or when the data reach the
        // regular end: with 4 of 4 records, record 3 is the end date itself.
        if (endRecord_ >= 0 || record_ >= s_.records - 1) return false;  // the end date is this step
        Put("DataEndBeforeEndDate");
        file = name_ + ".dat";
        // The fields run from the minute up to the year, the reverse of how a date is printed.
        end = ModelDate{0, (s_.records - 1) % 24, 1 + (s_.records - 1) / 24, 1, 2020};
        return true;
    }
    // Goes to one before the first record, so the driver has to follow with ReadNextStep to stand
    // on record 0. An end set earlier is kept, which is why a moved end also shortens the later
    // repetitions.
    void Rewind() override {
        Put("Rewind");
        record_ = -1;
    }
    void FlushStatistics() override { Put("FlushStatistics"); }
    void DeleteModule() override { Put("DeleteModule"); }

private:
    // Puts the input's name in front, so that the same call of two inputs gives two different
    // entries.
    void Put(const std::string& what) { log_.push_back(name_ + "." + what); }
    Log& log_;
    const Script& s_;
    std::string name_;
    int method_;
    bool first_;
    int record_ = 0;
    // -1 stands for no end set; any other value is the last record still computed.
    int endRecord_ = -1;
    int calls_ = 0;
    bool interrupted_ = false;
};

// Logs both kinds of correction. Whether the driver uses the grid kind follows from IsGridMode or
// from an active superposition, which turns the correction to the grid even when this says no.
class FakeCorrection : public PrecipitationCorrection {
public:
    FakeCorrection(Log& log, const Script& s) : log_(log), s_(s) {}
    ~FakeCorrection() override { log_.push_back("~correction"); }
    void SetMaxElevation(double e) override { log_.push_back("correction.SetMaxElevation " + std::to_string(e)); }
    bool IsGridMode() const override { return s_.correctionOnGrid; }
    void CorrectStationData() override { log_.push_back("correction.CorrectStationData"); }
    void CorrectGrid() override { log_.push_back("correction.CorrectGrid"); }
    void DeleteModule() override { log_.push_back("correction.DeleteModule"); }

private:
    Log& log_;
    const Script& s_;
};

// The model has an object even when the correction is off; the driver recognises an active one by
// the factor grid it gets.
class FakeRadiation : public RadiationCorrection {
public:
    explicit FakeRadiation(Log& log, bool active = false) : log_(log), active_(active) {}
    ~FakeRadiation() override { log_.push_back("~radiation"); }
    void Step(const ModelDate& d) override { log_.push_back("radiation.Step " + DateText(d)); }
    // A null answer makes snow and evapotranspiration log "none" and keeps the correction off the
    // list of parts that need elevations.
    double** GetRadiationCorrection() override { return active_ ? factor_ : nullptr; }
    void SetEndDate(const ModelDate& d) override { log_.push_back("radiation.SetEndDate " + DateText(d)); }
    // Hands out the address of a member, so a test can check by pointer that the driver passes
    // exactly this flag to the floating-point handler.
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("radiation.DeleteModule"); }
    volatile std::sig_atomic_t flag = 0;

private:
    Log& log_;
    bool active_;
    // The grid has one row pointer and no cells. It serves to be tested against null and must not
    // be read through.
    double* row_[1] = {nullptr};
    double** factor_ = row_;
};

// An inactive superposition is still created and released; the driver asks IsActive before it
// steps it or writes its output.
class FakeSuperposition : public Superposition {
public:
    FakeSuperposition(Log& log, bool on) : log_(log), on_(on) {}
    ~FakeSuperposition() override { log_.push_back("~superposition"); }
    bool IsActive() const override { return on_; }
    void Step(const ModelDate& d) override { log_.push_back("superposition.Step " + DateText(d)); }
    void WriteOutput() override { log_.push_back("superposition.WriteOutput"); }
    void FlushStatistics() override { log_.push_back("superposition.FlushStatistics"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("superposition.SetEndDate " + DateText(d)); }
    void DeleteModule() override { log_.push_back("superposition.DeleteModule"); }

private:
    Log& log_;
    bool on_;
};

// Its fixed answers are carried on by the driver: method 5 to evapotranspiration, and the two
// temperatures to an interception that runs before snow.
class FakeSnow : public SnowModel {
public:
    FakeSnow(Log& log, bool slides, bool glaciers) : log_(log), slides_(slides), glaciers_(glaciers) {}
    bool SlidesActive() override { return slides_; }
    ~FakeSnow() override { log_.push_back("~snow"); }
    void SetRadiationCorrection(double** f) override {
        log_.push_back(std::string("snow.SetRadiationCorrection") + (f ? " grid" : " none"));
    }
    // Null even though the snow model exists, so evapotranspiration logs "SetSnowStorageSolid
    // none" with and without snow; only the method number tells the two apart.
    double** GetSnowStorageSolid() override { return nullptr; }
    int GetActiveSnowMethod() override { return 5; }
    double GetT0R() override { return 1.5; }
    double GetTranszone() override { return 0.75; }
    void ConnectCanopySnow(int first) override { log_.push_back("snow.ConnectCanopySnow " + std::to_string(first)); }
    void ReadLakeModelSection(const std::string& s) override { log_.push_back("snow.ReadLakeModelSection " + s); }
    void SetHeatTransferFlag(int f) override { log_.push_back("snow.SetHeatTransferFlag " + std::to_string(f)); }
    // Table size and offset are logged only when a table is handed over. Without layered snow the
    // entry ends after the flag, as in "snow.ConnectLayeredSnow 0".
    void ConnectLayeredSnow(int f, const std::vector<SoilTableEntry>* table, double offset) override {
        log_.push_back("snow.ConnectLayeredSnow " + std::to_string(f) +
                       (table ? " table of " + std::to_string(table->size()) + " " + std::to_string(offset) : ""));
    }
    // The three switches are printed as digits without spaces, then the largest number of files:
    // "110 7" means dump on, close on, repair off, 7 files.
    void SetDumpOptions(bool d, bool c, bool r, int64_t m) override {
        log_.push_back("snow.SetDumpOptions " + std::to_string(d) + std::to_string(c) + std::to_string(r) + " " +
                       std::to_string(m));
    }
    void Step(const ModelDate& d) override { log_.push_back("snow.Step " + DateText(d)); }
    void FinishStep(const ModelDate& d) override { log_.push_back("snow.FinishStep " + DateText(d)); }
    void FlushBuffers() override { log_.push_back("snow.FlushBuffers"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("snow.SetEndDate " + DateText(d)); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("snow.DeleteModule"); }
    void SetQg(double** qg) override { log_.push_back(std::string("snow.SetQg") + (qg ? " array" : " none")); }
    // Decides what the driver tells the soil in SetGlacierOutflowBySnow, that is, whether the soil
    // adds its runoff to an outflow that is already in the shared array.
    bool SetsGlacierRunoff() override { return glaciers_; }
    void ReadStorageFile(const std::string& name, int readControl) override {
        log_.push_back("snow.ReadStorageFile " + name + " " + std::to_string(readControl));
    }
    // Set to 1 as the set-up ends and back to 0 by the clean-up after a failed set-up, so that no
    // state block is written from half-made models.
    void SetStateFlag(int f) override { log_.push_back("snow.SetStateFlag " + std::to_string(f)); }
    // Tells the snow model that another part has already written to the state file, so that it
    // appends its block.
    void SetStateFileBegun(bool b) override { log_.push_back("snow.SetStateFileBegun " + std::to_string(b)); }
    // The word "links" shows that the driver passed its link array; a null pointer would leave it
    // out.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink* links,
                              int) override {
        log_.push_back("snow.InitTracerStatistics " + std::to_string(count) + (links ? " links" : ""));
        status = 0;
    }
    void ReleaseTracerStatistics() override { log_.push_back("snow.ReleaseTracerStatistics"); }
    volatile std::sig_atomic_t flag = 0;

private:
    Log& log_;
    bool slides_;
    bool glaciers_;
};

class FakeUnsatzone : public UnsaturatedZone {
public:
    explicit FakeUnsatzone(Log& log, int secondPhaseError = 0, bool layered = false)
        : log_(log), secondPhaseError_(secondPhaseError), layered_(layered) {
        // Two zones with codes 4 and 9, against the set-up's single zone with code 5. The routing
        // entry "zones 2 9 9 code index 2" therefore proves that it got the soil's table.
        records[1].zonenwert = 4;
        records[2].zonenwert = 9;
    }
    ~FakeUnsatzone() override { log_.push_back("~unsatzone"); }
    RankedZones GetRankedZones() override { return {records, codes, 2, 9}; }
    // This value and the file name below reappear together as "ReadStorageFile storage.ftz_0 3" in
    // the parts that read their state after the soil.
    int GetReadgridParameter() override { return 3; }
    std::string GetStorageFileName() override { return "storage.ftz_0"; }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("unsatzone.DeleteModule"); }
    void ConnectInfiltrationInput(bool first) override {
        log_.push_back(std::string("unsatzone.ConnectInfiltrationInput ") + (first ? "1" : "0"));
    }
    // Only the dump switch and the number of files are recorded; the other two switches are
    // ignored here and are checked through the snow model.
    void SetDumpOptions(bool dumpMode, bool, bool, int64_t maxDumpFiles) override {
        log_.push_back("unsatzone.SetDumpOptions " + std::to_string(dumpMode) + " " + std::to_string(maxDumpFiles));
    }
    void SetGroundwaterActive(bool active) override {
        log_.push_back("unsatzone.SetGroundwaterActive " + std::to_string(active));
    }
    // The second phase of the soil's set-up. A non-zero status from here has to end the whole
    // set-up with that code.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink*, int) override {
        log_.push_back("unsatzone.InitTracerStatistics " + std::to_string(count));
        status = secondPhaseError_;
    }
    double** GetQg() override { return qgRows; }
    double** GetQBb() override { return qbRows; }
    // A different factor for each of the two constants, so that swapped lists would show: zones 0
    // to 2 give 0,60,120 here and 0,600,1200 in the next one.
    double GetKelsqd(int i) override { return 60.0 * i; }
    double GetKelsqi(int i) override { return 600.0 * i; }
    void SetLinearStorageBypass(bool b) override { log_.push_back("unsatzone.SetLinearStorageBypass " + std::to_string(b)); }
    void SetGlacierOutflowBySnow(bool on) override {
        log_.push_back("unsatzone.SetGlacierOutflowBySnow " + std::to_string(on));
    }
    RiverExchangeRecord* GetRiverExchangeRecords() override { return nullptr; }
    // One switch answers for heat transfer and layered snow alike, so the tests cover both on or
    // both off.
    bool HeatTransferActive() override { return layered_; }
    bool LayeredSnowActive() override { return layered_; }
    const std::vector<SoilTableEntry>* GetSnowProperties() override { return layered_ ? &snowTable_ : nullptr; }
    double GetTOffsetFreshSnow() override { return -1.5; }
    void StartStep(const ModelDate& d) override { log_.push_back("unsatzone.StartStep " + DateText(d)); }
    void Substep(const ModelDate& d) override { log_.push_back("unsatzone.Substep " + DateText(d)); }
    void FinishStep(const ModelDate& d) override { log_.push_back("unsatzone.FinishStep " + DateText(d)); }
    void FlushBuffers() override { log_.push_back("unsatzone.FlushBuffers"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("unsatzone.SetEndDate " + DateText(d)); }
    void ComputeMaxPumping() override { log_.push_back("unsatzone.ComputeMaxPumping"); }
    // The step is cut to a whole number for the entry, giving "60" and not "60.000000".
    void ApplyExternalGroundwaterTable(double step) override {
        log_.push_back("unsatzone.ApplyExternalGroundwaterTable " + std::to_string(static_cast<int>(step)));
    }
    double qg[3] = {0, 0, 0};
    double* qgRows[1] = {qg};
    double qb[3] = {0, 0, 0};
    double* qbRows[1] = {qb};
    // Releases itself as part of the final saving, so the driver must not call DeleteModule again.
    // The returned value says whether a block was written, and decides whether the parts behind it
    // append to the file or begin it.
    bool Finalize(bool save, bool append) override {
        log_.push_back("unsatzone.Finalize " + std::to_string(save) + " " + std::to_string(append));
        DeleteModule();
        return save;
    }
    volatile std::sig_atomic_t flag = 0;
    // Entry 0 is not a zone, so two zones need three records.
    ZoneRecord records[3];
    // Indexed by zone code up to the largest, 9: code 4 leads to record 1 and code 9 to record 2.
    // The zeros belong to codes that do not occur.
    int codes[10] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 2};

private:
    Log& log_;
    int secondPhaseError_ = 0;
    bool layered_ = false;
    std::vector<SoilTableEntry> snowTable_ = std::vector<SoilTableEntry>(2);
};

// The method number decides the driver's order: above 10 interception runs before snow and gets
// the snow partition, otherwise it runs after it.
class FakeInterception : public Interception {
public:
    FakeInterception(Log& log, const Script& s) : log_(log), s_(s) {}
    ~FakeInterception() override { log_.push_back("~interception"); }
    int GetInterceptionMethod() override { return s_.interception; }
    // Uses a stream and not to_string, so the values print as "1.5 0.75" without trailing zeros.
    void SetSnowPartition(double t, double z) override {
        std::ostringstream o;
        o << "interception.SetSnowPartition " << t << " " << z;
        log_.push_back(o.str());
    }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink* links,
                              int) override {
        log_.push_back("interception.InitTracerStatistics " + std::to_string(count) + (links ? " links" : ""));
        status = s_.interceptionTracerError;
    }
    void ReleaseTracerStatistics() override { log_.push_back("interception.ReleaseTracerStatistics"); }
    void Step(const ModelDate& d) override { log_.push_back("interception.Step " + DateText(d)); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("interception.SetEndDate " + DateText(d)); }
    void FlushStatistics() override { log_.push_back("interception.FlushStatistics"); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("interception.DeleteModule"); }
    volatile std::sig_atomic_t flag = 0;

private:
    Log& log_;
    const Script& s_;
};

// Offers no floating-point flag, so it is missing from the driver's list of flags even when it
// exists.
class FakeSiltingUp : public SiltingUp {
public:
    FakeSiltingUp(Log& log, const Script& s) : log_(log), s_(s) {}
    ~FakeSiltingUp() override { log_.push_back("~siltingup"); }
    // Logs 1 when interception runs before snow and 0 otherwise, the same choice that
    // ConnectCanopySnow gets.
    void SetRainInput(bool first) override { log_.push_back(std::string("siltingup.SetRainInput ") + (first ? "1" : "0")); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink* links,
                              int) override {
        log_.push_back("siltingup.InitTracerStatistics " + std::to_string(count) + (links ? " links" : ""));
        status = s_.siltingUpTracerError;
    }
    void ReleaseTracerStatistics() override { log_.push_back("siltingup.ReleaseTracerStatistics"); }
    void Step(const ModelDate& d) override { log_.push_back("siltingup.Step " + DateText(d)); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("siltingup.SetEndDate " + DateText(d)); }
    void FlushBuffers() override { log_.push_back("siltingup.FlushBuffers"); }
    void DeleteModule() override { log_.push_back("siltingup.DeleteModule"); }

private:
    Log& log_;
    const Script& s_;
};

class FakeTracers : public TracerSettings {
public:
    explicit FakeTracers(Log& log) : log_(log) {}
    ~FakeTracers() override { log_.push_back("~tracers"); }
    void DeleteModule() override { log_.push_back("tracers.DeleteModule"); }

private:
    Log& log_;
};

// Follows the soil in each phase and takes over its runoff. It has no separate release call in the
// log: Finalize is its end of life before the destructor.
class FakeSurfaceRouting : public SurfaceRouting {
public:
    FakeSurfaceRouting(Log& log, const Script& s) : log_(log), s_(s) {}
    ~FakeSurfaceRouting() override { log_.push_back("~surfrout"); }
    int GetMethod() override { return s_.surfaceRouting; }
    // The third switch is left out, so "10 5" reads dump on, close off, 5 files.
    void SetDumpOptions(bool d, bool c, bool, int64_t m) override {
        log_.push_back("surfrout.SetDumpOptions " + std::to_string(d) + std::to_string(c) + " " + std::to_string(m));
    }
    // The driver calls this also for a routing that is switched off; the other hand-overs are made
    // only when the method is not 0.
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink*, int) override {
        log_.push_back("surfrout.InitTracerStatistics " + std::to_string(count));
        status = s_.surfaceRoutingTracerError;
    }
    void SetStateFlag(int f) override { log_.push_back("surfrout.SetStateFlag " + std::to_string(f)); }
    void SetQBb(double** q) override { log_.push_back(std::string("surfrout.SetQBb") + (q ? " array" : " none")); }
    void SetKelsqd(const std::vector<double>& k) override { log_.push_back("surfrout.SetKelsqd " + Values(k)); }
    void SetKelsqi(const std::vector<double>& k) override { log_.push_back("surfrout.SetKelsqi " + Values(k)); }
    void ReadStorageFile(const std::string& name, int control) override {
        log_.push_back("surfrout.ReadStorageFile " + name + " " + std::to_string(control));
    }
    double** GetQg() override { return nullptr; }
    void StartStep(const ModelDate& d) override { log_.push_back("surfrout.StartStep " + DateText(d)); }
    void Substep(const ModelDate& d) override { log_.push_back("surfrout.Substep " + DateText(d)); }
    void FinishStep(const ModelDate& d) override { log_.push_back("surfrout.FinishStep " + DateText(d)); }
    void FlushBuffers() override { log_.push_back("surfrout.FlushBuffers"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("surfrout.SetEndDate " + DateText(d)); }
    // A routing that is switched off writes no block even when asked to save, so it must not claim
    // that the state file has been begun.
    bool Finalize(bool save, bool append) override {
        log_.push_back("surfrout.Finalize " + std::to_string(save) + " " + std::to_string(append));
        return save && s_.surfaceRouting != 0;
    }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    volatile std::sig_atomic_t flag = 0;

private:
    // Joins the values with commas and cuts them to whole numbers. Only the first element goes
    // without a comma, which an empty text recognises.
    static std::string Values(const std::vector<double>& v) {
        std::string t;
        for (double x : v) t += (t.empty() ? "" : ",") + std::to_string(static_cast<int>(x));
        return t;
    }
    Log& log_;
    const Script& s_;
};

// Its parts of a step are separate calls, because irrigation comes between the potentials and the
// snow evaporation, and the other models' sub-steps come between the start and the end of the real
// evapotranspiration.
class FakeEvapotranspiration : public Evapotranspiration {
public:
    FakeEvapotranspiration(Log& log, int method) : log_(log), method_(method) {}
    ~FakeEvapotranspiration() override { log_.push_back("~etp"); }
    void SetRadiationCorrection(double** f) override {
        log_.push_back(std::string("etp.SetRadiationCorrection") + (f ? " grid" : " none"));
    }
    void SetSnowStorageSolid(double** g) override {
        log_.push_back(std::string("etp.SetSnowStorageSolid") + (g ? " grid" : " none"));
    }
    void SetSnowMethod(int m) override { log_.push_back("etp.SetSnowMethod " + std::to_string(m)); }
    void InitLakeModel(const std::string& section) override { log_.push_back("etp.InitLakeModel " + section); }
    void SetSubStepCount(int n) override { log_.push_back("etp.SetSubStepCount " + std::to_string(n)); }
    int GetMethod() override { return method_; }
    // For an active model this replaces the 1440 minutes that the land-use parameters are
    // otherwise updated with.
    int GetTimeStepMinutes() override { return 60; }
    void PotentialEvapotranspiration(const ModelDate& d) override {
        log_.push_back("etp.PotentialEvapotranspiration " + DateText(d));
    }
    void SnowEvaporation(const ModelDate& d) override { log_.push_back("etp.SnowEvaporation " + DateText(d)); }
    void StartRealEvapotranspiration(const ModelDate& d) override {
        log_.push_back("etp.StartRealEvapotranspiration " + DateText(d));
    }
    // Logs no date. A test that wants the sub-steps of one step has to look at a window that
    // starts with a dated entry.
    void Substep() override { log_.push_back("etp.Substep"); }
    void FinishRealEvapotranspiration(const ModelDate& d) override {
        log_.push_back("etp.FinishRealEvapotranspiration " + DateText(d));
    }
    void SetEndDate(const ModelDate& d) override { log_.push_back("etp.SetEndDate " + DateText(d)); }
    void FlushStatistics() override { log_.push_back("etp.FlushStatistics"); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("etp.DeleteModule"); }
    volatile std::sig_atomic_t flag = 0;

private:
    Log& log_;
    int method_;
};

// Takes arrays from the routing and the soil. What a partner does not supply arrives as null and
// is logged as "none", so the tests can tell a skipped call from one without data.
class FakeIrrigation : public Irrigation {
public:
    FakeIrrigation(Log& log, const Script& s) : log_(log), s_(s) {}
    ~FakeIrrigation() override { log_.push_back("~irr"); }
    int GetMethod() override { return s_.irrigation; }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink* links,
                              int) override {
        log_.push_back("irr.InitTracerStatistics " + std::to_string(count) + (links ? " links" : " none"));
        status = 0;
    }
    void SetRiverExchangeRecords(RiverExchangeRecord* r) override {
        log_.push_back(std::string("irr.SetRiverExchangeRecords") + (r ? " records" : " none"));
    }
    void SetQg(double** qg) override { log_.push_back(std::string("irr.SetQg") + (qg ? " array" : " none")); }
    void ConnectTracerStorage() override { log_.push_back("irr.ConnectTracerStorage"); }
    // Logged before the failure, so a test can show that the set-up stops here: the routing
    // targets, which would come next, are then missing from the log.
    void SetMaxIrrigation(double** a, double** b) override {
        log_.push_back(std::string("irr.SetMaxIrrigation") + (a && b ? " arrays" : " none"));
        if (s_.irrigationRoutingError) throw ModelError(s_.irrigationRoutingError);
    }
    void SetRoutingTargets(const RoutingTargetRecord* t) override {
        log_.push_back(std::string("irr.SetRoutingTargets") + (t ? " record" : " none"));
    }
    void SetReleaseArray(const ReleaseRecord* r) override {
        log_.push_back(std::string("irr.SetReleaseArray") + (r ? " record" : " none"));
    }
    ZoneRecord* GetSurfaceWaterRecords() override { return nullptr; }
    void Step(const ModelDate& d) override { log_.push_back("irr.Step " + DateText(d)); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("irr.SetEndDate " + DateText(d)); }
    void FlushStatistics() override { log_.push_back("irr.FlushStatistics"); }
    void ReleaseTracerStatistics() override { log_.push_back("irr.ReleaseTracerStatistics"); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("irr.DeleteModule"); }
    volatile std::sig_atomic_t flag = 0;

private:
    Log& log_;
    const Script& s_;
};

// When switched on it takes the baseflow from the soil. Its state flag and tracer statistics are
// set before the soil's second phase, which builds on them.
class FakeGroundwater : public Groundwater {
public:
    FakeGroundwater(Log& log, const Script& s) : log_(log), s_(s) {}
    ~FakeGroundwater() override { log_.push_back("~gw"); }
    int GetMethod() override { return s_.groundwater; }
    // Called right after the construction, before the state flag and the tracer statistics are
    // set.
    void SetSubStepCount(int n) override { log_.push_back("gw.SetSubStepCount " + std::to_string(n)); }
    void InitTracerStatistics(int& status, int count, const std::vector<TracerInfo>*, StatisticLink* links,
                              int) override {
        log_.push_back("gw.InitTracerStatistics " + std::to_string(count) + (links ? " links" : " none"));
        status = s_.groundwaterTracerError;
    }
    void SetRiverExchangeRecords(RiverExchangeRecord* r) override {
        log_.push_back(std::string("gw.SetRiverExchangeRecords") + (r ? " records" : " none"));
    }
    void SetQg(double** qg) override { log_.push_back(std::string("gw.SetQg") + (qg ? " array" : " none")); }
    void SetStateFlag(int f) override { log_.push_back("gw.SetStateFlag " + std::to_string(f)); }
    void StartStep(const ModelDate& d) override { log_.push_back("gw.StartStep " + DateText(d)); }
    void Substep() override { log_.push_back("gw.Substep"); }
    void WriteOutput(const ModelDate& d) override { log_.push_back("gw.WriteOutput " + DateText(d)); }
    void FlushBuffers() override { log_.push_back("gw.FlushBuffers"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("gw.SetEndDate " + DateText(d)); }
    void ReleaseTracerStatistics() override { log_.push_back("gw.ReleaseTracerStatistics"); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("gw.DeleteModule"); }
    volatile std::sig_atomic_t flag = 0;

private:
    Log& log_;
    const Script& s_;
};

// Returns null for the arrays it would share with irrigation, but a real reservoir and real lake
// cells, so that the hand-over to the data assimilation can be followed.
class FakeRouting : public ChannelRouting {
public:
    FakeRouting(Log& log, int method) : log_(log), method_(method) {}
    ~FakeRouting() override { log_.push_back("~routing"); }
    int GetMethod() override { return method_; }
    void InitLakes() override { log_.push_back("routing.InitLakes"); }
    double** GetMaxIrrig() override { return nullptr; }
    double** GetMaxIrrigFromReservoirs() override { return nullptr; }
    const RoutingTargetRecord* GetRoutingTarget() override { return nullptr; }
    const ReleaseRecord* GetAbfrel() override { return nullptr; }
    // Appends a pointer to a member. The list may be used only while this object lives, so the
    // driver has to empty it when it releases the routing.
    void CollectReservoirs(std::vector<SP_class*>& list) override {
        log_.push_back("routing.CollectReservoirs");
        list.push_back(&reservoir);
    }
    const int64_t* GetLakeCellCounts() override { return lakeCells.data(); }
    volatile std::sig_atomic_t* FpeFlagAddress() override { return &flag; }
    void DeleteModule() override { log_.push_back("routing.DeleteModule"); }
    void SetRiverflowTable(RiverExchangeRecord*) override { log_.push_back("routing.SetRiverflowTable"); }
    void SetStateFlag(int f) override { log_.push_back("routing.SetStateFlag " + std::to_string(f)); }
    void ReadStorageFile(const std::string& name, int mode) override {
        log_.push_back("routing.ReadStorageFile " + name + " " + std::to_string(mode));
    }
    // Says whether the release of the routing has written a state block. If so, the soil behind it
    // must append: "Finalize 1 1" and not "Finalize 1 0".
    bool StateBlockWritten() override { return writesBlock; }
    volatile std::sig_atomic_t flag = 0;
    SP_class reservoir;
    // Public and off at first; a test switches it on after the set-up, in time for the clean-up
    // that asks for it.
    bool writesBlock = false;
    // The first value is what the data assimilation's creation entry prints as "lake cells 3".
    std::vector<int64_t> lakeCells{3, 0};

private:
    Log& log_;
    int method_;
};

class FakePointOutput : public PointOutput {
public:
    explicit FakePointOutput(Log& log) : log_(log) {}
    ~FakePointOutput() override { log_.push_back("~point"); }
    // The driver calls this after each sub-step with flag 1 and the sub-step's number from 1, and
    // once more after the step's output with flag 0 and number 0.
    void RecordStep(const ModelDate& d, int flag, int k) override {
        log_.push_back("point.RecordStep " + DateText(d) + " " + std::to_string(flag) + " " + std::to_string(k));
    }
    void FlushFiles() override { log_.push_back("point.FlushFiles"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("point.SetEndDate " + DateText(d)); }
    void DeleteModule() override { log_.push_back("point.DeleteModule"); }

private:
    Log& log_;
};

class FakeDataAssimilation : public DataAssimilation {
public:
    explicit FakeDataAssimilation(Log& log) : log_(log) {}
    ~FakeDataAssimilation() override { log_.push_back("~da"); }
    // Reports that nothing was changed, so these tests cover the place of the call but not what
    // follows a change.
    bool DoAssimilation(const ModelDate& d) override {
        log_.push_back("da.DoAssimilation " + DateText(d));
        return false;
    }
    void FlushBuffers() override { log_.push_back("da.FlushBuffers"); }
    void SetEndDate(const ModelDate& d) override { log_.push_back("da.SetEndDate " + DateText(d)); }
    void ReleaseTracerStatistics() override { log_.push_back("da.ReleaseTracerStatistics"); }
    void DeleteModule() override { log_.push_back("da.DeleteModule"); }

private:
    Log& log_;
};

class FakeFactory : public ObjectFactory {
public:
    FakeFactory(Log& log, const Script& s) : log_(log), s_(s) {}
    std::unique_ptr<ControlFileManager> CreateControlFileManager(int& error, diagnostics_stream*, const std::string& cf,
                                                                 StatisticLink*, int count, int variant,
                                                                 GridRegistry* r) override {
        log_.push_back("create setup " + cf + " " + std::to_string(count) + " " + std::to_string(variant));
        error = s_.setupError;
        return error ? nullptr : std::make_unique<FakeSetup>(log_, s_, r);
    }
    std::unique_ptr<MeteoInput> CreateMeteoInput(int& error, const SubModelSettings& sub, const RunSettings&,
                                                 const std::string& name, int index) override {
        // The index is the registry entry the driver found free for this input's result grid.
        log_.push_back("create " + name + " at " + std::to_string(index) + " interval " +
                       std::to_string(sub.MessageInterval));
        (*sub.Registry)[index].Name = name;  // the input registers its result grid there
        // Counts over the life of the factory, so the order of creation decides the method, and
        // only the first input raises the script's signals.
        const std::size_t k = created_++;
        const int method = k < s_.methods.size() ? s_.methods[k] : 1;
        return std::make_unique<FakeInput>(log_, s_, name, method, k == 0);
    }
    // Each name brings its own leading space, so without inputs the entry reads "create correction
    // with routing-only".
    std::unique_ptr<PrecipitationCorrection> CreatePrecipitationCorrection(int& error, const SubModelSettings&,
                                                                           const RunSettings&,
                                                                           const std::vector<MeteoInput*>& inputs,
                                                                           bool routingOnly) override {
        std::string names;
        for (MeteoInput* m : inputs) names += " " + m->Name();
        log_.push_back("create correction with" + names + (routingOnly ? " routing-only" : ""));
        error = s_.correctionError;
        return error ? nullptr : std::make_unique<FakeCorrection>(log_, s_);
    }
    // There is no error argument here: a failure is an exception out of the construction, and the
    // driver has to turn it into the same failed set-up as an error code.
    std::unique_ptr<Superposition> CreateSuperposition(const SubModelSettings&, const RunSettings&,
                                                       const std::vector<MeteoInput*>& inputs) override {
        if (s_.superposition < 0) return nullptr;
        std::string names;
        for (MeteoInput* m : inputs) names += " " + m->Name();
        log_.push_back("create superposition with" + names);
        if (s_.superpositionError) throw ModelError(s_.superpositionError);
        return std::make_unique<FakeSuperposition>(log_, s_.superposition == 1);
    }
    std::unique_ptr<RadiationCorrection> CreateRadiationCorrection(int& error, const SubModelSettings& sub) override {
        if (!s_.radiation) return nullptr;
        log_.push_back("create radiation" + std::string(sub.RoutingOnly ? " routing-only" : ""));
        error = s_.radiationError;
        return error ? nullptr : std::make_unique<FakeRadiation>(log_, s_.radiationActive);
    }
    std::unique_ptr<SnowModel> CreateSnowModel(int& error, const SubModelSettings&) override {
        if (!s_.snow) return nullptr;
        log_.push_back("create snow");
        error = s_.snowError;
        return error ? nullptr : std::make_unique<FakeSnow>(log_, s_.slides, s_.snowGlaciers);
    }
    // The list sizes are logged, with 0 for a null pointer, so a test sees that the lists of the
    // set-up arrived: 1, 1 and 2.
    std::unique_ptr<UnsaturatedZone> CreateUnsaturatedZone(int& error, const SubModelSettings&,
                                                           const teval::unsatzone::RiverLinks& links,
                                                           int subSteps) override {
        if (!s_.unsatzone) return nullptr;
        log_.push_back("create unsatzone " + std::to_string(subSteps) + " links " +
                       std::to_string(links.links ? links.links->size() : 0) + " " +
                       std::to_string(links.cellsToSend ? links.cellsToSend->size() : 0) + " " +
                       std::to_string(links.cellsToReceive ? links.cellsToReceive->size() : 0));
        error = s_.unsatzoneError;
        return error ? nullptr : std::make_unique<FakeUnsatzone>(log_, s_.unsatzoneSecondPhaseError, s_.layeredSnow);
    }
    std::unique_ptr<SurfaceRouting> CreateSurfaceRouting(int& error, const SubModelSettings&, int subSteps) override {
        if (s_.surfaceRouting < 0) return nullptr;
        log_.push_back("create surfrout " + std::to_string(subSteps));
        error = s_.surfaceRoutingError;
        return error ? nullptr : std::make_unique<FakeSurfaceRouting>(log_, s_);
    }
    std::unique_ptr<Evapotranspiration> CreateEvapotranspiration(int& error, const SubModelSettings&) override {
        if (s_.evapotranspiration < 0) return nullptr;
        log_.push_back("create etp");
        error = s_.evapotranspirationError;
        return error ? nullptr : std::make_unique<FakeEvapotranspiration>(log_, s_.evapotranspiration);
    }
    std::unique_ptr<Irrigation> CreateIrrigation(int& error, const SubModelSettings& sub) override {
        if (s_.irrigation < 0) return nullptr;
        (void)sub;
        log_.push_back("create irr");
        error = s_.irrigationError;
        return error ? nullptr : std::make_unique<FakeIrrigation>(log_, s_);
    }
    // The zone count shows the source of the zones: 2 with a soil model, 1 from the set-up alone.
    std::unique_ptr<Groundwater> CreateGroundwater(int& error, const SubModelSettings& sub) override {
        if (s_.groundwater < 0) return nullptr;
        log_.push_back("create gw zones " + std::to_string(sub.ZoneCount));
        error = s_.groundwaterError;
        return error ? nullptr : std::make_unique<FakeGroundwater>(log_, s_);
    }
    std::unique_ptr<Interception> CreateInterception(int& error, const SubModelSettings&) override {
        if (s_.interception < 0) return nullptr;
        log_.push_back("create interception");
        error = s_.interceptionError;
        return error ? nullptr : std::make_unique<FakeInterception>(log_, s_);
    }
    std::unique_ptr<ChannelRouting> CreateChannelRouting(int& error, const SubModelSettings& sub, const ModelDate& start,
                                                         int readgrid) override {
        if (s_.routing < 0) return nullptr;
        // the zones it was given: their count, largest code, last zone's code and that code's index
        log_.push_back("create routing zones " + std::to_string(sub.ZoneCount) + " " +
                       std::to_string(sub.LargestZoneCode) + " " +
                       std::to_string(static_cast<int>(sub.ZoneRecords[sub.ZoneCount].zonenwert)) + " code index " +
                       std::to_string(sub.ZoneIndex[sub.LargestZoneCode]) + " readgrid " +
                       std::to_string(readgrid) + " start " + DateText(start));
        error = s_.routingError;
        return error ? nullptr : std::make_unique<FakeRouting>(log_, s_.routing);
    }
    std::unique_ptr<SiltingUp> CreateSiltingUp(int& error, const SubModelSettings&) override {
        if (!s_.siltingUp) return nullptr;
        log_.push_back("create siltingup");
        error = s_.siltingUpError;
        return error ? nullptr : std::make_unique<FakeSiltingUp>(log_, s_);
    }
    // Logs "with units" once the response units have reached the settings, which does not happen
    // in routing-only mode. The count goes back through the pointer, the table stays null.
    std::unique_ptr<TracerSettings> CreateTracerSettings(int& error, const SubModelSettings& sub, int* count,
                                                         const std::vector<TracerInfo>** table) override {
        log_.push_back("create tracers" + std::string(sub.HruData ? " with units" : ""));
        error = s_.tracerError;
        if (error) return nullptr;
        *count = s_.tracerCount;
        *table = nullptr;
        return std::make_unique<FakeTracers>(log_);
    }
    std::unique_ptr<PointOutput> CreatePointOutput(int& error, const SubModelSettings&, int subSteps) override {
        log_.push_back("create point output " + std::to_string(subSteps));
        error = s_.pointOutputError;
        return error ? nullptr : std::make_unique<FakePointOutput>(log_);
    }
    // The first lake count is read only when there is a pointer; without channel routing the
    // driver passes null and the entry says "none".
    std::unique_ptr<DataAssimilation> CreateDataAssimilation(int& error, const SubModelSettings&,
                                                             const ModelDate& start,
                                                             const std::vector<SP_class*>& reservoirs,
                                                             const int64_t* lakeCells, bool routingOnly) override {
        if (s_.dataAssimilation < 0) return nullptr;
        log_.push_back("create da start " + DateText(start) + " reservoirs " + std::to_string(reservoirs.size()) +
                       " lake cells " + (lakeCells ? std::to_string(lakeCells[0]) : std::string("none")) +
                       (routingOnly ? " routing-only" : ""));
        error = s_.dataAssimilationError;
        return error ? nullptr : std::make_unique<FakeDataAssimilation>(log_);
    }

private:
    Log& log_;
    const Script& s_;
    std::size_t created_ = 0;
};

// Stands for a machine out of memory at the very first allocation of the set-up; the driver has to
// turn the exception into code 1.
struct BadRegistryApp : ModellApplication {
    using ModellApplication::ModellApplication;
    std::unique_ptr<GridRegistry> CreateRegistry() override { throw std::bad_alloc(); }
};

struct DriverRun {
    ScratchDir dir;
    CapturedStream cs{dir};
    Log log;
    Script script;
    std::istringstream answers;
    // Program name and control file as on a command line. Tests append options or replace the
    // whole list before Init.
    std::vector<std::string> args{"tevalvzo64", "run.ctl"};

    // Builds the application with the logging factory and carries out the set-up. An exception
    // leaves through here and destroys the application, so a test that wants to clean up after a
    // failed set-up has to build its own.
    template <typename App = ModellApplication>
    std::unique_ptr<ModellApplication> Init() {
        auto app = std::make_unique<App>(std::make_unique<FakeFactory>(log, script));
        app->SetConsoleInput(&answers);
        // The pointers lead into the strings of args, and the array of them ends with this
        // function; they are good for the init call only.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        app->init(*cs.ds, static_cast<int>(argv.size()), argv.data(), 1);
        return app;
    }
    // An interrupt arrives while the second step runs; the menu is answered with answer.
    std::unique_ptr<ModellApplication> Interrupted(int records, const char* answer) {
        // The script is set before Init and the handler installed after it. The signal itself
        // comes during run, from the date call of the second step, so a test still has the chance
        // to look at the finished set-up.
        script.records = records;
        script.interruptAt = 1;
        answers.str(answer);
        auto app = Init();
        InstallCtrlCHandler();
        return app;
    }
    // The calls from the first one that equals from, as many as expected has.
    Log Window(const std::string& from, std::size_t n) const {
        // If the first call never happened the result is empty, and if the log ends early it is
        // short. Either way a comparison with the expected list fails and nothing is read past the
        // end.
        Log got = From(from);
        got.resize(std::min(got.size(), n));
        return got;
    }
    // init, run and clean-up; returns the result of run
    int Whole() {
        // ClearMemory and the destruction are separate, in the order the program uses, so that the
        // log shows release and deletion of the objects in one sequence.
        auto app = Init();
        InstallCtrlCHandler();
        const int rc = app->run();
        app->ClearMemory();
        app.reset();
        return rc;
    }
    std::string Console() const { return cs.console.str(); }
    // the calls after the first one that equals `from`
    Log From(const std::string& from) const {
        // The matching call is itself the first element of the result. Without a match both ends
        // are the end of the log, which gives an empty list.
        auto it = std::find(log.begin(), log.end(), from);
        return Log(it == log.end() ? log.end() : it, log.end());
    }
    int Count(const std::string& what) const { return static_cast<int>(std::count(log.begin(), log.end(), what)); }
    // the calls that begin with prefix, with the prefix cut off
    Log Starting(const std::string& prefix) const {
        // Give the blank behind the call's name in the prefix as well, so that the rest is just
        // the arguments and no longer name of a call matches.
        Log got;
        for (const auto& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0) got.push_back(l.substr(prefix.size()));
        return got;
    }
};

// Every test leaves SIGINT as it found it.
class Driver : public ::testing::Test {
protected:
    // Saved before a test installs any handler, so that what comes back later is the state from
    // outside the test.
    void SetUp() override {
        sigaction(SIGINT, nullptr, &saved_);
        sigaction(SIGTERM, nullptr, &savedTerm_);
    }
    // The handlers, the run command and the count of SIGTERMs belong to the whole process. Left as
    // they are, the next test would start with a pending command, or take its first SIGTERM for a
    // second one.
    void TearDown() override {
        sigaction(SIGINT, &saved_, nullptr);
        sigaction(SIGTERM, &savedTerm_, nullptr);
        teval::SetRunCommand(0);
        teval::SetTerminateCount(0);
    }
    struct sigaction saved_, savedTerm_;
};

// Passing no new action makes sigaction a mere question, so the look leaves the handler in place.
bool CtrlCHandlerArmed() {
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == OnCtrlC;
}

}  // namespace

// The only test that compares the whole log, so any call added, lost or moved shows up here. With
// two records the loop's calls appear twice. Precipitation alone has a regression call, because
// temperature runs with method 1. The inputs are released in the reverse of their creation.
TEST_F(Driver, RecordedOrderOfSetUpTimeLoopAndCleanUp) {
    DriverRun r;
    EXPECT_EQ(r.Whole(), 0);
    const Log expected = {
        // set-up
        "create setup run.ctl 200 2", "setup.InitializeStep", "setup.InitializeStep", "setup.InitializeStep",
        "setup.CreateStandardGridStatistics", "setup.GetModelSettings", "setup.CreateHRUs",
        "create temperature at 1 interval 24", "temperature.SetWarnings 1", "temperature.SetTimeStep 1.000000",
        "create precipitation at 2 interval 24", "precipitation.SetWarnings 1", "precipitation.SetTimeStep 1.000000",
        "create tracers with units", "create correction with temperature precipitation", "setup.GetMaximumElevation",
        "correction.SetMaxElevation 2345.000000", "setup.GetSoilSurfaceGroundwaterSubsteps", "setup.GetRiverLinkLists",
        "create point output 4",
        "setup.BindExchangeGrids 200",
        // first step
        "temperature.GetDate", "precipitation.RegressionFromStations", "correction.CorrectStationData",
        "temperature.InterpolateStep 2020-1-1 0:0", "precipitation.InterpolateStep 2020-1-1 0:0",
        "setup.ReadPeriodicGrids 2020-1-1 0:0 1440", "setup.UpdateActualParameters 1440", "temperature.WriteResultGrid",
        "precipitation.WriteResultGrid", "point.RecordStep 2020-1-1 0:0 1 1", "point.RecordStep 2020-1-1 0:0 1 2",
        "point.RecordStep 2020-1-1 0:0 1 3", "point.RecordStep 2020-1-1 0:0 1 4",
        "setup.WriteStandardGrids 2020-1-1 0:0", "setup.WriteVariableGrids", "setup.ResetStandardGridStatistics",
        "setup.AccumulateStandardGridStatistics", "setup.WriteStandardGridStatistics",
        "point.RecordStep 2020-1-1 0:0 0 0", "temperature.ReadNextStep", "precipitation.ReadNextStep",
        // second and last step
        "temperature.GetDate", "precipitation.RegressionFromStations", "correction.CorrectStationData",
        "temperature.InterpolateStep 2020-1-1 1:0", "precipitation.InterpolateStep 2020-1-1 1:0",
        "setup.ReadPeriodicGrids 2020-1-1 1:0 1440", "setup.UpdateActualParameters 1440", "temperature.WriteResultGrid",
        "precipitation.WriteResultGrid", "point.RecordStep 2020-1-1 1:0 1 1", "point.RecordStep 2020-1-1 1:0 1 2",
        "point.RecordStep 2020-1-1 1:0 1 3", "point.RecordStep 2020-1-1 1:0 1 4",
        "setup.WriteStandardGrids 2020-1-1 1:0", "setup.WriteVariableGrids", "setup.ResetStandardGridStatistics",
        "setup.AccumulateStandardGridStatistics", "setup.WriteStandardGridStatistics",
        "point.RecordStep 2020-1-1 1:0 0 0", "temperature.ReadNextStep", "precipitation.ReadNextStep",
        // clean-up
        "temperature.FlushStatistics", "precipitation.FlushStatistics", "point.FlushFiles",
        "setup.FlushStandardGridStatistics", "precipitation.DeleteModule", "temperature.DeleteModule",
        "correction.DeleteModule", "tracers.DeleteModule", "point.DeleteModule", "setup.DeleteModule",
        "~precipitation", "~temperature", "~tracers", "~correction", "~point", "~setup"};
    EXPECT_EQ(r.log, expected);
    const std::string console = r.Console();
    // The positions of four messages are compared to show their order on the console.
    const std::size_t initEnd = console.find("end of initialization reached...");
    const std::size_t reached = console.find("reached end of simulation sucessfully");
    const std::size_t ok = console.find("o.k.\n");
    const std::size_t deleting = console.find("deleting modules...");
    EXPECT_NE(console.find("file modapuzr, compiled at "), std::string::npos);
    EXPECT_LT(initEnd, reached);
    EXPECT_LT(reached, ok);
    EXPECT_LT(ok, deleting);
    // A missing message has the largest possible position. Once this last one is known to be
    // found, the three comparisons before it also prove that the other messages are there.
    EXPECT_NE(deleting, std::string::npos);
    // Entries of level 0 are the fatal ones in the diagnostics file, which is complete only after
    // it has been closed.
    EXPECT_EQ(r.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a successful run has no FATAL line";
}

// Tracer count, spin-up switch and response units are made by different set-up steps but read by
// the sub-models from one settings object. The test reads them back from there.
TEST_F(Driver, TracersAndResponseUnitsReachTheSubModelSettings) {
    {
        DriverRun r;
        r.script.tracerCount = 3;
        r.script.spinUp.SpinUpSwitch = 1;
        // Four elements for units up to number 3, so that the id can be checked at its own index.
        r.script.spinUp.Units.resize(4);
        r.script.spinUp.Units[3].id = 3;
        auto app = r.Init();
        const SubModelSettings& s = app->GetSubModelSettings();
        EXPECT_EQ(s.TracerCount, 3);
        EXPECT_EQ(s.SpinUpSwitch, 1);
        EXPECT_EQ(s.HruSwitch, 1);  // the inputs copy the master cells of the units
        ASSERT_NE(s.HruData, nullptr);
        ASSERT_EQ(s.HruData->size(), 4u);
        EXPECT_EQ((*s.HruData)[3].id, 3);
        app->ClearMemory();
        EXPECT_EQ(r.Count("tracers.DeleteModule"), 1);
        // The settings object is already destroyed by ClearMemory; the application itself still
        // exists at this point.
        EXPECT_EQ(r.Count("~tracers"), 1);
    }
    {
        // a failing substance-transport section ends the set-up with its code, before the
        // precipitation correction is made
        DriverRun r;
        r.script.tracerError = 58;
        // The correction is the next object the driver would create, so its missing entry shows
        // that the set-up stopped at the tracers and did not merely report the code later.
        EXPECT_MODEL_ERROR(r.Init(), 58);
        EXPECT_EQ(r.Count("create correction with temperature precipitation"), 0);
    }
    {
        // routing-only: no units, but the section is read all the same
        DriverRun r;
        r.args.push_back("-mode:routing");
        auto app = r.Init();
        // The entry lacks the words "with units", since in this mode CreateHRUs is not called and
        // there are no units to pass on.
        EXPECT_EQ(r.Count("create tracers"), 1);
        EXPECT_EQ(app->GetSubModelSettings().HruSwitch, 0);
        EXPECT_EQ(app->GetSubModelSettings().HruData, nullptr);
    }
}

// Five entries are taken, so the inputs get 6 and 7: each search starts from what the input before
// has registered. The irrigation amounts get the common warning switch first and then have it
// turned off again.
TEST_F(Driver, InputsGetWarningsAndTheirEntriesFoundFree) {
    DriverRun r;
    r.script.meteoNames = {"temperature", "irrigation_amounts_1"};
    r.script.fillRegistry = 5;
    r.Init();
    const Log expected = {
        "create temperature at 6 interval 24", "temperature.SetWarnings 1",
        "temperature.SetTimeStep 1.000000",    "create irrigation_amounts_1 at 7 interval 24",
        "irrigation_amounts_1.SetWarnings 1",  "irrigation_amounts_1.SetTimeStep 1.000000",
        "irrigation_amounts_1.SetWarnings 0",  "create tracers with units",
        "create correction with temperature irrigation_amounts_1"};
    EXPECT_EQ(r.Window(expected.front(), expected.size()), expected);
}

// A record of 30 hours crosses midnight, so the test sees the date change within the loop: index
// 24 is 2 January, 0:00. The length of 1440 minutes stays the same for every hour.
TEST_F(Driver, PeriodicGridsSeeEveryStepsDate) {
    DriverRun r;
    r.script.records = 30;  // over midnight
    EXPECT_EQ(r.Whole(), 0);
    const Log periodic = r.Starting("setup.ReadPeriodicGrids ");
    const Log steps = r.Starting("temperature.InterpolateStep ");
    ASSERT_EQ(periodic.size(), 30u);
    ASSERT_EQ(steps.size(), 30u);
    // Compares with the dates of the interpolation, the part of the same step that certainly has
    // the right date.
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(periodic[i], steps[i] + " 1440") << i;
    EXPECT_EQ(periodic[24], "2020-1-2 0:0 1440");
}

// In this mode no input is made, so there is no date to read and no temperature entry to find. The
// run still has to end with 0 and has to say on the console that the date is undefined.
TEST_F(Driver, RoutingOnlyModeHasNoInputsNoLandUseAndNoSetUpOutput) {
    DriverRun r;
    r.args.push_back("-mode:routing");
    EXPECT_EQ(r.Whole(), 0);
    EXPECT_EQ(r.Count("setup.CreateHRUs"), 0);
    EXPECT_TRUE(r.Starting("setup.ReadPeriodicGrids ").empty());
    EXPECT_EQ(r.Count("setup.WriteVariableGrids"), 0);
    EXPECT_EQ(r.Count("temperature.GetDate"), 0);
    EXPECT_NE(r.Console().find("the model date is undefined (-9999)"), std::string::npos);
}

// Unlike routing-only mode, a run without inputs still writes the set-up's output. Nothing can say
// when it is finished, so it makes a single step, dated -9999 in every field.
TEST_F(Driver, WithoutMeteorologicalInputOneStepWithUndefinedDate) {
    DriverRun r;
    r.script.meteoNames.clear();
    EXPECT_EQ(r.Whole(), 0);
    EXPECT_EQ(r.Count("setup.WriteStandardGrids -9999--9999--9999 -9999:-9999"), 1);
    EXPECT_EQ(r.Count("setup.WriteVariableGrids"), 1);
    EXPECT_NE(r.Console().find("no meteorological input: the model date is undefined"), std::string::npos);
}

// With two records a repetition has two steps. Switch 1 with a count of 3 gives 6 steps and two
// rewinds, since the last repetition is not followed by another. A count of 0 runs no step at all.
// With switch 0 or 2 the count is ignored and the records run once.
TEST_F(Driver, SpinUpRepetitions) {
    struct Case {
        int spinUpSwitch, repeatCount, expectedSteps;
        std::vector<std::string> infos;
    };
    const Case cases[] = {
        {1,
         3,
         6,
         {"SpinUp reached end of defined time range for run #1, resetting inputs and starting again now (repetition 2 "
          "of 3)",
          "SpinUp reached end of defined time range for run #2, resetting inputs and starting again now (repetition 3 "
          "of 3)"}},
        {2, 3, 2, {}},
        {1, 0, 0, {}},
        {0, 3, 2, {}},
    };
    for (const Case& c : cases) {
        DriverRun r;
        r.script.spinUp.SpinUpSwitch = c.spinUpSwitch;
        r.script.spinUp.RepeatCount = c.repeatCount;
        EXPECT_EQ(r.Whole(), 0);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.expectedSteps) << c.spinUpSwitch << " " << c.repeatCount;
        // One rewind and one message stand between two repetitions, so both have the same number.
        EXPECT_EQ(r.Count("temperature.Rewind"), static_cast<int>(c.infos.size()));
        for (const auto& info : c.infos) EXPECT_NE(r.Console().find(info), std::string::npos) << info;
    }
}

// Each input is rewound and moved to its first record before the next one is touched. Without the
// move the first date asked for would lie one record before the start.
TEST_F(Driver, SpinUpRewindsEveryInputThenAdvancesIt) {
    DriverRun r;
    r.script.spinUp.SpinUpSwitch = 1;
    r.script.spinUp.RepeatCount = 2;
    r.Whole();
    const Log expected = {"temperature.Rewind", "temperature.ReadNextStep", "precipitation.Rewind",
                          "precipitation.ReadNextStep", "temperature.GetDate"};
    EXPECT_EQ(r.Window(expected.front(), expected.size()), expected);
}

// The pre-spin-up runs through all records with the temperature alone, then rewinds it for the
// model proper. With 26 hourly records it passes 23:00 once, on the first day, and that hour alone
// gives a progress message.
TEST_F(Driver, TemperaturePreSpinUp) {
    DriverRun r;
    r.script.records = 26;
    r.script.meteoNames = {"temperature"};
    r.script.methods = {11};
    // Spin-up on, pre-spin-up on, one repetition, and no response units.
    r.script.spinUp = {1, 1, 1, {}};
    EXPECT_EQ(r.Whole(), 0);
    const std::string console = r.Console();
    EXPECT_NE(console.find("temperature pre-SpinUp 1.1.2020 23:0 h "), std::string::npos) << console;
    EXPECT_EQ(console.find("temperature pre-SpinUp 1.1.2020 22:0 h "), std::string::npos);
    EXPECT_EQ(console.find("temperature pre-SpinUp 2.1.2020"), std::string::npos);
    const std::size_t info =
        console.find("pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now.");
    EXPECT_NE(info, std::string::npos);
    // 26 pre-spin-up steps, then the 26 model steps
    EXPECT_EQ(r.Count("temperature.RegressionFromStations"), 52);
    EXPECT_EQ(r.Count("setup.WriteVariableGrids"), 26);
    const Log expected = {"temperature.ReadNextStep",
                          "temperature.Rewind",
                          "temperature.ReadNextStep",
                          "temperature.GetDate",
                          "temperature.RegressionFromStations",
                          "correction.CorrectStationData",
                          "temperature.InterpolateStep 2020-1-1 0:0"};
    auto it = std::find(r.log.begin(), r.log.end(), "temperature.Rewind");
    ASSERT_NE(it, r.log.end());
    // The window opens one call before the rewind to catch the last read of the pre-spin-up. Seven
    // calls are compared, up to the first interpolation of the model step.
    EXPECT_EQ(Log(it - 1, it + 6), expected);
    // the pre-spin-up interpolates the temperature alone, without correction
    EXPECT_EQ(r.Count("correction.CorrectStationData"), 26);
}

// The first input has to be the temperature. Having it second fails just like having no input, and
// the failure comes from run, not from the set-up, because the pre-spin-up belongs to the run.
TEST_F(Driver, PreSpinUpNeedsTemperatureAsFirstInput) {
    for (const auto& names : {std::vector<std::string>{"precipitation", "temperature"}, std::vector<std::string>{}}) {
        DriverRun r;
        r.script.meteoNames = names;
        r.script.spinUp = {1, 1, 1, {}};
        auto app = r.Init();
        EXPECT_MODEL_ERROR(app->run(), 1035);
        EXPECT_NE(r.Console().find("temperature interpolation not found. This is required for pre-SpinUp! (no "
                                   "regions should be used for pre-SpinUp)"),
                  std::string::npos);
        EXPECT_NE(r.Console().find("Exception in Modellapplication::run() caught!"), std::string::npos);
    }
}

// The signal comes in the second of four steps and the menu at the head of the third. Answer 1
// still computes that step, which makes 3 steps and result 99. An answer that is no option, such
// as 7 or x, goes on like 0. No input at all counts as 1, so an unattended run ends in order.
TEST_F(Driver, InterruptMenuAnswers) {
    struct Case {
        const char* answer;
        int result;
        int steps;
        int flushesBeforeEnd;
        bool endMoved;
    };
    const Case cases[] = {
        {"0", 0, 4, 0, false},     {"1", 99, 3, 0, true}, {"3", 0, 4, 1, false},
        {" \n 7", 0, 4, 0, false}, {"x", 0, 4, 0, false},
        // the end of standard input (no terminal) counts as answer 1
        {"", 99, 3, 0, true},      {" \n ", 99, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answer '") + c.answer + "'");
        DriverRun r;
        auto app = r.Interrupted(4, c.answer);
        EXPECT_EQ(app->run(), c.result);
        EXPECT_TRUE(CtrlCHandlerArmed()) << "re-armed after the served interrupt";
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        // ClearMemory is not called here, so a flush in the log can only come from the menu's
        // answer 3.
        EXPECT_EQ(r.Count("setup.FlushStandardGridStatistics"), c.flushesBeforeEnd);
        // raised while the second step ran, served at the head of the third
        EXPECT_EQ(r.Count("setup.SetEndDate 2020-1-1 2:0"), c.endMoved ? 1 : 0);
        EXPECT_NE(r.Console().find("Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
                                   "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = "
                                   "flush buffers and go on\n\nchoose one of the above options: "),
                  std::string::npos);
        EXPECT_EQ(r.cs.CloseAndRead().find("Ctrl-C: cancel"), std::string::npos) << "the menu is console-only";
    }
}

// The end is moved before anything else of the step happens: the regression of precipitation
// follows last. A part that heard of the new end later could already have taken the step for an
// ordinary one and left out its closing output.
TEST_F(Driver, InterruptAnswerOneMovesEveryEndDateToTheStep) {
    DriverRun r;
    auto app = r.Interrupted(4, "1");
    EXPECT_EQ(app->run(), 99);
    const Log expected = {"temperature.SetEndToCurrentDate", "precipitation.SetEndToCurrentDate",
                          "setup.SetEndDate 2020-1-1 2:0", "point.SetEndDate 2020-1-1 2:0",
                          "precipitation.RegressionFromStations"};
    EXPECT_EQ(r.Window(expected.front(), expected.size()), expected);
}

// The moved end stays valid in the inputs over a rewind. Answered in the first repetition, both
// run 3 steps, and the result is 0 because the last one reaches its end without a request.
// Answered in the last, it is 4 + 3 steps and result 99.
TEST_F(Driver, InterruptAnswerOneInASpinUpRunEndsEveryRepetitionAtThatStep) {
    struct Case {
        const char* what;
        // Four date calls a repetition: call 2 is the second step of the first one, call 6 the
        // second step of the second.
        int call;  // the GetDate call during which SIGINT arrives (4 steps a repetition)
        int result, steps;
    } cases[] = {
        {"answered in the first of two repetitions", 2, 0, 3 + 3},
        {"answered in the last repetition", 6, 99, 4 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRun r;
        r.script.records = 4;
        r.script.spinUp.SpinUpSwitch = 1;
        r.script.spinUp.RepeatCount = 2;
        r.script.interruptAtCall = c.call;
        r.answers.str("1");
        auto app = r.Init();
        InstallCtrlCHandler();
        EXPECT_EQ(app->run(), c.result);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        EXPECT_EQ(r.Count("temperature.Rewind"), 1);
    }
}

// A SIGTERM means that the process has to go, so no further repetition starts. Call 10 lies in the
// third repetition, giving 4 + 4 + 3 steps. During the pre-spin-up the request waits until that is
// through, and the first model step then becomes the last.
TEST_F(Driver, SigtermInASpinUpRunEndsTheRunWithThatStep) {
    // beside the menu's answer 1 above: a SIGTERM ends the repetition it falls in and starts no other
    struct Case {
        const char* what;
        int call;  // the GetDate call during which SIGTERM arrives (4 steps a repetition)
        bool preSpinUp;  // with a temperature pre-spin-up (4 GetDate calls before the model steps)
        int steps, rewinds;  // model steps; rewinds of the temperature (the pre-spin-up's included)
        const char* end;     // the end date every object takes
        const char* info;
    } cases[] = {
        {"in the first of three repetitions", 2, false, 3, 0, "2020-1-1 2:0",
         "SpinUp ended by SIGTERM in repetition 1 of 3"},
        {"in the second of three repetitions", 6, false, 4 + 3, 1, "2020-1-1 2:0",
         "SpinUp ended by SIGTERM in repetition 2 of 3"},
        {"in the last repetition", 10, false, 4 + 4 + 3, 2, "2020-1-1 2:0",
         "SpinUp ended by SIGTERM in repetition 3 of 3"},
        // the pre-spin-up goes to its end, the first model step is the last
        {"in the pre-spin-up", 2, true, 1, 1, "2020-1-1 0:0", "SpinUp ended by SIGTERM in repetition 1 of 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRun r;
        r.script.records = 4;
        r.script.spinUp.SpinUpSwitch = 1;
        r.script.spinUp.TemperaturePreSpinUp = c.preSpinUp ? 1 : 0;
        r.script.spinUp.RepeatCount = 3;
        r.script.interruptAtCall = c.call;
        r.script.interruptSignal = SIGTERM;
        auto app = r.Init();
        InstallTerminateHandler();
        // The signal handler writes straight to standard output and not through the driver's
        // console stream, so it is captured to keep it out of the test's own output.
        testing::internal::CaptureStdout();
        const int result = app->run();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 99);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        EXPECT_EQ(r.Count("temperature.Rewind"), c.rewinds);
        // Comparing the whole list shows that the end date was set exactly once, and to the
        // expected step.
        EXPECT_EQ(r.Starting("setup.SetEndDate "), Log{c.end});
        const std::string console = r.Console();
        EXPECT_NE(console.find("program terminated by SIGTERM: the run ends with this step"), std::string::npos);
        EXPECT_NE(console.find(c.info), std::string::npos) << console;
        if (c.preSpinUp) {
            EXPECT_EQ(r.Count("temperature.InterpolateStep 2020-1-1 3:0"), 1) << "the whole pre-spin-up";
        }
        app->ClearMemory();
        EXPECT_EQ(r.Count("setup.FlushStandardGridStatistics"), 1) << "the run saves as it ends";
        // The count is kept for the whole process. Without this reset the next case's first
        // SIGTERM would be taken for a second one and stop that run at once.
        teval::SetTerminateCount(0);
    }
}

// The step on which the data run out becomes the end of the run, as with answer 1 of the menu, but
// the result is 0 and not 99. Data for 2 of 4 records end at 1:00 against an end date of 3:00;
// data for all 4 give no warning.
TEST_F(Driver, DataEndingBeforeTheEndDateEndTheRunWithTheirLastStep) {
    struct Case {
        const char* what;
        int records, dataRecords, steps;
        bool warned;
    } cases[] = {
        {"data end two steps early", 4, 2, 2, true},
        {"data end with the first step", 4, 1, 1, true},
        {"data end on the end date", 4, 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRun r;
        r.script.records = c.records;
        r.script.dataRecords = c.dataRecords;
        EXPECT_EQ(r.Whole(), 0) << "a run ended by its data is a success";
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        // The message writes hours with two digits. The leading 0 put in here by hand holds
        // because these cases stay below 10 hours.
        const std::string warning = "the data of precipitation in precipitation.dat end on 1.1.2020 0" +
                                    std::to_string(c.dataRecords - 1) +
                                    ":00, before the end date 1.1.2020 03:00: the run ends with this step";
        EXPECT_EQ(r.Console().find(warning) != std::string::npos, c.warned) << r.Console();
        if (!c.warned) continue;
        // every object takes the step as its end before anything of the step is written
        const Log expected = {"precipitation.DataEndBeforeEndDate", "temperature.SetEndToCurrentDate",
                              "precipitation.SetEndToCurrentDate",
                              "setup.SetEndDate 2020-1-1 " + std::to_string(c.dataRecords - 1) + ":0",
                              "point.SetEndDate 2020-1-1 " + std::to_string(c.dataRecords - 1) + ":0"};
        // The question to the input comes first, then the inputs, the set-up and the point output
        // take the new end.
        EXPECT_EQ(r.Window(expected.front(), expected.size()), expected);
        EXPECT_EQ(r.Count("precipitation.DataEndBeforeEndDate"), 1);
        EXPECT_EQ(r.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "no FATAL line";
    }
}

// The first SIGTERM lets the step finish and saves, the second stops without saving. What counts
// is whether there is still a step to stop: after the last one the run is merely saving, and a
// second signal no longer changes the result.
TEST_F(Driver, TerminationRequestsEndTheRunWithTheStepOrAtOnce) {
    const std::string first =
        "SIGTERM received: the run ends with the current step (a second SIGTERM stops it at once, without saving)";
    struct Case {
        const char* what;
        int repeats, result, steps, flushes;
        const char* warning;
        int whileWriting = -1;     // a further SIGTERM while this step's grids are written
        bool afterSteps = false;   // a further SIGTERM once run has returned, before the clean-up
        std::string printed = "";  // what the handler printed last
    } cases[] = {
        {"one SIGTERM: answer 1 without menu", 1, 99, 3, 3,
         "program terminated by SIGTERM: the run ends with this step, writing all grids and buffers", -1, false,
         first},
        // the step in which the second arrives ends at once, without its outputs
        {"a second one within the step: answer 2 there", 2, 98, 1, 0,
         "program terminated by a second SIGTERM: stopped without saving buffers!", -1, false,
         "SIGTERM received again: the run stops now without saving..."},
        // the last step writes its grids after its last look: the run stops as its steps end
        {"a second one while the last step writes its grids", 1, 98, 3, 0,
         "program terminated by a second SIGTERM: stopped without saving buffers!", 2, false,
         "SIGTERM received again: the run stops now without saving..."},
        {"a second one after the last step: the run saves and ends", 1, 99, 3, 3,
         "program terminated by SIGTERM: the run ends with this step, writing all grids and buffers", -1, true,
         "SIGTERM received again: the run's last step has ended; it saves its outputs and ends..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRun r;
        r.script.records = 4;
        r.script.interruptAt = 1;
        r.script.interruptSignal = SIGTERM;
        r.script.interruptRepeats = c.repeats;
        r.script.terminateWhileWriting = c.whileWriting;
        auto app = r.Init();
        // Installed only after the set-up; the signals come from the script during the run, and in
        // one case from the test after it.
        InstallTerminateHandler();
        int result = 0;
        testing::internal::CaptureStdout();
        // Stopping without saving arrives as its own exception type that carries the code, and it
        // passes over ClearMemory. That is why the cases with 98 expect no flush.
        try {
            result = app->run();
            if (c.afterSteps) std::raise(SIGTERM);
            app->ClearMemory();
        } catch (const StopWithoutSaving& stop) {
            result = stop.code;
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        // The end date is moved by serving the first signal. This also happens in the case that is
        // stopped while its last step writes, although its result is 98.
        EXPECT_EQ(r.Count("setup.SetEndDate 2020-1-1 2:0"), c.result == 99 || c.whileWriting >= 0 ? 1 : 0);
        // Three objects are counted, each flushed once by the clean-up, so the sum is 3 for a run
        // that saves and 0 for one that is stopped.
        EXPECT_EQ(r.Count("temperature.FlushStatistics") + r.Count("precipitation.FlushStatistics") +
                      r.Count("setup.FlushStandardGridStatistics"),
                  c.flushes)
            << "the buffers are written on the way out only when the run ends with its step";
        EXPECT_NE(r.Console().find(c.warning), std::string::npos) << r.Console();
        EXPECT_EQ(r.Console().find("choose one of the above options"), std::string::npos) << "no menu";
        const std::size_t last = printed.rfind("SIGTERM received");
        // The handler may have printed earlier messages, so the comparison starts at the last one.
        // If there is none, the whole text is compared, which then shows in the failure.
        EXPECT_EQ(last == std::string::npos ? printed : printed.substr(last, c.printed.size()), c.printed) << printed;
        // As in the spin-up test, the next case must start with no SIGTERM counted.
        teval::SetTerminateCount(0);
    }
}

// The set-up's statistics are flushed before the point output here, while the clean-up does it the
// other way round. The regression that follows shows that the step then goes on.
TEST_F(Driver, InterruptAnswerThreeFlushesEveryBufferAndGoesOn) {
    DriverRun r;
    auto app = r.Interrupted(3, "3");
    EXPECT_EQ(app->run(), 0);
    const Log expected = {"temperature.FlushStatistics", "precipitation.FlushStatistics",
                          "setup.FlushStandardGridStatistics", "point.FlushFiles",
                          "precipitation.RegressionFromStations"};
    EXPECT_EQ(r.Window(expected.front(), expected.size()), expected);
}

// The menu is served between two steps, so the second step is complete and the third has not
// begun. The stop passes through run as its own exception type and must not be reported there as
// an error.
TEST_F(Driver, InterruptAnswerTwoStopsWithoutSaving) {
    DriverRun r;
    auto app = r.Interrupted(4, "2");
    int code = 0;
    try {
        app->run();
    } catch (const StopWithoutSaving& s) {
        code = s.code;
    }
    EXPECT_EQ(code, 98);
    EXPECT_EQ(r.Count("temperature.FlushStatistics"), 0);
    EXPECT_EQ(r.Count("temperature.InterpolateStep 2020-1-1 1:0"), 1)
        << "the step the interrupt arrived in is complete";
    EXPECT_EQ(r.Count("temperature.InterpolateStep 2020-1-1 2:0"), 0);
    EXPECT_NE(r.Console().find("program manually killed by pressing Ctrl-C and selecting 2!"), std::string::npos);
    EXPECT_EQ(r.Console().find("Exception in Modellapplication::run() caught!"), std::string::npos);
}

// Goes through the function that owns the application for the whole run. After answer 2 the
// objects are neither released nor destroyed, because already a destructor could write buffered
// lines.
TEST_F(Driver, StopWithoutSavingReleasesNothingOnTheWayOut) {
    // releasing the inputs would write their buffered statistics lines
    DriverRun r;
    r.script.records = 4;
    r.script.interruptAt = 1;
    r.answers.str("2");
    // Built here and not by Init, since RunControlFile takes over the application and does the
    // set-up itself.
    auto app = std::make_unique<ModellApplication>(std::make_unique<FakeFactory>(r.log, r.script));
    app->SetConsoleInput(&r.answers);
    std::vector<char*> argv;
    for (auto& a : r.args) argv.push_back(a.data());
    EXPECT_THROW(RunControlFile(std::move(app), *r.cs.ds, static_cast<int>(argv.size()), argv.data(), 1),
                 StopWithoutSaving);
    EXPECT_EQ(r.Count("temperature.InterpolateStep 2020-1-1 1:0"), 1);
    // The list covers both ways out, the release calls and the destructors.
    for (const char* call : {"temperature.FlushStatistics", "temperature.DeleteModule", "~temperature",
                             "~precipitation", "correction.DeleteModule", "~correction", "point.FlushFiles", "~setup"})
        EXPECT_EQ(r.Count(call), 0) << call;
}

// The signal only leaves a mark, so two of them before the driver looks are served as one.
TEST_F(Driver, TwoInterruptsBeforeTheNextStepGiveOneMenu) {
    DriverRun r;
    r.script.records = 3;
    // A second answer lies ready: a second menu would find it and go on, and the test would see
    // the menu text twice. With one answer the end of the input would count as 1 and end the run.
    r.answers.str("0 0");
    auto app = r.Init();
    InstallCtrlCHandler();
    std::raise(SIGINT);
    std::raise(SIGINT);
    EXPECT_EQ(app->run(), 0);
    const std::string console = r.Console();
    const std::size_t first = console.find("choose one of the above options");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(console.find("choose one of the above options", first + 1), std::string::npos);
}

// In grid mode the precipitation grid changes after its interpolation, so its statistics have to
// be put off until the correction is done; otherwise the table would show the uncorrected values.
TEST_F(Driver, PrecipitationCorrectionOnStationsOrOnTheGrid) {
    {
        // grid mode: the grid is corrected after the interpolation, the stations are not
        DriverRun r;
        r.script.correctionOnGrid = true;
        r.script.records = 1;
        EXPECT_EQ(r.Whole(), 0);
        const Log expected = {"temperature.GetDate",
                              "precipitation.RegressionFromStations",
                              "correction.CorrectStationData",
                              "temperature.InterpolateStep 2020-1-1 0:0",
                              "precipitation.InterpolateStep 2020-1-1 0:0",
                              "correction.CorrectGrid",
                              "precipitation.CountStatistics 2020-1-1 0:0"};
        EXPECT_EQ(r.Window("temperature.GetDate", expected.size()), expected);
        // the precipitation table counts the corrected grid: the input leaves it to the driver
        EXPECT_EQ(r.Count("precipitation.DeferStatistics"), 1);
        EXPECT_EQ(r.Count("temperature.DeferStatistics"), 0);
    }
    {
        // station mode: every input takes its statistics in its interpolation step
        DriverRun r;
        r.script.records = 1;
        EXPECT_EQ(r.Whole(), 0);
        EXPECT_EQ(r.Count("correction.CorrectStationData"), 1);
        EXPECT_EQ(r.Count("precipitation.DeferStatistics"), 0);
        EXPECT_EQ(r.Count("precipitation.CountStatistics 2020-1-1 0:0"), 0);
    }
    {
        // routing-only: created without inputs, told so, and never called in the loop
        DriverRun r;
        r.args.push_back("-mode:routing");
        EXPECT_EQ(r.Whole(), 0);
        EXPECT_EQ(r.Count("create correction with routing-only"), 1);
        EXPECT_EQ(r.Count("correction.DeleteModule"), 1);
    }
    {
        DriverRun r;
        r.script.correctionError = 17;
        // A failed correction stops the set-up at once; the highest elevation, which is asked for
        // on its behalf, is no longer needed.
        EXPECT_MODEL_ERROR(r.Init(), 17);
        EXPECT_EQ(r.Count("setup.GetMaximumElevation"), 0);
    }
}

// Each block makes another phase fail and checks the code together with the message that names the
// phase: set-up, run or clean-up.
TEST_F(Driver, FailuresOfSetUpRunAndCleanUp) {
    {
        DriverRun r;
        r.script.setupError = 28;
        EXPECT_MODEL_ERROR(r.Init(), 28);
        EXPECT_NE(r.Console().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    }
    {
        DriverRun r;
        // With entries 1 to 999 taken, already the first input finds none free. One entry fewer,
        // in the next block, lets the first input in at 999 and fails at the second.
        r.script.fillRegistry = 999;
        EXPECT_MODEL_ERROR(r.Init(), 12);
        EXPECT_NE(r.Console().find("no more free grids in memeory, (max. 1000)!"), std::string::npos);
    }
    {
        DriverRun r;
        r.script.fillRegistry = 998;
        EXPECT_MODEL_ERROR(r.Init(), 12);
        EXPECT_EQ(r.Count("create temperature at 999 interval 24"), 1);
        EXPECT_EQ(r.Count("create precipitation at 999 interval 24"), 0) << "the second input finds no entry";
    }
    {
        DriverRun r;
        // A control-file name of 2401 characters is refused with code 17.
        r.args[1] = std::string(2401, 'c');
        EXPECT_MODEL_ERROR(r.Init(), 17);
    }
    {
        DriverRun r;
        EXPECT_MODEL_ERROR(r.Init<BadRegistryApp>(), 1);
        EXPECT_NE(r.Console().find("no free memory for creating grids "), std::string::npos);
    }
    {
        DriverRun r;
        r.script.throwInInterpolation = 77;
        auto app = r.Init();
        EXPECT_MODEL_ERROR(app->run(), 77);
        EXPECT_NE(r.Console().find("Exception in Modellapplication::run() caught!"), std::string::npos);
    }
    {
        DriverRun r;
        // The run itself ends normally; the failure comes from the set-up's release, near the end
        // of the clean-up.
        r.script.throwInDelete = 78;
        auto app = r.Init();
        app->run();
        EXPECT_MODEL_ERROR(app->ClearMemory(), 78);
        EXPECT_NE(r.Console().find("Exception in Modellapplication::ClearMemory() caught!"), std::string::npos);
    }
}

// The options are read by a static function from the plain arguments, so no driver is needed. The
// word is found anywhere in an argument, but an argument counts for one option only:
// "x-dumpmode-repairAfterDump" switches the dump on and not the repair.
TEST(DumpOptions, ReadFromTheArguments) {
    struct Case {
        std::vector<std::string> args;
        bool dump, close, repair;
        int64_t max;
        int code;
    };
    const Case cases[] = {
        {{"-dumpmode"}, true, false, false, 0, 0},
        {{"-dumpmode:5"}, true, false, false, 5, 0},
        {{"-dumpmode: -3"}, true, false, false, -3, 0},
        // the count is a whole number by the rule of the control file's: 5.0 and 1e3 read, text glued to it not
        {{"-dumpmode:5.0"}, true, false, false, 5, 0},
        {{"-dumpmode:1e3"}, true, false, false, 1000, 0},
        {{"-dumpmode: -3x"}, true, false, false, 0, 1061},
        {{"-dumpmode:0.5"}, true, false, false, 0, 1061},
        {{"-dumpmode:abc"}, true, false, false, 0, 1061},
        {{"-dumpmode:"}, true, false, false, 0, 1061},
        {{"-dumpmode:99999999999999999999"}, true, false, false, 0, 1061},
        {{"x-dumpmode-repairAfterDump"}, true, false, false, 0, 0},
        {{"-closeAfterDump", "-repairAfterDump"}, false, true, true, 0, 0},
        {{"run.ctl"}, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        CapturedStream cs(dir);
        // The first argument is the program's name, so the options start at the second.
        std::vector<std::string> args{"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        SCOPED_TRACE(c.args.front());
        if (c.code) {
            EXPECT_MODEL_ERROR(
                ModellApplication::ReadDumpOptions(cs.ds.get(), static_cast<int>(argv.size()), argv.data()), c.code);
            EXPECT_NE(cs.console.str().find("Error in argument list: invalid number of max dumpfiles given in "
                                            "argument " +
                                            c.args.front()),
                      std::string::npos);
            // With a wrong count no options are returned that could be compared.
            continue;
        }
        const auto d = ModellApplication::ReadDumpOptions(cs.ds.get(), static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(d.dumpMode, c.dump);
        EXPECT_EQ(d.closeAfterDump, c.close);
        EXPECT_EQ(d.repairAfterDump, c.repair);
        EXPECT_EQ(d.maxDumpFiles, c.max);
        // The message about the number read is looked for only where a number other than 0 was
        // given.
        if (c.max) {
            EXPECT_NE(cs.console.str().find("max dumpfiles given in argument " + c.args.front() + " read as " +
                                            std::to_string(c.max)),
                      std::string::npos);
        }
    }
}

// Follows one optional part through a whole run ended by menu answer 1. The order matters because
// other parts take its factor: it has to step before them and be deleted after them.
TEST_F(Driver, RadiationCorrectionHasItsPlacesInSetUpStepEndAndCleanUp) {
    DriverRun r;
    r.script.radiation = true;
    auto app = r.Interrupted(4, "1");
    // its floating-point flag is one the handler marks
    const auto flags = app->FloatingPointFlags();
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0], app->GetRadiationCorrectionObject()->FpeFlagAddress());
    EXPECT_EQ(app->run(), 99);
    app->ClearMemory();
    app.reset();
    // Compares where the two calls first occur. That is enough here, since the calls named occur
    // once or are tied to a date.
    auto before = [&](const std::string& a, const std::string& b) {
        auto ia = std::find(r.log.begin(), r.log.end(), a), ib = std::find(r.log.begin(), r.log.end(), b);
        EXPECT_NE(ia, r.log.end()) << a;
        EXPECT_NE(ib, r.log.end()) << b;
        EXPECT_LT(ia - r.log.begin(), ib - r.log.begin()) << a << " before " << b;
    };
    // created after the precipitation correction, before the substeps of the soil models
    before("correction.SetMaxElevation 2345.000000", "create radiation");
    before("create radiation", "setup.GetSoilSurfaceGroundwaterSubsteps");
    // stepped first among the vertical processes, after the forcing is written
    EXPECT_EQ(r.Window("precipitation.WriteResultGrid", 2),
              (Log{"precipitation.WriteResultGrid", "radiation.Step 2020-1-1 0:0"}));
    before("radiation.Step 2020-1-1 0:0", "setup.WriteStandardGrids 2020-1-1 0:0");
    EXPECT_EQ(r.Count("radiation.Step 2020-1-1 1:0"), 1);
    // run command 1 ends it with the step
    before("radiation.SetEndDate 2020-1-1 2:0", "setup.SetEndDate 2020-1-1 2:0");
    // released and deleted before the precipitation correction, after the inputs
    before("temperature.DeleteModule", "radiation.DeleteModule");
    before("radiation.DeleteModule", "correction.DeleteModule");
    before("~temperature", "~radiation");
    before("~radiation", "~correction");
}

// Domain cells without elevation end the set-up with 155 when an active part needs the elevation of
// every cell; the entry names the count, the first cell and every such part. Without such a part the
// set-up's WARNING stands alone.
TEST_F(Driver, CellsWithoutElevationEndTheSetUpWhenAPartNeedsIt) {
    // A case changes the script and names the parts the message has to list, in the driver's fixed
    // order. The default script already has one such part, the regression of precipitation, so the
    // cases for other parts first set both inputs to method 1.
    struct Case {
        const char* what;
        std::function<void(Script&)> change;
        const char* needs;  // nullptr: the set-up ends normally
    };
    const Case cases[] = {
        {"regression of an input", [](Script&) {}, "the regression of precipitation"},
        {"land-use parameters",
         [](Script& s) {
             s.methods = {1, 1};
             s.landUseNeedsElevation = true;
         },
         "the land-use parameters"},
        {"radiation correction",
         [](Script& s) {
             s.methods = {1, 1};
             s.radiation = s.radiationActive = true;
         },
         "the radiation correction (slope, aspect and shading)"},
        {"snow slides",
         [](Script& s) {
             s.methods = {1, 1};
             s.snow = s.slides = true;
         },
         "the snow slides"},
        {"every part",
         [](Script& s) {
             s.methods = {10, 10};
             s.landUseNeedsElevation = s.radiation = s.radiationActive = s.snow = s.slides = true;
         },
         "the land-use parameters, the regression of temperature, the regression of precipitation, the radiation "
         "correction (slope, aspect and shading), the snow slides"},
        {"no part needs it",
         [](Script& s) {
             s.methods = {1, 1};
             s.radiation = s.snow = true;  // switched off, without slides
         },
         nullptr},
        {"no cell is missing", [](Script& s) { s.missingElevations = MissingElevations{}; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRun r;
        // Three cells, the first at row 4 and column 7; the message has to repeat these numbers.
        r.script.missingElevations = MissingElevations{3, 4, 7};
        // Applied after the missing cells are set, so that the last case can take them away again.
        c.change(r.script);
        if (!c.needs) {
            EXPECT_NO_THROW(r.Init());
            EXPECT_EQ(r.Console().find("have no elevation"), std::string::npos);
            continue;
        }
        EXPECT_MODEL_ERROR(r.Init(), 155);
        EXPECT_NE(r.Console().find(std::string("3 cells of the domain have no elevation (nodata in the elevation "
                                               "model), the first at row 4, column 7; the elevation of every cell "
                                               "is needed by ") +
                                   c.needs + "\n"),
                  std::string::npos)
            << r.Console();
        EXPECT_EQ(r.Console().find("end of initialization reached"), std::string::npos);
    }
    // routing-only runs no part that needs it
    DriverRun r;
    // Precipitation with its regression is in the script as before, but this mode creates no
    // inputs, so nothing asks for the elevations.
    r.script.missingElevations = MissingElevations{3, 4, 7};
    r.args.push_back("-mode:routing");
    EXPECT_NO_THROW(r.Init());
}

// An active superposition turns the precipitation correction to the grid, although the script
// leaves it on stations: the superposition changes the grids after the interpolation, and the
// correction has to work on the result. The statistics of precipitation come after both.
TEST_F(Driver, RegionalSuperpositionHasItsPlacesInSetUpStepEndAndCleanUp) {
    DriverRun r;
    r.script.radiation = true;
    r.script.superposition = 1;
    auto app = r.Interrupted(4, "1");
    EXPECT_EQ(app->run(), 99);
    app->ClearMemory();
    app.reset();
    auto before = [&](const std::string& a, const std::string& b) {
        auto ia = std::find(r.log.begin(), r.log.end(), a), ib = std::find(r.log.begin(), r.log.end(), b);
        EXPECT_NE(ia, r.log.end()) << a;
        EXPECT_NE(ib, r.log.end()) << b;
        EXPECT_LT(ia - r.log.begin(), ib - r.log.begin()) << a << " before " << b;
    };
    // created over every input, before the precipitation correction
    before("create tracers with units", "create superposition with temperature precipitation");
    before("create superposition with temperature precipitation", "create correction with temperature precipitation");
    // stepped after every input's interpolation, then the correction works on the grid
    EXPECT_EQ(r.Window("precipitation.InterpolateStep 2020-1-1 0:0", 4),
              (Log{"precipitation.InterpolateStep 2020-1-1 0:0", "superposition.Step 2020-1-1 0:0",
                   "correction.CorrectGrid", "precipitation.CountStatistics 2020-1-1 0:0"}));
    // written after the inputs' grids
    EXPECT_EQ(r.Window("precipitation.WriteResultGrid", 2),
              (Log{"precipitation.WriteResultGrid", "superposition.WriteOutput"}));
    before("superposition.SetEndDate 2020-1-1 2:0", "setup.SetEndDate 2020-1-1 2:0");
    // flushed with the inputs, released after the radiation correction and before the precipitation correction
    before("precipitation.FlushStatistics", "superposition.FlushStatistics");
    before("radiation.DeleteModule", "superposition.DeleteModule");
    before("superposition.DeleteModule", "correction.DeleteModule");
    before("~radiation", "~superposition");
    before("~superposition", "~correction");
}

// Switched off, it is created and released like any part but leaves the steps as they were, with
// precipitation corrected on the stations. Its failure is an exception and stops the set-up before
// the correction gets the highest elevation.
TEST_F(Driver, SwitchedOffSuperpositionIsNeverSteppedAndItsFailureEndsTheSetUp) {
    {
        DriverRun r;
        r.script.superposition = 0;
        r.script.records = 1;
        EXPECT_EQ(r.Whole(), 0);
        EXPECT_EQ(r.Count("superposition.Step 2020-1-1 0:0"), 0);
        EXPECT_EQ(r.Count("superposition.WriteOutput"), 0);
        EXPECT_EQ(r.Count("correction.CorrectGrid"), 0);  // stations corrected, as without it
        EXPECT_EQ(r.Count("superposition.DeleteModule"), 1);
    }
    {
        DriverRun r;
        r.script.superposition = 1;
        r.script.superpositionError = 134;
        EXPECT_MODEL_ERROR(r.Init(), 134);
        EXPECT_EQ(r.Count("setup.GetMaximumElevation"), 0);
    }
}

// Checks where the snow model depends on others: it takes the factor of the radiation correction
// in the set-up, steps after it, and is released before it, because it still holds a pointer to
// that grid.
TEST_F(Driver, SnowModelHasItsPlacesInSetUpStepEndAndCleanUp) {
    DriverRun r;
    r.script.radiation = true;
    r.script.snow = true;
    // The options stand before the control-file name here, so this also shows that the name need
    // not be the first argument.
    r.args = {"tevalvzo64", "-dumpmode:7", "-closeAfterDump", "run.ctl"};
    auto app = r.Interrupted(4, "3");
    const auto flags = app->FloatingPointFlags();
    // The flags come in the order radiation correction, then snow model.
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[1], app->GetSnowModelObject()->FpeFlagAddress());
    EXPECT_EQ(app->run(), 0);
    app->ClearMemory();
    app.reset();
    auto at = [&](const std::string& a) {
        auto i = std::find(r.log.begin(), r.log.end(), a);
        EXPECT_NE(i, r.log.end()) << a;
        return i - r.log.begin();
    };
    // set-up: after the radiation correction, whose factor it takes; canopy connection without
    // interception; lakes, soil flags and dump options after the substeps
    EXPECT_EQ(r.Window("create snow", 3),
              (Log{"create snow", "snow.SetRadiationCorrection none", "snow.ConnectCanopySnow 0"}));
    EXPECT_LT(at("create radiation"), at("create snow"));
    // Without a soil model both soil flags arrive as 0. The options show as "110 7": dumping and
    // closing on, repair off, at most 7 files.
    EXPECT_EQ(r.Window("snow.ReadLakeModelSection [lake_model]", 4),
              (Log{"snow.ReadLakeModelSection [lake_model]", "snow.SetHeatTransferFlag 0", "snow.ConnectLayeredSnow 0",
                   "snow.SetDumpOptions 110 7"}));
    EXPECT_LT(at("setup.GetSoilSurfaceGroundwaterSubsteps"), at("snow.ReadLakeModelSection [lake_model]"));
    // with heat transfer and layered snow in the soil columns the snow model takes both, the flag first
    for (bool layered : {false, true}) {
        DriverRun u;
        u.script.snow = true;
        u.script.unsatzone = true;
        u.script.layeredSnow = layered;
        auto a = u.Init();
        EXPECT_EQ(u.Window("snow.ReadLakeModelSection [lake_model]", 3),
                  (Log{"snow.ReadLakeModelSection [lake_model]", layered ? "snow.SetHeatTransferFlag 1" : "snow.SetHeatTransferFlag 0",
                       layered ? "snow.ConnectLayeredSnow 1 table of 2 -1.500000" : "snow.ConnectLayeredSnow 0"}));
    }
    // every step: after the radiation correction; the closing work before the standard output
    for (const char* time : {"2020-1-1 0:0", "2020-1-1 1:0"}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(r.Window(std::string("radiation.Step ") + time, 2),
                  (Log{std::string("radiation.Step ") + time, std::string("snow.Step ") + time}));
        EXPECT_LT(at(std::string("snow.Step ") + time), at(std::string("snow.FinishStep ") + time));
        EXPECT_LT(at(std::string("snow.FinishStep ") + time), at(std::string("setup.WriteStandardGrids ") + time));
    }
    // answer 3 flushes; the end flushes again
    EXPECT_EQ(r.Count("snow.FlushBuffers"), 2);
    // released before the radiation correction, deleted before it
    EXPECT_LT(at("snow.DeleteModule"), at("radiation.DeleteModule"));
    EXPECT_LT(at("~snow"), at("~radiation"));
    EXPECT_LT(at("~temperature"), at("~snow"));
}

// The new end goes to the radiation correction, then to snow, and to the set-up after both.
TEST_F(Driver, SnowModelEndsWithTheStepOnRequest) {
    DriverRun r;
    r.script.radiation = true;
    r.script.snow = true;
    auto app = r.Interrupted(4, "1");
    EXPECT_EQ(app->run(), 99);
    app->ClearMemory();
    auto at = [&](const std::string& a) {
        auto i = std::find(r.log.begin(), r.log.end(), a);
        EXPECT_NE(i, r.log.end()) << a;
        return i - r.log.begin();
    };
    EXPECT_LT(at("radiation.SetEndDate 2020-1-1 2:0"), at("snow.SetEndDate 2020-1-1 2:0"));
    EXPECT_LT(at("snow.SetEndDate 2020-1-1 2:0"), at("setup.SetEndDate 2020-1-1 2:0"));
    EXPECT_EQ(r.Count("snow.FlushBuffers"), 1);
}

TEST_F(Driver, SnowModelFailureEndsTheSetUpWithItsCode) {
    for (int code : {17, 33, 404, 408}) {
        DriverRun r;
        r.script.snow = true;
        r.script.snowError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_EQ(r.Count("create point output 1"), 0);
    }
}

// The snow model needs the soil's runoff array and state file, so it can take them only after the
// soil's second phase. Without a soil it gets no array and reads no state, but the state flag is
// set all the same.
TEST_F(Driver, SnowModelTakesRunoffArrayAndStateFileAtTheEndOfTheSetUp) {
    struct Case {
        bool unsatzone;
        bool glaciers;  // the snow model's glacier storages set the glacier outflow in the array
        int pointOutputError;
        // The calls expected in this order without a gap, starting with the runoff array.
        Log handOver;
        bool flagCleared;  // a failed initialisation writes no state block
    };
    // the soil's closing work adds its runoff to the glacier outflow only when the snow model sets it
    const Case cases[] = {
        {true, false, 0,
         {"snow.SetQg array", "unsatzone.SetGlacierOutflowBySnow 0", "snow.ReadStorageFile storage.ftz_0 3",
          "snow.SetStateFlag 1"},
         false},
        {true, true, 0,
         {"snow.SetQg array", "unsatzone.SetGlacierOutflowBySnow 1", "snow.ReadStorageFile storage.ftz_0 3",
          "snow.SetStateFlag 1"},
         false},
        {false, true, 0, {"snow.SetQg none", "snow.SetStateFlag 1"}, false},
        {true, false, 17,
         {"snow.SetQg array", "unsatzone.SetGlacierOutflowBySnow 0", "snow.ReadStorageFile storage.ftz_0 3",
          "snow.SetStateFlag 1"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unsatzone << " " << c.glaciers << " " << c.pointOutputError);
        DriverRun r;
        r.script.snow = true;
        r.script.snowGlaciers = c.glaciers;
        r.script.unsatzone = c.unsatzone;
        r.script.pointOutputError = c.pointOutputError;
        // the program releases the objects after a failed set-up as after a run
        auto app = std::make_unique<ModellApplication>(std::make_unique<FakeFactory>(r.log, r.script));
        app->SetConsoleInput(&r.answers);
        std::vector<char*> argv;
        for (std::string& a : r.args) argv.push_back(a.data());
        // -1 stands for a set-up that succeeds.
        EXPECT_MODEL_ERROR(app->init(*r.cs.ds, static_cast<int>(argv.size()), argv.data(), 1),
                           c.pointOutputError ? c.pointOutputError : -1);
        app->ClearMemory();
        EXPECT_EQ(r.Window(c.handOver[0], c.handOver.size()), c.handOver);
        // after the soil model's runoff arrays exist, before the point output
        auto at = [&](const std::string& a) {
            auto i = std::find(r.log.begin(), r.log.end(), a);
            EXPECT_NE(i, r.log.end()) << a;
            return i - r.log.begin();
        };
        if (c.unsatzone) {
            EXPECT_LT(at("unsatzone.InitTracerStatistics 0"), at(c.handOver[0]));
        }
        const auto pointOutput = std::find_if(r.log.begin(), r.log.end(), [](const std::string& e) {
            return e.rfind("create point output", 0) == 0;
        });
        EXPECT_LT(at("snow.SetStateFlag 1"), pointOutput - r.log.begin());
        // After a failure the flag is cleared before the release, since the release is what would
        // write the state block.
        EXPECT_EQ(r.Count("snow.SetStateFlag 0"), c.flagCleared ? 1 : 0);
        if (c.flagCleared) {
            EXPECT_LT(at("snow.SetStateFlag 0"), at("snow.DeleteModule"));
        }
    }
}

// Most later parts ask the soil for something: zones, read control, runoff arrays. The test reads
// these through the application as they do, and checks that the soil comes early in the set-up.
TEST_F(Driver, UnsaturatedZoneHasItsPlacesInSetUpAndCleanUp) {
    DriverRun r;
    r.script.snow = true;
    r.script.unsatzone = true;
    auto app = r.Init();
    // after the substeps with their count and the decomposition's river-link lists, before the
    // dump options reach the snow model
    EXPECT_EQ(r.Window("setup.GetSoilSurfaceGroundwaterSubsteps", 3),
              (Log{"setup.GetSoilSurfaceGroundwaterSubsteps", "setup.GetRiverLinkLists", "create unsatzone 4 links 1 1 2"}));
    auto at = [&](const std::string& a) {
        auto i = std::find(r.log.begin(), r.log.end(), a);
        EXPECT_NE(i, r.log.end()) << a;
        return i - r.log.begin();
    };
    EXPECT_LT(at("create unsatzone 4 links 1 1 2"), at("snow.ReadLakeModelSection [lake_model]"));
    // its floating-point flag, ranked zones and readgrid value for the models that follow it
    auto* soil = static_cast<FakeUnsatzone*>(app->GetUnsaturatedZoneObject());
    ASSERT_NE(soil, nullptr);
    EXPECT_EQ(app->UnsaturatedZoneFpeFlag(), &soil->flag);
    const auto zones = app->UnsaturatedZoneRankedZones();
    EXPECT_EQ(zones.count, 2);
    EXPECT_EQ(zones.largestCode, 9);
    EXPECT_EQ(zones.records[2].zonenwert, 9);
    EXPECT_EQ(zones.codeTable[9], 2);
    EXPECT_EQ(app->UnsaturatedZoneReadgrid(), 3);
    // connected right after the dump options are read, its second phase without groundwater
    EXPECT_LT(at("create unsatzone 4 links 1 1 2"), at("unsatzone.ConnectInfiltrationInput 0"));
    EXPECT_LT(at("unsatzone.ConnectInfiltrationInput 0"), at("unsatzone.SetDumpOptions 0 0"));
    EXPECT_LT(at("unsatzone.SetDumpOptions 0 0"), at("snow.ReadLakeModelSection [lake_model]"));
    EXPECT_LT(at("unsatzone.SetGroundwaterActive 0"), at("unsatzone.InitTracerStatistics 0"));
    EXPECT_EQ(r.Count("unsatzone.InitTracerStatistics 0"), 1);
    app->ClearMemory();
    app.reset();
    // released before the snow model (its block follows the soil's in the state file), deleted before it;
    // the set-up completed, so its end of run saves its state
    EXPECT_EQ(r.Count("unsatzone.Finalize 1 0"), 1);
    EXPECT_LT(at("unsatzone.Finalize 1 0"), at("unsatzone.DeleteModule"));
    EXPECT_LT(at("unsatzone.DeleteModule"), at("snow.DeleteModule"));
    EXPECT_LT(at("~unsatzone"), at("~snow"));
    // the soil wrote its block: the snow model appends its own instead of beginning the file anew
    EXPECT_LT(at("unsatzone.Finalize 1 0"), at("snow.SetStateFileBegun 1"));
    EXPECT_LT(at("snow.SetStateFileBegun 1"), at("snow.DeleteModule"));
    // Finalize releases the soil, so a second call from the driver would show here as 2.
    EXPECT_EQ(r.Count("unsatzone.DeleteModule"), 1);
}

// The soil's step has three parts that enclose the work of others: its start precedes the real
// evapotranspiration, its sub-steps alternate with those of evapotranspiration, and its end comes
// after snow has finished.
TEST_F(Driver, UnsaturatedZoneStepsBetweenSnowAndTheStandardOutput) {
    for (const char* answer : {"3", "1"}) {
        SCOPED_TRACE(std::string("answer ") + answer);
        DriverRun r;
        r.script.snow = true;
        r.script.evapotranspiration = 1;
        r.script.irrigation = 1;
        r.script.unsatzone = true;
        auto app = r.Interrupted(4, answer);
        // This answer is only checked for the moved end; the order of the calls is checked with
        // the other one, which runs all steps.
        if (std::string(answer) == "1") {
            // the run ends with the step: its end date too, so its end-of-run output is written
            EXPECT_EQ(app->run(), 99);
            EXPECT_EQ(r.Count("unsatzone.SetEndDate 2020-1-1 2:0"), 1);
            continue;
        }
        EXPECT_EQ(app->run(), 0);
        app->ClearMemory();
        app.reset();
        auto before = [&](const std::string& a, const std::string& b) {
            auto ia = std::find(r.log.begin(), r.log.end(), a), ib = std::find(r.log.begin(), r.log.end(), b);
            EXPECT_NE(ia, r.log.end()) << a;
            EXPECT_NE(ib, r.log.end()) << b;
            EXPECT_LT(ia - r.log.begin(), ib - r.log.begin()) << a << " before " << b;
        };
        // irrigation takes its total runoff
        EXPECT_EQ(r.Count("irr.SetQg array"), 1);
        for (const std::string time : {"2020-1-1 0:0", "2020-1-1 1:0"}) {
            SCOPED_TRACE(time);
            // its start after snow, before real evapotranspiration; its sub-steps each before
            // evapotranspiration's; its closing work after snow's, before the standard output
            before("snow.Step " + time, "unsatzone.StartStep " + time);
            Log expected{"unsatzone.StartStep " + time, "etp.StartRealEvapotranspiration " + time};
            // Two opening calls and three calls for each of the four sub-steps make the 14 entries
            // compared.
            for (int k = 1; k <= 4; ++k)
                for (const std::string& e : {"unsatzone.Substep " + time, std::string("etp.Substep"),
                                             "point.RecordStep " + time + " 1 " + std::to_string(k)})
                    expected.push_back(e);
            EXPECT_EQ(r.Window("unsatzone.StartStep " + time, 14), expected);
            EXPECT_EQ(r.Window("snow.FinishStep " + time, 3),
                      (Log{"snow.FinishStep " + time, "unsatzone.ComputeMaxPumping", "unsatzone.FinishStep " + time}));
            before("unsatzone.FinishStep " + time, "setup.WriteStandardGrids " + time);
            EXPECT_EQ(r.Count("unsatzone.Substep " + time), 4);
        }
        // the pumpable groundwater once after the construction and after every step
        const auto steps = std::count_if(r.log.begin(), r.log.end(), [](const std::string& l) {
            return l.rfind("unsatzone.FinishStep ", 0) == 0;
        });
        // The pumpable amount has to be known before the first step, hence one more than the
        // number of steps.
        EXPECT_EQ(r.Count("unsatzone.ComputeMaxPumping"), steps + 1);
        before("unsatzone.ComputeMaxPumping", "unsatzone.StartStep 2020-1-1 0:0");
        // answer 3 flushes, the end again: after irrigation each time
        EXPECT_EQ(r.Count("unsatzone.FlushBuffers"), 2);
        before("irr.FlushStatistics", "unsatzone.FlushBuffers");
        before("unsatzone.FlushBuffers", "unsatzone.DeleteModule");
    }
}

// The surface routing takes the soil's runoff array and zone constants, and tells the soil to pass
// by its own linear storages. The hand-over has to wait for the soil's second phase, since only
// then are the arrays ready.
TEST_F(Driver, SurfaceRoutingFollowsTheSoilAndTakesItsRunoff) {
    DriverRun r;
    r.script.snow = true;
    r.script.unsatzone = true;
    r.script.evapotranspiration = 1;
    r.script.surfaceRouting = 6;
    r.args.push_back("-dumpmode:5");
    r.script.records = 2;
    auto app = r.Init();
    auto at = [&](const std::string& a) {
        auto i = std::find(r.log.begin(), r.log.end(), a);
        EXPECT_NE(i, r.log.end()) << a;
        return i - r.log.begin();
    };
    // created with the substep count once the dump options are known, before irrigation
    EXPECT_EQ(r.Window("create surfrout 4", 2), (Log{"create surfrout 4", "surfrout.SetDumpOptions 10 5"}));
    EXPECT_LT(at("snow.SetDumpOptions 100 5"), at("create surfrout 4"));
    // its tracers and zones after the soil's, then the flag; then the soil's hand-overs
    EXPECT_EQ(r.Window("unsatzone.InitTracerStatistics 0", 3),
              (Log{"unsatzone.InitTracerStatistics 0", "surfrout.InitTracerStatistics 0", "surfrout.SetStateFlag 1"}));
    // One value per entry of the soil's zone table: entry 0 and two zones give 0,60,120 and
    // 0,600,1200.
    EXPECT_EQ(r.Window("surfrout.SetQBb array", 5),
              (Log{"surfrout.SetQBb array", "surfrout.SetKelsqd 0,60,120", "surfrout.SetKelsqi 0,600,1200",
                   "surfrout.ReadStorageFile storage.ftz_0 3", "unsatzone.SetLinearStorageBypass 1"}));
    EXPECT_LT(at("surfrout.SetStateFlag 1"), at("surfrout.SetQBb array"));
    // The surface routing's flag is the last in the list here, as neither irrigation nor
    // groundwater nor interception takes part.
    EXPECT_EQ(app->FloatingPointFlags().back(), &static_cast<FakeSurfaceRouting*>(app->GetSurfaceRoutingObject())->flag);
    EXPECT_EQ(app->run(), 0);
    // each of its step's parts right after the soil's
    for (const std::string time : {"2020-1-1 0:0", "2020-1-1 1:0"}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(r.Window("unsatzone.StartStep " + time, 2),
                  (Log{"unsatzone.StartStep " + time, "surfrout.StartStep " + time}));
        EXPECT_EQ(r.Window("unsatzone.Substep " + time, 3),
                  (Log{"unsatzone.Substep " + time, "surfrout.Substep " + time, "etp.Substep"}));
        EXPECT_EQ(r.Count("surfrout.Substep " + time), 4);
        EXPECT_EQ(r.Window("unsatzone.FinishStep " + time, 2),
                  (Log{"unsatzone.FinishStep " + time, "surfrout.FinishStep " + time}));
    }
    app->ClearMemory();
    app.reset();
    // its block after the soil's (appended), the snow's after both; deleted before the soil
    EXPECT_EQ(r.Window("unsatzone.FlushBuffers", 2), (Log{"unsatzone.FlushBuffers", "surfrout.FlushBuffers"}));
    // The soil begins the state file and releases itself; the routing then appends, which the
    // second 1 shows.
    EXPECT_EQ(r.Window("unsatzone.Finalize 1 0", 3),
              (Log{"unsatzone.Finalize 1 0", "unsatzone.DeleteModule", "surfrout.Finalize 1 1"}));
    EXPECT_LT(at("surfrout.Finalize 1 1"), at("snow.SetStateFileBegun 1"));
    EXPECT_LT(at("~surfrout"), at("~unsatzone"));
}

// Switched off, the routing still gets its tracer call and its end of run, but takes no runoff,
// and the soil keeps its own storages.
TEST_F(Driver, SurfaceRoutingOffFailingOrWithoutSoil) {
    {
        // off: no hand-overs, the soil keeps its own storages
        DriverRun r;
        r.script.unsatzone = true;
        r.script.surfaceRouting = 0;
        r.Whole();
        EXPECT_EQ(r.Count("surfrout.InitTracerStatistics 0"), 1);
        EXPECT_EQ(r.Count("surfrout.SetQBb array"), 0);
        EXPECT_EQ(r.Count("unsatzone.SetLinearStorageBypass 1"), 0);
        EXPECT_EQ(r.Count("surfrout.Finalize 1 1"), 1);
    }
    // A failure of the construction and one of the tracer set-up have to end the set-up alike,
    // before the point output is made.
    for (auto [construction, tracers] : {std::pair<int, int>{10, 0}, {2, 0}, {0, 61}}) {
        SCOPED_TRACE(std::to_string(construction) + " " + std::to_string(tracers));
        DriverRun r;
        r.script.unsatzone = true;
        r.script.surfaceRouting = 6;
        r.script.surfaceRoutingError = construction;
        r.script.surfaceRoutingTracerError = tracers;
        EXPECT_MODEL_ERROR(r.Init(), construction ? construction : tracers);
        EXPECT_EQ(r.Count("create point output 4"), 0);
    }
    {
        // a failed set-up: its end of run saves nothing
        DriverRun r;
        r.script.unsatzone = true;
        r.script.surfaceRouting = 6;
        r.script.pointOutputError = 5;
        auto app = std::make_unique<ModellApplication>(std::make_unique<FakeFactory>(r.log, r.script));
        std::vector<char*> argv;
        for (auto& a : r.args) argv.push_back(a.data());
        EXPECT_MODEL_ERROR(app->init(*r.cs.ds, static_cast<int>(argv.size()), argv.data(), 1), 5);
        app->ClearMemory();
        // Save is 0 after a failed set-up. The soil then reports that it wrote nothing, so append
        // is 0 as well.
        EXPECT_EQ(r.Count("surfrout.Finalize 0 0"), 1);
    }
}

// Without a soil the application answers the questions about it with null or 0, which the later
// parts have to be able to take.
TEST_F(Driver, UnsaturatedZoneAbsentOrFailing) {
    {
        DriverRun r;
        auto app = r.Init();
        EXPECT_EQ(app->UnsaturatedZoneFpeFlag(), nullptr);
        EXPECT_EQ(app->UnsaturatedZoneRankedZones().records, nullptr);
        EXPECT_EQ(app->UnsaturatedZoneReadgrid(), 0);
    }
    for (int code : {10, 13, 91, 215}) {
        DriverRun r;
        r.script.unsatzone = true;
        r.script.unsatzoneError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_EQ(r.Count("create point output 4"), 0);
    }
    // a failing second phase ends the set-up with its code
    for (int code : {6, 12, 13, 61}) {
        DriverRun r;
        r.script.unsatzone = true;
        // Here the object exists and its second phase fails, while in the loop before it is not
        // created at all.
        r.script.unsatzoneSecondPhaseError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_EQ(r.Count("create point output 4"), 0);
    }
}

// Without a snow model evapotranspiration still gets the hand-overs, with no storage and method 0,
// so it need not ask whether there is one.
TEST_F(Driver, EvapotranspirationHasItsPlacesInSetUpStepEndAndCleanUp) {
    DriverRun r;
    r.script.radiation = true;
    r.script.evapotranspiration = 1;
    auto app = r.Interrupted(4, "1");
    const auto flags = app->FloatingPointFlags();
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[1], app->GetEvapotranspirationObject()->FpeFlagAddress());
    EXPECT_EQ(app->run(), 99);
    app->ClearMemory();
    app.reset();
    auto before = [&](const std::string& a, const std::string& b) {
        auto ia = std::find(r.log.begin(), r.log.end(), a), ib = std::find(r.log.begin(), r.log.end(), b);
        EXPECT_NE(ia, r.log.end()) << a;
        EXPECT_NE(ib, r.log.end()) << b;
        EXPECT_LT(ia - r.log.begin(), ib - r.log.begin()) << a << " before " << b;
    };
    // created after the radiation correction, which hands it its factor grid; without a snow model
    // no solid storage and snow method 0; the lake section; the substep count
    EXPECT_EQ(r.Window("create etp", 4), (Log{"create etp", "etp.SetRadiationCorrection none",
                                              "etp.SetSnowStorageSolid none", "etp.SetSnowMethod 0"}));
    before("create radiation", "create etp");
    before("etp.SetSnowMethod 0", "setup.GetSoilSurfaceGroundwaterSubsteps");
    before("setup.GetSoilSurfaceGroundwaterSubsteps", "etp.InitLakeModel [lake_model]");
    before("etp.InitLakeModel [lake_model]", "etp.SetSubStepCount 4");
    before("etp.SetSubStepCount 4", "create point output 4");
    // the land use of the step takes its time step
    EXPECT_EQ(r.Count("setup.UpdateActualParameters 60"), 3);
    EXPECT_EQ(r.Count("setup.UpdateActualParameters 1440"), 0);
    // a step: potentials after the radiation correction, snow evaporation, the real
    // evapotranspiration opened before the substeps and closed before the set-up's output
    EXPECT_EQ(r.Window("radiation.Step 2020-1-1 1:0", 4),
              (Log{"radiation.Step 2020-1-1 1:0", "etp.PotentialEvapotranspiration 2020-1-1 1:0",
                   "etp.SnowEvaporation 2020-1-1 1:0", "etp.StartRealEvapotranspiration 2020-1-1 1:0"}));
    EXPECT_EQ(r.Window("etp.StartRealEvapotranspiration 2020-1-1 1:0", 3),
              (Log{"etp.StartRealEvapotranspiration 2020-1-1 1:0", "etp.Substep", "point.RecordStep 2020-1-1 1:0 1 1"}));
    EXPECT_EQ(r.Window("point.RecordStep 2020-1-1 1:0 1 4", 3),
              (Log{"point.RecordStep 2020-1-1 1:0 1 4", "etp.FinishRealEvapotranspiration 2020-1-1 1:0",
                   "setup.WriteStandardGrids 2020-1-1 1:0"}));
    // Three steps of four sub-steps.
    EXPECT_EQ(r.Count("etp.Substep"), 12);
    // ended with the step after the radiation correction, flushed after the inputs, released
    // before the radiation correction and deleted before it
    before("radiation.SetEndDate 2020-1-1 2:0", "etp.SetEndDate 2020-1-1 2:0");
    before("etp.SetEndDate 2020-1-1 2:0", "setup.SetEndDate 2020-1-1 2:0");
    before("precipitation.FlushStatistics", "etp.FlushStatistics");
    before("etp.FlushStatistics", "point.FlushFiles");
    before("etp.DeleteModule", "radiation.DeleteModule");
    before("~temperature", "~etp");
    before("~etp", "~radiation");
}

// Method 0 means the object exists but sets no time step, so the land-use parameters keep the 1440
// minutes.
TEST_F(Driver, SwitchedOffEvapotranspirationLeavesTheLandUseADayAndFailuresEndTheSetUp) {
    {
        DriverRun r;
        r.script.evapotranspiration = 0;
        EXPECT_EQ(r.Whole(), 0);
        EXPECT_EQ(r.Count("setup.UpdateActualParameters 60"), 0);
        EXPECT_GT(r.Count("setup.UpdateActualParameters 1440"), 0);
    }
    for (int code : {10, 17, 33, 44, 45, 46}) {
        DriverRun r;
        r.script.evapotranspiration = 1;
        r.script.evapotranspirationError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
    }
}

// Irrigation stands between the potential evapotranspiration, which it follows, and snow
// evaporation. Its partners are missing in this run, and it still gets each hand-over with "none",
// tracer statistics first.
TEST_F(Driver, IrrigationHasItsPlacesInSetUpStepEndAndCleanUp) {
    DriverRun r;
    r.script.snow = true;
    r.script.evapotranspiration = 1;
    r.script.irrigation = 1;
    r.script.tracerCount = 2;
    auto app = r.Interrupted(4, "1");
    const auto flags = app->FloatingPointFlags();
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), app->GetIrrigationObject()->FpeFlagAddress());
    EXPECT_EQ(app->run(), 99);
    app->ClearMemory();
    app.reset();
    auto before = [&](const std::string& a, const std::string& b) {
        auto ia = std::find(r.log.begin(), r.log.end(), a), ib = std::find(r.log.begin(), r.log.end(), b);
        EXPECT_NE(ia, r.log.end()) << a;
        EXPECT_NE(ib, r.log.end()) << b;
        EXPECT_LT(ia - r.log.begin(), ib - r.log.begin()) << a << " before " << b;
    };
    // created after the lake sections, its tracer statistics first, then
    // the hand-overs of the partners that do not exist yet, before the point output
    before("etp.InitLakeModel [lake_model]", "create irr");
    before("create irr", "etp.SetSubStepCount 4");
    before("etp.SetSubStepCount 4", "irr.InitTracerStatistics 2 links");
    EXPECT_EQ(r.Window("irr.SetRiverExchangeRecords none", 6),
              (Log{"irr.SetRiverExchangeRecords none", "irr.SetQg none", "irr.ConnectTracerStorage",
                   "irr.SetMaxIrrigation none", "irr.SetRoutingTargets none", "irr.SetReleaseArray none"}));
    before("irr.InitTracerStatistics 2 links", "irr.SetRiverExchangeRecords none");
    before("irr.SetReleaseArray none", "create point output 4");
    // a step: after the potentials, before snow evaporation and snow
    EXPECT_EQ(r.Window("etp.PotentialEvapotranspiration 2020-1-1 1:0", 3),
              (Log{"etp.PotentialEvapotranspiration 2020-1-1 1:0", "irr.Step 2020-1-1 1:0",
                   "etp.SnowEvaporation 2020-1-1 1:0"}));
    // The step in which the end was moved is still computed in full.
    EXPECT_EQ(r.Count("irr.Step 2020-1-1 2:0"), 1);
    // ended after snow, flushed after snow, tracer statistics released before the release, which
    // comes before snow's; deleted before snow
    before("snow.SetEndDate 2020-1-1 2:0", "irr.SetEndDate 2020-1-1 2:0");
    before("irr.SetEndDate 2020-1-1 2:0", "setup.SetEndDate 2020-1-1 2:0");
    before("snow.FlushBuffers", "irr.FlushStatistics");
    before("irr.FlushStatistics", "point.FlushFiles");
    before("irr.ReleaseTracerStatistics", "irr.DeleteModule");
    before("irr.DeleteModule", "snow.DeleteModule");
    before("~irr", "~snow");
}

// With a soil model the routing takes its zones, 2 with largest code 9, and its read control 3. It
// is created after the soil's second phase and before irrigation takes the arrays of the routing.
TEST_F(Driver, ChannelRoutingHasItsPlacesInSetUpAndCleanUp) {
    DriverRun r;
    r.script.unsatzone = true;
    r.script.irrigation = 1;
    r.script.routing = 2;
    auto app = r.Init();
    auto at = [&](const std::string& a) {
        auto i = std::find(r.log.begin(), r.log.end(), a);
        EXPECT_NE(i, r.log.end()) << a;
        return i - r.log.begin();
    };
    // after the tracers of the unsaturated zone, with its ranked zones and read-state value; its lakes
    // right away; before the irrigation's hand-overs and the point output
    const std::string created = "create routing zones 2 9 9 code index 2 readgrid 3 start 2020-1-1 0:0";
    EXPECT_EQ(r.Window(created, 2), (Log{created, "routing.InitLakes"}));
    EXPECT_LT(at("unsatzone.InitTracerStatistics 0"), at(created));
    EXPECT_LT(at("routing.InitLakes"), at("irr.SetRiverExchangeRecords none"));
    EXPECT_LT(at("routing.InitLakes"), at("create point output 4"));
    const auto flags = app->FloatingPointFlags();
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), app->GetChannelRoutingObject()->FpeFlagAddress());
    // its reservoirs, once the point output exists, for the data assimilation
    EXPECT_LT(at("create point output 4"), at("routing.CollectReservoirs"));
    ASSERT_EQ(app->GetReservoirs().size(), 1u);
    // Compared by address: the list has to hold the routing's own reservoir and not a copy, so
    // that a change made through it reaches the routing.
    EXPECT_EQ(app->GetReservoirs()[0], &static_cast<FakeRouting*>(app->GetChannelRoutingObject())->reservoir);
    // its state block read with the soil's state file and read control, once the river records are bound
    EXPECT_EQ(r.Window("routing.SetRiverflowTable", 3),
              (Log{"routing.SetRiverflowTable", "routing.ReadStorageFile storage.ftz_0 3", "routing.SetStateFlag 1"}));
    // Set after the set-up and before the clean-up, which is when the driver asks whether the
    // routing wrote its block.
    static_cast<FakeRouting*>(app->GetChannelRoutingObject())->writesBlock = true;
    app->ClearMemory();
    // The pointers lead into the routing, which ClearMemory destroys, so the list has to be
    // emptied with it.
    EXPECT_TRUE(app->GetReservoirs().empty());
    app.reset();
    // released first of the final states (its block begins the state file), deleted after the
    // substance-transport settings and before the irrigation
    EXPECT_LT(at("irr.FlushStatistics"), at("routing.DeleteModule"));
    // the soil appends its block to the routing's
    EXPECT_LT(at("routing.DeleteModule"), at("unsatzone.Finalize 1 1"));
    EXPECT_EQ(r.Count("routing.DeleteModule"), 1);
    EXPECT_LT(at("~tracers"), at("~routing"));
    EXPECT_LT(at("~routing"), at("~irr"));
    EXPECT_LT(at("~routing"), at("~unsatzone"));
}

// Without soil zones the set-up's single zone with code 5 is used and the read control is 0. In
// routing-only mode a soil is offered on purpose, and the same entry shows that the driver did not
// take it.
TEST_F(Driver, ChannelRoutingTakesTheSetUpsZonesWithoutTheSoilAndInRoutingOnlyMode) {
    for (bool routingOnly : {false, true}) {
        SCOPED_TRACE(routingOnly);
        DriverRun r;
        // routing-only mode passes the soil by even where there is one
        r.script.unsatzone = routingOnly;
        r.script.routing = 1;
        if (routingOnly) r.args.push_back("-mode:routing");
        auto app = r.Init();
        EXPECT_EQ(r.Count("create routing zones 1 5 5 code index 1 readgrid 0 start 2020-1-1 0:0"), 1);
        EXPECT_EQ(r.Count("routing.InitLakes"), 1);
    }
    // a failing routing model ends the set-up with its code
    for (int code : {17, 38, 41, 103}) {
        DriverRun r;
        r.script.routing = 1;
        r.script.routingError = code;
        // No lakes are set up after a failure, since there is no routing object to do it.
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_EQ(r.Count("routing.InitLakes"), 0);
        EXPECT_EQ(r.Count("create point output 4"), 0);
    }
}

// Code 60 comes from taking over the routing's arrays, long after the creation. The routing
// targets would be the next hand-over, so their absence shows that the set-up ended right there.
TEST_F(Driver, IrrigationFailuresEndTheSetUpWithTheirCodes) {
    struct Case {
        int create, routing;
    };
    for (const Case c : {Case{33, 0}, Case{17, 0}, Case{11, 0}, Case{81, 0}, Case{0, 60}}) {
        DriverRun r;
        r.script.irrigation = 1;
        r.script.irrigationError = c.create;
        r.script.irrigationRoutingError = c.routing;
        EXPECT_MODEL_ERROR(r.Init(), c.create ? c.create : c.routing);
        EXPECT_EQ(r.Count("create point output 4"), 0);
        EXPECT_EQ(r.Count("irr.SetRoutingTargets none"), 0);
    }
}

// With groundwater the soil gives up its own baseflow. That has to be decided before the soil's
// second phase, so groundwater is set up completely before it, and only the river records and the
// runoff array follow afterwards.
TEST_F(Driver, GroundwaterHasItsPlacesInSetUpStepsAndCleanUp) {
    DriverRun r;
    r.script.snow = true;
    r.script.unsatzone = true;
    r.script.evapotranspiration = 1;
    r.script.irrigation = 1;
    r.script.groundwater = 2;
    r.script.tracerCount = 3;
    auto app = r.Interrupted(4, "1");
    const auto flags = app->FloatingPointFlags();
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), app->GetGroundwaterObject()->FpeFlagAddress());
    EXPECT_EQ(app->run(), 99);
    app->ClearMemory();
    app.reset();
    auto before = [&](const std::string& a, const std::string& b) {
        auto ia = std::find(r.log.begin(), r.log.end(), a), ib = std::find(r.log.begin(), r.log.end(), b);
        EXPECT_NE(ia, r.log.end()) << a;
        EXPECT_NE(ib, r.log.end()) << b;
        EXPECT_LT(ia - r.log.begin(), ib - r.log.begin()) << a << " before " << b;
    };
    // after irrigation with the soil's zones and the sub-step count; the soil leaves its baseflow to it
    // and binds its top layer's tracer grids after its tracer set-up
    EXPECT_EQ(r.Window("create gw zones 2", 2), (Log{"create gw zones 2", "gw.SetSubStepCount 4"}));
    before("create irr", "create gw zones 2");
    EXPECT_EQ(r.Count("unsatzone.SetGroundwaterActive 1"), 1);
    EXPECT_EQ(r.Count("unsatzone.SetGroundwaterActive 0"), 0);
    before("gw.SetSubStepCount 4", "unsatzone.SetGroundwaterActive 1");
    before("irr.InitTracerStatistics 3 links", "gw.InitTracerStatistics 3 links");
    before("gw.InitTracerStatistics 3 links", "gw.SetStateFlag 1");
    before("gw.SetStateFlag 1", "unsatzone.InitTracerStatistics 3");
    before("unsatzone.InitTracerStatistics 3", "gw.SetRiverExchangeRecords none");
    before("gw.SetRiverExchangeRecords none", "gw.SetQg array");
    before("gw.SetQg array", "create point output 4");
    // a step: started after real evapotranspiration, a sub-step after the soil's and
    // evapotranspiration's, its output after real evapotranspiration ends
    before("etp.StartRealEvapotranspiration 2020-1-1 1:0", "gw.StartStep 2020-1-1 1:0");
    // Within a sub-step the order is soil, evapotranspiration, groundwater, point output, so what
    // is recorded belongs to one and the same sub-step.
    EXPECT_EQ(r.Window("unsatzone.Substep 2020-1-1 1:0", 4),
              (Log{"unsatzone.Substep 2020-1-1 1:0", "etp.Substep", "gw.Substep", "point.RecordStep 2020-1-1 1:0 1 1"}));
    // Ties the sub-steps to the number of steps begun, whatever the run's length.
    EXPECT_EQ(r.Count("gw.Substep"), 4 * static_cast<int>(r.Starting("gw.StartStep ").size()));
    EXPECT_EQ(r.Starting("gw.StartStep ").size(), r.Starting("gw.WriteOutput ").size());
    EXPECT_EQ(r.Window("etp.FinishRealEvapotranspiration 2020-1-1 1:0", 2),
              (Log{"etp.FinishRealEvapotranspiration 2020-1-1 1:0", "gw.WriteOutput 2020-1-1 1:0"}));
    // ended, flushed after the soil, tracers released, then released and deleted
    before("unsatzone.SetEndDate 2020-1-1 2:0", "gw.SetEndDate 2020-1-1 2:0");
    before("unsatzone.FlushBuffers", "gw.FlushBuffers");
    before("gw.FlushBuffers", "point.FlushFiles");
    before("irr.ReleaseTracerStatistics", "gw.ReleaseTracerStatistics");
    before("gw.ReleaseTracerStatistics", "gw.DeleteModule");
    before("gw.DeleteModule", "~gw");
    before("~gw", "~irr");
    // The flag is taken back only after a failed set-up.
    EXPECT_EQ(r.Count("gw.SetStateFlag 0"), 0);
}

// Groundwater that is switched off counts as none for the soil, which then keeps its baseflow. A
// failure, in the creation or in the tracer set-up, comes before the soil's second phase, so that
// entry must be missing.
TEST_F(Driver, GroundwaterOffLeavesTheSoilItsOwnBaseflowAndFailuresEndTheSetUp) {
    {
        DriverRun r;
        r.script.unsatzone = true;
        r.script.groundwater = 0;
        auto app = r.Init();
        EXPECT_EQ(r.Count("unsatzone.SetGroundwaterActive 0"), 1);
    }
    struct Case {
        int create, tracers;
    };
    for (const Case c : {Case{17, 0}, Case{8, 0}, Case{103, 0}, Case{0, 12}}) {
        DriverRun r;
        r.script.unsatzone = true;
        r.script.groundwater = 1;
        r.script.groundwaterError = c.create;
        r.script.groundwaterTracerError = c.tracers;
        EXPECT_MODEL_ERROR(r.Init(), c.create ? c.create : c.tracers);
        EXPECT_EQ(r.Count("unsatzone.InitTracerStatistics 0"), 0);
        EXPECT_EQ(r.Count("create point output 4"), 0);
    }
    // a set-up that failed after the groundwater's: its release writes no control-point lines
    DriverRun r;
    r.script.groundwater = 1;
    r.script.pointOutputError = 9;
    // Built without Init so that it outlives the failed set-up; the clean-up afterwards is what
    // this part checks.
    auto app = std::make_unique<ModellApplication>(std::make_unique<FakeFactory>(r.log, r.script));
    std::vector<char*> argv;
    for (std::string& a : r.args) argv.push_back(a.data());
    EXPECT_MODEL_ERROR(app->init(*r.cs.ds, static_cast<int>(argv.size()), argv.data(), 1), 9);
    app->ClearMemory();
    EXPECT_EQ(r.Window("gw.SetStateFlag 0", 1), (Log{"gw.SetStateFlag 0"}));
    // Without a check for a missing entry: it would give the log's length, and the comparisons
    // with it on the left would fail.
    auto at = [&](const std::string& a) { return std::find(r.log.begin(), r.log.end(), a) - r.log.begin(); };
    EXPECT_LT(at("gw.SetStateFlag 1"), at("gw.SetStateFlag 0"));
    EXPECT_LT(at("gw.SetStateFlag 0"), at("gw.DeleteModule"));
}

// Read from the closed diagnostics file and not from the console, which shows that the message
// also reaches the file.
TEST_F(Driver, RadiationCorrectionFailureEndsTheSetUpWithItsCode) {
    for (int code : {12, 17, 33}) {
        DriverRun r;
        r.script.radiation = true;
        r.script.radiationError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_NE(r.cs.CloseAndRead().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    }
}

// ---- synchronisation with an external program ---------------------------------------------------

namespace {

// Without a slash rfind gives the largest value, which wraps to 0 when 1 is added, so the whole
// text comes back.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Records the synchronisation calls and the sleeps between two polls instead of sleeping.
struct SyncApp : ModellApplication {
    using ModellApplication::ModellApplication;
    // Has to be set before run, since the overridden calls write to it without a check. Start does
    // it; a test that uses Init sets it itself.
    Log* log = nullptr;
    std::vector<std::pair<int, int>> sleeps;
    // Called after the sleep is recorded, with numbers from 1 that run on over all waits of the
    // run. Tests use it to put the awaited file in place or to raise a signal at a known poll.
    std::function<void(std::size_t)> onPoll;  // called with the poll number
    // Records the call and then does the real work, so that the waiting itself is tested; only the
    // sleep in between is replaced.
    int WaitForFile(const std::string& f, int ms) override {
        log->push_back("app.WaitForFile " + BaseName(f) + " " + std::to_string(ms));
        return ModellApplication::WaitForFile(f, ms);
    }
    void WriteSemaphoreFile(const std::string& t, const std::string& c) override {
        log->push_back("app.WriteSemaphoreFile " + BaseName(t) + " " + c);
        ModellApplication::WriteSemaphoreFile(t, c);
    }
    bool realSleep = false;
    // Without realSleep the wait loop turns as fast as it can, so a test has to make sure that the
    // file appears, or the loop would not end.
    void PollSleep(int s, int ms) override {
        sleeps.emplace_back(s, ms);
        if (realSleep) ModellApplication::PollSleep(s, ms);
        if (onPoll) onPoll(sleeps.size());
    }
};

// A run coupled through two files in the scratch directory, by default hourly with two steps. The
// pointer app does not own the application; it is valid only as long as the object returned by
// Start.
struct SyncRun : DriverRun {
    SyncApp* app = nullptr;
    explicit SyncRun(char mode = 'I', int records = 2) {
        script.coupling = true;
        script.couplingMode = mode;
        script.records = records;
        script.awaited = dir.file("to_model");
        script.inform = dir.file("to_partner");
    }
    // The application is made as a SyncApp here, so the cast is sure to fit.
    std::unique_ptr<ModellApplication> Start() {
        auto a = Init<SyncApp>();
        app = static_cast<SyncApp*>(a.get());
        app->log = &log;
        InstallCtrlCHandler();
        return a;
    }
    // Every wait finds the file with this first line at once.
    void AwaitedAlwaysThere(const std::string& line) {
        // The second line carries a command that would end the run. As long as the runs go on, it
        // proves that only the first line is read.
        dir.write("to_model", line + "\nsecond line Command=Finish;\n");
        script.removeAwaited = false;
    }
    // For entries whose arguments differ from call to call, such as the dates of the exchanges.
    int CountPrefix(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

}  // namespace

// Before a step the driver waits, reads the exchanged grids and then starts the regression; after
// it, it writes the statistics first and the file for the partner last, so that the partner finds
// finished grids when it sees the file. The date of an exchange is the end of the step, 1:00 after
// the first.
TEST_F(Driver, SynchronisationWaitsBeforeAndWritesAfterEveryStepInModeI) {
    SyncRun r;
    r.script.externalGWTable = true;
    r.AwaitedAlwaysThere("Command=Continue;");
    auto app = r.Start();
    EXPECT_EQ(app->run(), 0);
    const Log first = {"temperature.GetDate",          "setup.GetSemaphoreFileName",
                       "app.WaitForFile to_model 100", "setup.ReadExternalGrids 2020-1-1 0",
                       "setup.GetExternalTimeStep",    "precipitation.RegressionFromStations"};
    EXPECT_EQ(r.Window("temperature.GetDate", first.size()), first);
    const Log after = {"point.RecordStep 2020-1-1 0:0 0 0",
                       "temperature.ReadNextStep",
                       "precipitation.ReadNextStep",
                       "temperature.GetDate",
                       "setup.WriteExchangeStatistics 2020-1-1 1 1000",
                       "setup.GetInformSemaphoreFileName",
                       "app.WriteSemaphoreFile to_partner Command=Continue;",
                       "temperature.GetDate",
                       "setup.GetSemaphoreFileName"};
    EXPECT_EQ(r.Window(after.front(), after.size()), after);
    // after the last step both files say the run is over
    const Log last = {"setup.WriteExchangeStatistics 2020-1-1 2 1111", "setup.GetInformSemaphoreFileName",
                      "app.WriteSemaphoreFile to_partner Command=Finish;",
                      "app.WriteSemaphoreFile to_partner_Done Command=Finish;"};
    EXPECT_EQ(r.Window(last.front(), last.size()), last);
    EXPECT_EQ(testsupport::ReadFile(r.dir.file("to_partner")), "Command=Finish;");
    EXPECT_EQ(testsupport::ReadFile(r.dir.file("to_partner_Done")), "Command=Finish;");
    EXPECT_NE(r.Console().find("waiting for external synchronisation file " + r.dir.file("to_model") + "...found it! "),
              std::string::npos)
        << r.Console();
}

// The 48 hourly records are two days. Daily exchange waits at 0:00 of both days and writes at the
// end of both; the other 46 steps are only added up. Waits and writes need not match: 'X' writes
// at the end but never waits.
TEST_F(Driver, SynchronisationModesDecideWhenToWaitAndWhenToWrite) {
    struct Case {
        char mode;
        int waits, writes, accumulations;
        std::vector<std::string> reads;  // ReadExternalGrids calls (dates of the waits), when checked
        std::vector<std::string> statistics;
    };
    const Case cases[] = {
        {'I', 48, 48, 0, {}, {}},
        {'H', 48, 48, 0, {}, {}},
        {'D',
         2,
         2,
         46,
         {"setup.ReadExternalGrids 2020-1-1 0", "setup.ReadExternalGrids 2020-1-2 0"},
         {"setup.WriteExchangeStatistics 2020-1-2 0 0100", "setup.WriteExchangeStatistics 2020-1-3 0 1111"}},
        {'M', 1, 1, 47, {"setup.ReadExternalGrids 2020-1-1 0"}, {"setup.WriteExchangeStatistics 2020-1-3 0 1111"}},
        {'Y', 1, 1, 47, {}, {}},
        {'X', 0, 1, 47, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode);
        SyncRun r(c.mode, 48);
        r.AwaitedAlwaysThere("Command=Continue;");
        auto app = r.Start();
        EXPECT_EQ(app->run(), 0);
        EXPECT_EQ(r.CountPrefix("app.WaitForFile"), c.waits);
        EXPECT_EQ(r.CountPrefix("setup.WriteExchangeStatistics"), c.writes);
        // The blank and the word behind the name leave out the _Done file, which is written once
        // more at the end.
        EXPECT_EQ(r.CountPrefix("app.WriteSemaphoreFile to_partner Command"), c.writes);
        EXPECT_EQ(r.Count("setup.AccumulateExchangeGrids"), c.accumulations);
        if (!c.reads.empty()) {
            Log reads;
            for (const auto& l : r.log)
                if (l.rfind("setup.ReadExternalGrids", 0) == 0) reads.push_back(l);
            EXPECT_EQ(reads, c.reads);
        }
        if (!c.statistics.empty()) {
            Log statistics;
            for (const auto& l : r.log)
                if (l.rfind("setup.WriteExchangeStatistics", 0) == 0) statistics.push_back(l);
            EXPECT_EQ(statistics, c.statistics);
        }
    }
}

// The last exchange is dated after its step whether the inputs move past their last record or keep
// its date: the end-of-day totals of the last day must not take the name of the day before's.
TEST_F(Driver, LastExchangeIsDatedAfterItsStep) {
    // The daily totals of 2 January are dated 3 January 0:00. Taken from an input that keeps its
    // last date they would say 2 January and overwrite the first day's.
    for (bool stay : {false, true}) {
        SCOPED_TRACE(stay ? "inputs keep their last date" : "inputs move on");
        SyncRun r('D', 48);
        r.script.stayAtLastDate = stay;
        r.AwaitedAlwaysThere("Command=Continue;");
        auto app = r.Start();
        EXPECT_EQ(app->run(), 0);
        std::vector<std::string> writes;
        for (const std::string& l : r.log)
            if (l.rfind("setup.WriteExchangeStatistics", 0) == 0) writes.push_back(l);
        EXPECT_EQ(writes, (std::vector<std::string>{"setup.WriteExchangeStatistics 2020-1-2 0 0100",
                                                    "setup.WriteExchangeStatistics 2020-1-3 0 1111"}));
    }
}

TEST_F(Driver, SynchronisationIsOffWithoutCouplingAndInRoutingOnlyMode) {
    for (bool routing : {false, true}) {
        SyncRun r;
        r.script.coupling = !routing;
        if (routing) r.args.push_back("-mode:routing");
        if (!routing) r.script.coupling = false;
        auto app = r.Start();
        EXPECT_EQ(app->run(), 0);
        EXPECT_EQ(r.CountPrefix("app.WaitForFile"), 0);
        EXPECT_EQ(r.CountPrefix("app.WriteSemaphoreFile"), 0);
        EXPECT_EQ(r.Count("setup.AccumulateExchangeGrids"), 0);
    }
}

// The same file is found before each of the two steps, so SaveAndContinue flushes twice. Finish
// lets the step run and then ends with 99. StopWithoutSaving takes effect before the first step,
// and the partner gets no file.
TEST_F(Driver, CommandOfTheAwaitedFile) {
    struct Case {
        const char* line;
        int result, steps, flushes;
        bool stops;
    };
    const Case cases[] = {
        {"Command=SaveAndContinue;", 0, 2, 2, false},
        {"Command=Continue;", 0, 2, 0, false},
        {"Command=ContinueLater;", 0, 2, 0, false},
        {"the partner says nothing", 0, 2, 0, false},
        {"Command=Save;", 0, 2, 0, false},
        {"Command=Finish;", 99, 1, 0, false},
        {"Command=StopWithoutSaving;", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SyncRun r;
        r.AwaitedAlwaysThere(c.line);
        auto app = r.Start();
        if (c.stops) {
            EXPECT_THROW(app->run(), StopWithoutSaving);
            EXPECT_EQ(r.CountPrefix("app.WriteSemaphoreFile"), 0);
            continue;
        }
        EXPECT_EQ(app->run(), c.result);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        EXPECT_EQ(r.Count("point.FlushFiles"), c.flushes);
        if (c.result == 99) {
            EXPECT_EQ(testsupport::ReadFile(r.dir.file("to_partner")), "Command=Finish;");
            EXPECT_EQ(testsupport::ReadFile(r.dir.file("to_partner_Done")), "Command=Finish;");
        }
    }
}

// The word is looked for behind "Command=" wherever that stands in the line, and a longer word
// counts by how it begins: ContinueLater is Continue, Finish_Now is Finish. Anything unknown, or
// blanks around the equals sign, leaves the command as it was.
TEST(Synchronisation, CommandWordOfTheFirstLine) {
    struct Case {
        const char* line;
        int current, expected;
    };
    const Case cases[] = {
        {"Command=SaveAndContinue;", 1, 3},
        {"xx Command=Continue", 3, 0},
        {"Command=ContinueLater;", 1, 0},
        {"Command=Finish;", 0, 1},
        {"Command=Finish_Now", 0, 1},
        {"Command=StopWithoutSaving;", 0, 2},
        {"Command=Save;", 3, 3},
        {"Command=", 1, 1},
        {"Command = Finish;", 0, 0},
        {"Continue", 1, 1},
        {"", 3, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(ModellApplication::CommandFromLine(c.line, c.current), c.expected) << c.line;
}

// 2500 milliseconds are split into 2 seconds and 500. The file appears during the second sleep, so
// there are two sleeps, and a third would mean that it was not looked for in between.
TEST_F(Driver, PollIntervalSleepsWholeSecondsAndTheRemainingMilliseconds) {
    SyncRun r('I', 1);
    r.script.waitInterval = 2500;
    auto app = r.Start();
    r.app->onPoll = [&](std::size_t n) {
        if (n == 2) r.dir.write("to_model", "Command=Continue;");
    };
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(r.app->sleeps, (std::vector<std::pair<int, int>>{{2, 500}, {2, 500}}));
}

// While waiting, the answer is kept and takes effect only once the file has come, unless the file
// itself gives a command. The 3 thus flushes once when the line says nothing and not at all when
// it says Continue. The menu leaves out 1, yet that answer ends the run with the step.
TEST_F(Driver, InterruptWhileWaitingAsksOnceAndKeepsTheAnswerForAfterTheWait) {
    struct Case {
        const char* answer;
        const char* fileLine;
        int result, steps, flushes;
    };
    const Case cases[] = {
        {"0", "no command", 0, 2, 0},
        {"3", "no command", 0, 2, 1},
        {"1", "no command", 99, 1, 0},
        {"3", "Command=Continue;", 0, 2, 0},  // the file's command wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.fileLine);
        SyncRun r;
        r.answers.str(c.answer);
        auto app = r.Start();
        r.app->onPoll = [&](std::size_t n) {
            if (n == 1 && r.CountPrefix("app.WaitForFile") == 1) std::raise(SIGINT);
            // The polls are numbered over both waits. The first wait ends with the file at poll 4,
            // which the reading removes, and the second one gets its file at poll 6.
            if (n == 4 || n == 6) r.dir.write("to_model", c.fileLine);
        };
        EXPECT_EQ(app->run(), c.result);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        EXPECT_EQ(r.Count("point.FlushFiles"), c.flushes);
        const std::string console = r.Console();
        const std::string menu = "Ctrl-C pressed while waiting for " + r.dir.file("to_model") +
                                 "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\n"
                                 "choose one of the above options: ";
        const std::size_t at = console.find(menu);
        ASSERT_NE(at, std::string::npos) << console;
        // The answer must not be asked for again at the polls that follow, though the wait goes
        // on.
        EXPECT_EQ(console.find(menu, at + 1), std::string::npos) << "asked once for one interrupt";
        EXPECT_TRUE(CtrlCHandlerArmed());
    }
}

// In the wait, answer 2 is an ordinary ModelError with code 98, reported by the wait and by run in
// turn. The menu between the steps uses StopWithoutSaving instead, which run does not report.
TEST_F(Driver, InterruptWhileWaitingAnsweredTwoEndsWith98) {
    SyncRun r;
    r.answers.str("2");
    auto app = r.Start();
    r.app->onPoll = [&](std::size_t n) {
        if (n == 1) std::raise(SIGINT);
    };
    EXPECT_MODEL_ERROR(app->run(), 98);
    EXPECT_NE(r.Console().find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);
    EXPECT_NE(r.Console().find("Exception in Modellapplication::run() caught!"), std::string::npos);
}

// The content goes to a temporary file in the target's directory and is renamed onto it, so that
// the partner sees either the old or the whole new file.
TEST_F(Driver, SemaphoreFileIsWrittenBesideTheTargetAndRenamedOntoIt) {
    DriverRun r;
    auto app = r.Init<SyncApp>();
    // This test uses Init and not Start, so the log has to be set by hand before the first write.
    static_cast<SyncApp*>(app.get())->log = &r.log;
    const std::string target = r.dir.file("to_partner");
    // a link planted under the old fixed name of the temporary file is never followed
    const std::string victim = r.dir.write("victim", "keep me");
    ASSERT_EQ(symlink(victim.c_str(), r.dir.file("Teval_Ryx_temporary_semaphore.file").c_str()), 0);
    // Longer than the new text: written in place without shortening, its tail would still be
    // there.
    r.dir.write("to_partner", "an older file of the partner, longer than the new one");
    app->WriteSemaphoreFile(target, "Command=Continue;");
    EXPECT_EQ(testsupport::ReadFile(target), "Command=Continue;");
    EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(r.dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 4u) << "no temporary file is left behind";  // victim, link, target, diagnostics
    struct Case {
        const char* name;
        std::string target;
        int code;
        const char* text;
    };
    std::filesystem::create_directory(r.dir.file("a_directory"));
    // The directory has content, so a rename onto it has to fail.
    r.dir.write("a_directory/x", "");
    const Case cases[] = {
        {"directory missing", r.dir.file("no/such/to_partner"), 26, "cannot create the temporary file "},
        {"target is a directory", r.dir.file("a_directory"), 27, "cannot rename the temporary file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_MODEL_ERROR(app->WriteSemaphoreFile(c.target, "x"), c.code);
        const std::string console = r.Console();
        // The console keeps the messages of the earlier case, so the search runs from the end.
        const std::size_t at = console.rfind(c.text);
        ASSERT_NE(at, std::string::npos) << console;
        EXPECT_NE(console.find(c.target, at), std::string::npos) << "the entry names the file";
    }
    entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(r.dir.path())) {
        (void)e;
        ++entries;
    }
    // One more than before, for the directory made above. A temporary file left by the failed
    // rename would make it six.
    EXPECT_EQ(entries, 5u) << "a failed rename removes its temporary file";
}

// The exchange grids are bound after the point output, so their missing entry shows that the
// set-up went no further.
TEST_F(Driver, PointOutputCreationFailureStopsTheSetUp) {
    DriverRun r;
    r.script.pointOutputError = 1008;
    EXPECT_MODEL_ERROR(r.Init(), 1008);
    EXPECT_EQ(r.Count("setup.BindExchangeGrids 200"), 0);
}

namespace {

// Starts the stand-in partner program; its exit status comes with Finish().
struct Partner {
    pid_t pid = -1;
    explicit Partner(std::vector<std::string> args) {
        args.insert(args.begin(), {"python3", std::string(TEVAL_TEST_SOURCE_DIR) + "/app/sync_partner.py"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // The spawn call needs a null pointer behind the last argument. It reports a failure by
        // its return value, and pid then becomes -1, which the test checks.
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    // whether the partner has ended (its status kept)
    bool Ended() {
        // Does not block, so it can be asked at every poll. The status is kept for Finish, which
        // could no longer get it from the system.
        if (pid < 0) return true;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            ended = true;
        }
        return pid < 0;
    }
    int Finish() {
        // Blocks until the partner ends, unless that has been noticed before. The result is -1 if
        // it never started or was ended by a signal, which no successful check can give.
        if (pid >= 0 && waitpid(pid, &status, 0) == pid) {
            pid = -1;
            ended = true;
        }
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Partner() {
        // If a test leaves early the child is stopped and waited for, so it neither runs on nor
        // remains as a dead entry.
        if (pid >= 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
    }
    int status = 0;
    bool ended = false;
};

}  // namespace

// The files are exchanged with a second process here, which also checks what it reads. Five
// commands give five waits: the third and fourth lines just go on, the second flushes once, and
// the fifth ends the run after its step. In the other case the stop comes before the second step.
TEST_F(Driver, StandInPartnerProgramPlaysTheExternalProgramThroughRealFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> commands;
        const char* end;
        int result, steps, flushes;
    };
    const Case cases[] = {
        {"a sequence ending with Finish",
         {"Continue", "SaveAndContinue", "ContinueLater", "-no command in this line", "Finish"},
         "finish",
         99,
         5,
         1},
        {"StopWithoutSaving", {"Continue", "StopWithoutSaving"}, "stop", 98, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRun r('I', 10);
        // Milliseconds, and this time really slept, so the polls are short enough for a quick
        // test.
        r.script.waitInterval = 2;
        // large enough that a file written in place would be seen half-written
        std::string content = "Command=Continue;";
        while (content.size() < (4u << 20)) content += " step done, grids written;";
        // The text is at least 4 MiB. The partner compares it with the copy in expected_content.
        r.script.informContent = content;
        const std::string expected = r.dir.write("expected_content", content);
        std::vector<std::string> args{r.dir.path(), expected, c.end};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        Partner partner(args);
        ASSERT_GE(partner.pid, 0) << "python3 could not be started";
        auto app = r.Start();
        r.app->realSleep = true;
        r.app->onPoll = [&](std::size_t) {
            // a partner that ended without leaving the file gave up: do not wait for ever
            if (partner.Ended() && !testsupport::FileExists(r.script.awaited)) throw ModelError(-1);
        };
        int result = 0;
        try {
            result = app->run();
        } catch (const StopWithoutSaving& s) {
            result = s.code;
        } catch (const ModelError& e) {
            // The -1 thrown by the poll arrives here and then shows up as a wrong result, so a
            // partner that gave up fails the test and does not hang it.
            result = e.code();
        }
        // The partner reports by its exit status; 0 means that what it read from the driver was as
        // expected.
        EXPECT_EQ(partner.Finish(), 0) << "the partner's checks";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r.Count("setup.WriteVariableGrids"), c.steps);
        EXPECT_EQ(r.Count("point.FlushFiles"), c.flushes);
    }
}

// Methods above 10 catch the precipitation before snow sees it, so they need the snow model's
// temperatures 1.5 and 0.75 to divide rain and snow, and the snow model is told to take what falls
// through. Method 0 is treated like the lower ones.
TEST_F(Driver, InterceptionRunsBeforeSnowAboveMethod10AndAfterItOtherwise) {
    struct Case {
        int method;
        bool snow;
        const char* partition;  // "": none handed
        const char* connect;
        bool first;
    };
    const Case cases[] = {
        {22, true, "interception.SetSnowPartition 1.5 0.75", "snow.ConnectCanopySnow 1", true},
        {11, true, "interception.SetSnowPartition 1.5 0.75", "snow.ConnectCanopySnow 1", true},
        {32, false, "interception.SetSnowPartition 0 0", "", true},  // no snow model: what an inactive one holds
        {1, true, "", "snow.ConnectCanopySnow 0", false},
        {2, true, "", "snow.ConnectCanopySnow 0", false},
        {0, true, "", "snow.ConnectCanopySnow 0", false},  // switched off: its step returns at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        DriverRun r;
        r.script.snow = c.snow;
        r.script.evapotranspiration = 1;
        r.script.interception = c.method;
        r.script.tracerCount = 2;
        auto app = r.Interrupted(4, "1");
        const auto flags = app->FloatingPointFlags();
        // Evapotranspiration and interception, and the snow model where there is one.
        ASSERT_EQ(flags.size(), c.snow ? 3u : 2u);
        EXPECT_EQ(flags.back(), app->GetInterceptionObject()->FpeFlagAddress());
        EXPECT_EQ(app->run(), 99);
        app->ClearMemory();
        app.reset();
        auto at = [&](const std::string& a) {
            auto i = std::find(r.log.begin(), r.log.end(), a);
            EXPECT_NE(i, r.log.end()) << a;
            return i - r.log.begin();
        };
        // set-up: after snow and evapotranspiration's snow hand-over, before the snow model's
        // canopy connection; tracer statistics after the snow model's options
        EXPECT_LT(at("etp.SetSnowMethod " + std::string(c.snow ? "5" : "0")), at("create interception"));
        if (*c.partition) {
            EXPECT_EQ(r.Window("create interception", 2), (Log{"create interception", c.partition}));
        } else {
            EXPECT_EQ(r.Count("interception.SetSnowPartition 1.5 0.75"), 0);
        }
        if (*c.connect) {
            EXPECT_LT(at("create interception"), at(c.connect));
        }
        if (c.snow) {
            EXPECT_LT(at("snow.SetDumpOptions 000 0"), at("interception.InitTracerStatistics 2 links"));
        }
        EXPECT_LT(at("interception.InitTracerStatistics 2 links"), at("create point output 4"));
        if (c.snow) {
            // each takes the tracer of the water it takes: the one that runs first sets up first
            const auto snowTracers = at("snow.InitTracerStatistics 2 links");
            const auto interceptionTracers = at("interception.InitTracerStatistics 2 links");
            // The tracer set-up follows the flow of the water: whoever runs second takes its input
            // from the first, which has to be ready by then.
            EXPECT_EQ(snowTracers > interceptionTracers, c.first);
            EXPECT_LT(at("snow.ReleaseTracerStatistics"), at("interception.ReleaseTracerStatistics"));
        }
        // every step: after snow evaporation, before or after the snow step
        for (const char* time : {"2020-1-1 0:0", "2020-1-1 1:0", "2020-1-1 2:0"}) {
            const std::string step = std::string("interception.Step ") + time;
            const std::string evaporation = std::string("etp.SnowEvaporation ") + time;
            const std::string snow = std::string("snow.Step ") + time;
            // The window starts at the snow evaporation of the same step, so the order is checked
            // without a gap between the calls.
            if (c.first) {
                EXPECT_EQ(r.Window(evaporation, 2), (Log{evaporation, step}));
                if (c.snow) {
                    EXPECT_EQ(r.Window(step, 2), (Log{step, snow}));
                }
            } else {
                EXPECT_EQ(r.Window(evaporation, 3), (Log{evaporation, snow, step}));
            }
        }
        // ended with the step; flushed after snow; statistics, state and object released before snow's
        EXPECT_EQ(r.Count("interception.SetEndDate 2020-1-1 2:0"), 1);
        EXPECT_EQ(r.Count("interception.FlushStatistics"), 1);
        if (c.snow) {
            EXPECT_LT(at("snow.FlushBuffers"), at("interception.FlushStatistics"));
            EXPECT_LT(at("interception.DeleteModule"), at("snow.DeleteModule"));
            EXPECT_LT(at("~interception"), at("~snow"));
        }
        EXPECT_LT(at("interception.FlushStatistics"), at("interception.ReleaseTracerStatistics"));
        EXPECT_LT(at("interception.ReleaseTracerStatistics"), at("interception.DeleteModule"));
        EXPECT_LT(at("interception.DeleteModule"), at("etp.DeleteModule"));
    }
}

// The snow model's canopy connection depends on interception's method, so neither form of it may
// appear when interception could not be created.
TEST_F(Driver, InterceptionFailuresEndTheSetUpWithTheirCodes) {
    for (int code : {1160, 1161, 11, 12, 17, 33}) {
        DriverRun r;
        r.script.snow = true;
        r.script.interception = 22;
        r.script.interceptionError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_EQ(r.Count("snow.ConnectCanopySnow 0") + r.Count("snow.ConnectCanopySnow 1"), 0);
    }
    DriverRun r;
    r.script.interception = 22;
    r.script.interceptionTracerError = 33;
    EXPECT_MODEL_ERROR(r.Init(), 33);
    EXPECT_EQ(r.Count("create point output 1"), 0);
}

// Silting-up sits between interception and the unsaturated zone in every phase: created after the
// snow model's canopy connection with its rain input, set up for tracers after both of its suppliers,
// stepped after snow and interception, ended, flushed, released and deleted in its places; the
// floating-point handler never marks it.
TEST_F(Driver, SiltingUpHasItsPlacesBetweenInterceptionAndTheSoil) {
    // Both orders of snow and interception, each with a run that is ended and one that goes on.
    // Silting-up takes its rain from whichever comes second, and passes the water on to the soil,
    // whose start follows directly.
    for (const int interception : {22, 1}) {
        for (const char* answer : {"1", "3"}) {
            const bool first = interception > 10;
            SCOPED_TRACE(std::to_string(interception) + " answer " + answer);
            DriverRun r;
            r.script.snow = true;
            r.script.unsatzone = true;
            r.script.evapotranspiration = 1;
            r.script.irrigation = 1;
            r.script.interception = interception;
            r.script.siltingUp = true;
            r.script.tracerCount = 2;
            auto app = r.Interrupted(4, answer);
            ASSERT_NE(app->GetSiltingUpObject(), nullptr);
            // Silting-up is not among them, and the surface is left to the other four; adding a
            // flag for it would change this number.
            EXPECT_EQ(app->FloatingPointFlags().size(), 4u);  // etp, snow, irrigation, interception
            app->run();
            app->ClearMemory();
            app.reset();
            auto at = [&](const std::string& a) {
                auto i = std::find(r.log.begin(), r.log.end(), a);
                EXPECT_NE(i, r.log.end()) << a;
                return i - r.log.begin();
            };
            // Searches from the end and turns the result into an index from the front, so that it
            // can be compared with the others. It is needed where a call occurs twice: after
            // answer 3 the first flush is the menu's and the last one the clean-up's.
            auto last = [&](const std::string& a) {
                auto i = std::find(r.log.rbegin(), r.log.rend(), a);
                EXPECT_NE(i, r.log.rend()) << a;
                return r.log.rend() - i - 1;
            };
            const std::string flag = first ? "1" : "0";
            // set-up
            EXPECT_LT(at("snow.ConnectCanopySnow " + flag), at("create siltingup"));
            EXPECT_EQ(r.Window("create siltingup", 2), (Log{"create siltingup", "siltingup.SetRainInput " + flag}));
            EXPECT_LT(at("siltingup.SetRainInput " + flag), at("setup.GetSoilSurfaceGroundwaterSubsteps"));
            EXPECT_LT(at("setup.GetSoilSurfaceGroundwaterSubsteps"), at("create unsatzone 4 links 1 1 2"));
            EXPECT_LT(at("snow.InitTracerStatistics 2 links"), at("siltingup.InitTracerStatistics 2 links"));
            EXPECT_LT(at("interception.InitTracerStatistics 2 links"), at("siltingup.InitTracerStatistics 2 links"));
            EXPECT_EQ(r.Window("siltingup.InitTracerStatistics 2 links", 2),
                      (Log{"siltingup.InitTracerStatistics 2 links", "unsatzone.InitTracerStatistics 2"}));
            // every step: after the later of snow and interception, right before the soil's start
            for (const char* time : {"2020-1-1 0:0", "2020-1-1 1:0", "2020-1-1 2:0"}) {
                const std::string step = std::string("siltingup.Step ") + time;
                const std::string later = std::string(first ? "snow.Step " : "interception.Step ") + time;
                EXPECT_EQ(r.Window(later, 3), (Log{later, step, std::string("unsatzone.StartStep ") + time}));
            }
            // After answer 1 the third step is the last, so there is none at 3:00 and the one
            // flush is the clean-up's. After answer 3 there are a fourth step and two flushes.
            if (*answer == '1') {
                // ended with the current step, after interception and before irrigation
                EXPECT_EQ(r.Count("siltingup.Step 2020-1-1 3:0"), 0);
                EXPECT_LT(at("interception.SetEndDate 2020-1-1 2:0"), at("siltingup.SetEndDate 2020-1-1 2:0"));
                EXPECT_LT(at("siltingup.SetEndDate 2020-1-1 2:0"), at("irr.SetEndDate 2020-1-1 2:0"));
                EXPECT_EQ(r.Count("siltingup.FlushBuffers"), 1);
            } else {
                // flushed between interception and irrigation, and went on
                EXPECT_EQ(r.Count("siltingup.Step 2020-1-1 3:0"), 1);
                EXPECT_EQ(r.Count("siltingup.FlushBuffers"), 2);
                const auto flushed = at("siltingup.FlushBuffers");
                EXPECT_EQ(r.Window("interception.FlushStatistics", 3),
                          (Log{"interception.FlushStatistics", "siltingup.FlushBuffers", "irr.FlushStatistics"}));
                EXPECT_LT(flushed, at("siltingup.Step 2020-1-1 3:0"));
            }
            // clean-up: flushed after irrigation, tracers after interception's, released after the
            // soil's state, deleted between irrigation and the soil
            EXPECT_LT(last("irr.FlushStatistics"), last("siltingup.FlushBuffers"));
            EXPECT_LT(last("siltingup.FlushBuffers"), last("unsatzone.FlushBuffers"));
            EXPECT_LT(at("interception.ReleaseTracerStatistics"), at("siltingup.ReleaseTracerStatistics"));
            EXPECT_LT(at("siltingup.ReleaseTracerStatistics"), at("irr.ReleaseTracerStatistics"));
            EXPECT_LT(at("unsatzone.Finalize 1 0"), at("siltingup.DeleteModule"));
            EXPECT_LT(at("siltingup.DeleteModule"), at("interception.DeleteModule"));
            EXPECT_LT(at("~irr"), at("~siltingup"));
            EXPECT_LT(at("~siltingup"), at("~unsatzone"));
        }
    }
    // routing-only: created, never stepped
    DriverRun r;
    r.script.siltingUp = true;
    // The mode stands before the control-file name, as in the dump-option test.
    r.args = {"tevalvzo64", "-mode:routing", "run.ctl"};
    EXPECT_EQ(r.Whole(), 0);
    EXPECT_EQ(r.Count("create siltingup"), 1);
    EXPECT_TRUE(r.Starting("siltingup.Step").empty());
}

// The soil is created later than silting-up, so after a failed creation the log holds neither the
// rain input nor a soil.
TEST_F(Driver, SiltingUpFailuresEndTheSetUpWithTheirCodes) {
    for (int code : {2, 10, 11, 12, 17, 33, 400, 401, 402}) {
        DriverRun r;
        r.script.unsatzone = true;
        r.script.siltingUp = true;
        r.script.siltingUpError = code;
        EXPECT_MODEL_ERROR(r.Init(), code);
        EXPECT_EQ(r.Count("siltingup.SetRainInput 0"), 0);
        EXPECT_EQ(r.Starting("create unsatzone").size(), 0u);
    }
    DriverRun r;
    r.script.siltingUp = true;
    r.script.siltingUpTracerError = 33;
    EXPECT_MODEL_ERROR(r.Init(), 33);
    EXPECT_EQ(r.Count("create point output 1"), 0);
}

// An external groundwater table reaches the unsaturated zone in every synchronisation step, with the
// external time step; without one the zone is not told.
TEST_F(Driver, ExternalGroundwaterTableGoesToTheUnsaturatedZone) {
    // The table belongs to the exchange before a step, so the soil hears of it as often as the
    // external time step is asked for. Without a table no such call may be made.
    for (const bool external : {true, false}) {
        SCOPED_TRACE(external);
        SyncRun r;
        r.script.unsatzone = true;
        r.script.externalGWTable = external;
        r.AwaitedAlwaysThere("Command=Continue;");
        auto app = r.Start();
        EXPECT_EQ(app->run(), 0);
        if (external) {
            EXPECT_EQ(r.Window("setup.GetExternalTimeStep", 2),
                      (Log{"setup.GetExternalTimeStep", "unsatzone.ApplyExternalGroundwaterTable 60"}));
            EXPECT_EQ(r.Count("unsatzone.ApplyExternalGroundwaterTable 60"), r.Count("setup.GetExternalTimeStep"));
            EXPECT_GE(r.Count("unsatzone.ApplyExternalGroundwaterTable 60"), 1);
        } else {
            EXPECT_EQ(r.Count("unsatzone.ApplyExternalGroundwaterTable 60"), 0);
        }
    }
}

// Needs the finished models: the reservoirs and lake cells come from the routing, so it is created
// last. In a step it comes after the land-use parameters and before the inputs' grids are written,
// so a change it makes to them is still in the output.
TEST_F(Driver, DataAssimilationHasItsPlacesInSetUpStepEndAndCleanUp) {
    DriverRun r;
    r.script.routing = 2;
    r.script.dataAssimilation = 1;
    EXPECT_EQ(r.Whole(), 0);
    auto at = [&](const std::string& a) {
        auto i = std::find(r.log.begin(), r.log.end(), a);
        EXPECT_NE(i, r.log.end()) << a;
        return i - r.log.begin();
    };
    // last of the sub-models, with the model start, the routing's reservoirs and lake cells
    const std::string created = "create da start 2020-1-1 0:0 reservoirs 1 lake cells 3";
    EXPECT_LT(at("routing.CollectReservoirs"), at(created));
    EXPECT_LT(at(created), at("setup.BindExchangeGrids 200"));
    // every step after the land-use parameters, before the forcing's output
    EXPECT_EQ(r.Starting("da.DoAssimilation "), (Log{"2020-1-1 0:0", "2020-1-1 1:0"}));
    EXPECT_EQ(r.Window("setup.UpdateActualParameters 1440", 3),
              (Log{"setup.UpdateActualParameters 1440", "da.DoAssimilation 2020-1-1 0:0", "temperature.WriteResultGrid"}));
    // clean-up: flushed after the point output, released with the tracer statistics, deleted after it
    EXPECT_LT(at("point.FlushFiles"), at("da.FlushBuffers"));
    EXPECT_LT(at("da.FlushBuffers"), at("setup.FlushStandardGridStatistics"));
    EXPECT_LT(at("precipitation.DeleteModule"), at("da.ReleaseTracerStatistics"));
    EXPECT_LT(at("da.ReleaseTracerStatistics"), at("routing.DeleteModule"));
    EXPECT_LT(at("point.DeleteModule"), at("da.DeleteModule"));
    EXPECT_LT(at("da.DeleteModule"), at("setup.DeleteModule"));
    EXPECT_LT(at("~point"), at("~da"));
    EXPECT_LT(at("~da"), at("~setup"));
    EXPECT_EQ(r.Count("da.DeleteModule"), 1);
}

// Blocks for the situations beside the normal run: routing-only mode, no routing, the two menu
// answers, the pre-spin-up and a failure.
TEST_F(Driver, DataAssimilationWithoutRoutingInRoutingOnlyModeOnRequestAndFailing) {
    {
        DriverRun r;
        r.script.dataAssimilation = 1;
        r.args.push_back("-mode:routing");
        r.script.routing = 2;
        auto app = r.Init();
        EXPECT_EQ(r.Count("create da start 2020-1-1 0:0 reservoirs 1 lake cells 3 routing-only"), 1);
    }
    {
        // without channel routing no reservoirs and no lake cells
        DriverRun r;
        r.script.dataAssimilation = 1;
        auto app = r.Init();
        EXPECT_EQ(r.Count("create da start 2020-1-1 0:0 reservoirs 0 lake cells none"), 1);
    }
    for (const char* answer : {"1", "3"}) {
        SCOPED_TRACE(answer);
        DriverRun r;
        r.script.dataAssimilation = 1;
        auto app = r.Interrupted(4, answer);
        app->run();
        // In both answers the data assimilation comes right behind the point output.
        if (answer[0] == '1') {
            EXPECT_EQ(r.Window("point.SetEndDate 2020-1-1 2:0", 2),
                      (Log{"point.SetEndDate 2020-1-1 2:0", "da.SetEndDate 2020-1-1 2:0"}));
        } else {
            EXPECT_EQ(r.Window("point.FlushFiles", 2), (Log{"point.FlushFiles", "da.FlushBuffers"}));
        }
    }
    // the pre-spin-up flushes and ends without it
    for (const char* answer : {"1", "3"}) {
        SCOPED_TRACE(std::string("pre-spin-up ") + answer);
        DriverRun r;
        r.script.dataAssimilation = 1;
        r.script.records = 4;
        r.script.meteoNames = {"temperature"};
        r.script.methods = {1};
        r.script.spinUp = {1, 1, 1, {}};
        // The signal comes with the first date call, in the first step of the pre-spin-up, so the
        // menu is served while that still runs. The point output is told of it, the data
        // assimilation is not.
        r.script.interruptAtCall = 1;
        r.answers.str(answer);
        auto app = r.Init();
        InstallCtrlCHandler();
        app->run();
        EXPECT_FALSE(r.Starting(answer[0] == '1' ? "point.SetEndDate " : "point.FlushFiles").empty());
        EXPECT_TRUE(r.Starting("da.SetEndDate ").empty());
        EXPECT_TRUE(r.Starting("da.FlushBuffers").empty());
    }
    {
        DriverRun r;
        r.script.dataAssimilation = 1;
        r.script.dataAssimilationError = 1220;
        // It is the last part created, so here the whole set-up before it has succeeded, and its
        // code still has to come out unchanged.
        EXPECT_MODEL_ERROR(r.Init(), 1220);
        EXPECT_NE(r.Console().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    }
}
