#include "setup/preprocessor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/stringutil.h"

namespace {

constexpr int kErrorClosing = 11;

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A file closed at the end of the scope unless it was closed (and the close checked) before.
struct File {
    std::FILE* f = nullptr;
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (f) std::fclose(f);
    }
    bool Close() {
        int rc = std::fclose(f);
        f = nullptr;
        return rc == 0;
    }
};

// Whole lines of any length, each with its line end (the last one may have none).
class LineReader {
public:
    explicit LineReader(std::FILE* f) : f_(f) {}
    ~LineReader() { std::free(buffer_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool Next(std::string& line) {
        ssize_t n = getline(&buffer_, &capacity_, f_);
        if (n < 0) return false;
        line.assign(buffer_, static_cast<std::size_t>(n));
        return true;
    }

private:
    std::FILE* f_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

// Every run of k slashes keeps k mod 2 of them: what deleting the first "//" again and again leaves.
void DeleteJoins(std::string& line) {
    if (line.find("//") == std::string::npos) return;
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    line.swap(out);
}

// Replaces the references of one line. The text still to be read is a stack of segments: the line
// at the bottom and above it the values being expanded, so a value that holds references (only a
// value holding "$set" keeps them) is expanded in place. A symbol whose value is still being read
// when it is referenced again refers to itself, directly or through other symbols.
class Expansion {
public:
    Expansion(const std::string& line, const std::vector<ControlFileSymbol>& symbols, std::size_t count)
        : input_(line), symbols_(symbols), count_(std::min(count, symbols.size())), open_(count_, 0) {
        stack_.push_back({&input_, 0, kLine});
        std::size_t dollars = 0;
        for (char c : line) dollars += c == '$';
        // every reference of the line once, and room for values that hold references
        budget_ = 4 * dollars + 10000;
    }

    // The expanded line; on failure false with what went wrong and the line as it then stood.
    bool Run(std::string& out, std::string& what, std::string& state) {
        out.clear();
        while (CopyToReference(out)) {
            const std::string ref = Reference();
            std::size_t slot = Lookup(ref);
            if (slot == kLine)
                what = "undefined symbol";
            else if (open_[slot])
                what = "symbol " + ref + " refers to itself";
            else if (++replacements_ > budget_)
                what = "symbol substitution without end (more than " + std::to_string(budget_) + " replacements)";
            if (!what.empty()) {
                state = out + Rest();
                return false;
            }
            Consume(ref.size());
            stack_.push_back({&symbols_[slot].value, 0, slot});
            open_[slot] = 1;
        }
        return true;
    }

private:
    static constexpr std::size_t kLine = static_cast<std::size_t>(-1);
    struct Segment {
        const std::string* text;
        std::size_t pos;   // next character to read
        std::size_t slot;  // symbol whose value this is, kLine for the line itself
    };
    struct Cursor {
        std::size_t seg, pos;
    };

    void Pop() {
        if (stack_.back().slot != kLine) open_[stack_.back().slot] = 0;
        stack_.pop_back();
    }

    // Copies up to the next '$', which is then the current character of the top segment.
    bool CopyToReference(std::string& out) {
        while (!stack_.empty()) {
            Segment& s = stack_.back();
            if (s.pos >= s.text->size()) {
                Pop();
                continue;
            }
            std::size_t d = s.text->find('$', s.pos);
            if (d == std::string::npos) {
                out.append(*s.text, s.pos, std::string::npos);
                s.pos = s.text->size();
                continue;
            }
            out.append(*s.text, s.pos, d - s.pos);
            s.pos = d;
            return true;
        }
        return false;
    }

    char At(const Cursor& c) const { return (*stack_[c.seg].text)[c.pos]; }
    // The next character to read after c, across segments; false at the end of the line.
    bool Next(Cursor& c) const {
        ++c.pos;
        while (c.pos >= stack_[c.seg].text->size()) {
            if (c.seg == 0) return false;
            --c.seg;
            c.pos = stack_[c.seg].pos;
        }
        return true;
    }

    // From the '$' up to white space, "//" or ';', whichever comes first.
    std::string Reference() const {
        std::string ref(1, '$');
        Cursor c{stack_.size() - 1, stack_.back().pos};
        while (Next(c)) {
            char ch = At(c);
            if (IsSpace(ch) || ch == ';') break;
            if (ch == '/') {
                Cursor after = c;
                if (Next(after) && At(after) == '/') break;
            }
            ref += ch;
        }
        return ref;
    }

    std::size_t Lookup(const std::string& ref) const {
        for (std::size_t i = 0; i < count_; ++i)
            if (symbols_[i].name == ref) return i;
        return kLine;
    }

    // Reads n characters; a segment read to its end stays open until the next character is needed.
    void Consume(std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            while (stack_.back().pos >= stack_.back().text->size()) Pop();
            ++stack_.back().pos;
        }
    }

    std::string Rest() const {
        std::string rest;
        for (std::size_t i = stack_.size(); i-- > 0;) rest.append(*stack_[i].text, stack_[i].pos, std::string::npos);
        return rest;
    }

    const std::string input_;
    const std::vector<ControlFileSymbol>& symbols_;
    const std::size_t count_;
    std::vector<char> open_;
    std::vector<Segment> stack_;
    std::size_t replacements_ = 0;
    std::size_t budget_ = 0;
};

// Whether a decimal conversion takes the whole text.
bool IsNumber(const std::string& text) {
    double unused = 0;
    return LeadingReal(text.c_str(), unused) == text.size();
}

}  // namespace

void ControlFilePreprocessor::RemoveComment(std::string& line) {
    std::size_t p = line.find('#', 1);
    if (p == std::string::npos) return;
    if (p == 1) {  // a comment line: nothing is left behind the leading character
        line.resize(1);
        return;
    }
    line.resize(line[p - 1] == ' ' || line[p - 1] == '\t' ? p - 1 : p);
    line += '\n';
}

void ControlFilePreprocessor::Fail(const std::string& what, int64_t lineNumber, const std::string& line) const {
    if (msg_)
        *msg_ << "FATAL: \n-----------------------------------------------------------"
              << "\npossible error in control file!\n"
              << what << " at line " << static_cast<long long>(lineNumber) << ":\n"
              << line << "\n\n-----------------------------------------------------------\n"
              << "[end-entry]";
    throw ModelError(errcode::ControlFile);
}

std::string& ControlFilePreprocessor::SubstituteSymbols(std::string& line, int64_t lineNumber,
                                                        const std::vector<ControlFileSymbol>& symbols,
                                                        std::size_t count) const {
    RemoveComment(line);
    if (line.find("$set") != std::string::npos) return line;
    if (line.find('$') != std::string::npos) {
        Expansion expansion(line, symbols, count);
        std::string out, what, state;
        if (!expansion.Run(out, what, state)) Fail(what, lineNumber, state);
        line.swap(out);
    }
    DeleteJoins(line);
    return line;
}

void ControlFilePreprocessor::DefineSymbol(const std::string& line, int64_t lineNumber,
                                           std::vector<ControlFileSymbol>& symbols) const {
    // the first four tokens: keyword, name, '=' and value; missing ones stay empty
    std::string tokens[4];
    std::size_t p = 0;
    for (std::string& t : tokens) {
        while (p < line.size() && IsSpace(line[p])) ++p;
        std::size_t start = p;
        while (p < line.size() && !IsSpace(line[p])) ++p;
        t.assign(line, start, p - start);
    }
    const std::string& name = tokens[1];
    while (p < line.size() && IsSpace(line[p])) ++p;
    if (p < line.size() && msg_) {
        // a blank ends the value: a folder "me teo/" would be "me" in every name built from it
        std::string rest = line.substr(p);
        while (!rest.empty() && IsSpace(rest.back())) rest.pop_back();
        std::string whole = line.substr(1);
        while (!whole.empty() && IsSpace(whole.back())) whole.pop_back();
        *msg_ << "WARNING: line " << static_cast<long long>(lineNumber) << " of " << path_ << ", \"" << whole
              << "\", defines " << name << " as \"" << tokens[3] << "\": \"" << rest
              << "\" is not part of its value (a value ends at a blank)"
              << "[end-entry]";
    }
    if (symbols.size() >= kMaxSymbols) Fail("more than 1999 symbols defined", lineNumber, line);
    if (tokens[0].size() > kTokenLimit || tokens[2].size() > kTokenLimit)
        Fail("token of a symbol definition longer than 99 characters", lineNumber, line);
    if (name.size() > kSymbolTextLimit) Fail("symbol name longer than 299 characters", lineNumber, line);
    if (tokens[3].size() > kSymbolTextLimit)
        Fail("value of symbol " + name + " longer than 299 characters", lineNumber, line);
    // the value may use the symbols defined before it, and the new symbol itself
    symbols.push_back({name, tokens[3]});
    std::string value = symbols.back().value;
    SubstituteSymbols(value, lineNumber, symbols, symbols.size());
    if (value.size() > kSymbolTextLimit)
        Fail("value of symbol " + name + " longer than 299 characters", lineNumber, value);
    symbols.back().value = value;
    ReportEqualValues(symbols);
}

void ControlFilePreprocessor::ReportEqualValues(const std::vector<ControlFileSymbol>& symbols) const {
    const ControlFileSymbol& s = symbols.back();
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (s.value.find(special) != std::string::npos) return;
    if (IsNumber(s.value) || !msg_) return;
    for (std::size_t j = 0; j + 1 < symbols.size(); ++j) {
        if (symbols[j].value != s.value) continue;
        *msg_ << "INFO: \n------------------------ WARNING --------------------------"
              << "\npossible error in control file!\n"
              << "content of symbol " << symbols[j].name << " is the same as symbol " << s.name
              << ", \n (which is: " << symbols[j].value << ").\n"
              << "this may lead to collusions!"
              << "\n-----------------------------------------------------------\n"
              << "[end-entry]";
    }
}

std::string ControlFilePreprocessor::CheckedInternPath(const std::string& controlFilePath) const {
    std::string intern = InternPath(controlFilePath);
    if (intern.size() > kPathLimit)
        ThrowFatal(
            msg_, "error in control file, name of the preprocessed control file longer than 2400 characters: " + intern,
            errcode::ControlFile);
    return intern;
}

std::string ControlFilePreprocessor::CompileSymbols(const std::string& controlFilePath) {
    if (msg_) *msg_ << "compiling symbols in control file " << controlFilePath << "[end-entry]";
    const std::string intern = CheckedInternPath(controlFilePath);
    path_ = controlFilePath;
    File in;
    in.f = std::fopen(controlFilePath.c_str(), "r");
    if (!in.f) ThrowFatal(msg_, "error opening " + controlFilePath, errcode::ControlFileOpen);
    LineReader reader(in.f);
    auto checkRead = [&] {
        if (std::ferror(in.f)) ThrowFatal(msg_, "read error " + controlFilePath + " ! (1)", errcode::ReadError);
    };

    // pass 1: the symbols; text in a comment defines nothing
    std::vector<ControlFileSymbol> symbols;
    std::string raw, work;
    int64_t lineNumber = 0;
    while (reader.Next(raw)) {
        ++lineNumber;
        work.assign(1, ' ').append(raw);
        RemoveComment(work);
        if (work.find("$set") != std::string::npos) DefineSymbol(work, lineNumber, symbols);
    }
    checkRead();
    if (std::fseek(in.f, 0, SEEK_SET) != 0)
        ThrowFatal(msg_, "error rewinding " + controlFilePath, errcode::ControlFileOpen);
    std::clearerr(in.f);

    // pass 2: the ".intern" file, without the definition lines
    File out;
    out.f = std::fopen(intern.c_str(), "w");
    if (!out.f) ThrowFatal(msg_, "error opening " + intern, errcode::ControlFileOpen);
    lineNumber = 0;
    controlLines_.clear();
    while (reader.Next(raw)) {
        ++lineNumber;
        work.assign(1, ' ').append(raw);
        SubstituteSymbols(work, lineNumber, symbols, symbols.size());
        if (work.size() > 1 && work[1] == '$') continue;
        const std::size_t n = work.size() - 1;
        if (n == 0) continue;
        if (std::fwrite(work.data() + 1, 1, n, out.f) != n)
            ThrowFatal(msg_, "write error " + intern + " ! (1)", errcode::WriteError);
        controlLines_.push_back(lineNumber);
    }
    checkRead();
    if (!in.Close()) ThrowFatal(msg_, "error closing " + controlFilePath, kErrorClosing);
    if (!out.Close()) ThrowFatal(msg_, "error closing " + intern, kErrorClosing);
    return intern;
}

std::string ControlFilePreprocessor::Preprocess(const std::string& controlFilePath) {
    const std::string intern =
        teval::parallel::Rank() == 0 ? CompileSymbols(controlFilePath) : CheckedInternPath(controlFilePath);
    teval::parallel::Barrier();
    return intern;
}
