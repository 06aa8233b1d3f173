// The input files of a meteorological input and the model time they give.
#include "meteo/meteoint.h"

using teval::meteo::RegressionRecord;
using teval::meteo::RegressionSet;
using teval::meteo::StationFile;

// The index is zero-based. A negative one turns into a huge std::size_t, so at() throws
// std::out_of_range for it just as for one past the end.
void meteointerpol::AnalyseStationFile(int file) {
    teval::meteo::AnalyseStationHeader(StationFiles.at(static_cast<std::size_t>(file)), Context());
}

void meteointerpol::FindStartDate(int file) {
    teval::meteo::FindStationStart(StationFiles.at(static_cast<std::size_t>(file)), StartDate, Context());
}

void meteointerpol::ReadStationBlock(int file) {
    teval::meteo::ReadStationRecordBlock(StationFiles.at(static_cast<std::size_t>(file)), Context());
}

// One exhausted file is enough to finish the whole input, whatever the other station files still
// hold.
void meteointerpol::NextStationRecord(int file) {
    if (!teval::meteo::HandOutStationRecord(StationFiles.at(static_cast<std::size_t>(file)), EndDateKey, Context()))
        Finished = 1;
}

void meteointerpol::FindStartDateInRegressionFile(int) {
    // Parameters left over from earlier use are wiped first, so what the search does not fill
    // reads as missing.
    Regression.Parameters.SetAll(MissingValue());
    teval::meteo::FindRegressionStart(Regression, StartDate, CurrentDate, Context());
}

void meteointerpol::ReadRegressionBlock(int) { teval::meteo::ReadRegressionRecordBlock(Regression, Context()); }

void meteointerpol::NextRegressionRecord(int) {
    RegressionSet& set = Regression;
    // an input of method 3 ends with its station file
    if (Section.Method == 2 && DateKey(CurrentDate) >= EndDateKey) {
        // CurrentDate is still the date of the record handed out last. With hourly records and an
        // end at 11 h, the 11 h record is delivered normally and the call after it finishes the
        // input.
        Finished = 1;
        return;
    }
    if (Finished) return;
    // Cursor counts from 1 and BlockSize is the last valid position: with 100 records, cursor 100
    // is still served and 101 calls for a new block. The read must leave Cursor on a usable
    // record, because it is used as an index right after.
    if (set.Cursor > set.BlockSize) ReadRegressionBlock(1);
    const RegressionRecord& rec = set.Block[static_cast<std::size_t>(set.Cursor)];
    CurrentDate = rec.Date;
    // Regression records count to the hour only; the date comparison in ReadNextStep leaves
    // minutes out as well.
    CurrentDate.minute = 0;
    // A date of 0.0.0 marks the end of the data. CurrentDate already holds that zero date here,
    // while the parameters keep the values of the last real record.
    if (rec.Date.year == 0 && rec.Date.month == 0 && rec.Date.day == 0) {
        Finished = 1;
        return;
    }
    set.Parameters.Assign(rec.Values);
    // Converted only now, because the end mark above is tested on the year as stored in the
    // record.
    CurrentDate.year = teval::meteo::RegressionYear(CurrentDate.year);
    ++set.Cursor;
}

void meteointerpol::FindStartDateInGridList() {
    teval::meteo::FindGridListStart(StationFiles.at(0), StartDate, GridList.CurrentName, Context());
}

void meteointerpol::NextGridListEntry() {
    StationFile& f = StationFiles.at(0);
    const teval::meteo::ReaderContext ctx = Context();
    // f.Date belongs to the row read last, so a row at or past the end date is still delivered and
    // the next call closes the list.
    if (DateKey(f.Date) >= EndDateKey) {
        Finished = 1;
        GridList.Close(ctx);
        return;
    }
    if (Finished) return;
    if (!GridList.IsOpen()) GridList.Open(f, ctx);
    if (!teval::meteo::ReadGridListRow(f, GridList, ctx)) {  // the list ends before the end date
        Finished = 1;
        GridList.Close(ctx);
    }
    CurrentDate = f.Date;
}

// The arguments run from minute up to year, the reverse of the order SetEndDate takes.
void meteointerpol::GetDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month, int64_t& year) const {
    minute = CurrentDate.minute;
    hour = CurrentDate.hour;
    day = CurrentDate.day;
    month = CurrentDate.month;
    year = CurrentDate.year;
}

int meteointerpol::IsFinished() const { return Finished ? 1 : 0; }

void meteointerpol::SetEndToCurrentDate() {
    SetEndDate(CurrentDate.year, CurrentDate.month, CurrentDate.day, CurrentDate.hour, CurrentDate.minute);
}

