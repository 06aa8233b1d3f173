// Glacier and permafrost parts of the snow model: "[ice_firn]" and "[permafrost]", the glacier
// grids and statistics, the per-subbasin glacier shares, the glacier cells of the cell loop and the
// three linear storages of glacier outflow per subbasin.
#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/cellordersums.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"
#include "framework/valuerange.h"
#include "snow/permafrost_ranges.h"
#include "snow/ranges.h"
#include "snow/snowmod.h"

namespace {

const char* const kFreeHead = "\n------------- Fatal Error: -------------\n";
// Fatal error code of the glacier set-up, handed to ThrowFatal by the steps of ReadIceFirn and by
// RefuseGlaciersSwitchedOff, and to the ranges in IceFirnRanges that report under the same code.
constexpr int kGlacierSetUp = 80;

// The numbers of the declarations at the start of text in turn, whole ones by the one rule; the count
// read. A word that is none ends the scan with its offset in faultAt (npos when the text just ends) and,
// for a whole one, why in fault. A whole number beyond an int is read as it is written, for its range
// to refuse it.
int ScanNumbers(const std::string& text, const std::vector<const teval::ValueRange*>& items, std::vector<double>& out,
                std::size_t& faultAt, WholeNumberFault& fault) {
    const char* p = text.c_str();
    // One entry per item whatever the text holds: a scan that stops early leaves 0.0 from the
    // returned count onward, so the caller must compare the count with items.size() before it uses
    // any entry.
    out.assign(items.size(), 0.0);
    faultAt = std::string::npos;
    fault = WholeNumberFault::None;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t used = 0;
        bool glued = false;
        if (items[i]->IsWhole()) {
            // Scanned over the whole span of long long and then widened to double, so a number
            // such as 3000000000 arrives as written and the item's own range rejects it with a
            // proper message, instead of the scan failing here.
            long long v = 0;
            used = WholeNumberAt(p, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), v,
                                 "", &fault);
            if (used) out[i] = static_cast<double>(v);
            // Finding no number at all is not a fault: the text or its numbers just end there.
            // Only a word that starts like a number but breaks the rule for whole ones counts as
            // glued, which is what sets faultAt.
            glued = !used && fault != WholeNumberFault::NoNumber;
        } else {
            double v = 0;
            used = RealValue(p, v, "", &glued);
            if (used) out[i] = v;
        }
        // The offset is counted from the start of text, not from the last number, because p has
        // moved past everything read so far; the caller adds it to text.c_str() to quote the bad
        // word.
        if (glued) faultAt = static_cast<std::size_t>(p - text.c_str());
        if (!used) return static_cast<int>(i);
        p += used;
    }
    return static_cast<int>(items.size());
}

}  // namespace

namespace teval::snow {

// The values of "[ice_firn]" after the glacier method, in the order of the section. The method, the
// recession constants and the rows of free numbers keep the code of the glacier set-up.
struct IceFirnRanges : RangeTable {
    IceFirnRanges() : RangeTable("[ice_firn]", errcode::ControlFile) {}
    // Besides being checked here, the method steers the whole glacier part: DynamicGlacierMethod
    // decides whether the long form of the section is read and the on-glacier grids exist,
    // RadiationGlacierMethod whether a radiation grid is fetched, and 13 sends dynamic cells
    // through the plain snow path.
    ValueRange method{*this,       "Glacier-Method",
                      "",          Codes({1, 2, 11, 12, 13}).See(ControlFilePart("Glaciers: `[ice_firn]`")).Whole(),
                      AnyNumber(), kGlacierSetUp};
    ValueRange ddfIce{*this, "DDFice", "mm/(°C day)", AtLeast(0)};
    ValueRange ddfFirn{*this, "DDFfirn", "mm/(°C day)", AtLeast(0)};
    ValueRange ddfSnow{*this, "DDFsnow", "mm/(°C day)", AtLeast(0)};
    ValueRange mf{*this, "MF", "mm/(°C day)", AtLeast(0)};
    // as RMFMIN and RMFMAX: south of the equator the minimum is written above the maximum
    ValueRange aiceMin{*this, "Aice_min", "", AtLeast(0)};
    ValueRange aiceMax{*this, "Aice_max", "", AtLeast(0)};
    ValueRange asnowMin{*this, "Asnow_min", "", AtLeast(0)};
    ValueRange asnowMax{*this, "Asnow_max", "", AtLeast(0)};
    // 0 passes the melt of a step on in that step: the storage Q e^(-dt/k) + (1 - e^(-dt/k)) M/s tends to M/s
    // as k falls to 0, which GlacierStorageStep returns for 0 without dividing; below 0 the storages would
    // grow without bound
    ValueRange kIce{*this, "kice_els", "h", AtLeast(0), Closed(0, 8760), kGlacierSetUp};
    ValueRange kFirn{*this, "kfirn_els", "h", AtLeast(0), Closed(0, 8760), kGlacierSetUp};
    ValueRange kSnow{*this, "ksnow_els", "h", AtLeast(0), Closed(0, 8760), kGlacierSetUp};
    ValueRange qIce{*this, "initial Qice_els", "mm per step", AtLeast(0)};
    ValueRange qFirn{*this, "initial Qfirn_els", "mm per step", AtLeast(0)};
    ValueRange qSnow{*this, "initial Qsnow_els", "mm per step", AtLeast(0)};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
    ValueRange statisticsCode{*this, "statistics code", "", StatisticCodes().Whole()};
    ValueRange readGrids{
        *this, "read grid parameter", "",
        AnyNumber().Means("1 reads the glacier grids, any other number starts cold", ReadControlsPart()).Whole()};
    // a level is a value of every cell's firn stack (one cell: 8 bytes)
    ValueRange firnLevels{*this, "firn_levels", "", Closed(0, CountBound(8)).Whole(), AnyNumber(), kGlacierSetUp};
    ValueRange firnBase{*this, "firn_base", "m", AnyNumber(), Closed(-500, 9000), kGlacierSetUp};
    ValueRange deltaFirn{*this, "deltafirnper100m", "", AnyNumber(), AnyNumber(), kGlacierSetUp};
    ValueRange evalMonth{*this, "GMBEvalMonth", "", CodeSpan(1, 12).Whole(), AnyNumber(), kGlacierSetUp};
    ValueRange evalDay{*this, "GMBEvalDay", "", CodeSpan(1, 31).Whole(), AnyNumber(), kGlacierSetUp};
    // the volume-area relation and the band weights divide by these
    ValueRange vaScaling{*this, "VAscaling", "", Above(0), AnyNumber(), kGlacierSetUp};
    ValueRange vaExponent{*this, "VAexponent", "", Above(0), AnyNumber(), kGlacierSetUp};
    // a band of a glacier holds its limits and the lists of its cells
    ValueRange numElevBands{*this, "numElevBands", "", Closed(1, CountBound(128)).Whole(), AnyNumber(), kGlacierSetUp};
    // the evaluation repeats band 0 1 + extraWeightFactorBand0 times, counted in an int; its cost beyond the
    // bands' is warned at the set-up
    ValueRange extraWeight{*this,       "extraWeightFactorBand0",
                           "",          Closed(0, std::numeric_limits<int>::max() - 1.0).Whole(),
                           AnyNumber(), kGlacierSetUp};
    ValueRange debrisScaling{*this, "global debris scaling factor", "", AtLeast(0)};
    ValueRange maxSnowPack{*this, "maxSnowPackToCreateGlacier", "mm", AtLeast(0)};
    // a new glacier needs some area
    ValueRange relSize{*this, "relSizeNewGlacier", "", OpenClosed(0, 1)};
};

// The table is built on the first call and lives until the program ends, so the references and
// pointers to its ranges that ReadIceFirn takes stay valid, and no order of static initialisation
// between source files matters.
const IceFirnRanges& IceFirnRange() {
    static const IceFirnRanges r;
    return r;
}

const PermafrostRanges& PermafrostRange() {
    static const PermafrostRanges r;
    return r;
}

// These two hand the tables out as their common base type, so callers outside need not know the
// derived structs.
const RangeTable& IceFirnTable() { return IceFirnRange(); }
const RangeTable& PermafrostTable() { return PermafrostRange(); }

}  // namespace teval::snow

