// The control-file preprocessor on arbitrary control files.
#include "setup/preprocessor.h"
#include "tests/fuzz/fuzz_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzzsupport::Workspace ws("preprocessor");
    const std::string path = ws.Write("run.ctl", data, size);
    try {
        ControlFilePreprocessor(ws.Stream()).CompileSymbols(path);
    } catch (const ModelError& e) {
        ws.CheckFailure(e);
        if (e.code() != errcode::ControlFile) std::abort();  // the file itself is always readable here
    }
    return 0;
}
