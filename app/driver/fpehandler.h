#pragma once
// The floating-point-error (SIGFPE) handler. Like the interrupt handler it only sets flags: the
// sub-models report a flagged error at their next ReportFPE. A trapped floating-point operation
// continues with the masked result (inf or nan); an integer division fault cannot continue and
// ends the process with the signal's default action instead of faulting again for ever.
#include <csignal>
#include <vector>

extern "C" void OnFloatingPointError(int signum, siginfo_t* info, void* context);
// Installs OnFloatingPointError for SIGFPE.
void InstallFloatingPointHandler();

// The flags the handler sets, those of the sub-models of the current run. While the unsaturated
// zone's flag (may be null) is set the handler leaves every flag as it is. Cleared before the
// sub-models go, so that the handler never reaches a deleted object.
void SetFloatingPointTargets(volatile std::sig_atomic_t* unsaturatedZone,
                             const std::vector<volatile std::sig_atomic_t*>& others);
void ClearFloatingPointTargets();
