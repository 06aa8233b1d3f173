// River records and helper cells in the shared-memory build: one process solves every link cell in
// its helper row.
#include <filesystem>

#include "tests/unsatzone/helpercells_cases.h"

// A link cell solved as a helper cell and leaving its range in dump mode writes its dump files under
// its own row and column, not under the helper row's place of it.
TEST(HelperCells, DumpFilesOfAHelperCellAreNamedAfterItsOwnCell) {
    using namespace helpercells;
    Basin b(2, true);
    ASSERT_EQ(b.status, 0) << b.cs.console.str();
    ASSERT_GT(b.m->prepareMPIReinfiltration(), 0);
    ASSERT_GT(b.m->HelperCellCount(), 0);
    b.m->SetDumpOptions(true, false, false, 0);
    // the groundwater model feeds the cell in row 4 of link 1 (column 2) at a rate beyond any column's
    // in every sub-step
    RiverExchangeRecord* rec = b.m->GetRiverExchangeRecords();
    for (int step = 1; step <= 2; ++step) {
        b.m->StartStep(0, step, 1, 1, 2020);
        for (int k = 1; k <= kSubSteps; ++k) {
            b.GridOf("baseflow")[4][2] = -50;
            b.m->Substep(0, step, 1, 1, 2020);
        }
        b.m->FinishStep(0, step, 1, 1, 2020);
        for (int i = 1; i <= 2; ++i) rec[i].infiltrationSubstep = 0;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(b.dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) names.push_back(name);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_NE(name.find("_dump_row_4_col_2_"), std::string::npos) << name;
}
