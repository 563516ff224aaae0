/*
 * Launches a SpawnRequest with posix_spawn. CStringArray keeps the strings and their null-ended
 * pointer list together, so argv and envp stay valid while the request is in use. spawnProcess
 * builds file actions for the standard streams, the folder and extra descriptors, then sets signal
 * and session attributes and spawns. The error from the first setup step that fails is what the
 * caller gets back.
 */
#include "Installers/ProcessSpawning.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <utility>

namespace kestrune::detail {

// The pointers are taken after the strings move into strings_, which is not resized afterwards, so
// they stay valid.
CStringArray::CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
    pointers_.reserve(strings_.size() + 1);
    for (auto& s : strings_) {
        pointers_.push_back(s.data());
    }
    pointers_.push_back(nullptr);
}

int spawnProcess(const SpawnRequest& request, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions)) {
        return error;
    }
    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }

    int error = 0;
    // Keeps only the first non-zero result. Later steps still run but cannot hide it, and
    // posix_spawn is skipped.
    const auto step = [&error](int result) {
        if (error == 0) {
            error = result;
        }
    };
    step(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (request.stdoutFd >= 0) {
        step(posix_spawn_file_actions_adddup2(&actions, request.stdoutFd, STDOUT_FILENO));
    } else {
        step(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
    }
    if (request.stderrFd >= 0) {
        step(posix_spawn_file_actions_adddup2(&actions, request.stderrFd, STDERR_FILENO));
    } else {
        step(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    }
    if (request.directory != nullptr) {
        step(posix_spawn_file_actions_addchdir_np(&actions, request.directory));
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors other code opened without close-on-exec must not reach the child either.
    step(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
#endif

    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
    flags |= POSIX_SPAWN_SETSID;
#else
    // Without SETSID the child gets only a process group of its own, not a new session.
    flags |= POSIX_SPAWN_SETPGROUP;
#endif
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    // Dispositions this process changed (an ignored SIGPIPE, say) must not leak into the child.
    sigset_t defaults;
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t emptyMask;
    // An empty mask leaves no signal blocked in the child, whatever this thread had blocked.
    sigemptyset(&emptyMask);
    step(posix_spawnattr_setsigdefault(&attributes, &defaults));
    step(posix_spawnattr_setsigmask(&attributes, &emptyMask));
    step(posix_spawnattr_setflags(&attributes, flags));

    if (error == 0) {
        error = posix_spawn(&pid, request.path, &actions, &attributes, request.argv, request.envp);
    }
    // Both objects are released on every path once they were initialised, after success or
    // failure.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace kestrune::detail
