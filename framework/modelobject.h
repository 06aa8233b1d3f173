#pragma once
// Base of every model object: grid geometry and model dates, the link to the grid registry,
// control-file access, grid and stack file input and output, single-grid statistics, the plain
// log and the fields of the distributed build's row exchange.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/dates.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridregistry.h"
#include "framework/halo.h"
#include "framework/memory_handling.h"
#include "framework/parallel.h"
#include "framework/zonerecord.h"
#include "framework/netcdfgrid.h"
#include "framework/valuerange.h"

struct HruRecord;

// Row extents: per grid row the first and last column with a valid zone code ((0, -1) for none).
struct RowExtent {
    int first = 0;
    int last = -1;
};

// "<grid> is made by [<section>], which is switched off (<how>)": the start of a message about a grid
// that a sub-model switched off would make.
std::string SwitchedOffMaker(const SwitchedOffSection& maker, const std::string& grid);
// The same with what to change: switch the section on, read the grid in as a standard grid, or switch
// off what needs it in needer (a sub-model).
std::string SwitchedOffMakerAdvice(const SwitchedOffSection& maker, const std::string& grid,
                                   const std::string& needer);

class modelobject : public memory_handling {
public:
    // Auxiliary objects that never read a control file.
    modelobject();
    modelobject(diagnostics_stream* ds, const std::string& controlFileName, int unused, char writeAscii,
                char writeDouble, char writeNetcdf, const std::string& inputDirectory,
                const std::string& outputDirectory, const std::vector<int64_t>* processCellCounts,
                const std::vector<HaloDescriptor>* haloSend, const std::vector<HaloDescriptor>* haloReceive,
                int hruSwitch, const std::vector<HruRecord>* hruData);
    ~modelobject() override;

