#pragma once
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Configuration/CodexConfigStoring.h"
#include "Domain/WallClock.h"

namespace kestrune {

struct ConfigurationConstants {
    static constexpr std::string_view configFilename = "config.toml";
    static constexpr std::string_view authFilename = "auth.json";
    static constexpr std::string_view templateFilename = "template.toml";
    static constexpr std::string_view openAiApiKeyJsonKey = "OPENAI_API_KEY";
    static constexpr std::string_view backupSuffix = ".back";
    static constexpr std::string_view backupTimestampFormat = "yyyyMMdd-HHmmss";
};

// Reconciles Codex's files on disk. Every replaced file is first copied to a time-stamped backup beside
// it, and every write is atomic. A file that is a symbolic link stays one: its final target is replaced, and
// only when it lies inside the home folder. It keeps no state beyond its settings, so concurrent calls are
// safe.
class CodexConfigStore final : public CodexConfigStoring {
public:
    // Neither Codex file is read when larger than this.
    static constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

    // `homeFolder` bounds where a linked file may be written; none means the user's home folder (HOME when
    // set, else the account's entry).
    explicit CodexConfigStore(std::shared_ptr<const WallClock> clock,
                              std::optional<std::string> homeFolder = std::nullopt);

    ReconcileAuthResult reconcileAuth(const std::string& apiKey, const std::string& authPath) const override;
    ReconcileConfigResult reconcileConfig(const std::string& targetBaseURL, const std::string& configPath,
                                          const std::optional<std::string>& templatePath) const override;

    // Copies the file, with its mode, to "<name>.<yyyyMMdd-HHmmss>.back" beside it, or to the first free
    // "<name>.<stamp>.<n>.back" (n from 1) when that exists: an earlier backup is never overwritten. Returns
    // the backup's path; throws the read or write error.
    std::string backupFile(const std::string& path) const;

private:
    // Where a file is read and replaced: the path itself, or the final target of the link at it.
    struct Place {
        std::string path;
        bool exists = false;
        std::optional<std::string> error;  // set: the link cannot be followed safely
    };

    Place placeOf(const std::string& path, std::string_view outsideHome, std::string_view unresolved) const;
    std::string backupFile(const std::string& path, mode_t mode) const;
    std::string backupStamp() const;

    std::shared_ptr<const WallClock> clock_;
    std::string homeFolder_;
};

}  // namespace kestrune
