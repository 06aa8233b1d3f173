// The simulated period, "[model_time]", in its one-value-a-line and its key = value form.
#include "framework/errors.h"
#include "framework/stringutil.h"
#include "setup/defltuzr.h"
#include "setup/setuptext.h"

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
    FindSection("[model_time]", 1);
    ModelDate& s = StartDate;
    ModelDate& e = EndDate;
    if (Output.TimeStep == 0) {
        s.minute = e.minute = 0;
        ReadValue(s.hour, "starting hour in ");
        ReadValue(s.day, "starting day in ");
        ReadValue(s.month, "starting month in ");
        ReadValue(s.year, "starting year in ");
        ReadValue(e.hour, "end hour in ");
        ReadValue(e.day, "and day in ");
        ReadValue(e.month, "end month in ");
        ReadValue(e.year, "end year in ");
    } else {
        static const char* const kKeys[10] = {"startminute", "starthour", "startday", "startmonth", "startyear",
                                              "endminute",   "endhour",   "endday",   "endmonth",   "endyear"};
        int64_t* const targets[10] = {&s.minute, &s.hour, &s.day, &s.month, &s.year,
                                      &e.minute, &e.hour, &e.day, &e.month, &e.year};
        bool found[10] = {};
        std::string line;
        // the section ends at an empty line (or at the next section header)
        while (ControlFile.ReadLine(line) && !setuptext::IsBlankLine(line) && !setuptext::IsSectionHeader(line)) {
            for (int k = 0; k < 10; ++k) {
                std::size_t v = FindKeyValue(line, kKeys[k]);
                if (v == std::string::npos) continue;
                if (!setuptext::KeyInt64(setuptext::TrimLeft(line.substr(v)), *targets[k]))
                    ThrowControlFileError(std::string(kKeys[k]) + " in [model_time]", ModuleName);
                found[k] = true;
            }
        }
        for (bool f : found)
            if (!f) ThrowFatal(msg, kKeyHelp, 1301);
    }

    // two- and three-digit years count from 1900
    for (auto* d : {&s, &e}) {
        if (d->year < 1000) {
            const int64_t widened = d->year + 1900;
            if (msg)
                *msg << "WARNING: " << (d == &s ? "start" : "end") << " year " << static_cast<long long>(d->year)
                     << " in [model_time] taken as " << static_cast<long long>(widened) << "[end-entry]";
            d->year = widened;
        }
        if (d->month < 1) d->month = 1;
        if (d->month > 12) d->month = 12;
    }
    MonthLength[2] = IsLeapYear(e.year) ? 29 : 28;
    for (auto* d : {&s, &e}) {
        if (d->day < 1) d->day = 1;
        const int length = DaysInMonth(d->month, d->year);
        if (d->day > length) d->day = length;
    }
    // hour 24 is the end of a day, as daily rows are stamped; anything past it names no time of
    // the day and is not found in the data
    for (const auto* d : {&s, &e}) {
        const std::string which = d == &s ? "start" : "end";
        auto refuse = [&](const char* field, int64_t value, const char* range) {
            ThrowFatal(msg,
                       "error in control file, [model_time]: the " + which + " " + field + " " + std::to_string(value) +
                           " lies outside " + range,
                       errcode::ControlFile);
        };
        if (d->hour < 0 || d->hour > 24) refuse("hour", d->hour, "0 to 24");
        if (d->minute < 0 || d->minute > 59) refuse("minute", d->minute, "0 to 59");
    }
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
