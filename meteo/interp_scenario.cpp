// Monthly scenario values of a day and the scenario row that serves a point.
#include <limits>

#include "framework/dates.h"
#include "meteo/interp_kernels.h"

namespace teval::meteo {

int FoldMonth(int64_t month) { return static_cast<int>(((month - 1) % 12 + 12) % 12) + 1; }

// Linear interpolation between monthly values placed on the 16th of each month.
double ScenarioDayValue(const ScenarioRow& row, int64_t day, int64_t month) {
    const int m = FoldMonth(month);
    const double d = static_cast<double>(day);
    const double here = row[static_cast<std::size_t>(m + 2)];
    if (day <= 15) {
        const int p = m == 1 ? 12 : m - 1;
        const double u = FixedDaysInMonth(p);
        return (d + u - 16) / u * here + (16 - d) / u * row[static_cast<std::size_t>(p + 2)];
    }
    const int q = m == 12 ? 1 : m + 1;
    const double u = FixedDaysInMonth(m);
    return (u - d + 15) / u * here + (d - 15) / u * row[static_cast<std::size_t>(q + 2)];
}

int NearestScenarioRow(const std::vector<ScenarioRow>& rows, double x, double y) {
    int best = 0;
    double bestQ = std::numeric_limits<double>::infinity();
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const double dx = x - rows[k][1];
        const double dy = y - rows[k][2];
        const double q = dx * dx + dy * dy;
        if (q <= bestQ) {
            bestQ = q;
            best = static_cast<int>(k);
        }
    }
    return best;
}

}  // namespace teval::meteo
