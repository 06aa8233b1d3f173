#pragma once
// A control file opened for reading, line by line, with no limit on the length of a line.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class diagnostics_stream;

class ControlFileReader {
public:
    ControlFileReader() = default;
    ~ControlFileReader();
    ControlFileReader(const ControlFileReader&) = delete;
    ControlFileReader& operator=(const ControlFileReader&) = delete;

    bool Open(const std::string& path);
    bool Close();  // false when closing failed
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    void Rewind();

    // Reads the next whole line (without its line end) and leaves the position behind it.
    // A line partly consumed by the value readers is finished first (its rest is returned).
    bool ReadLine(std::string& line);
    // Whether the last line read was ended by a line end (false for a last line without one).
    bool LastLineEnded() const { return cur_.lastEnded; }
    // The number (from 1) of the line read last, 0 before the first.
    int64_t LineNumber() const { return cur_.lineNo; }

    // Value-level access: skips white space, line ends included; false at the end of the file.
    bool SkipWhitespace();
    // The rest of the current line from the current position.
    const std::string& Line() const { return cur_.line; }
    std::size_t Pos() const { return cur_.pos; }
    void Advance(std::size_t n) { cur_.pos += n; }
    // Drops the rest of the current line.
    void DropRestOfLine();
    // Reads the next white-space separated token (empty at the end of the file).
    std::string NextToken();
    // Reads the very next character, white space included ('\n' for a line end); false at the end.
    bool NextChar(char& c);
    // Puts back the character NextChar took last from the current line (not a line end), so that
    // the value readers see the line from there again.
    void UnreadChar();

    // Where the reader stands: the line read last, the value readers' place in it, its number.
    struct Cursor {
        std::string line;
        std::size_t pos = 0;
        bool haveLine = false;
        bool lastEnded = false;
        int64_t lineNo = 0;
    };
    // A place to come back to after looking ahead.
    struct Place {
        long offset = 0;
        Cursor at;
    };
    Place Tell() const;
    bool Seek(const Place& place);  // false when the file cannot be positioned

private:
    bool FetchLine();

    std::FILE* file_ = nullptr;
    std::string path_;
    Cursor cur_;
};

// The control file as the user gave it, for the messages about its preprocessed copy: for each line of
// the copy, the line of the given file it comes from. Set once per control file by the process that
// preprocessed it; the others name the copy's own lines.
void SetControlFileOrigin(const std::string& copyPath, const std::string& givenPath, std::vector<int64_t> lines);
// Where line `line` of the file read at `path` stands for the user: "line 57 of example.ctl".
std::string ControlFileLineText(const std::string& path, int64_t line);
// Its number alone: 57.
int64_t ControlFileLine(const std::string& path, int64_t line);

// Whether line, whose first word is not header, looks like a try at it: "[" first, then the header's
// name in any case, with blanks inside the brackets, a colon behind them or no closing bracket
// ("[ Snow_model ]", "[snow_model]:", "[snow_model"). A reader looking for a header skips such a line.
bool LooksLikeHeader(const std::string& line, const std::string& header);
// A line as a message quotes it: without its outer blanks, cut behind 80 characters ("...").
std::string QuotedLine(const std::string& line);
// Whether a line begins a section (or was meant to): its first non-blank character is "[".
bool IsHeaderLine(const std::string& line);

