#pragma once
// ModellApplication of tevalvco64: the application object of one control file with the TOPMODEL
// soil model in place of the unsaturated zone. It creates every model object in a fixed order and
// wires them (init), steps them through the model time with the interrupt menu at the head of each
// step (run), and releases everything in a fixed order (ClearMemory). No spin-up, no external
// synchronisation, no sub-steps, no routing-only mode, no tracers.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/common/interrupts.h"
#include "app/common/program.h"
#include "app/topmodel/topmodelobjects.h"
#include "framework/dates.h"
#include "framework/gridregistry.h"
#include "framework/memory_handling.h"
#include "framework/zonalstatistic.h"
#include "submodel/teilmod.h"

namespace topmodel {

class ModellApplication : public memory_handling {
public:
    explicit ModellApplication(std::unique_ptr<ObjectFactory> factory = MakeRealObjectFactory());
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Sets the run of the control file argv[argIndex] up. Failures throw their code after the
    // entry "FATAL: exceptions in ModellApplication::init() caught!".
    void init(diagnostics_stream& ds, int argc, char** argv, int argIndex);
    // The time loop; returns 0, or 99 when the interrupt menu's answer 1 ended it.
    virtual int run();
    // One pass of the time loop (the loop repeats it until Finished()); failures pass through
    // without the loop's entry.
    void Step();
    bool Finished() const { return finished_ != 0; }
    // Flushes the buffers, lets every object write its state block and release its grids and
    // files, and deletes the objects.
    virtual void ClearMemory();
    // A failed run writes no state block when its objects go.
    void DropStateBlocks();

    // Where the interrupt menu reads its answer (standard input unless a test says otherwise).
    void SetConsoleInput(std::istream* in) { console_ = in; }

    // ---- plain reads ------------------------------------------------------------------------
    bool InitComplete() const { return initComplete_; }
    bool InterceptionFirst() const { return interceptionFirst_; }
    const ModelDate& CurrentDate() const { return current_; }
    int RunCommand() const { return runCommand_; }
    const SubModelSettings& GetSubModelSettings() const { return sub_; }
    GridRegistry* Registry() const { return registry_.get(); }
    SoilModel* GetSoilModelObject() const { return soil_.get(); }
    ChannelRouting* GetChannelRoutingObject() const { return routing_.get(); }
    SnowModel* GetSnowModelObject() const { return snow_.get(); }
    const std::vector<SP_class*>& GetReservoirs() const { return reservoirs_; }

    // The method of a section (its first value), 0 when the file has no such section.
    static int SectionMethod(const std::string& controlFile, const std::string& section);

private:
    void InitSteps(int argIndex, char** argv);
    void CreateMeteoInputs();
    void CreateChannelRouting();
    void RunLoop();
    void ServeInterrupt();
    void EndRunWithCurrentStep();
    void FlushMenuBuffers();
    void ClearSteps();
    void ErrorCheck(int error) const;

    std::unique_ptr<ObjectFactory> factory_;
    diagnostics_stream* ds_ = nullptr;
    bool initComplete_ = false;
    int runCommand_ = 0;
    int16_t finished_ = 0;
    int interceptionMethod_ = 0;
    bool interceptionFirst_ = false;
    std::string controlFile_;
    ModelDate current_;
    ModelDate closedStep_;  // the date of the last step the time loop completed
    SubModelSettings sub_;
    RunSettings runSettings_;
    std::unique_ptr<StatisticLinkTable> links_;
    std::unique_ptr<GridRegistry> registry_;
    std::unique_ptr<Setup> setup_;
    std::vector<std::unique_ptr<MeteoInput>> meteo_;
    std::unique_ptr<TracerSettings> tracerSettings_;
    std::unique_ptr<Superposition> superposition_;
    bool superpositionActive_ = false;
    std::unique_ptr<PrecipitationCorrection> precipitationCorrection_;
    MeteoInput* gridCorrected_ = nullptr;
    std::unique_ptr<RadiationCorrection> radiationCorrection_;
    std::unique_ptr<Evapotranspiration> evapotranspiration_;
    std::unique_ptr<SnowModel> snow_;
    std::unique_ptr<Interception> interception_;
    std::unique_ptr<SoilModel> soil_;
    SoilModel::Subbasins routingZones_;  // the routing's copy of the soil model's subbasins
    std::unique_ptr<ChannelRouting> routing_;
    std::unique_ptr<DataAssimilation> dataAssimilation_;
    std::unique_ptr<PointOutput> pointOutput_;
    std::vector<SP_class*> reservoirs_;  // not owned: the routing's
    std::istream* console_ = nullptr;
    teval::app::InterruptService interrupts_{
        "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids "
        "and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with simulation\n\n"
        "choose one of the above options: "};
    bool endedByData_ = false;
};

// Runs the control file at argv[argIndex] and returns the exit code of its time loop.
int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine& cl);
int RunControlFile(std::unique_ptr<ModellApplication> app, diagnostics_stream& ds, int argc, char** argv,
                   int argIndex);
// The program tevalvco64.
int ProgramMain(int argc, char** argv);

}  // namespace topmodel