// Tells whether some input runs out too early. The first such file is named, in the order station,
// regression, grid list; on false the argument stays untouched.
bool meteointerpol::DataEndBeforeEndDate(std::string& file) {
    if (Finished || DateKey(CurrentDate) >= EndDateKey) return false;
    const teval::meteo::ReaderContext ctx = Context();
    const int m = Section.Method;
    if (UsesStationFiles(m))
        for (int k = 0; k < StationFileCount; ++k) {
            StationFile& f = StationFiles[static_cast<std::size_t>(k)];
            if (!teval::meteo::StationRecordFollows(f, ctx)) {
                file = f.FileName;
                return true;
            }
        }
    if (UsesRegressionFile(m) && !teval::meteo::RegressionRecordFollows(Regression, ctx)) {
        file = Regression.FileName;
        return true;
    }
    if (UsesGridList(m) && !teval::meteo::GridListRowFollows(StationFiles.at(0), GridList, ctx)) {
        file = StationFiles[0].FileName;
        return true;
    }
    return false;
}

void meteointerpol::ReadNextStep() {
    if (Finished) return;
    const int m = Section.Method;
    if (UsesStationFiles(m)) {
        // The loop goes on after a file has set Finished; stopping there would leave the later
        // files on their previous date when the dates are compared below.
        for (int k = 0; k < StationFileCount; ++k) {
            NextStationRecord(k);
            if (k == 0) CurrentDate = StationFiles[0].Date;
        }
        bool agree = true;
        for (int k = 1; k < StationFileCount; ++k) {
            const ModelDate& d = StationFiles[static_cast<std::size_t>(k)].Date;
            agree = agree && teval::meteo::SameDate(d, CurrentDate);
        }
        if (!agree) {
            if (msg) {
                *msg << "FATAL: error reading date from stationfiles:"
                     << "[end-entry]";
                // every line of the report is fatal, so that it reaches the diagnostics file at any level
                for (int k = 0; k < StationFileCount; ++k) {
                    const StationFile& f = StationFiles[static_cast<std::size_t>(k)];
                    *msg << "FATAL: file " << f.FileName << ": YYYY=" << f.Date.year << ", MM=" << f.Date.month
                         << ", DD=" << f.Date.day << ", HH=" << f.Date.hour << " mm=" << f.Date.minute << "[end-entry]";
                }
                *msg << "[end-entry]";
            }
            // Thrown even without a message stream; only the report depends on msg.
            throw ModelError(73);
        }
    }
    if (UsesRegressionFile(m)) {
        // This must be a copy, since NextRegressionRecord overwrites CurrentDate and r below
        // refers to that same member.
        const ModelDate station = CurrentDate;
        NextRegressionRecord(1);
        // an input finished by its station file (or by the end of its regression data) reads nothing more
        const ModelDate& r = CurrentDate;
        // Without the Finished test, the end mark 0.0.0 would be compared with a real station date
        // such as 31.12.2020 and a normal end would be reported as an error.
        if (m == 3 && !Finished &&
            !(r.day == station.day && r.month == station.month && r.year == station.year && r.hour == station.hour)) {
            const std::string rule = "-----------------------------------------------------------------------------\n";
            if (msg)
                *msg << "FATAL: " << rule << "error in date column of " << ModuleName << " for IDW*Regress \n\n"
                     << "Date from station/regress file " << StationFiles[0].FileName << ":\n"
                     << station.day << "." << station.month << "." << station.year << " " << station.hour << " h\n\n"
                     << "but date from regres file " << Regression.FileName << ":\n"
                     << r.day << "." << r.month << "." << r.year << " " << r.hour << " h\n\n"
                     << rule << "[end-entry]";
            throw ModelError(52);
        }
    }
    if (UsesGridList(m)) NextGridListEntry();
}

void meteointerpol::Rewind() {
    // Cleared because ReadNextStep returns at once while it is set.
    Finished = 0;
    const int m = Section.Method;
    if (UsesStationFiles(m))
        for (int k = 0; k < StationFileCount; ++k)
            teval::meteo::RewindStationFile(StationFiles[static_cast<std::size_t>(k)], StartDate);
    if (UsesRegressionFile(m)) {
        Regression.NextRead = Regression.Restart;
        Regression.Order = teval::meteo::RowOrder{};  // the start record is read again
        // An empty block with the cursor at 1 (1 > 0) makes the next NextRegressionRecord read
        // from the restart position instead of serving old records.
        Regression.BlockSize = 0;
        Regression.Cursor = 1;
        // Method 2 tests CurrentDate against the end date before reading, so a date left from the
        // previous pass would finish the new one immediately.
        CurrentDate = StartDate;
    }
    if (UsesGridList(m)) {
        GridList.Close(Context());  // the next advance reopens it at the start row
        StationFile& f = StationFiles[0];
        f.NextRead = f.Restart;
        f.Order = teval::meteo::RowOrder{};
        // NextGridListEntry tests this date before it reads a row; left at the end date, it would
        // close the list again without delivering anything.
        f.Date = StartDate;
    }
}
