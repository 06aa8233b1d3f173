// Layered snow in the soil column: its two control-file sections and the snow property table.
#include <algorithm>

#include "framework/errors.h"
#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"

using namespace teval::unsatzone;

namespace {
struct StackLabels {
    const char* name;
    const char* code;
};
const StackLabels kSnowStackLabels[kSnowStackCount] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
};
}  // namespace

int unsatzonmodellklasse::ReadLayeredSnowModel() {
    LayeredSnowParameters& p = cfg.layeredSnow;
    p = LayeredSnowParameters();
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    if (FindSection("[LayeredSnowModel]", 0)) {
        ReadValue(p.active, "");
        if (p.active > 0) {
            if (cfg.heat.active <= 0) {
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
            ReadValue(p.method, " method of layered snow model ");
            ReadValue(p.maxDensity[0], " dLayeredSnowMaxDensity");
            ReadValue(p.maxDensity[1], " dLayeredSnowMaxDensity");
            ReadValue(p.tOffsetFreshSnow, " dTOffsetFreshSnow");
            ReadValue(p.drainageDensitySnow, " dDrainageDensitiySnow");
            ReadValue(p.waterHoldingCapacity, " dWaterHoldingCapacity");
            ReadValue(p.seEffectiveness, " dSEeffectiveness");
            ReadValue(p.seEffectivenessSoil, " dSEeffectivenessSoil");
            for (int i = 0; i < kSnowStackCount; ++i) {
                NamedFile& f = p.stacks[static_cast<std::size_t>(i)];
                ReadValue(f.file, kSnowStackLabels[i].name);
                ReadValue(f.code, kSnowStackLabels[i].code);
            }
        }
    }
    if (!ControlFile.Close()) ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    return p.active;
}

void unsatzonmodellklasse::ReadLayeredSnowProperties() {
    const char* const section = "[LayeredSnowProperties]";
    if (!ControlFile.Open(ControlFileName)) ThrowFatal(msg, "error opening " + ControlFileName, 28);
    FindSection(section, 1);
    int count = 0;
    ReadValue(count, "number of snow types in [LayeredSnowProperties]");
    if (count < 1) ThrowControlFileError("number of snow types in [LayeredSnowProperties] (at least 1)", ModuleName);
    std::vector<SoilTableEntry> table;
    table.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) table.emplace_back(i);
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        std::string line, text;
        if (!ControlFile.ReadLine(line)) line.clear();
        if (line.find("MultipleHorizons") == std::string::npos && line.find("method") == std::string::npos &&
            line.find('{') == std::string::npos) {
            ControlFile.Close();
            ThrowFatal(msg,
                       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style "
                       "soil table entries are allowed here\n\n",
                       30);
        }
        text = line;
        while (text.find('}') == std::string::npos && ControlFile.ReadLine(line)) text += "\n" + line;
        SoilTableEntry& e = table[static_cast<std::size_t>(i)];
        try {
            e.ReadMultipleHorizons(msg, text);
        } catch (const ModelError&) {
            ControlFile.Close();
            throw;
        }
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
    if (!ControlFile.Close()) ThrowFatal(msg, "control file \"" + ControlFileName + "\" cannot be closed", 11);
    const HeatTransferParameters& h = cfg.heat;
    for (int i = 1; i <= count; ++i) {
        SoilTableEntry& e = table[static_cast<std::size_t>(i)];
        for (int l = 1; l <= e.LayerCount; ++l) {
            const auto k = static_cast<std::size_t>(l);
            if (e.DryDensity[k] < 0) e.DryDensity[k] = h.rhoDrySoil;
            if (e.DryHeatCapacity[k] < 0) e.DryHeatCapacity[k] = h.cDrySoil;
            if (e.DryThermalConduct[k] < 0) e.DryThermalConduct[k] = h.lamDrySoil;
        }
        if (e.KMinFrozenSoil < 0) e.KMinFrozenSoil = h.kMin;
        for (int l = 1; l <= e.LayerCount; ++l) e.MakeFreezingCurveTables(l, h.factor);
    }
    snowTable = std::move(table);
    nsnow = snowTable[1].LayerCount;
    // before any parallel loop reads them
    snowPowers.assign(snowTable.size(), ThermalPowers());
    for (std::size_t i = 1; i < snowTable.size(); ++i) snowPowers[i] = MakeThermalPowers(snowTable[i], h.lamWater);
}

const std::vector<SoilTableEntry>* unsatzonmodellklasse::GetSnowProperties() const {
    return LayeredSnowActive() && snowTable.size() > 1 ? &snowTable : nullptr;
}

void unsatzonmodellklasse::ApplyLayeredSnow(RichardsSettings& s) const {
    const LayeredSnowParameters& p = cfg.layeredSnow;
    s.seEffectivenessSoil = p.seEffectivenessSoil;
    if (!LayeredSnowActive() || snowTable.size() < 2) {
        s.nsnow = 0;
        s.snowTable = nullptr;
        return;
    }
    s.nsnow = nsnow;
    s.snowTable = &snowTable[1];
    s.seEffectivenessSnow = p.seEffectiveness;
    s.drainageDensitySnow = p.drainageDensitySnow;
}
