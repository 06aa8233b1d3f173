// Potential evapotranspiration of a step: the radiation block, the four methods and the statistics.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "framework/dates.h"
#include "framework/gridformat.h"
#include "framework/rowteam.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "vegetation/etpetr.h"
#include "vegetation/etpphysics.h"
#include "vegetation/penmanmonteith.h"
#include "vegetation/writerpasses.h"

namespace veg = teval::vegetation;

// Looks up a zone's index by binary search in a table of (code, index) pairs. The table is built
// on the first call, so a call must come before several threads use it; PrepareCellLookups makes
// that call.
int verdunstungsmodellklasse::ZoneIndexOf(double zoneValue) {
    if (zoneTable.empty()) {
        for (int z = 1; ZoneRecords && z <= ZoneCount; ++z)
            zoneTable.emplace_back(ZoneCodeOf(ZoneRecords[z].zonenwert), z);
        std::sort(zoneTable.begin(), zoneTable.end());
    }
    const uint64_t code = ZoneCodeOf(zoneValue);
    // Indices start at 1, so the pair (code, 0) sorts before every entry with that code. If two
    // records share a code, the search lands on the smaller index; a code without a record gives
    // -1.
    auto it = std::lower_bound(zoneTable.begin(), zoneTable.end(), std::make_pair(code, 0));
    return (it != zoneTable.end() && it->first == code) ? it->second : -1;
}

// Notes for each response unit the row and column of its master cell, indexed by unit id. Only the
// rows FirstRow to LastRow are scanned. The flag is set before the early return, so a run without
// response units does not come back here for every cell.
void verdunstungsmodellklasse::PrepareMasterCells() {
    mastersPrepared = true;
    masterCells.clear();
    if (!HruSwitch || !MasterHruGrid) return;
    const double limit = static_cast<double>(ncols) * nrows;
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double id = MasterHruGrid[r][c];
            // The id becomes a vector index, so it has to lie between 1 and the number of grid
            // cells. This also bounds the growth of masterCells.
            if (id == nodata || !(id >= 1 && id <= limit)) continue;
            const std::size_t unit = static_cast<std::size_t>(id);
            // Units skipped while growing get {0, 0}, which MasterCellOf reads as "no master
            // here". If a unit has several master cells, the last one scanned wins.
            if (unit >= masterCells.size()) masterCells.resize(unit + 1, {0, 0});
            masterCells[unit] = {r, c};
        }
}

// Returns false and leaves mr and mc untouched when the cell has no usable unit id or its unit has
// no master in the scanned rows. The list is built on first use, which must not happen inside a
// thread team.
bool verdunstungsmodellklasse::MasterCellOf(int r, int c, int& mr, int& mc) {
    if (!mastersPrepared) PrepareMasterCells();
    const double id = HruGrid ? HruGrid[r][c] : 0.0;
    const std::size_t unit =
        (id >= 1 && id < static_cast<double>(masterCells.size())) ? static_cast<std::size_t>(id) : 0;
    if (unit == 0 || masterCells[unit].first == 0) return false;
    mr = masterCells[unit].first;
    mc = masterCells[unit].second;
    return true;
}

// A cell counts when it has a zone and, if the grid is divided among processes, belongs to this
// one. Without MPIRegions every cell with a zone counts.
bool verdunstungsmodellklasse::OwnBasinCell(int r, int c) const {
    if (!zoneGrid || zoneGrid[r][c] == nodata) return false;
    return !MPIRegions || MPIRegions[r][c] == Rank;
}

bool verdunstungsmodellklasse::OpenWaterCell(int r, int c) const {
    return lakeGrid && pondingGrid && lakeGrid[r][c] > 0 && pondingGrid[r][c] > 0;
}

void verdunstungsmodellklasse::EndStep(zonalstatistic* w, const ModelDate& d) {
    if (w) w->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
}

