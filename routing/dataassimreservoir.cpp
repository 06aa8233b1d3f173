/*
 * Sets the level of a lake from a dated list of observed levels. The constructor finds the
 * reservoir by its lake number, insists on a level-volume table, opens the list in one of two
 * layouts and moves to the first row at or after the model start. When a row is due, its level is
 * checked against the lake's limits, turned into a volume through the table and written to the
 * reservoir, after which the next row is read. Both layouts pass through ParseRow: set-up calls it
 * directly so that a bad first row is fatal, while ReadRow makes a later bad row end the list.
 */
#include "routing/dataassimreservoir.h"

#include <sstream>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/zonalstatistic.h"
#include "routing/dataassim.h"
#include "routing/reservoir.h"

namespace teval::dataassim {

// Positions count from 0: year 22 to 25, month 27 to 28, day 30 to 31, hour 33 to 34, value 39 to
// 48. On failure the row may be partly filled, so the caller must not use it.
bool ParseBafuRow(const std::string& line, BafuRow& row, std::string& why) {
    // With 40 characters the value column has at least one character, and no substr below can
    // start beyond the end of the line and throw.
    if (line.size() < 40) {
        why = "is too short for the columns of the bafu format (the value begins at character 39)";
        return false;
    }
    // The columns must hold exactly one word: "1 " is read as 1, while "1 2" is refused. In that
    // case fault keeps its initial value and the reason says "no number".
    auto field = [&](std::size_t from, std::size_t length, const char* name, int& out) {
        const std::vector<std::string> words = SplitWords(line.substr(from, length), " \t");
        // by the one rule for whole numbers
        WholeNumberFault fault = WholeNumberFault::NoNumber;
        if (words.size() == 1 && WholeNumberValue(words[0].c_str(), out, "", &fault) > 0) return true;
        why = std::string("holds no ") + (fault == WholeNumberFault::NoNumber ? "number" : "whole number") + " as the " +
              name + " in characters " + std::to_string(from) + " to " + std::to_string(from + length - 1);
        return false;
    };
    if (!field(22, 4, "year", row.year) || !field(27, 2, "month", row.month) || !field(30, 2, "day", row.day) ||
        !field(33, 2, "hour", row.hour))
        return false;
    // Only the first word within these ten characters counts, and a number running past character
    // 48 is cut there. A shorter line just yields fewer characters.
    const std::vector<std::string> value = SplitWords(line.substr(39, 10), " \t");
    if (value.empty() || !ParseDoubleWord(value[0], row.value)) {
        why = "holds no number as the value in characters 39 to 48";
        return false;
    }
    return true;
}

}  // namespace teval::dataassim

namespace da = teval::dataassim;

namespace {
constexpr int kListFile = 1200;
constexpr int kFirstRow = 1205;
constexpr int kReservoir = 1220;
}  // namespace

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(data_assimilation& owner,
                                                                       const std::string& ruleText,
                                                                       const ModelDate& start)
    : data_assimilation_entity(owner, "reservoir", start) {
    const da::DataAssimilationRanges& R = da::DataAssimilationRange();
    teval::RangeCheck check(msg_, owner.RulePlace(), R.Code());
    check.At("reservoir rule");
    std::string block;
    // Only the block is cut out here; a failure to do so is reported under the lake number's key.
    da::ReadKey(msg_, kind_, R.lakeId.Item(), [&] { block = da::RuleBlock(ruleText); });
    da::ReadNumberKey(msg_, kind_, block, R.lakeId, lakeId_, check);
    const std::string id = std::to_string(lakeId_);
    // The first reservoir with this code is taken and empty entries are passed over. The pointer
    // is kept for the run, so the reservoir must outlive the rule's use.
    for (SP_class* r : owner.Reservoirs())
        if (r && r->Code() == lakeId_) {
            reservoir_ = r;
            break;
        }
    const GridRegistry* registry = owner.GetRegistry();
    // Serves only the wording of the failure below: when channel routing is switched off, the
    // entry says so and tells what to change.
    const SwitchedOffSection* routing = registry ? registry->SwitchedOff("[routing_model]") : nullptr;
    if (!reservoir_)
        da::Fail(msg_,
                 "reservoir " + id + " as defined for data assimilation not found in the actual model configuration" +
                     (routing ? ": the reservoirs are those of the channel routing, and " + routing->Text() +
                                    da::RemoveRuleOrSwitchOn(kind_, routing->section)
                              : std::string()) +
                     da::kRule,
                 kReservoir);
    // without the lake model a reservoir has no level-volume table: every level would empty it
    if (!reservoir_->IsLake() || reservoir_->Table().Count() == 0) {
        const SwitchedOffSection* lakes = registry ? registry->SwitchedOff("[lake_model]") : nullptr;
        // The reason is picked in order: the lake section switched off, then no lake grid, then
        // the spin-up. The initial text remains only if none of these applies.
        std::string why = " (the lake model is switched off): its level cannot be set";
        if (lakes)
            why = ": its level is set through the lake's table, and " + lakes->Text() +
                  da::RemoveRuleOrSwitchOn(kind_, lakes->section);
        else if (!owner.FindGridIndex("lake_codes"))
            why = ": its level is set through the lake's table, and the lake model is off without a grid "
                  "\"lake_codes\":\nremove this reservoir rule from [data_assimilation] (or switch data "
                  "assimilation off), or give the lakes' cells in a grid \"lake_codes\"";
        else if (owner.SpinUp())
            why = ": its level is set through the lake's table, and the spin-up switches the lake model off";
        da::Fail(msg_,
                 "reservoir " + id + " as defined for data assimilation has no waterlevel-volume table" + why +
                     da::kRule,
                 kReservoir);
    }
    // From here on the range messages can name the lake, whose number was not known when the check
    // was set up.
    check.At("reservoir rule of lake " + id);
    da::ReadNumberKey(msg_, kind_, block, R.averageWaterTable, averageWaterTable_, check);
    std::string listName;
    da::ReadKey(msg_, kind_, "listfilename", [&] { GetKeyString(block, "listfilename", listName); });
    std::string options;
    if (da::OptionsBlock(block, options)) {
        da::ReadKey(msg_, kind_, "format", [&] { GetKeyString(options, "format", format_); });
        // The names are searched for as parts of the text, so a longer format text containing one
        // of them passes. If it contains both, the bafu layout is used.
        if (format_.find("teval") == std::string::npos && format_.find("bafu") == std::string::npos)
            da::Fail(msg_, "for reservoir " + id + ": format " + format_ + "not defined " + da::kRule, kReservoir);
        bafu_ = format_.find("bafu") != std::string::npos;
        da::ReadNumberKey(msg_, kind_, options, R.skipRows, skipRows_, check);
    }
    if (!OpenList(listName))
        da::Fail(msg_,
                 "error opening input list file " + listName + " for reservoir-type data assimilation for reservoir " +
                     id + da::kRule,
                 kListFile);
    if (bafu_) {
        std::getline(list_, headerName_);
        SkipLines(2);
        // Counts the line taken directly by getline above, so that line numbers in later messages
        // agree with the file.
        ++lineNumber_;
    } else {
        ReadStationHeader();
    }
    // the first row must give a date: a list that cannot is no list of this format
    std::string line, why;
    // ReadRow is avoided here because it would turn a bad first row into a mere end of the list.
    // An empty list fails in the same way, and on success the row is ready for the first step.
    if (!NextLine(line) || !ParseRow(line, why))
        da::Fail(msg_,
                 "error reading datetime format in " + listName + " for reservoir-type data assimilation for reservoir " +
                     id + da::kRule,
                 kFirstRow);
    SkipRowsBeforeStart(true);
}