    // ---- plain log, dates, intervals -------------------------------------------------------
    // On process 0 appends ctime() + ": " + text to "modell_0.log" in the working directory.
    virtual void WriteLogLine(const std::string& text);
    virtual void SetEndDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute);
    virtual void SetMessageInterval(int n) { MessageInterval = n; }
    virtual int GetMessageInterval() const { return MessageInterval; }
    virtual double GetIntervalEndShift() const { return IntervalEndShift; }
    void SetCurrentDate(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);

    // ---- grid registry ------------------------------------------------------------------------
    void SetRegistry(GridRegistry* registry) { Registry = registry; }
    GridRegistry* GetRegistry() const { return Registry; }
    // Index 1..999 of the grid of that name, 0 when there is none. With stackFlag 0 the search
    // ends at the first stack-only entry.
    virtual int FindGridIndex(const std::string& name, int stackFlag = 0);
    // As FindGridIndex, but a missing grid is fatal (33) and names the module that needed it.
    virtual int GetGridIndex(const std::string& name);
    virtual int GetGridIndexOf3(const std::string& a, const std::string& b, const std::string& c);
    virtual int GetGridIndexOf4(const std::string& a, const std::string& b, const std::string& c,
                                const std::string& d);
    // First free entry (never filled, or released); 1000 when the registry is full.
    int FindFreeGridIndex() const;
    virtual void RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack, int levels,
                              const std::string& gridName, int writeCode, int64_t statFirstRow, int64_t statLastRow);
    virtual void ReleaseGridEntry(int index);
    // A grid the model takes as it is (a conductance, a thickness ...), checked at set-up: over this
    // process's rows, the cells where `checked` holds and the grid holds data (above nodata) that is not
    // above 0 (`positive`) or is below 0. The first of them in row order over all processes and their
    // count end the run with code 17: "error in control file, " section " grid \"name\" (file) at row r,
    // column c: " value " " rule "; n cells of the basin". Every process must call it.
    void CheckGridValues(const std::string& section, const std::string& name, double** grid, bool positive,
                         const std::string& rule, const std::function<bool(int, int)>& checked);
    // The same for a parameter grid with its declaration: the first cell outside the range and their
    // count end the run with code 17 (or the declaration's own), naming section, grid, file, cell, value
    // and range; cells outside the range a basin holds give one WARNING with the first and the count.
    void CheckGridRange(const std::string& section, const std::string& name, double** grid,
                        const teval::ValueRange& range, const std::function<bool(int, int)>& checked);
    // "grid \"name\" (file) at row r, column c"
    std::string GridPlace(const std::string& name, int row, int col);
    // The first cell (in row order over all processes) where `checked` holds, the grid holds data (above
    // nodata) and `bad` holds for its value; count 0 when there is none. Every process must call it.
    struct GridFinding {
        long long count = 0;
        int row = 0, col = 0;
        double value = 0;
    };
    GridFinding FindInGrid(double** grid, const std::function<bool(int, int)>& checked,
                           const std::function<bool(double)>& bad) const;

    // ---- failures ---------------------------------------------------------------------------------
    [[noreturn]] virtual void ThrowControlFileError(const std::string& a, const std::string& b);
    [[noreturn]] virtual void ThrowWriteError(const std::string& file, int code);
    [[noreturn]] virtual void ThrowReadError(const std::string& file, int code);
    // A value of the control file that the model cannot use (it would create or destroy water):
    // "FATAL: error in control file, " section " " item ": " value " " rule, code 17.
    [[noreturn]] void ThrowBadValue(const std::string& section, const std::string& item, double value,
                                    const std::string& rule);

    // A number with text glued to it at `at` in the section being read: ThrowGluedNumber naming
    // item, the word there and SectionReading.
    [[noreturn]] void ThrowGluedValue(const std::string& item, const char* at);

    // ---- control file -------------------------------------------------------------------------
    // Opens ControlFileName for reading (code 28 and a FATAL entry when it cannot be opened).
    void OpenControlFile();
    // Closes it (code 11 when closing fails).
    void CloseControlFile();
    virtual bool FindSection(const std::string& section, int fatal);
    // The very next character, white space not skipped (like "%c"): the first column of the line.
    virtual int ReadValue(char& target, const std::string& label);
    // A token of at most maxLength characters; a longer one is a control-file error (17).
    virtual int ReadValue(std::string& target, const std::string& label, std::size_t maxLength = kPathLimit);
    // Numbers of the control file, each with its declaration (framework/valuerange.h), so that no number
    // is read without its range: one value at
    // the current position (line ends skipped), the rest of its line dropped. A value outside its range
    // is refused (FATAL naming section, line, item, value and range; code 17 or the declaration's own),
    // one outside the range a basin holds is taken with one WARNING per item; a value that is present
    // but is no number of the kind is code 17 naming section, line, item and the text read. A whole
    // number is read by the one rule (WholeNumberValue: "10", "+10", "10.0" and "1e1" are 10).
    int ReadValue(double& target, const teval::ValueRange& range);
    int ReadValue(int& target, const teval::ValueRange& range);
    // As ReadValue for the method of a part that has no off value: a 0, written to switch the part
    // off, is refused with how to switch it off (howOff) behind the range.
    int ReadMethodWithoutOff(int& target, const teval::ValueRange& range, const std::string& howOff);
    int ReadValue(int64_t& target, const teval::ValueRange& range);
    // Two values, possibly on two lines.
    int ReadTwoValues(double& a, double& b, const teval::ValueRange& ra, const teval::ValueRange& rb);
    int ReadTwoValues(int& a, int& b, const teval::ValueRange& ra, const teval::ValueRange& rb);
    // A name and a code ("%s%d").
    int ReadTwoValues(std::string& a, int& b, const std::string& labelA, const teval::ValueRange& rb,
                      std::size_t maxLength = kPathLimit);
    // A number of the control file read otherwise (a row of several values, a "key = value" text):
    // refused or warned as ReadValue does, at the line read last.
    double TakeValue(double v, const teval::ValueRange& range);
    int TakeValue(int v, const teval::ValueRange& range);
    // A whole number written as the word at `at` in such a text (white space in front skipped; it ends at
    // white space, the text's end or one of followers), read by the one rule into the integer that holds it
    // and taken as TakeValue does; any other word is refused with the one message naming the place and the
    // item (RangeCheck::NotWhole). Returns the characters used.
    std::size_t TakeWholeAt(const char* at, const teval::ValueRange& range, int& target, const char* followers = ";");
    std::size_t TakeWholeAt(const char* at, const teval::ValueRange& range, int64_t& target,
                            const char* followers = ";");
    // Two values of the section that must hold their relation (a minimum not above its maximum).
    void RelateValues(const teval::ValueRelation& relation, double left, double right);
    // "line 57 of example.ctl" for the line read last (the line of the file the user wrote).
    std::string ControlLineText() const;
    // "control file, section [snow_model], line 57 of example.ctl": where the value read last stands.
    std::string ControlPlace() const;
    // A value that is present but cannot be taken as a number: code 17 naming item, text and place.
    [[noreturn]] void ThrowUnreadableValue(const std::string& item, const std::string& text);
    [[noreturn]] void ThrowUnreadableValue(const teval::ValueRange& range, const std::string& text);

    // Two names, possibly on two lines; a failure ends without the "Next line" entries.
    virtual int ReadTwoValues(std::string& a, std::string& b, const std::string& label,
                              std::size_t maxLength = kPathLimit);
    // Runs action; a failure closes the control file before it goes on.
    template <typename Action>
    void ClosingControlFileOnFailure(Action&& action) {
        try {
            action();
        } catch (...) {
            ControlFile.Close();
            throw;
        }
    }
    // The next whole line of the control file (for "key = value" sections); false at its end.
    bool ReadControlLine(std::string& line);
    // Called right behind the last entry of a counted list (framework/controlfile.h) whose section ends
    // with it: lines up to the next section that read as entries give one WARNING naming the first, the
    // count and the count that reads them. The place in the file is kept.
    void WarnEntriesPastCount(const CountedList& list, int count);
    // The same for a list followed by further values of its section (readInstead names the first,
    // valuesAfter how many lines they take): the lines right behind the list that read as entries.
    void WarnEntriesPastCount(const CountedList& list, int count, const std::string& readInstead, int valuesAfter);
    // Called where entry `entry` of a counted list should begin: when its section ends there instead
    // (the next non-blank text begins a section, or the file ends), the run ends with code 17 naming the
    // section, the count and the entries the section lists. The reader's place is kept.
    void RequireListEntry(const CountedList& list, int count, int entry);
    // The same for a reader of whole lines: line is the non-blank line it read where the entry should
    // stand, null at the end of the file.
    void RequireListEntry(const CountedList& list, int count, int entry, const std::string* line);
    // Prefixes a relative path with the directory; "~" at the start means $HOME.
    static void MakeFullPath(const std::string& directory, std::string& path);

    // ---- single-grid statistics -----------------------------------------------------------
    virtual void ResetStatistics(double nodataValue);
    virtual void AddToStatistics(double x, double w);
    virtual void GetStatistics(double& count, double& min, double& max, double& sum, double& mean, double& stddev);

    // ---- grid and stack files ------------------------------------------------------------
    // Formats are recognised by content (framework/gridformat.h). Relative names are completed with
    // InputDirectory (readers) or OutputDirectory (writers). SIGINT is ignored while a file is read or
    // written; its disposition on entry is restored on every exit.

    // Reads a stack of the model geometry into a newly allocated stack (rows 1..nrows, levels 0..L)
    // and returns L. The stack held before is not freed: its owner releases it. On failure the caller's
    // pointer is left as it was and nothing stays allocated. A binary stack's -9999 cells take the
    // model's nodata value.
    virtual int ReadStackFile(const std::string& fileName, double***& stack, int readOnProcess0);
    // Reads a grid file of any input format into a grid of the model geometry. Grids of another geometry
    // are resampled (a cell without valid source cells becomes nodata); a grid of the model geometry with
    // another nodata value has those cells set to the model's nodata. fillMode 1: holes inside the zone grid (registry entry 1) take the first valid
    // value found around them (neighbourFilling set) or defaultValue; fillMode 2: defaultValue.
    // With allocate set, grid receives a new grid (only on success); the one held before is not freed.
    // keepWholeGrid, localReading and haloRows steer the distributed build: process 0 keeps the whole grid,
    // the others their row window with haloRows halo rows (a local read of the whole grid stays local). GIF images are placed by the
    // input geo-reference (0 values become 255000, -160000, 1000 and are kept) and converted with
    // GifMapping; a netCDF variable ("file<variable>step") is placed by the geo-reference as cell
    // centres, or, without one (9999 or a cell size of 0 or less), must have the model's size.
    virtual void ReadGridFile(const std::string& fileName, double**& grid, int fillMode, int allocate, int log,
                              double defaultValue, int neighbourFilling, int keepWholeGrid, int localReading,
                              int haloRows);
    // Writes levels 0..levels of every cell: netCDF (one time slice per level), ASCII or binary (double or
    // single precision); with several processes a binary stack is written by all of them at once
    // (WriteStackCollective).
    virtual void WriteStackFile(const std::string& fileName, double*** stack, int levels, char ascii,
                                char doublePrecision, char netcdf);
    // Writes the grid; a null row is written as nodata. Binary grids carry the statistics of their
    // cells (weighted by RelCellArea) in header values 7..12, and nodata -9999 in header value 6. netCDF
    // output appends the grid as the next time slice of the variable in path + ".nc".
    virtual void WriteGridFile(const std::string& fileName, double** grid, char ascii, char doublePrecision,
                               char netcdf);
    // As WriteGridFile, after setting every cell outside its row's RowExtents window to nodata in the
    // given grid itself.
    virtual void WriteGridFileInDomain(const std::string& fileName, double** grid, char ascii,
                                       char doublePrecision, char netcdf);

