#include "app/common/waitpolicy.h"

#include <cstdlib>

namespace teval::app {

void PassiveWaitUnlessAsked(int, char**, char**) {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace teval::app
