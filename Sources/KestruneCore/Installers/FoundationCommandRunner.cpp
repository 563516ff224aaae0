#include "Installers/FoundationCommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "Installers/OrphanReaper.h"
#include "Installers/ProcessSpawning.h"
#include "Support/Cancellation.h"
#include "Support/FileSystem.h"
#include "Support/Unicode.h"

extern char** environ;

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using detail::CStringArray;
using detail::SpawnRequest;

constexpr auto kKillWait = 2s;
constexpr auto kStreamWait = 5s;
constexpr auto kLivenessInterval = 50ms;
constexpr auto kRescanPause = 20ms;
constexpr int kRescanPasses = 3;
// During the grace, how often the run's processes are looked for again (forks of a process that ignores
// SIGTERM).
constexpr auto kRediscoveryInterval = 500ms;
// Without a process descriptor to wait on, the child's exit is polled at this interval.
constexpr auto kExitPollInterval = 10ms;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxChunksPerWake = 16;

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throwErrno("fcntl");
    }
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Nothing, with `error` set, when the descriptors cannot be had. Both ends are kept out of 0-2, so that
// wiring the child's standard streams can never overwrite a pipe end that is still to be wired (possible when
// this process runs with a standard stream closed).
std::optional<Pipe> tryMakePipe(int& error) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
#else
    if (::pipe(fds) != 0) {
        error = errno;
        return std::nullopt;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    Pipe pipe;
    pipe.read = FileDescriptor(fds[0]);
    pipe.write = FileDescriptor(fds[1]);
    for (FileDescriptor* end : {&pipe.read, &pipe.write}) {
        if (end->get() > STDERR_FILENO) {
            continue;
        }
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) {
            error = errno;
            return std::nullopt;
        }
        *end = FileDescriptor(moved);
    }
    return pipe;
}

Pipe makePipe() {
    int error = 0;
    auto pipe = tryMakePipe(error);
    if (!pipe) {
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    return std::move(*pipe);
}

void waitForExit(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            return;
        }
    }
}

struct CapturedOutput {
    int exitStatus = -1;
    std::string output;
};

// Runs one of the process-table tools directly (never through a CommandRunner): stdout captured, stderr
// discarded. Nothing when it cannot be launched.
std::optional<CapturedOutput> captureTool(const char* path, std::vector<std::string> arguments) {
    // Out of descriptors is a query that failed, never an error thrown into a termination in progress.
    int pipeError = 0;
    auto made = tryMakePipe(pipeError);
    if (!made) {
        return std::nullopt;
    }
    Pipe& pipe = *made;
    arguments.insert(arguments.begin(), path);
    CStringArray argv(std::move(arguments));
    // A fixed locale keeps the start times printed the same way on every query.
    CStringArray envp({"LC_ALL=C"});
    pid_t pid = 0;
    SpawnRequest request;
    request.path = path;
    request.argv = argv.get();
    request.envp = envp.get();
    request.stdoutFd = pipe.write.get();
    const int error = OrphanReaper::spawnOwnChild(request, pid);
    pipe.write.reset();
    if (error != 0) {
        return std::nullopt;
    }

    CapturedOutput captured;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe.read.get(), buffer, sizeof buffer);
        if (n > 0) {
            captured.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    waitForExit(pid, status);
    OrphanReaper::releaseOwnChild(pid);
    captured.exitStatus = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return captured;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The blank-separated pieces of `text`, at most `maxPieces`; the last one keeps its inner blanks.
std::vector<std::string_view> splitAtBlanks(std::string_view text, std::size_t maxPieces) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        if (pieces.size() + 1 == maxPieces) {
            std::size_t end = text.size();
            while (end > i && isBlank(text[end - 1])) {
                --end;
            }
            pieces.push_back(text.substr(i, end - i));
            break;
        }
        std::size_t end = i;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        pieces.push_back(text.substr(i, end - i));
        i = end;
    }
    return pieces;
}

// Why a run is being stopped; the first reason recorded wins.
enum StopReason : int { kNoStop = 0, kCancelled = 1, kTimedOut = 2 };

class StopReasonBox {
public:
    void record(StopReason reason) {
        int expected = kNoStop;
        reason_.compare_exchange_strong(expected, reason);
    }
    StopReason current() const { return static_cast<StopReason>(reason_.load()); }

private:
    std::atomic<int> reason_{kNoStop};
};

