// Radiation and temperature correction for slope, aspect and shading.
#include "meteo/expokorr.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "framework/errors.h"
#include "framework/gridformat.h"
#include "framework/rowteam.h"
#include "framework/signals.h"
#include "framework/stepcost.h"
#include "framework/parallel.h"
#include "meteo/ranges.h"
#include "setup/ranges.h"

namespace teval::meteo {

// The site's latitude is that of [coordinates].
struct RadiationCorrectionRanges : RangeTable {
    RadiationCorrectionRanges() : RangeTable("[radiation_correction]", errcode::ControlFile, "Lines 3 to 12.") {
        splittings.WarnsOf(
            "each sub-interval passes over every cell of the grid (and sweeps the shadow where it shades), so that "
            "a step takes as many passes, and a stop request (SIGTERM, Ctrl-C) is served only when the step is "
            "done (a second SIGTERM stops it at once); more than one a minute of a day's step adds time, not "
            "accuracy");
    }
    ValueRange correctionMethod{*this, "method of correction", "",
                                AnyNumber().Means("1 shading only, 2 shading and temperature correction, 3 no "
                                                  "shading, 4 no shading with temperature correction, any other "
                                                  "number as 2",
                                                  ControlFilePart("Radiation correction: `[radiation_correction]`"))
                                    .Whole()};
    ValueRange temperatureWrite{*this, "write code of the corrected temperature", "", GridWriteCodes().Whole()};
    ValueRange temperatureScale{*this, "scaling factor of the temperature correction", "K", AnyNumber()};
    ValueRange factorWrite{*this, "write code of the correction factor", "", GridWriteCodes().Whole()};
    ValueRange shadowWrite{*this, "write code of the shadow", "", GridWriteCodes().Whole()};
    ValueRange recompute{*this, "steps between two computations", "", AtLeast(0).Whole()};
    // the step is divided by it
    // the sun's position of each sub-interval is kept for the step; each is a pass over the grid
    ValueRange splittings{*this, "sub-intervals of a step", "", Closed(1, CountBound(64)).Whole(), Closed(1, 1440)};
};
const RadiationCorrectionRanges& RadiationCorrectionRangeTable() {
    static const RadiationCorrectionRanges r;
    return r;
}
const RangeTable& RadiationCorrectionRange() { return RadiationCorrectionRangeTable(); }

SweepFrame MakeSweepFrame(double phi, double h, int nrows, int ncols, double cellsize) {
    SweepFrame f;
    const bool sunEast = phi <= 3.14159265359;
    const bool sunNorth = phi <= 1.570796326795 || phi > 4.7123889803850005;
    const double cp = std::cos(phi), sp = std::sin(phi);
    f.transposed = !(std::fabs(cp) > 0.707106781);
    long long inc = 0;
    if (!f.transposed) {
        f.rows = nrows;
        f.cols = ncols;
        f.flipRows = !sunNorth;
        f.flipCols = sunEast;
        inc = static_cast<long long>(std::trunc(std::fabs(nrows * sp / cp)));
        f.drop = std::fabs(cellsize / cp) * std::tan(h);
    } else {
        f.rows = ncols;
        f.cols = nrows;
        f.flipRows = sunEast;
        f.flipCols = !sunNorth;
        inc = static_cast<long long>(std::trunc(std::fabs(ncols * cp / sp)));
        f.drop = std::fabs(cellsize / sp) * std::tan(h);
    }
    const long long n = f.rows;
    f.shift.assign(static_cast<std::size_t>(std::max(f.rows, 1)), 0);
    long long err = -n / 2;
    int x = 0;
    for (int k = 1; k < f.rows; ++k) {
        err += inc;
        if (err >= 0) {
            ++x;
            err -= n;
        }
        f.shift[static_cast<std::size_t>(k)] = x;
    }
    return f;
}

void ShadeFrame(const SweepFrame& f, const std::vector<double>& elevation, const std::vector<double>& rowStart,
                const std::vector<double>& colStart, std::vector<unsigned char>& shadow) {
    const int R = f.rows, C = f.cols;
    if (R < 2 || C < 1) return;
    const double d = f.drop;
    // levels of the lines from sweep row 1 (by start column) and from sweep column 1 (by start row)
    std::vector<double> rowLevel(rowStart.begin(), rowStart.begin() + C);
    std::vector<double> colLevel(colStart.begin(), colStart.begin() + R);
    // sweep row in which a cell of the border strip was last decided
    std::vector<int> decided(static_cast<std::size_t>(C), 0);
    int firstLine = 1;  // lines from column 1 that are still inside the grid start at this row or later (0-based)
    for (int i = 1; i < R; ++i) {
        const double* e = elevation.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(C);
        unsigned char* s = shadow.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(C);
        const int sh = f.shift[static_cast<std::size_t>(i)];
        // the lines from row 1: all at the same step, one per column, contiguous
        const int n = C - sh;
        for (int j = 0; j < n; ++j) {
            double& level = rowLevel[static_cast<std::size_t>(j)];
            level -= d;
            const double z = e[j + sh];
            if (std::isnan(z)) continue;
            if (z < level) {
                s[j + sh] = 1;
            } else {
                s[j + sh] = 0;
                level = z;
            }
        }
        // the lines from column 1 started in earlier rows, the farthest travelled first: a cell
        // left of the row lines takes the first line that reaches it
        for (int r0 = firstLine; r0 < i; ++r0) {
            const int c = f.shift[static_cast<std::size_t>(i - r0)];
            if (c >= C) {
                firstLine = r0 + 1;  // it left the grid, and every line started before it
                continue;
            }
            double& level = colLevel[static_cast<std::size_t>(r0)];
            level -= d;
            const double z = e[c];
            if (std::isnan(z)) continue;
            const bool lit = !(z < level);
            if (lit) level = z;
            if (c < sh && decided[static_cast<std::size_t>(c)] != i) {
                decided[static_cast<std::size_t>(c)] = i;
                s[c] = lit ? 0 : 1;
            }
        }
    }
}

std::vector<unsigned char> ShadowOfGrid(double phi, double h, int nrows, int ncols, double cellsize,
                                        const std::vector<double>& elevation,
                                        const std::vector<unsigned char>& basin) {
    const SweepFrame f = MakeSweepFrame(phi, h, nrows, ncols, cellsize);
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    std::vector<double> z(cells), rowStart(static_cast<std::size_t>(f.cols)), colStart(static_cast<std::size_t>(f.rows));
    auto at = [&](int r, int c) { return static_cast<std::size_t>(r - 1) * ncols + static_cast<std::size_t>(c - 1); };
    for (int i = 0; i < f.rows; ++i)
        for (int j = 0; j < f.cols; ++j) {
            int r = 0, c = 0;
            FrameCell(f, i, j, r, c);
            const double e = elevation[at(r, c)];
            const bool inside = basin.empty() || basin[at(r, c)];
            z[static_cast<std::size_t>(i) * f.cols + j] = inside ? e : std::numeric_limits<double>::quiet_NaN();
            if (i == 0) rowStart[static_cast<std::size_t>(j)] = e;
            if (j == 0) colStart[static_cast<std::size_t>(i)] = e;
        }
    std::vector<unsigned char> frameShadow(cells, 0), out(cells, 0);
    ShadeFrame(f, z, rowStart, colStart, frameShadow);
    for (int i = 0; i < f.rows; ++i)
        for (int j = 0; j < f.cols; ++j) {
            int r = 0, c = 0;
            FrameCell(f, i, j, r, c);
            out[at(r, c)] = frameShadow[static_cast<std::size_t>(i) * f.cols + j];
        }
    return out;
}

}  // namespace teval::meteo