// Storage of one subbasin: which is 0 for ice, 1 for firn, and any other number means snow. An
// index below 1 or past the vector gives 0.0, which also covers a call before ReadIceFirn has
// sized the vectors.
double schneemodellklasse::GlacierStorage(int which, int subbasin) const {
    const std::vector<double>& q = which == 0 ? qIce : (which == 1 ? qFirn : qSnow);
    return subbasin >= 1 && subbasin < static_cast<int>(q.size()) ? q[static_cast<std::size_t>(subbasin)] : 0.0;
}

// The flag is set in SetUpGlacierSection when some process owns a cell of the subbasin with a
// share above 0. While shares is still empty the answer is false for every index.
bool schneemodellklasse::SubbasinHasGlacier(int i) const {
    return i >= 1 && i < static_cast<int>(shares.size()) && shares[static_cast<std::size_t>(i)].flag != 0;
}

// Glacierized part of the subbasin, with every cell counted alike and not by its area. Two cells
// with shares 1 and 0.5 give glacier 1.5 and free 0.5, hence 1.5 / 2 = 0.75. GlacierStorages uses
// this ratio to pass between values per glacier area and per subbasin area.
double schneemodellklasse::SubbasinGlacierShareRatio(int i) const {
    if (!SubbasinHasGlacier(i)) return 0;
    const GlacierShare& s = shares[static_cast<std::size_t>(i)];
    const double all = s.glacier + s.free;
    return all > 0 ? s.glacier / all : 0.0;
}

// Turns a code from the subbasin grid into the index 1..subbasinCount used by shares and the
// storages. The fraction of the code is cut off, so 12.7 looks up entry 12. Nodata, a code outside
// the table and an entry outside 1..subbasinCount all give -1, which callers test with k < 0 to
// skip the cell.
int schneemodellklasse::SubbasinIndexOf(double code) const {
    if (code == nodata) return -1;
    const long long k = static_cast<long long>(code);
    if (k < 0 || k > largestSubbasin || k >= static_cast<long long>(subbasinCodes.size())) return -1;
    const int i = subbasinCodes[static_cast<std::size_t>(k)];
    return i >= 1 && i <= subbasinCount ? i : -1;
}

// The values of "[ice_firn]" after the glacier method.
void schneemodellklasse::ReadIceFirn() {
    // The section has no keys that could be looked up, so the order of the reads below is the file
    // format: adding, dropping or moving one shifts each value after it. glacierMethod and
    // subbasinCount must be set before the call, since the first decides where reading stops and
    // the second sizes the storages.
    const auto& R = teval::snow::IceFirnRange();
    const auto block = [&](NamedGrid& grid, NamedStat& stat, const char* name, const char* statistics) {
        ReadGridBlock(grid, stat, name, statistics, R.writeCode, R.statisticsCode);
    };
    const auto statistics = [&](NamedStat& stat, const char* label) {
        ReadTwoValues(stat.file, stat.code, label, R.statisticsCode);
    };
    glacier.method = glacierMethod;
    ReadValue(glacier.ddfIce, R.ddfIce);
    ReadValue(glacier.ddfFirn, R.ddfFirn);
    ReadValue(glacier.ddfSnow, R.ddfSnow);
    ReadValue(glacier.mf, R.mf);
    ReadValue(aiceMin, R.aiceMin);
    ReadValue(aiceMax, R.aiceMax);
    ReadValue(asnowMin, R.asnowMin);
    ReadValue(asnowMax, R.asnowMax);
    ReadValue(kIce, R.kIce);
    ReadValue(kFirn, R.kFirn);
    ReadValue(kSnow, R.kSnow);
    // The section gives one starting value per storage, and each subbasin starts from it, with or
    // without a glacier.
    double q0[3] = {};
    ReadValue(q0[0], R.qIce);
    ReadValue(q0[1], R.qFirn);
    ReadValue(q0[2], R.qSnow);
    // Subbasins count from 1, so the vectors hold one entry more and entry 0 stays unused. It is
    // set back to 0 after the assign so that it carries no starting storage.
    const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
    qIce.assign(n, q0[0]);
    qFirn.assign(n, q0[1]);
    qSnow.assign(n, q0[2]);
    qIce[0] = qFirn[0] = qSnow[0] = 0;
    sumIce.assign(n, 0.0);
    sumFirn.assign(n, 0.0);
    sumSnow.assign(n, 0.0);
    sumWeight.assign(n, 0.0);
    block(firnGrid, firnStat, "name of the firn grid for ", "name of the qfirn-statistic-file for ");
    block(iceGrid, iceStat, "name of the ice grid for ", "name of the qice-statistic-file for ");
    statistics(glacierTotalStat, "name of the qglac-statistic-file for ");
    if (!teval::snow::DynamicGlacierMethod(glacierMethod)) {
        // Static glacier methods have no line for the snow melt statistic. It takes the write code
        // of the total glacier statistic and a file name derived from that one's, and reading of
        // the section ends here for these methods.
        snowOnIceStat.code = glacierTotalStat.code;
        // the file part is split, never a directory: "./out/glac" has no extension to split at
        if (!teval::snow::SnowOnIceStatisticsName(glacierTotalStat.file, snowOnIceStat.file))
            ThrowFatal(msg,
                       "cannot derive the name of the statistics of snow melt on glaciers from " +
                           glacierTotalStat.file + ": its file name has no \".\"",
                       103);
        return;
    }
    statistics(snowOnIceStat, "name of the qSnowOnGlac-statistic-file for ");
    ReadValue(readGlacierGrids, R.readGrids);
    // A line of free numbers, each judged once the line held them all.
    using Free = const teval::ValueRange*;
    std::string place;  // of the last free line
    // Reads one line holding several numbers without labels. True means that all items were there
    // and passed their ranges; false means too few, and out must then not be used. A malformed
    // number does not come back as false but is reported as an error on the spot.
    auto freeLine = [&](const std::vector<Free>& items, std::vector<double>& out) {
        int got = 0;
        if (ControlFile.SkipWhitespace()) {
            // Noted before the rest of the line is dropped, because the reading position moves on
            // afterwards; elevBandsPlace later needs the place of the line itself.
            place = ControlPlace();
            const std::string text = ControlFile.Line().substr(ControlFile.Pos());
            std::size_t faultAt = 0;
            WholeNumberFault fault = WholeNumberFault::None;
            got = ScanNumbers(text, items, out, faultAt, fault);
            if (faultAt != std::string::npos) {
                // got is the index of the item the scan stopped at, so it names the parameter in
                // the message. A whole item gets the reason found by the scan, any other the
                // general report of a glued value.
                const std::size_t k = static_cast<std::size_t>(got);
                if (k < items.size() && items[k]->IsWhole())
                    teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile)
                        .NotWhole(*items[k], WordAt(text.c_str() + faultAt), fault);
                ThrowGluedValue(k < items.size() ? items[k]->Item() : "a parameter of the dynamic glacier model",
                                text.c_str() + faultAt);
            }
            // Ranges are applied only to a complete line. A line with two of three numbers is thus
            // reported as short, and not as a range error of a value that may belong to another
            // parameter.
            if (got == static_cast<int>(items.size()))
                for (std::size_t k = 0; k < items.size(); ++k) TakeValue(out[k], *items[k]);
            // The line is used up even when it held too few numbers, so after the optional last
            // line has failed the reader stands behind it, not in its middle.
            ControlFile.DropRestOfLine();
        }
        return got == static_cast<int>(items.size());
    };
    std::vector<double> v;
    if (!freeLine({&R.firnLevels, &R.firnBase, &R.deltaFirn}, v))
        ThrowFatal(msg,
                   std::string(kFreeHead) + "Could not read the three parameters firn_levels (int),\n" +
                       "firn_base (double), and deltafirnper100m (double)  \n" + "for dynamic glacier modelling ",
                   kGlacierSetUp);
    // The narrowing is exact: the value was read as a whole number, and its range, which starts at
    // 0 and ends at CountBound(8), has already been applied by freeLine.
    firnLevels = static_cast<int>(v[0]);
    firnBase = v[1];
    deltaFirnPer100m = v[2];
    if (!freeLine({&R.evalMonth, &R.evalDay}, v))
        ThrowFatal(msg,
                   std::string(kFreeHead) + "Could not read the two parameters GMBEvalDay (int 1...31)\n" +
                       "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ",
                   kGlacierSetUp);
    // The month comes first on the line: "9 30" means 30 September. The two ranges check each
    // number alone, so a pair like month 4 and day 31 passes them and is caught only by the check
    // of both together below.
    gmbEvalMonth = static_cast<int>(v[0]);
    gmbEvalDay = static_cast<int>(v[1]);
    // a day its month does not have would never come: the annual update would never run
    if (!teval::snow::ValidEvaluationDay(gmbEvalMonth, gmbEvalDay))
        ThrowFatal(msg,
                   "error in " + ControlPlace() + ": GMBEvalDay = " + std::to_string(gmbEvalDay) +
                       " is no day of month " + std::to_string(gmbEvalMonth) + " (GMBEvalMonth)",
                   kGlacierSetUp);
    if (!freeLine({&R.vaScaling, &R.vaExponent, &R.numElevBands, &R.extraWeight}, v))
        ThrowFatal(msg,
                   std::string(kFreeHead) +
                       "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                       "extraWeightFactorBand0\n" +
                       "for Volume-Area-Relation in dynamic glacier modelling ",
                   kGlacierSetUp);
    vaScaling = v[0];
    vaExponent = v[1];
    numElevBands = static_cast<int>(v[2]);
    // place still holds the line just read, since freeLine sets it anew for each free line. It has
    // to be copied before the next call of freeLine overwrites it.
    elevBandsPlace = place;
    extraWeightFactorBand0 = static_cast<int>(v[3]);
    block(firnStackGrid, firnWeStat, "name of the firn stack for ", "name of the firn-statistic-file for ");
    ReadValue(gmbGrid.file, "name of the glacier mass balance grid for ");
    ReadValue(gmbGrid.write, R.writeCode);
    block(gmbOldGrid, gmb1Stat, "name of the glacier mass balance grid (old reference) for ",
          "name of the glacier mass balance statistics file (1) for ");
    statistics(gmb2Stat, "name of the glacier mass balance statistics file (2) for ");
    ReadValue(glacier.debrisScaling, R.debrisScaling);
    statistics(withoutGlaciersStat, "name of the snow statistics for snow on glacier for ");
    // The two arrays run in parallel and follow the order of the section: names[i] labels
    // grids[i]. A grid added to one needs its entry at the same position in the other, and the
    // loop bound of 7 must follow.
    NamedGrid* const grids[] = {&solidGlGrid, &liquidGlGrid, &totalGlGrid, &smogGrid,
                                &surfGlGrid,  &packGlGrid,   &evapGlGrid};
    const char* const names[] = {
        "snow storage grid (solid fraction of WE, glacierized fraction of cell)",
        "snow storage grid (liquid fraction of WE, glacierized fraction of cell)",
        "snow storage grid (total on glacierized fraction of cell)",
        "snow snow melt grid (incl. rain, total on glacierized fraction of cell)",
        "snow surface temperature grid (incl. rain, total on glacierized fraction of cell)",
        "snow temperature grid (incl. rain, total on glacierized fraction of cell)",
        "snow evaporation grid (incl. rain, total on glacierized fraction of cell)",
    };
    for (int i = 0; i < 7; ++i) {
        ReadValue(grids[i]->file, std::string("name of the ") + names[i] + " for ");
        ReadValue(grids[i]->write, R.writeCode);
    }
    // The only free line that may be absent. When it is missing or short nothing is assigned, so
    // both members keep the values they had, which the warning gives as 1000 and 0.25. With a
    // complete line the ranges still apply.
    if (freeLine({&R.maxSnowPack, &R.relSize}, v)) {
        maxSnowPackToCreateGlacier = v[0];
        relSizeNewGlacier = v[1];
    } else if (msg) {
        *msg << "WARNING: \n------------- warning: -------------\n"
             << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
             << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
                "glaciers\n"
             << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
                "glacierized already, the rest is put into the glacier.\n"
             << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
                "encompasses 25% of the cell"
             << "[end-entry]";
    }
}