// A list whose length a count of the control file gives (the grids of "[standard_grids]", the types
// of a table): its reader reads exactly that many entries and finds the next section by its name, so
// a line added behind the last entry is read by no one, or taken for the value after the list.
// Lowering the count is how a user leaves an entry out: such lines are warned, never refused.
struct CountedList {
    // Whether a line reads as (the first line of) an entry; next is the section's next non-blank
    // line, empty at its end.
    using Judge = std::function<bool(const std::string& line, const std::string& next)>;
    CountedList(std::string one, std::string more, Judge judge, std::string countIn = "", int lines = 1)
        : entry(std::move(one)),
          entries(std::move(more)),
          readsAsEntry(std::move(judge)),
          countSection(std::move(countIn)),
          linesPerEntry(lines) {}
    std::string entry, entries;  // what the count counts, one and more ("grid", "grids")
    Judge readsAsEntry;
    std::string countSection;  // the section holding the count, where it is not the list's own
    int linesPerEntry;         // lines that read as an entry and make one (a block of several)
    // Whether a count raised to take in these lines (the ones that read as entries, in their order)
    // would read them without failing; unset: it would. A count that would not is not advised.
    std::function<bool(const std::vector<std::string>& lines)> countReads;
};

// For the readers' judges of what reads as an entry: the blank-separated words of a line, and whether
// a word is a number as the value readers take it (a whole one: no fraction but zeros).
std::vector<std::string> LineWords(const std::string& line);
bool IsNumberWord(const std::string& word);
bool IsIntegerWord(const std::string& word);

// The lines behind a list that read as its entries.
struct EntriesPastCount {
    int64_t line = 0;  // the first of them, counted in the file read
    std::string text;  // as QuotedLine gives it
    int lines = 0;     // how many lines read as entries
    int entries = 0;   // how many entries they make
    std::vector<std::string> texts;  // those lines, whole
};

// Looks from the reader's place, right behind the list's last entry (the rest of the current line
// belongs to it), up to the next header or the end of the file. valuesAfter < 0: the list ends its
// section, and every line that reads as an entry counts. Otherwise the section goes on with
// valuesAfter lines of further values: only the lines right behind the list count, as long as they
// read as entries and the section keeps lines for those values behind them. The reader's place is
// kept; false when the file could not be put back there.
bool FindEntriesPastCount(ControlFileReader& file, const CountedList& list, int valuesAfter, EntriesPastCount& found);

// What a WARNING says of them: "\"a.asc a fillcode = 1\" is not read: the count 42 names 42 grids;
// make it 43". readInstead names the value a line is taken for instead (empty: it is read by no one).
// The count that reads them is advised only where the list's countReads lets it read them.
std::string EntriesPastCountText(const CountedList& list, int count, const EntriesPastCount& found,
                                 const std::string& readInstead);

// Called right behind the last entry of a list in section (its header, "[standard_grids]"): the lines
// FindEntriesPastCount finds give one WARNING naming the first of them as "control file, section
// [standard_grids], line 97 of example.ctl", the count and the count that reads them. The place in the
// file is kept; one that cannot be regained ends the run with a read error (code 19).
void WarnEntriesPastCount(ControlFileReader& file, diagnostics_stream* msg, const std::string& section,
                          const CountedList& list, int count, const std::string& readInstead = "",
                          int valuesAfter = -1);

// The other way round: the section of a list ends (at the next header, or the file at its end) where
// entry held + 1 of the count should stand. The text of the FATAL entry, behind the place: "\"[zone_grid]\"
// begins the next section, not input 8: the count 8 of [meteo_data_count] names 8 inputs, the section
// lists 7; make it 7". header: the line that begins the next section, null at the end of the file.
std::string EntriesShortOfCountText(const CountedList& list, int count, int held, const std::string* header);

// Key lines of a section ("max_iterations = 50") end at an empty line, so a key line below it, up to
// the next header, is read by no one. Called right behind that empty line (emptyLine: its number in the
// file read): the first line below it that holds one of keys as "key = value" gives one WARNING naming
// it, as "control file, section [unsatzon_tuning], line 12 of example.ctl", and the empty line by its
// number in that same file, comment and "$set" lines counted. The place in the file is kept; one that
// cannot be regained ends the run with a read error (code 19).
void WarnKeyLinesPastEmptyLine(ControlFileReader& file, diagnostics_stream* msg, const std::string& section,
                               const std::vector<std::string>& keys, int64_t emptyLine);
