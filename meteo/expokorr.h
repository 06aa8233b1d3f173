#pragma once
// Correction of radiation (and temperature) for slope, aspect and cast shadows. Every computing
// step sums the clear-sky beam radiation over sub-intervals of the step on a horizontal plane and on
// each cell's slope (nothing while the cell lies in the shadow of other terrain); their ratio is the
// cell's factor on the radiation, and its logarithm shifts the temperature of exposed and sheltered
// cells. For steps above 720 minutes it also provides "temperature_night", a copy of the temperature.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "submodel/teilmod.h"

namespace teval::meteo {

// Geometry of one shading sweep: lines from the sun-facing borders, stepped Bresenham-like away from
// the sun, one sweep row per step. Sweep rows are grid rows (or grid columns when the sun stands
// closer to east or west), both flipped as needed so that lines walk to higher sweep rows and
// columns from sweep row 1 and sweep column 1.
struct SweepFrame {
    bool transposed = false, flipRows = false, flipCols = false;
    int rows = 0, cols = 0;         // sweep rows and columns
    double drop = 0;                // fall of the line level per step
    std::vector<int> shift;         // columns moved after k steps, k = 0..rows-1
    int Id() const { return (transposed ? 4 : 0) + (flipRows ? 2 : 0) + (flipCols ? 1 : 0); }
};

// The frame for azimuth phi (radians clockwise from north), altitude h (radians), grid size and cell size.
SweepFrame MakeSweepFrame(double phi, double h, int nrows, int ncols, double cellsize);

// Shades one frame. elevation: sweep rows x cols, row-major, NaN outside the basin (casts and takes
// no shadow); rowStart / colStart: elevation of the start cells of the lines from sweep row 1
// (cols values) and from sweep column 1 (rows values, whatever the basin). shadow receives 1 shaded,
// 0 lit for every cell a line reaches; other cells are left as they are. Where several lines reach a
// cell, the one that travelled farthest decides.
void ShadeFrame(const SweepFrame& f, const std::vector<double>& elevation, const std::vector<double>& rowStart,
                const std::vector<double>& colStart, std::vector<unsigned char>& shadow);

// Grid cell (1-based row r, column c) of sweep cell (i, j), both 0-based.
inline void FrameCell(const SweepFrame& f, int i, int j, int& r, int& c) {
    const int a = f.flipRows ? f.rows - i : i + 1;
    const int b = f.flipCols ? f.cols - j : j + 1;
    r = f.transposed ? b : a;
    c = f.transposed ? a : b;
}

// Shadow of a whole grid, row-major (nrows x ncols): 1 shaded, 0 lit (also where no line reaches).
// Cells with basin 0 (an empty basin: every cell inside) cast and take no shadow.
std::vector<unsigned char> ShadowOfGrid(double phi, double h, int nrows, int ncols, double cellsize,
                                        const std::vector<double>& elevation,
                                        const std::vector<unsigned char>& basin);

// Clear-sky beam radiation of a sub-interval of `hours` hours with day share f at cosine of the
// zenith cz (Wh/m^2 at normal incidence; transmissivity 0.86 per air mass, air mass 0.9 / cos z).
inline double ClearSkyBeam(double hours, double f, double cz);

}  // namespace teval::meteo

class expokorrklasse : public teilmodellklasse {
public:
    enum RadiationCorrectionMethod { ShadingOnly = 1, ShadingAndTemperature = 2, NoShading = 3,
                                     NoShadingWithTemperature = 4 };

    // Reads "[radiation_correction]", binds its grids and registers its own. Never throws: a failure
    // writes its FATAL entry and sets status to its code (any other exception: 103).
    expokorrklasse(int& status, const SubModelSettings& settings);
    ~expokorrklasse() override;
    expokorrklasse(const expokorrklasse&) = delete;
    expokorrklasse& operator=(const expokorrklasse&) = delete;

    // Frees the grids and their registry entries, then the base.
    void DeleteModule() override;
    // The correction of one step (date of the meteorological data).
    virtual void Step(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
    // The factor grid while the correction is active, else null.
    virtual double** GetRadiationCorrection();

    int CorrectionMethod() const { return correctionMethod; }
    int RecomputeInterval() const { return recomputeInterval; }
    int SplittingCount() const { return splittingCount; }
    double TemperatureScale() const { return temperatureScale; }
    double BeamSum() const { return beamSum; }

private:
    void ConstructCorrection(const SubModelSettings& s);
    // A WARNING where the estimate of a computing step, its sub-intervals over the grid, passes 10 s.
    void WarnSlowStep();
    int RegisterOwnGrid(double**& grid, int first, int last, const std::string& file, const std::string& name,
                        int writeCode);
    bool OwnBasinCell(int r, int c) const;
    // The threads of a cell pass: one for a small grid, which is done before a team would start.
    int Team() const;
    void PrepareCells();
    void CopyNightTemperature();
    void RefreshCorrectedTemperature();
    void Shade(double phi, double h);
    void IncidencePass(bool night, double cosZenith, double beam);
    // The sun of one sub-interval as the incidence pass takes it.
    struct SunPosition {
        double cz = 1, sz = 0, ca = 1, sa = 0, b = 0, cap = 5;
    };
    SunPosition SunOf(double cosZenith, double beam) const;
    // Adds the beam of sub-interval p on one row to fr (1-based columns).
    void IncidenceRows(int r, const SunPosition& p, bool shaded, double* fr) const;
    // The step's factor, Ieff_max and temperature shift of one row from the slope sums fr.
    void CloseRow(int r, double* fr);
    // Every sub-interval's incidence and the closing, row by row (no shading between sub-intervals).
    void IncidenceAndCloseFused();

    int correctionMethod = 2;
    double temperatureScale = 0;
    int recomputeInterval = 1;
    int stepCounter = 1;
    int splittingCount = 1;
    double beamSum = 0, beam = 0, cosZenith = 1;
    int shadowFirstRow = 1, shadowLastRow = 0;
    std::string correctedTemperatureFile, factorFile, shadowFile;
    int correctedTemperatureWrite = 0, factorWrite = 0, shadowWrite = 0;

    double** elevation = nullptr;
    double** aspectGrid = nullptr;
    double** slopeGrid = nullptr;
    double** sunshine = nullptr;
    double** temperature = nullptr;
    double** factor = nullptr;
    double** shadow = nullptr;
    double** ieffMax = nullptr;
    double** correctedTemperature = nullptr;
    double** nightTemperature = nullptr;
    int factorIndex = 0, shadowIndex = 0, ieffIndex = 0, correctedIndex = 0, nightIndex = 0;

    // per own cell, row-major over the own rows: whether it is an own basin cell, the slope's
    // trigonometry, the temperature shift of the last computation
    bool cellsReady = false;
    std::vector<unsigned char> active;
    // incidence coefficients cos s, sin s cos a, sin s sin a (NaN outside the own basin cells)
    std::vector<double> cosSlope, northSlope, eastSlope, temperatureShift;
    std::vector<SunPosition> sunPositions;  // the sub-intervals with beam of the current step
    bool shadowDirty = false;  // a sweep wrote the shadow grid since its last reset
    // shading work space in the frame of the current sweep
    int frameId = -1;
    teval::meteo::SweepFrame frame;
    std::vector<double> frameElevation, frameRowStart, frameColStart;
    std::vector<unsigned char> frameShadow;
    bool released_ = false;
};

inline double teval::meteo::ClearSkyBeam(double hours, double f, double cz) {
    return 1367 * hours * f * std::pow(0.86, 0.9 / cz);
}
