/*
 * Loads a site's RuntimeConfig from JSON text and turns every decoding failure into a
 * RuntimeConfigLoaderError. decode maps the decoder's error kinds onto the loader's kinds.
 * resolveCacheFirst parses the packaged text, asks the RemoteConfigService for a cache-only
 * resolution, and decodes the cached branding file when the resolution names one, otherwise the
 * packaged text. resolve picks between two given texts without consulting any service.
 */
#include "Configuration/RuntimeConfigLoader.h"

#include <utility>

#include "RemoteConfig/RemoteConfigConstants.h"
#include "RemoteConfig/RemoteConfigService.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune {

RuntimeConfigLoaderError::RuntimeConfigLoaderError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)) {}

RuntimeConfigLoaderError RuntimeConfigLoaderError::invalidSiteJSON(std::string text) {
    return {Kind::invalidSiteJSON, std::move(text)};
}
RuntimeConfigLoaderError RuntimeConfigLoaderError::missingRequiredField(std::string key) {
    return {Kind::missingRequiredField, std::move(key)};
}
RuntimeConfigLoaderError RuntimeConfigLoaderError::invalidRuntimeConfig(std::string text) {
    return {Kind::invalidRuntimeConfig, std::move(text)};
}
RuntimeConfigLoaderError RuntimeConfigLoaderError::unreadableResolvedSite(std::string path) {
    return {Kind::unreadableResolvedSite, std::move(path)};
}

namespace RuntimeConfigLoader {

RuntimeConfig decode(std::string_view siteJSONText) {
    try {
        return RuntimeConfig::fromJSONText(siteJSONText);
    } catch (const RuntimeConfigDecodingError& error) {
        // Only two decoder kinds get their own loader kind: dataCorrupted carries the full
        // description, and keyNotFound carries just the key's name. Any kind not returned from
        // inside the switch reaches the invalidRuntimeConfig throw after it.
        switch (error.kind()) {
            case RuntimeConfigDecodingError::Kind::dataCorrupted:
                throw RuntimeConfigLoaderError::invalidSiteJSON(error.what());
            case RuntimeConfigDecodingError::Kind::keyNotFound:
                throw RuntimeConfigLoaderError::missingRequiredField(error.key());
            case RuntimeConfigDecodingError::Kind::typeMismatch:
            case RuntimeConfigDecodingError::Kind::valueNotFound:
                // Breaking here rather than throwing lets typeMismatch and valueNotFound share the
                // throw below.
                break;
        }
        throw RuntimeConfigLoaderError::invalidRuntimeConfig(error.what());
    } catch (const std::exception& error) {
        throw RuntimeConfigLoaderError::invalidRuntimeConfig(error.what());
    }
}

RuntimeConfig resolveCacheFirst(const std::string& embeddedSitePath, const std::string& embeddedSiteJSONText,
                                const std::string& siteId, RemoteConfigService& service) {
    // The packaged text is parsed before the cache is consulted, so a malformed packaged file
    // fails as invalidSiteJSON even when a valid cached file exists.
    JSONValue packaged;
    try {
        packaged = PythonJSON::parse(embeddedSiteJSONText);
    } catch (const PythonJSONError& error) {
        throw RuntimeConfigLoaderError::invalidSiteJSON(error.what());
    }
    const auto resolution =
        service.resolveFromCache(RemoteConfigContext{embeddedSitePath, std::move(packaged), siteId});
    const auto cachedSitePath = resolution.resourcePath(RemoteConfigConstants::brandingFilename);
    // With no branding file in the resolution, the packaged text is decoded again from the raw
    // string, because the parsed value was moved into the context.
    if (!cachedSitePath) {
        return decode(embeddedSiteJSONText);
    }
    std::string cachedText;
    try {
        cachedText = FileSystem::readFile(*cachedSitePath);
    } catch (const std::exception&) {
        // A read failure and a non-UTF-8 file are reported the same way, carrying only the cached
        // path and not the cause.
        throw RuntimeConfigLoaderError::unreadableResolvedSite(*cachedSitePath);
    }
    if (!Unicode::isValidUTF8(cachedText)) {
        throw RuntimeConfigLoaderError::unreadableResolvedSite(*cachedSitePath);
    }
    return decode(cachedText);
}

RuntimeConfig resolve(const std::string& embeddedSiteJSONText,
                      const std::optional<std::string>& resolvedSiteJSONText) {
    // A present resolved text wins even when it is empty, and there is no fallback to the embedded
    // text if it fails to decode.
    return decode(resolvedSiteJSONText ? *resolvedSiteJSONText : embeddedSiteJSONText);
}

}  // namespace RuntimeConfigLoader

}  // namespace kestrune
