// The irrigation's part of a state file, for a run of 2 subbasins, 1 tracer and 4 x 5 cells: any text is
// found to hold none, refused with its code, or read as limits and cells within the grid, each once,
// that its own text gives back.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "framework/errors.h"
#include "vegetation/irrigate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    teval::irrigation::StepState s;
    try {
        if (!teval::irrigation::FindStepState(nullptr, "fuzzed", text, 2, 1, 4, 5, s)) return 0;
    } catch (const ModelError& e) {
        if (e.code() != 71) std::abort();
        return 0;
    }
    if (s.river.size() != 2 || s.reservoir.size() != 2 || s.cells.size() > 20) std::abort();
    std::set<std::pair<int, int>> seen;
    for (const auto& c : s.cells)
        if (c.row < 1 || c.row > 4 || c.col < 1 || c.col > 5 || !(c.amount >= 0) || !seen.insert({c.row, c.col}).second)
            std::abort();
    teval::irrigation::StepState back;
    if (!teval::irrigation::FindStepState(nullptr, "fuzzed", teval::irrigation::StepStateText(s), 2, 1, 4, 5, back))
        std::abort();
    if (back.river != s.river || back.reservoir != s.reservoir || back.cells.size() != s.cells.size()) std::abort();
    for (std::size_t i = 0; i < s.cells.size(); ++i)
        if (back.cells[i].row != s.cells[i].row || back.cells[i].col != s.cells[i].col ||
            back.cells[i].amount != s.cells[i].amount)
            std::abort();
    return 0;
}
