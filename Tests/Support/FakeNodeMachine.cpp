/*
 * Builds, inside a TempHome, a small machine for the Node.js installer's shell scripts. It
 * contains a home folder, a tools folder of symlinks to real programs, an initially empty
 * system/bin, node and npm script templates, and a login-shell script. That script fixes HOME,
 * PATH, SHELL, NVM_DIR, TMPDIR and the log variable, then runs its script with a real interpreter.
 * The constructor writes the templates; installSystemNode and the fake nvm copy them into place
 * later. Every fake tool appends one line to tools.log, which log() reads back.
 */
#include "Support/FakeNodeMachine.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Support/FileSystem.h"

namespace kestrune::testing {

namespace {

// Mode for every generated script: read and execute for everyone, write for the owner.
constexpr mode_t kExecutable = 0755;

// Everything the installer's scripts and the fake tools call; the real search path would also offer the
// machine's own node and npm.
constexpr std::array<const char*, 14> kTools = {"sh", "bash", "curl", "sha256sum", "shasum", "tr",  "mktemp",
                                                "rm", "grep", "cat",  "mkdir",     "cp",     "env", "sleep"};

// Wraps a value in single quotes for sh. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so "it's" becomes 'it'\''s' and nothing inside is expanded.
std::string quoted(std::string_view value) {
    std::string result = "'";
    for (const char c : value) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

// Returns the first executable regular file named `name`, or "" if none is found. The search
// covers the folders of PATH, or /usr/bin:/bin when PATH is unset or empty, and then three fixed
// folders appended as a fallback.
std::string findOnRealPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
    folders += ":/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Uses <= so the segment after the last colon is still visited. After that segment, start
    // becomes size + 1 and the loop ends.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        // Empty segments, such as those from "::", are skipped instead of being taken as the
        // current directory.
        if (!folder.empty()) {
            const std::string candidate = FileSystem::join(folder, name);
            // access(X_OK) also succeeds on searchable directories, so the regular-file check is
            // needed to reject a folder with the tool's name.
            if (::access(candidate.c_str(), X_OK) == 0 && FileSystem::isRegularFile(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

constexpr std::string_view kNodeTemplate =
    "#!/bin/sh\n"
    "printf 'node %s\\n' \"$*\" >>\"$KESTRUNE_FAKE_LOG\"\n"
    "if [ \"$1\" = --version ]; then cat \"${0%/*}/../VERSION\"; fi\n";

constexpr std::string_view kNpmTemplate =
    "#!/bin/sh\n"
    "printf 'npm %s\\n' \"$*\" >>\"$KESTRUNE_FAKE_LOG\"\n"
    "if [ \"$1\" = --version ]; then echo 10.9.0; fi\n";

// The same answers to `--version`; anything else runs the real program. npm runs its tools with an
// environment of its own, without the log's variable, so the log line is optional here.
std::string forwardingTool(std::string_view name, std::string_view versionAnswer, const std::string& real) {
    // ${KESTRUNE_FAKE_LOG-} expands to "" when the variable is unset, so the test works even under
    // set -u. "--version" answers and exits. Every other call execs the real program with all
    // arguments, replacing the shell so the exit status is the program's own.
    return "#!/bin/sh\n"
           "[ -z \"${KESTRUNE_FAKE_LOG-}\" ] || printf '" +
           std::string(name) +
           " %s\\n' \"$*\" >>\"$KESTRUNE_FAKE_LOG\"\n"
           "if [ \"$1\" = --version ]; then " +
           std::string(versionAnswer) +
           "; exit; fi\n"
           "exec " +
           quoted(real) + " \"$@\"\n";
}

}  // namespace

FakeNodeMachine::FakeNodeMachine(const TempHome& temp, Options options) : temp_(temp) {
    home_ = temp.file("user home");
    FileSystem::createDirectories(home_);
    templates_ = temp.file("templates");
    FileSystem::createDirectories(templates_);
    // Forwarding needs both real paths; with only one set, both tools fall back to the plain
    // templates.
    const bool forwards = !options.realNodePath.empty() && !options.realNpmPath.empty();
    FileSystem::writeFile(templates_ + "/node",
                          forwards
                              ? forwardingTool("node", "cat \"${0%/*}/../VERSION\"", options.realNodePath)
                              : std::string(kNodeTemplate),
                          kExecutable);
    FileSystem::writeFile(
        templates_ + "/npm",
        forwards ? forwardingTool("npm", "echo 10.9.0", options.realNpmPath) : std::string(kNpmTemplate),
        kExecutable);
    temporaryDirectory_ = temp.file("tmp");
    FileSystem::createDirectories(temporaryDirectory_);
    // Created empty, so log() returns "" before any tool has run instead of failing on a missing
    // file.
    logFile_ = temp.write("tools.log", "");
    FileSystem::createDirectories(temp.file("system/bin"));

    const std::string tools = temp.file("tools");
    FileSystem::createDirectories(tools);
    // A tool not found on the real machine gets no symlink, and a failing symlink call is ignored;
    // scripts needing that tool then fail inside the login shell.
    for (const char* tool : kTools) {
        const std::string real = findOnRealPath(tool);
        if (!real.empty()) {
            ::symlink(real.c_str(), FileSystem::join(tools, tool).c_str());
        }
    }
    // Left empty when the interpreter is not installed. available() reports that, and the login
    // shell is still written, with '' as the program to exec.
    interpreterPath_ = findOnRealPath(options.interpreter);

    std::string shell = "#!/bin/sh\n";
    shell += "export HOME=" + quoted(home_) + "\n";
    // system/bin comes before the tools folder, so a node placed by installSystemNode is found.
    // The machine's own node is never reachable, because the tools folder holds only symlinks
    // named in the tool list.
    shell += "export PATH=" + quoted(temp.file("system/bin") + ":" + tools) + "\n";
    shell += options.shellName.empty() ? std::string("unset SHELL\n")
                                       : "export SHELL=" + quoted("/bin/" + options.shellName) + "\n";
    shell += "export NVM_DIR=" + quoted(nvmDirectory()) + "\n";
    shell += "export TMPDIR=" + quoted(temporaryDirectory_) + "\n";
    shell += "export KESTRUNE_FAKE_LOG=" + quoted(logFile_) + "\n";
    if (!options.certificateFile.empty()) {
        shell += "export CURL_CA_BUNDLE=" + quoted(options.certificateFile) + "\n";
    }
    // BASH_ENV and ENV are unset so the non-interactive interpreter reads no startup file from the
    // real environment. Only "-ilc" is accepted as the first argument, with exit 97 for anything
    // else. $2 then runs with plain -c, so no profile file is read unless the script sources it.
    shell +=
        "unset BASH_ENV ENV\n"
        "[ \"$1\" = -ilc ] || { echo \"fake login shell: expected -ilc, got $1\" >&2; exit 97; }\n"
        "exec " +
        quoted(interpreterPath_) + " -c \"$2\"\n";
    loginShell_ = temp.file("login-shell");
    FileSystem::writeFile(loginShell_, shell, kExecutable);
}

// VERSION goes to system/VERSION, the file the template reads from system/bin. The tools are
// copied from the templates, so the forwarding choice made in the constructor applies here too.
void FakeNodeMachine::installSystemNode(std::string_view version, bool withNpm) const {
    temp_.write("system/VERSION", std::string(version) + "\n");
    FileSystem::writeFile(temp_.file("system/bin/node"), FileSystem::readFile(templates_ + "/node"),
                          kExecutable);
    if (withNpm) {
        FileSystem::writeFile(temp_.file("system/bin/npm"), FileSystem::readFile(templates_ + "/npm"),
                              kExecutable);
    }
}

namespace {

// nvm as a shell function: `install N` puts vN.0.0 under versions/, `alias default N` records the choice,
// `use default` puts the chosen version first on the search path.
std::string fakeNvmScript(const std::string& templates) {
    // For example, "nvm install 24" creates versions/node/v24.0.0/bin with node and npm and a
    // VERSION of "v24.0.0". "nvm alias default 24" writes "24" to alias/default. "use" ignores its
    // argument and always reads alias/default, returning 3 when it is missing. install also logs
    // the mirror variable, which is empty if unset.
    return "nvm() {\n"
           "  printf 'nvm %s\\n' \"$*\" >>\"$KESTRUNE_FAKE_LOG\"\n"
           "  case \"$1\" in\n"
           "  install)\n"
           "    printf 'nvm mirror %s\\n' \"$NVM_NODEJS_ORG_MIRROR\" >>\"$KESTRUNE_FAKE_LOG\"\n"
           "    kestrune_fake_prefix=\"$NVM_DIR/versions/node/v$2.0.0\"\n"
           "    mkdir -p \"$kestrune_fake_prefix/bin\" || return 1\n"
           "    printf 'v%s.0.0\\n' \"$2\" >\"$kestrune_fake_prefix/VERSION\"\n"
           "    cp " +
           quoted(templates + "/node") + " " + quoted(templates + "/npm") +
           " \"$kestrune_fake_prefix/bin/\" || return 1\n"
           "    ;;\n"
           "  alias)\n"
           "    mkdir -p \"$NVM_DIR/alias\" && printf '%s\\n' \"$3\" >\"$NVM_DIR/alias/$2\"\n"
           "    ;;\n"
           "  use)\n"
           "    [ -f \"$NVM_DIR/alias/default\" ] || return 3\n"
           "    PATH=\"$NVM_DIR/versions/node/v$(cat \"$NVM_DIR/alias/default\").0.0/bin:$PATH\"\n"
           "    export PATH\n"
           "    ;;\n"
           "  esac\n"
           "}\n";
}

}  // namespace

void FakeNodeMachine::installNvm() const {
    // Writes nvm.sh where nvmDirectory() points, as the real installer would leave it.
    temp_.write("user home/.nvm/nvm.sh", fakeNvmScript(templates_));
}

std::string FakeNodeMachine::nvmInstallerScript() const {
    // The heredoc's quoted delimiter stops bash from expanding the $ signs of the nvm function
    // while writing it. The script relies on NVM_DIR, which the fake login shell exports.
    return "#!/bin/bash\n"
           "printf 'installer\\n' >>\"$KESTRUNE_FAKE_LOG\"\n"
           "mkdir -p \"$NVM_DIR\" || exit 1\n"
           "cat >\"$NVM_DIR/nvm.sh\" <<'KESTRUNE_FAKE_NVM_SH'\n" +
           fakeNvmScript(templates_) + "KESTRUNE_FAKE_NVM_SH\n";
}

std::string FakeNodeMachine::log() const {
    return FileSystem::readFile(logFile_);
}

std::string serveScript(LoopbackServer& server, const std::string& path, const std::string& script) {
    // Answers every GET of `path` with status 200 and the script as plain text.
    server.route("GET", path, LoopbackResponse(200, script, {{"Content-Type", "text/plain"}}));
    return server.url(path);
}

// One-shot EVP_Digest, then two hex digits per byte with the high nibble first: byte 0xa7 gives
// "a7", and a 32-byte SHA-256 digest gives 64 characters. It throws if OpenSSL reports failure.
std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int index = 0; index < length; ++index) {
        hex += kHex[digest[index] >> 4];
        hex += kHex[digest[index] & 0x0f];
    }
    return hex;
}

}  // namespace kestrune::testing