protected:
    // A file name completed with the directory; longer than 2400 characters is a control-file error.
    std::string CompleteGridPath(const std::string& fileName, const std::string& directory);
    // The zone grid (registry entry 1), null when there is none.
    double** ZoneGrid() const;
    // Hole filling of a grid just read (whole grid on this process); fileNodata is header value 6.
    void FillGridHoles(double** grid, const std::string& path, double fileNodata, int fillMode, int log,
                       double defaultValue, int neighbourFilling);
    // The whole grid read on this process (every process count).
    void ReadGridWhole(const std::string& fileName, double**& grid, int fillMode, int allocate, int log,
                       double defaultValue, int neighbourFilling);
    // Process 0 reads the whole grid; every other process receives the rows of its window (own rows and
    // haloRows halo rows when allocating, else the rows the caller's grid holds).
    void ReadGridDistributed(const std::string& fileName, double**& grid, int fillMode, int allocate, int log,
                             double defaultValue, int neighbourFilling, int haloRows);
    // GIF images and netCDF variables: read on this process into a grid of the model geometry (a
    // source placed exactly on the model grid is copied, any other resampled), then holes filled.
    // spec is the completed name with its "<variable>step" part, path the file; gifBytes the content of
    // a GIF file, read where its format was recognised.
    void ReadGridImage(bool gif, const std::string& spec, const std::string& path, double**& grid, int fillMode,
                       int allocate, int log, double defaultValue, int neighbourFilling,
                       const std::vector<uint8_t>& gifBytes);
    // Source rows 1..rows, columns 1..cols with lower-left corner (x, y) and cell size cs onto the model
    // grid: copied when the geometries agree, else resampled; -9999 or less marks missing source cells,
    // and where the input reference grid is -9999 or less the target takes its value.
    void PlaceOnModelGrid(double** source, int rows, int cols, double x, double y, double cs, double** target);
    void WriteNetCdfGrid(const std::string& path, double** grid, bool doublePrecision);
    void WriteNetCdfStack(const std::string& path, double*** stack, int levels, bool doublePrecision);
    // Latitude and longitude arrays of registry entry 1 for the netCDF writer (empty when absent).
    void SetNetCdfCoordinates(std::vector<double>& lat, std::vector<double>& lon);
    // Sets the cells of row r outside its RowExtents window to nodata.
    void CutRowToDomain(double* row, int r);
    void WriteGridFileAs(const std::string& fileName, double** grid, char ascii, char doublePrecision, char netcdf,
                         bool inDomain);
    void WriteAsciiGrid(const std::string& path, double** grid, bool inDomain);
    void WriteBinaryGrid(const std::string& path, double** grid, bool doublePrecision, bool inDomain);
    // GridHeader 1..6 from the model geometry with the nodata value of the file, 7..12 zero.
    void SetHeaderGeometry(double fileNodata);
    // Binary files hold -9999 for the model's nodata; a model nodata other than -9999 is said once.
    void NoteBinaryNodata();