void schneemodellklasse::CreateSubbasinWriter(Writer& w, const std::string& label, const std::string& file, int code,
                                              int precision) {
    // Each writer gets its own copy of the subbasin records, because its sums build up in them.
    // The statistic works on the buffer through data(), and GlacierStorages writes into the same
    // records, so the vector must not be resized while the statistic lives.
    w.zones = subbasinRecords;
    // The first entry of OutputList is left out of the list passed on. The test for an empty list
    // keeps begin() + 1 from stepping past the end.
    std::vector<int> listed(OutputList.begin() + (OutputList.empty() ? 0 : 1), OutputList.end());
    int error = 0;
    w.stat = std::make_unique<zonalstatistic>(error, msg, RelCellArea, nrows, ncols, w.zones.data(), subbasinCount,
                                              code, precision, file, OutputDirectory, listed, timestep < 60);
    if (error != 0) ThrowFatal(msg, "error creating the statistics table " + file + " of " + ModuleName, error);
    w.stat->WriteHeader(ModuleName, label, Links, LinkCount);
}

void schneemodellklasse::RefuseGlaciersSwitchedOff() {
    // the other sub-models leave the glacierized share of a cell to the glaciers of this model: without
    // it that share's water would be counted by none
    if (routingOnly || !SwitchedOff(SectionName)) return;
    // GlacierizedCells is looked up first, so when both grids are registered the message names
    // that one. Without either grid there are no glaciers to lose, and the section may stay
    // switched off.
    const char* glacier = FindGridIndex("GlacierizedCells") ? "GlacierizedCells"
                          : FindGridIndex("ice_firn")      ? "ice_firn"
                                                           : nullptr;
    if (!glacier) return;
    ThrowFatal(msg,
               "error in model configuration: " + SwitchedOff(SectionName)->Text() + ", but the grid " + glacier +
                   " is registered: the glaciers ([ice_firn]) are part of the snow model, and the other sub-models "
                   "leave the glacierized share of a cell to them. Switch " + SectionName +
                   " on, or leave the glacier grids (GlacierizedCells and GlacierCodes, or ice_firn) out of "
                   "[standard_grids] and [ice_firn] with them",
               kGlacierSetUp);
}

