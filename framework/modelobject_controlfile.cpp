// Reading the control file: sections and one value per line.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <type_traits>

#include "framework/modelobject.h"
#include "framework/stringutil.h"

// Finds a named section in the control file and reads its values into the caller's variables,
// ending the run with a message that names the place when something is missing, unreadable or out
// of range. The file is opened first, then a section is found, then values are read in file order,
// because a read goes on where the last one stopped. A number goes through a parse step that
// returns the characters used, then through its range check, and reaches the caller only after
// that. The rest of the line is then dropped, so text behind a value is ignored. SectionReading,
// set by the section search, gives later messages their section name.
void modelobject::OpenControlFile() {
    if (!ControlFile.Open(ControlFileName))
        ThrowFatal(msg, "error opening " + ControlFileName, errcode::ControlFileOpen);
}

void modelobject::CloseControlFile() {
    if (!ControlFile.Close()) ThrowFatal(msg, "error closing " + ControlFileName, 11);
}

// Rewinds before searching, so sections can be asked for in any order and more than once. On
// success the reader stands behind the header line, ready for the first entry. With fatal 0 a
// missing section just gives false; otherwise the run ends.
bool modelobject::FindSection(const std::string& section, int fatal) {
    // Cleared before the search, so that after a failed one no message names the section read
    // earlier.
    SectionReading.clear();
    ControlFile.Rewind();
    std::string line, lookAlike;  // the first line that looks like the header, where it stands
    bool found = false;
    // only the first token of a line counts, so a header may carry a comment behind it
    while (ControlFile.ReadLine(line)) {
        std::size_t a = line.find_first_not_of(" \t\r\f\v");
        if (a == std::string::npos) continue;  // blank lines are skipped
        std::size_t b = line.find_first_of(" \t\r\f\v", a);
        // The whole first word must equal the section, case included: a longer word that merely
        // begins with it does not match. Without a blank behind the word, the comparison runs to
        // the end of the line.
        if (line.compare(a, b == std::string::npos ? std::string::npos : b - a, section) == 0) {
            // a header on the last line without a line end has nothing behind it: not found
            found = ControlFile.LastLineEnded();
            break;
        }
        // The place is put into words here because the reader's line number moves on with the next
        // line. Only the fatal message uses it, so an optional section skips the test.
        if (fatal && lookAlike.empty() && LooksLikeHeader(line, section))
            lookAlike = ControlLineText() + " reads \"" + QuotedLine(line) + "\"";
    }
    // the section written slightly otherwise: say where, or the user looks for a missing section
    if (!found && fatal && !lookAlike.empty())
        ThrowFatal(msg,
                   "error in control file, " + section + "; (EOF)not found! " + lookAlike + ": a header is written " +
                       section + ", in this case, as the first word of its line",
                   errcode::ControlFile);
    if (!found && fatal) ThrowControlFileError(section, "(EOF)");
    if (found) SectionReading = section;
    return found;
}

bool modelobject::ReadControlLine(std::string& line) { return ControlFile.ReadLine(line); }

void modelobject::WarnEntriesPastCount(const CountedList& list, int count) {
    WarnEntriesPastCount(list, count, "", -1);
}

void modelobject::WarnEntriesPastCount(const CountedList& list, int count, const std::string& readInstead,
                                       int valuesAfter) {
    ::WarnEntriesPastCount(ControlFile, msg, SectionReading, list, count, readInstead, valuesAfter);
}

// Looks ahead, before the entry is read, whether entry number `entry` of the `count` announced is
// there at all. If the file ends or a header comes first, the run ends with a message; otherwise
// the reader is put back where it stood.
void modelobject::RequireListEntry(const CountedList& list, int count, int entry) {
    const ControlFileReader::Place back = ControlFile.Tell();
    if (back.offset < 0) return;  // a stream that cannot be put back is not looked ahead in
    if (!ControlFile.SkipWhitespace()) RequireListEntry(list, count, entry, nullptr);
    // only a header at the start of its line ends the section
    const std::string line = ControlFile.Line();
    // Skipping white space may have crossed line ends. The position equals the line's first
    // non-blank column just when the next word is the first of its line, so a header-like word
    // further along is left to the reader of the entry.
    if (line.find_first_not_of(" \t\r\f\v") == ControlFile.Pos()) RequireListEntry(list, count, entry, &line);
    // the reader takes the blanks and line ends in front of the entry as it would have
    if (!ControlFile.Seek(back))
        ThrowFatal(msg, "read error " + ControlFile.Path() + " (the place in a counted list is lost)",
                   errcode::ReadError);
}

