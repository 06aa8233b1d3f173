// Land-use parameters on a given day for a given cell: fix-point days moved with the altitude of
// the cell (or taken from the cell's phenology grids), linear interpolation between fix points with
// a wrap-around over the end of the year, and the monthly resistances of the old one-line entries.
// Every operation only reads the entry and keeps its working values on the stack, so that the
// parallel cell loops of several sub-models may call it at once.
#include <cmath>

#include "framework/dates.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "tables/landuse.h"

namespace {
// These codes go into LanduseDayFault::code and leave as the number of the ModelError. Code 0
// means no failure, so none of them may be 0.
constexpr int kCodeJulianDay = 150;
constexpr int kCodeAltitude = 152;
constexpr int kCodeNegativeDay = 153;
constexpr int kCodeMonth = 154;

// The methods whose vegetation start comes from Pheno_start. DynamicPhenology_4 is also in
// PerCellDays; Position asks for the per-cell fix days first, so its start day counts only where
// no usable stack is attached.
bool Dynamic(int method) {
    return method == LanduseDynamicPhenology1 || method == LanduseDynamicPhenology2 ||
           method == LanduseDynamicPhenology4;
}
bool PerCellDays(int method) { return method == LanduseDynamicPhenology3 || method == LanduseDynamicPhenology4; }

// A grid value as a day: truncated toward zero; values that are no day at all count as -9999.
int DayOf(double v) {
    // The test is written as a negation so that NaN, for which every comparison is false, also
    // ends as -9999. It also keeps the cast to int within range.
    if (!(v > -1e6 && v < 1e6)) return -9999;
    return static_cast<int>(v);
}

// An index outside the array reads as 0, so an entry without AltDep values gets no altitude shift
// and a parameter that was not filled gives 0.
double At(const std::vector<double>& P, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < P.size() ? P[static_cast<std::size_t>(i)] : 0.0;
}
}  // namespace

// Each end is weighted by the distance of x from the other end: (100, 2) and (150, 4) at 120 give
// 2 * 30/50 + 4 * 20/50 = 2.8. An x outside x1..x2 is not clamped but continues the line.
double InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
    if (x1 == x2) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

void LanduseDayFault::Throw(diagnostics_stream* ds) const {
    // Without a stream the messages are skipped, but the code is thrown all the same.
    if (ds) {
        switch (code) {
            case kCodeJulianDay:
                *ds << "FATAL: the date " << day << "." << month << "." << year << " gives the Julian day "
                    << julianDay << ", which lies outside 0..366 (land use " << landuseCode << ")"
                    << "[end-entry]";
                break;
            case kCodeAltitude:
                *ds << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << correctedDay
                    << " for fix point " << fixPoint << " (JD should be between 1 and 366)"
                    << "[end-entry]";
                // Set only by ValueAtJulianDay for the root depth; the cell fields hold just their
                // defaults otherwise.
                if (withCell)
                    *ds << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer
                        << "\nAltitude=" << altitude << "m\nJulday=" << julianDay << "\nLanduse Code=" << landuseCode
                        << "\nTStart=" << defaultStart << "[end-entry]";
                break;
            case kCodeNegativeDay:
                *ds << "FATAL: negative Julian day " << julianDay << " for the monthly resistances of land use "
                    << landuseCode << "[end-entry]";
                break;
            case kCodeMonth:
                *ds << "FATAL: month " << month << " outside 1..12 for the monthly resistances of land use "
                    << landuseCode << "[end-entry]";
                break;
            default:
                break;
        }
    }
    // Stands outside the switch so that an unlisted code throws too, as the [[noreturn]]
    // declaration demands.
    throw ModelError(code);
}

// ---- dates -------------------------------------------------------------------------------------

