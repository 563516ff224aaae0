#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Domain/RuntimeConfig.h"

namespace kestrune {

class RemoteConfigService;

// Why a site configuration could not be loaded; `what()` is the carried text and nothing else.
class RuntimeConfigLoaderError : public std::exception {
public:
    enum class Kind { invalidSiteJSON, missingRequiredField, invalidRuntimeConfig, unreadableResolvedSite };

    RuntimeConfigLoaderError(Kind kind, std::string text);
    static RuntimeConfigLoaderError invalidSiteJSON(std::string text);
    static RuntimeConfigLoaderError missingRequiredField(std::string key);
    static RuntimeConfigLoaderError invalidRuntimeConfig(std::string text);
    static RuntimeConfigLoaderError unreadableResolvedSite(std::string path);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const RuntimeConfigLoaderError& other) const {
        return kind_ == other.kind_ && text_ == other.text_;
    }

private:
    Kind kind_;
    std::string text_;
};

namespace RuntimeConfigLoader {

// Throws RuntimeConfigLoaderError: a missing key by its name, every other fault by its description.
RuntimeConfig decode(std::string_view siteJSONText);

// The verified cached site file when the service resolves one, else the packaged text. Never downloads.
RuntimeConfig resolveCacheFirst(const std::string& embeddedSitePath, const std::string& embeddedSiteJSONText,
                                const std::string& siteId, RemoteConfigService& service);

RuntimeConfig resolve(const std::string& embeddedSiteJSONText,
                      const std::optional<std::string>& resolvedSiteJSONText);

}  // namespace RuntimeConfigLoader

}  // namespace kestrune
