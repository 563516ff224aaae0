#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "Installers/ProcessSpawning.h"

// On Linux this process adopts the orphans its descendants leave (it is their child subreaper), so that a run
// being stopped can still find the processes that escaped its tree. Adoption is process-wide: every orphan
// that lands here is reaped by the reaper, which never waits for a child that its own spawner waits for:
//   - spawners that wait for their children (the command runner and its process-table queries) spawn through
//     `spawnOwnChild` and report the reap through `releaseOwnChild`;
//   - children that other code spawns in this process's own session (and waits for itself) are never touched:
//     the reaper takes only finished children of this process that live in another session;
//   - code that starts a program and does not wait for it uses `startDetached`.
// The reaper has no signal handler: finished orphans are collected by a sweep every few seconds, and at once
// when a stopped run ends.
namespace kestrune::OrphanReaper {

// Makes this process the subreaper of its descendants (Linux) and starts the sweeper. Idempotent and
// thread-safe. True when orphans are adopted from now on; false where they are not (they go to the system, as
// without the reaper).
bool enable();

// For code outside the command runner that starts a program and never waits for it (the UI's folder opener):
// launches `executable` (a path, never searched in PATH) with `arguments` and this process's environment, in
// a session of its own, standard streams on /dev/null and no descriptors beyond 0-2. The reaper reaps it and
// everything it leaves behind; the caller must never wait for the returned id, nor signal it later (once
// reaped, the id may name another process). Throws std::system_error when the launch fails.
pid_t startDetached(const std::string& executable, const std::vector<std::string>& arguments);

// Reaps every finished orphan now. Thread-safe.
void sweep();

// For spawners that reap their own children: spawns with the reaper's registry locked and records the child,
// so that no sweep ever takes it. Returns 0 or the launch's error number, like detail::spawnProcess.
int spawnOwnChild(const detail::SpawnRequest& request, pid_t& pid);
// After the spawner has reaped that child (or found it reaped).
void releaseOwnChild(pid_t pid);

}  // namespace kestrune::OrphanReaper