// A null line stands for the end of the file and is reported without a further test. The message
// gets the number of entries that were present: if entry 4 of 5 is missing, 3 is passed.
void modelobject::RequireListEntry(const CountedList& list, int count, int entry, const std::string* line) {
    if (line && !IsHeaderLine(*line)) return;
    // at the end of the file no line is named
    const std::string place =
        line ? ControlPlace() : "control file" + (SectionReading.empty() ? "" : ", section " + SectionReading);
    ThrowFatal(msg, "error in " + place + ": " + EntriesShortOfCountText(list, count, entry - 1, line),
               errcode::ControlFile);
}

void modelobject::ThrowBadValue(const std::string& section, const std::string& item, double value,
                                const std::string& rule) {
    // The stream's default format shows six significant digits, so a value of 1234567 appears as
    // 1.23457e+06 in the message.
    std::ostringstream text;
    text << "error in control file, " << section << " " << item << ": " << value << " " << rule;
    ThrowFatal(msg, text.str(), errcode::ControlFile);
}

void modelobject::ThrowGluedValue(const std::string& item, const char* at) { ThrowUnreadableValue(item, WordAt(at)); }

// Falls back on the configured name while the reader has no path of its own, so that the message
// does not lack a file name.
std::string modelobject::ControlLineText() const {
    return ControlFileLineText(ControlFile.Path().empty() ? ControlFileName : ControlFile.Path(),
                               ControlFile.LineNumber());
}

std::string modelobject::ControlPlace() const {
    std::string place = "control file, ";
    if (!SectionReading.empty()) place += "section " + SectionReading + ", ";
    return place + ControlLineText();
}

void modelobject::ThrowUnreadableValue(const std::string& item, const std::string& text) {
    teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).Unreadable(item, text);
}

void modelobject::ThrowUnreadableValue(const teval::ValueRange& range, const std::string& text) {
    teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).Unreadable(range, text);
}

// Refuses a value outside the range and warns of an accepted but unusual one. The warning comes
// once per range object, recognised by its address and not its contents. Ranges handed in must
// therefore outlive this object: a temporary's address could be reused, and the next range there
// would count as warned already.
double modelobject::TakeValue(double v, const teval::ValueRange& range) {
    if (!range.Accepts(v)) teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).Refuse(v, range);
    if (!range.IsUsual(v) && std::find(WarnedRanges.begin(), WarnedRanges.end(), &range) == WarnedRanges.end()) {
        WarnedRanges.push_back(&range);
        teval::RangeCheck check(msg, ControlPlace(), errcode::ControlFile);
        check.Take(v, range);
    }
    return v;
}

int modelobject::TakeValue(int v, const teval::ValueRange& range) {
    TakeValue(static_cast<double>(v), range);
    return v;
}

namespace {
// The word at `at` as a message quotes it: up to white space or a follower.
std::string WordBefore(const char* at, const char* followers) {
    std::string word = WordAt(at);
    const std::size_t end = word.find_first_of(followers);
    // Cuts the word at the first follower: with "," as follower, "3x,7" is quoted as "3x". A word
    // that starts with a follower stays whole, so the message does not quote an empty word.
    return end == 0 || end == std::string::npos ? word : word.substr(0, end);
}
}  // namespace

// Shared body of the two TakeWholeAt overloads. It works on text the caller already holds and
// returns the characters used, so the caller can step on to what follows. The target is written
// after the range check, and a refused value leaves it as it was.
template <typename T>
std::size_t modelobject::TakeWholeWord(const char* at, const teval::ValueRange& range, T& target,
                                       const char* followers) {
    T v = 0;
    WholeNumberFault fault = WholeNumberFault::None;
    const std::size_t used = WholeNumberValue(at, v, followers, &fault);
    if (used == 0)
        teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile)
            .NotWhole(range, WordBefore(at, followers), fault,
                      std::is_same_v<T, int> ? teval::WholeKind::Int : teval::WholeKind::Int64);
    TakeValue(static_cast<double>(v), range);
    target = v;
    return used;
}

std::size_t modelobject::TakeWholeAt(const char* at, const teval::ValueRange& range, int& target,
                                     const char* followers) {
    return TakeWholeWord(at, range, target, followers);
}

std::size_t modelobject::TakeWholeAt(const char* at, const teval::ValueRange& range, int64_t& target,
                                     const char* followers) {
    return TakeWholeWord(at, range, target, followers);
}

void modelobject::RelateValues(const teval::ValueRelation& relation, double left, double right) {
    teval::RangeCheck(msg, ControlPlace(), errcode::ControlFile).Relate(relation, left, right);
}

