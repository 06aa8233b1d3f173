/*
 * Samples grid values at points into a line buffer and appends the lines to a tab-separated text
 * file. The constructor reads the entities, sizes the buffer and has process 0 create the file
 * with its head. RecordStep then fills one line per step: sub-step calls add up the fluxes, and
 * the closing call with k = 0 takes the other values and ends the line. Flush combines the
 * processes' buffers and lets process 0 write them. Since it sets the line count back to 0, it
 * belongs after a closing call, not between the calls of one step.
 */
#include "submodel/specialoutputfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "submodel/specialoutput.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "framework/zonalstatistic.h"

namespace {
constexpr double kMissing = -9999;

// Writes text to path with the mode; false when open, write or close fails.
bool WriteWhole(const std::string& path, const char* mode, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return false;
    // The file is closed even after a short write, and both results count: buffered data may reach
    // the disk only in fclose, so a full disk can show up there.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}
}  // namespace

SpecialOutputFile::SpecialOutputFile(SpecialOutputClass& owner, diagnostics_stream* ds, const std::string& block)
    : owner_(owner), msg_(ds) {
    GetKeyString(block, "header", header_);
    GetKeyString(block, "filename", fileName_);
    modelobject::MakeFullPath(owner.OutputDirectory, fileName_);
    // The limit applies to the completed path, not to the name as given in the block.
    if (fileName_.size() > kPathLimit)
        ThrowFatal(
            ds, "error in control file, section [special_output]: file name longer than 2400 characters; " + fileName_,
            errcode::ControlFile);

    // Blocks do not nest: the first extracted block runs from the file block's "{" to the first
    // entity's "}", the next ones from each entity's "{" to its "}".
    std::string rest = block;
    while (rest.find("entity") != std::string::npos) {
        const std::size_t open = rest.find('{');
        if (open == std::string::npos || rest.find('}', open) == std::string::npos)
            throw std::out_of_range("entity without a braced block");
        const std::string entity = ExtractBlock(rest);
        entities_.emplace_back(ds, entity, owner.ModelGeometry(), owner.DriverSubSteps(), owner.ControlPlace());
        SpecialOutputEntity& e = entities_.back();
        e.GridIndex = owner.FindGridIndex(e.ID, 1);
        if (e.GridIndex == 0 && owner.RoutingOnlyMode()) {
            // The name has to be copied before pop_back destroys the entity that e refers to.
            leftOut_.push_back(e.ID);
            entities_.pop_back();
            continue;
        }
        // Outside routing-only mode the entity stays, so its columns keep their place in the file.
        if (e.GridIndex == 0 && owner.OwnRank() == 0 && ds)
            *ds << "WARNING: special output: no grid or stack named \"" << e.ID << "\" is registered; its columns in "
                << fileName_ << " hold -9999"
                << "[end-entry]";
    }
    for (const SpecialOutputEntity& e : entities_) pointCount_ += e.PointCount();
    if (entities_.empty()) {
        capacity_ = kCapacityWithoutEntities;
    } else {
        // A line is charged 8 bytes per value slot plus 32: 3 points give 4 * 8 + 32 = 64 bytes,
        // and 2097152 / 64 = 32768 lines. However many points there are, at least one line fits.
        capacity_ = std::max(1L, kBufferBytes / ((static_cast<long>(pointCount_) + 1) * 8 + 32));
    }
    // the buffer's pages are touched line by line as the steps fill it, not all at the set-up
    dates_.reserve(static_cast<std::size_t>(capacity_));
    values_.reserve(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(pointCount_ + 1));
    // A block that names no entity at all still gets its file, with a head of date columns only.
    if (owner.OwnRank() == 0 && !LeftOutWhole()) WriteHead();
}

// The value columns are named twice, in the order in which RecordStep fills them: first by cell,
// column before row, then by map coordinates. The header text stands between the two lines, and an
// empty one leaves an empty line.
void SpecialOutputFile::WriteHead() {
    const bool minutes = owner_.MinuteColumn();
    std::string head = minutes ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
    for (const SpecialOutputEntity& e : entities_) {
        for (std::size_t i = 0; i < e.Columns.size(); ++i) {
            head += "\t" + e.Symbol;
            AppendFormatted(head, "/%d/%d", e.Columns[i], e.Rows[i]);
            if (e.HasLevels()) AppendFormatted(head, "/%d", e.Level[i]);
        }
    }
    head += "\n" + header_ + (minutes ? "\nYY\tMM\tDD\tHH\tmm" : "\nYY\tMM\tDD\tHH");
    for (const SpecialOutputEntity& e : entities_) {
        for (std::size_t i = 0; i < e.Xcoords.size(); ++i) {
            head += "\t" + e.Symbol;
            AppendFormatted(head, "/%g/%g", e.Xcoords[i], e.Ycoords[i]);
            if (e.HasLevels()) AppendFormatted(head, "/%d", e.Level[i]);
        }
    }
    head += "\n";
    teval::SigintGuard quiet;
    if (!WriteWhole(fileName_, "w", head))
        ThrowFatal(msg_,
                   "error opening file for special output of file\n" + fileName_ +
                       "\n-> check file name, disk space or user rights",
                   1007);
}

// Ownership of the cell is tested before any grid row is read. On false, value is left as it was;
// RecordStep relies on this and presets it to -9999.
bool SpecialOutputFile::Sample(const SpecialOutputEntity& e, std::size_t i, double& value) const {
    const int r = e.Rows[i], c = e.Columns[i];
    if (r < owner_.OwnFirstRow() || r > owner_.OwnLastRow() || c < 1 || c > e.geometry.ncols) return false;
    if (double** regions = owner_.Regions()) {
        if (!regions[r] || regions[r][c] != owner_.OwnRank()) return false;
    }
    if (e.GridIndex == 0 || !owner_.GetRegistry()) return false;
    const GridRegistryEntry& entry = (*owner_.GetRegistry())[e.GridIndex];
    if (entry.Stack && e.HasLevels()) {
        const int level = e.Level[i];
        // Level 0 and level entry.Levels are both valid.
        if (level < 0 || level > entry.Levels || !entry.Stack[r] || !entry.Stack[r][c]) return false;
        value = entry.Stack[r][c][level];
        return true;
    }
    // a stack-only entry has no grid to read without a level
    if (!entry.Grid || !entry.Grid[r]) return false;
    value = entry.Grid[r][c];
    return true;
}

void SpecialOutputFile::RecordStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year, int flag,
                                   int k) {
    // Only the first call of a step starts a line, so the line carries the date of that call.
    if (lineOpen_) {
        ++lineCount_;
        if (dates_.size() < static_cast<std::size_t>(lineCount_)) {
            dates_.resize(static_cast<std::size_t>(lineCount_));
            values_.resize(Slot(lineCount_ + 1, 0));
        }
        dates_[static_cast<std::size_t>(lineCount_ - 1)] = LineDate{year, month, day, hour, minute};
        // After a flush the vectors keep their size and lines are reused, so older values must be
        // cleared here.
        std::fill_n(values_.begin() + static_cast<std::ptrdiff_t>(Slot(lineCount_, 0)), pointCount_ + 1, kMissing);
        lineOpen_ = false;
    }
    int column = 0;
    for (const SpecialOutputEntity& e : entities_) {
        if (!e.Flux && flag != 0) {
            // Skipped columns still count, otherwise the fluxes behind them would land in the
            // wrong slots.
            column += e.PointCount();
            continue;
        }
        for (std::size_t i = 0; i < e.Xcoords.size(); ++i) {
            double& slot = values_[Slot(lineCount_, ++column)];
            double value = kMissing;
            const bool valid = Sample(e, i, value);
            if (!e.Flux) {
                slot = valid ? value : kMissing;
            } else if (flag != 0) {
                // The first sub-step overwrites -9999 and later ones add: 0.2, 0.3 and 0.1 give
                // 0.6. At an invalid point -9999 itself is summed, to -29997 after three
                // sub-steps, and the closing call sets it back to -9999.
                slot = k <= 1 ? value : slot + value;
            } else if (!valid) {
                slot = kMissing;
            }
        }
    }
    if (k == 0) {
        // The test waits for the closing call because a flush in mid-step would write an
        // unfinished sum.
        if (lineCount_ >= capacity_) Flush();
        lineOpen_ = true;
    }
}

