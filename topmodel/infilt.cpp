// The infiltration step of the TOPMODEL soil model: "[infiltration_model]", its grids and statistic,
// and per step the infiltration excess that leaves the water input.
#include "topmodel/infilt.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "tables/soiltable.h"
#include "topmodel/ranges.h"

namespace teval::topmodel {

// The RangeTable base is complete before the fields are built, so each field can take *this as the
// table it belongs to.
struct InfiltrationRanges : RangeTable {
    InfiltrationRanges() : RangeTable("[infiltration_model]", errcode::ControlFile) {}
    ValueRange active{*this, "active flag", "",
                      AnyNumber().Whole().Means(
                          "0 off (nothing more is read), 1 on, any other number set up without a step",
                          SoilModelPart())};
    // it must equal the soil model's interval, else code 10 as well
    ValueRange interval{*this, "interval", "min", Above(0), AnyNumber(), 10};
    ValueRange infexWriteCode{*this, "INFEX write code", "", GridWriteCodes().Whole()};
    ValueRange infexStatisticCode{*this, "INFEX statistic code", "", StatisticCodes().Whole()};
    ValueRange markerWriteCode{*this, "saturation marker write code", "", GridWriteCodes().Whole()};
    // The closed range keeps the factor 1 - Pm between 0 and 1, so the excess can neither turn
    // negative nor exceed the water left after infiltration.
    ValueRange Pm{*this, "Pm", "", Closed(0, 1)};
};

namespace {
// Built on the first call and then shared, so the reading code and the table returned below use
// the same limits.
const InfiltrationRanges& InfiltrationRange() {
    static const InfiltrationRanges r;
    return r;
}
}  // namespace

const RangeTable& InfiltrationRangeTable() { return InfiltrationRange(); }

}  // namespace teval::topmodel

