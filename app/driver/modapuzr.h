#pragma once
// ModellApplication: the application object of one control file. It creates every model object
// in a fixed order and wires them (init), steps them through the model time (run), serves the
// interrupt menu and the run commands, and releases everything in a fixed order (ClearMemory).
//
// Sub-models that this build does not contain yet have their places marked in init, run and
// ClearMemory; each is created, called and released exactly there.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "submodel/teilmod.h"
#include "app/common/interrupts.h"
#include "app/driver/richardsobjects.h"
#include "framework/dates.h"
#include "framework/gridregistry.h"
#include "framework/memory_handling.h"
#include "framework/zonalstatistic.h"
#include "submodel/stateblock.h"

class ModellApplication : public memory_handling {
public:
    explicit ModellApplication(std::unique_ptr<ObjectFactory> factory = MakeRealObjectFactory());
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Sets the run of the control file argv[argIndex] up. Failures throw their code after the
    // entry "FATAL: exceptions in ModellApplication::init() caught!".
    void init(diagnostics_stream& ds, int argc, char** argv, int argIndex);
    // The time loop; returns 0 when the time range was completed, 99 when run command 1 ended it.
    virtual int run();
    // Flushes the buffers, lets every object write its final state and release its grids and
    // files, and deletes the objects.
    virtual void ClearMemory();
    // Steps the temperature input through the time range before the first model step.
    void PreSpinUp();

    // Where the interrupt menu reads its answer (standard input unless a test says otherwise).
    void SetConsoleInput(std::istream* in) { console_ = in; }

    // The flags the floating-point-error handler sets, of the sub-models that have one.
    std::vector<volatile std::sig_atomic_t*> FloatingPointFlags() const;
    volatile std::sig_atomic_t* UnsaturatedZoneFpeFlag() const;

    struct DumpOptions {
        bool dumpMode = false;
        bool closeAfterDump = false;
        bool repairAfterDump = false;
        int64_t maxDumpFiles = 0;
    };

    // ---- plain reads ------------------------------------------------------------------------
    bool InitComplete() const { return initComplete_; }
    bool RoutingOnly() const { return routingOnly_; }
    const std::string& ControlFilePath() const { return controlFilePath_; }
    const SubModelSettings& GetSubModelSettings() const { return sub_; }
    const RunSettings& GetRunSettings() const { return runSettings_; }
    RadiationCorrection* GetRadiationCorrectionObject() const { return radiationCorrection_.get(); }
    SnowModel* GetSnowModelObject() const { return snow_.get(); }
    Evapotranspiration* GetEvapotranspirationObject() const { return evapotranspiration_.get(); }
    Irrigation* GetIrrigationObject() const { return irrigation_.get(); }
    UnsaturatedZone* GetUnsaturatedZoneObject() const { return unsatzone_.get(); }
    Groundwater* GetGroundwaterObject() const { return groundwater_.get(); }
    // The settings of the sub-models that count by the unsaturated zone's zones (without it, by
    // those of the control-file manager).
    SubModelSettings WithSoilZones() const;
    SurfaceRouting* GetSurfaceRoutingObject() const { return surfaceRouting_.get(); }
    // The ranked zones of the unsaturated zone (none without it) for irrigation, groundwater and
    // channel routing, and its readgrid value (0 without it).
    UnsaturatedZone::RankedZones UnsaturatedZoneRankedZones() const {
        return unsatzone_ ? unsatzone_->GetRankedZones() : UnsaturatedZone::RankedZones{};
    }
    int UnsaturatedZoneReadgrid() const { return unsatzone_ ? unsatzone_->GetReadgridParameter() : 0; }
    Interception* GetInterceptionObject() const { return interception_.get(); }
    ChannelRouting* GetChannelRoutingObject() const { return routing_.get(); }
    // The reservoirs of the channel routing, in the order of its descriptions.
    const std::vector<SP_class*>& GetReservoirs() const { return reservoirs_; }
    DataAssimilation* GetDataAssimilationObject() const { return dataAssimilation_.get(); }

    SiltingUp* GetSiltingUpObject() const { return siltingUp_.get(); }
    const SpinUpSettings& GetSpinUpSettings() const { return spinUp_; }
    const DumpOptions& GetDumpOptions() const { return dump_; }
    int GetSubStepCount() const { return subStepCount_; }
    int MeteoInputCount() const { return static_cast<int>(meteo_.size()); }
    const ModelDate& CurrentDate() const { return current_; }
    GridRegistry* Registry() const { return registry_.get(); }
    int16_t Finished() const { return finished_; }
    int RunCommand() const { return runCommand_; }

    // Reads the dump options of the command line (code 1061 for an unreadable maximum).
    static DumpOptions ReadDumpOptions(diagnostics_stream* ds, int argc, char** argv);

