// How the program's idle OpenMP threads wait. Between two parallel regions of a step (the serial
// passes: statistics in cell order, output, hand-overs between sub-models) the threads of the
// default policy spin for milliseconds: on a busy machine they take the cores from the thread that
// works and from the other programs, and their spinning is most of the cycles the runtime costs.
// Sleeping at once costs a wake-up of microseconds per region, a few regions per model step.
//
// The runtime reads its settings while the program loads, before main and before the constructors
// of the shared libraries; only a pre-initialisation function of the executable runs earlier:
//   TEVAL_WAIT_POLICY_ENTRY  (once, in the file holding main)
#pragma once

namespace teval::app {

// Sets OMP_WAIT_POLICY=passive unless the environment already sets OMP_WAIT_POLICY or GOMP_SPINCOUNT.
void PassiveWaitUnlessAsked(int argc, char** argv, char** envp);

}  // namespace teval::app

#define TEVAL_WAIT_POLICY_ENTRY                                                                          \
    [[gnu::section(".preinit_array"), gnu::used]] static void (*const tevalWaitPolicyEntry)(int, char**, \
                                                                                           char**) =     \
        teval::app::PassiveWaitUnlessAsked;