namespace {

// %g drops trailing zeros, so 60 appears in a message as "60", where std::to_string would give
// "60.000000".
std::string Number(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

}  // namespace

// No exception leaves the body: the inner try turns foreign exceptions into model errors, and the
// outer one stores their code in status. As the constructor then ends normally, the destructor
// still runs after a failed set-up and releases what was already built.
infiltrationsmodellklasse::infiltrationsmodellklasse(int& status, const SubModelSettings& s)
    : bodenmodellklasse(status, s) {
    if (status != 0) return;
    try {
        try {
            ConstructInfiltration();
        } catch (const std::bad_alloc&) {
            ThrowMemoryError(errcode::Memory);
        } catch (const ModelError&) {
            // Passed on unchanged, so that its own code reaches status instead of the general one
            // below.
            throw;
        } catch (const std::exception& e) {
            ThrowFatal(msg, std::string("unexpected failure while initializing the infiltration model: ") + e.what(),
                       errcode::NonCodeException);
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

infiltrationsmodellklasse::~infiltrationsmodellklasse() {
    try {
        Flag = 0;
        // DeleteModule throws a stored failure at its end; an exception leaving a destructor would
        // terminate the program, hence the catch-all.
        infiltrationsmodellklasse::DeleteModule();
    } catch (...) {
        // releasing frees memory and registry entries only; nothing is left to report
    }
}

void infiltrationsmodellklasse::ConstructInfiltration() {
    // Without a registry active stays 0, and Step runs the soil step alone.
    if (!Registry) return;
    Flag = 0;
    infiltrationName = "infiltration_model";
    if (msg) *msg << "initialisieren " << infiltrationName << "[end-entry]";
    OpenControlFile();
    ClosingControlFileOnFailure([&] {
        FindSection("[" + infiltrationName + "]", 1);
        ReadValue(active, teval::topmodel::InfiltrationRange().active);
    });
    if (method == 0 && active == 1) {
        // This check lies outside ClosingControlFileOnFailure, so it closes the file itself before
        // throwing.
        ControlFile.Close();
        ThrowFatal(msg,
                   "------------ Fehler in der Steuerdatei! ----------------\n"
                   "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
                   "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
                   "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
                   "abgearbeitet werden. Ende..." +
                       (SwitchedOff("[soil_model]") ? "\n" + SwitchedOff("[soil_model]")->Text() +
                                                          ": switch [infiltration_model] off too (its first line 0), "
                                                          "or [soil_model] on"
                                                    : std::string()),
                   47);
    }
    // Flag 1 has already stopped above; with the soil model off, a flag of 2 becomes 0 here and
    // nothing is set up.
    if (method == 0) active = 0;
    // Any nonzero flag gets grids and a statistic, but Step computes infiltration only for 1.
    if (active != 0) {
        ClosingControlFileOnFailure([&] {
            if (msg) *msg << "file infilt, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
            const teval::topmodel::InfiltrationRanges& R = teval::topmodel::InfiltrationRange();
            double interval = 0;
            ReadValue(interval, R.interval);
            // the soil model converted its parameters and conductivities with its own interval
            if (interval != timestep)
                ThrowFatal(msg,
                           "\n-----------------error------------\nIntervall fuer " + infiltrationName + " (" +
                               Number(interval) + " minutes) differs from the time interval for " + ModuleName + " (" +
                               Number(timestep) + " minutes): both models step together",
                           10);
            ReadValue(infexFile.file, "Name des Infiltrations-Ueberschuss-Grids fuer ");
            ReadValue(infexFile.code, R.infexWriteCode);
            ReadTwoValues(statisticFile.file, statisticFile.code, "Name des INFEXstatfiles fuer ",
                          R.infexStatisticCode);
            ReadValue(markerFile.file, "Name des Saettigungs-Merker-Grids fuer ");
            ReadValue(markerFile.code, R.markerWriteCode);
            ReadValue(Pm, R.Pm);
            // Borrowed from the registry: Step writes through this pointer, while DeleteModule
            // frees only infex and marker.
            fillablePorosity = (*Registry)[GetGridIndex("fillable_porosity")].Grid;

            int next = FindFreeGridIndex();
            for (OwnGrid* g : {&infex, &marker}) {
                // The second grid tries the slot after the first: if infex got 40, marker takes
                // 41, and a new search runs only when 41 is taken or out of range.
                if (next < 1 || next >= kRegistryFull || !(*Registry)[next].IsFree()) next = FindFreeGridIndex();
                if (next >= kRegistryFull)
                    ThrowFatal(msg, "no free grid in memeory at " + std::to_string(kRegistryFull),
                               errcode::RegistryFull);
                // The row bounds are kept with the grid because DeleteModule must free it with the
                // bounds it was allocated with.
                g->first = FirstRow;
                g->last = LastRow;
                g->grid = matrix(FirstRow, LastRow, 1, ncols, nrows);
                // A marker of 0 means not ponded, so basin cells start the first step with a
                // ponding time to compute. Step skips cells without a subbasin, which keep the
                // value set here.
                for (int r = FirstRow; r <= LastRow; ++r)
                    for (int c = 1; c <= ncols; ++c) g->grid[r][c] = InBasin(r, c) ? 0.0 : nodata;
                const NamedFile& f = g == &infex ? infexFile : markerFile;
                RegisterGrid(next, f.file, g->grid, nullptr, 0,
                             g == &infex ? "infiltration_excess" : "infiltration_saturation", f.code, FirstRow,
                             LastRow);
                g->index = next++;
            }
            infexFile.file.clear();
            markerFile.file.clear();

            infexStatistic.file = statisticFile;
            CreateStatistics(infexStatistic, infiltrationName, "Infiltrationueberschuss in mm je Zone  ");
            if (active == 1) CheckSuctions();
            // An alias, not a copy: Step fills infex before the soil step, so the soil model sees
            // the excess of the current step.
            infiltrationExcess = infex.grid;
        });
    }
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, 11);
}

// Stops at the first basin cell with a negative suction. Example for Infiltrate: W 10, K 5, phiF
// 0.3 and suction -100 give Mpsi -30, I -3, Kp 20 and WI -30, and the root is taken of 900 + 100 -
// 1800 = -800. Cells without a soil entry pass, since Step uses suction 0 for them.
void infiltrationsmodellklasse::CheckSuctions() {
    // a negative suction has no ponding time and can take the root of a negative number
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!InBasin(r, c)) continue;
            const SoilTableEntry* soil = SoilAt(r, c);
            if (soil && soil->suction < 0)
                ThrowFatal(msg,
                           "\n-----------------error------------\nthe suction (" + Number(soil->suction) +
                               ") of soil type " + std::to_string(soil->code) + " (" + soil->name + ") is negative; " +
                               infiltrationName + " needs it 0 or above",
                           10);
        }
}

// The order matters: the infiltration lowers waterInput and fills infex first, then the soil step
// at the end works with both.
void infiltrationsmodellklasse::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    SetCurrentDate(minute, hour, day, month, year);
    if (active == 1) {
        WriteProgressMessage(minute, hour, day, month, year, infiltrationName.c_str(), nullptr);
        zonalstatistic* stat = infexStatistic.stat.get();
        if (stat) stat->BeginStep();
        // The infiltration runs ahead of the soil step, so it reads the deficit and drainage
        // storage as they stand before this step's soil computation.
        double** SD = own[gSD].grid;
        double** SUZ = own[gSUZ].grid;
        for (int r = FirstRow; r <= LastRow; ++r)
            for (int c = soilExtents[r].first; c <= soilExtents[r].last; ++c) {
                const int k = SubbasinOf(r, c);
                if (k <= 0) continue;
                // These defaults also reach glacier, lake and unponded cells, so an old excess or
                // marker never survives into this step.
                double excess = 0;
                bool saturated = false;
                // a whole glacier and a lake take their water input themselves
                if (GlacierShare(r, c) < 1 && !LakeCell(r, c)) {
                    const SoilTableEntry* soil = SoilAt(r, c);
                    const double thetaD = soil ? soil->DrainablePorosity : 0;
                    // Example: SUZ 20, SD 100, thetaD 0.2, SB 0.5, nFK 100 and root depth 1 give
                    // 0.8 * 0.2 + 0.5 * 100 * 0.001 = 0.21.
                    const double phiF = teval::topmodel::FillablePorosity(SUZ[r][c], SD[r][c], thetaD, SB[r][c],
                                                                          nFK[r][c], RootMax(r, c));
                    fillablePorosity[r][c] = phiF;
                    const double W = waterInput ? waterInput[r][c] : 0;
                    // The marker still holds the previous step's state here, so this call must
                    // come before the marker is overwritten below. A cell already ponded skips the
                    // ponding time and infiltrates at a limited rate from the start.
                    const teval::topmodel::Infiltration f = teval::topmodel::Infiltrate(
                        W, conductivity[r][c], phiF, soil ? soil->suction : 0, Pm, marker.grid[r][c] >= 0.5);
                    if (f.saturated) {
                        excess = f.infex;
                        // A null waterInput cannot get here: W is then 0, and Infiltrate reports
                        // saturation only for W > K > 0. Example for a cell ponded before: W 20, K
                        // 4, phiF 0.2, suction 20 and Pm 0.25 give F = 2 + 6 = 8 and an excess of
                        // 0.75 * 12 = 9; the 11 left are 8 infiltrated plus 3 for the macropores.
                        waterInput[r][c] = W - excess;
                        saturated = true;
                    }
                }
                infex.grid[r][c] = excess;
                // The marker records ponding, not excess: with Pm 1 the excess is 0 and the marker
                // still 1.
                marker.grid[r][c] = saturated ? 1 : 0;
            }
        if (stat) {
            AddCellValues(*stat, infex.grid);
            // EndStep takes the date from the year down, the reverse of Step's own argument order.
            stat->EndStep(year, month, day, hour, minute, 1);
        }
        WriteGridEntry(infex.index, 1, false);
        WriteGridEntry(marker.index, 1, false);
    }
    bodenmodellklasse::Step(minute, hour, day, month, year);
}

