#include "Installers/OrphanReaper.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <dirent.h>
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "Support/FileSystem.h"

extern char** environ;

namespace kestrune::OrphanReaper {

namespace {

using namespace std::chrono_literals;

constexpr auto kSweepInterval = 2s;

struct Reaper {
    std::once_flag enabling;
    std::atomic<bool> adopting{false};
    // Guards the registry and every reap the sweeper makes, so that a child is registered before any sweep
    // can see it and no sweep reaps while its owner is being recorded.
    std::mutex mutex;
    // Counted: a reaped id may be reused by another runner's child before its first owner has released it.
    std::map<pid_t, int> ownChildren;
#if !defined(__linux__)
    std::set<pid_t> detached;  // without /proc these are the only children the sweeper may take
#endif
};

// Never destroyed: the sweeper thread may still run while the process exits.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

// True when the child was reaped here or is no longer ours to reap.
bool reapIfFinished(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0) {
            return info.si_pid == pid;
        }
        if (errno != EINTR) {
            return true;
        }
    }
}

#if defined(__linux__)

struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    pid_t session = 0;
};

std::optional<ProcessStat> readStat(pid_t pid) {
    std::string text;
    try {
        text = FileSystem::readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return std::nullopt;  // gone meanwhile
    }
    // "pid (command) state ppid pgrp session ...": the command may hold blanks and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return std::nullopt;
    }
    ProcessStat stat;
    stat.state = text[close + 2];
    long fields[3] = {};
    const char* cursor = text.data() + close + 3;
    const char* const end = text.data() + text.size();
    for (long& field : fields) {
        while (cursor < end && *cursor == ' ') {
            ++cursor;
        }
        const auto [next, ec] = std::from_chars(cursor, end, field);
        if (ec != std::errc()) {
            return std::nullopt;
        }
        cursor = next;
    }
    stat.parent = static_cast<pid_t>(fields[0]);
    stat.session = static_cast<pid_t>(fields[2]);
    return stat;
}

// A finished child of this process that lives in another session. Children in this process's own session are
// left to whoever spawned them: that is where other code's children (which it waits for itself) live.
bool isForeignSessionZombieChild(const std::optional<ProcessStat>& stat) {
    return stat && stat->state == 'Z' && stat->parent == ::getpid() && stat->session != ::getsid(0);
}

std::vector<pid_t> zombieCandidates() {
    std::vector<pid_t> candidates;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return candidates;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        if (isForeignSessionZombieChild(readStat(pid))) {
            candidates.push_back(pid);
        }
    }
    ::closedir(proc);
    return candidates;
}

#endif

void sweepForever() {
    for (;;) {
        std::this_thread::sleep_for(kSweepInterval);
        try {
            sweep();
        } catch (...) {
            // The next sweep tries again.
        }
    }
}

}  // namespace

bool enable() {
    Reaper& state = reaper();
    std::call_once(state.enabling, [&state] {
        try {
            std::thread(sweepForever).detach();
        } catch (...) {
            return;  // without a sweeper nobody would reap what is adopted: adopt nothing
        }
#if defined(__linux__)
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
            state.adopting.store(true);
        }
#endif
    });
    return state.adopting.load();
}

void sweep() {
    Reaper& state = reaper();
#if defined(__linux__)
    // The scan runs unlocked; each candidate is checked again under the lock, since its spawner may have
    // reaped it and the id may name a new process by now.
    const std::vector<pid_t> candidates = zombieCandidates();
    std::lock_guard lock(state.mutex);
    for (const pid_t pid : candidates) {
        if (state.ownChildren.count(pid) == 0 && isForeignSessionZombieChild(readStat(pid))) {
            reapIfFinished(pid);
        }
    }
#else
    std::lock_guard lock(state.mutex);
    for (auto it = state.detached.begin(); it != state.detached.end();) {
        it = reapIfFinished(*it) ? state.detached.erase(it) : std::next(it);
    }
#endif
}

pid_t startDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    enable();
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    detail::CStringArray argv(std::move(argvStrings));
    detail::SpawnRequest request;
    request.path = executable.c_str();
    request.argv = argv.get();
    request.envp = environ;
    pid_t pid = 0;
#if defined(__linux__)
    // Its own session keeps it (and whatever it leaves) among the children a sweep may take.
    const int error = detail::spawnProcess(request, pid);
#else
    Reaper& state = reaper();
    std::lock_guard lock(state.mutex);
    const int error = detail::spawnProcess(request, pid);
    if (error == 0) {
        state.detached.insert(pid);
    }
#endif
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot launch " + executable);
    }
    return pid;
}

int spawnOwnChild(const detail::SpawnRequest& request, pid_t& pid) {
    Reaper& state = reaper();
    std::lock_guard lock(state.mutex);
    const int error = detail::spawnProcess(request, pid);
    if (error == 0) {
        ++state.ownChildren[pid];
    }
    return error;
}

void releaseOwnChild(pid_t pid) {
    Reaper& state = reaper();
    std::lock_guard lock(state.mutex);
    const auto found = state.ownChildren.find(pid);
    if (found != state.ownChildren.end() && --found->second <= 0) {
        state.ownChildren.erase(found);
    }
}

}  // namespace kestrune::OrphanReaper