// Copies columns 1 to ncols of each row into a vector without gaps: row r starts at (r - FirstRow)
// * ncols. RestoreInPlace relies on the same layout. An empty row range gives an empty vector.
void verdunstungsmodellklasse::SaveInPlace(double** grid, std::vector<double>& saved) {
    const std::size_t w = static_cast<std::size_t>(ncols);
    saved.resize(static_cast<std::size_t>(std::max(LastRow - FirstRow + 1, 0)) * w);
    for (int r = FirstRow; r <= LastRow; ++r)
        std::copy(grid[r] + 1, grid[r] + 1 + ncols, saved.begin() + static_cast<std::ptrdiff_t>((r - FirstRow) * w));
}

void verdunstungsmodellklasse::RestoreInPlace() {
    // the grids changed for the step get back the values found, so that a grid that is not renewed
    // every step is never changed twice
    const std::size_t w = static_cast<std::size_t>(ncols);
    // The flag is cleared after copying back, so a second call changes nothing until
    // PotentialEvapotranspiration has saved the grid again.
    auto put = [&](bool& saved, double** grid, const std::vector<double>& values) {
        if (!saved || !grid) return;
        for (int r = FirstRow; r <= LastRow; ++r)
            std::copy(values.begin() + static_cast<std::ptrdiff_t>((r - FirstRow) * w),
                      values.begin() + static_cast<std::ptrdiff_t>((r - FirstRow + 1) * w), grid[r] + 1);
        saved = false;
    };
    put(radiationSaved, radiationInput, savedRadiation);
    put(nightSaved, nightTemperature, savedNight);
    put(temperatureSaved, temperature, savedTemperature);
}

