/*
 * Builds and serves a small npm registry for tests. The main package and its native dependency are
 * packed with the machine's npm and cached once per process. Packument and tarball requests are
 * answered from a state shared with the loopback server's route handlers. The constructor
 * publishes the native package, and publish() adds versions of the main package. State is held by
 * shared pointer so each handler keeps it alive, and its mutex guards the published map and the
 * latest tag. The file also builds the npm prefix sandbox, whose login-shell script confines HOME
 * and PATH to a temporary home.
 */
#include "Support/StaticNpmRegistry.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Installers/FoundationCommandRunner.h"
#include "Installers/NodeShell.h"
#include "Support/FileSystem.h"
#include "Support/JSONValue.h"
#include "Support/ProcessEnvironment.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"

namespace kestrune::testing {
namespace {

// The only version of the native package that is ever packed or served. Both the main package's
// optionalDependencies and the native package's dist-tag name it.
constexpr const char* kNativeVersion = "1.0.0";

// The tarball bytes plus the integrity and shasum strings that npm pack reported; the packument
// repeats the two strings in each version's dist.
struct PackedTarball {
    std::string bytes;
    std::string integrity;
    std::string shasum;
};

// Splits PATH on ':', skips empty and relative entries, and returns the first regular executable
// file of that name. For "/a::/b" the loop visits /a, then the empty entry, then /b. The condition
// start <= size lets a trailing empty entry be visited once before start passes the end.
std::optional<std::string> findOnPath(const std::string& name) {
    const Environment environment = ProcessEnvironment::snapshot();
    const auto path = environment.find("PATH");
    if (path == environment.end()) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= path->second.size()) {
        auto end = path->second.find(':', start);
        if (end == std::string::npos) {
            end = path->second.size();
        }
        const std::string folder = path->second.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = FileSystem::join(folder, name);
            // isRegularFile shuts out directories, which access with X_OK alone would accept.
            if (FileSystem::isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Packs a package folder with the machine's npm, cut off from every npm configuration of the machine.
PackedTarball pack(const NodeTools& tools, const std::map<std::string, std::string>& files) {
    const TempHome workspace;
    for (const auto& [relative, contents] : files) {
        // Files go under package/, the folder that npm pack runs in.
        workspace.write("package/" + relative, contents);
    }
    // An empty user config, a private cache and a private HOME keep the machine's npm settings and
    // cache out of the pack; --ignore-scripts skips the package's lifecycle scripts.
    const std::string userConfig = workspace.write("empty-npmrc", "");
    const std::string script = "cd " + shellSingleQuote(workspace.file("package")) + " && " +
                               shellSingleQuote(tools.npmPath) + " pack --json --pack-destination " +
                               shellSingleQuote(workspace.path()) +
                               " --userconfig=" + shellSingleQuote(userConfig) +
                               " --cache=" + shellSingleQuote(workspace.file("cache")) + " --ignore-scripts";
    // PATH holds only the chosen node's folder and the system bins, so that node is found before
    // any other.
    const Environment environment = {
        {"HOME", workspace.path()},
        {"PATH", FileSystem::parentPath(tools.nodePath) + ":/usr/bin:/bin"},
        {"TMPDIR", workspace.path()},
    };
    const CommandResult result =
        FoundationCommandRunner().run("/bin/sh", {"-c", script}, environment, std::nullopt, 120);
    if (result.exitCode != 0) {
        throw std::runtime_error("npm pack failed: " + result.stderr);
    }
    // With --json, npm pack prints an array holding one entry per packed folder. Exactly one entry
    // is expected, and its filename is resolved inside the workspace, which is the pack
    // destination.
    const JSONValue answer = PythonJSON::parse(result.stdout);
    const JSONValue::Array* entries = answer.arrayValue();
    if (entries == nullptr || entries->size() != 1) {
        throw std::runtime_error("unexpected npm pack output: " + result.stdout);
    }
    // Reads a string field of that entry and throws when the field is absent or is not a string.
    const auto text = [&](const char* key) {
        const JSONValue* value = entries->front()[key];
        if (value == nullptr || value->stringValue() == nullptr) {
            throw std::runtime_error(std::string("npm pack output lacks ") + key);
        }
        return *value->stringValue();
    };
    return {FileSystem::readFile(workspace.file(text("filename"))), text("integrity"), text("shasum")};
}

// The main package's manifest and bin script. The script requires the native package before
// printing, so it fails when the native dependency was not installed. For version 2.0.0 it prints
// "codex-cli 2.0.0".
std::map<std::string, std::string> codexPackageFiles(const std::string& version) {
    const std::string manifest = PythonJSON::dumpsSortedIndent2(JSONValue::object({
        {"name", JSONValue::string(StaticNpmRegistry::packageName)},
        {"version", JSONValue::string(version)},
        {"bin", JSONValue::object({{"codex", JSONValue::string("bin/codex.js")}})},
        {"optionalDependencies",
         JSONValue::object({{StaticNpmRegistry::nativePackageName, JSONValue::string(kNativeVersion)}})},
    }));
    const std::string bin =
        "#!/usr/bin/env node\n"
        "require(\"" +
        std::string(StaticNpmRegistry::nativePackageName) +
        "\");\n"
        "console.log(\"codex-cli " +
        version + "\");\n";
    return {{"package.json", manifest}, {"bin/codex.js", bin}};
}

// The native package is only a module that exports true, which gives the require() in the main
// script something to load.
std::map<std::string, std::string> nativePackageFiles() {
    const std::string manifest = PythonJSON::dumpsSortedIndent2(JSONValue::object({
        {"name", JSONValue::string(StaticNpmRegistry::nativePackageName)},
        {"version", JSONValue::string(kNativeVersion)},
        {"main", JSONValue::string("index.js")},
    }));
    return {{"package.json", manifest}, {"index.js", "module.exports = true;\n"}};
}

// Packing takes a second or so: each version is packed once per test process.
const PackedTarball& packedOnce(const NodeTools& tools, const std::string& name, const std::string& version) {
    // This cache is local to the function and shared by every registry in the process. The lock is
    // held while packing, so a version asked for twice at once is packed once and the second
    // caller waits.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, PackedTarball> cache;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(name, version);
    if (auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    // Any name other than the native package's is packed as the main package at the given version.
    const auto files =
        name == StaticNpmRegistry::nativePackageName ? nativePackageFiles() : codexPackageFiles(version);
    // References into a std::map stay valid as later entries are added, so the returned reference
    // stays usable after the lock is released.
    return cache.emplace(key, pack(tools, files)).first->second;
}

// Drops the scope, so "@scope/name" becomes "name". For a name without '/', find returns npos,
// npos + 1 wraps to 0, and the whole name is kept.
std::string unscopedName(const std::string& name) {
    return name.substr(name.find('/') + 1);
}

}  // namespace

std::optional<NodeTools> NodeTools::find() {
    auto node = findOnPath("node");
    auto npm = findOnPath("npm");
    // Both tools must be found; a missing one makes the whole result empty.
    if (!node || !npm) {
        return std::nullopt;
    }
    return NodeTools{std::move(*node), std::move(*npm)};
}

struct StaticNpmRegistry::State {
    NodeTools tools;
    mutable std::mutex mutex;
    // The server URL with an empty path; it prefixes every tarball URL written into a packument.
    std::string origin;
    // package name -> version -> tarball
    std::map<std::string, std::map<std::string, PackedTarball>> published;
    // Stays empty until the first publish(); only the main package's dist-tag reads it.
    std::string latest;

    // For version 1.2.3 of the main package this gives /tarballs/codex-1.2.3.tgz. The same string
    // is both routed and advertised in the packument, so the two always agree.
    std::string tarballPath(const std::string& name, const std::string& version) const {
        return "/tarballs/" + unscopedName(name) + "-" + version + ".tgz";
    }

    // The packument is built on each request from what is published at that moment, so versions
    // published later appear without new packument routes.
    LoopbackResponse packument(const std::string& name) const {
        std::lock_guard lock(mutex);
        const auto package = published.find(name);
        if (package == published.end()) {
            // The main package is routed from construction but has no versions until publish(), so
            // it answers 404 until then.
            return LoopbackResponse(404, R"({"error":"not found"})", {{"Content-Type", "application/json"}});
        }
        JSONValue::Object versions;
        for (const auto& [version, tarball] : package->second) {
            JSONValue::Object manifest = {
                {"name", JSONValue::string(name)},
                {"version", JSONValue::string(version)},
                {"dist", JSONValue::object({
                             {"tarball", JSONValue::string(origin + tarballPath(name, version))},
                             {"integrity", JSONValue::string(tarball.integrity)},
                             {"shasum", JSONValue::string(tarball.shasum)},
                         })},
            };
            // Only the main package's manifests carry bin and the optional dependency, matching
            // the package.json that was packed for it.
            if (name == StaticNpmRegistry::packageName) {
                manifest["bin"] = JSONValue::object({{"codex", JSONValue::string("bin/codex.js")}});
                manifest["optionalDependencies"] = JSONValue::object(
                    {{StaticNpmRegistry::nativePackageName, JSONValue::string(kNativeVersion)}});
            }
            versions.emplace(version, JSONValue::object(std::move(manifest)));
        }
        // The native package's latest is always kNativeVersion; the main package's is whatever
        // publish() or setLatest() last left.
        const std::string distTag = name == StaticNpmRegistry::packageName ? latest : kNativeVersion;
        const JSONValue document = JSONValue::object({
            {"name", JSONValue::string(name)},
            {"dist-tags", JSONValue::object({{"latest", JSONValue::string(distTag)}})},
            {"versions", JSONValue::object(std::move(versions))},
        });
        return LoopbackResponse(200, PythonJSON::dumpsCanonical(document),
                                {{"Content-Type", "application/json"}});
    }

    LoopbackResponse tarball(const std::string& name, const std::string& version) const {
        std::lock_guard lock(mutex);
        const auto package = published.find(name);
        // An unknown name or version answers 404 with an empty body.
        if (package == published.end() || package->second.count(version) == 0) {
            return LoopbackResponse(404);
        }
        return LoopbackResponse(200, package->second.at(version).bytes,
                                {{"Content-Type", "application/octet-stream"}});
    }
};

StaticNpmRegistry::StaticNpmRegistry(NodeTools tools) : state_(std::make_shared<State>()) {
    state_->tools = std::move(tools);
    // state_ is declared before server_, so both exist by the time the body runs, and the server's
    // origin can be read here.
    state_->origin = server_.url("");
    // Routes match the path exactly and still percent-encoded, so each name gets three routes:
    // /@scope%2fname, /@scope%2Fname and /@scope/name.
    for (const std::string name : {packageName, nativePackageName}) {
        const std::string scope = name.substr(0, name.find('/'));
        const std::string rest = unscopedName(name);
        // npm escapes the slash of a scoped name; accept every spelling of it.
        for (const std::string& path : {scope + "%2f" + rest, scope + "%2F" + rest, name}) {
            // Each handler captures the shared state by value, which keeps the state alive for as
            // long as the server holds the route.
            server_.route("GET", "/" + path,
                          [state = state_, name](const LoopbackRequest&) { return state->packument(name); });
        }
    }
    {
        // The registry's lock is held while packedOnce takes its own separate lock, and packedOnce
        // never takes this one, so the two cannot deadlock.
        std::lock_guard lock(state_->mutex);
        state_->published[nativePackageName][kNativeVersion] =
            packedOnce(state_->tools, nativePackageName, kNativeVersion);
    }
    // Only the native package's single tarball is routed here; the main package's tarballs are
    // routed by publish().
    server_.route("GET", state_->tarballPath(nativePackageName, kNativeVersion),
                  [state = state_](const LoopbackRequest&) {
                      return state->tarball(nativePackageName, kNativeVersion);
                  });
}

StaticNpmRegistry::~StaticNpmRegistry() {
    // stop() releases every pending delay and stops listening before the members are destroyed.
    server_.stop();
}

void StaticNpmRegistry::publish(const std::string& version) {
    // Packing happens before the registry lock is taken, so a slow pack does not hold up packument
    // or tarball requests.
    const PackedTarball& packed = packedOnce(state_->tools, packageName, version);
    {
        std::lock_guard lock(state_->mutex);
        state_->published[packageName][version] = packed;
        // Only the first version published becomes latest; later versions leave it alone until
        // setLatest() changes it.
        if (state_->latest.empty()) {
            state_->latest = version;
        }
    }
    // The tarball route is added after the map entry, so a request on the new route always finds
    // its tarball.
    server_.route(
        "GET", state_->tarballPath(packageName, version),
        [state = state_, version](const LoopbackRequest&) { return state->tarball(packageName, version); });
}

void StaticNpmRegistry::setLatest(const std::string& version) {
    std::lock_guard lock(state_->mutex);
    state_->latest = version;
}

std::string StaticNpmRegistry::url() const {
    return state_->origin;
}

std::string StaticNpmRegistry::tarballPath(const std::string& version) const {
    return state_->tarballPath(packageName, version);
}

std::vector<LoopbackRequest> StaticNpmRegistry::requests() const {
    return server_.requests();
}

// Counts every recorded request whose path equals the tarball path, whatever its method and
// status. A query string does not prevent a match because path excludes it.
std::size_t StaticNpmRegistry::downloads(const std::string& version) const {
    const std::string path = tarballPath(version);
    std::size_t count = 0;
    for (const auto& request : server_.requests()) {
        count += request.path == path ? 1 : 0;
    }
    return count;
}

NpmPrefixSandbox::NpmPrefixSandbox() {
    // The script exits 97 unless it is called with -ilc as its first argument. It then sets HOME
    // to the temporary home and PATH to the prefix's bin plus /usr/bin and /bin, unsets NVM_DIR,
    // and runs its second argument with /bin/sh. The paths are single-quoted so spaces in the
    // temporary folder survive.
    const std::string script =
        "#!/bin/sh\n"
        "[ \"$1\" = -ilc ] || exit 97\n"
        "HOME=" +
        shellSingleQuote(home_.path()) +
        "; export HOME\n"
        "PATH=" +
        shellSingleQuote(FileSystem::join(prefix(), "bin")) +
        ":/usr/bin:/bin; export PATH\n"
        "unset NVM_DIR\n"
        "exec /bin/sh -c \"$2\"\n";
    FileSystem::writeFile(loginShell(), script, 0755);
    // The bin folder is created here so the factories can link or write node and npm into it.
    FileSystem::createDirectories(FileSystem::join(prefix(), "bin"));
}

std::unique_ptr<NpmPrefixSandbox> NpmPrefixSandbox::withMachineNode(const NodeTools& tools) {
    // The constructor is private, so new is called directly in place of make_unique.
    std::unique_ptr<NpmPrefixSandbox> sandbox(new NpmPrefixSandbox());
    const auto runtime = sandbox->runtime();
    // Each symlink points at the machine's own binary, and a failure of either one throws.
    if (::symlink(tools.nodePath.c_str(), runtime.nodePath.c_str()) != 0 ||
        ::symlink(tools.npmPath.c_str(), runtime.npmPath.c_str()) != 0) {
        throw std::runtime_error("cannot link node and npm into " + sandbox->prefix());
    }
    return sandbox;
}

std::unique_ptr<NpmPrefixSandbox> NpmPrefixSandbox::withFakeNpm(const std::string& body) {
    std::unique_ptr<NpmPrefixSandbox> sandbox(new NpmPrefixSandbox());
    // Only npm is written, with a #!/bin/sh line put in front of the body; nothing is created at
    // the node path.
    FileSystem::writeFile(sandbox->runtime().npmPath, "#!/bin/sh\n" + body, 0755);
    return sandbox;
}

std::string NpmPrefixSandbox::prefix() const {
    return home_.file("prefix");
}

std::string NpmPrefixSandbox::loginShell() const {
    return home_.file("login-shell");
}

SystemNodeRuntime NpmPrefixSandbox::runtime() const {
    // The version string is fixed and is never read from the node binary.
    return {home_.file("prefix/bin/node"), home_.file("prefix/bin/npm"), "v0.0.0"};
}

Environment NpmPrefixSandbox::environment() const {
    return home_.environment(loginShell());
}

}  // namespace kestrune::testing