namespace {
constexpr double kAbsoluteZero = -273.15;

bool ValidTemperature(double t) { return t >= kAbsoluteZero; }
bool ValidSunshine(double s) { return s >= 0 && s <= 1; }
}  // namespace

namespace {
// The settings without the zone ranking: the base then reads nothing, and its failures reach the
// status through the constructor's own handler.
SubModelSettings Unread(const SubModelSettings& s) {
    SubModelSettings u = s;
    u.ZoneIndex = nullptr;
    return u;
}
}  // namespace

expokorrklasse::expokorrklasse(int& status, const SubModelSettings& s)
    : teilmodellklasse(Unread(s), "radiation_correction", 1, true) {
    status = 0;
    try {
        try {
            if (!s.ZoneIndex) return;  // no zone ranking: switched off, as every sub-model
            teilmodellklasse::Construct(s, "radiation_correction", true);
            ConstructCorrection(s);
        } catch (const std::bad_alloc&) {
            ThrowMemoryError(1);
        } catch (const ModelError&) {
            throw;
        } catch (const std::exception& e) {
            ThrowFatal(msg, std::string("unexpected failure while initializing the radiation correction: ") + e.what(),
                       errcode::NonCodeException);
        }
    } catch (const ModelError& e) {
        status = e.code();
    } catch (...) {
        status = errcode::NonCodeException;
    }
}