void infiltrationsmodellklasse::FlushStatistics() {
    if (active > 0 && infexStatistic.stat) infexStatistic.stat->FlushLines();
    bodenmodellklasse::FlushStatistics();
}

// Releases everything it can before reporting: a model error is held back until the end, and the
// first code wins over a later one from the soil model. Emptied members make a repeated call skip
// this class's grids and statistic.
void infiltrationsmodellklasse::DeleteModule() {
    int failure = 0;
    if (infexStatistic.stat) {
        // Moved out first, so the member is already empty and the object is destroyed even if
        // Release throws.
        std::unique_ptr<zonalstatistic> stat = std::move(infexStatistic.stat);
        try {
            stat->Release();
        } catch (const ModelError& e) {
            failure = e.code();
        }
    }
    infexStatistic.zones.clear();
    for (OwnGrid* g : {&infex, &marker}) {
        if (g->grid) {
            // The entry is released only while it still points to this grid, so a slot that now
            // holds another grid is left alone. It goes before the memory, or the registry would
            // keep a dangling pointer.
            if (Registry && g->index > 0 && (*Registry)[g->index].Grid == g->grid) ReleaseGridEntry(g->index);
            FreeMatrix(g->grid, g->first, g->last, 1, ncols, nrows);
        }
        *g = OwnGrid{};
    }
    // The alias points into the grid just freed and must be cleared before the soil model's own
    // clean-up.
    infiltrationExcess = nullptr;
    statisticFile.file.clear();
    try {
        bodenmodellklasse::DeleteModule();
    } catch (const ModelError& e) {
        if (failure == 0) failure = e.code();
    }
    if (failure != 0) throw ModelError(failure);
}
