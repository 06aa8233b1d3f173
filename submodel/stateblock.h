#pragma once
// A sub-model's block of the plain-text state file, written at the end of a run.
#include <cstddef>
#include <cstdio>
#include <string>

#include "framework/dates.h"
#include "framework/signals.h"
#include "submodel/flowtimezonerecord.h"

class diagnostics_stream;

namespace teval {

class RangeTable;

// Writes the block's text to path ("a" appends it after the blocks written before, "w" starts the
// file), SIGINT ignored meanwhile. Failures: open 15, write 18, close 16, each with its FATAL entry.
void WriteStateBlockText(diagnostics_stream* ds, const std::string& path, bool append, const std::string& text);

// The same for a block built piece by piece: its text goes to the file whenever it passes a bound, so
// that a block of any size (the channels' sub-intervals make it gigabytes) holds no more than that in
// memory. Opened at construction, written out by Close (failures as WriteStateBlockText's); a writer
// destroyed unclosed (on a failure before) closes the file unchecked.
class StateBlockWriter {
public:
    StateBlockWriter(diagnostics_stream* ds, const std::string& path, bool append);
    ~StateBlockWriter();
    StateBlockWriter(const StateBlockWriter&) = delete;
    StateBlockWriter& operator=(const StateBlockWriter&) = delete;

