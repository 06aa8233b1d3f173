#pragma once
// Reservoirs and lakes outside a routing description: a small grid whose lake cells the tests set,
// the reservoir's context, its definition text and a scratch directory for its tables.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/controlfile.h"
#include "framework/modelobject.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "setup/tracerini.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

namespace reservoirtest {

struct Lake {
    int rows, cols;
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    meteotest::TestGrid lakeCodes, zones, elevation, maxPonding, ponding, evaporation, precOnLakes;
    std::vector<std::unique_ptr<meteotest::TestGrid>> tracerGrids;
    std::vector<int> codeIndex = std::vector<int>(10, 0);
    std::vector<RowExtent> extents;
    std::vector<TracerInfo> tracers;
    std::vector<double> decay;
    ReservoirSettings s;

    // rows x cols cells of cellsize m in subbasin 5 (index 1); no lake cell yet.
    Lake(int rows = 2, int cols = 2, double cellsize = 100)
        : rows(rows),
          cols(cols),
          lakeCodes(rows, cols, -9999),
          zones(rows, cols, 5),
          elevation(rows, cols, 400),
          maxPonding(rows, cols, 0),
          ponding(rows, cols, 0),
          evaporation(rows, cols, 0),
          precOnLakes(rows, cols, 0),
          extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        codeIndex[5] = 1;
        codeIndex[6] = 2;
        s.messages = cs.ds.get();
        s.subbasinCode = 5;
        s.cellsize = cellsize;
        s.nodata = -9999;
        s.stepHours = 1;
        s.codeIndex = codeIndex.data();
        s.largestCode = 9;
        s.rowExtents = extents.data();
        s.subbasinCount = 2;
        s.ncols = cols;
        s.nrows = rows;
        s.firstRow = 1;
        s.lastRow = rows;
        s.lakeModel = 1;
        s.outputDirectory = dir.path() + "/";
        s.dt = 60;
    }
    // Tracers 1..n, the first radioactive with the step decay factor d.
    void SetTracers(int n, double d = 1) {
        tracers.assign(static_cast<std::size_t>(n) + 1, TracerInfo{});
        const char* names[] = {"", "chl", "tri", "deu"};
        for (int t = 1; t <= n; ++t) {
            tracers[static_cast<std::size_t>(t)].name = names[t];
            tracers[static_cast<std::size_t>(t)].radioactive = t == 1 ? 1 : 0;
        }
        decay.assign(static_cast<std::size_t>(n) + 1, 1.0);
        if (n >= 1) decay[1] = d;
        tracerGrids.clear();
        tracerGrids.push_back(nullptr);
        for (int t = 1; t <= n; ++t) tracerGrids.push_back(std::make_unique<meteotest::TestGrid>(rows, cols, 0));
        s.tracerCount = n;
        s.tracerTable = &tracers;
        s.stepDecay = &decay;
    }
    LakeGrids Grids() {
        LakeGrids g;
        g.lakeCodes = lakeCodes.get();
        g.zones = zones.get();
        g.elevation = elevation.get();
        g.maxPonding = maxPonding.get();
        g.ponding = ponding.get();
        g.evaporation = evaporation.get();
        g.precOnLakes = precOnLakes.get();
        g.tracerGrids.assign(tracerGrids.size(), nullptr);
        for (std::size_t t = 1; t < tracerGrids.size(); ++t) g.tracerGrids[t] = tracerGrids[t]->get();
        return g;
    }
    // A reservoir of code 1 read from its definition; its lake (with lakes on) set up in the scratch directory.
    template <class Reservoir = SP_class>
    std::unique_ptr<Reservoir> Make(const std::string& definition, bool initLake = true) {
        auto r = std::make_unique<Reservoir>();
        r->SetModelParams(s);
        r->BindLakeGrids(Grids());
        r->ReadDefinition(1, definition);
        if (initLake) {
            r->InitLake(dir.path());
            r->WriteOutputHeader();
            r->SetLakeLevel(r->Volume());
        }
        return r;
    }
    // An abstraction fed by the reservoir (mode 8, code 2) with its rule table (rows behind the header).
    std::unique_ptr<AL_class> FedAbstraction(const std::string& rules) {
        auto al = std::make_unique<AL_class>();
        AbstractionSettings a;
        a.messages = cs.ds.get();
        a.tracerTable = &tracers;
        a.tracerCount = s.tracerCount;
        a.subbasinCode = 5;
        a.basinArea = 10;
        a.dt = 60;
        al->SetModelParams(a);
        al->ReadDefinition(2, " = intern_with_rule_from_reservoir", 2023, 7, 1, 0, 0);
        ControlFileReader f;
        EXPECT_TRUE(f.Open(dir.write("al.ctl", "[abstraction_rule_abstraction_2]\n" + rules)));
        al->ReadRules(f);
        return al;
    }
    std::string Console() const { return cs.console.str(); }
    // The 2 x 2 lake of the level-volume checks: 100 m cells at 400, 400.5, 401 and 401 m, each
    // with room up to 402 m.
    void SquareLake() {
        const double z[4] = {400, 400.5, 401, 401};
        for (int k = 0; k < 4; ++k) {
            const int r = 1 + k / 2, c = 1 + k % 2;
            lakeCodes.get()[r][c] = 1;
            elevation.get()[r][c] = z[k];
            maxPonding.get()[r][c] = (402 - z[k]) * 1000;
        }
    }
};

}  // namespace reservoirtest
