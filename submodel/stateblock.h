#pragma once
// A sub-model's block of the plain-text state file, written at the end of a run.
#include <cstddef>
#include <string>

#include "submodel/flowtimezonerecord.h"

class diagnostics_stream;

namespace teval {

// Writes the block's text to path ("a" appends it after the blocks written before, "w" starts the
// file), SIGINT ignored meanwhile. Failures: open 15, write 18, close 16, each with its FATAL entry.
void WriteStateBlockText(diagnostics_stream* ds, const std::string& path, bool append, const std::string& text);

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

}  // namespace teval
