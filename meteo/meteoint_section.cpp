// The control-file section of a meteorological input.
#include <cstdlib>

#include "framework/stringutil.h"
#include "meteo/meteoint.h"
#include "meteo/textscan.h"

using teval::meteo::ItemScanner;
using teval::meteo::StationFile;

namespace {
const char* const kMethodLabel =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 [SPLINERES] "
    "9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen combines with elevation "
    "gradient] for ";
constexpr std::size_t kMethod12TokenLimit = 999;
}  // namespace

void meteointerpol::ReadStationFileLine(int file) {
    StationFile& f = StationFiles[static_cast<std::size_t>(file)];
    auto fail = [&] {
        ThrowFatal(
            msg,
            "error reading station data file name nr. " + std::to_string(file) + " for interpolation of " + ModuleName,
            49);
    };
    std::string line, name;
    if (!ReadControlLine(line)) fail();
    if (!ItemScanner(line).ReadToken(name)) fail();
    if (name.size() > kPathLimit)
        ThrowFatal(msg,
                   "error in control file, station data file name nr. " + std::to_string(file) +
                       " for interpolation of " + ModuleName + " longer than " + std::to_string(kPathLimit) +
                       " characters",
                   errcode::ControlFile);
    MakeFullPath("", name);
    f.FileName = name;
    f.SectionLine = line;
    f.AdditionalColumns = 0;
    std::size_t v = FindKeyValue(line, "AdditionalColumns");
    if (v != std::string::npos) {
        int n = -1;
        if (IntegerValue(line.c_str() + v, n, ";") == 0 || n < 0)
            ThrowFatal(msg,
                       "error in control file, AdditionalColumns of station data file nr. " + std::to_string(file) +
                           " for interpolation of " + ModuleName + " is no count of columns",
                       errcode::ControlFile);
        f.AdditionalColumns = n;
    }
}

void meteointerpol::ReadMethodParameters() {
    MeteoSection& s = Section;
    const int m = s.Method;
    if (m >= 1 && m <= 8) {
        ReadValue(s.RegressionFile, "name of the regression file in ");
        MakeFullPath("", s.RegressionFile);
        Regression.FileName = s.RegressionFile;
        return;
    }
    if (m < 9 || m > 12) return;
    std::string line;
    ReadControlLine(line);  // no further line: no items
    ItemScanner sc(line);
    // a number with text glued to it ends the items: it would pass for a missing optional one
    auto refuseGlued = [&] {
        if (sc.Glued())
            ThrowGluedValue("a parameter of interpolation method " + std::to_string(m), sc.WordHere().c_str());
    };
    if (m == 9) {
        if (!(sc.ReadDouble(s.GifF1) && sc.ReadDouble(s.GifX1) && sc.ReadInt(s.GifThreshold) &&
              sc.ReadDouble(s.GifF2) && sc.ReadDouble(s.GifX2))) {
            refuseGlued();
            ThrowFatal(msg,
                       "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                       "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of " +
                           ModuleName,
                       49);
        }
        // the grid reader's GIF conversion, in the order of its defaults
        GifMapping[0] = s.GifX1;
        GifMapping[1] = s.GifF1;
        GifMapping[2] = s.GifX2;
        GifMapping[3] = s.GifF2;
        GifThreshold = s.GifThreshold;
    } else if (m == 10 || m == 11) {
        int items = 0;
        if (sc.ReadDouble(s.LowerInversion) && ++items && sc.ReadDouble(s.InversionHeight) && ++items &&
            sc.ReadDouble(s.Tolerance) && ++items && sc.ReadInt(s.Overlap) && ++items &&
            sc.ReadDouble(s.ClusterRange) && ++items && sc.ReadDouble(s.LapseRate))
            ++items;
        refuseGlued();
        if (items < 5)
            ThrowFatal(msg,
                       "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
                       "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation "
                       "of " +
                           ModuleName,
                       49);
        if (items == 5) s.LapseRate = -9999;
    } else {  // 12
        int items = 0;
        if (sc.ReadDouble(s.LapseRate) && ++items && sc.ReadDouble(s.InversionHeight) && ++items &&
            sc.ReadDouble(s.FixedUpperLapseRate) && ++items && sc.ReadToken(s.Token))
            ++items;
        refuseGlued();
        if (items == 0 || items == 2)
            ThrowFatal(msg,
                       "error reading the required parameter \"lapse rate\" and/or optional parameters "
                       "inversion_hight and fix upper lapse rate for interpolation of " +
                           ModuleName,
                       49);
        if (s.Token.size() > kMethod12TokenLimit)
            ThrowFatal(msg,
                       "error in control file, parameter token of more than " + std::to_string(kMethod12TokenLimit) +
                           " characters for interpolation of " + ModuleName,
                       errcode::ControlFile);
        if (items == 1) s.InversionHeight = s.FixedUpperLapseRate = -9999;
        s.PType = s.Token.find("P-type") != std::string::npos ? 1 : 0;
    }
}