// Computes what is the same for all cells of the step: day of year, sun positions, transmissivity
// and the temperature amplitudes. It needs stepDate to be set and has to run before
// PotentialCells, which reads these values.
void verdunstungsmodellklasse::PrepareStep(int64_t month, int64_t day) {
    const int m = static_cast<int>(month), d = static_cast<int>(day);
    const int monthLength = DaysInMonth(month, stepDate.year) > 0 ? DaysInMonth(month, stepDate.year) : FixedDaysInMonth(month);
    dayOfYear = d;
    // Adds the lengths of the months before this one, so 1 March gives 1 + 31 + 28 = 60 when
    // February has 28 days. The fixed month length steps in where DaysInMonth returns nothing
    // positive.
    for (int k = 1; k < m; ++k)
        dayOfYear += DaysInMonth(k, stepDate.year) > 0 ? DaysInMonth(k, stepDate.year) : FixedDaysInMonth(k);
    DaylightFraction();
    // The flag is set after DaylightFraction has run, so that call cannot undo it. With the flag
    // set, PotentialCells skips the radiation block.
    if (etpMethod == HamonMethod || etpMethod == HaudeMethod) nightFlag = 1;
    // switched off without a radiation input: no radiation to correct, as for Hamon and Haude
    if (etpMethod == 0 && !(inputMask & (kSunshine | kRadiation))) nightFlag = 1;
    subIntervalCount = 0;
    // With both sunshine and radiation given, no clear-sky radiation is needed. The sub-interval
    // count then stays 0, which also makes skyUsable false in PotentialCells.
    const bool bothInputs = (inputMask & kSunshine) && (inputMask & kRadiation);
    if (etpMethod != HamonMethod && etpMethod != HaudeMethod && !nightFlag && !bothInputs) {
        const double hours = timestep / 60 * dayFraction;
        // Splits the daylight into parts of at most about one hour. A 1440-minute step with
        // dayFraction 0.5 has 12 hours and gets 12 parts; 12.3 hours get 13 parts of about 0.95
        // hours. Subtracting 0.001 keeps a rounding error just above 12 from adding a thirteenth
        // part.
        subIntervalCount = std::max(1, static_cast<int>(std::ceil(hours - 0.001)));
        subIntervalHours = hours / subIntervalCount;
        // as many sub-intervals as the step needs (above a day more than 24)
        sinAltitude.assign(static_cast<std::size_t>(subIntervalCount) + 1, 0.0);
        // the start of the step as the daylight shares count it, minute included
        const double tE = static_cast<double>(stepDate.hour) + static_cast<double>(stepDate.minute) / 60 +
                          IntervalEndShift + localTimeShift;
        const double tS = timestep <= 1440 ? tE - timestep / 60 : tE - 24;
        // above a day the daylight of the step is that of its last day, repeated for every day
        const double dayLight = 24 * dayFraction;
        for (int i = 1; i <= subIntervalCount; ++i) {
            // Each sun position is taken at the middle of its part. For a 2880-minute step with
            // dayFraction 0.5 there are 24 parts of one hour and dayLight is 12, so part 13 has
            // offset 12.5, which wraps to 0.5, the same as part 1.
            double offset = (i - 0.5) * subIntervalHours;
            if (timestep > 1440 && dayLight > 0) offset = std::fmod(offset, dayLight);
            const double t = tS + nightBeforeSunrise + offset;
            SolarAzimuth(d, m, sunAzimuth, sunElevation, latitude, longitude, t);
            sunZenith = pi / 2 - sunElevation;
            // The cosine of the zenith angle equals the sine of the elevation. Entries start at
            // index 1, and for this reason PotentialCells passes data() + 1.
            sinAltitude[static_cast<std::size_t>(i)] = std::cos(sunZenith);
        }
        transmissivity = veg::Transmissivity(transmissivityMean, transmissivityAmplitude, m, d);
    }
    // For steps under 720 minutes ssdTemp gathers the sunshine of the daylight steps, and the
    // first dark step turns the sum into a mean. Three steps with 0.2, 0.4 and 0.9 leave 1.5 / 3 =
    // 0.5, which the night branch of PotentialCells uses as sunshine.
    if (timestep < 720) {
        if (dayFraction > 0.05) {
            if (ssdOpen) {
                // The step is counted here, before PotentialCells adds its sunshine to the sum.
                // Both happen before the next step can divide one by the other.
                ++ssdCount;
            } else {
                for (int r = FirstRow; r <= LastRow; ++r)
                    for (int c = 1; c <= ncols; ++c)
                        if (OwnBasinCell(r, c)) ssdTemp[r][c] = 0;
                ssdOpen = true;
                ssdCount = 1;
            }
        } else if (ssdOpen) {
            for (int r = FirstRow; r <= LastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (OwnBasinCell(r, c)) ssdTemp[r][c] = ssdCount < 1 ? 0.5 : ssdTemp[r][c] / ssdCount;
            ssdOpen = false;
        }
    }
    if (etpMethod == PenmanMonteithMethod && timestep > 720) {
        dailyAmplitude = veg::MidMonthValue(monthlyAmplitude, m, d, monthLength, -15.5, 15);
        // The cosine is 1 at the turn of the year and -1 in the middle of it, so the term shifts
        // the day and night corrections with the season.
        annualAmplitudeTerm = annualAmplitudeVariability * std::cos(dayOfYear / 365.0 * 2 * 3.14159265359);
    }
}

// Fills the grids for a step without a usable date. Cells outside the basin or of another process
// get nodata in the potentials, and their other grids stay as they are. Cloud gets 0.5, the value
// PotentialCells also uses at night.
void verdunstungsmodellklasse::ZeroPotentials() {
    for (int r = FirstRow; r <= LastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const bool own = OwnBasinCell(r, c);
            const double v = own ? 0.0 : nodata;
            for (int l = 0; l <= layerCount; ++l) {
                potT[static_cast<std::size_t>(l)][r][c] = v;
                potI[static_cast<std::size_t>(l)][r][c] = v;
                if (own) realT[static_cast<std::size_t>(l)][r][c] = 0;
            }
            potEvap[r][c] = v;
            if (!own) continue;
            realEvap[r][c] = snowEvap[r][c] = corrRad[r][c] = 0;
            cloud[r][c] = 0.5;
        }
}

// Runs one step in a fixed order: open the statistics, prepare, save the grids that will be
// changed, compute the cells, close the statistics, write the grids. A step without a usable month
// still passes through the statistics and the output, with zeros.
void verdunstungsmodellklasse::PotentialEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                                           int64_t year) {
    if (method == 0) return;
    stepDate = ModelDate{minute, hour, day, month, year};
    stepHour = static_cast<int>(std::floor(static_cast<double>(hour) + localTimeShift));
    WriteProgressMessage(minute, hour, day, month, year, "pot. evaptranspir.", nullptr);
    for (std::size_t l = 0; l < statPotT.size(); ++l) {
        statPotT[l]->BeginStep();
        statPotI[l]->BeginStep();
    }
    for (auto* w : {statPotEvap.get(), statRad.get(), statCloud.get()}) w->BeginStep();

    dateUsable = month >= 1 && month <= 12;
    if (!dateUsable) {
        // the undefined date of a run without meteorological input has no month to look up
        if (!undefinedDateWarned && msg)
            *msg << "WARNING: " << ModuleName << ": the model date " << day << "." << month << "." << year
                 << " has no month: the potential evapotranspiration of such steps is 0" << "[end-entry]";
        undefinedDateWarned = true;
        ZeroPotentials();
        PotentialStatistics();
    } else {
        PrepareStep(month, day);
        // values saved in a step that was never closed are stale: the grids hold this step's now
        radiationSaved = temperatureSaved = nightSaved = false;
        // PotentialCells writes corrected radiation back into the input grid only when there is a
        // radiation factor, so only then is a copy needed. The copy must be taken before the cells
        // are computed.
        if (radiationFactor && radiationInput) {
            SaveInPlace(radiationInput, savedRadiation);
            radiationSaved = true;
        }
        if (etpMethod == PenmanMonteithMethod && timestep > 720) {
            SaveInPlace(temperature, savedTemperature);
            temperatureSaved = true;
            // Day and night temperature can be one and the same grid. One saved copy is then
            // enough to restore it.
            if (nightTemperature != temperature) {
                SaveInPlace(nightTemperature, savedNight);
                nightSaved = true;
            }
        }
        PotentialCells();  // with the statistics
    }
    for (std::size_t l = 0; l < statPotT.size(); ++l) {
        EndStep(statPotT[l].get(), stepDate);
        EndStep(statPotI[l].get(), stepDate);
    }
    for (auto* w : {statPotEvap.get(), statRad.get(), statCloud.get()}) EndStep(w, stepDate);
    for (std::size_t l = 0; l < potT.size(); ++l) {
        WriteGridEntry(potTIndex[l], 1, false);
        WriteGridEntry(potIIndex[l], 1, false);
    }
    WriteGridEntry(potEvapIndex, 1, false);
}

