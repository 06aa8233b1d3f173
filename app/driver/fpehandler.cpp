#include "app/driver/fpehandler.h"

#include <unistd.h>
#if defined(__x86_64__) && defined(__linux__)
#include <ucontext.h>
#endif

#include <cerrno>
#include <cstring>

namespace {
constexpr int kMaxTargets = 16;
volatile std::sig_atomic_t* volatile g_unsaturatedZone = nullptr;
volatile std::sig_atomic_t* volatile g_targets[kMaxTargets] = {};
volatile std::sig_atomic_t g_targetCount = 0;

void Say(const char* text) {
    ssize_t rc = write(STDOUT_FILENO, text, std::strlen(text));
    (void)rc;
}

// Masks every floating-point exception in the interrupted context and clears the pending ones,
// so that the trapped instruction runs again without trapping. False where that is not possible.
bool MaskFloatingPointTraps(void* context) {
#if defined(__x86_64__) && defined(__linux__)
    auto* uc = static_cast<ucontext_t*>(context);
    if (!uc || !uc->uc_mcontext.fpregs) return false;
    uc->uc_mcontext.fpregs->mxcsr = (uc->uc_mcontext.fpregs->mxcsr | 0x1F80u) & ~0x3Fu;
    uc->uc_mcontext.fpregs->cwd |= 0x3F;
    uc->uc_mcontext.fpregs->swd &= static_cast<unsigned short>(~0x80FFu);
    return true;
#else
    (void)context;
    return false;
#endif
}

// The pending signal is delivered with the default action as the handler returns.
void EndWithDefaultAction(const char* text) {
    Say(text);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
    raise(SIGFPE);
}

void MarkSubModels() {
    if (g_unsaturatedZone && *g_unsaturatedZone != 0) return;
    const int n = g_targetCount;
    for (int i = 0; i < n && i < kMaxTargets; ++i)
        if (g_targets[i]) *g_targets[i] = 1;
    if (g_unsaturatedZone) *g_unsaturatedZone = 1;
    Say("floating point error\n");
}
}  // namespace

extern "C" void OnFloatingPointError(int, siginfo_t* info, void* context) {
    // only async-signal-safe calls here; errno stays as the interrupted code left it
    const int savedErrno = errno;
    const int code = info ? info->si_code : 0;
    // returning from a fault that cannot be masked would execute the faulting instruction again
    if (code == FPE_INTDIV || code == FPE_INTOVF) {
        EndWithDefaultAction("\nFATAL: integer division by zero or overflow, the program ends\n");
        return;
    }
    if (code > 0 && !MaskFloatingPointTraps(context)) {
        EndWithDefaultAction("\nFATAL: floating point trap that cannot be continued, the program ends\n");
        return;
    }
    MarkSubModels();
    errno = savedErrno;
}

void InstallFloatingPointHandler() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnFloatingPointError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
}

void SetFloatingPointTargets(volatile std::sig_atomic_t* unsaturatedZone,
                             const std::vector<volatile std::sig_atomic_t*>& others) {
    ClearFloatingPointTargets();
    int n = 0;
    for (auto* p : others)
        if (p && n < kMaxTargets) g_targets[n++] = p;
    g_unsaturatedZone = unsaturatedZone;
    g_targetCount = n;
}

void ClearFloatingPointTargets() {
    // the count goes first, so that a handler running meanwhile touches no old target
    g_targetCount = 0;
    g_unsaturatedZone = nullptr;
    for (auto& p : g_targets) p = nullptr;
}
