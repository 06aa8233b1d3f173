/*
 * Reads a control file line by line or value by value and words the messages about lines that a
 * count or an empty line leaves unread. Both ways of reading share one cursor, which holds the
 * current line, so they can be mixed. The look-ahead functions save the place with Tell, read on
 * to the next header and return with Seek. Line numbers in their messages pass through a
 * mutex-guarded table that maps a preprocessed copy back to the given file.
 */
#include "framework/controlfile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/stringutil.h"

ControlFileReader::~ControlFileReader() {
    if (file_) std::fclose(file_);
}

bool ControlFileReader::Open(const std::string& path) {
    if (file_) Close();
    path_ = path;
    // Binary mode keeps the offsets of Tell plain byte positions; a carriage return before the
    // line end is then removed by FetchLine.
    file_ = std::fopen(path.c_str(), "rb");
    cur_ = Cursor{};
    return file_ != nullptr;
}

bool ControlFileReader::Close() {
    if (!file_) return true;
    int rc = std::fclose(file_);
    file_ = nullptr;
    cur_.haveLine = false;
    return rc == 0;
}

void ControlFileReader::Rewind() {
    if (file_) std::rewind(file_);
    cur_ = Cursor{};
}

// Loads the next line into the cursor. The flag any tells an empty line from the end of the file:
// "a\n\nb" gives "a", "" and "b", then false, and a final line end yields no extra empty line.
bool ControlFileReader::FetchLine() {
    cur_.line.clear();
    cur_.pos = 0;
    cur_.haveLine = false;
    cur_.lastEnded = false;
    if (!file_) return false;
    int c;
    bool any = false;
    // one reader owns its stream: no lock per character (the sub-models scan the file for their sections)
    while ((c = getc_unlocked(file_)) != EOF) {
        any = true;
        if (c == '\n') {
            cur_.lastEnded = true;
            break;
        }
        cur_.line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    ++cur_.lineNo;
    if (!cur_.line.empty() && cur_.line.back() == '\r') cur_.line.pop_back();
    cur_.haveLine = true;
    return true;
}

// A line whose last token was just taken still counts as current, so the call then returns its
// empty rest and not the next line. After NextToken took "3" from "3 4", it returns " 4".
bool ControlFileReader::ReadLine(std::string& line) {
    if (cur_.haveLine) {
        line = cur_.line.substr(cur_.pos);
        cur_.haveLine = false;
        cur_.pos = cur_.line.size();
        return true;
    }
    if (!FetchLine()) return false;
    line = cur_.line;
    // The text stays visible through Line(), but with haveLine off the next read fetches a new
    // line.
    cur_.haveLine = false;
    return true;
}

// Returns true with the position on a non-blank character of the current line. Blank lines are
// passed over, so a value may stand several lines further down.
bool ControlFileReader::SkipWhitespace() {
    for (;;) {
        if (cur_.haveLine) {
            while (cur_.pos < cur_.line.size() && std::isspace(static_cast<unsigned char>(cur_.line[cur_.pos])))
                ++cur_.pos;
            if (cur_.pos < cur_.line.size()) return true;
            cur_.haveLine = false;
        }
        if (!FetchLine()) return false;
    }
}

void ControlFileReader::DropRestOfLine() {
    cur_.haveLine = false;
    cur_.pos = cur_.line.size();
}

std::string ControlFileReader::NextToken() {
    if (!SkipWhitespace()) return std::string();
    std::size_t start = cur_.pos;
    while (cur_.pos < cur_.line.size() && !std::isspace(static_cast<unsigned char>(cur_.line[cur_.pos]))) ++cur_.pos;
    // The position stays on the blank behind the token and the line stays current, so the rest can
    // still be read or dropped.
    return cur_.line.substr(start, cur_.pos - start);
}

// The line end is not stored in the line, so it is handed out as a character of its own once the
// text is used up: "ab" with a line end gives 'a', 'b', '\n'.
bool ControlFileReader::NextChar(char& c) {
    if (!cur_.haveLine && !FetchLine()) return false;
    if (cur_.pos < cur_.line.size()) {
        c = cur_.line[cur_.pos++];
        return true;
    }
    if (!cur_.lastEnded) {  // the last line has no line end: nothing is left
        cur_.haveLine = false;
        return false;
    }
    c = '\n';
    cur_.haveLine = false;  // the line end is consumed with it
    return true;
}

// After a line end haveLine is off, so nothing is put back.
void ControlFileReader::UnreadChar() {
    if (cur_.haveLine && cur_.pos > 0 && cur_.pos <= cur_.line.size()) --cur_.pos;
}

// The stream already stands behind the line held in the cursor, so the offset alone would lose the
// unread rest of that line; the cursor is copied with it. ftell gives -1 where the stream has no
// position, which Seek refuses.
ControlFileReader::Place ControlFileReader::Tell() const { return Place{file_ ? std::ftell(file_) : 0, cur_}; }

bool ControlFileReader::Seek(const Place& p) {
    // fseek also clears the end-of-file state, so reading can go on after a look-ahead that
    // reached the end.
    if (!file_ || p.offset < 0 || std::fseek(file_, p.offset, SEEK_SET) != 0) return false;
    cur_ = p.at;
    return true;
}

namespace {

// lines[k] is the line of the given file for line k + 1 of the copy.
struct ControlFileOrigin {
    std::string given;
    std::vector<int64_t> lines;
};

std::mutex& OriginMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, ControlFileOrigin>& Origins() {
    static std::map<std::string, ControlFileOrigin> origins;
    return origins;
}

}  // namespace

// Setting the origin of the same copy again replaces the earlier one.
void SetControlFileOrigin(const std::string& copyPath, const std::string& givenPath, std::vector<int64_t> lines) {
    std::lock_guard<std::mutex> lock(OriginMutex());
    Origins()[copyPath] = ControlFileOrigin{givenPath, std::move(lines)};
}

namespace {
// The given file and its line for line `line` of the file read at path; the file read where no origin is set.
std::pair<std::string, int64_t> GivenLine(const std::string& path, int64_t line) {
    std::lock_guard<std::mutex> lock(OriginMutex());
    const auto it = Origins().find(path);
    if (it != Origins().end() && line >= 1 && line <= static_cast<int64_t>(it->second.lines.size()))
        return {it->second.given, it->second.lines[static_cast<std::size_t>(line - 1)]};
    return {path, line};
}
}  // namespace

int64_t ControlFileLine(const std::string& path, int64_t line) { return GivenLine(path, line).second; }

std::string ControlFileLineText(const std::string& path, int64_t line) {
    const auto given = GivenLine(path, line);
    return "line " + std::to_string(given.second) + " of " + given.first;
}

// Compares the bare names without regard to case. For "[ Snow_model ]" and "[snow_model]" the
// first word is just "[", the name runs from b = 2 to e = 12, and its 10 characters match the
// header's 10.
bool LooksLikeHeader(const std::string& line, const std::string& header) {
    if (header.size() < 3 || header.front() != '[' || header.back() != ']') return false;
    const char* const blanks = " \t\r\f\v";
    const std::size_t a = line.find_first_not_of(blanks);
    if (a == std::string::npos || line[a] != '[') return false;
    const std::size_t end = std::min(line.find_first_of(blanks, a), line.size());
    if (line.compare(a, end - a, header) == 0) return false;  // the header itself
    const std::size_t b = std::min(line.find_first_not_of(blanks, a + 1), line.size());
    const std::size_t e = std::min(line.find_first_of(" \t\r\f\v[]:", b), line.size());
    const std::size_t n = header.size() - 2;
    // Equal length is required, so a longer name that merely starts like the header is not taken
    // for it.
    if (e - b != n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(line[b + k])) !=
            std::tolower(static_cast<unsigned char>(header[1 + k])))
            return false;
    return true;
}