// Computes all cells in one thread team, then copies the master values and feeds the statistics in
// the same team. Each stage needs the previous one finished, which the implicit barriers of the
// OpenMP loop and of the single block ensure.
void verdunstungsmodellklasse::PotentialCells() {
    const int n = layerCount;
    const double c0 = radiationCoefficients[0], c1 = radiationCoefficients[1], c2 = radiationCoefficients[2],
                 c3 = radiationCoefficients[3];
    const double* cs = sunshineCoefficients;
    const bool hasSun = inputMask & kSunshine, hasRad = inputMask & kRadiation;
    const int m = static_cast<int>(stepDate.month), d = static_cast<int>(stepDate.day);
    const int monthLength = DaysInMonth(stepDate.month, stepDate.year) > 0 ? DaysInMonth(stepDate.month, stepDate.year)
                                                                          : FixedDaysInMonth(stepDate.month);
    const double pec = etpMethod == HamonMethod ? veg::MidMonthValue(pecFactors, m, d, monthLength, -15, 16) : 0;
    const double haude = (m >= 1 && m <= 12) ? haudeFactors[m] : 0;
    // Upper limit for the radiation of the step, 1260 for each hour of daylight. A 1440-minute
    // step with dayFraction 0.5 may reach 1260 * 12 = 15120.
    const double radiationCap = 1260 * timestep / 60 * dayFraction;
    const int mid = subIntervalCount / 2 + 1;
    // The sun at the middle part decides for the whole step: the sine 0.017 is an elevation of
    // about one degree. The count is tested first because sinAltitude may hold nothing for this
    // step when the count is 0.
    const bool skyUsable = subIntervalCount > 0 && sinAltitude[static_cast<std::size_t>(mid)] > 0.017;
    // Penman-Monteith costs about half a microsecond per cell and layer; the statistics follow in the
    // same team, a writer per thread, once every cell holds its potentials
    const long long cellCount = static_cast<long long>(LastRow - FirstRow + 1) * ncols;
    const std::vector<PotentialWriter> writers = PotentialWriters();
    const bool copies = ResponseUnitCopies();
    // Both lookup tables fill themselves on first use. They are filled here, before the team
    // starts, since several threads filling them together would corrupt the vectors.
    if (copies || !writers.empty()) PrepareCellLookups();
    const int team = std::max(teval::TeamSizeFor(cellCount * (n + 1), teval::kParallelPenmanCells),
                              writers.empty() ? 1 : teval::TeamSizeFor(cellCount, teval::kParallelStatisticCells));
    std::atomic<int> failure{0};
#pragma omp parallel num_threads(team) if (team > 1)
    {
        // Declared inside the parallel region so that each thread has its own buffers, reused from
        // cell to cell.
        std::vector<veg::PmLayer> layers(static_cast<std::size_t>(n));
        std::vector<veg::PmLayerResult> results(static_cast<std::size_t>(n));
#pragma omp for schedule(runtime)
        for (int r = FirstRow; r <= LastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // Cells of a response unit that are not its master are not computed. They hold
                // nodata until CopyMasterPotentials fills them from the master cell.
                if (!OwnBasinCell(r, c) || (HruSwitch && MasterHruGrid && MasterHruGrid[r][c] == nodata)) {
                    for (int l = 0; l <= n; ++l) {
                        potT[static_cast<std::size_t>(l)][r][c] = nodata;
                        potI[static_cast<std::size_t>(l)][r][c] = nodata;
                    }
                    potEvap[r][c] = nodata;
                    continue;
                }
                const double z = elevation[r][c];
                double s = 0, H = 0, O = 0, Rc = 0, Rsw = 0;
                // At night H, O, Rc and Rsw keep their 0, and the sunshine is the mean that
                // PrepareStep made from the daylight steps.
                if (nightFlag) {
                    s = ssdTemp[r][c];
                    corrRad[r][c] = 0;
                    cloud[r][c] = 0.5;
                } else {
                    if (!(hasSun && hasRad) && skyUsable) {
                        const double T = temperature[r][c];
                        const double p = pressure ? pressure[r][c] : veg::AirPressure(z, T);
                        O = veg::ClearSkyRadiation(sinAltitude.data() + 1, subIntervalCount, subIntervalHours,
                                                   transmissivity, p);
                        if (hasSun) {
                            s = sunshine[r][c];
                            H = c0 + c1 * s + c2 * s * s + c3 * s * s * s;
                        } else if (O > 0) {
                            // Without sunshine input the ratio of measured to clear-sky radiation,
                            // held between 0 and 1, stands in for it. Sunshine is derived from
                            // that ratio by the second polynomial only above sunshineThreshold; at
                            // or below it s stays 0.
                            H = std::min(1.0, std::max(0.0, radiationInput[r][c] / O));
                            if (H > sunshineThreshold) {
                                s = cs[0] + cs[1] * H + cs[2] * H * H + cs[3] * H * H * H;
                                s = std::min(1.0, std::max(0.0, s));
                            }
                        }
                    } else if (hasSun) {
                        s = sunshine[r][c];
                        H = c0 + c1 * s + c2 * s * s + c3 * s * s * s;
                    }
                    const double q = radiationFactor ? radiationFactor[r][c] : 1.0;
                    if (hasRad) {
                        Rc = radiationInput[r][c];
                        if (radiationFactor) {
                            // The factor acts on the sunshine-dependent share only, so with s = 0
                            // the radiation is unchanged. With c0 = 0.25, q = 1.2 and s = 0.5 it
                            // is multiplied by 1 + 0.2 * 0.75 * 0.5 = 1.075.
                            Rc = Rc * (1 + (q - 1) * (1 - c0) * s);
                            radiationInput[r][c] = Rc;
                        }
                    } else if (radiationFactor) {
                        // Here too the constant term c0, which Penman-Monteith receives as the
                        // diffuse fraction, is left out of the correction by q.
                        Rc = (c0 + q * (c1 * s + c2 * s * s + c3 * s * s * s)) * O;
                    } else {
                        Rc = H * O;
                    }
                    ssdTemp[r][c] += s;
                    Rc = std::min(Rc, radiationCap);
                    double a = 0;
                    if (OpenWaterCell(r, c)) {
                        a = albedoOpenWater;
                    } else if (albedo) {
                        a = albedo[r][c];
                    }
                    Rsw = (1 - a) * Rc;
                    corrRad[r][c] = Rc;
                    // Cloudiness falls as H rises: 0.997 for H = 0, about 0.87 for 0.5 and about
                    // 0.04 for 1. Around H = 0.2 the polynomial exceeds 1 and is cut to 1; above H
                    // = 1 the cloud is set to 0.
                    cloud[r][c] = H > 1 ? 0.0 : std::min(1.0, 0.997 + 0.4473 * H - 1.4059 * H * H);
                }
                potEvap[r][c] = realEvap[r][c] = snowEvap[r][c] = 0;
                // An etpMethod that matches none of the branches below keeps the value already in
                // the grid, raised to 0 if negative.
                double v = potT[0][r][c];
                if (etpMethod == PenmanMonteithMethod) {
                    if (timestep > 720) {
                        // The amplitude grows with H and shrinks with height; at z equal to
                        // amplitudeScaleHeight about 37 percent is left. The grids are changed
                        // before the cell reads them, and PotentialEvapotranspiration has saved
                        // them for this case.
                        const double amp = dailyAmplitude * H * std::exp(-z / amplitudeScaleHeight);
                        temperature[r][c] += amp * (dayAmplitudeFraction + annualAmplitudeTerm);
                        nightTemperature[r][c] -= amp * (nightAmplitudeFraction - annualAmplitudeTerm);
                    }
                    veg::PmCell cell;
                    cell.stepMinutes = timestep;
                    cell.dayFraction = dayFraction;
                    cell.nightFraction = nightFraction;
                    cell.tempDay = temperature[r][c];
                    cell.tempNight = nightTemperature[r][c];
                    cell.elevation = z;
                    cell.hasPressure = pressure != nullptr;
                    cell.pressureInput = pressure ? pressure[r][c] : 0;
                    cell.hasVapourPressure = vapourPressure != nullptr;
                    cell.vapourPressureInput = vapourPressure ? vapourPressure[r][c] : 0;
                    cell.relativeHumidity = humidity ? humidity[r][c] : 0;
                    cell.windSpeed = wind[r][c];
                    cell.netShortWave = Rsw;
                    cell.sunshine = s;
                    cell.diffuseFraction = c0;
                    cell.netRadiationGiven = netRadiationGiven != 0;
                    cell.netRadiation = netRadiationGiven ? radiationInput[r][c] : 0;
                    cell.soilResistance = soilResistance[r][c];
                    cell.openWater = OpenWaterCell(r, c);
                    cell.z0OpenWater = z0OpenWater;
                    if (n > 1 && MultiLayerLanduseTable) {
                        const double idx = landuse0[r][c];
                        // Index 0 and values outside the table are passed over, so the cell then
                        // keeps the default extinction and resistance increment of PmCell.
                        if (idx >= 1 && idx < static_cast<double>(MultiLayerLanduseTable->size())) {
                            const MultiLayerLanduseEntry& e = (*MultiLayerLanduseTable)[static_cast<std::size_t>(idx)];
                            cell.extinction = e.k_extinct;
                            cell.resistanceIncrement = e.LAI_scale;
                        }
                    }
                    for (int l = 1; l <= n; ++l) {
                        const std::size_t i = static_cast<std::size_t>(l);
                        // The grids number the layers from 1 and the buffers from 0. The results
                        // are shifted back in the same way below.
                        veg::PmLayer& y = layers[i - 1];
                        y.present = landuse[i][r][c] != nodata;
                        y.laiKnown = lai[i][r][c] != nodata;
                        y.lai = lai[i][r][c];
                        y.vcf = vcf[i][r][c];
                        y.rsc = rsc[i][r][c];
                        y.z0 = z0[i][r][c];
                        y.ri = ri[i][r][c];
                    }
                    const veg::PmCellResult res = veg::PenmanMonteithCell(cell, layers.data(), n, results.data());
                    for (int l = 1; l <= n; ++l) {
                        const std::size_t i = static_cast<std::size_t>(l);
                        potT[i][r][c] = results[i - 1].transpiration;
                        potI[i][r][c] = results[i - 1].interception;
                        realT[i][r][c] = 0;
                    }
                    potT[0][r][c] = res.transpiration0;
                    potI[0][r][c] = res.interception0;
                    realT[0][r][c] = 0;
                    potEvap[r][c] = res.soilEvaporation;
                    // The per-layer results are already stored. Going on would overwrite layers 0
                    // and 1 with the single value that the simpler methods use.
                    continue;
                }
                const double T = temperature[r][c];
                const double cover = vcf[1][r][c];
                if (etpMethod == HamonMethod) {
                    v = veg::HamonPotential(timestep, pec, dayFraction, T, SaturationVapourPressure(T));
                    double F = 1;
                    const double idx = landuse[1][r][c];
                    if (LanduseTable && idx >= 1 && idx < static_cast<double>(LanduseTable->size()))
                        F = (*LanduseTable)[static_cast<std::size_t>(idx)].GetETPHamonFactor();
                    // A land use factor other than 1 takes precedence, and the open water
                    // correction applies only without one. The ponding limit here is 5, not the 0
                    // of OpenWaterCell.
                    if (F != 1) {
                        v *= F;
                    } else if (lakeFlowControl != 0 && pondingGrid && lakeGrid && pondingGrid[r][c] > 5 &&
                               lakeGrid[r][c] != nodata) {
                        v *= hamonCorrectionOpenWater;
                    }
                    // The soil gets the share not covered by plants: v = 2 with a cover of 0.75
                    // gives 0.5. The transpiration grids below take the full v, not reduced by
                    // cover.
                    potEvap[r][c] = (1 - cover) * v;
                } else if (etpMethod == WendlingMethod) {
                    const double a = OpenWaterCell(r, c) ? albedoOpenWater : albedo[r][c];
                    v = veg::WendlingPotential(timestep, a, Rc, coastFactor, T);
                    potEvap[r][c] = (1 - cover) * v;
                } else if (etpMethod == HaudeMethod) {
                    const double es = veg::HaudeSaturationVapourPressure(T);
                    const double G = veg::HaudeDryness(humidity != nullptr, humidity ? humidity[r][c] : 0,
                                                       vapourPressure ? vapourPressure[r][c] : 0, es);
                    v = veg::HaudePotential(timestep, es, haude, G);
                    potEvap[r][c] = (1 - cover) * v;
                }
                v = std::max(0.0, v);
                // The simpler methods know no layers, so the same value serves as transpiration
                // and interception potential, both for the total at index 0 and for layer 1.
                potT[0][r][c] = potI[0][r][c] = v;
                realT[0][r][c] = realT[1][r][c] = 0;
                potT[1][r][c] = potI[1][r][c] = v;
            }
        }
        if (copies) {
#pragma omp single
            // One thread copies while the others wait at the end of the single block, so the
            // statistics see the copied cells. An exception must not leave an OpenMP region, so a
            // failure is kept as a code and thrown after the team has ended.
            veg::RecordFailure(failure, [&] { CopyMasterPotentials(); });
        }
#pragma omp for schedule(dynamic, 1)
        // Each writer is handled by one thread from its first cell to its last, so AddValue never
        // runs on the same writer from two threads.
        for (std::size_t k = 0; k < writers.size(); ++k)
            veg::RecordFailure(failure, [&] { AddPotentialCells(writers[k]); });
    }
    if (const int code = failure.load()) throw ModelError(code);
}

