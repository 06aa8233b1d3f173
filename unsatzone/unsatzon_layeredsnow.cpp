// Layered snow in the soil column: its two control-file sections and the snow property table.
#include <algorithm>
#include <memory>
#include <sstream>

#include "framework/errors.h"
#include "tables/ranges.h"
#include "tables/soiltable.h"
#include "unsatzone/ranges.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace teval::unsatzone {

// "[LayeredSnowModel]" in the order of the section.
struct LayeredSnowModelRanges : RangeTable {
    LayeredSnowModelRanges() : RangeTable("[LayeredSnowModel]", errcode::ControlFile) {}
    ValueRange active{
        *this, "switch", "",
        AnyNumber().Whole().Means("above 0 on, any other number off",
                                  ControlFilePart("Layered snow: `[LayeredSnowModel]` and `[LayeredSnowProperties]`"))};
    ValueRange method{*this, "method of layered snow model", "", AnyNumber().Whole().Means("read and not used")};
    // One range serves two values of the section, which ReadLayeredSnowModel reads one after the
    // other into maxDensity[0] and maxDensity[1].
    ValueRange maxDensity{*this, "dLayeredSnowMaxDensity", "", AnyNumber()};
    ValueRange tOffsetFreshSnow{*this, "dTOffsetFreshSnow", "K", AnyNumber(), Closed(-20, 20)};
    ValueRange drainageDensity{*this, "dDrainageDensitiySnow", "", AtLeast(0)};
    // a negative capacity drains more liquid water than a level holds
    ValueRange waterHoldingCapacity{*this, "dWaterHoldingCapacity", "", Closed(0, 1)};
    ValueRange seEffectiveness{*this, "dSEeffectiveness", "", Closed(0, 1)};
    ValueRange seEffectivenessSoil{*this, "dSEeffectivenessSoil", "", Closed(0, 1)};
    ValueRange writeCode{*this, "write code", "", GridWriteCodes().Whole()};
};

const LayeredSnowModelRanges& LayeredSnowModelRange() {
    static const LayeredSnowModelRanges r;
    return r;
}

// "[LayeredSnowProperties]": its count; the snow types take the keys and ranges of the soil table.
struct LayeredSnowPropertiesRanges : RangeTable {
    LayeredSnowPropertiesRanges()
        : RangeTable("[LayeredSnowProperties]", errcode::ControlFile,
                     "The snow types are entries of the soil table's MultipleHorizons form, with its ranges.") {}
    // a snow type is an entry of the soil table's form, its values in lists of their own
    ValueRange count{*this, "number of snow types", "", Closed(1, CountBound(4096)).Whole()};
};

const LayeredSnowPropertiesRanges& LayeredSnowPropertiesRange() {
    static const LayeredSnowPropertiesRanges r;
    return r;
}

// These two hand out the base class, so a caller can work with the tables without knowing the
// structs defined here.
const RangeTable& LayeredSnowModelTable() { return LayeredSnowModelRange(); }
const RangeTable& LayeredSnowPropertiesTable() { return LayeredSnowPropertiesRange(); }

// The test for what counts as a snow type looks at the line alone and ignores the second string.
// Both the check before an entry and the warning about entries past the count use this list, so
// they agree on what an entry is.
const CountedList& SnowTypesList() {
    static const CountedList list{"snow type", "snow types", [](const std::string& line, const std::string&) {
                                      return teval::tables::ReadsAsTableEntry(line);
                                  }};
    return list;
}

}  // namespace teval::unsatzone