public:
    // ---- registry grid output ------------------------------------------------------------
    // Writes the stack of registry entry index when its write code makes it due at the current model
    // date (units digit 1 and 2 every call, 3 at the end date, 4 and 5 at the end of a day); dated names
    // carry the date down to the hour.
    virtual void WriteStackEntry(int index);
    // One output call for registry entry index: accumulates its sum or mean, minimum, maximum and
    // vegetation-period grids with the values of this call (values at or below nodata + 1 are left out)
    // and writes the grid and the statistic grids that are due at the current model date. With ownCells
    // only this process's cells are counted; skipStatistics keeps the sum, mean and extreme grids
    // accumulating without writing them at this call.
    virtual void WriteGridEntry(int index, int ownCells, bool skipStatistics);

    // ---- row strips and halo exchange (distributed build) --------------------------------
    // "index" is a registry index; a null grid or stack stands for that entry's. With one process,
    // or without "MPIRegions" and "MPIHelper", the strip operations do nothing (copy forms: null).
    // A failing message is a FATAL entry naming the operation (code 103).
    virtual void MPIScatterGrid(int index, double** grid);
    virtual void MPIGatherGrid(int index, double** grid);
    // On process 0 a new full-size grid of every process's own cells (nodata outside the domain);
    // the caller frees it with FreeMatrix(grid, 1, nrows, 1, ncols, nrows). Null elsewhere.
    virtual double** MPIGatherGridCopy(int index, double** grid);
    virtual void MPIGatherStack(int index, double*** stack);
    // As MPIGatherGridCopy for a stack (levels 0..L); freed with Free3DMatrix(stack, 1, nrows).
    virtual double*** MPIGatherStackCopy(int index, double*** stack);
    // levels: the highest level L, used only when index <= 0 (0 there is an error, 1010).
    virtual void MPIScatterStack(int index, double*** stack, int levels);
    // Halo rows from the neighbouring processes (nothing for a negative index).
    virtual void ExchangeHalo(int index, double** grid);
    virtual void ExchangeHaloRows(int index, double** grid);
    // The split exchange: receives, then sends, then the wait; between the posts and the wait only
    // cells that are no halo cells may be touched.
    virtual void PostHaloReceives(int index, double** grid);
    virtual void PostHaloSends(int index, double** grid);
    virtual void WaitHaloExchange(int index);
    virtual void ExchangeStackHalo(int index, double*** stack);
    // Records 0..n summed onto process 0 (count and weighted sum; the weight sums only with the flag).
    virtual void MPIReduceZoneRecords(ZoneRecord* records, int n, int weightSumFlag);
    // Count, weighted sum and weight sum of records 0..n from process 0 to every process.
    virtual void MPIBroadcastZoneRecords(ZoneRecord* records, int n);
    // Selected cells (mask value above nodata) in row order; counts per process must be exact.
    virtual void MPIGatherRegionCells(int sourceIndex, int maskIndex, const int64_t* counts, double** target);
    virtual void MPIScatterRegionCells(int gridIndex, int maskIndex, const int64_t* counts);
    // The same exchanges through accessors, for values no registry grid holds whole on process 0 (a
    // level of a stack): get reads a cell where it is sent from, put writes it where it arrives; on
    // process 0 the gather also puts the cells it owns itself. Nothing with one process.
    void MPIGatherRegionValues(int maskIndex, const int64_t* counts, const std::function<double(int, int)>& get,
                               const std::function<void(int, int, double)>& put);
    void MPIScatterRegionValues(int maskIndex, const int64_t* counts, const std::function<double(int, int)>& get,
                                const std::function<void(int, int, double)>& put);

