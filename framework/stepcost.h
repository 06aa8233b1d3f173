#pragma once
// What one model step of a sub-model may cost, estimated at its set-up, so that a user learns of a
// step of hours before the run pays it. A sub-model adds the parts of its step's work: so many units
// (a column's layer iteration, a cell's inner step) of a cost per unit measured by a benchmark on one
// thread; the estimate shares them among the threads of the team that computes them.
#include <string>
#include <vector>

class diagnostics_stream;

namespace teval {

// A step estimated longer than this is told at the set-up.
constexpr double kSlowStepSeconds = 10;

class StepEstimate {
public:
    // model: its name in the WARNING; cells: those the step computes (the process's; 0 for work not
    // counted in cells); threads: its team; what: the work estimated, a set-up's ("the initial routing
    // of") as well as a step's.
    StepEstimate(std::string model, double cells, int threads, std::string what = "a step of");

    // A part of the step the WARNING may name. why: the values that make it ("[section] item = value
    // makes ..."), advice: what makes it shorter.
    void Add(double units, double secondsPerUnit, std::string why, std::string advice);
    // Work the step does beside its named parts: counted, never named.
    void AddUnnamed(double units, double secondsPerUnit);

    // The team's seconds.
    double Seconds() const;
    // Above kSlowStepSeconds one WARNING "<what> <model> may take about <s> s at this grid's <cells>
    // cells with <threads> threads: <why>, <s> s of it; <advice>" (without the cells where they are 0) naming the costliest parts, as many as
    // pass the bound together (at least one); true when it warned.
    bool Warn(diagnostics_stream* msg) const;

private:
    struct Part {
        double seconds = 0;  // the team's
        std::string why, advice;
    };
    std::string model_, what_;
    double cells_ = 0;
    int threads_ = 1;
    double unnamed_ = 0;
    std::vector<Part> parts_;
};

}  // namespace teval