void schneemodellklasse::SetUpGlacierSection() {
    // Must come first: it ranks the subbasins and sets subbasinCount, which sizes the storages in
    // ReadIceFirn, the writers and the shares, and it fills the code table behind SubbasinIndexOf.
    RankZones(subbasinGrid, subbasinRecords, subbasinCodes, subbasinCount, largestSubbasin);
    // The control file may still be open from an earlier step. Closing and opening it again makes
    // the search for the section start on a freshly opened file.
    if (ControlFile.IsOpen()) ControlFile.Close();
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection("[ice_firn]", 1);
    ReadMethodWithoutOff(glacierMethod, teval::snow::IceFirnRange().method,
                         "the glaciers are switched off by leaving their grids (GlacierizedCells and GlacierCodes, "
                         "or ice_firn) out of [standard_grids], and [ice_firn] with them");
    debris = Optional("debris_on_glaciers");
    const bool dynamic = teval::snow::DynamicGlacierMethod(glacierMethod);
    // Both kinds of glacier share one pointer: the dynamic methods take the glacierized fraction
    // from GlacierizedCells, the static ones from ice_firn. The code below reads glacierGrid
    // without asking which grid it is.
    glacierGrid = Required(dynamic ? "GlacierizedCells" : "ice_firn");
    if (dynamic) {
        const int codesIndex = GetGridIndex("GlacierCodes");
        double** codes = (*Registry)[codesIndex].Grid;
        // every process checks its own cells; the verdicts are combined
        int withoutCode = 0, glacierCells = 0, validCodes = 0;
        for (int r = FirstRow; r <= LastRow && !withoutCode; ++r)
            for (int c = 1; c <= ncols; ++c) {
                // With regions given, a process counts just the cells it owns. Otherwise a cell
                // visible to two processes would enter the global sums twice.
                if (MPIRegions && MPIRegions[r][c] != Rank) continue;
                if (glacierGrid[r][c] > 0) {
                    ++glacierCells;
                    if (codes[r][c] == nodata) {
                        withoutCode = 1;
                        ThrowFatal(msg,
                                   "\n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid "
                                   "having no valid value in \nGlacierCodes (must be an integer ID for each separate "
                                   "glacier) at row " +
                                       std::to_string(r) + " and col " + std::to_string(c),
                                   80);
                    }
                }
                // A code above 0 counts wherever the cell lies in a subbasin, even without ice
                // there. This test therefore asks only whether the code grid is usable, while the
                // one above asks whether a glacierized cell lacks its code.
                if (subbasinGrid && subbasinGrid[r][c] != nodata && codes[r][c] > 0) ++validCodes;
            }
        // The sum runs over all processes because one of them may well own no glacier cell. Judged
        // by its local count alone, it would stop a valid run.
        if (teval::parallel::AllReduceSumInt64(glacierCells) == 0)
            ThrowFatal(msg,
                       "\n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
                       "(all nodata or equal to 0)!",
                       80);
        if (teval::parallel::AllReduceSumInt64(validCodes) == 0)
            ThrowFatal(msg,
                       "\n----------- Fatal Error: ----------\nThe GlacierCodes grid (" +
                           (*Registry)[codesIndex].FileName.value_or("") +
                           ")contains nodata values only. \nDynamic glacier modelling will not be possible without "
                           "\ndistinct glacier codes for each glacier",
                       80);
    }
    // Has to precede the writers, whose file names and codes come from the section, and the choice
    // of grids in RegisterGlacierGrids, which depends on readGlacierGrids.
    ReadIceFirn();
    if (!ControlFile.Close()) ThrowFatal(msg, "cannot close " + ControlFileName, 11);
    if (dynamic) {
        glacierCodes = Required("GlacierCodes");
        // the slides and the whole-grid glacier work run on process 0 over all rows
        if (Rank == 0) {
            // Process 0 widens its state rows to the whole grid here, before RegisterGlacierGrids
            // takes stateFirst and stateLast as the row range of the glacier stores.
            wholeGrid = true;
            stateFirst = 1;
            stateLast = nrows;
        }
    }
    CreateSubbasinWriter(wGlFirn, "glacier_melt_from_firn_areas__", firnStat.file, firnStat.code, 5);
    CreateSubbasinWriter(wGlIce, "glacier_melt_from_ice_areas__", iceStat.file, iceStat.code, 5);
    CreateSubbasinWriter(wSnowOnIce, "snow_melt_from_ice_areas__", snowOnIceStat.file, snowOnIceStat.code, 5);
    CreateSubbasinWriter(wGlTotal, "glacier_melt_total(firn+ice)__", glacierTotalStat.file, glacierTotalStat.code, 5);
    // without glacier snow stores (static glaciers) this statistic has no file
    CreateWriter(wWithoutGlaciers, "snow_storage_in_mm_WITHOUT_GLACIERS_", withoutGlaciersStat.file,
                 withoutGlaciersStat.code, 3);
    if (teval::snow::RadiationGlacierMethod(glacierMethod)) {
        // Fetched only for methods that need radiation. Elsewhere the pointer is left alone here,
        // and the cell computations use 0 as radiation while it is null.
        glacierRadiation = (*Registry)[GetGridIndexOf3("global_radiation", "Ieff_max", "ungueltiger_Name")].Grid;
    }
    // shares over every process's cells
    shares.assign(static_cast<std::size_t>(subbasinCount) + 1, GlacierShare{});
    // Two slots lie side by side for each subbasin: 2k holds the glacierized sum, 2k + 1 the free
    // one. Subbasin 3 uses slots 6 and 7.
    teval::parallel::CellOrderSums shareSums(2 * shares.size());  // glacier, free per subbasin
    std::vector<int> flags(shares.size(), 0);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (MPIRegions && MPIRegions[r][c] != Rank) continue;
            const int k = SubbasinIndexOf(subbasinGrid[r][c]);
            if (k < 0) continue;
            // The share is forced into 0..1 before it is summed, and only a value above 0 marks
            // the subbasin as glacierized. Cells with 1.2, 0.3 and -1 add 1, 0.3 and 0 to the
            // glacier slot and 0, 0.7 and 1 to the free one, a ratio of 1.3 / 3.
            double g = glacierGrid[r][c];
            if (g > 1) {
                g = 1;
                flags[static_cast<std::size_t>(k)] = 1;
            } else if (g < 0) {
                g = 0;
            } else if (g > 0) {
                flags[static_cast<std::size_t>(k)] = 1;
            }
            shareSums.Add(r, c, 2 * static_cast<std::size_t>(k), g);
            shareSums.Add(r, c, 2 * static_cast<std::size_t>(k) + 1, 1 - g);
        }
    // The slots may be read only after Finish; the loop below takes its shares from them.
    CheckMessage(shareSums.Finish(true), "sums of the glacier shares");
    // The reduction inside the loop is a collective call, so every process must go through the
    // same number of subbasins. No process may skip a round, for instance because it owns no cell
    // there. Afterwards all hold the same flags.
    for (std::size_t k = 0; k < shares.size(); ++k) {
        shares[k].flag = static_cast<char>(teval::parallel::AllReduceMaxInt(flags[k]) != 0);
        shares[k].glacier = shareSums[2 * k];
        shares[k].free = shareSums[2 * k + 1];
    }
    // For static methods these three writers stay without a statistic. GlacierCellsStatistics
    // relies on that order of things and returns before it touches them when the glacier is not
    // dynamic.
    if (dynamic) {
        CreateSubbasinWriter(wFirnWE, "WE_in_firn_[mm_per_subbasin]", firnWeStat.file, firnWeStat.code, 4);
        CreateSubbasinWriter(wGmb1, "glacier_mass_balance_[mm_per_subbasin]", gmb1Stat.file, gmb1Stat.code, 5);
        CreateSubbasinWriter(wGmb2, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", gmb2Stat.file, gmb2Stat.code,
                             5);
    }
}

