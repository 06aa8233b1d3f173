// The snow model's side of the layered snow of the soil column: linking its stacks and putting new
// snow into the layers or taking removed snow out of them.
#include <algorithm>
#include <cmath>

#include "framework/errors.h"
#include "framework/gridformat.h"
#include "framework/rowteam.h"
#include "snow/snow_layered.h"
#include "snow/snowmod.h"
#include "tables/soiltable.h"

namespace teval::snow {

namespace {
// Marks thickness, density and temperature of an emptied layer; its solid and liquid stores are
// set to 0 instead, so they can still be summed.
constexpr double kAbsent = -9999;
}  // namespace

// Layers count downwards from 1 to nsnow, and upper holds the topmost one with snow. Snow is added
// from that layer upwards and removed from it downwards. Index 0 is no layer: solid[0] is the sum
// of the layers, liquid[0] collects water released by emptied layers.
void DistributeLayeredSnow(const SoilTableEntry& type, LayeredSnowCell& c, double factor, double amount, double Tair,
                           double tOffsetFreshSnow) {
    const int n = c.nsnow;
    int k = static_cast<int>(*c.upper);
    if (amount >= 0) {
        double P = amount * factor;
        // Removal that empties the pack leaves upper at n + 1, so new snow starts again in the
        // bottom layer.
        k = std::min(k, n);
        while (P > 0 && k >= 1) {
            const auto l = static_cast<std::size_t>(k);
            const double rho = type.DryDensity[l] / 1000;
            const double d = c.thickness[k] <= kAbsent ? 0 : c.thickness[k];
            double x = P;
            if (k > 1) {
                // Room left, in mm of water. With a dry density of 100, a layer 0.2 m thick and
                // filled to 0.05 m takes 0.1 * 0.15 * 1000 = 15 mm; of 20 mm, 5 go on to the layer
                // above. Layer 1 has no such limit and takes all that is left.
                const double capacity = rho * (type.thickness[l] - d) * 1000;
                if (capacity <= 0) {
                    --k;
                    continue;
                }
                x = std::min(P, capacity);
            }
            if (c.temperature) {
                const double S = c.solid[k];
                const double Tk = S > 0 ? c.temperature[k] : 0;  // an empty layer carries no heat
                // Mean weighted by solid mass, so it must come before the solid store grows: 10 mm
                // at -4 plus 10 mm at -1 give -2.5.
                c.temperature[k] = (S * Tk + x * std::min(Tair + tOffsetFreshSnow, 0.0)) / (S + x);
            }
            const double liquid = std::max(0.0, c.liquid[k]);
            c.solid[k] += x;
            c.thickness[k] = d + x / 1000 / rho;
            c.density[k] = c.thickness[k] > 0 ? (liquid + c.solid[k]) / (c.thickness[k] * 1000) : 0;
            P -= x;
            if (P > 0 && k > 1) --k;
        }
    } else {
        double R = -amount * factor;
        k = std::max(k, 1);
        while (R > 0 && k <= n) {
            const double S = c.solid[k];
            if (R < S) {
                // The density stays as it was, so the thickness shrinks with the remaining mass.
                c.solid[k] = S - R;
                if (c.density[k] > 0) c.thickness[k] = ((S - R) + c.liquid[k]) / c.density[k] / 1000;
                R = 0;
            } else {
                c.solid[k] = 0;
                // A layer without solid cannot hold water. Its liquid goes to index 0, and any
                // removal still open continues in the layer below.
                c.liquid[0] += c.liquid[k];
                c.liquid[k] = 0;
                c.thickness[k] = c.density[k] = kAbsent;
                if (c.temperature) c.temperature[k] = kAbsent;
                R -= S;
                ++k;
            }
        }
    }
    double total = 0;
    for (int l = 1; l <= n; ++l) total += c.solid[l];
    c.solid[0] = total;
    *c.upper = k;
}

}  // namespace teval::snow

// Without a table this can only unlink the layers.
int schneemodellklasse::ConnectLayeredSnow(int flag) { return ConnectLayeredSnow(flag, nullptr, 0.0); }

