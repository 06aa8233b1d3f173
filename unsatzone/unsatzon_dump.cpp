// Dump mode of the cell solver: save, tests, dump files, close after dump and repair.
#include "unsatzone/unsatzon_dump.h"

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>

#include "framework/diagnostics_stream.h"
#include "framework/dumpledger.h"
#include "framework/errors.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"

namespace teval::unsatzone {

namespace {

constexpr double kTempLimit = 70;    // °C
constexpr double kSpikeMargin = 0.001;  // K
// Water content may exceed saturation by this much before it counts as a finding: with thetaSat
// 0.4, a value of 0.4005 passes and 0.402 does not.
constexpr double kThetaMargin = 0.001;
constexpr double kBaseflowLimit = 10;

// Lies just below kAbsentLevel (-9998.9), so a comparison against that threshold recognises the
// value without an exact floating-point match.
constexpr double kAbsentValue = -9999;

// Without a snow level holding snow, index 0 is the soil surface and keeps the surface's values; the
// tests see it as the absent snow level it stands for.
double LevelValue(const DumpCheckColumn& c, const double* v, int j) {
    // from >= 0 means that no snow level holds snow. With nsnow 3 and snow only in level 0, from
    // is -1 and v[0] is returned as real snow; with from 0 the same index reads as absent.
    return j == 0 && c.nsnow > 0 && c.from >= 0 ? kAbsentValue : v[j];
}

// The values a temperature is compared with in the spike test; top is the level whose upper
// neighbours are replaced by the surface value.
struct SpikeRange {
    double lo, hi;
};
// The range starts at the level's own saved temperature and is widened by the saved and the
// current temperature of both neighbours. The surface value stands in above top and the lower
// boundary value below level n, so index j - 1 is not read at top, nor j + 1 at n.
SpikeRange SpikeNeighbours(const DumpCheckColumn& c, int j, int top) {
    double lo = LevelValue(c, c.Tsaved, j), hi = lo;
    auto take = [&](double x) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    };
    if (j == top) {
        take(c.surface);
    } else {
        take(LevelValue(c, c.Tsaved, j - 1));
        take(LevelValue(c, c.T, j - 1));
    }
    if (j == c.n) {
        take(c.lower);
    } else {
        take(LevelValue(c, c.Tsaved, j + 1));
        take(LevelValue(c, c.T, j + 1));
    }
    return {lo, hi};
}

// Values within the margin of either end still pass: for a range of 2 to 5, 5.0005 is accepted and
// 5.002 is a spike.
bool IsSpike(double t, const SpikeRange& s) { return t > s.hi + kSpikeMargin || t < s.lo - kSpikeMargin; }

// These arrays belong to the preceding water sub-step of the cell, so Save writes zeros for them
// in the first one instead of what the vectors still hold.
bool IterationArray(int a) {
    return a == kDumpA || a == kDumpB || a == kDumpPsiOld || a == kDumpThetaOld || a == kDumpThetaNew ||
           a == kDumpI || a == kDumpThetaBal;
}

// Pads to two digits but cuts nothing, 7 giving "07"; the buffer holds the text of any 32-bit int.
std::string TwoDigits(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

}  // namespace

// The tests are independent, so several flags can be set at once. Each level test runs from the
// top down and stops at its first hit, so the level reported is the uppermost one affected.
DumpFindings TestDumpCell(double baseflow, const DumpCheckColumn& c) {
    DumpFindings f;
    f.dgw = baseflow < -kBaseflowLimit || baseflow > kBaseflowLimit;
    for (int j = 1 - c.nsnow; j <= c.n; ++j) {
        const double th = LevelValue(c, c.theta, j);
        // The first comparison lets absent snow levels through; without it their -9999 would count
        // as a negative water content.
        if ((th > kAbsentLevel && th < 0) || th > c.thetaSat[j] + kThetaMargin) {
            f.theta = true;
            f.thetaLevel = j;
            break;
        }
    }
    // Looks for an absent level directly beneath one that holds water, a gap in the snow pack. It
    // starts at 2 - nsnow because j - 1 must still be a snow level, and does nothing with fewer
    // than two snow levels.
    for (int j = 2 - c.nsnow; j <= 0; ++j) {
        if (c.theta[j - 1] > 0 && LevelValue(c, c.theta, j) <= kAbsentLevel) {
            f.thetasnow = true;
            f.thetasnowLevel = j;
            break;
        }
    }
    if (c.T && c.Tsaved) {
        for (int j = 1 - c.nsnow; j <= c.n; ++j) {
            const double t = LevelValue(c, c.T, j);
            if (!(t > kAbsentLevel)) continue;
            // from + 1 is the uppermost level in use, so its upper neighbour is the surface value.
            // An absent level above it would otherwise pull the lower end of the range down to
            // -9999 and hide downward spikes.
            if (t < -kTempLimit || t > kTempLimit || IsSpike(t, SpikeNeighbours(c, j, c.from + 1))) {
                f.heat = true;
                f.heatLevel = j;
                break;
            }
        }
    }
    return f;
}

// Uses the limits of TestDumpCell but goes through all soil levels, not just the one reported,
// since the test stopped at its first hit. Levels 0 and above, the snow, keep their values.
void RepairDumpCell(const DumpFindings& f, double& baseflow, DumpCheckColumn& c) {
    if (f.dgw) baseflow = std::clamp(baseflow, -kBaseflowLimit, kBaseflowLimit);
    if (f.theta) {
        for (int j = 1; j <= c.n; ++j) {
            if (c.theta[j] < 0)
                c.theta[j] = 0;
            else if (c.theta[j] > c.thetaSat[j] + kThetaMargin)
                c.theta[j] = c.thetaSat[j];
        }
    }
    if (f.heat && c.T && c.Tsaved) {
        // Works downwards in place, so a level is compared with its already repaired upper
        // neighbour and its not yet repaired lower one. Top is 1 here whatever the snow, so level
        // 1 is compared with the surface value.
        for (int j = 1; j <= c.n; ++j) {
            // The absolute limit comes first, then the neighbours: 95 becomes 70, and with
            // neighbours between 4 and 9 it ends at 9.
            c.T[j] = std::clamp(c.T[j], -kTempLimit, kTempLimit);
            const SpikeRange s = SpikeNeighbours(c, j, 1);
            if (c.T[j] > s.hi + kSpikeMargin)
                c.T[j] = s.hi;
            else if (c.T[j] < s.lo - kSpikeMargin)
                c.T[j] = s.lo;
        }
    }
}

// The findings come first in the name, followed by place and time. A heat finding at level 3 on
// rank 0, row 5, column 7, sub-step 2, on 9 March 2001 at 6 h gives
// "MPI_0_heat(3)_dump_row_5_col_7_substep_2_2001030906".
std::string DumpBaseName(int rank, const DumpFindings& f, int row, int col, int substep, int year, int month,
                         int day, int hour) {
    std::string b = "MPI_" + std::to_string(rank) + "_";
    if (f.heat) b += "heat(" + std::to_string(f.heatLevel) + ")_";
    if (f.theta) b += "theta(" + std::to_string(f.thetaLevel) + ")_";
    if (f.dgw) b += "dgw_";
    if (f.thetasnow) b += "thetasnow(" + std::to_string(f.thetasnowLevel) + ")_";
    b += "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_substep_" + std::to_string(substep) +
         "_" + std::to_string(year) + TwoDigits(month) + TwoDigits(day) + TwoDigits(hour);
    return b;
}

DumpStart DumpStartOf(const RichardsVectors& v, int substep, int row, int col, int soilType, int waterSubsteps,
                      double dt, int from) {
    DumpStart s;
    s.substep = substep;
    // The order must match the DumpArray enum, because Save and Saved find an array by its
    // position. Only pointers are taken here; the values are copied in Save, so the vectors must
    // still hold the start values then.
    s.arrays = {v.A,  v.B, v.psiOld,   v.thetaOld, v.thetaNew, v.hh,       v.hgeo,
                v.q,  v.I, v.thetaSat, v.dz,       v.thetaBal, v.thetaRes, v.theta};
    s.row = row;
    s.col = col;
    s.soilType = soilType;
    s.waterSubsteps = waterSubsteps;
    s.dt = dt;
    s.from = from;
    return s;
}

// Sizes all buffers once for the levels -nsnow .. n, so Save only overwrites them. The heat and
// snow buffers stay empty when their part is switched off, and Bytes leaves those parts out.
CellDump::CellDump(int n, int nsnow, int landuseLayers, bool heat, bool snow, Date date)
    : n_(n), nsnow_(nsnow), L_(landuseLayers), heat_(heat), snow_(snow), date_(date),
      len_(static_cast<std::size_t>(nsnow) + static_cast<std::size_t>(n) + 1) {
    columns_.assign(kDumpArrays * len_, 0.0);
    if (heat_) heatColumns_.assign(kHeatArrays * len_, 0.0);
    if (snow_) snowLevels_.assign(kDumpSnowStacks * (static_cast<std::size_t>(nsnow) + 1), 0.0);
    transpiration_.assign(static_cast<std::size_t>(landuseLayers) + 1, 0.0);
}

void CellDump::StartCell() {
    prevRootLayers_ = 0;
    prevMeanSuction_ = prevInputRate_ = 0;
}

void CellDump::Save(const DumpStart& s) {
    substep_ = s.substep;
    const bool first = s.substep <= 1;
    for (int a = 0; a < kDumpArrays; ++a) {
        // The arrays lie one after the other in a single buffer, array a starting at a * len_;
        // Bytes writes the buffer as a whole, so this layout is also the file layout.
        double* out = columns_.data() + static_cast<std::size_t>(a) * len_;
        const double* in = s.arrays[static_cast<std::size_t>(a)];
        if (!in || (first && IterationArray(a)))
            std::fill(out, out + len_, 0.0);
        else
            std::copy(in - nsnow_, in + n_ + 1, out);
    }
    if (heat_) {
        for (int a = 0; a < kHeatArrays; ++a) {
            double* out = heatColumns_.data() + static_cast<std::size_t>(a) * len_;
            const double* in = s.heat[static_cast<std::size_t>(a)];
            if (in)
                std::copy(in - nsnow_, in + n_ + 1, out);
            else
                std::fill(out, out + len_, 0.0);
        }
        heatStep_ = s.heatStep;
        heatSubsteps_ = s.heatSubsteps;
        heatPerWater_ = s.heatPerWater;
        airTemperature_ = s.airTemperature;
        surfaceTemperature_ = s.surfaceTemperature;
    }
    if (snow_) {
        const std::size_t levels = static_cast<std::size_t>(nsnow_) + 1;
        for (int a = 0; a < kDumpSnowStacks; ++a) {
            double* out = snowLevels_.data() + static_cast<std::size_t>(a) * levels;
            const double* in = s.snow[static_cast<std::size_t>(a)];
            // Snow stacks count from 0 to nsnow, so unlike the column arrays they are copied
            // without a shift.
            if (in)
                std::copy(in, in + levels, out);
            else
                std::fill(out, out + levels, 0.0);
        }
        snowValues_ = s.snowValues;
    }
    for (int i = 0; i <= L_; ++i) {
        // A transpiration list that is missing or too short, or a null grid in it, gives 0, which
        // keeps the number of values in the record fixed.
        double** g = s.transpiration && static_cast<std::size_t>(i) < s.transpiration->size()
                         ? (*s.transpiration)[static_cast<std::size_t>(i)]
                         : nullptr;
        transpiration_[static_cast<std::size_t>(i)] = g ? g[s.row][s.col] : 0.0;
    }
    rootLayers_ = first ? 0 : prevRootLayers_;
    meanSuction_ = first ? 0 : prevMeanSuction_;
    inputRate_ = first ? 0 : prevInputRate_;
    baseflow_ = s.baseflow;
    soilType_ = s.soilType;
    waterSubsteps_ = s.waterSubsteps;
    dt_ = s.dt;
    from_ = s.from;
}

// Fills only the prev fields. The current record keeps what Save put there, and the new values
// enter it with the next Save.
void CellDump::AfterSubstep(int rootLayers, double meanSuction, double inputRate) {
    prevRootLayers_ = rootLayers;
    prevMeanSuction_ = meanSuction;
    prevInputRate_ = inputRate;
}

// The pointer is shifted by nsnow, so negative snow levels can be used as indices. It points into
// the buffer, and the next Save changes what it shows.
const double* CellDump::Saved(DumpArray a) const {
    return columns_.data() + static_cast<std::size_t>(a) * len_ + static_cast<std::size_t>(nsnow_);
}

const double* CellDump::SavedHeat(DumpHeatArray a) const {
    return heat_ ? heatColumns_.data() + static_cast<std::size_t>(a) * len_ + static_cast<std::size_t>(nsnow_)
                 : nullptr;
}

// The order of the appends is the file format. Neither n, nsnow, the number of land uses nor the
// heat and snow switches are written, so a reader must know them to find its place.
std::string CellDump::Bytes(const double* landuse, double surfaceTemperature) const {
    std::string b;
    b.reserve((columns_.size() + heatColumns_.size() + snowLevels_.size() + transpiration_.size() +
               static_cast<std::size_t>(L_) + 16) *
              sizeof(double));
    AppendBytes(b, static_cast<int32_t>(rootLayers_));
    AppendBytes(b, meanSuction_);
    AppendBytes(b, inputRate_);
    AppendBytes(b, baseflow_);
    AppendBytes(b, transpiration_.data(), transpiration_.size());
    AppendBytes(b, columns_.data(), columns_.size());
    if (heat_) {
        AppendBytes(b, heatColumns_.data(), heatColumns_.size());
        AppendBytes(b, heatStep_);
    }
    if (snow_) {
        AppendBytes(b, snowLevels_.data(), snowLevels_.size());
        AppendBytes(b, snowValues_.data(), snowValues_.size());
    }
    AppendBytes(b, static_cast<int32_t>(soilType_));
    // Codes start at 1, while the transpiration values above include index 0.
    for (int i = 1; i <= L_; ++i) AppendBytes(b, landuse ? landuse[i] : 0.0);
    for (int v : {date_.hour, date_.day, date_.month, date_.year}) AppendBytes(b, static_cast<int32_t>(v));
    AppendBytes(b, waterSubsteps_);
    AppendBytes(b, dt_);
    AppendBytes(b, static_cast<int32_t>(from_));
    if (heat_) {
        AppendBytes(b, heatSubsteps_);
        AppendBytes(b, static_cast<int32_t>(heatPerWater_));
        AppendBytes(b, airTemperature_);
        // The caller's current surface temperature is written here, not the saved one; the saved
        // one appears only in AscText.
        AppendBytes(b, surfaceTemperature);
    }
    return b;
}

std::string CellDump::AscText(const double* theta, const DumpNow& now) const {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << "this file contains some values in human readabel format for layered snow model and heat transfer "
          "model\n";
    // A null array prints zeros, so a line has the same number of columns with or without data.
    auto line = [&](const char* label, const double* v, int first, int last) {
        os << label;
        for (int j = first; j <= last; ++j) os << (v ? v[j] : 0.0) << '\t';
        os << '\n';
    };
    if (snow_) {
        struct Pair {
            const char *now, *saved;
            DumpSnowStack stack;
        };
        // Thickness is printed before density, the reverse of the enum, so each entry names its
        // stack instead of relying on position.
        const Pair pairs[] = {{"     swes ", "dump.swes ", kDumpSnowSolid},
                              {"     swel ", "dump.swel ", kDumpSnowLiquid},
                              {"     thickSnow ", "dump.thickSnow ", kDumpSnowThickness},
                              {"     densSnow ", "dump.densSnow ", kDumpSnowDensity}};
        const std::size_t levels = static_cast<std::size_t>(nsnow_) + 1;
        for (const Pair& p : pairs) {
            line(p.now, now.snow[p.stack], 1, nsnow_);
            line(p.saved, snowLevels_.data() + static_cast<std::size_t>(p.stack) * levels, 1, nsnow_);
        }
    }
    if (heat_) {
        line("     theta_sl ", theta, 1 - nsnow_, n_);
        line("dump.theta_sl ", Saved(kDumpTheta), 1 - nsnow_, n_);
        struct Pair {
            const char *now, *saved;
            DumpHeatArray a;
        };
        const Pair pairs[] = {{"     SE_sl ", "dump.SE_sl ", kHeatSE},
                              {"     temper_sl ", "dump.temper_sl ", kHeatT},
                              {"     lambda_sl ", "dump.lambda_sl ", kHeatLambda},
                              {"     dEOverdT_sl ", "dump.dEOverdT_sl ", kHeatDfu},
                              {"     heatcap_sl ", "dump.heatcap_sl ", kHeatC}};
        for (const Pair& p : pairs) {
            line(p.now, now.heat[p.a], 1 - nsnow_, n_);
            line(p.saved, SavedHeat(p.a), 1 - nsnow_, n_);
        }
        line("    Tsurf ", &now.surfaceTemperature, 0, 0);
        line("dump.Tsurf ", &surfaceTemperature_, 0, 0);
    }
    return os.str();
}

}  // namespace teval::unsatzone