void schneemodellklasse::RegisterGlacierGrids(int& index) {
    // Both melt grids exist for each glacier method. The index is passed by reference and moves on
    // with each registration, so the order of the calls fixes the order of the grids in the
    // registry.
    RegisterSnowGrid(gMeltFirn, index, firnGrid.file, "melt_from_firn", firnGrid.write, 0, nodata, false, false, false);
    RegisterSnowGrid(gMeltIce, index, iceGrid.file, "melt_from_ice", iceGrid.write, 0, nodata, false, false, false);
    if (!teval::snow::DynamicGlacierMethod(glacierMethod)) return;
    // Only the value 1 reads stored grids; any other number is a cold start.
    const bool read = readGlacierGrids == 1;
    const int sf = stateFirst, sl = stateLast;
    // the firn stack: levels 1..f (1 the youngest), level 0 and the grid their total
    if (index >= kRegistryFull || !(*Registry)[index].IsFree()) index = FindFreeGridIndex();
    if (index >= kRegistryFull)
        ThrowFatal(msg,
                   "no free grid left. Please contact the author to set the number of available grids to a larger "
                   "number " +
                       std::to_string(kRegistryFull),
                   errcode::RegistryFull);
    // When stored grids are read, the number of levels in the stack file replaces the one given in
    // "[ice_firn]". On a cold start the number from the section sizes the stack.
    if (read) {
        // read on process 0, which keeps every row for the whole-grid glacier work; the others get
        // their own rows, as the cold start allocates them
        firnLevels = ReadStackFile(firnStackGrid.file, firnStack, 1);
        firnStackFirst = sf;
        firnStackLast = sl;
    } else {
        firnStackFirst = sf;
        firnStackLast = sl;
        teval::SizedBy sized(teval::snow::IceFirnRange().firnLevels, firnLevels);
        firnStack = Allocate3DMatrix(sf, sl, 1, ncols, firnLevels, nrows);
    }
    // This grid is filled in by hand instead of through RegisterSnowGrid, because RegisterGrid
    // further down takes the total and the stack of levels behind it as one entry.
    gFirnTotal.first = firnStackFirst;
    gFirnTotal.last = firnStackLast;
    gFirnTotal.grid = matrix(firnStackFirst, firnStackLast, 1, ncols, nrows);
    gFirnTotal.owned = true;
    for (int r = firnStackFirst; r <= firnStackLast; ++r)
        for (int c = 1; c <= ncols; ++c) {
            double* levels = firnStack[r][c];
            // the process's own rows hold the grids the cold start reads
            const bool own = r >= FirstRow && r <= LastRow;
            // On a cold start process 0 may hold rows of other processes, for which it has neither
            // elevation nor glacier shares. They become nodata in all levels, and the inputs are
            // not touched.
            if (!read && !own) {
                for (int k = 0; k <= firnLevels; ++k) levels[k] = nodata;
                gFirnTotal.grid[r][c] = nodata;
                continue;
            }
            const bool glacierCell = own && subbasinGrid && subbasinGrid[r][c] != nodata && glacierGrid[r][c] > 0;
            if (!read) {
                // cold start: the same water equivalent in every level, growing with elevation
                const double v = glacierCell ? std::max(0.0, (elevation[r][c] - firnBase) * deltaFirnPer100m) : nodata;
                // With elevation 3000, firnBase 2800 and deltaFirnPer100m 2 each level gets 200 *
                // 2 = 400, and three levels add up to 1200 in level 0. A glacier cell below
                // firnBase gets 0, not nodata, and a cell without glacier gets nodata throughout.
                double sum = glacierCell ? 0.0 : nodata;
                for (int k = 1; k <= firnLevels; ++k) {
                    levels[k] = v;
                    if (glacierCell) sum += v;
                }
                levels[0] = sum;
            } else if (levels[0] != nodata || firnLevels > 0) {
                // Level 0 from the file is not trusted to match but is built anew from the levels.
                // Holes are skipped: 5, nodata and 7 give 12. Only when no level holds a value
                // does the total become nodata.
                double sum = 0;
                bool any = false;
                for (int k = 1; k <= firnLevels; ++k)
                    if (levels[k] != nodata) {
                        sum += levels[k];
                        any = true;
                    }
                levels[0] = any ? sum : nodata;
            }
            // The total is held twice, in level 0 of the stack and in this grid. Whoever changes
            // the levels has to update both, as ComputeDynamicGlacierCell does after firn melt.
            gFirnTotal.grid[r][c] = levels[0];
        }
    gFirnTotal.index = index;
    RegisterGrid(index, firnStackGrid.file, gFirnTotal.grid, firnStack, firnLevels, "firn_WE_stack",
                 firnStackGrid.write, firnStackFirst, firnStackLast);
    ++index;
    RegisterSnowGrid(gGmb, index, gmbGrid.file, "GlacierMassBalance", gmbGrid.write, 0, nodata, false, read, false, sf,
                     sl);
    RegisterSnowGrid(gGmbOld, index, gmbOldGrid.file, "OldGlacierMassBalance", gmbOldGrid.write, 0, nodata, false,
                     read, false, sf, sl);
    if (read)  // a hole in one mass balance takes the other's value
        for (int r = std::max(gGmb.first, gGmbOld.first); r <= std::min(gGmb.last, gGmbOld.last); ++r)
            for (int c = 1; c <= ncols; ++c) {
                // The second line already sees the result of the first. A cell missing in one grid
                // ends with the same value in both, and a cell missing in both stays nodata.
                if (gGmb.grid[r][c] == nodata) gGmb.grid[r][c] = gGmbOld.grid[r][c];
                if (gGmbOld.grid[r][c] == nodata) gGmbOld.grid[r][c] = gGmb.grid[r][c];
            }
    RegisterSnowGrid(gSolidG, index, solidGlGrid.file, "SolidSnowStorage_onGlacier", solidGlGrid.write, 0, nodata,
                     false, read, true, sf, sl);
    RegisterSnowGrid(gLiquidG, index, liquidGlGrid.file, "LiquidSnowStorage_onGlacier", liquidGlGrid.write, 0, nodata,
                     false, read, true, sf, sl);
    RegisterSnowGrid(gTotalG, index, totalGlGrid.file, "TotalSnowStorage_onGlacier", totalGlGrid.write, 0, nodata,
                     false, read, true, sf, sl);
    // Without the energy method these three grids are never registered here, which is why
    // ComputeDynamicGlacierCell asks for their pointers before it reads or writes them.
    if (EnergyMethod()) {
        // read temperatures keep nodata where the file has none (no snow), as the glacier-free part's do
        RegisterSnowGrid(gSurfG, index, surfGlGrid.file, "surftemp_onGlacier", surfGlGrid.write, 0, nodata, !read,
                         read, false, read ? 0 : sf, sl);
        RegisterSnowGrid(gPackG, index, packGlGrid.file, "snowtemp_onGlacier", packGlGrid.write, 0, nodata, !read,
                         read, false, read ? 0 : sf, sl);
        RegisterSnowGrid(gEnergyG, index, "EnergyBalance_onGlacier", "EnergyBalance_onGlacier", 0, 0, nodata, true,
                         false, false, sf, sl);
    }
    RegisterSnowGrid(gCellsOld, index, "GlacierizedCellsOld", "GlacierizedCellsOld", 0, 0, nodata, false, false, false,
                     sf, sl);
    RegisterSnowGrid(gCodesOld, index, "GlacierCodesOld", "GlacierCodesOld", 0, 0, nodata, false, false, false, sf,
                     sl);
    for (int r = sf; r <= sl; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const bool own = r >= FirstRow && r <= LastRow;
            // Copies the glacier shares and codes as they stand at the start into the two "Old"
            // grids. Rows held beyond the process's own have no source grid behind them and are
            // set to nodata.
            gCellsOld.grid[r][c] = own ? glacierGrid[r][c] : nodata;
            gCodesOld.grid[r][c] = own ? glacierCodes[r][c] : nodata;
        }
    // Registered for dynamic glaciers alone, since static methods have returned above.
    // SnowMeltOnGlacier uses the presence of this grid to tell the two kinds apart, so registering
    // it for static ones would change where their melt is taken from.
    RegisterSnowGrid(gSmog, index, smogGrid.file, "SnowMelt_onGlacier", smogGrid.write, 0, nodata, false, false, false);
    RegisterSnowGrid(gEvapG, index, evapGlGrid.file, "SnowEvaporation_onGlacier", evapGlGrid.write, 0, nodata, false,
                     false, false);
}

