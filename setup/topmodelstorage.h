#pragma once
// The TOPMODEL root-zone storage when the root-zone capacity changes from Q to R (mm): V is the
// relative filling of the root zone, S the inactive capacity below it (mm) with its relative
// filling I, partition the saturated share of the root zone. Capacity that the root zone gains is
// taken from the inactive store, with its water; capacity it loses goes to the inactive store,
// with the root zone's water. Beyond the inactive store (R > Q + S) the new capacity is filled as
// saturated: that adds R - Q - S mm of water.
namespace teval::setup {

inline void AdjustTopmodelStorage(double Q, double R, double& V, double& S, double& I, double& partition) {
    if (R > Q && R <= S + Q) {
        V = (Q * V + (R - Q) * I) / R;
        S -= R - Q;
    } else if (R > Q) {
        V = ((V - 1) * Q + (I - 1) * S + R) / R;
        S = 0;
        I = 1;
    } else if (R < Q) {
        I = (S * I + (Q - R) * V) / (S + Q - R);
        S += Q - R;
    }
    if (R > 0) partition = (partition - 1) * Q / R + 1;
}

}  // namespace teval::setup