int LanduseTableEntry::TryJulianDay(int64_t day, int64_t month, int64_t year, LanduseDayFault& fault) const {
    // a month outside the year gives no day of the year at all
    int64_t d = -1;
    // DayOfYear gets only a month of 1..12 and a day below a million in size. A larger day is
    // taken over as it is and then fails the range test below, while a month outside the year
    // leaves -1 and fails as well. Day 0 of the year passes.
    if (month >= 1 && month <= 12 && day > -1000000 && day < 1000000) d = DayOfYear(day, month, year);
    else if (month >= 1 && month <= 12) d = day;
    if (d < 0 || d > 366) {
        fault.code = kCodeJulianDay;
        fault.day = day;
        fault.month = month;
        fault.year = year;
        // Limited to one million either way, because julianDay is an int and d may be any 64-bit
        // day.
        fault.julianDay = static_cast<int>(d < -1000000 ? -1000000 : (d > 1000000 ? 1000000 : d));
        fault.landuseCode = code;
        return 0;
    }
    return static_cast<int>(d);
}

int LanduseTableEntry::JulianDay(int64_t day, int64_t month, int64_t year, diagnostics_stream* ds) const {
    LanduseDayFault fault;
    const int d = TryJulianDay(day, month, year, fault);
    if (fault) fault.Throw(ds);
    return d;
}

// ---- fix points --------------------------------------------------------------------------------

int LanduseTableEntry::CellStartDay(int layer, int row, int col) const {
    // -1 stands for a start that is not known. It passes the range test of the corrected days and
    // ends the interval search at the dynamic fix point. A grid value that DayOf turns into -9999
    // fails that test instead and gives fault 152.
    if (!Dynamic(method) || !Pheno_start || !Pheno_start[layer]) return -1;
    return DayOf(Pheno_start[layer][row][col]);
}

// The result points into the attached stack, which the entry does not own. When it is not null,
// levels 0..count exist, so callers may read q[0] to q[count]; layer, row and col are not tested
// here.
const double* LanduseTableEntry::CellFixDays(int layer, int row, int col) const {
    if (!PerCellDays(method) || !MultipleStartTimes || !MultipleStartTimes[layer]) return nullptr;
    // a stack without a level for every fix point cannot serve this land use
    if (PhenologyLevels < count) return nullptr;
    return MultipleStartTimes[layer][row][col];
}

// JulDays is read without a bounds test, so i must lie in 1..count. The result stays a double so
// that an extreme altitude or AltDep can be caught by the range test before any cast to int.
double LanduseTableEntry::CorrectedDay(int i, int startDay, double altitude) const {
    const std::size_t k = static_cast<std::size_t>(i);
    if (Dynamic(method) && DynamicFixPoint >= 1) {
        // The dynamic fix point is the start day itself. For the one after it JulDays holds a
        // number of days since the start, not a day of the year: start 110 with an entry of 30
        // gives day 140. Altitude moves neither of them.
        if (i == DynamicFixPoint) return startDay;
        if (i == DynamicFixPoint + 1) return static_cast<double>(startDay) + JulDays[k];
    }
    // The shift is cut toward zero to whole days. Table day 120 with AltDep 0.025 becomes 126 at
    // altitude 650 (6.25 cut to 6) and 118 at altitude 300 (-2.5 cut to -2).
    return JulDays[k] + std::trunc((altitude - 400) * At(AltDep, i));
}

bool LanduseTableEntry::CheckCorrectedDays(int startDay, double altitude, LanduseDayFault& fault) const {
    for (int i = 1; i <= count; ++i) {
        const double c = CorrectedDay(i, startDay, altitude);
        // -1 is allowed because CellStartDay returns it for an unknown start. The negated form
        // also rejects NaN. Position repeats this test, so the two must change together.
        if (!(c >= -1 && c <= 366)) {
            fault.code = kCodeAltitude;
            fault.fixPoint = i;
            // Values too large for the cast are replaced by a 15-digit limit of the same sign; NaN
            // takes the negative one.
            fault.correctedDay = !(c > -1e15 && c < 1e15) ? (c > 0 ? 999999999999999 : -999999999999999)
                                                          : static_cast<int64_t>(c);
            fault.landuseCode = code;
            return false;
        }
    }
    return true;
}

// Finds the first corrected day that is not before d, so a day on a fix point belongs to the
// interval that ends there. With days 100, 150, 250, day 100 gives 1, day 120 gives 2 and day 300
// gives 4, that is count + 1, which callers turn into interval 1 of the next year. A negative
// corrected day, such as an unknown start, ends the search at its fix point.
int LanduseTableEntry::SearchInterval(int d, int startDay, double altitude) const {
    if (count < 1) return 1;
    const double c1 = CorrectedDay(1, startDay, altitude);
    if (d <= c1 || c1 < 0) return 1;
    for (int i = 2; i <= count; ++i) {
        const double c = CorrectedDay(i, startDay, altitude);
        if (c >= d || c < 0) return i;
    }
    return count + 1;
}

