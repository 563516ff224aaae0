#pragma once
#include <optional>
#include <string>

#include "Domain/RuntimeConfig.h"

namespace kestrune {

// The packaged site folder: site.json, template.toml and logo.png. It decides where passwords are sent, so
// it is only ever looked up beside the program, never in a folder the user can write to.
namespace SiteResources {

// The folder holding the running executable, or nothing when the system cannot say.
std::optional<std::string> executableDirectory();

// "<executableDirectory>/site", else "<executableDirectory>/../share/kestrune/site": the first that is a
// folder.
std::optional<std::string> locateSiteDirectory(const std::string& executableDirectory);
// The same for the running executable.
std::optional<std::string> locateSiteDirectory();

// The path of `name` inside the site folder when it is a regular file (links followed).
std::optional<std::string> resourcePath(const std::optional<std::string>& siteDirectory,
                                        const std::string& name);

inline constexpr const char* siteJSONName = "site.json";
inline constexpr const char* templateName = "template.toml";
inline constexpr const char* logoName = "logo.png";

}  // namespace SiteResources

// The packaged site.json: where it is, its text and what it decodes to.
struct EmbeddedSiteResource {
    std::string path;
    std::string text;
    RuntimeConfig config;
};

}  // namespace kestrune
