// Synchronisation with an external program through files: the wait before a step, the file
// written after it, and the safe write of that file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "app/driver/modapuzr.h"
#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/parallel.h"
#include "framework/signals.h"

namespace par = teval::parallel;

namespace {
constexpr const char* kTemporaryName = "Teval_Ryx_temporary_semaphore.file";

// The date minutes after d (minutes >= 0), Gregorian month lengths.
ModelDate DateAfter(ModelDate d, int64_t minutes) {
    int64_t m = d.minute + minutes;
    d.minute = m % 60;
    int64_t h = d.hour + m / 60;
    d.hour = h % 24;
    for (int64_t days = h / 24; days > 0; --days) d = NextDay(d);
    return d;
}

bool KnownMode(char mode) { return mode == 'I' || mode == 'H' || mode == 'D' || mode == 'M' || mode == 'Y'; }
}  // namespace

int ModellApplication::CommandFromLine(const std::string& line, int current) {
    const std::size_t at = line.find("Command=");
    if (at == std::string::npos) return current;
    std::size_t end = at + 8;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    const std::string word = line.substr(at + 8, end - at - 8);
    if (word.find("SaveAndContinue") != std::string::npos) return 3;
    if (word.find("Continue") != std::string::npos) return 0;
    if (word.find("Finish") != std::string::npos) return 1;
    if (word.find("StopWithoutSaving") != std::string::npos) return 2;
    return current;
}

