// The soil surface of a cell: snow runoff past the soil, ponding, silting-up water, the macropore gate
// and direct runoff; every case closes the balance of the surface.
#include "unsatzone/unsatzon_surface.h"

#include <gtest/gtest.h>

namespace {

using namespace teval::unsatzone;

// One hour in milliseconds. The surface functions hold rates in mm per ms, so 10 mm in a step are
// a rate of 10 / 3.6e6, and a rate times this constant is mm again.
constexpr double kDtMs = 3.6e6;

// All amounts are mm in one step. The macropores are served before the soil, so soilTakes is a
// share of what macroShare has left: with 10 mm and 0.4 the soil is offered 6 mm.
struct SurfaceCase {
    const char* what;
    SurfaceCell cell;
    double pond;      // before
    double soilTakes;  // share of the offered rate the soil takes (q0 = -share x offered); < 0: q0 upward
    double F0;         // mm pushed out of the groundwater at the surface
    double macroShare;  // share of the offered rate the macropores take
    // expected
    double R, excess, direct, pondAfter;
};

// S carries weight only together with a kind other than kNone; the balance check counts it under
// the same condition.
SurfaceCell Cell(double W, double S = 0, SiltingKind kind = SiltingKind::kNone) {
    SurfaceCell c;
    c.W = W;
    c.S = S;
    c.silting = kind;
    return c;
}
// Ten mm of water on a snow cover. With the fraction 0.3 a case past the snow threshold sends 3 mm
// around the soil.
SurfaceCell Snow(double solid, bool layered = false) {
    SurfaceCell c = Cell(10);
    c.solidSnowBound = true;
    c.solidSnow = solid;
    c.snowRunoffFraction = 0.3;
    c.layeredSnow = layered;
    return c;
}
// maxPond is in mm here, the unit of W and of the pond handed to the surface functions.
SurfaceCell Pond(double W, double maxPond, double S = 0, SiltingKind kind = SiltingKind::kNone) {
    SurfaceCell c = Cell(W, S, kind);
    c.ponding = true;
    c.maxPond = maxPond;
    return c;
}

// Runs the three surface functions in the order of a step, with the soil solver between the first
// two replaced by a chosen flux q0. Each case then has to close its water balance.
TEST(SoilSurface, WaterReachesSoilPondOrRunoffAndNothingIsLost) {
    const SurfaceCase cases[] = {
        {"solid snow of exactly 10 mm: no snow runoff", Snow(10), 0, 1, 0, 0, 0, 0, 0, 0},
        {"10.01 mm: 30 % pass the soil", Snow(10.01), 0, 1, 0, 0, 3, 3, 3, 0},
        {"layered snow: never", Snow(50, true), 0, 1, 0, 0, 0, 0, 0, 0},
        {"the soil takes half", Cell(10), 0, 0.5, 0, 0, 0, 5, 5, 0},
        {"upward flux through the top: no infiltration, all excess", Cell(10), 0, -1, 0, 0, 0, 10, 10, 0},
        {"groundwater pushed out at the surface joins the direct runoff", Cell(10), 0, 1, 2, 0, 0, 0, 2, 0},
        {"macropores take their share first", Cell(10), 0, 1, 0, 0.4, 0, 0, 0, 0},
        {"direct-runoff silting-up water reaches the runoff past the soil", Cell(10, 4, SiltingKind::kDirectRunoff), 0,
         1, 0, 0, 0, 0, 4, 0},
        {"ponding, the soil takes all: empty pond, no excess", Pond(10, 5, 1, SiltingKind::kDirectRunoff), 2, 1, 0, 0,
         0, 0, 0, 0},
        {"ponding, the soil takes nothing: pond full, the rest runs off", Pond(10, 5), 2, 0, 0, 0, 0, 0, 7, 5},
        {"ponding below the maximum keeps all", Pond(2, 5), 1, 0, 0, 0, 0, 0, 0, 3},
        {"ponding with snow runoff: it joins the pond", [] {
             // Built in place since both Pond and Snow settings are needed. The 30 % that would
             // pass the soil stay in the pond, so R is 0 and all 10 mm are ponded, below the
             // maximum of 20.
             SurfaceCell c = Pond(10, 20);
             c.solidSnowBound = true;
             c.solidSnow = 50;
             c.snowRunoffFraction = 0.3;
             return c;
         }(),
         0, 0, 0, 0, 0, 0, 0, 10},
    };
    for (const SurfaceCase& c : cases) {
        // Layers count from 1, so index 0 is unused. With no layer taking part, no surface water
        // goes to transpiration.
        bool takesPart[2] = {false, false};
        double demand[2] = {0, 0}, served[2] = {0, 0};
        double pond = c.pond;
        SurfaceWater w = SurfaceBeforeIteration(c.cell, pond, takesPart, demand, served, 1, kDtMs);
        EXPECT_NEAR(w.R, c.R, 1e-12) << c.what;
        // Kept before the macropores draw on it, since macroShare refers to the full offered rate.
        const double offered = w.inputRate;
        w.macro = c.macroShare * offered * kDtMs;
        w.inputRate -= w.macro / kDtMs;
        // Downward flux is negative, hence the minus sign. A negative soilTakes marks the upward
        // case, whose small positive flux must count as no infiltration.
        const double q0 = c.soilTakes >= 0 ? -c.soilTakes * w.inputRate : 1e-7;
        const double F0 = c.F0 / kDtMs;
        // The excess is derived from the pond before it is updated; SurfaceAfterTransport then
        // changes the pond and completes the direct runoff in r, so the checks come after both
        // calls.
        SurfaceRunoff r = SurfaceAfterIteration(c.cell, w, pond, q0, F0, false, kDtMs);
        SurfaceAfterTransport(c.cell, w, q0, F0, kDtMs, pond, r);
        EXPECT_NEAR(r.excess, c.excess, 1e-9) << c.what;
        EXPECT_NEAR(r.directRate * kDtMs, c.direct, 1e-9) << c.what;
        EXPECT_NEAR(pond, c.pondAfter, 1e-9) << c.what;
        EXPECT_GE(r.excess, 0) << c.what;
        // in = out: W + S + old pond + F0 = new pond + macropores + infiltration + direct runoff
        const double in = c.cell.W + (c.cell.silting == SiltingKind::kNone ? 0 : c.cell.S) + c.pond + c.F0;
        EXPECT_NEAR(in, pond + w.macro + r.infiltration + r.directRate * kDtMs, 1e-9) << c.what;
    }
}

// The served water goes down the layers in order: 3 mm of storage meet demands of 2 and 3 mm as 2
// in layer 1 and 1 in layer 3.
TEST(SoilSurface, SurfaceWaterServesTheTranspirationDemandInOrder) {
    struct Case {
        const char* what;
        SurfaceCell cell;
        double pond;
        double served1, served2, offered;  // mm
    };
    const Case cases[] = {
        {"surface storage serves layer 1 fully, layer 2 partly", Cell(10, 3, SiltingKind::kSurfaceStorage), 0, 2, 1, 10},
        {"surface storage more than the demand: the rest is offered", Cell(10, 8, SiltingKind::kSurfaceStorage), 0, 2,
         3, 13},
        {"direct-runoff silting-up water serves nothing", Cell(10, 8, SiltingKind::kDirectRunoff), 0, 0, 0, 10},
        {"the pond serves first, then holds all water offered", Pond(10, 50), 4, 2, 2, 10},
        {"an empty pond serves nothing", Pond(10, 50), 0, 0, 0, 10},
    };
    for (const Case& c : cases) {
        bool takesPart[4] = {false, true, false, true};  // layer 2 does not take part
        // The 7 mm of layer 2 would use up all the water if its takesPart flag were ignored, so a
        // served[2] of 0 shows that the flag is kept.
        double demand[4] = {0, 2, 7, 3}, served[4] = {0, 0, 0, 0};
        double pond = c.pond;
        const SurfaceWater w = SurfaceBeforeIteration(c.cell, pond, takesPart, demand, served, 3, kDtMs);
        EXPECT_NEAR(served[1], c.served1, 1e-12) << c.what;
        EXPECT_EQ(served[2], 0) << c.what;
        EXPECT_NEAR(served[3], c.served2, 1e-12) << c.what;
        // Serving lowers the demand by the same amount, so their sum stays the original demand.
        EXPECT_NEAR(demand[1] + served[1], 2, 1e-12) << c.what;
        EXPECT_NEAR(demand[3] + served[3], 3, 1e-12) << c.what;
        EXPECT_NEAR(w.inputRate * kDtMs, c.offered, 1e-9) << c.what;
        EXPECT_NEAR(w.servedFromSurface, c.served1 + c.served2, 1e-12) << c.what;
        // With ponding the pond itself carries the offered water: 4 mm serve 4 mm of demand, then
        // the 10 mm of rain fill it to 10.
        if (c.cell.ponding) {
            EXPECT_NEAR(pond, c.offered, 1e-12) << c.what;
        }
    }
}

TEST(SoilSurface, MacroporeGateOfLakesAndLayeredSnow) {
    struct Case {
        int lake;
        bool lakeCell;
        double pond;
        int layered;
        bool snowEmpty, open;
    };
    // With the first column at 1, a lake cell closes its macropores from 1 mm of pond on, while
    // 0.5 mm leaves them open; 2 closes them. Layered snow of 1 opens them only over an empty snow
    // pack.
    const Case cases[] = {
        {0, true, 5, 0, true, true},    {1, true, 0.5, 0, true, true}, {1, true, 1, 0, true, false},
        {1, false, 5, 0, true, true},   {2, false, 0, 0, true, false}, {0, false, 0, 1, true, true},
        {0, false, 0, 1, false, false}, {0, false, 0, 2, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MacroporesOpen(c.lake, c.lakeCell, c.pond, c.layered, c.snowEmpty), c.open)
            << c.lake << " " << c.lakeCell << " " << c.pond << " " << c.layered << " " << c.snowEmpty;
}

// The last argument is the flux into the top snow layer. What it leaves of the input joins the
// lateral outflow: 10 - 7 + 1 = 4 mm of excess, while infiltration follows the flux into the soil
// alone.
TEST(SoilSurface, SnowLayersOnTheCellRejectOnlyWhatTheTopSnowLayerDoesNotTake) {
    SurfaceCell cell = Cell(10);
    SurfaceWater w;
    w.inputRate = 10 / kDtMs;
    w.snowRate = 1 / kDtMs;
    // the top snow layer takes all 10 mm: only the snow layers' lateral outflow runs off
    SurfaceRunoff r = SurfaceAfterIteration(cell, w, 0, -4 / kDtMs, 0, true, kDtMs, -10 / kDtMs);
    EXPECT_NEAR(r.excess, 1, 1e-12);
    EXPECT_NEAR(r.infiltration, 4, 1e-12);
    // it takes 7 mm: the 3 mm it rejects are excess, not lost
    r = SurfaceAfterIteration(cell, w, 0, -4 / kDtMs, 0, true, kDtMs, -7 / kDtMs);
    EXPECT_NEAR(r.excess, 4, 1e-12);
    EXPECT_NEAR(r.infiltration, 4, 1e-12);
    // the soil gives water back to the snow: no infiltration
    r = SurfaceAfterIteration(cell, w, 0, 0, 0, true, kDtMs, -10 / kDtMs);
    EXPECT_NEAR(r.infiltration, 0, 1e-12);
}

// The lateral water is added between the solver and the limit on the pond. For W 4, pond 1 and
// lateral 2 the pond holds 7 mm; a soil that takes nothing leaves 3 in it and sends 4 off.
TEST(SoilSurface, SnowLayersLateralWaterUnderAPondJoinsItBeforeTheLimit) {
    struct Case {
        const char* what;
        double W, pondBefore, maxPond, lateral, soilTakes;  // mm; soilTakes of the offered water
        double pondAfter, direct;
    };
    const Case cases[] = {
        {"the soil takes all it is offered: the lateral water stays in the pond", 4, 1, 3, 2, 1, 2, 0},
        {"the soil takes nothing: pond up to its maximum, the rest runs off", 4, 1, 3, 2, 0, 3, 4},
        {"the soil takes half: what is left fills the pond", 4, 0, 5, 1, 0.5, 3, 0},
        {"lateral water alone overflows a full pond", 0, 3, 3, 2, 0, 3, 2},
    };
    for (const Case& c : cases) {
        const SurfaceCell cell = Pond(c.W, c.maxPond);
        bool takesPart[2] = {false, false};
        double demand[2] = {0, 0}, served[2] = {0, 0};
        double pond = c.pondBefore;
        SurfaceWater w = SurfaceBeforeIteration(cell, pond, takesPart, demand, served, 1, kDtMs);
        // Taken before the lateral water joins, so the soil's share refers to rain plus old pond
        // only: half of 4 mm is 2, and 4 + 1 - 2 leaves 3.
        const double q0 = -c.soilTakes * w.inputRate;
        // after the iteration the snow levels' lateral outflow joins the pond, as the cell solver does
        w.lateral = c.lateral;
        pond += w.lateral;
        SurfaceRunoff r = SurfaceAfterIteration(cell, w, pond, q0, 0, false, kDtMs);
        SurfaceAfterTransport(cell, w, q0, 0, kDtMs, pond, r);
        EXPECT_NEAR(pond, c.pondAfter, 1e-9) << c.what;
        EXPECT_NEAR(r.directRate * kDtMs, c.direct, 1e-9) << c.what;
        EXPECT_NEAR(c.W + c.pondBefore + c.lateral, pond + r.infiltration + r.directRate * kDtMs, 1e-9) << c.what;
    }
}

}  // namespace
