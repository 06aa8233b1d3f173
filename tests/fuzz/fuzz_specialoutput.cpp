// Feeds arbitrary bytes to the point-output reader as the body of its section, then records a
// few steps (with sub-steps) and releases it. Every failure must end with its status; file names
// are kept inside the workspace ('/' and '~' become '_'), so that the target writes nowhere else.
#include <algorithm>
#include <vector>

#include "submodel/specialoutput.h"
#include "tests/fuzz/fuzz_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzzsupport::Workspace ws("specialoutput");
    std::string body(reinterpret_cast<const char*>(data), size);
    // Done on the body alone, before the fixed lines are put in front and the file is written, so
    // the reader never sees the original names.
    std::replace(body.begin(), body.end(), '/', '_');
    std::replace(body.begin(), body.end(), '~', '_');
    const std::string text = "[special_output]\n1\n60\n" + body;
    const std::string path = ws.Write("run.ctl", reinterpret_cast<const uint8_t*>(text.data()), text.size());

    constexpr int rows = 3, cols = 4, levels = 2;
    // Rows and columns count from 1, hence the extra element in each direction. Row 0 of the
    // pointer table stays null.
    std::vector<std::vector<double>> cells(rows + 1, std::vector<double>(cols + 1, 1.5));
    std::vector<double*> grid(rows + 1, nullptr);
    for (int r = 1; r <= rows; ++r) grid[r] = cells[r].data();
    std::vector<std::vector<double>> stackCells((rows + 1) * (cols + 1), std::vector<double>(levels + 1, 2.5));
    std::vector<std::vector<double*>> stackCols(rows + 1, std::vector<double*>(cols + 1, nullptr));
    std::vector<double**> stack(rows + 1, nullptr);
    for (int r = 1; r <= rows; ++r) {
        // The cells of the stack lie in one flat list, each with its own column of levels. Cell
        // (3,4) is entry 3 * 5 + 4 = 19, the last of 20. The result is addressed as
        // stack[r][c][level], with levels 1 and 2.
        for (int c = 1; c <= cols; ++c) stackCols[r][c] = stackCells[r * (cols + 1) + c].data();
        stack[r] = stackCols[r].data();
    }
    GridRegistry registry;
    const char* names[] = {"zonegrid", "interflow", "moisture"};
    for (int i = 1; i <= 3; ++i) {
        registry[i].Name = names[i - 1];
        registry[i].FileName = std::string(names[i - 1]) + ".asc";
        // Entry 3 has no grid and gets a stack below, so that both kinds of entry can be chosen by
        // an output. Entries 1 and 2 share one grid.
        registry[i].Grid = i == 3 ? nullptr : grid.data();
    }
    registry[3].Stack = stack.data();
    registry[3].Levels = levels;

    // Zone code 1 leads to record 1. Index 0 is only filler, as codes and records count from 1;
    // the sizes match LargestZoneCode and ZoneCount below.
    int zoneIndex[2] = {0, 1};
    ZoneRecord zones[2];
    SubModelSettings s;
    s.Messages = ws.Stream();
    s.ControlFile = path;
    s.Registry = &registry;
    s.ZoneIndex = zoneIndex;
    s.ZoneRecords = zones;
    s.ZoneCount = 1;
    s.LargestZoneCode = 1;
    s.ncols = cols;
    s.nrows = rows;
    s.FirstRow = 1;
    s.LastRow = rows;
    s.xllcorner = 0;
    s.yllcorner = 0;
    s.cellsize = 10;
    s.OutputDirectory = ws.File("");
    int status = 0;
    try {
        SpecialOutputClass so(s, status, 3);
        if (status == 0) {
            for (int step = 0; step < 3; ++step) {
                // Each step first records its sub-steps 1 to 3 with the flag set, then the step as
                // a whole with flag and sub-step 0.
                for (int k = 1; k <= 3; ++k) so.RecordStep(0, step, 1, 1, 2020, 1, k);
                so.RecordStep(0, step, 1, 1, 2020, 0, 0);
            }
            so.FlushFiles();
            // One more record after the flush: the object must still accept steps once its files
            // have been written out.
            so.RecordStep(0, 4, 1, 1, 2020, 0, 0);
        }
        // Also called when the constructor reported a failure through status, to release what it
        // had set up by then.
        so.DeleteModule();
    } catch (const ModelError& e) {
        ws.CheckFailure(e);
    }
    return 0;
}