expokorrklasse::~expokorrklasse() {
    try {
        DeleteModule();
    } catch (...) {
        // releasing frees memory and registry entries only; nothing is left to report
    }
}

void expokorrklasse::ConstructCorrection(const SubModelSettings& s) {
    if (!Registry) return;
    if (int i = FindGridIndex("MPIRegions")) MPIRegions = (*Registry)[i].Grid;
    if (int i = FindGridIndex("MPIHelper")) MPIHelper = (*Registry)[i].Grid;
    Rank = teval::parallel::Rank();
    ProcessCount = teval::parallel::Size();
    if (routingOnly) method = 0;
    if (method != 0) {
        if (msg) *msg << "file expokorr.cpp, compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        const auto& R = teval::meteo::RadiationCorrectionRangeTable();
        ReadValue(correctionMethod, R.correctionMethod);
        ReadValue(correctedTemperatureFile, "name of the TKORR-Grid for");
        ReadValue(correctedTemperatureWrite, R.temperatureWrite);
        ReadValue(temperatureScale, R.temperatureScale);
        ReadValue(factorFile, "name of the EXKORR-Grids for");
        ReadValue(factorWrite, R.factorWrite);
        ReadValue(shadowFile, "name of the SHAPE-Grid for");
        ReadValue(shadowWrite, R.shadowWrite);
        ReadValue(recomputeInterval, R.recompute);
        ReadValue(splittingCount, R.splittings);
        // the step keeps a sun position per sub-interval: taken here, where a failure is still the set-up's
        static_assert(sizeof(SunPosition) <= 64, "the bound of the sub-intervals");
        teval::SizedAllocation(
            R.splittings, splittingCount, [&] { sunPositions.reserve(static_cast<std::size_t>(splittingCount)); },
            [&] { ThrowMemoryError(errcode::Memory); });
        if (correctionMethod < 1 || correctionMethod > 4) correctionMethod = ShadingAndTemperature;
        const bool wholeGrid = ProcessCount == 1 || (Rank == 0 && correctionMethod <= 2);
        shadowFirstRow = wholeGrid ? 1 : FirstRow;
        shadowLastRow = wholeGrid ? nrows : LastRow;
        WarnSlowStep();
    }
    // the base closed the file already when the method is 0
    if (ControlFile.IsOpen()) CloseControlFile();
    (void)s;

    // an inactive correction needs no terrain
    if (method != 0) {
        elevation = (*Registry)[GetGridIndex("[elevation_model]")].Grid;
        aspectGrid = (*Registry)[GetGridIndex("slope_aspect")].Grid;
        slopeGrid = (*Registry)[GetGridIndex("slope_angle")].Grid;
        if (int i = FindGridIndex("sunshine_duration")) sunshine = (*Registry)[i].Grid;
    }
    if (HruSwitch) {
        if (int i = FindGridIndex("MasterHydrologicResponseUnits")) MasterHruGrid = (*Registry)[i].Grid;
    }
    // the temperature is read for its correction and for the night temperature of daily steps only: a
    // look-up marks an input as read by a sub-model
    if (method != 0 || timestep > 720) {
        if (int i = FindGridIndex("temperature")) {
            temperature = (*Registry)[i].Grid;
        } else if (int j = FindGridIndex("temperature_14")) {
            temperature = (*Registry)[j].Grid;
        }
    }

    if (method != 0) {
        factorIndex = RegisterOwnGrid(factor, FirstRow, LastRow, factorFile, "radiation_correction", factorWrite);
        shadowIndex = RegisterOwnGrid(shadow, shadowFirstRow, shadowLastRow, shadowFile, "Shadow", shadowWrite);
        ieffIndex = RegisterOwnGrid(ieffMax, FirstRow, LastRow, "Ieff_max", "Ieff_max", 0);
        if ((correctionMethod == ShadingAndTemperature || correctionMethod == NoShadingWithTemperature) && temperature)
            correctedIndex = RegisterOwnGrid(correctedTemperature, FirstRow, LastRow, correctedTemperatureFile,
                                             "corr_temperature", correctedTemperatureWrite);
    }
    if (timestep > 720 && temperature)
        nightIndex = RegisterOwnGrid(nightTemperature, FirstRow, LastRow, "$$temperature_night$$", "temperature_night", 0);
    stepCounter = recomputeInterval;
}

