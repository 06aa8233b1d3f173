// River records and helper cells under mpirun: links cross the strip borders and are owned by
// processes that hold only some of their cells.
#include "tests/unsatzone/helpercells_cases.h"
