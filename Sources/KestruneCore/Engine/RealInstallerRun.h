#pragma once
// One run of the real engine: the walk and the reporting frame every step uses. Private to the engine.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Engine/RealInstallerEngine.h"

namespace kestrune::detail {

class RealInstallerRun {
public:
    RealInstallerRun(std::shared_ptr<const RealInstallerEngine::Collaborators> collaborators,
                     AccountInput input, InstallEventSink sink);

    void drive();

private:
    // The frame.
    void emit(InstallStep step, InstallStatus status, std::string_view message,
              const std::optional<std::string>& detail = std::nullopt);
    void checkCancel(InstallStep step);
    InstallError fail(InstallStep step, std::string_view message, const std::optional<std::string>& detail);
    std::function<void(const std::string&)> progressSink(InstallStep step);
    std::string redact(std::string_view text) const;

    // Steps 0 and 1.
    void loadRemoteConfig();
    void checkSystem();
    // Steps 2 to 4.
    void authenticateAccount();
    void authenticateWithApiKey();
    void authenticateAccountMode();
    void redeemCode();
    void getOrCreateAPIKey();
    void useApiKey(std::string key);
    // Steps 5 to 13.
    void checkNode();
    void keepNode();
    void installNode();
    void checkNPM();
    void installCodexCLI();
    void writeAuthJSON();
    void writeConfigTOML();
    void runDiagnostics();
    void finish();

    std::shared_ptr<const RealInstallerEngine::Collaborators> collaborators_;
    const RealInstallerEngineConfiguration& configuration_;
    AccountInput input_;
    InstallEventSink sink_;
    // Guarded: installers report output lines from their own threads.
    std::vector<std::optional<std::string>> secrets_;
    mutable std::mutex secretsMutex_;

    std::shared_ptr<NewApiClientProtocol> client_;
    std::string apiKey_;
    std::optional<SystemNodeRuntime> runtime_;
    std::string codexPath_;
    std::string codexVersion_;
};

}  // namespace kestrune::detail