[[noreturn]] void throwStop(StopReason reason, double timeout) {
    if (reason == kTimedOut) {
        throw CommandTimeoutError(timeout);
    }
    throw CancellationError();
}

Clock::time_point deadlineAfter(Clock::time_point start, double seconds) {
    if (!(seconds > 0)) {
        return start;
    }
    // Beyond a century there is simply no deadline (and the conversion below cannot overflow).
    if (seconds > 3.0e9) {
        return Clock::time_point::max();
    }
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The launched child. Its exit is noticed without reaping it, so its process id stays ours (and cannot name
// another process) for as long as termination may still signal it.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) {
            exitDescriptor_ = FileDescriptor(static_cast<int>(fd));
        }
#endif
    }
    ~ChildProcess() {
        // Only reached without a reap when the run itself failed: leave neither a running child nor a zombie.
        if (!reaped_) {
            if (!exited_) {
                ::kill(pid_, SIGKILL);
            }
            reap();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const {
        return pid_;
    }
    // A descriptor that becomes readable when the child exits; -1 when the platform has none.
    int exitDescriptor() const {
        return exited_ ? -1 : exitDescriptor_.get();
    }
    bool isSignallable() const {
        return !reaped_;
    }

    bool hasExited() {
        if (exited_) {
            return true;
        }
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
                if (info.si_pid == pid_) {
                    exited_ = true;
                    exitCode_ = info.si_status;  // the exit status, or the number of the ending signal
                    exitDescriptor_.reset();
                }
                return exited_;
            }
            if (errno == EINTR) {
                continue;
            }
            // Someone else reaped it (SIGCHLD ignored process-wide): the id may already be reused, so it is
            // never signalled again.
            exited_ = true;
            markReaped();
            exitCode_ = -1;
            exitDescriptor_.reset();
            return true;
        }
    }

    void reap() {
        if (reaped_) {
            return;
        }
        int status = 0;
        waitForExit(pid_, status);
        markReaped();
        exited_ = true;
    }

    std::int32_t exitCode() const {
        return exitCode_;
    }

private:
    void markReaped() {
        reaped_ = true;
        OrphanReaper::releaseOwnChild(pid_);
    }

    pid_t pid_;
    FileDescriptor exitDescriptor_;
    bool exited_ = false;
    bool reaped_ = false;
    std::int32_t exitCode_ = -1;
};

// Stops the child's tree: SIGTERM to the descendants, then to the child and its group, the run's grace,
// SIGKILL to the survivors. A grace longer than the default is for processes that clean up after SIGTERM, and
// such programs (npm undoing a half-done install among them) take a second SIGTERM as the order to give up at
// once: then each process gets one, from the walk, and the group's is left out. Runs on the run's own thread,
// one step per call, so the pipes keep being read meanwhile. The run's processes are the walked tree, the
// members of the child's group (signalled as a group) and, where this process adopts orphans, the processes
// re-parented here that carry the run's marker.
class TreeTermination {
public:
    TreeTermination(const ProcessTable& table, ChildProcess& child, std::string markerEntry, double killGrace)
        : table_(table),
          child_(child),
          markerEntry_(std::move(markerEntry)),
          killGrace_(killGrace),
          termsGroup_(!(killGrace > CommandRunner::defaultKillGrace)) {}

    bool hasBegun() const { return phase_ != Phase::idle; }
    bool isFinished() const { return phase_ == Phase::finished; }
    Clock::time_point nextStep() const { return nextCheck_; }

    void begin() {
        ProcessTree::signalIdentities(table_, discover(), SIGTERM);
        // The child's own signal first: the group's may end it, and then it would not be sent at all. Both go
        // at once rather than after the rescans: a shell that outlived its command would start the next one,
        // and every walk of the tree (a process-table query per process) delays the end of the run.
        signalChild(SIGTERM);
        if (termsGroup_) {
            signalGroup(SIGTERM);
        }
        phase_ = Phase::grace;
        phaseEnd_ = deadlineAfter(Clock::now(), killGrace_);
        nextCheck_ = Clock::now();
        // Processes forked while the first signals were on their way are caught by a few quick rescans, taken
        // in turn with the checks for the end of the tree.
        rescansLeft_ = kRescanPasses;
        nextDiscovery_ = Clock::now() + kRescanPause;
    }

