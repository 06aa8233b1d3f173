#include "app/driver/runner.h"

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"

int RunControlFile(diagnostics_stream& ds, int, char** argv, int argIndex, const CommandLine&) {
    // the application driver arrives with the model set-up; until then a run fails cleanly
    ThrowFatal(&ds, std::string("cannot run control file ") + argv[argIndex] +
                        ": the model set-up is not part of this build yet",
               errcode::NonCodeException);
}