int expokorrklasse::RegisterOwnGrid(double**& grid, int first, int last, const std::string& file,
                                    const std::string& name, int writeCode) {
    const int index = FindFreeGridIndex();
    if (index >= kRegistryFull)
        ThrowFatal(msg, "no free grid left " + std::to_string(kRegistryFull), errcode::RegistryFull);
    grid = matrix(first, last, 1, ncols, nrows);
    double** zones = ZoneGrid();
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) grid[r][c] = (zones && zones[r][c] != nodata) ? 0.0 : nodata;
    RegisterGrid(index, file, grid, nullptr, 0, name, writeCode, first, last);
    return index;
}

bool expokorrklasse::OwnBasinCell(int r, int c) const {
    if (!zoneGrid || zoneGrid[r][c] == nodata) return false;
    if (MPIRegions && MPIRegions[r][c] != Rank) return false;
    if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) return false;
    return true;
}

int expokorrklasse::Team() const { return teval::TeamSize(static_cast<long long>(nrows) * ncols); }

void expokorrklasse::WarnSlowStep() {
    // Per cell and sub-interval of daylight on one thread, from the sub-intervals of bench_radiation: with
    // shading 8.9 times its streaming pass (the shadow of the whole grid swept by one thread, then the
    // incidence of the own cells), without 1.4 times (0.6-1 ns a cell on a quiet machine).
    constexpr double kShadedSeconds = 8e-9, kUnshadedSeconds = 1.2e-9;
    const bool shading = (correctionMethod == ShadingOnly || correctionMethod == ShadingAndTemperature) && !HruSwitch;
    const double cells = shading ? static_cast<double>(nrows) * ncols
                                 : static_cast<double>(std::max(LastRow - FirstRow + 1, 0)) * ncols;
    teval::StepEstimate estimate(ModuleName, cells, shading ? 1 : Team());
    estimate.Add(cells * splittingCount, shading ? kShadedSeconds : kUnshadedSeconds,
                 "[radiation_correction] " + std::to_string(splittingCount) +
                     " sub-intervals of a step, each in daylight a pass over every cell" +
                     (shading ? " after the sweep of its shadow" : ""),
                 "fewer sub-intervals make the step shorter");
    estimate.Warn(msg);
}

double** expokorrklasse::GetRadiationCorrection() { return method != 0 ? factor : nullptr; }