    void advance() {
        const auto now = Clock::now();
        if (now < nextCheck_) {
            return;
        }
        if (phase_ == Phase::grace) {
            if (now >= nextDiscovery_) {
                ProcessTree::signalIdentities(table_, discover(), SIGTERM);
                rescansLeft_ = std::max(0, rescansLeft_ - 1);
                nextDiscovery_ = now + (rescansLeft_ > 0 ? kRescanPause : kRediscoveryInterval);
            }
            const bool childAlive = !child_.hasExited();
            std::vector<ProcessIdentity> alive = aliveKnown();
            if (!childAlive && alive.empty()) {
                // One last look for processes started since the last one; the group's late members get the
                // forced kill, since nothing would be left to watch them.
                const auto late = discover();
                if (std::none_of(late.begin(), late.end(), [this](const ProcessIdentity& identity) {
                        return ProcessTree::isAlive(table_, identity);
                    })) {
                    signalGroup(SIGKILL);
                    phase_ = Phase::finished;
                    return;
                }
                ProcessTree::signalIdentities(table_, late, SIGTERM);
            } else if (now >= phaseEnd_) {
                discover();
                survivors_ = aliveKnown();
                childSurvived_ = childAlive;
                ProcessTree::signalIdentities(table_, survivors_, SIGKILL);
                if (childSurvived_) {
                    signalChild(SIGKILL);
                }
                signalGroup(SIGKILL);
                phase_ = Phase::kill;
                phaseEnd_ = Clock::now() + kKillWait;
            }
        } else if (phase_ == Phase::kill) {
            const bool anyAlive =
                (childSurvived_ && !child_.hasExited()) ||
                std::any_of(survivors_.begin(), survivors_.end(), [this](const ProcessIdentity& identity) {
                    return ProcessTree::isAlive(table_, identity);
                });
            if (!anyAlive || now >= phaseEnd_) {
                ProcessTree::signalIdentities(table_, discover(), SIGKILL);
                signalGroup(SIGKILL);
                phase_ = Phase::finished;
                return;
            }
        }
        nextCheck_ = Clock::now() + (rescansLeft_ > 0 ? kRescanPause : kLivenessInterval);
    }

private:
    enum class Phase { idle, grace, kill, finished };

    // The run's processes not seen before, added to the known ones.
    std::vector<ProcessIdentity> discover() {
        std::vector<ProcessIdentity> found;
        if (!child_.hasExited()) {
            found = ProcessTree::descendantIdentities(table_, child_.pid());
        }
        auto adopted = ProcessTree::adoptedIdentities(table_, static_cast<std::int32_t>(::getpid()),
                                                      child_.pid(), markerEntry_);
        found.insert(found.end(), std::make_move_iterator(adopted.begin()),
                     std::make_move_iterator(adopted.end()));
        std::vector<ProcessIdentity> fresh;
        for (auto& identity : found) {
            if (std::find(known_.begin(), known_.end(), identity) == known_.end()) {
                known_.push_back(identity);
                fresh.push_back(std::move(identity));
            }
        }
        return fresh;
    }

    std::vector<ProcessIdentity> aliveKnown() const {
        std::vector<ProcessIdentity> alive;
        for (const auto& identity : known_) {
            if (ProcessTree::isAlive(table_, identity)) {
                alive.push_back(identity);
            }
        }
        return alive;
    }

    // The child is signalled by its id without a start-time check: it is not reaped yet, so the id is still
    // its own.
    void signalChild(int signalNumber) {
        if (child_.isSignallable() && !child_.hasExited()) {
            table_.sendSignal(child_.pid(), signalNumber);
        }
    }

    // The child leads its own group; while it is not reaped the group id cannot name another group, even
    // after the child itself has ended.
    void signalGroup(int signalNumber) {
        if (child_.isSignallable()) {
            table_.signalGroup(child_.pid(), signalNumber);
        }
    }

    const ProcessTable& table_;
    ChildProcess& child_;
    const std::string markerEntry_;
    const double killGrace_;
    const bool termsGroup_;
    Phase phase_ = Phase::idle;
    std::vector<ProcessIdentity> known_;
    std::vector<ProcessIdentity> survivors_;
    bool childSurvived_ = false;
    Clock::time_point phaseEnd_{};
    Clock::time_point nextCheck_{};
    Clock::time_point nextDiscovery_{};
    int rescansLeft_ = 0;
};

// Reads what is available; closes the descriptor at end-of-file (or on a read error).
void drain(FileDescriptor& fd, std::string& into, std::vector<char>& buffer) {
    for (int chunk = 0; chunk < kMaxChunksPerWake; ++chunk) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        fd.reset();
        return;
    }
}