void ModellApplication::PollSleep(int seconds, int milliseconds) {
    // the operating system's sleep: a waiting process does not load the processor
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ModellApplication::BusyWait(long ticks) {
    const std::clock_t start = std::clock();
    while (static_cast<long>(std::clock() - start) < ticks) {
    }
}

int ModellApplication::WaitForFile(const std::string& fileName, int intervalMs) {
    diagnostics_stream& ds = *ds_;
    ds << "waiting for external synchronisation file " << fileName << "...";
    int kept = -1;  // an answer 1 or 3 of the menu, acted on after the wait
    std::ifstream in;
    bool entryOpen = true;
    try {
        for (in.open(fileName); !in.is_open(); in.open(fileName)) {
            if (teval::GetRunCommand() != 0) {
                // asked once per interrupt: the answer is not taken for a new interrupt at the next poll
                teval::SetRunCommand(0);
                ds << "[end-entry]";
                entryOpen = false;
                ds << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
                   << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose one "
                      "of "
                      "the above options: "
                   << "[end-entry]";
                ds.FlushConsole();
                int answer = ReadMenuAnswer();
                if (answer > 3) answer = 0;
                if (answer == 2) throw ModelError(errcode::StoppedNow);
                if (answer == 1 || answer == 3) kept = answer;
                InstallCtrlCHandler();
                ds << "waiting for external synchronisation file " << fileName << "...";
                entryOpen = true;
            }
            const int interval = intervalMs > 0 ? intervalMs : 0;
            PollSleep(interval / 1000, interval % 1000);
            InstallCtrlCHandler();
            in.clear();
        }
    } catch (...) {
        if (entryOpen) ds << "[end-entry]";
        throw;
    }
    ds << "found it! "
       << "[end-entry]";
    std::string line;
    std::getline(in, line);
    const int none = -1;
    const int fromFile = CommandFromLine(line, none);
    if (fromFile != none) {
        runCommand_ = fromFile;
    } else if (kept != -1) {
        runCommand_ = kept;
    }
    // the file stays in place: the reading of the exchanged grids removes it
    return 1;
}

void ModellApplication::SynchroniseBeforeStep() {
    if (routingOnly_ || !setup_->IsCouplingActive()) return;
    couplingMode_ = setup_->GetExternalGridsCouplingMode();
    bool wait = false;
    switch (couplingMode_) {
        case 'I':
            wait = true;
            break;
        case 'H':
            wait = current_.hour != lastSyncHour_;
            break;
        case 'D':
            wait = current_.day != lastSyncDay_;
            break;
        case 'M':
            wait = current_.month != lastSyncMonth_;
            break;
        case 'Y':
            wait = current_.year != lastSyncYear_;
            break;
        default:
            break;
    }
    if (!wait) return;
    if (par::Rank() == 0) {
        try {
            WaitForFile(setup_->GetSemaphoreFileName(), setup_->GetWaitInterval());
        } catch (...) {
            *ds_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!"
                 << "[end-entry]";
            throw;
        }
    }
    // every process takes the command process 0 read (a maximum over the processes would let an
    // earlier menu answer outweigh the file's "Continue")
    par::Barrier();
    int command = runCommand_;
    par::BroadcastInts(&command, 1, 0);
    runCommand_ = command;
    lastSyncHour_ = current_.hour;
    lastSyncDay_ = current_.day;
    lastSyncMonth_ = current_.month;
    lastSyncYear_ = current_.year;
    setup_->ReadExternalGrids(current_.year, current_.month, current_.day, current_.hour);
    if (setup_->HasExternalGWTable()) {
        const double externalStep = setup_->GetExternalTimeStep();
        if (unsatzone_) unsatzone_->ApplyExternalGroundwaterTable(externalStep);
    }
}

void ModellApplication::SynchroniseAfterStep() {
    if (routingOnly_ || !setup_->IsCouplingActive()) return;
    ModelDate next = current_;
    if (!meteo_.empty()) next = meteo_.front()->GetDate();
    const int64_t step = AbsoluteMinute(next) - AbsoluteMinute(current_);
    if (step > 0) {
        syncStepMinutes_ = step;
    } else if (finished_) {
        // a finished input stays at its last date: the last exchange is named, as every other, by
        // the date after its step (else its end-of-day totals would replace those of the day before)
        const int64_t minutes = syncStepMinutes_ > 0 ? syncStepMinutes_
                                                     : static_cast<int64_t>(runSettings_.ModelTimeStep);
        next = DateAfter(current_, minutes > 0 ? minutes : 60);
    }
    couplingMode_ = setup_->GetExternalGridsCouplingMode();
    const char mode = couplingMode_;
    const bool sameUnit = (mode == 'H' && next.hour == lastSyncHour_) || (mode == 'D' && next.day == lastSyncDay_) ||
                          (mode == 'M' && next.month == lastSyncMonth_) || (mode == 'Y' && next.year == lastSyncYear_);
    if (!finished_ && mode != 'I' && (sameUnit || !KnownMode(mode))) {
        setup_->AccumulateExchangeGrids();
        return;
    }
    const bool end = finished_ != 0;
    setup_->WriteExchangeStatistics(next.hour, next.day, next.month, next.year, end || next.hour != lastSyncHour_,
                                    end || next.day != lastSyncDay_, end || next.month != lastSyncMonth_,
                                    end || next.year != lastSyncYear_);
    if (par::Rank() == 0) {
        const std::string target = setup_->GetInformSemaphoreFileName();
        if (end) {
            WriteSemaphoreFile(target, "Command=Finish;");
            WriteSemaphoreFile(target + "_Done", "Command=Finish;");
        } else {
            WriteSemaphoreFile(target, setup_->GetInformSemaphoreContent());
        }
    }
    par::Barrier();
}

void ModellApplication::WriteSemaphoreFile(const std::string& target, const std::string& content) {
    // The temporary file lies beside the target, so that the rename stays on one file system; it
    // is created exclusively under a unique name, so that no planted link is followed and two
    // runs never write into one file.
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = directory + kTemporaryName + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    name = buffer.data();
    if (fd < 0)
        ThrowFatal(ds_,
                   "cannot create the temporary file " + name + " for the synchronisation file " + target + ": " +
                       std::strerror(errno),
                   26);
    // the file is for another program: the permissions a plain create would give
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            const std::string why = std::strerror(errno);
            close(fd);
            unlink(name.c_str());
            ThrowFatal(
                ds_, "cannot write the temporary file " + name + " for the synchronisation file " + target + ": " + why,
                errcode::WriteError);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const std::string why = std::strerror(errno);
        unlink(name.c_str());
        ThrowFatal(ds_,
                   "cannot close the temporary file " + name + " for the synchronisation file " + target + ": " + why,
                   27);
    }
    if (std::rename(name.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(name.c_str());
        ThrowFatal(ds_,
                   "cannot rename the temporary file " + name + " to the synchronisation file " + target + ": " + why,
                   27);
    }
}