void schneemodellklasse::SetUpPermafrost(int& index) {
    RegisterSnowGrid(gSnowFreeDays, index, "", "SnowFreeDaysGrid", 0, 0, nodata, true, false, false);
    RegisterSnowGrid(gSnowCoverDays, index, "", "SnowCoverDaysGrid", 0, 0, nodata, true, false, false);
    // The grids are requested before the control file is opened, so a missing one is reported
    // first. The values of the section follow in file order, as in "[ice_firn]".
    thawCoefficient = Required("ThawCoeffPermaFrost");
    thawDepth = Required("PermafrostThawDepth");
    rootDepth1 = Required("root_depth1");
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection("[permafrost]", 1);
    const auto& R = teval::snow::PermafrostRange();
    int pfMethod = 0;
    ReadMethodWithoutOff(pfMethod, R.method,
                         "the permafrost is switched off by leaving its grids (ThawCoeffPermaFrost and "
                         "PermafrostThawDepth) out of [standard_grids], and [permafrost] with them");
    ReadValue(minSnowAgeRefreeze, R.minSnowAge);
    ReadValue(maxSweSnowFree, R.maxSwe);
    ReadTwoValues(thawStat.file, thawStat.code, "name of thaw depth statistics file ", R.statisticsCode);
    ReadValue(reducedKsat, R.reducedKsat);
    CreateWriter(wThaw, "thaw_depth_in_m_", thawStat.file, thawStat.code, 4);
    if (!ControlFile.Close()) ThrowFatal(msg, "cannot close " + ControlFileName, 11);
    double** zones = ZoneGrid();
    // Only cells of a zone are checked against the ranges, so values outside the basin cannot stop
    // the run. Without a zone grid each cell counts as inside.
    const auto inBasin = [&](int r, int c) { return !zones || zones[r][c] != nodata; };
    CheckGridRange(R.Name(), R.thawCoefficient.Item(), thawCoefficient, R.thawCoefficient, inBasin);
    CheckGridRange(R.Name(), R.thawDepth.Item(), thawDepth, R.thawDepth, inBasin);
    // Set last, once the section has been read and both grids have passed their ranges, so the
    // flag is not raised by a set-up that ended early.
    permafrost = true;
}

// The melt factors for ice and snow vary over the year between their minimum and maximum. Both
// functions share one seasonal curve and differ only in the pair of limits.
double schneemodellklasse::GetAice(int day, int month) {
    return teval::snow::SeasonalFactor(day, month, aiceMin, aiceMax);
}
double schneemodellklasse::GetAsnow(int day, int month) {
    return teval::snow::SeasonalFactor(day, month, asnowMin, asnowMax);
}

// The glacier path of a cell with glacier share g > 0 (static glaciers: one snow cover, the glacier's).
void schneemodellklasse::ComputeGlacierCell(int r, int c, double) {
    const double t = temperature[r][c];
    const double p = precipitation[r][c];
    // The fraction of the precipitation that falls as snow at this temperature. With 10 mm and a
    // share of 0.3 the cell gets 3 mm of snow and 7 mm of rain, so nothing is lost in the split.
    const double share = teval::snow::SnowShare(t, params.t0r, params.transzone, false);
    gSnow.grid[r][c] = share * p;
    gRain.grid[r][c] = (1 - share) * p;
    const double radiation = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    // Works on a copy, because the threshold, the water holding capacity and the steps per day are
    // filled in for each cell while the member keeps what the section gave. timestep is in
    // minutes: 60 gives 24 steps per day, 1440 gives 1.
    teval::snow::GlacierMeltParameters gp = glacier;
    gp.t0 = params.t0;
    gp.cwh = cwh;
    gp.stepsPerDay = 1440.0 / timestep;
    const double rate = teval::snow::GlacierSnowMeltRate(gp, t, radiation);
    // New snow goes into the layers before the cover step, so that MeltFromLayers below takes its
    // melt from layers that already hold this step's snowfall.
    if (share * p > 0) ChangeLayeredSnow(r, c, 0, 1.0, share * p, 0, t);
    teval::snow::GlacierSnowCover cover{gSolid.grid[r][c], gLiquid.grid[r][c]};
    teval::snow::GlacierCoverStep(gp, t, share * p, (1 - share) * p, rate, gTotal.grid[r][c], cover);
    gSolid.grid[r][c] = cover.solid;
    gLiquid.grid[r][c] = cover.liquid;
    gOutflow.grid[r][c] = cover.outflow;
    // Outflow counts as melt only when snow was set in motion in this step. Rain that merely runs
    // through the cover appears in gOutflow but leaves gMelt at 0.
    gMelt.grid[r][c] = cover.moved > 0 ? cover.outflow : 0.0;
    MeltFromLayers(r, c, cover.moved, t);
    // the cell's snow cover is the glacier's: ice or firn melt once it is gone, less the snow it melted
    if (t > params.t0 && cover.solid <= 0) {
        // The factor stays 1 without a debris grid and in cells where that grid has no value. The
        // margin of 1 above nodata avoids an exact comparison.
        double d = 1;
        if (debris && debris[r][c] > nodata + 1) d = debris[r][c];
        // A static cell has no firn stack, so it passes its share from the glacier grid and 0 as
        // firn total. The dynamic path does the reverse, with 0 and the total of its stack.
        const teval::snow::IceFirnMelt m =
            teval::snow::MeltIceOrFirn(gp, t, radiation, glacierGrid[r][c], 0, d, cover.moved);
        gMeltIce.grid[r][c] = m.ice;
        gMeltFirn.grid[r][c] += m.firn;
    }
}

// Five sums per subbasin: number of cells, area, ice melt, firn melt and snow melt on ice.
// AddGlacierMelt fills them and GlacierStorages reads them with the same offsets 0 to 4, so all
// three functions have to change together. The block of index 0 exists but stays empty.
std::size_t schneemodellklasse::GlacierMeltSlots() const { return 5 * (static_cast<std::size_t>(subbasinCount) + 1); }

void schneemodellklasse::AddGlacierMelt(teval::parallel::CellOrderSums& sums) {
    // the step's melt per subbasin from the cells themselves (weights g and 1 - g, times the cell area)
    for (int r = FirstRow; r <= LastRow; ++r) {
        // Row extents, where present, narrow the loop to the used columns. They are cut to
        // 1..ncols so that an extent reaching beyond the grid cannot index outside it.
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnCell(r, c)) continue;
            const int k = SubbasinIndexOf(subbasinGrid[r][c]);
            if (k < 0) continue;
            const double area = RelCellArea && RelCellArea[r][c] > nodata ? RelCellArea[r][c] : 1.0;
            const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            const std::size_t i = static_cast<std::size_t>(k);
            // Count and area are added for cells without glacier too. GlacierStorages divides by
            // this area, so the melt becomes a mean over the whole subbasin and not over its ice.
            sums.Add(r, c, 5 * i, 1.0);
            sums.Add(r, c, 5 * i + 1, area);
            if (g > 0) {
                // Snow melt goes to firn where the cell still has firn and to snow on ice
                // otherwise, never to both. With area 1, g 0.5 and 4 mm of snow melt, a cell with
                // firn adds 2 to offset 3 and 0 to offset 4; without firn it is the other way
                // round. Static glaciers have no firn grid, so f is 0 for them.
                const double smog = SnowMeltOnGlacier(r, c);
                const double f = gFirnTotal.grid && gFirnTotal.grid[r][c] > 0 ? 1.0 : 0.0;
                sums.Add(r, c, 5 * i + 2, area * g * gMeltIce.grid[r][c]);
                sums.Add(r, c, 5 * i + 3, area * g * (gMeltFirn.grid[r][c] + f * smog));
                sums.Add(r, c, 5 * i + 4, area * g * (1 - f) * smog);
            }
        }
    }
}