// Moves to the next word, across line ends if needed, and hands it to `parse`, which stores the
// value and returns the characters used, 0 meaning unreadable. The reader advances by just that
// many characters, so a second field on the same line can follow; dropping the rest of the line is
// left to the caller.
template <typename Parse>
void modelobject::ReadDeclaredField(const teval::ValueRange& range, bool showNextLine, Parse parse,
                                    teval::WholeKind kind) {
    if (!ControlFile.SkipWhitespace()) ThrowControlFileError(range.Item(), "(EOF) ");
    const char* at = ControlFile.Line().c_str() + ControlFile.Pos();
    const std::size_t used = parse(at);
    if (used == 0) {
        const std::string word = WordAt(at);
        if (showNextLine && msg)
            *msg << "--> In ."
                 << "\n"
                 << "  Next line in Teval control file: "
                 << "[end-entry]" << word << "[end-entry]";
        teval::RangeCheck check(msg, ControlPlace(), errcode::ControlFile);
        if (kind != teval::WholeKind::None) {
            // the one rule says why, for the word where it stood (a follower of the syntax taken)
            long long v = 0;
            WholeNumberFault fault = WholeNumberFault::None;
            // The word is tested against the limits of the type it was meant for: 3000000000 fits
            // a long long but exceeds the int maximum of 2147483647, and has to be reported as a
            // fault for an int item.
            WholeNumberAt(at, kind == teval::WholeKind::Int ? std::numeric_limits<int>::min()
                                                            : std::numeric_limits<long long>::min(),
                          kind == teval::WholeKind::Int ? std::numeric_limits<int>::max()
                                                        : std::numeric_limits<long long>::max(),
                          v, "", &fault);
            // `parse` has already refused the word, so a second pass that finds no fault cannot be
            // passed on as None; it is reported as Glued.
            check.NotWhole(range, word, fault == WholeNumberFault::None ? WholeNumberFault::Glued : fault, kind);
        }
        check.Unreadable(range, word);
    }
    ControlFile.Advance(used);
}

// The real-number path of an item the program holds in an integer would cast past its type unseen.
void modelobject::RequireReal(const teval::ValueRange& range) {
    // A logic_error and not a ModelError, because the mismatch lies in the program's own
    // declaration and no change to the control file would cure it.
    if (range.IsWhole()) throw std::logic_error(range.Item() + " is declared a whole number but read as a real");
}

// Parses into a local and assigns after the range check, so a refused value leaves the target
// unchanged. The return value is the number of values read, here 1 and in the pair readers 2.
int modelobject::ReadValue(double& target, const teval::ValueRange& range) {
    RequireReal(range);
    double v = 0;
    ReadDeclaredField(range, true, [&](const char* s) { return RealValue(s, v); });
    target = TakeValue(v, range);
    ControlFile.DropRestOfLine();
    return 1;
}

int modelobject::ReadValue(int& target, const teval::ValueRange& range) {
    int v = 0;
    ReadDeclaredField(range, true, [&](const char* s) { return WholeNumberValue(s, v); }, teval::WholeKind::Int);
    target = TakeValue(v, range);
    ControlFile.DropRestOfLine();
    return 1;
}

// Reads a method number for which 0 is no valid choice. When the range refuses 0, the message also
// carries `howOff`, the caller's advice; a range that accepts 0 lets it pass as in ReadValue.
int modelobject::ReadMethodWithoutOff(int& target, const teval::ValueRange& range, const std::string& howOff) {
    int v = 0;
    ReadDeclaredField(range, true, [&](const char* s) { return WholeNumberValue(s, v); }, teval::WholeKind::Int);
    if (v == 0 && !range.Accepts(0))
        ThrowFatal(msg, "error in " + ControlPlace() + ": " + teval::RefusalText(0, range) + ": " + howOff,
                   range.Code() != 0 ? range.Code() : errcode::ControlFile);
    target = TakeValue(v, range);
    ControlFile.DropRestOfLine();
    return 1;
}

int modelobject::ReadValue(int64_t& target, const teval::ValueRange& range) {
    int64_t v = 0;
    ReadDeclaredField(range, true, [&](const char* s) { return WholeNumberValue(s, v); }, teval::WholeKind::Int64);
    // The range is checked on the double, but the target gets the integer itself. A double holds
    // whole numbers exactly only up to 2^53, so 9007199254740993 taken back from it would arrive
    // as 9007199254740992.
    TakeValue(static_cast<double>(v), range);
    target = v;
    ControlFile.DropRestOfLine();
    return 1;
}

