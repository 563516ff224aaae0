#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrune::detail {

// Argument and environment vectors in the form exec wants; the strings stay owned here.
class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> strings);
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    char* const* get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

struct SpawnRequest {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;  // null: this process's working folder
    int stdoutFd = -1;                // -1: /dev/null
    int stderrFd = -1;                // -1: /dev/null
};

// posix_spawn with stdin from /dev/null, a session of its own, default signal dispositions, an empty signal
// mask and no descriptors beyond 0-2. Returns 0 or the error number of the failed launch.
int spawnProcess(const SpawnRequest& request, pid_t& pid);

}  // namespace kestrune::detail