void expokorrklasse::PrepareCells() {
    if (cellsReady) return;
    const std::size_t n = static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)) * static_cast<std::size_t>(ncols);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    active.assign(n, 0);
    cosSlope.assign(n, nan);
    northSlope.assign(n, nan);
    eastSlope.assign(n, nan);
    temperatureShift.assign(n, 0);
    teval::ForEachRow(FirstRow, LastRow, Team(), [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            const std::size_t k = static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols) +
                                  static_cast<std::size_t>(c - 1);
            if (!OwnBasinCell(r, c)) continue;
            active[k] = 1;
            const double slope = slopeGrid[r][c] * pi / 180, aspect = aspectGrid[r][c] * pi / 180;
            cosSlope[k] = std::cos(slope);
            northSlope[k] = std::sin(slope) * std::cos(aspect);
            eastSlope[k] = std::sin(slope) * std::sin(aspect);
        }
    });
    cellsReady = true;
}

void expokorrklasse::CopyNightTemperature() {
    if (!nightTemperature || !temperature) return;
    teval::ForEachRow(FirstRow, LastRow, Team(), [&](int r) {
        for (int c = 1; c <= ncols; ++c)
            if (OwnBasinCell(r, c)) nightTemperature[r][c] = temperature[r][c];
    });
}

void expokorrklasse::RefreshCorrectedTemperature() {
    if (!correctedTemperature || !temperature) return;
    teval::ForEachRow(FirstRow, LastRow, Team(), [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            const std::size_t k = static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols) +
                                  static_cast<std::size_t>(c - 1);
            if (!OwnBasinCell(r, c)) {
                correctedTemperature[r][c] = nodata;
                continue;
            }
            const double t = temperature[r][c];
            // a missing temperature stays missing
            correctedTemperature[r][c] = ValidTemperature(t) ? t + temperatureShift[k] : t;
        }
    });
}

