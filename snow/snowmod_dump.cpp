// Dump mode of the snow model: a cell whose layered snow holds snow or water above an empty layer
// is written to a binary dump file.
#include <cstdio>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/dumpledger.h"
#include "framework/errors.h"
#include "snow/snow_layered.h"
#include "snow/snowmod.h"
#include "tables/soiltable.h"

namespace teval::snow {

// Levels run from 1 to n, and each search stops at its first hit, so a level left at 0 means
// nothing was found. Level 0 is not examined. With n = 3 and solid 5, 0, 2 at levels 1 to 3,
// solidLevel becomes 1.
LayeredSnowFindings FindLayeredSnowGaps(const double* solid, const double* liquid, int n) {
    LayeredSnowFindings f;
    // Stopping at n - 1 keeps solid[i + 1] inside the n levels.
    for (int i = 1; i < n && !f.solidLevel; ++i)
        if (solid[i] > 0 && solid[i + 1] <= 0) f.solidLevel = i;
    // Liquid is compared with the solid of its own level: liquid 0, 1, 0 over solid 5, 0, 2 gives
    // liquidLevel 2.
    for (int j = 1; j < n && !f.liquidLevel; ++j)
        if (liquid[j] > 0 && solid[j] <= 0) f.liquidLevel = j;
    return f;
}

// Builds the name without extension. Rank 0, solidLevel 1, no liquid level, row 12, column 7 and 5
// March 2001, hour 6, give "MPI_0_swes(1)_dump_row_12_col_7_2001030506". Minutes are left out, so
// steps within one hour can produce the same name; the caller passes it through UniqueBase.
std::string SnowDumpName(int rank, const LayeredSnowFindings& f, int row, int col, int year, int month, int day,
                         int hour) {
    char date[64];
    std::snprintf(date, sizeof date, "%d%02d%02d%02d", year, month, day, hour);
    std::string b = "MPI_" + std::to_string(rank) + "_";
    if (f.solidLevel) b += "swes(" + std::to_string(f.solidLevel) + ")_";
    if (f.liquidLevel) b += "swel(" + std::to_string(f.liquidLevel) + ")_";
    return b + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_" + date;
}

}  // namespace teval::snow

namespace {
bool EnergyMethodOf(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }
}  // namespace

// The record has no field labels: the order of the appends and the conditions around them are its
// layout, so a program that reads it has to follow any change here. Needs snowTable and the layer
// stacks to be set, which SnowDumpCheck tests first.
std::string schneemodellklasse::SnowDumpBytes(int r, int c) const {
    std::string b;
    const int n = (*snowTable)[1].LayerCount;
    // A grid that is not bound still contributes one nodata value, so the values after it keep
    // their positions.
    auto value = [&](double** g) { teval::AppendBytes(b, g ? g[r][c] : static_cast<double>(nodata)); };
    // n + 1 values per stack, because level 0 is written along with levels 1 to n.
    for (double*** s : {swesStack, swelStack, thicknessStack, densityStack}) teval::AppendBytes(b, s[r][c], n + 1);
    value(upperIndexSnow);
    for (double** g : {snowEvaporation, gSolid.grid, gLiquid.grid, gTotal.grid, temperature, albedo}) value(g);
    for (std::size_t i = 1; i < landuse.size(); ++i) value(landuse[i]);
    value(elevation);
    value(precipitation);
    if (glacierGrid) value(glacierGrid);
    const bool energy = EnergyMethodOf(params.method);
    if (gSolidG.grid && gLiquidG.grid && gTotalG.grid) {
        for (double** g : {gSolidG.grid, gLiquidG.grid, gEvapG.grid}) value(g);
        if (energy)
            for (double** g : {gPackG.grid, gSurfG.grid, gEnergyG.grid}) value(g);
    }
    if (energy)
        for (double** g : {gPack.grid, gSurface.grid, gEnergy.grid, humidity, cloudiness, radiation}) value(g);
    if (glacierGrid && glacierMethod > 10 && firnStack) teval::AppendBytes(b, firnStack[r][c], firnLevels + 1);
    if (lakeSwitch) {
        value(lakeCodes);
        value(ponding);
    }
    const int m = params.method;
    // Methods 1, 8, 9 and 10 leave the wind value out altogether, which shortens the record
    // instead of putting nodata there.
    if (m != 1 && m != 8 && m != 9 && m != 10) value(wind);
    if (radiationCorrection) value(radiationCorrection);
    // Narrowed to 32 bits, so the time fields do not take the 64-bit width of the members.
    for (int64_t v : {curMinute, curHour, curDay, curMonth, curYear}) teval::AppendBytes(b, static_cast<int32_t>(v));
    return b;
}

// Returns true only in close-after-dump mode, for every cell with a gap, whether or not that cell
// wrote a file.
bool schneemodellklasse::SnowDumpCheck(int r, int c) {
    if (!dumpMode || !layeredSnow || !snowTable || !swesStack) return false;
    const int n = (*snowTable)[1].LayerCount;
    if (n <= 1) return false;
    const teval::snow::LayeredSnowFindings f = teval::snow::FindLayeredSnowGaps(swesStack[r][c], swelStack[r][c], n);
    if (!f.Any()) return false;
    auto files = [&](int64_t before) {
        // A limit of 0 means unlimited. With a limit of 3, earlier counts 0, 1 and 2 write a file
        // and 3 does not.
        if (maxDumpFiles != 0 && before >= maxDumpFiles) return;
        const std::string name =
            dumpLedger.UniqueBase(teval::snow::SnowDumpName(Rank, f, r, c, static_cast<int>(curYear),
                                                            static_cast<int>(curMonth), static_cast<int>(curDay),
                                                            static_cast<int>(curHour)));
        teval::WriteDumpFile(msg, name + ".dmp", SnowDumpBytes(r, c));
    };
    if (closeAfterDump) {
        // the first inconsistent cell of the process writes its file; the run stops after the loop
        if (dumpLedger.ClaimClose()) files(dumpLedger.Increase());
        return true;
    }
    // The ledger is advanced once per cell with a gap, even past the limit; the same count then
    // decides both the file and the messages below.
    const int64_t count = dumpLedger.Increase() + 1;
    files(count - 1);
    if (count < maxDumpFiles && repairAfterDump)
        teval::WriteWholeEntry(msg,
                               "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
                               "nothing to here");
    // Testing for equality gives the notice at the count that uses up the limit, not again for
    // later cells.
    if (count == maxDumpFiles)
        teval::WriteWholeEntry(msg, "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with "
                                    "maxDumpFiles=" +
                                        std::to_string(maxDumpFiles) + " active! --------\n\n " +
                                        std::to_string(maxDumpFiles) +
                                        " has now be written. Continuing from now on without writing dump files for "
                                        "this instance and MPI-rank...");
    return false;
}

// The entry is skipped without a message stream, but error 199 is thrown either way.
void schneemodellklasse::ThrowSnowCloseAfterDump() {
    if (msg)
        *msg << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
                "---------------------------------------------\n\n"
             << " a dumpfile has been written and Teval aborts now.\n"
             << "-------------------------------------------------------------\n\n"
             << "[end-entry]";
    throw ModelError(199);
}
