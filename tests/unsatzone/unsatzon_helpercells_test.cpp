// River records and helper cells in the shared-memory build: one process solves every link cell in
// its helper row.
#include "tests/unsatzone/helpercells_cases.h"
