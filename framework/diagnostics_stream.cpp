/*
 * Splits the inserted pieces into entries: rank 0 sends their text to the console whatever the
 * level, and an escaped copy to the XML file while the level is within the threshold; other ranks
 * only buffer text and keep that of FATAL entries. A text piece goes through BeginPiece, which may
 * open an entry by StartEntry, and EndEntry closes it. atEntryStart_ and suppress_ together tell
 * whether a line element is open in the file, so code that opens or ends an entry must keep both
 * in step. The public inserters take the recursive mutex, and the entry helpers rely on it being
 * held.
 */
#include "framework/diagnostics_stream.h"

#include <cstring>
#include <ctime>
#include <sstream>

#include "framework/errors.h"
#include "framework/parallel.h"

namespace {

// The index of a prefix is its level, so the order must match diagnostics_level: PrefixLevel
// returns the index and PrefixLength looks it up again.
const char* const kPrefixes[] = {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "};
const char* const kEndEntry = "[end-entry]";
// the FATAL entries a process other than 0 keeps: the first half and the latest of a long series, each
// cut to a length that a report to process 0 carries whole
constexpr std::size_t kHeldEntries = 32;
constexpr std::size_t kHeldEntryLength = 4000;
const char* const kPiNamespace = "http://www.wldelft.nl/fews/PI";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kSchemaLocation = "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

// compare cuts the range to the length of s, so a string shorter than the prefix is simply unequal
// and an empty one is allowed.
bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Level of a prefixed piece (0..4), 5 for "SKIP: ", -1 without prefix.
int PrefixLevel(const std::string& s) {
    for (int i = 0; i < 5; ++i)
        if (StartsWith(s, kPrefixes[i])) return i;
    if (StartsWith(s, "SKIP: ")) return 5;
    return -1;
}

// Level -1 gives 0, so callers can pass the result to substr unconditionally and keep the whole
// text of a piece without prefix.
size_t PrefixLength(int level) { return level == 5 ? 6 : (level >= 0 ? std::strlen(kPrefixes[level]) : 0); }

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    // An empty pattern would be found at every position without advancing pos, and the loop would
    // not end.
    if (from.empty()) return;
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s.swap(out);
}

// Length of the valid UTF-8 sequence starting at i, 0 when it is not valid.
size_t Utf8Length(const std::string& s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    // Bounds of the second byte. They are narrowed after E0 and F0 to refuse overlong forms, after
    // ED to refuse surrogates, and after F4 to refuse values above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    // A sequence cut off by the end of the string is invalid; the test also keeps the reads below
    // inside the string.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string diagnostics_stream::PrepareText(const std::string& text) {
    std::string s = text;
    // The ampersand has to come first: done after "<", it would turn the new "&lt;" into
    // "&amp;lt;".
    ReplaceAll(s, "&", "&amp;");
    // The pair goes before the single characters, so that a CR LF line end gives one ';' and not
    // two.
    ReplaceAll(s, "\r\n", ";");
    ReplaceAll(s, "\n", ";");
    ReplaceAll(s, "\r", ";");
    ReplaceAll(s, "<", "&lt;");
    ReplaceAll(s, ">", "&gt;");
    ReplaceAll(s, "'", "&apos;");
    ReplaceAll(s, "\"", "&quot;");
    // "---" is removed repeatedly, so a run of n dashes keeps n mod 3 of them
    for (size_t pos; (pos = s.find("---")) != std::string::npos;) s.erase(pos, 3);
    // an XML reader refuses control characters and broken UTF-8: keep the file readable
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t') {
            out += '?';
            ++i;
            continue;
        }
        // Utf8Length accepts 0x7F as a one-byte sequence, so it needs a test of its own.
        if (c == 0x7F) {
            out += '?';
            ++i;
            continue;
        }
        size_t n = Utf8Length(s, i);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string diagnostics_stream::LocalTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

diagnostics_stream::diagnostics_stream() : diagnostics_stream(std::string(), 4) {}

diagnostics_stream::diagnostics_stream(const std::string& fileName, int threshold)
    : diagnostics_stream(fileName, threshold, std::cout) {}

diagnostics_stream::diagnostics_stream(const std::string& fileName, int threshold, std::ostream& console,
                                       DiagnosticsFile file)
    : console_(&console), threshold_(threshold) {
    // These must be set before Open, which builds the file name from them and creates a file on
    // rank 0 only.
    rank_ = teval::parallel::Rank();
    processCount_ = teval::parallel::Size();
    distributed_ = teval::parallel::IsDistributed();
    // With None the file stays closed; the writes to file_ elsewhere test is_open(), so the entry
    // logic runs unchanged.
    if (file == DiagnosticsFile::Written) Open(fileName);
}

std::string diagnostics_stream::RankHead() const {
    std::ostringstream os;
    os << "(mpi-rank " << std::setw(2) << rank_ << ") ";
    return os.str();
}

std::string diagnostics_stream::FileNameFor(const std::string& requested, bool distributed, int rank) {
    std::string name = requested.empty() ? std::string("Teval_Diag.xml") : requested;
    if (distributed) {
        // the base name is cut at the last '.' of the file part; a '.' in a directory does not count
        size_t slash = name.find_last_of('/');
        size_t dot = name.find_last_of('.');
        // For rank 3, "run.1/diag.xml" becomes "run.1/diag_3.xml"; in "run.1/diag" the last '.'
        // lies before the slash, so nothing is cut and the result is the same.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
        name += "_" + std::to_string(rank) + ".xml";
    }
    return name;
}

void diagnostics_stream::Open(const std::string& requested) {
    const std::string name = FileNameFor(requested, distributed_, rank_);
    // Set before the rank test, so FileName() gives a name on the other ranks too.
    fileName_ = name;
    if (rank_ != 0) return;
    file_.open(name, std::ios::out | std::ios::trunc);
    if (!file_.is_open()) {
        *console_ << RankHead() << "\n ----- Warning -----\n error opening diagnostics output file " << name << "\n";
        *console_ << RankHead() << "\nusing default name Teval_Diag.xml in actual working directory\n -------------------\n\n"
                  << "\n";
        file_.clear();
        fileName_ = "Teval_Diag.xml";
        file_.open(fileName_, std::ios::out | std::ios::trunc);
        if (!file_.is_open()) {
            *console_ << RankHead() << "Error opening diagnostics output file " << fileName_ << "\n";
            // A throwing constructor means the destructor does not run, so Close will not flush
            // this message later.
            console_->flush();
            throw ModelError(errcode::DiagnosticsFile);
        }
    }
    file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
          << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n"
          << "xmlns:xsi=\"" << kXsiNamespace << "\" \n"
          << "xsi:schemaLocation=\"" << kPiNamespace << " " << kSchemaLocation << "\">\n"
          << "\t<line level=\"3\" description= \"Teval start at " << LocalTimeStamp() << "\"/>\n";
    file_.flush();
}

diagnostics_stream::~diagnostics_stream() { Close(); }

void diagnostics_stream::Close() {
    std::lock_guard<Mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (rank_ == 0 && file_.is_open()) {
        // An entry left open still has an unfinished line element, which must be closed before the
        // final line; a suppressed entry never wrote one.
        if (!atEntryStart_ && !suppress_) file_ << "\"/>\n";
        file_ << "\t<line level=\"3\" description= \"Teval finished at " << LocalTimeStamp() << "\"/>\n"
              << "</Diag>\n";
        file_.flush();
        // Taken before close() so that a failed write or flush is noticed; the test after it also
        // catches a failure of the close itself.
        bool failed = !file_.good();
        file_.close();
        if (failed || file_.fail()) {
            Out() << "\n ----- Warning -----\n error writing diagnostics output file " << fileName_ << "\n";
        }
    }
    // Comes after the warning above, which in a distributed run sits in line_ until this call,
    // together with any unfinished console line.
    if (rank_ == 0) WriteLine();
    atEntryStart_ = true;
    suppress_ = false;
}

void diagnostics_stream::FlushConsole() {
    std::lock_guard<Mutex> lock(mutex_);
    if (rank_ == 0) WriteLine();
}

void diagnostics_stream::EndOpenEntry() {
    std::lock_guard<Mutex> lock(mutex_);
    if (!closed_ && !atEntryStart_) EndEntry();
}

void diagnostics_stream::KeepText(const std::string& text) {
    if (rank_ != 0 && holding_) heldLine_ << text;
}

void diagnostics_stream::FinishHeldEntry() {
    if (!holding_) return;
    holding_ = false;
    std::string text = heldLine_.str();
    heldLine_.str(std::string());
    if (text.size() > kHeldEntryLength) text = text.substr(0, kHeldEntryLength) + "...";
    // With 32 entries held, index 16 goes: indices 0 to 15 stay the first sixteen of the series,
    // and the rest, with the new one, are the latest sixteen.
    if (held_.size() >= kHeldEntries) held_.erase(held_.begin() + kHeldEntries / 2);
    held_.push_back(std::move(text));
}

std::vector<std::string> diagnostics_stream::HeldFatalEntries() const {
    std::lock_guard<Mutex> lock(mutex_);
    std::vector<std::string> entries = held_;
    // The open entry is copied without finishing it, so later pieces still append to it. The
    // result can thus hold one entry more than kHeldEntries.
    if (holding_) entries.push_back(heldLine_.str().substr(0, kHeldEntryLength));
    return entries;
}

void diagnostics_stream::WriteLine() {
    if (distributed_) {
        const std::string text = line_.str();
        if (!text.empty()) *console_ << text;
        // Empties the text only; precision and fill set on line_ stay in force for the next line.
        line_.str(std::string());
    }
    console_->flush();
}

void diagnostics_stream::StartEntry(int level) {
    // Must precede the clearing of heldLine_, or the text of a FATAL entry that had no end marker
    // would be lost.
    FinishHeldEntry();
    // Value buffers numbers for entries of any level, so leftovers of a non-FATAL entry have to go
    // here.
    heldLine_.str(std::string());
    holding_ = rank_ != 0 && level == 0;
    level_ = level;
    // Closes the element of a previous entry that was not ended. It needs the old suppress_, so it
    // stands before the assignment below.
    if (!atEntryStart_ && !suppress_ && rank_ == 0 && file_.is_open()) file_ << "\"/>\n";
    // With threshold 3, levels 0 to 3 reach the file and level 4 does not.
    suppress_ = threshold_ < level_;
    if (rank_ == 0 && file_.is_open() && threshold_ >= level_)
        file_ << "\t<line level=\"" << level_ << "\" description= \"";
    atEntryStart_ = false;
}

// Opens an entry where the piece asks for one (prefix, or any piece at entry start).
void diagnostics_stream::BeginPiece(const std::string& text, bool isText) {
    int lv = isText ? PrefixLevel(text) : -1;
    if (lv >= 0 && lv <= 4) {
        StartEntry(lv);
    } else if (lv == 5) {
        // A SKIP entry follows the steps of StartEntry but opens no element and is suppressed
        // whatever the threshold; ending the held entry also stops KeepText from adding to it.
        FinishHeldEntry();
        if (!atEntryStart_ && !suppress_ && rank_ == 0 && file_.is_open()) file_ << "\"/>\n";
        level_ = 5;
        suppress_ = true;
        atEntryStart_ = false;
    } else if (atEntryStart_) {
        // Text without prefix at entry start becomes a level-4 entry; in the middle of one it
        // matches no branch and simply continues that entry.
        StartEntry(4);
    }
}

void diagnostics_stream::EndEntry() {
    FinishHeldEntry();
    if (rank_ == 0) {
        Out() << "\n";
        // The finished line leaves first; the rank head added next then starts the following line
        // in the buffer.
        WriteLine();
        if (distributed_) Out() << RankHead();
        // Both callers ensure that an entry has begun, so an unsuppressed one has an open element
        // to close here.
        if (!suppress_ && file_.is_open()) {
            file_ << "\"/>\n";
            file_.flush();
        }
    }
    atEntryStart_ = true;
    suppress_ = false;
}

diagnostics_stream& diagnostics_stream::operator<<(const char* text) {
    std::lock_guard<Mutex> lock(mutex_);
    std::string piece = text ? text : "";
    // Anything behind the marker is dropped: "INFO: done[end-entry]" followed by more text prints
    // "done", and the newline comes from EndEntry.
    size_t endPos = piece.find(kEndEntry);
    bool ends = endPos != std::string::npos;
    std::string body = ends ? piece.substr(0, endPos) : piece;
    int lv = PrefixLevel(body);
    std::string consoleText = body.substr(PrefixLength(lv));
    if (rank_ == 0 && !consoleText.empty()) Out() << consoleText;
    if (closed_) {
        if (ends && rank_ == 0) {
            Out() << "\n";
            WriteLine();
        }
        return *this;
    }
    // Gets the body with its prefix, to find the level, and runs before the file write because it
    // opens the element and sets suppress_.
    BeginPiece(body, true);
    if (rank_ == 0 && file_.is_open() && !suppress_) file_ << PrepareText(consoleText);
    KeepText(consoleText);
    if (ends) EndEntry();
    return *this;
}

diagnostics_stream& diagnostics_stream::operator<<(const std::string& text) {
    std::lock_guard<Mutex> lock(mutex_);
    // a string piece goes to the console unchanged and never ends an entry
    if (rank_ == 0) Out() << text;
    if (closed_) return *this;
    // a level prefix in a string opens an entry only where an entry may begin: text taken from
    // data in the middle of an entry never splits it
    int lv = atEntryStart_ ? PrefixLevel(text) : -1;
    // BeginPiece clears atEntryStart_, which is why lv is worked out before this call. In the
    // middle of an entry lv is -1, so "ERROR: x" is kept whole.
    BeginPiece(text, atEntryStart_);
    if (rank_ == 0 && file_.is_open() && !suppress_) file_ << PrepareText(text.substr(PrefixLength(lv)));
    KeepText(text.substr(PrefixLength(lv)));
    return *this;
}

template <typename T>
diagnostics_stream& diagnostics_stream::Value(const T& v) {
    std::lock_guard<Mutex> lock(mutex_);
    if (rank_ == 0) Out() << v;
    if (closed_) return *this;
    if (atEntryStart_) StartEntry(4);
    // Written without PrepareText. Each target formats with its own state, so a manipulator has to
    // be inserted into the file as well as the console.
    if (rank_ == 0 && file_.is_open() && !suppress_) file_ << v;
    // a manipulator keeps its effect on the kept text as on the console's
    if (rank_ != 0) heldLine_ << v;
    return *this;
}

diagnostics_stream& diagnostics_stream::operator<<(char c) {
    // Going through the string overload gets the character escaped for the file: '<' arrives there
    // as "&lt;".
    return *this << std::string(1, c);
}
diagnostics_stream& diagnostics_stream::operator<<(int v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(unsigned int v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(long v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(unsigned long v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(long long v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(unsigned long long v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(float v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(double v) { return Value(v); }
diagnostics_stream& diagnostics_stream::operator<<(const void* p) { return Value(p); }

// Manipulators act on both sides; like a number, one at entry start opens a level-4 entry.
diagnostics_stream& diagnostics_stream::operator<<(decltype(std::setw(0)) m) { return Value(m); }
diagnostics_stream& diagnostics_stream::operator<<(decltype(std::setfill('0')) m) { return Value(m); }
diagnostics_stream& diagnostics_stream::operator<<(decltype(std::setprecision(0)) m) { return Value(m); }

void ThrowFatal(diagnostics_stream* ds, const std::string& text, int code) {
    // text is inserted as a std::string, so a prefix or an end marker inside it can neither split
    // nor end the FATAL entry.
    if (ds) *ds << "FATAL: " << text << "[end-entry]";
    throw ModelError(code);
}

void ThrowGluedNumber(diagnostics_stream* ds, const std::string& item, const std::string& word,
                      const std::string& section) {
    std::string text = "error in control file, ";
    if (!section.empty()) text += "section " + section + ": ";
    text += item + ": \"" + word + "\" is not a number";
    // Does not return. With a null ds no entry is written and the exception with its code is the
    // only report.
    ThrowFatal(ds, text, errcode::ControlFile);
}
