#pragma once
// The tracers of one soil column inside the cell solver: loaded from their storage stacks, fed at the
// surface, moved through the layers after every Richards iteration, sent off with the direct runoff,
// interflow and baseflow, and stored back at the end of the cell. One object per row and thread; the
// work vectors are allocated once with it.
#include <vector>

#include "unsatzone/unsatzon_tracerflux.h"

struct RiverExchangeRecord;

namespace teval::unsatzone {

// What the cell solver's call knows of every tracer (fixed for the call).
struct CellTracerSettings {
    struct Tracer {
        bool evaporating = false;
        double maxConc = 0;            // <= 0: no cap
        double subStepDecay = 1;       // factor of one sub-step (1: no decay)
        double*** storage = nullptr;   // levels 0..n: 0 the surface water
        double** input = nullptr;      // concentration of the water input of the cell
        double **qd = nullptr, **qi = nullptr;  // "_CONC_QD_%i_", "_CONC_QI_%i_"
        double** groundwater = nullptr;          // groundwater model's concentration
        double* baseConc = nullptr;    // per own cell: concentration of the water withdrawn as baseflow
        double* baseWater = nullptr;   // and that water (mm of the call)
        // with layered snow: the snow cover's tracer of the cell (the snow model's storage grid: an
        // amount, or the concentration of an evaporating tracer); null: the input passes the pack
        double** pack = nullptr;
    };
    int n = 0;
    std::vector<Tracer> tracers;  // 0 unused
    int Count() const { return static_cast<int>(tracers.size()) - 1; }
    bool groundwaterActive = false;
    double nodata = -9999;
    double** aquiferThickness = nullptr;
    double** riverLinks = nullptr;
    const RiverExchangeRecord* records = nullptr;
    const int* zoneIndex = nullptr;
    int largestCode = 0, zoneCount = 0;
    int firstRow = 1, ncols = 0;  // the layout of baseConc and baseWater
    std::size_t CellIndex(int r, int c) const {
        return static_cast<std::size_t>(r - firstRow) * static_cast<std::size_t>(ncols + 1) +
               static_cast<std::size_t>(c);
    }
};

// The column's water in the water sub-step, as the tracer transport needs it.
struct CellTracerWater {
    const double* dz = nullptr;
    const double* thetaOld = nullptr;  // after G, F and the macropores
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double *q = nullptr, *I = nullptr, *G = nullptr, *F = nullptr, *A = nullptr, *B = nullptr,
                 *macro = nullptr;
    int g = 0;              // groundwater layer
    double dt = 0;          // s
    double hgeo0 = 0, hgeoN = 0;
};

// The water of the snow pack in one water sub-step (mm), as the pack's tracer follows it: the pack is
// one well-mixed store whose tracer leaves with every water that leaves it.
struct SnowPackWater {
    double offered = 0;     // input offered at the pack's top
    double accepted = 0;    // of it, what entered the pack
    double before = 0;      // pack water before the water sub-step
    double toSoil = 0;      // through the pack's bottom into soil layer 1 during the iteration
    double drained1 = 0, drained2 = 0;  // drained into soil layers 1 and 2 before the iteration
    double lateral = 0;     // lateral outflow of the snow layers, joining the surface water
    double runoff = 0;      // drained water that the soil could not take, and water of levels that could not stay
    double after = 0;       // pack water at the end
};

class CellTracers {
public:
    explicit CellTracers(const CellTracerSettings& s);
    int Count() const { return T_; }

    // Start of a cell: the values of every tracer from its stack, the groundwater's and the river's
    // concentration, the totals of the call cleared. nw is the cell's number of water sub-steps.
    void Load(int r, int c, const double* theta, const double* dz, int nw);
    // Layers below the groundwater table take the groundwater's tracer (groundwater model only).
    void BelowTable(int gwLevel, const double* theta, const double* dz);
    // Surface water before the iteration: V the water that reaches the surface (mm), pond the pond
    // before it took the water (ponding only).
    void SurfaceInput(int r, int c, double V, bool ponding, double pond);
    // Layered snow: the snow cover's tracer of the cell, loaded and stored with the cell.
    bool PackBound() const { return packBound_; }
    void LoadPack(int r, int c);
    void StorePack(int r, int c);
    double Pack(int t) const { return pack_[static_cast<std::size_t>(t)]; }
    // The pack takes the share of the surface water's tracer that entered its top and gives its
    // tracer to every water that left it: into the top soil layers, to the surface water, to the
    // direct runoff; what it gives soil layer 1 through the iteration's flux enters with the next
    // Transport. thetaOld and dz of the soil layers 1 and 2 (holding the drained water already).
    void SnowPackStep(const SnowPackWater& p, const double* thetaOld, const double* dz);
    // Transport over the water sub-step; P the rate of the water left at the surface.
    void Transport(const CellTracerWater& w, double P);
    // The tracer of the direct runoff (mm of the water sub-step): without ponding the surface water
    // runs off with its tracer; with ponding the runoff is the share direct / pondLeft of the pond.
    void DirectRunoff(double direct, bool ponding, double pondLeft);
    // End of a cell: values back to the stacks, the runoff grids of the call.
    void Store(int r, int c);

private:
    const CellTracerSettings& s_;
    int T_ = 0, n_ = 0;
    std::vector<double> store_;
    std::vector<double*> v_;      // per tracer, levels 0..n
    std::vector<double> cgw_, cRiver_, decay_;
    // per tracer, totals of the call: direct runoff, interflow, baseflow (tracer and water)
    std::vector<double> qdTracer_, qiTracer_, qiWater_, qbTracer_, qbWater_;
    double qdWater_ = 0, aquifer_ = 0;
    std::vector<double> runoff_;  // per tracer, of the water sub-step
    // layered snow: the pack's tracer, and what it gives soil layer 1 in the next Transport
    std::vector<double> pack_, packToSoil_;
    bool packBound_ = false, packFeeds_ = false;
    // tracer of the pack's water out (mm) when the pack keeps after (mm) (an amount; capped)
    double PackRelease(int t, double out, double after);
    TracerFluxWork work_;
};

}  // namespace teval::unsatzone