std::string QuotedLine(const std::string& line) {
    constexpr std::size_t kLongest = 80;
    const char* const blanks = " \t\r\f\v";
    const std::size_t a = line.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    // Trailing blanks go before the length is measured, so they never cause a cut.
    const std::size_t e = line.find_last_not_of(blanks) + 1;
    return e - a > kLongest ? line.substr(a, kLongest) + "..." : line.substr(a, e - a);
}

bool IsHeaderLine(const std::string& line) {
    const std::size_t a = line.find_first_not_of(" \t\r\f\v");
    return a != std::string::npos && line[a] == '[';
}

std::vector<std::string> LineWords(const std::string& line) {
    std::vector<std::string> words;
    SplitString(line, " \t\r\f\v", words, 0);
    return words;
}

bool IsNumberWord(const std::string& word) {
    double v = 0;
    return !word.empty() && RealValue(word.c_str(), v) == word.size();
}

bool IsIntegerWord(const std::string& word) {
    long long v = 0;
    return !word.empty() && WholeNumberValue(word.c_str(), v) == word.size();
}

// Collects the rest of the section first, because both the judge, which sees the following line,
// and valuesAfter, which counts from the section's end, need lines further down.
bool FindEntriesPastCount(ControlFileReader& file, const CountedList& list, int valuesAfter, EntriesPastCount& found) {
    found = EntriesPastCount{};
    const ControlFileReader::Place back = file.Tell();
    if (back.offset < 0) return true;  // a stream that cannot be put back is not looked ahead in
    struct Line {
        int64_t number;
        std::string text;
    };
    std::vector<Line> lines;  // the non-blank lines of the rest of the section
    std::string text;
    file.DropRestOfLine();
    while (file.ReadLine(text) && !IsHeaderLine(text))
        if (text.find_first_not_of(" \t\r\f\v") != std::string::npos) lines.push_back({file.LineNumber(), text});
    // The place is restored before the lines are judged; found is filled even if that failed, so
    // the caller can still warn.
    const bool putBack = file.Seek(back);

    std::size_t last = lines.size();  // lines that may read as entries: [0, last)
    // With 5 lines left and valuesAfter = 2 the first 3 may be entries; with 2 or fewer left none
    // may.
    if (valuesAfter >= 0) last = lines.size() > static_cast<std::size_t>(valuesAfter) ? lines.size() - valuesAfter : 0;
    static const std::string kNone;
    for (std::size_t i = 0; i < last; ++i) {
        // The next line is passed even when it lies beyond last, since it may help to judge this
        // one.
        const bool entry = list.readsAsEntry(lines[i].text, i + 1 < lines.size() ? lines[i + 1].text : kNone);
        if (!entry) {
            if (valuesAfter >= 0) break;  // the values after the list begin here
            continue;
        }
        if (found.lines++ == 0) {
            found.line = lines[i].number;
            found.text = QuotedLine(lines[i].text);
        }
        found.texts.push_back(lines[i].text);
    }
    const int per = list.linesPerEntry > 1 ? list.linesPerEntry : 1;
    // Rounded up, so a block begun counts as an entry: 5 lines at 2 per entry make 3.
    found.entries = (found.lines + per - 1) / per;
    return putBack;
}

