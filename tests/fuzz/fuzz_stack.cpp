// The stack reader on ASCII and binary stacks.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Environment& env = fuzzsupport::Env();
    if (!env.WriteInput(data, size)) return 0;
    double*** stack = nullptr;
    try {
        env.object->ReadStackFile(env.path, stack, 0);
    } catch (const ModelError&) {
    }
    // Outside the try block, so a stack left by a refused file is released too; 1 and 5 are the
    // environment's first and last row.
    env.object->Free3DMatrix(stack, 1, 5);
    return 0;
}