    // ---- synchronisation with an external program ----------------------------------------------
    // Polls for the file every interval milliseconds (no time-out), then sets the run command from
    // its first line; returns 1. While waiting an interrupt shows a short menu once: 2 ends the wait
    // with code 98, 1 and 3 are kept for after the wait unless the file brings a command.
    virtual int WaitForFile(const std::string& fileName, int intervalMs);
    // Writes content into a fresh temporary file beside the target and renames it onto the target,
    // so that the external program sees no file or the whole file. Failures are FATAL: create 26,
    // write 18, close or rename 27.
    virtual void WriteSemaphoreFile(const std::string& target, const std::string& content);
    // Returns after the processor clock has advanced by ticks (spinning).
    virtual void BusyWait(long ticks);
    // The run command a first line of a synchronisation file gives (current when it names none).
    static int CommandFromLine(const std::string& line, int current);

protected:
    // ---- the pass of one step ----------------------------------------------------------------
    // Combines the run command over all processes and, when an interrupt is pending, asks the
    // menu on process 0. Returns whether an interrupt was served. deferTermination leaves a first
    // SIGTERM to the first model step (the pre-spin-up).
    bool ServeInterrupt(bool deferTermination = false);
    // Acts on the run command: 1 ends the run with this step, 2 stops the process, 3 flushes
    // every buffer. Re-arms the interrupt handler after any served interrupt or command.
    void ActOnCommand(bool served, bool preSpinUp);
    void FlushAllBuffers(bool withDataAssimilation);
    void EndRunWithCurrentStep(bool withDataAssimilation);
    void TakeModelTime();
    void Forcing();
    void ClosingOutput();
    void EndTest();
    // Ends the run with the current step when the data of an input end before the end date.
    void EndWhenDataEnd();
    int ReadMenuAnswer();
    // The grid registry of the run (a test can make it fail).
    virtual std::unique_ptr<GridRegistry> CreateRegistry();
    // The sleep between two polls of WaitForFile (a test records it instead).
    virtual void PollSleep(int seconds, int milliseconds);
    // Time-loop steps 3 and 15 with coupling active: wait for the external program's file, or
    // write the file for it (or only accumulate the exchange grids).
    void SynchroniseBeforeStep();
    void SynchroniseAfterStep();
    void RecordPointOutput(int flag, int subStep);

private:
    void InitSteps(int argc, char** argv, int argIndex);
    void RunLoop();
    void ClearSteps();
    void CreateMeteoInputs();
    void CreatePrecipitationCorrection();
    void CreateSuperposition();
    void CreateRadiationCorrection();
    void CreateSnowModel();
    // Domain cells without elevation end the set-up (code 155) when an active part needs the
    // elevation of every cell; otherwise the set-up's WARNING stands alone.
    void CheckMissingElevations();
    void CreateEvapotranspiration();
    void CreateUnsaturatedZone();
    // The date line of the state file the run reads back, before any of its blocks is read.
    void CheckStateDate();
    // The state file's name and the run's time step in minutes (the soil's where the model's is not
    // given), for its date line.
    std::string StateFileName() const;
    double StateStepMinutes() const;
    void CreateChannelRouting();
    // Surface routing's hand-overs from the unsaturated zone, when it is on.
    void ConnectSurfaceRouting();
    void ErrorCheck(int error) const;

    std::unique_ptr<ObjectFactory> factory_;
    bool initComplete_ = false;
    diagnostics_stream* ds_ = nullptr;
    int64_t lastSyncHour_ = -1, lastSyncDay_ = -1, lastSyncMonth_ = -1, lastSyncYear_ = -1;
    int64_t syncStepMinutes_ = 0;  // length of the last step seen by the synchronisation
    char couplingMode_ = 'I';
    bool routingOnly_ = false;
    int16_t finished_ = 0;
    int interceptionMethod_ = 0;
    bool interceptionFirst_ = false;
    std::string controlFilePath_;
    ModelDate current_;
    ModelDate closedStep_;  // the date of the last step the time loop completed
    teval::StateDateCheck stateDate_;
    SubModelSettings sub_;
    RunSettings runSettings_;
    SpinUpSettings spinUp_;
    DumpOptions dump_;
    int subStepCount_ = 1;
    std::unique_ptr<StatisticLinkTable> links_;
    std::unique_ptr<GridRegistry> registry_;
    std::unique_ptr<ControlFileManager> setup_;
    std::vector<std::unique_ptr<MeteoInput>> meteo_;
    std::unique_ptr<PrecipitationCorrection> precipitationCorrection_;
    std::unique_ptr<RadiationCorrection> radiationCorrection_;
    std::unique_ptr<SnowModel> snow_;
    std::unique_ptr<Evapotranspiration> evapotranspiration_;
    std::unique_ptr<Irrigation> irrigation_;
    std::unique_ptr<Groundwater> groundwater_;
    std::unique_ptr<UnsaturatedZone> unsatzone_;
    std::unique_ptr<SurfaceRouting> surfaceRouting_;
    bool surfaceRoutingOn_ = false;
    std::unique_ptr<Interception> interception_;
    // Members go in reverse order: every user stands below what it reads on its way out (the
    // routing reads its zone copy while it releases).
    struct ZoneCopy {
        std::vector<ZoneRecord> records;  // 0..count
        std::vector<int> codes;           // largest code + 1 entries
    };
    ZoneCopy routingZones_;
    std::unique_ptr<ChannelRouting> routing_;
    std::vector<SP_class*> reservoirs_;  // not owned: the routing's
    std::unique_ptr<SiltingUp> siltingUp_;
    std::unique_ptr<PointOutput> pointOutput_;
    std::unique_ptr<DataAssimilation> dataAssimilation_;
    std::unique_ptr<TracerSettings> tracerSettings_;
    std::unique_ptr<Superposition> superposition_;
    bool superpositionActive_ = false;
    // The precipitation input whose table waits for the correction of the grid (null: none does).
    MeteoInput* gridCorrected_ = nullptr;
    // The command of the current step: the menu answer, or the command of the synchronisation
    // file. Kept apart from the interrupt flag, so that an interrupt arriving after the head of a
    // step is served (with its menu) at the head of the next step instead of being taken as "end".
    int runCommand_ = 0;
    std::istream* console_ = nullptr;
    bool undefinedDateReported_ = false;
    bool endedByData_ = false;
    teval::app::InterruptService interrupts_{
        "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids "
        "and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the "
        "above options: "};
};