int pollTimeoutMilliseconds(Clock::time_point now, Clock::time_point wakeAt) {
    if (wakeAt == Clock::time_point::max()) {
        return -1;
    }
    if (wakeAt <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

std::string resolvedExecutablePath(const std::string& executable) {
    if (executable.empty() || executable.front() == '/') {
        return executable;
    }
    // Relative to this process's working folder, not the child's: the working folder is changed before exec.
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            throwErrno("getcwd");
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string base(buffer.data());
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    return base + executable;
}

void requireNoNul(std::string_view text, const char* what) {
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument(std::string(what) + " contains a NUL character");
    }
}

std::vector<std::string> environmentStrings(const Environment& environment) {
    std::vector<std::string> strings;
    strings.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        // The name may be shown; the value never is (it may be a secret).
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
            throw std::invalid_argument("invalid environment variable name \"" + name + "\"");
        }
        requireNoNul(value, ("the value of environment variable " + name).c_str());
        strings.push_back(name + "=" + value);
    }
    return strings;
}

// "NAME=value", the value unique to one run of this process: its count tells this process's runs apart, and
// its process id tells them from an outer process's runs whose marker this process may have inherited.
std::string newRunMarkerEntry() {
    static std::atomic<std::uint64_t> runCount{0};
    return std::string(FoundationCommandRunner::kRunMarkerVariable) + "=" + std::to_string(::getpid()) + "-" +
           std::to_string(runCount.fetch_add(1) + 1);
}

std::vector<std::string> inheritedEnvironmentStrings() {
    std::vector<std::string> strings;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        strings.emplace_back(*entry);
    }
    return strings;
}

}  // namespace

std::optional<ProcessSnapshot> SystemProcessTable::parseSnapshot(std::int32_t processID, int psExitStatus,
                                                                 std::string_view psOutput) {
    if (psExitStatus != 0) {
        return std::nullopt;
    }
    const std::string text = Unicode::trimWhitespaceAndNewlines(Unicode::decodeLossy(psOutput));
    const auto pieces = splitAtBlanks(text, 3);
    if (pieces.size() != 3 || pieces[2].empty()) {
        return std::nullopt;
    }
    const auto parent = parseInt32(pieces[0]);
    if (!parent) {
        return std::nullopt;
    }
    return ProcessSnapshot{processID, std::string(pieces[2]), *parent,
                           pieces[1].find('Z') != std::string_view::npos};
}

std::vector<std::int32_t> SystemProcessTable::parseProcessIDs(std::string_view pgrepOutput) {
    std::vector<std::int32_t> ids;
    for (const auto piece : splitAtBlanks(pgrepOutput, SIZE_MAX)) {
        if (const auto id = parseInt32(piece)) {
            ids.push_back(*id);
        }
    }
    return ids;
}

std::optional<ProcessSnapshot> SystemProcessTable::snapshot(std::int32_t processID) const {
    const auto captured = captureTool(
        "/bin/ps", {"-o", "ppid=", "-o", "stat=", "-o", "lstart=", "-p", std::to_string(processID)});
    if (!captured) {
        return std::nullopt;
    }
    return parseSnapshot(processID, captured->exitStatus, captured->output);
}

std::vector<std::int32_t> SystemProcessTable::childProcessIDs(std::int32_t processID) const {
    const auto captured = captureTool("/usr/bin/pgrep", {"-P", std::to_string(processID)});
    if (!captured) {
        return {};
    }
    return parseProcessIDs(captured->output);
}

void SystemProcessTable::sendSignal(std::int32_t processID, int signalNumber) const {
    // Never a group or "every process": only one positive id is ever signalled.
    if (processID > 0) {
        ::kill(static_cast<pid_t>(processID), signalNumber);
    }
}

void SystemProcessTable::signalGroup(std::int32_t groupID, int signalNumber) const {
    // Group 1 would be init's; 0 and negative ids would reach this process's own group or every process.
    if (groupID > 1) {
        ::kill(-static_cast<pid_t>(groupID), signalNumber);
    }
}

bool SystemProcessTable::environmentContains(std::int32_t processID, std::string_view entry) const {
#if defined(__linux__)
    if (processID <= 0 || entry.empty()) {
        return false;
    }
    std::string block;
    try {
        block = FileSystem::readFile("/proc/" + std::to_string(processID) + "/environ");
    } catch (...) {
        return false;  // gone, or not ours to read
    }
    std::string_view rest(block);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (rest.substr(0, end) == entry) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
#else
    (void)processID;
    (void)entry;
    return false;
#endif
}

