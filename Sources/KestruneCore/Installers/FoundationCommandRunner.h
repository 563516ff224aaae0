#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Installers/CommandRunner.h"

namespace kestrune {

// A process as the runner knows it: the id alone could name a later process that reused it.
struct ProcessIdentity {
    std::int32_t processID = 0;
    std::string startSignature;  // the start time exactly as `ps` prints it

    bool operator==(const ProcessIdentity&) const = default;
};

// One look at a process in the process table.
struct ProcessSnapshot {
    std::int32_t processID = 0;
    std::string startSignature;
    std::int32_t parentProcessID = 0;
    bool isZombie = false;

    bool operator==(const ProcessSnapshot&) const = default;
};

// The process table as far as stopping a tree needs it. Implementations are thread-safe.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Nothing when the process cannot be seen (gone, or the query failed).
    virtual std::optional<ProcessSnapshot> snapshot(std::int32_t processID) const = 0;
    // The direct children, as the table lists them; empty when the query fails.
    virtual std::vector<std::int32_t> childProcessIDs(std::int32_t processID) const = 0;
    // Errors are ignored: the target may have ended meanwhile.
    virtual void sendSignal(std::int32_t processID, int signalNumber) const = 0;
};

// `/bin/ps`, `/usr/bin/pgrep` and kill(2).
class SystemProcessTable final : public ProcessTable {
public:
    std::optional<ProcessSnapshot> snapshot(std::int32_t processID) const override;
    std::vector<std::int32_t> childProcessIDs(std::int32_t processID) const override;
    void sendSignal(std::int32_t processID, int signalNumber) const override;

    // What `ps -o ppid= -o stat= -o lstart= -p ID` printed, read into a snapshot.
    static std::optional<ProcessSnapshot> parseSnapshot(std::int32_t processID, int psExitStatus,
                                                        std::string_view psOutput);
    // The ids `pgrep -P ID` printed, in order; anything else is skipped.
    static std::vector<std::int32_t> parseProcessIDs(std::string_view pgrepOutput);
};

namespace ProcessTree {

// Alive: seen, not a zombie, and started when the identity says.
bool isAlive(const ProcessTable& table, const ProcessIdentity& identity);
// Every process below `rootID` (zombies included), parents before their children. Each child is confirmed
// by its snapshot naming the parent that listed it.
std::vector<ProcessIdentity> descendantIdentities(const ProcessTable& table, std::int32_t rootID);
// Sends `signalNumber` to each identity, in order, that is still alive.
void signalIdentities(const ProcessTable& table, const std::vector<ProcessIdentity>& identities,
                      int signalNumber);

}  // namespace ProcessTree

// The system runner: posix_spawn, stdin from /dev/null, a session of its own, no inherited descriptors beyond
// 0-2. A time-out or cancellation stops the child's whole tree (descendants first, a 3-second grace, then
// SIGKILL) before the error is thrown.
class FoundationCommandRunner final : public CommandRunner {
public:
    FoundationCommandRunner();
    explicit FoundationCommandRunner(std::shared_ptr<const ProcessTable> processTable);

    using CommandRunner::run;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<Environment>& environment,
                      const std::optional<std::string>& currentDirectoryPath, double timeout) const override;

private:
    std::shared_ptr<const ProcessTable> processTable_;
};

}  // namespace kestrune
