#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Installers/SystemNodeRuntime.h"
#include "Support/ProcessEnvironment.h"  // Environment

namespace kestrune {

// The cache folder for npm cannot be used.
class NpmExecutionPolicyError : public std::exception {
public:
    enum class Kind { cachePathIsNotDirectory };

    static NpmExecutionPolicyError cachePathIsNotDirectory(std::string path);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    // "npm cache path is not a directory: <path>"
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const NpmExecutionPolicyError& other) const {
        return kind_ == other.kind_ && path_ == other.path_;
    }

private:
    NpmExecutionPolicyError(Kind kind, std::string path);

    Kind kind_;
    std::string path_;
    std::string description_;
};

// How npm runs cut off from the user's npm configuration and from this application's environment: a minimal
// environment, flags that pin registry, TLS, configuration file, script shell and cache, and a cache folder
// of the installer's own. An immutable value.
struct IsolatedNpmExecutionPolicy {
    // What the platform says about the current user, independent of the environment.
    struct UserFolders {
        std::string homeDirectory;       // from the account database
        std::string temporaryDirectory;  // the per-user temporary folder (macOS), "/tmp" elsewhere

        static UserFolders current();
    };

    // `homeDirectory` is the environment's HOME when that is usable (trimmed, not empty, no control
    // character), else the account's home; TMPDIR is never read.
    explicit IsolatedNpmExecutionPolicy(const Environment& environment,
                                        const UserFolders& fileManager = UserFolders::current());

    // The whole environment of an npm run: HOME, PATH (npm's folder, then the system folders), TMPDIR and
    // the well-formed proxy settings of `environment`. Nothing else is inherited.
    Environment subprocessEnvironment(const std::string& npmPath) const;
    // The eight flags that keep npm off the user's configuration, in their fixed order.
    std::vector<std::string> pinnedArguments(const std::string& registry,
                                             const std::string& cacheDirectory) const;
    // Creates the folder and its parents. Throws the file system's std::system_error, or
    // NpmExecutionPolicyError when something other than a folder ends up at the path.
    void prepareCacheDirectory(const std::string& path) const;

    std::string homeDirectory;
    std::string temporaryDirectory;
    Environment environment;  // as given; only the proxy variables are read from it
};

// Where npm installs global packages for a Node.js installation laid out as <prefix>/bin/{node,npm}.
struct AutomaticNpmDestination {
    std::string npmPath;  // absolute, without "." and ".." components
    std::string prefix;   // absolute: the folder that holds node's `bin` folder

    bool operator==(const AutomaticNpmDestination&) const = default;
};

// Absent for any other layout: a relative path, node outside a folder named exactly "bin", npm not beside
// node. Symbolic links are not resolved.
std::optional<AutomaticNpmDestination> automaticNpmDestination(const SystemNodeRuntime& runtime);

// Whether the current user may install global packages there without administrator rights: `<prefix>/bin`
// and `<prefix>/lib/node_modules` (or, while that is missing, its nearest existing ancestor) are folders the
// user can write to and enter. Anything else in the way, or a read-only file system, answers false.
bool npmDestinationIsWritable(const AutomaticNpmDestination& destination);

// That check as the Node.js installer, the Codex CLI installer and the updater take it; tests stand in for
// the file system.
using NpmDestinationCheck = std::function<bool(const AutomaticNpmDestination&)>;

}  // namespace kestrune