namespace {
constexpr int kSnowTableValue = 29;  // a value of the snow property table, as the soil table's
// The position of a label decides which element of cfg.layeredSnow.stacks its file name and write
// code go to. InitLayeredSnow picks those elements by the kSnow constants, so a label moved here
// without its constant would attach a file to the wrong stack.
const char* const kSnowStackLabels[kSnowStackCount] = {
    "name of the SWES-stack in ",          "name of the SWEL-stack in ",      "name of the temperSnow-stack in ",
    "name of the thetaSnow-stack in ",     "name of the hhydSnow-stack in ",  "name of the hgeoSnow-stack in ",
    "name of the quSnow-stack in ",        "name of the thickSnow-stack in ", "name of the densSnow-stack in ",
    "name of the upperIndexSnow_grid in ",
};
}  // namespace

// Returns the switch as read, or its default if the section is not found. The heat transfer
// settings must already be in cfg.heat, because an active snow model is checked against them here.
int unsatzonmodellklasse::ReadLayeredSnowModel() {
    LayeredSnowParameters& p = cfg.layeredSnow;
    // Starting from defaults keeps values of an earlier call from surviving when the section is
    // absent or switched off.
    p = LayeredSnowParameters();
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    if (FindSection("[LayeredSnowModel]", 0)) {
        const LayeredSnowModelRanges& R = LayeredSnowModelRange();
        ReadValue(p.active, R.active);
        // With a switch of 0 or below the rest of the section is not read, so the other parameters
        // and the stack files keep their defaults.
        if (p.active > 0) {
            if (cfg.heat.active <= 0) {
                // The throw below skips the regular Close at the end of the method, so the file
                // has to be closed first.
                ControlFile.Close();
                // it ends the run, so the entry begins as every fatal one does
                if (msg)
                    *msg << "FATAL: \n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
                            "[heat_transfer] must be used as well.\n"
                         << "It is currently not implemented to rout water through the snow without accounting\n"
                         << "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                            "LayeredSnowModel off\n-----------------\n"
                         << "[end-entry]";
                throw ModelError(1041);
            }
            // the levels take their snow from the snow model: without it they would stay empty
            if (const SwitchedOffSection* snow = SwitchedOff("[snow_model]")) {
                ControlFile.Close();
                ThrowFatal(msg,
                           "error in model configuration: [LayeredSnowModel] is switched on, and its snow levels in "
                           "the soil column take their snow from the snow model, but " +
                               snow->Text() + ". Switch [LayeredSnowModel] off too, or [snow_model] on",
                           1041);
            }
            // The value must be read although nothing uses it, since the reads follow the order of
            // the section and the next one would otherwise take it for a density.
            ReadValue(p.method, R.method);
            ReadValue(p.maxDensity[0], R.maxDensity);
            ReadValue(p.maxDensity[1], R.maxDensity);
            ReadValue(p.tOffsetFreshSnow, R.tOffsetFreshSnow);
            ReadValue(p.drainageDensitySnow, R.drainageDensity);
            ReadValue(p.waterHoldingCapacity, R.waterHoldingCapacity);
            ReadValue(p.seEffectiveness, R.seEffectiveness);
            ReadValue(p.seEffectivenessSoil, R.seEffectivenessSoil);
            // A stack takes two values in a row, its file name and then its write code, in the
            // order of the labels.
            for (int i = 0; i < kSnowStackCount; ++i) {
                NamedFile& f = p.stacks[static_cast<std::size_t>(i)];
                ReadValue(f.file, kSnowStackLabels[i]);
                ReadValue(f.code, R.writeCode);
            }
        }
    }
    if (!ControlFile.Close()) ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    return p.active;
}