void SpecialOutputFile::Flush() {
    teval::SigintGuard quiet;
    const std::size_t used = static_cast<std::size_t>(lineCount_) * static_cast<std::size_t>(pointCount_ + 1);
    // each point's owner holds its value, every other process -9999
    teval::parallel::ReduceMaxDoubles(values_.data(), used, 0);
    if (owner_.OwnRank() == 0) {
        // This log entry stays open until the buffer figures are added below, so the error
        // branches end it before ThrowFatal writes its own.
        if (msg_) *msg_ << "write " << fileName_;
        const bool minutes = owner_.MinuteColumn();
        std::string text;
        text.reserve(static_cast<std::size_t>(lineCount_) * (static_cast<std::size_t>(pointCount_) * 12 + 24));
        for (long l = 1; l <= lineCount_; ++l) {
            const LineDate& d = dates_[static_cast<std::size_t>(l - 1)];
            AppendFormatted(text, "%lld\t%lld\t%lld\t%lld", static_cast<long long>(d.year),
                            static_cast<long long>(d.month), static_cast<long long>(d.day),
                            static_cast<long long>(d.hour));
            if (minutes) AppendFormatted(text, "\t%lld", static_cast<long long>(d.minute));
            for (int c = 1; c <= pointCount_; ++c) AppendFormatted(text, "\t%g", values_[Slot(l, c)]);
            text += "\n";
        }
        std::FILE* f = std::fopen(fileName_.c_str(), "a+");
        if (!f) {
            if (msg_) *msg_ << "[end-entry]";
            ThrowFatal(msg_, "\nerror opening file " + fileName_, 65);
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed) {
            if (msg_) *msg_ << "[end-entry]";
            ThrowFatal(msg_, "error writing file " + fileName_ + ": " + std::strerror(errno), errcode::WriteError);
        }
        // Counts four date numbers and the values at 8 bytes each: 3 points and 100 lines show as
        // 7 * 100 * 8 = 5600.
        if (msg_)
            *msg_ << " (" << (static_cast<long long>(pointCount_) + 4) * lineCount_ * 8 << " of " << kBufferBytes
                  << " buffer-bytes)"
                  << "[end-entry]";
    }
    // Reset on every process, not just process 0, so that the counts stay equal and the next full
    // buffer is reached at the same step everywhere.
    lineCount_ = 0;
}
