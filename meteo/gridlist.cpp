/*
 * Walks a text list of dated rows that each name a grid file. FindGridListStart searches with a
 * file of its own, while the later reads share the file, line source and row ahead in
 * GridListState. ReadRow parses a row without moving f.NextRead or f.Date; ReadGridListRow takes
 * the row over, from Ahead if a look ahead has already read it, and only then moves both. Asking
 * whether a row follows therefore never uses one up.
 */
#include "meteo/gridlist.h"

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridregistry.h"

namespace teval::meteo {

namespace {

// The grid file name of a row (behind date and extra columns).
std::string RowGridName(LineCursor& c, const StationFile& f, const ReaderContext& ctx, int64_t line) {
    std::string_view tok = c.Token();
    if (tok.empty())
        ThrowFatal(ctx.Messages, "\nno grid file name in line " + std::to_string(line) + " of " + f.FileName, 49);
    if (tok.size() > kPathLimit)
        ThrowFatal(ctx.Messages,
                   "\ngrid file name of more than " + std::to_string(kPathLimit) + " characters in line " +
                       std::to_string(line) + " of " + f.FileName,
                   49);
    // Copied because the token is only a view of the line's text, which the next read may
    // overwrite.
    return std::string(tok);
}

}  // namespace

void GridListState::Open(const StationFile& f, const ReaderContext& ctx) {
    if (!File.Open(f.FileName)) ThrowFatal(ctx.Messages, "\nerror opening file " + f.FileName, 49);
    Source = std::make_unique<LineSource>(File, f.NextRead, ctx.Messages);
}

void GridListState::Close(const ReaderContext& ctx) {
    // A row read ahead but not yet taken is not lost: f.NextRead still points at its start, so a
    // reopened list reads it again.
    Ahead.reset();
    Source.reset();
    if (!File.IsOpen()) return;
    std::string path = File.Path();
    if (!File.Close()) ThrowFatal(ctx.Messages, "error closing " + path, 50);
}

void FindGridListStart(StationFile& f, const ModelDate& start, std::string& currentName, const ReaderContext& ctx) {
    LogStartSearch(ctx, start, f.FileName);
    InputFile in;
    if (!in.Open(f.FileName)) ThrowFatal(ctx.Messages, "\nerror opening file " + f.FileName, 49);
    bool found = false;
    {
        LineSource src(in, FilePosition{}, ctx.Messages);
        found = SearchStartRow(f, start, ctx, src,
                               [&](LineCursor& c, int64_t line) { currentName = RowGridName(c, f, ctx, line); });
    }
    if (!found)
        ThrowFatal(ctx.Messages,
                   "\nfile " + f.FileName + " dosnt contain date " + DayMonthYear(start) + ", hour " +
                       std::to_string(start.hour) + "(feof)!",
                   51);
    if (ctx.Messages) *ctx.Messages << "[end-entry]";
    CloseChecked(in, ctx);
}

namespace {

GridListRow ReadRow(StationFile& f, GridListState& list, const ReaderContext& ctx) {
    GridListRow row;
    row.After = f.NextRead;
    std::string_view line;
    if (!list.Source->NextNonBlank(line)) return row;
    LineCursor c(line);
    const int64_t lineNumber = list.Source->LineStart().Line;
    RowDate r = ParseRowDate(c, f.MinuteColumn, row.Date);
    if (r == RowDate::Unreadable) ThrowUnreadableDate(ctx, f.FileName, lineNumber);
    row.After = list.Source->After();
    if (r == RowDate::End) return row;
    ModelDate& d = row.Date;
    // 85 becomes 1985. An end row has left by now, so its year 0 is not turned into 1900, and the
    // date check gets the full year.
    if (d.year < 100) d.year += 1900;
    CheckRowDate(f.Order, f.Warnings, d, ctx, f.FileName, "line " + std::to_string(lineNumber));
    SkipExtraColumns(c, f.AdditionalColumns, ctx, f.FileName, lineNumber);
    row.Name = RowGridName(c, f, ctx, lineNumber);
    row.Data = true;
    return row;
}

}  // namespace

bool ReadGridListRow(StationFile& f, GridListState& list, const ReaderContext& ctx) {
    GridListRow row = list.Ahead ? std::move(*list.Ahead) : ReadRow(f, list, ctx);
    // Moving from the optional leaves it engaged, so without the reset the next call would hand
    // out the emptied row again.
    list.Ahead.reset();
    f.NextRead = row.After;
    if (!row.Data) {
        f.Date = ModelDate{};
        return false;
    }
    f.Date = row.Date;
    list.CurrentName = std::move(row.Name);
    return true;
}

bool GridListRowFollows(StationFile& f, GridListState& list, const ReaderContext& ctx) {
    if (!list.IsOpen()) list.Open(f, ctx);
    // The end of the data is kept here as well, as a row with Data false, so asking again reads
    // nothing.
    if (!list.Ahead) list.Ahead = ReadRow(f, list, ctx);
    return list.Ahead->Data;
}

}  // namespace teval::meteo