// Builds the table in a local vector and moves it into snowTable only after the entries have been
// read, completed and checked, so an exception before that leaves the earlier table in place.
// Entry 0 is not a snow type; the types run from 1 to count. The heat transfer settings must be
// known beforehand, as they fill the gaps in the entries.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
    const char* const section = "[LayeredSnowProperties]";
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection(section, 1);
    int count = 0;
    ReadValue(count, LayeredSnowPropertiesRange().count);
    std::vector<SoilTableEntry> table;
    // The same 4096 stands in the CountBound of the number of snow types. If an entry outgrows it,
    // both numbers have to be raised together.
    static_assert(sizeof(SoilTableEntry) <= 4096, "the bound of the number of snow types");
    teval::SizedAllocation(
        LayeredSnowPropertiesRange().count, count,
        [&] {
            // Room for one more than count, because entry 0 comes first: 3 snow types give the
            // entries 0 to 3. Reserving beforehand keeps the vector from moving its entries while
            // it is filled.
            table.reserve(static_cast<std::size_t>(count) + 1);
            for (int i = 0; i <= count; ++i) table.emplace_back(i);
        },
        [&] {
            ControlFile.Close();
            ThrowMemoryError(errcode::Memory);
        });
    // Entry 0 carries the number of snow types in its code.
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        ClosingControlFileOnFailure([&] { RequireListEntry(teval::unsatzone::SnowTypesList(), count, i); });
        std::string line, text;
        // A failed read becomes an empty line, which has none of the marks looked for below. A
        // section that ends too early therefore stops with the syntax message.
        if (!ControlFile.ReadLine(line)) line.clear();
        // One of the three marks on the first line is enough; the entry is refused only when none
        // of them is there.
        if (line.find("MultipleHorizons") == std::string::npos && line.find("method") == std::string::npos &&
            line.find('{') == std::string::npos) {
            ControlFile.Close();
            ThrowFatal(msg,
                       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style "
                       "soil table entries are allowed here\n\n",
                       30);
        }
        // An entry may span several lines, which are joined with line breaks until a closing brace
        // turns up. If the file ends first, the loop stops too and the parser gets the text
        // without the brace.
        text = line;
        while (text.find('}') == std::string::npos && ControlFile.ReadLine(line)) text += "\n" + line;
        SoilTableEntry& e = table[static_cast<std::size_t>(i)];
        try {
            e.ReadMultipleHorizons(msg, text);
        } catch (const ModelError&) {
            // The parser knows nothing of the control file, so it is closed here before the same
            // exception goes on to the caller.
            ControlFile.Close();
            throw;
        }
        // Comparing neighbours is enough: if type 2 equals type 1 and type 3 equals type 2, all
        // three agree. The snow stacks have one level count for the whole grid, so the types must
        // not differ.
        if (i >= 2) {
            const SoilTableEntry& before = table[static_cast<std::size_t>(i) - 1];
            if (e.LayerCount != before.LayerCount) {
                ControlFile.Close();
                ThrowFatal(msg,
                           "the numbers of snow layers has to be equal for all snow types\n(here: snow type " +
                               std::to_string(e.code) + ": " + std::to_string(e.LayerCount) + " layers, but snow type " +
                               std::to_string(before.code) + ": " + std::to_string(before.LayerCount) + " layers)\n\n",
                           30);
            }
        }
    }
    WarnEntriesPastCount(teval::unsatzone::SnowTypesList(), count);
    if (!ControlFile.Close()) ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    const HeatTransferParameters& h = cfg.heat;
    for (int i = 1; i <= count; ++i) {
        SoilTableEntry& e = table[static_cast<std::size_t>(i)];
        for (int l = 1; l <= e.LayerCount; ++l) {
            const auto k = static_cast<std::size_t>(l);
            // A negative value stands for one not given and takes the general value of the heat
            // transfer settings: a DryDensity of -1 becomes rhoDrySoil. A 0 is kept here, and for
            // the density it is refused further down.
            if (e.DryDensity[k] < 0) e.DryDensity[k] = h.rhoDrySoil;
            if (e.DryHeatCapacity[k] < 0) e.DryHeatCapacity[k] = h.cDrySoil;
            if (e.DryThermalConduct[k] < 0) e.DryThermalConduct[k] = h.lamDrySoil;
        }
        if (e.KMinFrozenSoil < 0) e.KMinFrozenSoil = h.kMin;
        // thickness and compaction divide by the density of a level
        for (int l = 1; l <= e.LayerCount; ++l) {
            const double density = e.DryDensity[static_cast<std::size_t>(l)];
            // The test comes after the defaults are filled in, so it also catches a rhoDrySoil
            // that is not above 0. In this form it refuses NaN too.
            if (!(density > 0)) {
                std::ostringstream text;
                text << "error in [LayeredSnowProperties], snow type " << e.code << ", layer " << l
                     << ": DryDensity " << density << " is not above 0";
                ThrowFatal(msg, text.str(), kSnowTableValue);
            }
        }
        for (int l = 1; l <= e.LayerCount; ++l) e.MakeFreezingCurveTables(l, h.factor);
    }
    // From here on the local table is empty and only snowTable may be used.
    snowTable = std::move(table);
    nsnow = snowTable[1].LayerCount;
    // before any parallel loop reads them
    snowPowers.assign(snowTable.size(), ThermalPowers());
    // The powers are derived from the completed entries and share their index, with place 0 left
    // at its default. If snowTable changes later, they have to be made again.
    for (std::size_t i = 1; i < snowTable.size(); ++i) snowPowers[i] = MakeThermalPowers(snowTable[i], h.lamWater);
}