    // The text not yet written: the block appends to it and calls Pass now and then.
    std::string& Text();
    // Writes the text held once it passes the bound.
    void Pass();
    // Writes text at once, after what was written before (the text held is not written by it).
    void Write(const std::string& text);
    void Close();

private:
    void WriteHeld();
    SigintGuard quiet_;  // from the opening to the closing
    diagnostics_stream* ds_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string text_;
};

// Where a damaged value of a block stands, for its reader's messages: "\nin the block [name] of the
// storage content file <path>, line <n>", n the line of position pos of the file's text.
std::string StateBlockPlace(const std::string& block, const std::string& path, const std::string& text,
                            std::size_t pos);

// Why a state file's text lacks the block of a sub-model, for the message of its reader (block
// "unsatzon_model" or "soil_model"): the file holds the other soil model's block (it was written by
// the other program), or it ends in or after the block before (it is cut short); "" when neither.
std::string MissingBlockReason(const std::string& block, const std::string& text);

// The flows a block carries as a run can leave them behind: finite, not below kLowestStoredFlow (the
// model's own rounding may write a flow a little below 0, which a restart takes as written), and not
// above a bound that no real basin reaches: kHighestStoredRunoff for the runoff of a subbasin or a
// glacier (mm per step over its area: ten metres of water in one step), kHighestStoredDischarge for
// the water of a channel (m3/s; its depth in mm per step refers to the channel's area, which may be
// small): some thirty times the largest flood a river carries.
constexpr double kLowestStoredFlow = -1e-6;
constexpr double kHighestStoredRunoff = 1e4;
constexpr double kHighestStoredDischarge = 1e7;

// The water a flow-time zone record carries on to the outlet, mm per step: its runoff per weight (the
// sum itself in a record without weight).
inline double QueuedFlow(const FlowTimeZoneRecord& r) { return r.RelCellSum != 0 ? r.sx / r.RelCellSum : r.sx; }

// What a state file's blocks hold is the state after one step of a run of one time step. The line
// after the blocks records both, so that a run that takes the state back can tell whether it continues
// the run that wrote it. No block reader reaches the line: each stops at the end of its own block.
struct StateDate {
    ModelDate last;          // the date of the last step the run closed
    double stepMinutes = 0;  // the run's time step
};

// A line of a state file in a message: in quotes, cut where it is long.
std::string QuotedStateLine(const std::string& line);

// Whether a line holds the date line's label.
bool HoldsStateDateLabel(const std::string& line);

// "2020 1 2 7 0 60 (date of the last step: ...; time step in minutes)" and its line end.
std::string StateDateLine(const StateDate& d);

// Appends the date line to the state file at path, after the blocks a run wrote there (failures as
// WriteStateBlockText's). Nothing when the date is none (a run without steps) or the step unknown.
void AppendStateDate(diagnostics_stream* ds, const std::string& path, const ModelDate& last, double stepMinutes);

// The declarations of the line's numbers.
const RangeTable& StateDateRange();

// The date line of a state file's text into d: the file's last line that is not blank; false when
// that line is none (a file written before the line was). A line with a number that cannot be read,
// is outside its range or makes no calendar date is code 71 naming the file, the line and the item.
bool FindStateDate(diagnostics_stream* ds, const std::string& path, const std::string& text, StateDate& d);

// The land-use parameters a run holds at its end are those its last daily refresh filled for the day
// that ended then: a run that continues the state holds, at its first step, those of the day before
// that step's day. Where a run holds another day's (one that ended before the end of its first day
// holds those of its start day), the state file says which in a line before the date line.
ModelDate LanduseDayBefore(const ModelDate& step);
// The land-use line of a run whose last step was `last`, of stepMinutes, and that holds the parameters
// of the day held: "2020 1 1 (land use: ...)" and its line end; "" where a run that continues it takes
// the day before its first step's, and where the date line is none (see AppendStateDate).
std::string LanduseStateLine(const ModelDate& last, double stepMinutes, const ModelDate& held);
// The land-use line of a state file's text into day (its year, month and day); false without one. A
// number that cannot be read, is outside its range or makes no calendar date is code 71 naming the
// file, the line and the item; so is, with the state of the file's date line, a day whose parameters
// the run that wrote the state cannot hold (see LanduseDayNotHeld), its steps ending stepEndMinutes
// after their stamps.
bool FindLanduseDay(diagnostics_stream* ds, const std::string& path, const std::string& text, ModelDate& day,
                    const StateDate* state = nullptr, double stepEndMinutes = 0);
// Why a run that ended with the step state.last, of state.stepMinutes, its steps ending stepEndMinutes
// after their stamps, cannot hold the land-use parameters of day at its end; "" where it can. It holds
// those its last refresh filled, at the last step that ended at midnight, or, where it started after
// that step, those of its start day (a run that continued a state holds what the unbroken run holds).
std::string LanduseDayNotHeld(const StateDate& state, double stepEndMinutes, const ModelDate& day);
// The declarations of the line's numbers.
const RangeTable& LanduseDayRange();

// The labels of the routing block's lines of the water a reach owes and of the water on its way to an
// internal inflow fed from a description routed after the inflow's, which follow its descriptions.
constexpr const char* kOwedWaterLabel = "(water owed by reach ";
constexpr const char* kOnWayWaterLabel = "(water on its way to inflow ";

// After every reader took its part of the state file at path: the lines between the blocks and the
// date line are the irrigation part and the land-use line, whose readers judge them; any other line
// there (a line of another part moved there, one that lost its label) is read by no one and is code
// 71 naming the file and the line. A file without the date line is left to StateDateCheck's WARNING,
// one that cannot be read to the block readers.
void CheckLinesAfterBlocks(diagnostics_stream* ds, const std::string& path);

// A run's check of the state file it takes back against the file's date line.
class StateDateCheck {
public:
    // Before the first block is read, with the date of the run's first step and its time step: one
    // WARNING naming both dates when the run does not start at the step after the state's last or
    // steps otherwise. The state is taken all the same (a spin-up state serves another period). A file
    // that cannot be read, or one without the line, is left to the block readers; one whose last line
    // is no date line but which holds a line no block reads (a date line elsewhere, text after the
    // blocks) gets one WARNING naming that line. Every process calls it: process 0 tells the
    // WARNINGs of the others whose state differs from its own, and names those of another date or
    // step.
    // stepEndMinutes: how long after its stamp a step of this run ends (min_to_int_end), which tells
    // the days whose land-use parameters the state's run can hold.
    void Check(diagnostics_stream* ds, const std::string& path, const ModelDate& start, double stepMinutes,
               double stepEndMinutes);
    // After a block refused the file (code 71 or 72): when the state is one of another time step, one
    // more FATAL naming its step and date, so that the refusal says why.
    void ExplainRefusal(diagnostics_stream* ds, int code) const;
    // After Check: the day whose land-use parameters the run that wrote the state held at its end,
    // when this run continues that state (it starts at the step after the state's, of its time
    // step); null for a run that does not.
    const ModelDate* LanduseDay() const { return continues_ ? &landuseDay_ : nullptr; }

private:
    // The WARNING for a run that does not continue the state found, "" for one that does.
    std::string StartWarning(const ModelDate& start, double stepMinutes) const;

    std::string path_;
    bool found_ = false;
    StateDate state_;
    double runStep_ = 0;
    bool continues_ = false;
    ModelDate landuseDay_;
};

}  // namespace teval