namespace {
// "the count 42 names 42 grids", "the count 1 of [meteo_data_count] names 1 input"
std::string CountNamesText(const CountedList& list, int count) {
    // A negative count is quoted as it stands but names 0 entries.
    const int named = count > 0 ? count : 0;
    std::string text = "the count " + std::to_string(count);
    if (!list.countSection.empty()) text += " of " + list.countSection;
    return text + " names " + std::to_string(named) + " " + (named == 1 ? list.entry : list.entries);
}
}  // namespace

// Expects at least one line in found; the further lines are mentioned only when no readInstead is
// given.
std::string EntriesPastCountText(const CountedList& list, int count, const EntriesPastCount& found,
                                 const std::string& readInstead) {
    std::string text = "\"" + found.text + "\"";
    if (!readInstead.empty()) {
        text += " is read as " + readInstead + ", not as one more " + list.entry;
    } else if (found.lines > 1) {
        const int more = found.lines - 1;
        text += " and " + std::to_string(more) + (more == 1 ? " more line" : " more lines") +
                " below it that read as " + list.entries + " are not read";
    } else {
        text += " is not read";
    }
    text += ": " + CountNamesText(list, count);
    if (list.countReads && !list.countReads(found.texts)) return text;
    const int named = count > 0 ? count : 0;
    // Added to the clamped count: a count of -1 with 2 entries found advises 2, not 1.
    return text + "; make it " + std::to_string(named + found.entries);
}

// held is the number of entries read so far, so the missing one is held + 1, while the advised
// count is held itself.
std::string EntriesShortOfCountText(const CountedList& list, int count, int held, const std::string* header) {
    const std::string missing = list.entry + " " + std::to_string(held + 1);
    std::string text = header ? "\"" + QuotedLine(*header) + "\" begins the next section, not " + missing
                              : "the file ends before " + missing;
    return text + ": " + CountNamesText(list, count) + ", the section lists " + std::to_string(held) + "; make it " +
           std::to_string(held);
}

void WarnEntriesPastCount(ControlFileReader& file, diagnostics_stream* msg, const std::string& section,
                          const CountedList& list, int count, const std::string& readInstead, int valuesAfter) {
    EntriesPastCount found;
    // The warning is written before a lost place ends the run, so the finding is still reported.
    const bool putBack = FindEntriesPastCount(file, list, valuesAfter, found);
    if (found.lines > 0 && msg)
        *msg << "WARNING: control file, " << (section.empty() ? std::string() : "section " + section + ", ")
             << ControlFileLineText(file.Path(), found.line) << ": "
             << EntriesPastCountText(list, count, found, readInstead) << "[end-entry]";
    if (!putBack)
        ThrowFatal(msg, "read error " + file.Path() + " (the place behind a counted list is lost)", errcode::ReadError);
}

// Looks ahead like FindEntriesPastCount, but judges each line as it is read, so LineNumber() is
// still that line's number when the warning is written.
void WarnKeyLinesPastEmptyLine(ControlFileReader& file, diagnostics_stream* msg, const std::string& section,
                               const std::vector<std::string>& keys, int64_t emptyLine) {
    const ControlFileReader::Place back = file.Tell();
    if (back.offset < 0) return;  // a stream that cannot be put back is not looked ahead in
    std::string text;
    file.DropRestOfLine();
    while (file.ReadLine(text) && !IsHeaderLine(text)) {
        const bool holdsKey = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return FindKeyValue(text, key) != std::string::npos;
        });
        if (!holdsKey) continue;
        if (msg)
            *msg << "WARNING: control file, " << (section.empty() ? std::string() : "section " + section + ", ")
                 << ControlFileLineText(file.Path(), file.LineNumber()) << ": \"" << QuotedLine(text)
                 << "\" is not read: the key lines of the section end at its empty line "
                 << ControlFileLine(file.Path(), emptyLine)
                 << "; remove that line" << "[end-entry]";
        // One warning is enough, since removing the empty line it names also brings the key lines
        // directly below into reach.
        break;
    }
    // Reached with or without a warning, because the look-ahead has moved the reader in both
    // cases.
    if (!file.Seek(back))
        ThrowFatal(msg, "read error " + file.Path() + " (the place behind a section's key lines is lost)",
                   errcode::ReadError);
}