void expokorrklasse::Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
    CopyNightTemperature();
    if (method == 0) return;
    // the undefined date of a run without meteorological input has no sun
    if (month < 1 || month > 12) return;
    if (stepCounter < recomputeInterval) {
        ++stepCounter;
        SetCurrentDate(minute, hour, day, month, year);  // the corrected temperature is written with it
        RefreshCorrectedTemperature();
        if (correctedIndex) WriteGridEntry(correctedIndex, 1, false);
        return;
    }
    stepCounter = 1;
    PrepareCells();

    WriteProgressMessage(minute, hour, day, month, year, nullptr, nullptr);
    beamSum = 0;
    const long d = static_cast<long>(day);
    const int m = static_cast<int>(month);
    SunriseSunset(d, m, sunrise, sunset, latitude, longitude);
    const int polar = PolarState(d, m, latitude);
    const double rise = std::fmod(24 + sunrise, 24.0), set = std::fmod(24 + sunset, 24.0);

    const bool shading = (correctionMethod == ShadingOnly || correctionMethod == ShadingAndTemperature) && !HruSwitch;
    // Without shading the sub-intervals differ only by the sun: they are summed per row in one pass
    // with the closing of the step, the slope terms read once per step instead of once per sub-interval.
    const bool fused = !shading;
    sunPositions.clear();
    if (!fused) {
        teval::ForEachRow(FirstRow, LastRow, Team(), [&](int r) {
            const unsigned char* own =
                active.data() + static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols);
            double* fr = factor[r];
            double* im = ieffMax[r];
            for (int c = 1; c <= ncols; ++c)
                if (own[c - 1]) fr[c] = im[c] = 0;
        });
    }
    const double tE = static_cast<double>(hour) + IntervalEndShift + static_cast<double>(minute) / 60;
    const double L = timestep / 60 / splittingCount;
    frameId = -1;  // terrain and basin are taken afresh in every computing step
    for (int i = 1; i <= splittingCount; ++i) {
        teval::StopIfTerminatedTwice(msg);
        const double ti = tE - timestep / 60 + (i - 0.5) * L + localTimeShift;
        const NightShare ns = NightHours(ti - L / 2, ti + L / 2, L, L, rise, set, polar);
        const double x = ns.fraction;
        bool night = false;
        double f = 0;
        if (x > 0.95) {
            night = true;
        } else {
            f = 1 - x;
            night = f < 0.05;
        }
        if (night) {
            beam = 0;
            sunAzimuth = 0;
            cosZenith = 1;
        } else {
            SolarAzimuth(d, m, sunAzimuth, sunElevation, latitude, longitude, ti - L * x / 2 + ns.beforeSunrise);
            sunZenith = pi / 2 - sunElevation;
            cosZenith = std::cos(sunZenith);
            beam = sunElevation > 0.017 ? teval::meteo::ClearSkyBeam(L, f, cosZenith) : 0;
        }
        beamSum += beam * cosZenith;

        const bool sweep = !night && shading && Rank == 0;
        // shadow reset: every basin cell of the shadow rows this process holds (a sweep writes them
        // all, and a grid no sweep wrote holds its zeros)
        if (shadowDirty && !sweep) {
            teval::ForEachRow(shadowFirstRow, shadowLastRow, Team(), [&](int r) {
                for (int c = 1; c <= ncols; ++c) {
                    if (!zoneGrid || zoneGrid[r][c] == nodata) continue;
                    if (shadowFirstRow == FirstRow && shadowLastRow == LastRow && MPIRegions &&
                        MPIRegions[r][c] != Rank)
                        continue;
                    if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) continue;
                    shadow[r][c] = 0;
                }
            });
            shadowDirty = false;
        }
        if (sweep) Shade(sunAzimuth, sunElevation);
        if (!night && shading) {
            // process 0 swept the whole grid: every other process takes the shadow of its own cells
            if (ProcessCount > 1) MPIScatterGrid(shadowIndex, shadow);
            shadowDirty = true;
        }
        if (fused) {
            if (!night && beam != 0) sunPositions.push_back(SunOf(cosZenith, beam));
        } else {
            IncidencePass(night, cosZenith, beam);
        }
        WriteGridEntry(shadowIndex, 1, i < splittingCount);
    }

    if (fused) {
        IncidenceAndCloseFused();
    } else {
        teval::ForEachRow(FirstRow, LastRow, Team(), [&](int r) { CloseRow(r, factor[r]); });
    }
    RefreshCorrectedTemperature();
    WriteGridEntry(factorIndex, 1, false);
    if (correctedIndex) WriteGridEntry(correctedIndex, 1, false);
}

namespace {

// One row of the incidence pass. The cells are written without branches, so that the row
// vectorises; a cell that takes no beam keeps its value. Shadow and sunshine are read only where
// they can change the result.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// wider vectors where the processor has them; the same operations per cell, so the same values
#define TEVAL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TEVAL_WIDE_VECTORS
#endif

template <bool kShadow, bool kSunshine>
TEVAL_WIDE_VECTORS void IncidenceRow(int ncols, const double* A, const double* N, const double* E, const double* sh, const double* sun,
                  double* fr, double cz, double sz, double ca, double sa, double b, double cap) {
    // the rows never overlap: fr is the factor row or a row of sums of its own
#pragma omp simd
    for (int c = 1; c <= ncols; ++c) {
        // cosine of incidence on the slope: cos z cos s + sin z sin s cos(aspect - azimuth); NaN
        // outside the own basin cells
        const std::size_t k = static_cast<std::size_t>(c - 1);
        double B = cz * A[k] + sz * (N[k] * ca + E[k] * sa);
        // bitwise, not short-circuit: a condition without a branch keeps the loop vectorisable
        bool lit = B > 0;
        if (kShadow) lit = lit & (sh[c] < 0.5);
        if (kSunshine) {
            // overcast (a valid sunshine share below 0.1): the beam comes diffuse
            const double s = sun[c];
            B = ((s >= 0) & (s <= 1) & (s < 0.1)) ? cz : B;
        }
        const double f = fr[c];
        const double m = cap < B ? cap : B;
        const double added = f + b * m;  // computed for every cell, taken where lit
        fr[c] = lit ? added : f;
    }
}

}  // namespace

