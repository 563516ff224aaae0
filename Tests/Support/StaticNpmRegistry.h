#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Installers/SystemNodeRuntime.h"
#include "Support/LoopbackServer.h"
#include "Support/ProcessEnvironment.h"
#include "Support/TempHome.h"

namespace kestrune::testing {

// The machine's own node and npm, found on PATH; absent when either is missing.
struct NodeTools {
    std::string nodePath;
    std::string npmPath;

    static std::optional<NodeTools> find();
};

// An npm registry on the loopback server that serves a tiny `@openai/codex`: for each published version
// a tarball made by `npm pack` whose `codex` prints "codex-cli <version>". The package needs its optional
// dependency `@openai/codex-fixture-native` (served too), so an install that drops optional dependencies
// yields a `codex` that fails. Packing needs node and npm (NodeTools::find()). Thread-safe.
class StaticNpmRegistry {
public:
    static constexpr const char* packageName = "@openai/codex";
    static constexpr const char* nativePackageName = "@openai/codex-fixture-native";

    explicit StaticNpmRegistry(NodeTools tools);
    ~StaticNpmRegistry();
    StaticNpmRegistry(const StaticNpmRegistry&) = delete;
    StaticNpmRegistry& operator=(const StaticNpmRegistry&) = delete;

    // Serves `version` of the package (packed once per process). The first version published becomes
    // `latest` until setLatest() says otherwise.
    void publish(const std::string& version);
    void setLatest(const std::string& version);

    std::string url() const;  // the registry's origin, without a trailing slash
    std::string tarballPath(const std::string& version) const;
    std::vector<LoopbackRequest> requests() const;
    // Requests for the package's tarball of `version`.
    std::size_t downloads(const std::string& version) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    LoopbackServer server_;
};

// A temporary home holding a Node.js prefix, <home>/prefix/bin with `node` and `npm`, and a stand-in login
// shell (<home>/login-shell) that runs its "-ilc" script with that bin folder first on PATH and HOME set to
// the temporary home, so packages installed into the prefix are found and nothing reaches the real home
// or a global prefix.
class NpmPrefixSandbox {
public:
    // `node` and `npm` link to the machine's own.
    static std::unique_ptr<NpmPrefixSandbox> withMachineNode(const NodeTools& tools);
    // `npm` is a /bin/sh script with this body; `node` does not exist.
    static std::unique_ptr<NpmPrefixSandbox> withFakeNpm(const std::string& body);

    const TempHome& home() const { return home_; }
    std::string prefix() const;
    std::string loginShell() const;
    SystemNodeRuntime runtime() const;
    // HOME, PATH, USER and SHELL (the stand-in login shell).
    Environment environment() const;

private:
    NpmPrefixSandbox();

    TempHome home_;
};

}  // namespace kestrune::testing
