#include "app/common/waitpolicy.h"

#include <unistd.h>

#include <cstddef>

namespace teval::app {

namespace {

// entry begins with name and "=" (plain loops: no library call runs before the libraries are set up)
bool Named(const char* entry, const char* name) {
    for (; *name; ++entry, ++name)
        if (*entry != *name) return false;
    return *entry == '=';
}

}  // namespace

// Runs before the C library and the allocator are set up: no allocation, no stdio.
void PassiveWaitUnlessAsked(int, char** argv, char** envp) {
    if (!argv || !argv[0] || !envp) return;
    std::size_t count = 0;
    for (; envp[count]; ++count)
        if (Named(envp[count], "OMP_WAIT_POLICY") || Named(envp[count], "GOMP_SPINCOUNT")) return;
    static char passive[] = "OMP_WAIT_POLICY=passive";
    auto** env = static_cast<char**>(__builtin_alloca((count + 2) * sizeof(char*)));
    for (std::size_t i = 0; i < count; ++i) env[i] = envp[i];
    env[count] = passive;
    env[count + 1] = nullptr;
    execve("/proc/self/exe", argv, env);  // returns only if it failed
}

}  // namespace teval::app