namespace ProcessTree {

bool isAlive(const ProcessTable& table, const ProcessIdentity& identity) {
    const auto snapshot = table.snapshot(identity.processID);
    return snapshot && !snapshot->isZombie && snapshot->startSignature == identity.startSignature;
}

std::vector<ProcessIdentity> descendantIdentities(const ProcessTable& table, std::int32_t rootID) {
    std::vector<ProcessIdentity> result;
    if (rootID <= 0) {
        return result;
    }
    // A table that changes under the walk (ids reused meanwhile) must not make it loop.
    std::set<std::int32_t> seen{rootID};
    std::vector<std::int32_t> stack{rootID};
    while (!stack.empty()) {
        const std::int32_t parent = stack.back();
        stack.pop_back();
        for (const std::int32_t child : table.childProcessIDs(parent)) {
            if (child <= 0 || seen.count(child) != 0) {
                continue;
            }
            const auto snapshot = table.snapshot(child);
            if (snapshot && snapshot->parentProcessID == parent) {
                seen.insert(child);
                result.push_back({child, snapshot->startSignature});
                stack.push_back(child);
            }
        }
    }
    return result;
}

std::vector<ProcessIdentity> adoptedIdentities(const ProcessTable& table, std::int32_t ownID,
                                               std::int32_t rootID, std::string_view markerEntry) {
    std::vector<ProcessIdentity> result;
    if (markerEntry.empty() || ownID <= 0) {
        return result;
    }
    for (const std::int32_t child : table.childProcessIDs(ownID)) {
        if (child <= 0 || child == rootID) {
            continue;
        }
        const auto before = table.snapshot(child);
        if (!before || before->isZombie || before->parentProcessID != ownID ||
            !table.environmentContains(child, markerEntry)) {
            continue;
        }
        // The environment read could have been a later process's if the id was reused in between.
        const auto after = table.snapshot(child);
        if (!after || after->startSignature != before->startSignature || after->parentProcessID != ownID) {
            continue;
        }
        result.push_back({child, before->startSignature});
        auto below = descendantIdentities(table, child);
        result.insert(result.end(), std::make_move_iterator(below.begin()),
                      std::make_move_iterator(below.end()));
    }
    return result;
}

void signalIdentities(const ProcessTable& table, const std::vector<ProcessIdentity>& identities,
                      int signalNumber) {
    for (const auto& identity : identities) {
        if (isAlive(table, identity)) {
            table.sendSignal(identity.processID, signalNumber);
        }
    }
}

}  // namespace ProcessTree

FoundationCommandRunner::FoundationCommandRunner() : processTable_(std::make_shared<SystemProcessTable>()) {}

FoundationCommandRunner::FoundationCommandRunner(std::shared_ptr<const ProcessTable> processTable)
    : processTable_(std::move(processTable)) {
    if (!processTable_) {
        throw std::invalid_argument("FoundationCommandRunner needs a process table");
    }
}

