#pragma once
// Interrupt (SIGINT) services shared by the whole program. The handler only sets the run command
// and writes a fixed text with write(2); the time loop serves the command.
#include <chrono>
#include <csignal>

class diagnostics_stream;

// The interrupt flag of the current run: the handler turns 0 into 1, the time loop serves it with
// the interrupt menu and keeps the resulting run command (0 continue, 1 end with the current step,
// 2 stop at once, 3 flush buffers and go on, 99 ended by command 1) itself.
namespace teval {
int GetRunCommand();
void SetRunCommand(int value);
}  // namespace teval

// The interrupt handler: ignores further interrupts and turns run command 0 into 1.
extern "C" void OnCtrlC(int signum);
// Installs OnCtrlC for SIGINT, whatever the disposition was.
void InstallCtrlCHandler();
// Gives SIGINT the system's default action.
void RestoreDefaultCtrlC();

// Termination requests (SIGTERM, as batch schedulers send at a time limit): the handler counts them
// (up to 2) and writes a fixed text; the time loop ends the run with the current step at the first,
// at once without saving at the second (where no loop looks, the program entry's watchdog ends the
// process a few seconds later). Once the run's steps have ended it saves its outputs and ends whatever
// arrives: a request then counts as one and the handler says so.
extern "C" void OnTerminate(int signum);
void InstallTerminateHandler();
namespace teval {
int GetTerminateCount();
// Sets the count and leaves the saving state (a new run, or every process stopping alike).
void SetTerminateCount(int value);
// The run's last step has ended and nothing looks for a stop request any more: from here the run saves
// and ends. Returns whether a second request arrived before, which the caller still owes its stop.
bool EnterSaving();
bool Saving();
// A new run: its steps are to come.
void LeaveSaving();
}  // namespace teval

// Run command 2 ("stop at once without saving buffers") and a second termination request: the program
// entry ends the process with 98, without clean-up. Deliberately not a ModelError.
struct StopWithoutSaving {
    int code = 98;
};

namespace teval {
// Whether a second termination request asks the run to stop at once. Loops that can run for long
// within a step poll it; inside an OpenMP region they skip their remaining work, and the caller
// stops after the region.
bool StopRequested();
// Waits at most `wait` for a second termination request outside the saving state, without polling
// (the handler posts a semaphore); returns whether one has arrived. For a thread that ends the process
// where no loop looks for the request.
bool AwaitStopRequest(std::chrono::milliseconds wait);
// Where a second termination request has arrived: its WARNING entry, then StopWithoutSaving.
// Never inside an OpenMP region.
void StopIfTerminatedTwice(diagnostics_stream* ds);
// The WARNING entry of that stop, for whoever ends the process on it.
void WriteStopWarning(diagnostics_stream& ds);
}  // namespace teval

namespace teval {
// Ignores SIGINT while a file is read or written, and restores on exit the disposition it found.
// Guards may overlap, on one thread or several: the disposition found by the first is restored when
// the last one ends.
class SigintGuard {
public:
    SigintGuard();
    ~SigintGuard();
    SigintGuard(const SigintGuard&) = delete;
    SigintGuard& operator=(const SigintGuard&) = delete;
};
}  // namespace teval
