#pragma once
// A soil type written as a table entry and the per-layer vectors of one column over it, for the tests
// of the column processes. Index j of every vector is layer j; heights start at a surface of 100 m.
#include <cstdio>
#include <string>
#include <vector>

#include "tables/soiltable.h"

namespace teval::unsatzone::test {

struct Horizon {
    int layers;
    double thickness, ksat, thetaSat, thetaRes, alpha, n;
};

inline std::string Join(const std::vector<Horizon>& h, double Horizon::*field) {
    std::string out;
    char buf[64];
    for (const Horizon& x : h) {
        std::snprintf(buf, sizeof buf, " %.17g", x.*field);
        out += buf;
    }
    return out;
}

// extra: further "key = value;" pairs of the entry.
inline SoilTableEntry MakeSoil(const std::vector<Horizon>& h, const std::string& extra = "") {
    std::string counts;
    for (const Horizon& x : h) counts += " " + std::to_string(x.layers);
    const std::string text = "1 column { method = MultipleHorizons; layers =" + counts + "; ksat =" + Join(h, &Horizon::ksat) +
                             "; theta_sat =" + Join(h, &Horizon::thetaSat) + "; theta_res =" + Join(h, &Horizon::thetaRes) +
                             "; alpha =" + Join(h, &Horizon::alpha) + "; Par_n =" + Join(h, &Horizon::n) +
                             "; thickness =" + Join(h, &Horizon::thickness) + "; MaxInterflowDepth = 0; " + extra + " }";
    SoilTableEntry e;
    e.ReadMultipleHorizons(nullptr, text);
    return e;
}

// Loam after Carsel and Parrish (1988), alpha 1/m, Ks m/s.
inline Horizon Loam(int layers, double thickness) { return {layers, thickness, 2.89e-6, 0.43, 0.078, 3.6, 1.56}; }

struct Column {
    SoilTableEntry soil;
    int n;
    std::vector<std::vector<double>> store;
    double *dz, *thetaSat, *thetaRes, *theta, *thetaOld, *thetaNew, *hgeo, *hh, *q, *A, *B, *F, *G, *U, *Ui, *E, *M,
        *work1, *work2, *work3, *riverWork;

    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    explicit Column(SoilTableEntry s) : soil(std::move(s)), n(soil.LayerCount) {
        double** ptrs[] = {&dz, &thetaSat, &thetaRes, &theta, &thetaOld, &thetaNew, &hgeo, &hh, &q, &A, &B,
                           &F,  &G,        &U,        &Ui,    &E,        &M,        &work1, &work2, &work3, &riverWork};
        store.assign(std::size(ptrs), std::vector<double>(static_cast<std::size_t>(n + 12), 0.0));
        for (std::size_t i = 0; i < std::size(ptrs); ++i) *ptrs[i] = store[i].data() + 1;
        hgeo[0] = 100;
        for (int j = 1; j <= n; ++j) {
            const auto t = static_cast<std::size_t>(j);
            dz[j] = soil.thickness[t];
            thetaSat[j] = soil.theta_sat[t];
            thetaRes[j] = soil.theta_res[t];
            hgeo[j] = hgeo[j - 1] - dz[j];
        }
    }
    void Fill(double t) {
        for (int j = 1; j <= n; ++j) theta[j] = thetaOld[j] = thetaNew[j] = t;
    }
    // Water of the column (mm).
    double Water() const {
        double w = 0;
        for (int j = 1; j <= n; ++j) w += 1000 * theta[j] * dz[j];
        return w;
    }
};

}  // namespace teval::unsatzone::test
