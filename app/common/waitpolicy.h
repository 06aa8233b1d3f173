// How the program's idle OpenMP threads wait. Between two parallel regions of a step (the serial
// passes: statistics in cell order, output, hand-overs between sub-models) the threads of the
// default policy spin for milliseconds: on a busy machine they take the cores from the thread that
// works and from the other programs, and their spinning is most of the cycles the runtime costs.
// Sleeping at once costs a wake-up of microseconds per region, a few regions per model step.
//
// The runtime reads its settings from the environment the program was started with, before main;
// the C library restores that environment after the executable's pre-initialisation functions, so
// a variable set there is lost. The pre-initialisation function therefore puts the variable into
// an entry of that environment and the program's first constructor gives the entry back, or, where
// no entry can be lent, starts the program anew with the variable added, before any library is
// initialised:
//   TEVAL_WAIT_POLICY_ENTRY  (once, in the file holding main)
#pragma once

namespace teval::app {

// Unless the environment sets OMP_WAIT_POLICY or GOMP_SPINCOUNT, lets the runtime find
// OMP_WAIT_POLICY=passive: in the slot of the shell's "_" entry while the libraries initialise, else
// by replacing the process by the same program with the same arguments and the variable added; if
// that fails, returns and the program runs with the runtime's default.
void PassiveWaitUnlessAsked(int argc, char** argv, char** envp);
// Puts the lent entry back and adds OMP_WAIT_POLICY=passive to the environment the usual way.
void ReturnLentEntry();

}  // namespace teval::app

#define TEVAL_WAIT_POLICY_ENTRY                                                                          \
    [[gnu::section(".preinit_array"), gnu::used]] static void (*const tevalWaitPolicyEntry)(int, char**, \
                                                                                           char**) =     \
        teval::app::PassiveWaitUnlessAsked;                                                              \
    [[gnu::constructor(101)]] static void tevalWaitPolicyReturn() { teval::app::ReturnLentEntry(); }