int LanduseTableEntry::FindFixPoint(diagnostics_stream* ds, int d, int startDay, double altitude) const {
    LanduseDayFault fault;
    // All corrected days are tested before the search, so a bad fix point is reported even if d
    // lies well before it.
    if (!CheckCorrectedDays(startDay, altitude, fault)) fault.Throw(ds);
    return SearchInterval(d, startDay, altitude);
}

void LanduseTableEntry::UpdateFixPoints(diagnostics_stream* ds, int startDay, double altitude,
                                        std::vector<int>& corrected) const {
    LanduseDayFault fault;
    if (!CheckCorrectedDays(startDay, altitude, fault)) fault.Throw(ds);
    corrected.assign(static_cast<std::size_t>(count < 0 ? 0 : count) + 1, 0);
    if (count < 1) return;
    // The wrap-around day is taken from the table without altitude correction, as in Position. A
    // last day of 330 gives -36.
    corrected[0] = JulDays[static_cast<std::size_t>(count)] - 366;
    for (int i = 1; i <= count; ++i)
        corrected[static_cast<std::size_t>(i)] = static_cast<int>(CorrectedDay(i, startDay, altitude));
}

// Differs from SearchInterval in two ways: a day on a fix point belongs to the interval that
// starts there, and days after the last fix point stay in interval count instead of count + 1. A
// fix day of 0 or less counts as not reached and ends the search.
int LanduseTableEntry::CellInterval(const double* q, int d) const {
    if (count <= 1 || d < q[1] || q[1] <= 0) return 1;
    for (int i = 2; i <= count; ++i)
        if (d < q[i] || i == count || q[i] <= 0) return i;
    return count;
}

// ---- values ------------------------------------------------------------------------------------

const std::vector<double>* LanduseTableEntry::ParameterArray(LanduseParameter p) const {
    switch (p) {
        case LanduseParameter::Rsc: return &rsc;
        case LanduseParameter::RsInterception: return &rs_interception;
        case LanduseParameter::RsEvaporation: return &rs_evaporation;
        case LanduseParameter::Z0: return &Z0;
        case LanduseParameter::LAI: return &LAI;
        case LanduseParameter::VCF: return &VCF;
        case LanduseParameter::RootDepth: return &RootDepth;
        case LanduseParameter::Albedo: return &Albedo;
        case LanduseParameter::StemDiameter: return &SR_StemDiameter;
        case LanduseParameter::ResidCovrg: return &SR_ResidCovrg;
    }
    // Callers dereference the result without a test, so even a value outside the enumeration must
    // give an array.
    return &Albedo;
}