using namespace teval::unsatzone;

// Returns true only in close mode, which tells the caller to end the run; after a plain dump or a
// repair it returns false and the calculation goes on.
bool unsatzonmodellklasse::CheckDump(CellDump& d, DumpCheckColumn& col, double& baseflow, int row, int column,
                                     const DumpNow& now, int ownRow, int ownColumn) {
    const DumpFindings f = TestDumpCell(baseflow, col);
    if (!f.Any()) return false;
    const int64_t m = dump.maxDumpFiles;
    auto files = [&](int64_t before) {
        // A maximum of 0 means no limit. With 3, the dumps that find 0, 1 or 2 earlier ones write
        // files, and later ones only raise the count.
        if (m != 0 && before >= m) return;
        const CellDump::Date& t = d.DateOf();
        const std::string base = dumpLedger.UniqueBase(
            DumpBaseName(Rank, f, ownRow, ownColumn, d.Substep(), t.year, t.month, t.day, t.hour));
        // Land uses without a grid keep nodata in the record.
        std::vector<double> codes(static_cast<std::size_t>(landuseLayers) + 1, nodata);
        for (int i = 1; i <= landuseLayers && static_cast<std::size_t>(i) < landuse.size(); ++i)
            if (landuse[static_cast<std::size_t>(i)]) codes[static_cast<std::size_t>(i)] = landuse[static_cast<std::size_t>(i)][row][column];
        teval::WriteDumpFile(msg, base + ".dmp", d.Bytes(codes.data(), now.surfaceTemperature));
        if (d.Heat() || d.Snow()) teval::WriteDumpFile(msg, base + ".dmp_asc", d.AscText(col.theta, now));
    };
    if (dump.closeAfterDump) {
        // the first misbehaving cell of the process writes its files; the run stops after the loop
        if (dumpLedger.ClaimClose()) files(dumpLedger.Increase());
        return true;
    }
    const int64_t before = dumpLedger.Increase();
    // Must come before the repair: AscText reads theta through the column's pointer and would
    // otherwise print the repaired values.
    files(before);
    if (!dump.repairAfterDump) return false;
    RepairDumpCell(f, baseflow, col);
    const int64_t count = before + 1;
    // The message stops together with the files: with a maximum of 3 it comes three times, the
    // third with the closing remark. With a maximum of 0 it is not written, although files are.
    if (count <= m) {
        std::string text =
            "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
            "setting the misbehaving parameter back to what is expected of it :-)";
        if (count == m) text += "\n continuing from now on without that message...";
        teval::WriteWholeEntry(msg, text);
    }
    return false;
}

void unsatzonmodellklasse::ThrowCloseAfterDump() {
    if (msg)
        *msg << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                "---------------------------------------------\n\n"
             << " a dumpfile has been written and Teval aborts now.\n"
             << "-------------------------------------------------------------\n\n"
             << "[end-entry]";
    // Thrown with or without a message stream; CheckDump itself only returns true.
    throw ModelError(kCloseAfterDumpCode);
}