void schneemodellklasse::GlacierStorages(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                         teval::parallel::CellOrderSums& sums) {
    const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
    std::fill(sumIce.begin(), sumIce.end(), 0.0);
    std::fill(sumFirn.begin(), sumFirn.end(), 0.0);
    std::fill(sumSnow.begin(), sumSnow.end(), 0.0);
    std::fill(sumWeight.begin(), sumWeight.end(), 0.0);
    std::vector<double> count(n, 0.0);
    // The call completes the sums that AddGlacierMelt filled, so it has to stand before the first
    // slot is read. It lies outside the branch for process 0 and runs on every process.
    CheckMessage(sums.Finish(true), "sums of the glacier melt of the subbasins");
    for (std::size_t i = 1; i < n; ++i) {
        count[i] = sums[5 * i];
        sumWeight[i] = sums[5 * i + 1];
        sumIce[i] = sums[5 * i + 2];
        sumFirn[i] = sums[5 * i + 3];
        sumSnow[i] = sums[5 * i + 4];
    }
    if (Rank == 0) {
        // In hours, the unit of the recession constants.
        const double dt = timestep / 60.0;
        for (std::size_t i = 1; i < n; ++i) {
            // The record is filled for each subbasin, also for those without glacier: they keep
            // their count and area with a sum of 0 and so enter the statistic as zero runoff
            // rather than as a gap.
            ZoneRecord* total = wGlTotal.stat ? &wGlTotal.zones[i] : nullptr;
            if (total) {
                total->n = count[i];
                total->RelCellSum = sumWeight[i];
                total->sx = 0;
            }
            if (!shares[i].flag) continue;
            // The storages hold water per unit of glacier area, while the means below refer to the
            // whole subbasin. The ratio links the two: with a recession constant of 0, a mean melt
            // of 3 mm and a ratio of 0.5, the storage becomes 3 / 0.5 = 6 mm.
            const double s = SubbasinGlacierShareRatio(static_cast<int>(i));
            // a subbasin without cells this step has no mean: no melt
            const double w = sumWeight[i];
            const double mIce = w > 0 ? sumIce[i] / w : 0.0;
            const double mFirn = w > 0 ? sumFirn[i] / w : 0.0;
            const double mSnow = w > 0 ? sumSnow[i] / w : 0.0;
            qIce[i] = teval::snow::GlacierStorageStep(qIce[i], mIce, s, dt, kIce);
            qFirn[i] = teval::snow::GlacierStorageStep(qFirn[i], mFirn, s, dt, kFirn);
            qSnow[i] = teval::snow::GlacierStorageStep(qSnow[i], mSnow, s, dt, kSnow);
            // Multiplying by the ratio leads back to the subbasin mean, and the count turns it
            // into a sum over cells. A total storage of 6 mm with ratio 0.5 and 10 cells gives 30;
            // divided by a summed area of 10 the runoff is 3 mm, the melt that went in.
            const double sx = (qIce[i] + qFirn[i] + qSnow[i]) * s * count[i];
            if (total) total->sx = sx;
            if (runoffQg && sumWeight[i] > 0) runoffQg[0][i] = sx / sumWeight[i];
        }
    }
    // Comes after the loop has written the records, since the statistic closes the step from them.
    // Every process that has the statistic calls it, not just process 0.
    if (wGlTotal.stat) wGlTotal.stat->EndStep(year, month, day, hour, minute, 0);
}

double schneemodellklasse::FreePartUnload(int r, int c, double g) const {
    // Snow dropped by the canopy lands on the glacier-free part alone. A fully glacierized cell
    // has no such part and gets 0, as does a run without the unload grid.
    return g < 1 && canopyUnload ? canopyUnload[r][c] : 0.0;
}

double schneemodellklasse::SnowMeltOnGlacier(int r, int c) const {
    if (gSmog.grid) return gSmog.grid[r][c];
    // a static glacier cell's one snow cover is the glacier's: what leaves it is glacier runoff, as
    // its glacierized share has no soil to take it
    return gOutflow.grid ? gOutflow.grid[r][c] : 0.0;
}