// Lists the statistics to be fed, each with the grid it reads; writers that are absent, of kind 0
// or not valid are dropped. The pointers are borrowed from the members, so the list must not
// outlive them.
std::vector<verdunstungsmodellklasse::PotentialWriter> verdunstungsmodellklasse::PotentialWriters() const {
    std::vector<PotentialWriter> writers;
    auto add = [&](const std::unique_ptr<zonalstatistic>& w, double** grid, double** known) {
        if (w && w->Kind() > 0 && w->Valid() == 1) writers.push_back({w.get(), grid, known});
    };
    // the layers' own tables exist for Penman-Monteith alone; a layer without potentials adds 0
    if (etpMethod == PenmanMonteithMethod)
        for (std::size_t i = 1; i < statPotT.size(); ++i) {
            add(statPotT[i], potT[i], potT[i]);
            // The interception writer also gets the transpiration grid as its known grid, so one
            // test decides for both whether the layer has potentials in a cell.
            add(statPotI[i], potI[i], potT[i]);
        }
    if (!statPotT.empty()) {
        add(statPotT[0], potT[0], nullptr);
        add(statPotI[0], potI[0], nullptr);
    }
    add(statPotEvap, potEvap, nullptr);
    add(statRad, corrRad, nullptr);
    add(statCloud, cloud, nullptr);
    return writers;
}