template <typename T>
int modelobject::ReadDeclaredPair(T& a, T& b, const teval::ValueRange& ra, const teval::ValueRange& rb) {
    T x{}, y{};
    // Builds the parser for one output variable. The inner lambda keeps a reference to it, so x
    // and y must live until their field has been read.
    auto parse = [](T& out) {
        return [&out](const char* s) {
            if constexpr (std::is_floating_point_v<T>)
                return RealValue(s, out);
            else
                return WholeNumberValue(s, out);
        };
    };
    constexpr teval::WholeKind kind = std::is_floating_point_v<T> ? teval::WholeKind::None : teval::WholeKind::Int;
    if (kind == teval::WholeKind::None) {
        RequireReal(ra);
        RequireReal(rb);
    }
    // The first value is checked before the second is read: the two may stand on different lines,
    // and a message takes the reader's current line. Both targets are assigned only after both
    // values have passed.
    ReadDeclaredField(ra, false, parse(x), kind);
    TakeValue(static_cast<double>(x), ra);
    ReadDeclaredField(rb, false, parse(y), kind);
    TakeValue(static_cast<double>(y), rb);
    a = x;
    b = y;
    ControlFile.DropRestOfLine();
    return 2;
}

int modelobject::ReadTwoValues(double& a, double& b, const teval::ValueRange& ra, const teval::ValueRange& rb) {
    return ReadDeclaredPair(a, b, ra, rb);
}

int modelobject::ReadTwoValues(int& a, int& b, const teval::ValueRange& ra, const teval::ValueRange& rb) {
    return ReadDeclaredPair(a, b, ra, rb);
}

int modelobject::ReadTwoValues(std::string& a, int& b, const std::string& labelA, const teval::ValueRange& rb,
                               std::size_t maxLength) {
    ReadField(labelA, false, [&](const char* s) {
        std::size_t len = TokenWithin(s, maxLength, labelA);
        a.assign(s, len);
        return len;
    });
    int y = 0;
    ReadDeclaredField(rb, false, [&](const char* s) { return WholeNumberValue(s, y); }, teval::WholeKind::Int);
    b = TakeValue(y, rb);
    ControlFile.DropRestOfLine();
    return 2;
}

void modelobject::FailValue(const std::string& label, bool showNextLine) {
    if (showNextLine) {
        if (msg)
            *msg << "--> In ."
                 << "\n"
                 << "  Next line in Teval control file: "
                 << "[end-entry]";
        std::string token = ControlFile.NextToken();
        if (msg) *msg << token << "[end-entry]";
    }
    ThrowControlFileError(label, ModuleName);
    throw ModelError(errcode::ControlFile);  // an override must not return either
}

// Counterpart of ReadDeclaredField for text items, which have a label and no range. Here too a
// parse result of 0 ends the run, and the rest of the line is left to the caller.
template <typename Parse>
void modelobject::ReadField(const std::string& label, bool showNextLine, Parse parse) {
    if (!ControlFile.SkipWhitespace()) FailValue(label, showNextLine);
    std::size_t used = parse(ControlFile.Line().c_str() + ControlFile.Pos());
    if (used == 0) FailValue(label, showNextLine);
    ControlFile.Advance(used);
}

// Measures the word up to white space or the end of the text and ends the run if it is too long.
// The limit itself is allowed: with maxLength 4, "abcd" passes and "abcde" does not. The cast is
// needed because isspace is undefined for negative char values.
std::size_t modelobject::TokenWithin(const char* s, std::size_t maxLength, const std::string& label) {
    std::size_t n = 0;
    while (s[n] && !std::isspace(static_cast<unsigned char>(s[n]))) ++n;
    if (n > maxLength)
        ThrowFatal(msg,
                   "error in control file, " + label + "; value longer than " + std::to_string(maxLength) +
                       " characters in " + ModuleName,
                   errcode::ControlFile);
    return n;
}

int modelobject::ReadValue(char& target, const std::string& label) {
    if (!ControlFile.NextChar(target)) FailValue(label, true);
    // a line end taken as the character has ended its line already
    if (target != '\n') ControlFile.DropRestOfLine();
    return 1;
}

int modelobject::ReadValue(std::string& target, const std::string& label, std::size_t maxLength) {
    ReadField(label, true, [&](const char* s) {
        std::size_t len = TokenWithin(s, maxLength, label);
        target.assign(s, len);
        return len;
    });
    ControlFile.DropRestOfLine();
    return 1;
}

int modelobject::ReadTwoValues(std::string& a, std::string& b, const std::string& label, std::size_t maxLength) {
    for (std::string* t : {&a, &b})
        ReadField(label, false, [&](const char* s) {
            std::size_t len = TokenWithin(s, maxLength, label);
            t->assign(s, len);
            return len;
        });
    ControlFile.DropRestOfLine();
    return 2;
}
