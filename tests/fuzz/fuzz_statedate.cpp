// The date line and the land-use line of a state file: any text is found to hold none, refused with
// its code, or read as a calendar date (with a positive time step) that its own line gives back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/dates.h"
#include "framework/errors.h"
#include "submodel/stateblock.h"

namespace {

void DateLine(const std::string& text) {
    teval::StateDate d;
    try {
        if (!teval::FindStateDate(nullptr, "fuzzed", text, d)) return;
    } catch (const ModelError& e) {
        if (e.code() != 71) std::abort();
        return;
    }
    if (!IsCalendarDate(d.last) || !(d.stepMinutes > 0)) std::abort();
    teval::StateDate back;
    if (!teval::FindStateDate(nullptr, "fuzzed", teval::StateDateLine(d), back)) std::abort();
    if (DateKey(back.last) != DateKey(d.last) || back.stepMinutes != d.stepMinutes) std::abort();
}

void LanduseLine(const std::string& text) {
    ModelDate day;
    try {
        if (!teval::FindLanduseDay(nullptr, "fuzzed", text, day)) return;
    } catch (const ModelError& e) {
        if (e.code() != 71) std::abort();
        return;
    }
    if (!IsCalendarDate(day)) std::abort();
    // a run that ended at 07 h of that day, its first, holds that day's parameters: the line says so
    const ModelDate last{0, 7, day.day, day.month, day.year};
    ModelDate back;
    if (!teval::FindLanduseDay(nullptr, "fuzzed", teval::LanduseStateLine(last, 60, day), back)) std::abort();
    if (DateKey(back) != DateKey(day)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DateLine(text);
    LanduseLine(text);
    return 0;
}