// The position depends on the cell and the day but not on the parameter, so one call can serve
// several ValueAt calls. The per-cell fix days have priority, and the corrected table days are
// used without them. On false only fault is meaningful, since pos is just reset.
bool LanduseTableEntry::Position(int d, int layer, int row, int col, double altitude, LanduseDayPosition& pos,
                                 LanduseDayFault& fault) const {
    pos = LanduseDayPosition{};
    if (count < 1) {
        pos.kind = LanduseDayPosition::First;
        return true;
    }
    if (const double* q = CellFixDays(layer, row, col)) {
        const int k = CellInterval(q, d);
        pos.k = k;
        if (method == LanduseDynamicPhenology3 && At(ForcingThreshold, k) > 0) {
            // the fix point is reached by forcing, not by date
            const double threshold = At(ForcingThreshold, k);
            pos.kind = threshold == q[0] ? LanduseDayPosition::Hold : LanduseDayPosition::Line;
            pos.lower = q[0];
            pos.upper = threshold;
            pos.x = SumOfForcingUnits && SumOfForcingUnits[layer] ? SumOfForcingUnits[layer][row][col] : 0.0;
            return true;
        }
        // after the cell's last fix day the last value holds
        if (k == count && q[count] > 0 && d >= q[count]) {
            // Per-cell days do not wrap around into the next year as the table days do below.
            pos.kind = LanduseDayPosition::Last;
            return true;
        }
        // For k = 1 the lower end is level 0 of the cell's stack, so that level must hold a day
        // here. Two equal days hold the earlier value.
        pos.kind = q[k] == q[k - 1] ? LanduseDayPosition::Hold : LanduseDayPosition::Line;
        pos.lower = q[k - 1];
        pos.upper = q[k];
        pos.x = d;
        return true;
    }
    // one pass over the corrected days: every one is tested, the interval is the first that holds d
    const int start = CellStartDay(layer, row, col);
    int k = 0;
    double lower = 0, upper = 0, previous = 0;
    for (int i = 1; i <= count; ++i) {
        const double c = CorrectedDay(i, start, altitude);
        if (!(c >= -1 && c <= 366)) {
            // Called only to fill fault; it repeats the test and stops at the same fix point.
            CheckCorrectedDays(start, altitude, fault);
            return false;
        }
        // The first match is kept, but the loop runs on so that later corrected days are still
        // tested, which gives the same failures as CheckCorrectedDays.
        if (k == 0 && (i == 1 ? (d <= c || c < 0) : (c >= d || c < 0))) {
            k = i;
            lower = previous;
            upper = c;
        }
        previous = c;
    }
    double x = d;
    if (k == 0) {
        // after the last fix point: the interval before the first, a year earlier
        k = 1;
        // Moving d back a year puts it between the wrap-around day and fix point 1. With a last
        // table day of 300 and a first day of 100, day 340 becomes -26 on the line from -66 to
        // 100, so 40/166 of the way. Day 1 of the next year continues that line without a jump.
        x = d - 366.0;
        upper = CorrectedDay(1, start, altitude);
    }
    // Interval 1 has no predecessor in the loop, so its lower end is set here, for days before the
    // first fix point as well as for wrapped ones.
    if (k == 1) lower = JulDays[static_cast<std::size_t>(count)] - 366.0;
    pos.k = k;
    pos.lower = lower;
    pos.upper = upper;
    pos.x = x;
    // before the dynamic start the value of the fix point before it holds
    const bool hold = (Dynamic(method) && k == DynamicFixPoint) || upper == lower;
    // Holding also keeps an unknown start of -1 from being used as the end of a line. The start
    // day itself still has the held value, because the search puts it in the interval it ends; the
    // line to the next fix point begins the day after.
    pos.kind = hold ? LanduseDayPosition::Hold : LanduseDayPosition::Line;
    return true;
}

// Element 0 must be the copy of element count, since interval 1 reads it as its starting value.
double LanduseTableEntry::ValueAt(const std::vector<double>& P, const LanduseDayPosition& pos) const {
    switch (pos.kind) {
        case LanduseDayPosition::First: return At(P, 0);
        case LanduseDayPosition::Last: return At(P, count);
        case LanduseDayPosition::Hold: return At(P, pos.k - 1);
        case LanduseDayPosition::Line: break;
    }
    return InterpolateLinear(pos.lower, At(P, pos.k - 1), pos.upper, At(P, pos.k), pos.x);
}

// Must be asked before any lookup by fix point: the three arrays are then indexed by month, and a
// fix-point index would pick an unrelated month.
bool LanduseTableEntry::IsMonthly(LanduseParameter p) const {
    return method == LandusePositional &&
           (p == LanduseParameter::Rsc || p == LanduseParameter::RsInterception || p == LanduseParameter::RsEvaporation);
}

double LanduseTableEntry::ValueAt(LanduseParameter p, int d, const LanduseDayPosition& pos,
                                  LanduseDayFault& fault) const {
    // Monthly values depend on d alone; pos is not looked at.
    if (IsMonthly(p)) return MonthlyByJulianDay(*ParameterArray(p), d, fault);
    return ValueAt(*ParameterArray(p), pos);
}

double LanduseTableEntry::GeneralValue(const std::vector<double>& P, int d, int layer, int row, int col,
                                       double altitude, LanduseDayFault& fault) const {
    LanduseDayPosition pos;
    if (!Position(d, layer, row, col, altitude, pos, fault)) return 0;
    return ValueAt(P, pos);
}

