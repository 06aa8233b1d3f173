#pragma once
// Kernels of the fixed-point iteration of the Richards equation over one soil column: heads, interface
// fluxes with interflow and drain outflow, the pairwise flux correction, the layer balance with its
// treatment of over-saturation and deficits, and the relaxation with the convergence error.
//
// Everything works on a column view: per-layer vectors owned by the caller (one set per thread and
// row), indexed by layer j from 1 - nsnow (top snow layer) to n (bottom soil layer); index 0 is the
// lowest snow layer, or the surface without layered snow. Heads and heights in m, suction positive in
// m, fluxes in m/s and negative downward (q[j] is the flux through the bottom of layer j).
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

class SoilTableEntry;

namespace teval::unsatzone {

// Settings of the soil model the kernels read; fixed for a run.
struct RichardsSettings {
    int n = 0;      // soil layers of the column model
    int nsnow = 0;  // snow layers (0 without layered snow)
    const SoilTableEntry* snowTable = nullptr;  // hydraulic functions of the snow layers, index nsnow + j
    double seEffectivenessSnow = 0;             // how far ice blocks water in snow layers
    double seEffectivenessSoil = 1;             // ... and in soil layers
    double drainageDensitySnow = 0;             // interflow factor of snow layers
    double clayKsat = 0;                        // conductivity at the clay layer (m/s)
    double reducedKsat = 1e-9;                  // conductivity below the permafrost thaw depth (m/s)
    int surfaceWaterInteraction = 0;            // exfiltration to rivers from 1, infiltration from 2
    bool groundwaterActive = false;             // gates every river term
    double cellSize = 0;                        // m
};

// The per-cell values the kernels read besides the vectors.
struct RichardsCell {
    int row = 0, col = 0;
    const SoilTableEntry* soil = nullptr;  // the cell's soil type
    int soilType = 0;
    int g = 0;                      // groundwater layer ("groundwater_level", truncated)
    double gwDistance = 0;          // table height relative to the surface (m, negative below)
    double tanBeta = 0;             // "tangens_beta"
    double channelDensity = 0;      // channel network density of the cell's subbasin
    int drainLevel = -1;            // drain layer; -1 when "drainage_depth" is not bound
    bool hasThawDepth = false;      // "PermafrostThawDepth" bound and not nodata
    double thawDepth = 0;           // m
};

// Per-layer vectors of one cell; every pointer addresses layer 0, so p[j] is layer j. They must be
// valid over 1 - nsnow .. n + 1 (q, A, B and hgeo from -nsnow); K over -nsnow .. n + 1.
struct RichardsVectors {
    double* dz = nullptr;
    double* thetaSat = nullptr;
    double* thetaRes = nullptr;
    double* thetaOld = nullptr;
    double* thetaNew = nullptr;  // relaxed iterate
    double* theta = nullptr;     // raw balance of the last iteration
    double* thetaBal = nullptr;  // result of the layer balance
    double* psiOld = nullptr;    // suction at thetaOld, filled in the first iteration
    double* hgeo = nullptr;      // heights of the layer bottoms; hgeo[0] the surface
    double* hh = nullptr;        // hydraulic heads of the nodes
    double* q = nullptr;
    double* I = nullptr;         // lateral outflow (interflow and drain), not negative
    double* A = nullptr;         // inflow from a river
    double* B = nullptr;         // outflow into a river
    const double* SE = nullptr;  // unfrozen fraction; null: no ice
    double* K = nullptr;         // work: saturated conductivities of one flux pass
    double* riverWork = nullptr; // work handed to the river exchange (per tracer)
};

// The river exchange of the column, run inside every flux pass when the groundwater model is active;
// it sets A and B of the layers and their totals.
class RiverExchangeHook {
public:
    virtual ~RiverExchangeHook() = default;
    virtual void RiverExchange(const RichardsCell& cell, RichardsVectors& v, double dt, double& sumA,
                               double& sumB) = 0;
};

// Brackets of the soil look-ups per layer, remembered from one iteration to the next (a layer's water
// content moves little): heads, conductivities and the pair correction's lower layer; and the water
// content at field capacity of each layer, once looked up (NaN before). Each pointer addresses layer 0
// and covers 1 - nsnow .. n + 1.
// Within one sub-step a layer's ice factor and tables stay, and a layer at rest meets the same water
// content again: the last suction of the heads and the last relative conductivity of the interface
// means are kept with the argument they were looked up at (NaN before: nothing kept).
struct RichardsBrackets {
    int* head = nullptr;
    int* conductivity = nullptr;
    int* pair = nullptr;
    double* fieldCapacity = nullptr;
    double* headArg = nullptr;
    double* headSuction = nullptr;
    double* conductivityArg = nullptr;
    double* conductivityValue = nullptr;
};

struct RichardsColumn {
    const RichardsSettings* settings = nullptr;
    RichardsCell cell;
    RichardsVectors v;
    RiverExchangeHook* river = nullptr;  // may be null: no river terms
    RichardsBrackets brackets;           // null pointers: every look-up searches
};

// Darcy's law between two nodes (Darcy 1856): -K (h1 - h2) / ((dz1 + dz2) / 2).
inline double DarcyFlux(double K, double h1, double h2, double dz1, double dz2) {
    return -K * (h1 - h2) / ((dz1 + dz2) / 2);
}

// Heads of the treated layers; psiOld is filled in the first iteration (it 0); meanSuction gets the time-centred suction
// of the last layer treated.
void HydraulicHeads(RichardsColumn& c, int from, int it, int startLayer, double& meanSuction);

// Fluxes q[from .. k], interflow I and drain outflow of one iteration, with the pair correction.
void LayerFluxes(RichardsColumn& c, int from, int startLayer, double drainDistance, double topInflow, double dt,
                 int clayLayer, double& drainOut, double& sumA, double& sumB);

// The flux q[j] corrected so that it neither overfills layer j nor reverses the head order of the
// pair j, j+1; may scale I[j].
double BalanceLayerPairFlux(RichardsColumn& c, int j, double dt);

// Balance of the treated layers into thetaBal; over-saturation and deficits are pushed into the
// neighbouring fluxes, interflow and river terms, in at most maxSweeps sweeps.
void LayerBalance(RichardsColumn& c, int from, int maxSweeps, int startLayer, double dt, double& sumA,
                  double& sumB);
// The same on local copies of at most 200 layers, soil layers only; equal to LayerBalance bit by bit.
void LayerBalanceSmall(RichardsColumn& c, int from, int maxSweeps, int startLayer, double dt, double& sumA,
                       double& sumB);
constexpr int kSmallBalanceCapacity = 200;

// New raw balance into theta (clamped to [0, 1]) and the relaxed iterate into thetaNew; returns the
// largest change of the raw balance.
double RelaxAndConverge(RichardsColumn& c, int from, int it, int startLayer, double dt, std::int64_t& meanCount);

// Inputs of one sub-step iteration beyond the column.
struct RichardsIterationInput {
    int from = 0;
    int startLayer = 1;
    double dt = 0;             // s
    double drainDistance = 0;  // m
    double topInflow = 0;      // m/s into the column
    int clayLayer = -9999;
    double maxError = 1e-4;
    int maxIterations = 100;
};
struct RichardsIterationResult {
    int iterations = 0;
    double error = 0;
    double meanSuction = 0;
    double drainOut = 0;
    double sumA = 0, sumB = 0;
};
// The iteration of one sub-step: heads, fluxes, balance, relaxation until the error is at most the
// tolerance (5 x maxError from the 21st iteration) or maxIterations are done. thetaNew must hold
// thetaOld and psiOld need not be set. The observer, when given, is called after every iteration.
template <class Observer>
RichardsIterationResult RichardsIteration(RichardsColumn& c, const RichardsIterationInput& in, Observer&& observe);
RichardsIterationResult RichardsIteration(RichardsColumn& c, const RichardsIterationInput& in);

// Baseflow factor of the table depth without a groundwater model: exp(kelsqlat d), kelsqlat the stored
// reciprocal recession length (1/m), d the table height relative to the surface (m). A recession length
// of 0 (a reciprocal of kReciprocalOfNoLength or more) gives 1 with the table at or above the surface
// and 0 below it.
double BaseflowDepthFactor(double kelsqlatReciprocal, double gwDistance);
// The stored reciprocal of a recession length of 0: finite, so that the state file writes a number
// that reads back.
constexpr double kReciprocalOfNoLength = std::numeric_limits<double>::max();

// ---------------------------------------------------------------------------------------------------
constexpr int kBracketCapacity = 256;  // layers (snow included) whose brackets the iteration keeps

template <class Observer>
RichardsIterationResult RichardsIteration(RichardsColumn& c, const RichardsIterationInput& in, Observer&& observe) {
    RichardsIterationResult r;
    const int n = c.settings->n;
    std::array<int, 3 * kBracketCapacity> brackets;
    std::array<double, 5 * kBracketCapacity> kept;  // field capacity, then the look-ups' arguments and values
    const RichardsBrackets outer = c.brackets;
    const int used = c.settings->nsnow + n + 2;  // layers -nsnow .. n + 1
    if (used <= kBracketCapacity) {
        for (int kind = 0; kind < 3; ++kind)  // none yet
            std::fill_n(brackets.data() + kind * kBracketCapacity, used, 0);
        for (int kind : {0, 1, 3})
            std::fill_n(kept.data() + kind * kBracketCapacity, used, std::numeric_limits<double>::quiet_NaN());
        int* layer0 = brackets.data() + c.settings->nsnow;
        double* kept0 = kept.data() + c.settings->nsnow;
        c.brackets = {layer0,
                      layer0 + kBracketCapacity,
                      layer0 + 2 * kBracketCapacity,
                      kept0,
                      kept0 + kBracketCapacity,
                      kept0 + 2 * kBracketCapacity,
                      kept0 + 3 * kBracketCapacity,
                      kept0 + 4 * kBracketCapacity};
    }
    const bool small = n <= kSmallBalanceCapacity - 1 && c.settings->nsnow == 0;
    std::int64_t meanCount = 0;
    double tolerance = in.maxError;
    int it = 0;
    do {
        HydraulicHeads(c, in.from, it, in.startLayer, r.meanSuction);
        LayerFluxes(c, in.from, in.startLayer, in.drainDistance, in.topInflow, in.dt, in.clayLayer, r.drainOut,
                    r.sumA, r.sumB);
        if (small)
            LayerBalanceSmall(c, in.from, 10, in.startLayer, in.dt, r.sumA, r.sumB);
        else
            LayerBalance(c, in.from, 10, in.startLayer, in.dt, r.sumA, r.sumB);
        ++it;
        if (it == 21) tolerance = 5 * in.maxError;
        r.error = RelaxAndConverge(c, in.from, it, in.startLayer, in.dt, meanCount);
        observe(it, r);
    } while (r.error > tolerance && it < in.maxIterations);
    c.brackets = outer;
    r.iterations = it;
    return r;
}

}  // namespace teval::unsatzone
