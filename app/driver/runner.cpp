#include "app/driver/runner.h"

#include <memory>
#include <vector>

#include "app/common/stepping.h"
#include "app/driver/fpehandler.h"
#include "app/driver/modapuzr.h"
#include "framework/diagnostics_stream.h"
#include "framework/signals.h"

int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine&) {
    return RunControlFile(std::make_unique<ModellApplication>(), ds, argc, argv, argIndex);
}

int RunControlFile(std::unique_ptr<ModellApplication> app, diagnostics_stream& ds, int argc, char** argv,
                   int argIndex) {
    // a run before this one ended saving its outputs; this one has its steps to come
    teval::LeaveSaving();
    app->init(ds, argc, argv, argIndex);
    // from here the handlers act on this run
    SetFloatingPointTargets(app->UnsaturatedZoneFpeFlag(), app->FloatingPointFlags());
    InstallTerminateHandler();
    InstallCtrlCHandler();
    InstallFloatingPointHandler();
    int exitCode = 0;
    try {
        exitCode = app->run();
    } catch (const StopWithoutSaving&) {
        teval::app::KeepUnreleased(std::move(app));
        throw;
    }
    app->ClearMemory();
    return exitCode;
}