protected:
    // The "MPIRegions" and "MPIHelper" grids of this object, else of the registry; null without them.
    double** StripRegions();
    double** StripHelper();
    bool StripsActive();
    // Visits every run of this process's strips exchanged with process 0 (on process 0: every run of
    // every other process): transfer(peer, row, first column, length). stackMessages selects the
    // wording of the capacity failure.
    template <typename Transfer>
    void StripWalk(bool stackMessages, Transfer transfer);
    // A failed message: FATAL entry naming the operation, then the code.
    void CheckMessage(int rc, const std::string& operation, int code = errcode::NonCodeException);
    double** GridOf(int index, double** grid);
    double*** StackOf(int index, double*** stack);
    // The binary stack writer of several processes: each writes its stretch of cells (MPI-IO).
    void WriteStackCollective(const std::string& path, double*** stack, int levels, bool doublePrecision);
    // Process 0 sends every other process rows first..last (each process's own values) of grid, which
    // process 0 holds whole; what names the grid in a failure. Nothing with one process.
    void SendWindowRows(double** grid, int first, int last, const std::string& what);
    // The scatter of MPIScatterStack for a stack whose level count is known (0 included).
    void ScatterStackLevels(double*** stack, int levels);
    std::unique_ptr<teval::parallel::RequestSet> RequestPool;  // the split halo exchange