// Each monthly value is taken to hold on the 15th, with straight lines between. P needs elements
// 0..13, because January looks back to element 0 and December forward to 13. With withYear false
// the year is ignored and the fixed month lengths apply.
double LanduseTableEntry::MonthlyByDate(const std::vector<double>& P, int64_t t, int64_t m, int64_t year,
                                        bool withYear, LanduseDayFault& fault) const {
    if (m < 1 || m > 12) {
        fault.code = kCodeMonth;
        fault.month = m;
        fault.landuseCode = code;
        return 0;
    }
    auto length = [&](int64_t month) -> int {
        // Month 0 is the December before January; it is no calendar month that DaysInMonth could
        // be asked for.
        if (month == 0) return MonthDays[0];
        return withYear ? DaysInMonth(month, year) : MonthDays[static_cast<std::size_t>(month)];
    };
    const int mi = static_cast<int>(m);
    // 20 April lies 5 of 30 days past the 15th, so it gives 25/30 of the April value and 5/30 of
    // the May value.
    if (t >= 15) return InterpolateLinear(15, At(P, mi), length(m) + 15.0, At(P, mi + 1), static_cast<double>(t));
    // the first day of a month repeats the value of the last day of the month before
    const int prev = mi - 1;
    // The day is counted on from the month before. 1 March after a February of 28 days becomes 28,
    // the same as 28 February, and gives 15/28 of February and 13/28 of March.
    const double t2 = static_cast<double>(t) + length(prev) - 1;
    return InterpolateLinear(15, At(P, prev), length(prev) + 15.0, At(P, prev + 1), t2);
}

double LanduseTableEntry::MonthlyByJulianDay(const std::vector<double>& P, int d, LanduseDayFault& fault) const {
    if (d < 0) {
        fault.code = kCodeNegativeDay;
        fault.julianDay = d;
        fault.landuseCode = code;
        return 0;
    }
    // Day 366 becomes day 1, while 365 stays 31 December. A multiple such as 730 becomes 0 and is
    // set to 1 further down.
    if (d > 365) d %= 365;
    // days of the year without a year: the fixed month lengths
    int m = 1;
    // Takes off whole months: day 60 leaves 29 after January and 1 after February, so it is 1
    // March. The limit at 12 keeps the remainder in December.
    while (m < 12 && d > MonthDays[static_cast<std::size_t>(m)]) {
        d -= MonthDays[static_cast<std::size_t>(m)];
        ++m;
    }
    if (d == 0) d = 1;
    return MonthlyByDate(P, d, m, 0, false, fault);
}


double LanduseTableEntry::ValueAtJulianDay(LanduseParameter p, int d, int layer, int row, int col, double altitude,
                                           LanduseDayFault& fault) const {
    const std::vector<double>& P = *ParameterArray(p);
    if (IsMonthly(p)) return MonthlyByJulianDay(P, d, fault);
    const double v = GeneralValue(P, d, layer, row, col, altitude, fault);
    // Only here are the cell and its start known, so the details for the second message entry are
    // added to the fault now.
    if (fault && fault.code == kCodeAltitude && p == LanduseParameter::RootDepth) {
        fault.withCell = true;
        fault.row = row;
        fault.col = col;
        fault.layer = layer;
        fault.altitude = altitude;
        fault.julianDay = d;
        fault.defaultStart = DefaultStartJD;
    }
    return v;
}

double LanduseTableEntry::ValueAtDate(LanduseParameter p, int64_t day, int64_t month, int64_t year, int layer,
                                      double altitude, int row, int col, LanduseDayFault& fault) const {
    // Monthly values use the date itself with the month lengths of its year, and no altitude or
    // day-of-year conversion enters.
    if (IsMonthly(p)) return MonthlyByDate(*ParameterArray(p), day, month, year, true, fault);
    const int d = TryJulianDay(day, month, year, fault);
    // Tests the object, not just this call: a fault still set from an earlier call makes the
    // result 0 even for a good date. Loops that reuse one must clear it first.
    if (fault) return 0;
    return ValueAtJulianDay(p, d, layer, row, col, altitude, fault);
}

