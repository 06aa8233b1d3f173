#include "app/driver/runner.h"

#include <memory>

#include "app/driver/fpehandler.h"
#include "app/driver/modapuzr.h"
#include "framework/diagnostics_stream.h"
#include "framework/signals.h"

int RunControlFile(diagnostics_stream& ds, int argc, char** argv, int argIndex, const CommandLine&) {
    auto app = std::make_unique<ModellApplication>();
    app->init(ds, argc, argv, argIndex);
    // from here the handlers act on this run
    SetFloatingPointTargets(app->UnsaturatedZoneFpeFlag(), app->FloatingPointFlags());
    InstallCtrlCHandler();
    InstallFloatingPointHandler();
    const int exitCode = app->run();
    app->ClearMemory();
    return exitCode;
}