void meteointerpol::ReadScenarios() {
    MeteoSection& s = Section;
    ReadValue(s.SzenMeth, "SzenMeth in ");
    if (s.SzenMeth == 5 || s.SzenMeth == 6) {
        for (int month = 1; month <= 12; ++month) {
            std::string name = ControlFile.NextToken();
            if (name.empty())
                ThrowFatal(msg,
                           "error in control file: scenario grid for month " + std::to_string(month) + " in " +
                               ModuleName +
                               " not found!\nThere have to be exactly 12 filenames after the sceario application "
                               "mode\nreferring to each of the 12 months if using scenario method 5.\nHowever, if "
                               "methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards "
                               "compatibility reasons)",
                           errcode::ControlFile);
            if (name.size() > kPathLimit)
                ThrowFatal(msg,
                           "error in control file: scenario grid name for month " + std::to_string(month) + " in " +
                               ModuleName + " longer than " + std::to_string(kPathLimit) + " characters",
                           errcode::ControlFile);
            ControlFile.DropRestOfLine();
            s.ScenarioGridFiles[static_cast<std::size_t>(month)] = name;
        }
        return;
    }
    ReadValue(s.SzenNum, "SzenNum in ");
    if (s.SzenNum < 0) ThrowControlFileError("SzenNum in ", ModuleName);
    s.ScenarioRows.assign(static_cast<std::size_t>(s.SzenNum) + 1, std::array<double, 16>{});
    for (int row = 1; row <= s.SzenNum; ++row) {
        auto& r = s.ScenarioRows[static_cast<std::size_t>(row)];
        for (int col = 1; col <= 14; ++col) {
            std::size_t used = 0;
            if (ControlFile.SkipWhitespace()) {
                const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
                bool glued = false;
                used = RealValue(at, r[static_cast<std::size_t>(col)], "", &glued);
                if (glued)
                    ThrowGluedValue("scenario-data row " + std::to_string(row) + ", column " + std::to_string(col), at);
            }
            const bool ok = used > 0;
            if (ok) ControlFile.Advance(used);
            if (!ok)
                ThrowFatal(msg,
                           "error! scenario-data row " + std::to_string(row) + ", column " + std::to_string(col) +
                               " in " + ModuleName + ": read error!",
                           48);
        }
        ControlFile.DropRestOfLine();
        if (s.SzenMeth == 3)  // monthly percentages become factors
            for (int col = 3; col <= 14; ++col)
                r[static_cast<std::size_t>(col)] = r[static_cast<std::size_t>(col)] / 100 + 1;
    }
}

int meteointerpol::ReadControlSection() {
    MeteoSection& s = Section;
    if (!ControlFile.Open(ControlFileName))
        ThrowFatal(msg, "error opening " + ControlFileName, errcode::ControlFileOpen);
    FindSection("[" + ModuleName + "]", 1);
    ReadValue(s.Method, kMethodLabel);
    StationFileCount = (s.Method == 6 || s.Method == 8) ? 2 : 1;
    StationFiles.assign(2, StationFile{});
    for (int k = 0; k < StationFileCount; ++k) ReadStationFileLine(k);
    ReadMethodParameters();
    ReadValue(s.ResultFile, "name of the result grid in ");
    ReadValue(s.WriteCode, "grid write code for result grid in ");
    ReadValue(s.ScalingFactor, "scaling factor for ");
    ReadTwoValues(s.StatisticFile, s.StatisticCode, "name of the statistic result file in ");
    ReadValue(s.Nodata, "nodata value in ");
    s.NodataInt = (s.Nodata > -2147483648.0 && s.Nodata < 2147483648.0) ? static_cast<int>(s.Nodata) : 0;
    ReadValue(s.IdwWeight, "idw-weight in ");
    ReadValue(s.IdwFraction, "fraction of idw on weighted interpolation (method 3)");
    ReadValue(s.MaxDistance, "maximum distance in ");
    ReadValue(s.AnisotropySlope, "slope of the main axis of the anisotropy ellipse in ");
    ReadValue(s.AnisotropyRatio, "anisotropy b/a in ");
    ReadValue(s.LowerLimit, "lower limit of results in ");
    ReadValue(s.LowerReplacement, "upper limit of results in ");
    ReadValue(s.UpperLimit, "lower replacement for limit-exceeding results in ");
    ReadValue(s.UpperReplacement, "upper replacement for limit-exceeding results in ");
    ReadValue(s.SzenUse, "SzenUse in ");
    if (s.SzenUse == 1) ReadScenarios();
    if (s.IdwWeight == 2.0) s.MaxDistance *= s.MaxDistance;  // squared distances need no root
    if (!(s.Nodata > 0) && msg)
        *msg << "WARNING: nodata value " << s.Nodata << " of " << ModuleName
             << " is no positive bound: every station value counts as missing"
             << "[end-entry]";
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, 11);
    return 0;
}
