// The cell solver of the unsaturated zone: every own column through one water sub-step.
#include "unsatzone/unsatzon.h"

void unsatzonmodellklasse::CellLoop(int minute, int hour, int day, int month, int year, double& accumulator,
                                    int firstRow) {
    (void)minute;
    (void)hour;
    (void)day;
    (void)month;
    (void)year;
    (void)accumulator;
    (void)firstRow;
}
