#include "app/common/waitpolicy.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace teval::app {

namespace {

// entry begins with name and "=" (plain loops: no library call runs before the libraries are set up)
bool Named(const char* entry, const char* name) {
    for (; *name; ++entry, ++name)
        if (*entry != *name) return false;
    return *entry == '=';
}

char passive[] = "OMP_WAIT_POLICY=passive";

// The environment entry that holds the wait policy while the libraries initialise, and its own text.
char** lentSlot = nullptr;
char* lentEntry = nullptr;

}  // namespace

// Runs before the C library and the allocator are set up: no allocation, no stdio.
void PassiveWaitUnlessAsked(int, char** argv, char** envp) {
    if (!argv || !argv[0] || !envp) return;
    std::size_t count = 0;
    char** shellEntry = nullptr;
    for (; envp[count]; ++count) {
        if (Named(envp[count], "OMP_WAIT_POLICY") || Named(envp[count], "GOMP_SPINCOUNT")) return;
        if (Named(envp[count], "_")) shellEntry = &envp[count];
    }
    // The C library takes this very array as the environment, but it has no free slot: the shell's
    // "_" (the command's path, which no library reads while initialising) lends its slot until the
    // program's first constructor; a second start of the program would load every library again.
    if (shellEntry) {
        lentSlot = shellEntry;
        lentEntry = *shellEntry;
        *shellEntry = passive;
        return;
    }
    auto** env = static_cast<char**>(__builtin_alloca((count + 2) * sizeof(char*)));
    for (std::size_t i = 0; i < count; ++i) env[i] = envp[i];
    env[count] = passive;
    env[count + 1] = nullptr;
    execve("/proc/self/exe", argv, env);  // returns only if it failed
}

void ReturnLentEntry() {
    if (!lentSlot) return;
    *lentSlot = lentEntry;
    lentSlot = nullptr;
    // the environment the program goes on with is the one a new start would have given it
    setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace teval::app
