#include "app/driver/runner.h"

#include <memory>
#include <vector>

#include "app/driver/fpehandler.h"
#include "app/driver/modapuzr.h"
#include "framework/diagnostics_stream.h"
#include "framework/signals.h"

namespace {
// Applications stopped without saving: never deleted, so that nothing they hold is written.
void KeepUnreleased(std::unique_ptr<ModellApplication> app) {
    static auto* const kept = new std::vector<ModellApplication*>;
    kept->push_back(app.release());
}
}  // namespace

int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine&) {
    return RunControlFile(std::make_unique<ModellApplication>(), ds, argc, argv, argIndex);
}

int RunControlFile(std::unique_ptr<ModellApplication> app, diagnostics_stream& ds, int argc, char** argv,
                   int argIndex) {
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
        KeepUnreleased(std::move(app));
        throw;
    }
    app->ClearMemory();
    return exitCode;
}