void verdunstungsmodellklasse::PrepareCellLookups() {
    // Called only to build the zone table; the result is not needed.
    ZoneIndexOf(nodata);
    if (ResponseUnitCopies() && !mastersPrepared) PrepareMasterCells();
}

void verdunstungsmodellklasse::CopyPotentials(int r, int c, int mr, int mc) {
    for (std::size_t i = 0; i < potT.size(); ++i) {
        potT[i][r][c] = potT[i][mr][mc];
        potI[i][r][c] = potI[i][mr][mc];
    }
    potEvap[r][c] = potEvap[mr][mc];
}

// Gives each dependent cell the values of its unit's master. Only cells with nodata in
// MasterHruGrid are written and only master cells are read, so the row order does not matter. All
// master cells must be computed before this.
void verdunstungsmodellklasse::CopyMasterPotentials() {
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnBasinCell(r, c) || MasterHruGrid[r][c] != nodata) continue;
            int mr = 0, mc = 0;
            // Without a master in this process's rows the cell keeps what it has, and
            // AddPotentialCells leaves it out as well.
            if (!MasterCellOf(r, c, mr, mc)) continue;
            CopyPotentials(r, c, mr, mc);
            corrRad[r][c] = corrRad[mr][mc];
            cloud[r][c] = cloud[mr][mc];
        }
    }
}

