/*
 * Adds up the seconds a model step is expected to take and writes one warning when they pass
 * kSlowStepSeconds. Each amount is units times unit cost, divided by the thread count as it is
 * added. Named parts stay apart so that Warn can rank them, while unnamed work only raises the
 * total. Parts must be added before Warn is called, which changes nothing in the estimate.
 */
#include "framework/stepcost.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/diagnostics_stream.h"
#include "framework/valuerange.h"

namespace teval {

// The thread count is raised to at least 1, because both adding methods divide by it.
StepEstimate::StepEstimate(std::string model, double cells, int threads, std::string what)
    : model_(std::move(model)), what_(std::move(what)), cells_(cells), threads_(std::max(threads, 1)) {}

void StepEstimate::Add(double units, double secondsPerUnit, std::string why, std::string advice) {
    // Written as a negation so that NaN is turned away along with zero and negative units.
    if (!(units > 0)) return;
    // 7.2e7 units of 1e-6 s on 4 threads are kept as 18 s.
    parts_.push_back(Part{units * secondsPerUnit / threads_, std::move(why), std::move(advice)});
}

void StepEstimate::AddUnnamed(double units, double secondsPerUnit) {
    if (units > 0) unnamed_ += units * secondsPerUnit / threads_;
}

double StepEstimate::Seconds() const {
    double s = unnamed_;
    for (const Part& p : parts_) s += p.seconds;
    return s;
}

bool StepEstimate::Warn(diagnostics_stream* msg) const {
    const double total = Seconds();
    if (!msg || !(total > kSlowStepSeconds) || parts_.empty()) return false;
    std::vector<const Part*> order;
    for (const Part& p : parts_) order.push_back(&p);
    // Only pointers are sorted, so parts_ keeps its order; parts of equal cost are named in the
    // order they were added.
    std::stable_sort(order.begin(), order.end(), [](const Part* a, const Part* b) { return a->seconds > b->seconds; });
    *msg << "WARNING: " << what_ << " " << model_ << " may take about " << RangeNumber(std::round(total)) << " s";
    if (cells_ > 0) *msg << " at this grid's " << RangeNumber(cells_) << " cells";
    *msg << " with " << threads_ << (threads_ == 1 ? " thread" : " threads") << ": ";
    double named = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Part& p = *order[i];
        if (i > 0) *msg << "; ";
        *msg << p.why << ", " << RangeNumber(std::round(p.seconds)) << " s of it; " << p.advice;
        // With parts of 7, 6 and 2 s the sum is 7, then 13, and the third is not named. If it
        // takes the unnamed work to pass the bound, the loop runs to its end and names all parts.
        named += p.seconds;
        // the parts that make the step pass the bound; the cheaper ones would only hide them
        if (named > kSlowStepSeconds) break;
    }
    *msg << "[end-entry]";
    return true;
}

}  // namespace teval