// Defines the throwing pair of getters for one parameter, each with its own fault on the stack.
// The argument order differs: row, col, altitude by Julian day but altitude, row, col by date.
// Mixing them up still compiles, because int and double convert into each other.
#define TEVAL_LANDUSE_GETTERS(NAME, PARAM)                                                                         \
    double LanduseTableEntry::Get##NAME##AtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,  \
                                                     double altitude) const {                                     \
        LanduseDayFault fault;                                                                                    \
        const double v = ValueAtJulianDay(LanduseParameter::PARAM, d, layer, row, col, altitude, fault);          \
        if (fault) fault.Throw(ds);                                                                               \
        return v;                                                                                                 \
    }                                                                                                             \
    double LanduseTableEntry::Get##NAME##AtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year, \
                                                int layer, double altitude, int row, int col) const {             \
        LanduseDayFault fault;                                                                                    \
        const double v = ValueAtDate(LanduseParameter::PARAM, day, month, year, layer, altitude, row, col, fault); \
        if (fault) fault.Throw(ds);                                                                               \
        return v;                                                                                                 \
    }

TEVAL_LANDUSE_GETTERS(Rsc, Rsc)
TEVAL_LANDUSE_GETTERS(RsInterception, RsInterception)
TEVAL_LANDUSE_GETTERS(RsEvaporation, RsEvaporation)
TEVAL_LANDUSE_GETTERS(Z0, Z0)
TEVAL_LANDUSE_GETTERS(LAI, LAI)
TEVAL_LANDUSE_GETTERS(VCF, VCF)
TEVAL_LANDUSE_GETTERS(RootDepth, RootDepth)
TEVAL_LANDUSE_GETTERS(Albedo, Albedo)
TEVAL_LANDUSE_GETTERS(SR_StemDiameter, StemDiameter)
TEVAL_LANDUSE_GETTERS(SR_ResidCovrg, ResidCovrg)
#undef TEVAL_LANDUSE_GETTERS

// ---- balance vegetation period -----------------------------------------------------------------

double LanduseTableEntry::VegetationStartAtJulianDay(int d, int layer, int row, int col, double altitude,
                                                     LanduseDayFault& fault) const {
    // Both are numbers of fix points, not days. The period runs from fix point start up to, but
    // not including, stop; a stop below start sets no upper limit.
    const int start = StartVegetationPeriodForBalance, stop = StopVegetationPeriodForBalance;
    if (start == 0) return 0;
    if (count < 1) return -1;
    if (const double* q = CellFixDays(layer, row, col)) {
        // every day of the period counts
        const int i = CellInterval(q, d) - 1;
        return start <= i && (i < stop || stop < start) && d >= q[i] ? d : -1;
    }
    const int startDay = CellStartDay(layer, row, col);
    // The 0 returned on failure equals the answer for an entry without a period, so callers must
    // look at fault.
    if (!CheckCorrectedDays(startDay, altitude, fault)) return 0;
    int k = SearchInterval(d, startDay, altitude);
    double day = d;
    if (k == count + 1) {
        k = 1;
        day = d - 366.0;
    }
    const double c = CorrectedDay(k, startDay, altitude);
    // Since corrected day k is not before d, c <= day holds only when d falls exactly on a fix
    // point. With days 100, 150, 250 and start 2, day 150 returns 150 and day 151 returns -1,
    // unlike the per-cell branch above. A day wrapped back from the year before is 0 or less and
    // fails against c > 0.
    return start <= k && (k < stop || stop < start) && c > 0 && c <= day ? d : -1;
}

double LanduseTableEntry::VegetationStopAtJulianDay(int d, int layer, int row, int col, double altitude,
                                                    LanduseDayFault& fault) const {
    const int stop = StopVegetationPeriodForBalance;
    if (stop == 0) return 0;
    if (count < 1) return -1;
    if (const double* q = CellFixDays(layer, row, col)) {
        if (d < q[1] || count <= 1 || q[1] <= 0) return -1;
        int i = 1;
        while (i < count - 1 && q[i + 1] > 0 && q[i + 1] <= d) ++i;
        // The grid value is compared exactly, so only a whole-numbered fix day can match.
        return i == stop && d == q[i] ? d : -1;
    }
    const int startDay = CellStartDay(layer, row, col);
    if (!CheckCorrectedDays(startDay, altitude, fault)) return 0;
    int k = SearchInterval(d, startDay, altitude);
    double day = d;
    if (k == count + 1) {
        k = 1;
        day = d - 366.0;
    }
    // Exact comparison works here because table days and truncated shifts are whole numbers. The
    // default stop of 1000 matches no fix point of an entry with fewer, which gives -1 throughout.
    return k == stop && CorrectedDay(k, startDay, altitude) == day ? d : -1;
}