// The glacier path of a cell on a dynamic glacier: two snow covers (glacier-free and glacierized part,
// each per unit area of its part), then ice or firn melt once the glacier's snow is gone. Returns the
// precipitation input of the step.
double schneemodellklasse::ComputeDynamicGlacierCell(int r, int c, double g) {
    const double t = temperature[r][c];
    const double unload = FreePartUnload(r, c, g);
    const double radiation = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    teval::snow::GlacierMeltParameters gp = glacier;
    gp.t0 = params.t0;
    gp.cwh = cwh;
    gp.stepsPerDay = 1440.0 / timestep;
    // Holds the raw precipitation unless method 13 is used, where the plain snow path returns its
    // own input sum.
    double precipSum = precipitation[r][c];
    double ms = 0;
    // Both branches work on these local copies of the glacier's snow cover. They are written back
    // once after the branches, before the test whether the snow is gone.
    double gSolidV = gSolidG.grid[r][c], gLiquidV = gLiquidG.grid[r][c];
    if (glacierMethod != 13) {
        const double p = precipitation[r][c];
        const double share = teval::snow::SnowShare(t, params.t0r, params.transzone, false);
        // With 4 mm of snowfall and 1 mm of unload the free part receives 5 mm and the glacier 4
        // mm. gSnow stores the 5, so code that needs the glacier's own input has to take the
        // unload off again, as GlacierCellsStatistics does.
        const double freeSnow = share * p + unload;
        gSnow.grid[r][c] = freeSnow;
        gRain.grid[r][c] = (1 - share) * p;
        const double rate = teval::snow::GlacierSnowMeltRate(gp, t, radiation);
        if (freeSnow > 0) ChangeLayeredSnow(r, c, 0, 1.0, freeSnow, 0, t);
        teval::snow::GlacierSnowCover free{gSolid.grid[r][c], gLiquid.grid[r][c]};
        teval::snow::GlacierCoverStep(gp, t, freeSnow, (1 - share) * p, rate, gTotal.grid[r][c], free);
        gSolid.grid[r][c] = free.solid;
        gLiquid.grid[r][c] = free.liquid;
        gOutflow.grid[r][c] = free.outflow;
        gMelt.grid[r][c] = free.moved > 0 ? free.outflow : 0.0;
        MeltFromLayers(r, c, free.moved, t);
        // The glacierized part gets the same melt rate but its own cover and total. It does not
        // pass through the snow layers, which describe the glacier-free part here.
        teval::snow::GlacierSnowCover onGlacier{gSolidV, gLiquidV};
        teval::snow::GlacierCoverStep(gp, t, share * p, (1 - share) * p, rate, gTotalG.grid[r][c], onGlacier);
        gSolidV = onGlacier.solid;
        gLiquidV = onGlacier.liquid;
        gSmog.grid[r][c] = onGlacier.outflow;
        ms = onGlacier.moved;
    } else {
        double solid = gSolid.grid[r][c], liquid = gLiquid.grid[r][c];
        // Runs first because it fills gSnow and gRain for the step; the glacierized part below
        // takes its input from them.
        precipSum = PlainSnowPath(r, c, t, solid, liquid, unload > 0);
        gSolid.grid[r][c] = solid;
        gLiquid.grid[r][c] = liquid;
        // the glacierized part reuses the split of the glacier-free part's calls
        const bool energy = EnergyMethod();
        double tp = energy && gPackG.grid ? gPackG.grid[r][c] : 0.0;
        double ts = energy && gSurfG.grid ? gSurfG.grid[r][c] : 0.0;
        double eb = energy && heatTransfer && gEnergyG.grid ? gEnergyG.grid[r][c] : 0.0;
        // Steps longer than 720 minutes are computed in two calls, night and day. Without a grid
        // of night temperatures both use the cell's temperature, and an undivided step is one call
        // with weight 1.
        const bool split = timestep > 720;
        const double temps[2] = {split && nightTemperature ? nightTemperature[r][c] : t, t};
        const double weights[2] = {split ? nightFraction : 1.0, split ? dayFraction : 0.0};
        // the glacier-free part's snow holds the canopy's unload, which the glacierized part does not get
        const double snowStep = gSnow.grid[r][c], rainStep = gRain.grid[r][c];
        // The floor of 0 keeps a rounding difference from turning into negative snowfall when all
        // of the step's snow was unload.
        const double glacierSnow = std::max(0.0, snowStep - unload);
        double melt = 0, sublimation = 0, share = 0, total = 0;
        for (int call = 0; call < (split ? 2 : 1); ++call) {
            double subl = 0;
            // the step's amounts, as each glacier-free call saw them
            gSnow.grid[r][c] = glacierSnow;
            gRain.grid[r][c] = rainStep;
            // CellStep takes the step's snow and rain from the grids, so they are set to the
            // glacier's input before each call. Temperatures and energy balance carry over from
            // the night call to the day call, while melt and sublimation add up.
            melt += CellStep(r, c, share, gSolidV, gLiquidV, temps[call], weights[call], 0, total, tp, ts, subl, eb, 1);
            sublimation += subl;
        }
        // Puts back the amounts of the glacier-free part. If this were left out,
        // GlacierCellsStatistics would subtract the unload a second time from snow that no longer
        // contains it.
        gSnow.grid[r][c] = snowStep;
        gRain.grid[r][c] = rainStep;
        if (energy) {
            if (gPackG.grid) gPackG.grid[r][c] = tp;
            if (gSurfG.grid) gSurfG.grid[r][c] = ts;
            if (heatTransfer && gEnergyG.grid) gEnergyG.grid[r][c] = eb;
            // night and day sublimation together
            gEvapG.grid[r][c] = sublimation;
        }
        // Melt cannot exceed the solid snow and cannot be negative. With solid 20, liquid 2, melt
        // 5 and cwh 0.1 the cover becomes solid 15 and liquid 7; the capacity is then 1.5, so 5.5
        // leaves as melt and 1.5 stays.
        ms = std::max(0.0, std::min(gSolidV, melt));
        gLiquidV += ms;
        gSolidV -= ms;
        const double capacity = cwh * gSolidV;
        if (gLiquidV > capacity) {
            gSmog.grid[r][c] = gLiquidV - capacity;
            gLiquidV = capacity;
        }
    }
    gSolidG.grid[r][c] = gSolidV;
    gLiquidG.grid[r][c] = gLiquidV;
    if (t > params.t0 && gSolidV <= 0) {
        double d = 1;
        if (debris && debris[r][c] > nodata + 1) d = debris[r][c];
        double* levels = firnStack[r][c];
        const double firnTotal = gFirnTotal.grid[r][c];
        const teval::snow::IceFirnMelt m = teval::snow::MeltIceOrFirn(gp, t, radiation, 0, firnTotal, d, ms);
        // ice goes into MeltFirnStack with the melt of bare ice and comes back raised by whatever
        // the firn could not supply. total returns the firn that is left.
        double ice = m.ice, total = 0;
        // melt beyond the firn's water equivalent is ice melt, counted once
        const double firn = teval::snow::MeltFirnStack(levels + 1, firnLevels, m.firn, nodata, ice, total);
        gMeltIce.grid[r][c] = ice;
        gMeltFirn.grid[r][c] = firn;
        // Level 0 and the total grid take the same value, which keeps the two copies of the firn
        // total equal. levels + 1 above leaves level 0 out of the melting.
        levels[0] = total;
        gFirnTotal.grid[r][c] = total;
    }
    return precipSum;
}

// The glacier statistics of one cell; with dynamic glaciers its mass balance advances first.
void schneemodellklasse::GlacierCellsStatistics(int r, int c, int z) {
    const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
    // The on-glacier snow grids are registered for dynamic methods only, so their presence serves
    // as the test.
    const bool dynamic = gTotalG.grid != nullptr;
    const double freeSnow = gSolid.grid[r][c] + gLiquid.grid[r][c];
    // The snow enters with the weight of the free part, and a 0 fills up the glacierized rest.
    // With 100 mm and a share of 0.25 the cell thus counts as 75 mm over its whole area, not as
    // 100 mm.
    wWithoutGlaciers.stat->AddValue(r, c, z, freeSnow, 1 - g);
    wWithoutGlaciers.stat->AddValue(r, c, z, 0, g);
    const int k = SubbasinIndexOf(subbasinGrid[r][c]);
    const double firnTotal = dynamic ? gFirnTotal.grid[r][c] : 0.0;
    const double f = firnTotal > 0 ? 1.0 : 0.0;
    const double smog = SnowMeltOnGlacier(r, c);
    if (dynamic && g > 0) {
        // A reference into the grid, so the balance is carried on from step to step. It has to be
        // advanced before dynValues below copies it for the statistics.
        double& mb = gGmb.grid[r][c];
        // the glacierized part's own input: the canopy's unload fell on the glacier-free part
        const double snow = std::max(0.0, gSnow.grid[r][c] - FreePartUnload(r, c, g));
        // Gains minus losses per unit of glacier area: 3 mm of snow and 1 mm of rain against 2 mm
        // of snow melt and 1.5 mm of ice melt raise the balance by 0.5 mm. Rain that stays in the
        // snow cover therefore counts as a gain until it flows out.
        mb += snow + gRain.grid[r][c] - smog - gMeltFirn.grid[r][c] - gMeltIce.grid[r][c];
        // slides: the glacierized part receives what stays in the cell and loses its own snow set in motion
        if (gInput.grid)
            mb += gMobile.grid[r][c] + gDeposition.grid[r][c] - (gInputG.grid ? gInputG.grid[r][c] : gInput.grid[r][c]);
        mb -= gEvapG.grid[r][c];
    }
    // The same split as in AddGlacierMelt: snow melt belongs to firn where firn is left, otherwise
    // to snow on ice. The two places must agree, or the statistics would not match the storages.
    const double values[3] = {gMeltFirn.grid[r][c] + f * smog, gMeltIce.grid[r][c], (1 - f) * smog};
    Writer* writers[3] = {&wGlFirn, &wGlIce, &wSnowOnIce};
    // Each cell adds weights that sum to 1, with 0 for its free part, so the results refer to the
    // whole subbasin. A cell without glacier adds a single 0.
    for (int i = 0; i < 3; ++i) {
        if (g > 0) {
            writers[i]->stat->AddValue(r, c, k, values[i], g);
            writers[i]->stat->AddValue(r, c, k, 0, 1 - g);
        } else {
            writers[i]->stat->AddValue(r, c, k, 0, 1);
        }
    }
    if (!dynamic) return;
    const double dynValues[2] = {firnTotal, gGmb.grid[r][c]};
    Writer* dynWriters[2] = {&wFirnWE, &wGmb1};
    for (int i = 0; i < 2; ++i) {
        if (g > 0) {
            dynWriters[i]->stat->AddValue(r, c, k, dynValues[i], g);
            dynWriters[i]->stat->AddValue(r, c, k, 0, 1 - g);
        } else {
            dynWriters[i]->stat->AddValue(r, c, k, 0, 1);
        }
    }
    // Here the free part adds nothing, so the result refers to the glacier area alone. For a
    // single cell with share 0.25 and a balance of -400 mm, wGmb1 yields -100 mm over the subbasin
    // and this one -400 mm.
    if (g > 0) wGmb2.stat->AddValue(r, c, k, gGmb.grid[r][c], g);
}