public:

    // ---- misc -------------------------------------------------------------------------------
    // y1 when x2 == x1, else the line through (x1, y1) and (x2, y2) at x (no clamping).
    virtual double InterpolateLinear(double x1, double y1, double x2, double y2, double x);
    virtual void DeleteModule();
    void SetInputGeoReference(double x, double y, double cs, double** grid);

    // Geometry and window of the model grids.
    void SetGeometry(int cols, int rows, double xll, double yll, double cs, double nodataValue);
    void SetRowWindow(int first, int last) {
        FirstRow = first;
        LastRow = last;
    }

    // ---- fields ---------------------------------------------------------------------------------
    double min_to_int_end = 0;    // minutes from the hour entry of the meteo data to the step end
    double IntervalEndShift = 0;  // the same in hours
    int MonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // dates without year
    std::string SectionName;      // "[name]" of the module's section
    // The section FindSection found last (empty when the last search failed): control-file errors
    // name it, since several modules read shared sections such as "[lake_model]".
    std::string SectionReading;
    std::string TextBuffer;
    std::string ControlFileName;
    ControlFileReader ControlFile;

    // statistics accumulator
    double StatCount = 0, StatMin = 0, StatMax = 0, StatSum = 0, StatSumSq = 0, StatThreshold = 0;

    int ncols = 0, nrows = 0;
    int FirstRow = 0, LastRow = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    double** RelCellArea = nullptr;

    // geo-reference of input grids mapped onto the model grid (GIF input)
    double InputXOrigin = 0, InputYOrigin = 0, InputCellSize = 0;
    double** InputReferenceGrid = nullptr;
    double GifMapping[4] = {0.0767528404, 8.916787e-5, 0.0767528404, 8.916787e-5};
    int GifThreshold = 127;

    // netCDF output and input of this object (input files stay open until DeleteModule)
    NetCdfGridWriter& NetCdfWriter();
    NetCdfGridReader& NetCdfReader();
    std::unique_ptr<NetCdfGridWriter> NetCdfWriter_;
    std::unique_ptr<NetCdfGridReader> NetCdfReader_;

    double GridHeader[13] = {0};  // the 12 header values of the last grid read or written, 1..12
    const RowExtent* RowExtents = nullptr;  // index 0..nrows

    ModelDate CurrentDate;
    ModelDate EndDate;
    static constexpr int64_t DateKeyWeights[5] = {535680, 44640, 1440, 60, 1};
    int64_t EndDateKey = 0;

    char WriteAsciiGrids = 0, WriteDoubleGrids = 0, WriteNetcdfGrids = 0;
    std::string OutputDirectory, InputDirectory;
    GridRegistry* Registry = nullptr;
    double** MPIRegions = nullptr;
    double** MPIHelper = nullptr;
    int Rank = 0, ProcessCount = 1;
    const std::vector<int64_t>* ProcessCellCounts = nullptr;
    const std::vector<HaloDescriptor>* HaloSendDescriptors = nullptr;
    const std::vector<HaloDescriptor>* HaloReceiveDescriptors = nullptr;
    int HruSwitch = 0;
    const std::vector<HruRecord>* HruData = nullptr;
    double** HruGrid = nullptr;
    double** MasterHruGrid = nullptr;
    int MessageInterval = 0;

protected:
    // Reads one field at the current position with parse (characters used, 0 when the text there
    // holds no such value); on failure writes the "Next line" entries when asked and throws 17.
    template <typename Parse>
    void ReadField(const std::string& label, bool showNextLine, Parse parse);
    [[noreturn]] void FailValue(const std::string& label, bool showNextLine);
    // Length of the token at s; a token longer than maxLength is a control-file error (17).
    std::size_t TokenWithin(const char* s, std::size_t maxLength, const std::string& label);
    // Reads one number of the declaration's kind at the current position: an unreadable one is code 17
    // naming the item and the text there, a missing one (end of file) the control-file error. kind: the
    // integer a whole number is read into by the one rule (None: a real number), which says why a word is none.
    template <typename Parse>
    void ReadDeclaredField(const teval::ValueRange& range, bool showNextLine, Parse parse,
                           teval::WholeKind kind = teval::WholeKind::None);
    // An item declared a whole number is never read as a real (std::logic_error).
    static void RequireReal(const teval::ValueRange& range);
    template <typename T>
    int ReadDeclaredPair(T& a, T& b, const teval::ValueRange& ra, const teval::ValueRange& rb);
    template <typename T>
    std::size_t TakeWholeWord(const char* at, const teval::ValueRange& range, T& target, const char* followers);
    bool deleted_ = false;
    // the declarations already warned about: one WARNING per item
    std::vector<const teval::ValueRange*> WarnedRanges;
};
