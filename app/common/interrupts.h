#pragma once
// The interrupt serving both drivers share: at the head of a step a pending interrupt (SIGINT)
// brings the menu, whose answer becomes the run command; a termination request (SIGTERM) counts
// as answer 1, a second one as answer 2.
#include <iosfwd>
#include <string>

#include "framework/signals.h"

class diagnostics_stream;

namespace teval::app {

// The answer of the interrupt menu: one word of any length from the console; a base-10 integer in
// the range of int gives its value ("12" is 12), any other word 0. The end of the input (a batch
// job without a terminal) answers 1, a failed read or no console 0.
int ReadMenuAnswer(std::istream* console);

class InterruptService {
public:
    // menuText: the whole SKIP entry the menu writes (without "[end-entry]").
    explicit InterruptService(std::string menuText) : menu_(std::move(menuText)) {}

    // Serves what arrived since the last step, on every process alike (the menu on process 0).
    // Returns the run command (0 when nothing is pending); served tells whether an interrupt was
    // taken off the flag. A second termination request throws StopWithoutSaving. deferTermination
    // leaves a first termination request pending for a later call (a step before the model steps).
    int Serve(diagnostics_stream& ds, std::istream* console, bool& served, bool deferTermination = false);
    // The time loop has ended: from here the run saves its outputs and ends whatever SIGTERM brings.
    // A second termination request that arrived before (on any process) stops it now, without saving.
    // Every process calls it.
    void BeginSaving(diagnostics_stream& ds);
    void Reset() { terminateServed_ = 0; }
    // Whether a termination request was served in this run (alike on every process).
    bool TerminateServed() const { return terminateServed_ > 0; }

private:
    std::string menu_;
    int terminateServed_ = 0;  // termination requests served
};

}  // namespace teval::app