// Feeds one writer with all cells of this process, row by row. It may run beside other writers
// because it only reads the grids and the lookup tables, provided PrepareCellLookups has run.
void verdunstungsmodellklasse::AddPotentialCells(const PotentialWriter& w) {
    const bool copies = ResponseUnitCopies();
    double lastZone = nodata;
    int zone = -1;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent e = RowExtents ? RowExtents[r] : RowExtent{1, ncols};
        for (int c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c) {
            if (!OwnBasinCell(r, c)) continue;
            int mr = 0, mc = 0;
            // a response-unit cell without a master cell on this process is left out
            if (copies && MasterHruGrid[r][c] == nodata && !MasterCellOf(r, c, mr, mc)) continue;
            // Neighbouring cells often share a zone, so the search is repeated only when the zone
            // value changes. The start value nodata cannot match a cell that passed OwnBasinCell,
            // so the first cell is looked up.
            if (zoneGrid[r][c] != lastZone) {
                lastZone = zoneGrid[r][c];
                zone = ZoneIndexOf(lastZone);
            }
            const double v = w.known && w.known[r][c] == nodata ? 0.0 : w.grid[r][c];
            w.writer->AddValue(r, c, zone, v, 1);
        }
    }
}

// Does the copying and the statistics for a step whose potentials came from ZeroPotentials. The
// order is that of PotentialCells: lookups first, then the copies, then the writers side by side.
void verdunstungsmodellklasse::PotentialStatistics() {
    const std::vector<PotentialWriter> writers = PotentialWriters();
    const bool copies = ResponseUnitCopies();
    // The copies are still needed when no statistics are kept, because the grids themselves are
    // written out at the end of the step.
    if (!copies && writers.empty()) return;
    PrepareCellLookups();
    if (copies) CopyMasterPotentials();
    const int team = teval::TeamSizeFor(static_cast<long long>(LastRow - FirstRow + 1) * ncols,
                                        teval::kParallelStatisticCells);
    veg::RunSideBySide(static_cast<int>(writers.size()), team,
                       [&](int k) { AddPotentialCells(writers[static_cast<std::size_t>(k)]); });
}
