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
    // Signals every member of the process group. Only a group led by a child that is not yet reaped may be
    // named: then the group id cannot belong to anybody else.
    virtual void signalGroup(std::int32_t groupID, int signalNumber) const = 0;
    // Whether the environment the process was started with holds `entry` ("NAME=value") exactly; false when
    // it cannot be read.
    virtual bool environmentContains(std::int32_t processID, std::string_view entry) const = 0;
};

// `/bin/ps`, `/usr/bin/pgrep`, kill(2) and, on Linux, `/proc/<pid>/environ` (elsewhere no environment is
// read).
class SystemProcessTable final : public ProcessTable {
public:
    std::optional<ProcessSnapshot> snapshot(std::int32_t processID) const override;
    std::vector<std::int32_t> childProcessIDs(std::int32_t processID) const override;
    void sendSignal(std::int32_t processID, int signalNumber) const override;
    void signalGroup(std::int32_t groupID, int signalNumber) const override;
    bool environmentContains(std::int32_t processID, std::string_view entry) const override;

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
// The processes of a run that left its tree and were adopted by this process (`ownID`): children of `ownID`
// other than the run's child `rootID` whose environment holds the run's `markerEntry`, each confirmed by the
// same start time before and after its environment was read, each followed by its own descendants. Empty when
// `markerEntry` is empty.
std::vector<ProcessIdentity> adoptedIdentities(const ProcessTable& table, std::int32_t ownID,
                                               std::int32_t rootID, std::string_view markerEntry);
// Sends `signalNumber` to each identity, in order, that is still alive.
void signalIdentities(const ProcessTable& table, const std::vector<ProcessIdentity>& identities,
                      int signalNumber);

}  // namespace ProcessTree

// The system runner: posix_spawn, stdin from /dev/null, a session of its own, no inherited descriptors beyond
// 0-2. A time-out or cancellation stops the child's whole tree (descendants first, the run's grace, then
// SIGKILL) before the error is thrown: the walked tree, the child's process group, and (where this process
// adopts orphans, see OrphanReaper) the run's processes that were re-parented here, which the child's
// environment marks with `kRunMarkerVariable` set to a value of that run alone.
class FoundationCommandRunner final : public CommandRunner {
public:
    static constexpr std::string_view kRunMarkerVariable = "KESTRUNE_RUN_MARKER";

    FoundationCommandRunner();
    explicit FoundationCommandRunner(std::shared_ptr<const ProcessTable> processTable);

    using CommandRunner::run;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<Environment>& environment,
                      const std::optional<std::string>& currentDirectoryPath, double timeout,
                      double killGrace) const override;

private:
    std::shared_ptr<const ProcessTable> processTable_;
};

}  // namespace kestrune