expokorrklasse::SunPosition expokorrklasse::SunOf(double cz, double b) const {
    SunPosition p;
    p.cz = cz;
    p.sz = std::sin(sunZenith);
    p.ca = std::cos(sunAzimuth);
    p.sa = std::sin(sunAzimuth);
    p.b = b;
    p.cap = 5 * cz;
    return p;
}

void expokorrklasse::IncidenceRows(int r, const SunPosition& p, bool shaded, double* fr) const {
    const std::size_t row = static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols);
    const double* sh = shadow[r];
    const double* sun = sunshine ? sunshine[r] : nullptr;
    const double* A = cosSlope.data() + row;
    const double* N = northSlope.data() + row;
    const double* E = eastSlope.data() + row;
    if (shaded && sun) IncidenceRow<true, true>(ncols, A, N, E, sh, sun, fr, p.cz, p.sz, p.ca, p.sa, p.b, p.cap);
    else if (shaded) IncidenceRow<true, false>(ncols, A, N, E, sh, sun, fr, p.cz, p.sz, p.ca, p.sa, p.b, p.cap);
    else if (sun) IncidenceRow<false, true>(ncols, A, N, E, sh, sun, fr, p.cz, p.sz, p.ca, p.sa, p.b, p.cap);
    else IncidenceRow<false, false>(ncols, A, N, E, sh, sun, fr, p.cz, p.sz, p.ca, p.sa, p.b, p.cap);
}

void expokorrklasse::IncidencePass(bool night, double cz, double b) {
    if (night || b == 0) return;  // adds nothing
    const SunPosition p = SunOf(cz, b);
    // without a sweep in this step every basin cell holds shadow 0
    const bool shaded = shadowDirty;
    teval::ForEachRow(FirstRow, LastRow, Team(), [&](int r) { IncidenceRows(r, p, shaded, factor[r]); });
}

void expokorrklasse::CloseRow(int r, double* fr) {
    const bool correctTemperature =
        correctedTemperature && (correctionMethod == ShadingAndTemperature || correctionMethod == NoShadingWithTemperature);
    const double sum = beamSum;
    const std::size_t row = static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols);
    const unsigned char* own = active.data() + row;
    double* out = factor[r];
    double* im = ieffMax[r];
    for (int c = 1; c <= ncols; ++c) {
        const double slopeSum = fr[c];
        if (!own[c - 1]) {
            out[c] = slopeSum;
            continue;
        }
        im[c] = slopeSum;
        const double fc = sum > 0 ? slopeSum / sum : 0;
        out[c] = fc;
        if (!correctTemperature) continue;
        const double sv = sunshine ? sunshine[r][c] : 0.5;
        const double rel = (sunshine && ValidSunshine(sv)) ? sv : 0.5;
        double& shift = temperatureShift[row + static_cast<std::size_t>(c - 1)];
        if (fc > 0.2) {
            shift = temperatureScale * rel * std::log(fc);
        } else if (sum > 0) {
            shift = -temperatureScale * 1.6094 * rel;
        } else {
            shift = 0;
        }
    }
}

void expokorrklasse::IncidenceAndCloseFused() {
    // each thread sums a row in a buffer of its own, which stays in cache across the sub-intervals
    auto fusedRow = [this](int r, double* acc) {
        const unsigned char* own =
            active.data() + static_cast<std::size_t>(r - FirstRow) * static_cast<std::size_t>(ncols);
        const double* fr = factor[r];
        for (int c = 1; c <= ncols; ++c) acc[c] = own[c - 1] ? 0.0 : fr[c];
        for (const SunPosition& p : sunPositions) IncidenceRows(r, p, false, acc);
        CloseRow(r, acc);
    };
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    const int team = Team();
    if (team <= 1) {
        std::vector<double> sums(width);
        for (int r = FirstRow; r <= LastRow; ++r) fusedRow(r, sums.data());
        return;
    }
#pragma omp parallel num_threads(team)
    {
        std::vector<double> sums(width);
#pragma omp for schedule(runtime)
        for (int r = FirstRow; r <= LastRow; ++r) fusedRow(r, sums.data());
    }
}