// Gives null when the layered snow is off or the table holds no snow type; a size of 1 would mean
// entry 0 alone. The pointer is to the whole vector, so the caller counts the snow types from 1.
const std::vector<SoilTableEntry>* unsatzonmodellklasse::GetSnowProperties() const {
    return LayeredSnowActive() && snowTable.size() > 1 ? &snowTable : nullptr;
}

// The effectiveness for the soil is handed over even without layered snow. In that case nsnow is 0
// and the table pointer null, and the remaining snow settings in s stay as they were.
void unsatzonmodellklasse::ApplyLayeredSnow(RichardsSettings& s) const {
    const LayeredSnowParameters& p = cfg.layeredSnow;
    s.seEffectivenessSoil = p.seEffectivenessSoil;
    if (!LayeredSnowActive() || snowTable.size() < 2) {
        s.nsnow = 0;
        s.snowTable = nullptr;
        return;
    }
    s.nsnow = nsnow;
    // Points past entry 0, so index 0 in the settings is snow type 1. The pointer leads into the
    // storage of snowTable: after the properties are read again, the settings have to be applied
    // anew.
    s.snowTable = &snowTable[1];
    s.seEffectivenessSnow = p.seEffectiveness;
    s.drainageDensitySnow = p.drainageDensitySnow;
}

// Creates a stack and a grid of the same rows, enters them under the given name and keeps them in
// own. Own cells start with the value inside, the others with nodata.
unsatzonmodellklasse::OwnGrid& unsatzonmodellklasse::NewSnowStack(const std::string& name, const std::string& file,
                                                                  int code, double inside) {
    own.push_back(std::make_unique<OwnGrid>());
    // The reference stays valid when own grows later, because the vector holds pointers and not
    // the grids themselves.
    OwnGrid& g = *own.back();
    g.first = FirstRow;
    g.last = LastRow;
    g.levels = nsnow;
    g.stack = Allocate3DMatrix(FirstRow, LastRow, 1, ncols, nsnow, nrows);
    g.grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = OwnCell(r, c) ? inside : nodata;
            g.grid[r][c] = v;
            // Level 0 is filled as well, so an nsnow of 5 gives six values per cell.
            for (int l = 0; l <= nsnow; ++l) g.stack[r][c][l] = v;
        }
    Enter(g, name, file, code);
    return g;
}