CommandResult FoundationCommandRunner::run(const std::string& executable,
                                           const std::vector<std::string>& arguments,
                                           const std::optional<Environment>& environment,
                                           const std::optional<std::string>& currentDirectoryPath,
                                           double timeout, double killGrace) const {
    requireNoNul(executable, "the executable path");
    for (const auto& argument : arguments) {
        requireNoNul(argument, "an argument");
    }
    if (currentDirectoryPath) {
        requireNoNul(*currentDirectoryPath, "the working folder");
    }
    const std::string path = resolvedExecutablePath(executable);
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    CStringArray argv(std::move(argvStrings));
    const std::string markerEntry = OrphanReaper::enable() ? newRunMarkerEntry() : std::string();
    std::optional<CStringArray> envp;
    if (environment || !markerEntry.empty()) {
        auto strings = environment ? environmentStrings(*environment) : inheritedEnvironmentStrings();
        if (!markerEntry.empty()) {
            // A marker inherited from an outer run would make this run's processes look like that run's.
            const std::string prefix = std::string(kRunMarkerVariable) + "=";
            std::erase_if(strings, [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
            strings.push_back(markerEntry);
        }
        envp.emplace(std::move(strings));
    }

    StopReasonBox stopReason;
    Pipe wake = makePipe();
    setNonBlocking(wake.read.get());
    setNonBlocking(wake.write.get());
    // May run on any thread (the UI's included): it records and wakes, nothing more.
    std::stop_callback onCancel(currentStopToken(), [&stopReason, fd = wake.write.get()] {
        stopReason.record(kCancelled);
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    });
    if (const auto reason = stopReason.current(); reason != kNoStop) {
        throwStop(reason, timeout);
    }

    Pipe out = makePipe();
    Pipe err = makePipe();
    setNonBlocking(out.read.get());
    setNonBlocking(err.read.get());
    SpawnRequest request;
    request.path = path.c_str();
    request.argv = argv.get();
    request.envp = envp ? envp->get() : environ;
    request.directory = currentDirectoryPath ? currentDirectoryPath->c_str() : nullptr;
    request.stdoutFd = out.write.get();
    request.stderrFd = err.write.get();
    pid_t pid = 0;
    const int launchError = OrphanReaper::spawnOwnChild(request, pid);
    // End-of-file must arrive once the child and whatever inherited the pipes have closed them.
    out.write.reset();
    err.write.reset();
    if (launchError != 0) {
        if (const auto reason = stopReason.current(); reason != kNoStop) {
            throwStop(reason, timeout);
        }
        throw std::system_error(launchError, std::generic_category(), "cannot launch " + executable);
    }

    ChildProcess child(pid);
    const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
    TreeTermination termination(*processTable_, child, markerEntry, killGrace);
    std::string stdoutBytes;
    std::string stderrBytes;
    std::vector<char> buffer(kReadChunk);
    std::optional<Clock::time_point> streamsDue;

    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) {
            stopReason.record(kTimedOut);
        }
        const StopReason reason = stopReason.current();
        if (reason != kNoStop) {
            if (!termination.hasBegun()) {
                termination.begin();
            }
            termination.advance();
        }
        const bool exited = child.hasExited();
        if (reason != kNoStop) {
            // Reap only after termination has finished: until then the id must stay ours.
            if (termination.isFinished() && exited) {
                child.reap();
                try {
                    // What the stop ended among the adopted processes is reaped now, not at the next sweep.
                    OrphanReaper::sweep();
                } catch (...) {
                    // The next sweep takes them.
                }
                throwStop(reason, timeout);
            }
        } else if (exited) {
            if (!out.read.isOpen() && !err.read.isOpen()) {
                break;
            }
            // A background grandchild may hold the pipes open for ever; its late output is not waited for.
            if (!streamsDue) {
                streamsDue = now + kStreamWait;
            } else if (now >= *streamsDue) {
                break;
            }
        }

        now = Clock::now();
        auto wakeAt = Clock::time_point::max();
        if (reason == kNoStop) {
            wakeAt = std::min(wakeAt, deadline);
            if (streamsDue) {
                wakeAt = std::min(wakeAt, *streamsDue);
            }
        } else if (!termination.isFinished()) {
            wakeAt = std::min(wakeAt, termination.nextStep());
        }
        if (!exited && child.exitDescriptor() < 0) {
            wakeAt = std::min(wakeAt, now + kExitPollInterval);
        }

        pollfd fds[4];
        nfds_t count = 0;
        int outIndex = -1;
        int errIndex = -1;
        if (out.read.isOpen()) {
            outIndex = static_cast<int>(count);
            fds[count++] = {out.read.get(), POLLIN, 0};
        }
        if (err.read.isOpen()) {
            errIndex = static_cast<int>(count);
            fds[count++] = {err.read.get(), POLLIN, 0};
        }
        const int wakeIndex = static_cast<int>(count);
        fds[count++] = {wake.read.get(), POLLIN, 0};
        if (!exited && child.exitDescriptor() >= 0) {
            fds[count++] = {child.exitDescriptor(), POLLIN, 0};
        }
        if (::poll(fds, count, pollTimeoutMilliseconds(now, wakeAt)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("poll");
        }
        if (outIndex >= 0 && fds[outIndex].revents != 0) {
            drain(out.read, stdoutBytes, buffer);
        }
        if (errIndex >= 0 && fds[errIndex].revents != 0) {
            drain(err.read, stderrBytes, buffer);
        }
        if (fds[wakeIndex].revents != 0) {
            char sink[64];
            while (::read(wake.read.get(), sink, sizeof sink) > 0) {
            }
        }
    }

    child.reap();
    return CommandResult{child.exitCode(), Unicode::decodeLossy(stdoutBytes),
                         Unicode::decodeLossy(stderrBytes)};
}

}  // namespace kestrune