void expokorrklasse::Shade(double phi, double h) {
    using teval::meteo::SweepFrame;
    const SweepFrame f = teval::meteo::MakeSweepFrame(phi, h, nrows, ncols, cellsize);
    const int R = f.rows, C = f.cols;
    auto gridCell = [&f](int i, int j, int& r, int& c) { teval::meteo::FrameCell(f, i, j, r, c); };
    const std::size_t cells = static_cast<std::size_t>(R) * static_cast<std::size_t>(C);
    if (frameId != f.Id()) {
        frameElevation.assign(cells, 0);
        frameRowStart.assign(static_cast<std::size_t>(C), 0);
        frameColStart.assign(static_cast<std::size_t>(R), 0);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        teval::ForEachRow(0, R - 1, Team(), [&](int i) {
            for (int j = 0; j < C; ++j) {
                int r = 0, c = 0;
                gridCell(i, j, r, c);
                const double z = elevation[r][c];
                frameElevation[static_cast<std::size_t>(i) * C + j] = zoneGrid[r][c] == nodata ? nan : z;
                if (i == 0) frameRowStart[static_cast<std::size_t>(j)] = z;
                if (j == 0) frameColStart[static_cast<std::size_t>(i)] = z;
            }
        });
        frameId = f.Id();
    }
    frameShadow.assign(cells, 0);
    teval::meteo::ShadeFrame(f, frameElevation, frameRowStart, frameColStart, frameShadow);
    if (!f.transposed && !HruSwitch) {
        // rows map onto rows: one contiguous row each way
        teval::ForEachRow(0, R - 1, Team(), [&](int i) {
            int r = 0, c0 = 0;
            gridCell(i, 0, r, c0);
            const unsigned char* fs = frameShadow.data() + static_cast<std::size_t>(i) * C;
            const double* z = zoneGrid[r];
            double* out = shadow[r];
            const int step = f.flipCols ? -1 : 1;
            for (int j = 0, c = c0; j < C; ++j, c += step)
                if (z[c] != nodata) out[c] = fs[j];
        });
        return;
    }
    teval::ForEachRow(0, R - 1, Team(), [&](int i) {
        for (int j = 0; j < C; ++j) {
            int r = 0, c = 0;
            gridCell(i, j, r, c);
            if (zoneGrid[r][c] == nodata) continue;
            if (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata) continue;
            shadow[r][c] = frameShadow[static_cast<std::size_t>(i) * C + j];
        }
    });
}

void expokorrklasse::DeleteModule() {
    if (!released_) {
        released_ = true;
        struct Own {
            double**& grid;
            int& index;
            int first, last;
        } own[] = {{factor, factorIndex, FirstRow, LastRow},
                   {shadow, shadowIndex, shadowFirstRow, shadowLastRow},
                   {ieffMax, ieffIndex, FirstRow, LastRow},
                   {correctedTemperature, correctedIndex, FirstRow, LastRow},
                   {nightTemperature, nightIndex, FirstRow, LastRow}};
        for (Own& o : own) {
            if (o.index > 0) ReleaseGridEntry(o.index);
            o.index = 0;
            if (o.grid) FreeMatrix(o.grid, o.first, o.last, 1, ncols, nrows);
            o.grid = nullptr;
        }
        std::vector<double>().swap(frameElevation);
        std::vector<unsigned char>().swap(frameShadow);
    }
    teilmodellklasse::DeleteModule();
}
