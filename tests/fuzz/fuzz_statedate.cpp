// The date line of a state file: any text is found to hold none, refused with its code, or read as a
// calendar date and a positive time step that its own line gives back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/dates.h"
#include "framework/errors.h"
#include "submodel/stateblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    teval::StateDate d;
    try {
        if (!teval::FindStateDate(nullptr, "fuzzed", text, d)) return 0;
    } catch (const ModelError& e) {
        if (e.code() != 71) std::abort();
        return 0;
    }
    if (!IsCalendarDate(d.last) || !(d.stepMinutes > 0)) std::abort();
    teval::StateDate back;
    if (!teval::FindStateDate(nullptr, "fuzzed", teval::StateDateLine(d), back)) std::abort();
    if (DateKey(back.last) != DateKey(d.last) || back.stepMinutes != d.stepMinutes) std::abort();
    return 0;
}
