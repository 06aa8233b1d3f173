#pragma once
// Failures travel as a code: the failing site writes its "FATAL: " entry, then throws ModelError.
// Only the program entry turns the code into the process exit status.
#include <exception>
#include <string>

class diagnostics_stream;

class ModelError : public std::exception {
public:
    explicit ModelError(int code) : code_(code), what_("model error code " + std::to_string(code)) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int code_;
    std::string what_;
};

// Writes "FATAL: " + text + "[end-entry]" to the stream (when there is one) and throws the code.
[[noreturn]] void ThrowFatal(diagnostics_stream* ds, const std::string& text, int code);

// A number of the control file with text glued to it ("0,08", "30000abc"), which no reading may
// take as its prefix: writes "FATAL: error in control file, section " + section + ": " (the section
// when one is given) + item + ": \"" + word + "\" is not a number" and throws 17.
[[noreturn]] void ThrowGluedNumber(diagnostics_stream* ds, const std::string& item, const std::string& word,
                                   const std::string& section);

// Codes used in more than one place.
namespace errcode {
constexpr int MatrixAllocation = 1;
constexpr int Usage = 2;
constexpr int RegistryFull = 12;
constexpr int ControlFile = 17;
constexpr int WriteError = 18;
constexpr int ReadError = 19;
constexpr int ControlFileOpen = 28;
constexpr int GridNotFound = 33;
constexpr int Memory = 81;
constexpr int StoppedNow = 98;
constexpr int Interrupted = 99;
constexpr int NonCodeException = 103;
constexpr int DiagnosticsFile = 320;
}  // namespace errcode

// The operating system keeps only the low byte of an exit status: a failure code whose low byte
// is 0 (256, 512, ...) would look like success, so it leaves with status 1 instead. The full
// code is always in the FATAL entries.
constexpr int ExitStatusFor(int code) { return (code != 0 && (code & 0xff) == 0) ? 1 : code; }