bool data_assimilation_reservoir_entity::ReadRow() {
    std::string line, why;
    if (!NextLine(line)) {
        exhausted_ = true;
        return false;
    }
    if (ParseRow(line, why)) return true;
    // The list ends at the first bad row; later rows are not tried.
    EndList(why);
    return false;
}

// The level and the row time change only if the whole row is accepted, whereas row_ takes the text
// even of a refused line.
bool data_assimilation_reservoir_entity::ParseRow(const std::string& line, std::string& why) {
    row_ = line;
    int f[4] = {0, 0, 0, 0};
    double v = 0;
    if (bafu_) {
        da::BafuRow b;
        if (!da::ParseBafuRow(line, b, why)) return false;
        f[0] = b.year;
        f[1] = b.month;
        f[2] = b.day;
        f[3] = b.hour;
        v = b.value;
    } else {
        std::istringstream in(line);
        std::vector<std::string> w;
        // Words after the fifth are ignored, so a row may carry trailing remarks.
        for (std::string s; w.size() < 5 && in >> s;) w.push_back(s);
        if (w.size() < 5) {
            why = "holds no row \"year month day hour level\"";
            return false;
        }
        for (int i = 0; i < 4; ++i)
            if (!da::DateField(w[static_cast<std::size_t>(i)], f[i], why)) return false;
        if (!ParseDoubleWord(w[4], v)) {
            why = "holds the level \"" + w[4] + "\", which is no number";
            return false;
        }
    }
    // Comes after the level has been parsed, so a row with an unreadable level does not move the
    // row time.
    if (!SetRowTime(f[0], f[1], f[2], f[3])) {
        why = "holds no calendar date";
        return false;
    }
    value_ = v;
    return true;
}

bool data_assimilation_reservoir_entity::Assimilate(int minute, int hour, int day, int month, int year) {
    (void)minute;
    if (!Due(TimeOf(year, month, day, hour))) return false;
    // A level at or below the nodata value marks a gap: the row is used up without a message and
    // the lake keeps its state.
    bool set = value_ > owner_.nodata;
    // a level outside the lake's table would empty it below its bottom or create water above its shore
    const double bottom = reservoir_->Table().level.back(), highest = reservoir_->HighestOutsideLevel();
    if (set && (value_ < bottom || value_ > highest)) {
        set = false;
        std::string text;
        // The date and line number still belong to the refused row, so the message must be built
        // before the next row is read.
        AppendFormatted(
            text,
            "WARNING: data assimilation (reservoir rule): the observed level %g m a.s.l. of lake %d in line "
            "%lld of the list file %s (%04d-%02d-%02d %02d h) lies ",
            value_, lakeId_, static_cast<long long>(lineNumber_), listFileName_.c_str(), rowYear_, rowMonth_, rowDay_,
            rowHour_);
        if (value_ < bottom)
            AppendFormatted(text, "below the lake's bottom, %g m a.s.l.", bottom);
        else
            AppendFormatted(text, "above %g m a.s.l., 0.5 m above the level at which the lake spills", highest);
        if (msg_) *msg_ << text << "; the row is skipped[end-entry]";
    }
    if (set) {
        // Volume and level are written together so that they describe the same state of the lake.
        // SetLakeLevel is handed the volume, not the level.
        const double volume = reservoir_->VolumeFromLevel(value_);
        reservoir_->SetLakeLevel(volume);
        reservoir_->SetVolume(volume);
        reservoir_->SetLevel(value_);
    }
    // Lines are dropped after each due row, whether or not its level was set. With skiprows 5 in
    // an hourly list without blank lines, the row of 00 h is followed by that of 06 h.
    SkipLines(skipRows_);
    ReadRow();
    // Reports whether this step changed the lake; that the list may just have ended does not
    // affect it.
    return set;
}
