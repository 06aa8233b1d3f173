#pragma once
// The control-file preprocessor. It drops comments, collects the symbols that "$set" lines define,
// replaces every reference to a symbol by its value and deletes "//", and writes the result to the
// control file's path followed by ".intern". Every reader of a run reads only that file.
//
// Syntax of the control file:
//   # comment                 a comment runs from '#' to the end of the line
//   $set $dir = /data/run1    defines $dir (one blank-free value; earlier symbols may be used in it)
//   $dir//grid.asc            a reference ends at white space, "//" or ';'; after all references
//                             of a line are replaced every "//" is deleted: /data/run1grid.asc
// Symbols may be used on lines before their definition. The first definition of a name wins.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class diagnostics_stream;

struct ControlFileSymbol {
    std::string name;  // with its leading '$'
    std::string value;
};

class ControlFilePreprocessor {
public:
    static constexpr std::size_t kMaxSymbols = 1999;
    static constexpr std::size_t kSymbolTextLimit = 299;  // characters of a symbol name or value
    static constexpr std::size_t kTokenLimit = 99;        // the keyword and '=' of a definition line

    explicit ControlFilePreprocessor(diagnostics_stream* ds) : msg_(ds) {}

    // The set-up's first step, on every process: process 0 writes the ".intern" file while the
    // others wait for it at a barrier (a no-op in the shared-memory builds). Returns its path.
    std::string Preprocess(const std::string& controlFilePath);

    // Both passes on the calling process alone; returns the path of the ".intern" file written.
    std::string CompileSymbols(const std::string& controlFilePath);

    // One working line: a blank, then the line as read with its line end. Removes a comment; a
    // line holding "$set" is returned as it then stands; otherwise every reference is replaced
    // by the value of the first of symbols[0 .. count-1] of that name and "//" is deleted.
    // An undefined or self-referring symbol ends the run (code 17) naming the line number.
    std::string& SubstituteSymbols(std::string& line, int64_t lineNumber, const std::vector<ControlFileSymbol>& symbols,
                                   std::size_t count) const;

    static std::string InternPath(const std::string& controlFilePath) { return controlFilePath + ".intern"; }

    // After CompileSymbols: element i is the control file's line that became line i + 1 of the
    // ".intern" file (comment lines and definitions leave no line there). Empty on the processes
    // that did not preprocess.
    const std::vector<int64_t>& ControlLines() const { return controlLines_; }

    // Cuts the line at its first '#' behind the leading character. The blank or tab in front of
    // the '#' goes with the comment; anything else there stays. A cut line ends with '\n'.
    static void RemoveComment(std::string& line);

private:
    // The ".intern" path; one longer than a file name may be is a control-file error (17).
    std::string CheckedInternPath(const std::string& controlFilePath) const;
    void DefineSymbol(const std::string& line, int64_t lineNumber, std::vector<ControlFileSymbol>& symbols) const;
    void ReportEqualValues(const std::vector<ControlFileSymbol>& symbols) const;
    // Writes the preprocessor's FATAL entry ("<what> at line <n>:" and the line) and throws 17.
    [[noreturn]] void Fail(const std::string& what, int64_t lineNumber, const std::string& line) const;

    diagnostics_stream* msg_;
    std::vector<int64_t> controlLines_;
    std::string path_;  // of the control file being preprocessed
};
