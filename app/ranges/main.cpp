// Writes docs/ranges.md to standard output: the declared range of every number the programs read.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "framework/valuerange.h"
#include "lateral/ranges.h"
#include "meteo/ranges.h"
#include "routing/ranges.h"
#include "setup/ranges.h"
#include "snow/ranges.h"
#include "submodel/ranges.h"
#include "tables/ranges.h"
#include "topmodel/ranges.h"
#include "unsatzone/ranges.h"
#include "vegetation/ranges.h"

int main(int argc, char** argv) {
    // No argument is accepted for a normal run: "-h" prints the usage to stdout and returns 0,
    // while "x" prints it to stderr, outside a redirected page, and returns 2.
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr, "usage: %s > docs/ranges.md\n", argv[0]);
        return help ? 0 : 2;
    }
    std::vector<const teval::RangeTable*> tables;
    // Only pointers are gathered, so the tables must outlive this loop; the order of this list is
    // the order RangesPage receives.
    for (const auto& layer :
         {teval::setup::RangeTables(), teval::submodel::RangeTables(), teval::tables::RangeTables(),
          teval::meteo::RangeTables(), teval::vegetation::RangeTables(), teval::snow::RangeTables(),
          teval::unsatzone::RangeTables(), teval::lateral::RangeTables(), teval::routing::RangeTables(),
          teval::topmodel::RangeTables()})
        tables.insert(tables.end(), layer.begin(), layer.end());
    std::cout << teval::RangesPage(tables);
    // Flushing first lets a failed write of buffered text, such as on a full disk, reach the exit
    // code.
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}