int schneemodellklasse::ConnectLayeredSnow(int flag, const std::vector<SoilTableEntry>* table, double offset) {
    if (method == 0) return 0;
    layeredSnow = false;
    // Entry 1 of the table describes the snow layers, hence more than one entry is needed. The
    // return value 1 does not tell whether the link was made; layeredSnow does.
    if (!(flag != 0 && table && table->size() > 1)) return 1;
    snowTable = table;
    auto stack = [&](const char* name) { return (*Registry)[GetGridIndex(name)].Stack; };
    swesStack = stack("SnowWaterEquivalentSolid");
    swelStack = stack("SnowWaterEquivalentLiquid");
    upperIndexSnow = (*Registry)[GetGridIndex("upperIndexSnow")].Grid;
    thicknessStack = stack("SnowLayerThickness");
    densityStack = stack("SnowDensity");
    snowTemperatureStack = heatTransfer ? stack("Temperature_Stack_Snow") : nullptr;
    tOffsetFreshSnow = offset;
    layeredSnow = true;  // only with every link in place
    return 1;
}

void schneemodellklasse::ChangeLayeredSnow(int r, int c, int skip, double factor, double amount, double, double t) {
    if (skip || !layeredSnow || !snowTable) return;
    // The cell only points into the grids, so the distribution changes them in place.
    teval::snow::LayeredSnowCell cell;
    cell.nsnow = (*snowTable)[1].LayerCount;
    cell.solid = swesStack[r][c];
    cell.liquid = swelStack[r][c];
    cell.thickness = thicknessStack[r][c];
    cell.density = densityStack[r][c];
    cell.temperature = snowTemperatureStack ? snowTemperatureStack[r][c] : nullptr;
    cell.upper = &upperIndexSnow[r][c];
    teval::snow::DistributeLayeredSnow((*snowTable)[1], cell, factor, amount, t, tOffsetFreshSnow);
}

void schneemodellklasse::BeginLayeredSnowCell(int r, int c, double t) {
    if (!layeredSnow) return;
    // Must precede the removals of the step, which add to it.
    swelStack[r][c][0] = 0;  // collects what leaves the layers in this step
    // the energy balance hands its sublimation to the layers itself, in the step it arises
    if (snowEvaporation && !EnergyMethod() && snowEvaporation[r][c] > 0)
        ChangeLayeredSnow(r, c, 0, 1.0, -snowEvaporation[r][c], 0, t);
}

void schneemodellklasse::MeltFromLayers(int r, int c, double melt, double t) {
    if (!layeredSnow || !(melt > 0)) return;
    ChangeLayeredSnow(r, c, 0, 1.0, -melt, 0, t);
    // Joins the water already released by emptied layers: melting 5 mm from a layer with 3 solid
    // and 1 liquid above a thicker one gives 1 + 5 = 6.
    swelStack[r][c][0] += melt;
}

void schneemodellklasse::SynchroniseLayeredSnow() {
    if (!layeredSnow || !snowTable) return;
    const int n = (*snowTable)[1].LayerCount;
    ForOwnCells([&](int r, int c) {
        // Positive where the layers hold too little, so the sign selects adding or removing.
        const double d = gSolid.grid[r][c] - swesStack[r][c][0];
        if (!(std::fabs(d) > 0.0005)) return;
        double T = std::min(0.0, temperature ? temperature[r][c] : 0.0);
        // snow that slid in or out takes the temperature of the middle of the pack
        const double u = upperIndexSnow[r][c];
        // An empty pack has upper at n + 1 and keeps the air temperature, capped at 0. Otherwise,
        // with u = 3 and n = 10, layer 6 is read.
        if (heatTransfer && snowTemperatureStack && u >= 1 && u <= n)
            T = snowTemperatureStack[r][c][static_cast<int>((u + n) * 0.5)];
        ChangeLayeredSnow(r, c, 0, 1.0, d, 0, T);
    });
}
