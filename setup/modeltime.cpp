// The simulated period, "[model_time]", in its one-value-a-line and its key = value form.
#include <algorithm>

#include "framework/dates.h"
#include "framework/errors.h"
#include "framework/stringutil.h"
#include "setup/defltuzr.h"
#include "setup/ranges.h"
#include "setup/setuptext.h"

namespace teval::setup {

// The same items in both forms of the section. Months outside 1..12 and days outside their month are
// taken as the nearest (with a WARNING), years below 1000 count from 1900.
struct ModelTimeRanges : RangeTable {
    ModelTimeRanges()
        : RangeTable("[model_time]", errcode::ControlFile,
                     "Months outside 1..12 and days outside their month are taken as the nearest one, with a "
                     "WARNING; years below 1000 count from 1900. The end is not before the start.") {}
    ValueRange startMinute{*this, "startminute", "", Closed(0, 59).Whole(WholeKind::Int64)};
    ValueRange startHour{*this, "starthour", "", Closed(0, 24).Whole(WholeKind::Int64)};
    ValueRange startDay{*this, "startday", "", AnyNumber().Whole(WholeKind::Int64)};
    ValueRange startMonth{*this, "startmonth", "", AnyNumber().Whole(WholeKind::Int64)};
    // any year a record can have; beyond it the dates' minute counts would overflow
    ValueRange startYear{*this, "startyear", "",
                         Closed(-kCalendarYearLimit, kCalendarYearLimit).Whole(WholeKind::Int64)};
    ValueRange endMinute{*this, "endminute", "", Closed(0, 59).Whole(WholeKind::Int64)};
    ValueRange endHour{*this, "endhour", "", Closed(0, 24).Whole(WholeKind::Int64)};
    ValueRange endDay{*this, "endday", "", AnyNumber().Whole(WholeKind::Int64)};
    ValueRange endMonth{*this, "endmonth", "", AnyNumber().Whole(WholeKind::Int64)};
    ValueRange endYear{*this, "endyear", "", Closed(-kCalendarYearLimit, kCalendarYearLimit).Whole(WholeKind::Int64)};
};
const ModelTimeRanges& ModelTimeRangeTable() {
    static const ModelTimeRanges r;
    return r;
}
const RangeTable& ModelTimeRange() { return ModelTimeRangeTable(); }

}  // namespace teval::setup

namespace {
const char* const kKeyHelp =
    "one or more values of start and end time couldn't be read in section [[model_time]]\n"
    "when using the optional parameter timestep in section [output_interval], the start and end date/time "
    "must be provided in the new format of key = value pairs like this:\n"
    "[model_time]\n"
    "startminute = $startminute\n"
    "starthour = $starthour\n"
    "startday = $startday\n"
    "startmonth = $startmonth\n"
    "startyear = $startyear\n"
    "endminute = $endminute\n"
    "endhour = $endhour\n"
    "endday = $endday\n"
    "endmonth = $endmonth\n"
    "endyear = $endyear\n"
    "\n(or, of course, by using the actual values without using variables)";
}  // namespace

void defaultini::ReadModelTime() {
    const auto& R = teval::setup::ModelTimeRangeTable();
    FindSection("[model_time]", 1);
    ModelDate& s = StartDate;
    ModelDate& e = EndDate;
    if (Output.TimeStep == 0) {
        s.minute = e.minute = 0;
        // the form a user of the key = value form most often meets here, with a timestep left at 0
        if (ControlFile.SkipWhitespace() && ControlFile.Line().find('=') != std::string::npos)
            ThrowFatal(msg,
                       "error in " + ControlPlace() + ": \"" + setuptext::TrimLeft(ControlFile.Line()) +
                           "\" is a key = value line, but timestep = 0 of [output_interval] (or no timestep there) "
                           "selects the positional form of [model_time]: starthour, startday, startmonth, startyear, "
                           "endhour, endday, endmonth and endyear, one value a line; give timestep the model's step in "
                           "minutes to read the key = value form",
                       errcode::ControlFile);
        ReadValue(s.hour, R.startHour);
        ReadValue(s.day, R.startDay);
        ReadValue(s.month, R.startMonth);
        ReadValue(s.year, R.startYear);
        ReadValue(e.hour, R.endHour);
        ReadValue(e.day, R.endDay);
        ReadValue(e.month, R.endMonth);
        ReadValue(e.year, R.endYear);
    } else {
        const teval::ValueRange* const ranges[10] = {&R.startMinute, &R.startHour, &R.startDay, &R.startMonth,
                                                     &R.startYear,   &R.endMinute, &R.endHour,  &R.endDay,
                                                     &R.endMonth,    &R.endYear};
        int64_t* const targets[10] = {&s.minute, &s.hour, &s.day, &s.month, &s.year,
                                      &e.minute, &e.hour, &e.day, &e.month, &e.year};
        bool found[10] = {};
        std::string line;
        // the section ends at an empty line (or at the next section header)
        while (ControlFile.ReadLine(line) && !setuptext::IsSectionHeader(line)) {
            if (setuptext::IsBlankLine(line)) {
                std::vector<std::string> keys;
                for (const teval::ValueRange* r : ranges) keys.push_back(r->Item());
                WarnKeyLinesPastEmptyLine(ControlFile, msg, "[model_time]", keys, ControlFile.LineNumber());
                break;
            }
            for (int k = 0; k < 10; ++k) {
                std::size_t v = FindKeyValue(line, ranges[k]->Item());
                if (v == std::string::npos) continue;
                TakeWholeAt(line.c_str() + v, *ranges[k], *targets[k]);
                found[k] = true;
            }
        }
        for (bool f : found)
            if (!f) ThrowFatal(msg, kKeyHelp, 1301);
    }

    // two- and three-digit years count from 1900; months and days outside their range are taken as
    // the nearest, which a slip of the hand deserves a word about
    auto taken = [&](const ModelDate& d, const char* what, int64_t read, int64_t used) {
        if (msg)
            *msg << "WARNING: " << (&d == &s ? "start " : "end ") << what << " " << static_cast<long long>(read)
                 << " in [model_time] taken as " << static_cast<long long>(used) << "[end-entry]";
    };
    for (auto* d : {&s, &e}) {
        if (d->year < 1000) {
            const int64_t widened = d->year + 1900;
            taken(*d, "year", d->year, widened);
            d->year = widened;
        }
        const int64_t month = std::min<int64_t>(std::max<int64_t>(d->month, 1), 12);
        if (month != d->month) taken(*d, "month", d->month, month);
        d->month = month;
    }
    MonthLength[2] = IsLeapYear(e.year) ? 29 : 28;
    for (auto* d : {&s, &e}) {
        const int64_t day = std::min<int64_t>(std::max<int64_t>(d->day, 1), DaysInMonth(d->month, d->year));
        if (day != d->day) taken(*d, "day", d->day, day);
        d->day = day;
    }
    // a start at hour 24 begins with 0 h of the next day, as an end at hour 24 ends there (the inputs'
    // start searches take a row stamped at either)
    s = WithoutHour24(s);
    if (DateKey(e) < DateKey(s)) {
        auto text = [](const ModelDate& d) {
            return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
                   std::to_string(d.hour) + ":" + (d.minute < 10 && d.minute >= 0 ? "0" : "") +
                   std::to_string(d.minute);
        };
        ThrowFatal(msg,
                   "error in control file, [model_time]: the end date " + text(e) + " is before the start date " +
                       text(s),
                   errcode::ControlFile);
    }
}