// Counterpart of NewSnowStack for a stack from a file. nsnow must be set before the call, since
// the level count of the file is compared with it. The flag first changes only the wording of the
// error.
void unsatzonmodellklasse::ReadSnowStack(const std::string& name, const std::string& file, int code, bool first) {
    double*** stack = nullptr;
    const int levels = ReadStackFile(file, stack, 0);
    own.push_back(std::make_unique<OwnGrid>());
    OwnGrid& g = *own.back();
    // The stack is handed to own before its levels are checked, so it already has an owner if the
    // check throws.
    g.stack = stack;
    g.stackRows = true;
    g.levels = nsnow;
    g.first = FirstRow;
    g.last = LastRow;
    g.grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) g.grid[r][c] = OwnCell(r, c) ? 0 : nodata;
    if (levels != nsnow)
        ThrowFatal(msg,
                   std::string(first ? "wrong number of snow levels in stack " : "wrong number of levels in stack ") +
                       file + " (there are " + std::to_string(levels) + " level, it must be " + std::to_string(nsnow),
                   13);
    Enter(g, name, file, code);
}

// Sets up the grids of the snow levels, either from stored files or with a dry start profile. The
// snow types must have been read before, and the geodetic heights of the soil must be filled,
// because the snow levels are stacked on top of them.
void unsatzonmodellklasse::InitLayeredSnow() {
    // Index 0 means that no grid has this name; the pointer is then null, and whoever uses
    // snowGrids has to test for it.
    auto opt = [&](const char* name) -> double** {
        const int i = FindGridIndex(name);
        return i ? (*Registry)[i].Grid : nullptr;
    };
    SnowModelGrids& s = snowGrids;
    s.surftemp = opt("surftemp");
    s.surftempGlacier = opt("surftemp_onGlacier");
    s.energyBalance = opt("EnergyBalance");
    s.energyBalanceGlacier = opt("EnergyBalance_onGlacier");
    s.rainFraction = opt("rain_fraction");
    s.solid = opt("snowstorage_solid");
    s.liquid = opt("snowstorage_liquid");
    s.total = opt("snow_storage_total");
    s.melt = opt("melt_from_snowcover");
    if (FindFreeGridIndex() >= kRegistryFull)
        ThrowFatal(msg, "no more free grids in memeory, (max. " + std::to_string(kRegistryFull) + ")!",
                   errcode::RegistryFull);
    nsnow = 0;
    // The types were checked for equal layer counts, so the maximum is the count of each one; with
    // no types it stays 0.
    for (std::size_t i = 1; i < snowTable.size(); ++i) nsnow = std::max(nsnow, snowTable[i].LayerCount);
    const auto& f = cfg.layeredSnow.stacks;
    auto file = [&](int i) { return f[static_cast<std::size_t>(i)].file; };
    auto code = [&](int i) { return f[static_cast<std::size_t>(i)].code; };
    // Only readgrid 1 and 3 read the snow state from files; other values, 0 among them, take the
    // computed start.
    const bool readAll = cfg.readgrid == 1 || cfg.readgrid == 3;
    if (readAll) {
        // Both branches set up the grids in the same order, with q_down_Snow last.
        ReadSnowStack("theta_Snow", file(kSnowTheta), code(kSnowTheta), true);
        ReadSnowStack("geodetic_height_Snow", file(kSnowHgeo), code(kSnowHgeo), false);
        ReadSnowStack("hydraulic_heads_Snow", file(kSnowHh), code(kSnowHh), false);
        ReadSnowStack("SnowWaterEquivalentSolid", file(kSnowSWES), code(kSnowSWES), false);
        ReadSnowStack("SnowWaterEquivalentLiquid", file(kSnowSWEL), code(kSnowSWEL), false);
        ReadSnowStack("SnowLayerThickness", file(kSnowThickness), code(kSnowThickness), false);
        ReadSnowStack("SnowDensity", file(kSnowDensity), code(kSnowDensity), false);
        // The upper index is one value per cell and not a stack, so it gets its own entry here
        // instead of going through ReadSnowStack.
        own.push_back(std::make_unique<OwnGrid>());
        ReadStateGrid(*own.back(), "upperIndexSnow", file(kSnowUpperIndex), code(kSnowUpperIndex));
        if (HeatTransferActive())
            ReadSnowStack("Temperature_Stack_Snow", file(kSnowTemperature), code(kSnowTemperature), false);
        snowTemperatureFlag = false;
    } else {
        // The start profile takes thickness, residual water content and suction from snow type 1
        // for every cell.
        const SoilTableEntry& e = snowTable[1];
        const double nd = nodata;
        double*** theta = NewSnowStack("theta_Snow", file(kSnowTheta), code(kSnowTheta), 0).stack;
        double*** hgeo = NewSnowStack("geodetic_height_Snow", file(kSnowHgeo), code(kSnowHgeo), 0).stack;
        double*** hh = NewSnowStack("hydraulic_heads_Snow", file(kSnowHh), code(kSnowHh), 0).stack;
        NewSnowStack("SnowWaterEquivalentSolid", file(kSnowSWES), code(kSnowSWES), 0);
        NewSnowStack("SnowWaterEquivalentLiquid", file(kSnowSWEL), code(kSnowSWEL), 0);
        // Thickness and density start as nodata, while the two water equivalents start at 0: there
        // is no snow yet, hence nothing that has a thickness or density.
        NewSnowStack("SnowLayerThickness", file(kSnowThickness), code(kSnowThickness), nd);
        NewSnowStack("SnowDensity", file(kSnowDensity), code(kSnowDensity), nd);
        NewGrid("upperIndexSnow", file(kSnowUpperIndex), code(kSnowUpperIndex), FirstRow, LastRow, nsnow, nd);
        if (HeatTransferActive()) NewSnowStack("Temperature_Stack_Snow", file(kSnowTemperature), code(kSnowTemperature), nd);
        double*** soilHgeo = gHgeo->stack;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                // Cells outside the own area keep the nodata that NewSnowStack gave them.
                if (!OwnCell(r, c)) continue;
                // level nsnow lies on the soil surface; the bottom of each level above lies one nominal
                // layer higher; level 0 tops the highest level
                hgeo[r][c][nsnow] = soilHgeo[r][c][0];
                // Has to run from the soil upwards, as each height builds on the one below. With
                // nsnow 3, a soil surface at 100 and layers of 0.1, levels 3 to 0 get 100, 100.1,
                // 100.2 and 100.3.
                for (int L = nsnow - 1; L >= 0; --L)
                    hgeo[r][c][L] = hgeo[r][c][L + 1] + e.thickness[static_cast<std::size_t>(L + 1)];
                for (int L = 1; L <= nsnow; ++L) {
                    const auto l = static_cast<std::size_t>(L);
                    theta[r][c][L] = e.theta_res[l];
                    // The head is the height of the middle of the level minus the suction at
                    // residual water content. In the example above level 3 spans 100 to 100.1, so
                    // a suction of 2 gives 100.05 - 2 = 98.05.
                    hh[r][c][L] = (hgeo[r][c][L] + hgeo[r][c][L - 1]) / 2 - e.SuctionFromTheta(L, theta[r][c][L]);
                }
                theta[r][c][0] = e.theta_res[1];
                // Half a layer above the middle of level 1 is its top, so level 0 has the head of
                // that top at the same suction: in the example 0.05 more than level 1.
                hh[r][c][0] = hh[r][c][1] + e.thickness[1] / 2;
            }
        // Set only on this path, where a temperature stack, if there is one, still holds nodata;
        // after reading from files the flag is false.
        snowTemperatureFlag = true;
    }
    // a level without snow keeps the flux of the last step it held some, as it keeps its heads: a
    // restart that started the fluxes at 0 would leave them different from the unbroken run's
    if (readAll)
        ReadSnowStack("q_down_Snow", file(kSnowQ), code(kSnowQ), false);
    else
        NewSnowStack("q_down_Snow", file(kSnowQ), code(kSnowQ), 0);
}
