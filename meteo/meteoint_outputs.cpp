// What a meteorological input hands to the framework's grid files and statistics tables.
#include "framework/errors.h"
#include "meteo/meteoint.h"

void meteointerpol::ReadScenarioGrid(int month) {
    // completed with the grid reader: the scenario grid of the month, whole grid kept, registered
    // at a free entry under "scenariogrid_<name>" with write code 0
    ThrowFatal(msg, "scenario grids (scenario method 5 or 6) cannot be read yet: month " + std::to_string(month) +
                        " of " + ModuleName, 22);
}

void meteointerpol::CreateStatistics() {
    // completed with the zonal statistics writer
}

void meteointerpol::ReleaseStatistics() {}

void meteointerpol::FlushStatistics() {}

void meteointerpol::WriteResultGrid() {}