double LanduseTableEntry::GetVegetationStartAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                                        double altitude) const {
    LanduseDayFault fault;
    const double v = VegetationStartAtJulianDay(d, layer, row, col, altitude, fault);
    if (fault) fault.Throw(ds);
    return v;
}

double LanduseTableEntry::GetVegetationStopAtJulianDay(diagnostics_stream* ds, int d, int layer, int row, int col,
                                                       double altitude) const {
    LanduseDayFault fault;
    const double v = VegetationStopAtJulianDay(d, layer, row, col, altitude, fault);
    if (fault) fault.Throw(ds);
    return v;
}

double LanduseTableEntry::GetVegetationStartAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year,
                                                   int layer, double altitude, int row, int col) const {
    // A date outside the year already throws in JulianDay, before the period is looked at.
    return GetVegetationStartAtJulianDay(ds, JulianDay(day, month, year, ds), layer, row, col, altitude);
}

double LanduseTableEntry::GetVegetationStopAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year,
                                                  int layer, double altitude, int row, int col) const {
    return GetVegetationStopAtJulianDay(ds, JulianDay(day, month, year, ds), layer, row, col, altitude);
}

// ---- n-factor and default start ----------------------------------------------------------------

double LanduseTableEntry::GetNFactorAtJulianDay(diagnostics_stream*, int d) const {
    const std::vector<double>& P = n_factor;
    // -9999.9 marks an entry without n-factors; callers must tell it from a real value.
    if (P.empty()) return -9999.9;
    if (count < 1) return P[0];
    // Reads the table days directly, so JulDays needs count + 1 elements, with the wrap-around day
    // in element 0.
    auto day = [&](int i) { return JulDays[static_cast<std::size_t>(i)]; };
    int k = 0;
    double x = d;
    if (day(1) >= d || day(1) < 0) {
        k = 1;
    } else {
        for (int i = 2; i <= count && k == 0; ++i)
            if (day(i) >= d || day(i) < 0) k = i;
        // No table day at or after d: as in Position, d moves back a year into interval 1.
        if (k == 0) {
            k = 1;
            x = d - 366.0;
        }
    }
    // Equal days would give a line of no length; the earlier value is taken.
    if (day(k) == day(k - 1)) return At(P, k - 1);
    return InterpolateLinear(day(k - 1), At(P, k - 1), day(k), At(P, k), x);
}

double LanduseTableEntry::GetNFactorAtDate(diagnostics_stream* ds, int64_t day, int64_t month, int64_t year) const {
    // Month and day are limited instead of refused, which is how this getter avoids the date
    // failure of the others: month 0 counts as January, 13 as December.
    const int64_t m = month < 1 ? 1 : (month > 12 ? 12 : month);
    const int64_t t = day < -1000 ? -1000 : (day > 1000 ? 1000 : day);
    return GetNFactorAtJulianDay(ds, DayOfYear(t, m, year));
}

void LanduseTableEntry::UpdateDefaultStartJD(int64_t day, int64_t month, int64_t year, diagnostics_stream* ds) {
    if (!Dynamic(method)) return;
    // Set before the date is converted, so it stays true even if JulianDay throws. This method
    // changes the entry and must not run while parallel loops read it.
    ForcingActive = true;
    const int d = JulianDay(day, month, year, ds);
    // The element after the dynamic fix point is a number of days since the start, so the
    // subtraction makes that fix point fall on maxStartJDforDP1: a limit of 140 and 30 days give a
    // default start of 110. A date on the limit itself changes nothing.
    if (d > maxStartJDforDP1 && DynamicFixPoint >= 1 && DynamicFixPoint + 1 <= count)
        DefaultStartJD = maxStartJDforDP1 - JulDays[static_cast<std::size_t>(DynamicFixPoint + 1)];
}
