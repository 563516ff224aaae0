/*
 * Decides which remote-configuration URLs and cache folder apply, then produces a resolution
 * either from the verified on-disk cache or from a freshly downloaded and verified envelope. Each
 * public call first builds a Setting from the environment and the embedded site file, and its
 * state key guards one memoised resolution that resolveFromCache, refresh and reset share under a
 * single mutex. URLs from environment variables take precedence over those in the site file. The
 * cached envelope is re-verified on every use, and its config_version becomes the floor a
 * downloaded envelope must meet. Each path that produces a resolution memoises it before
 * returning.
 */
#include "RemoteConfig/RemoteConfigService.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "RemoteConfig/RemoteConfigConstants.h"
#include "RemoteConfig/RemoteConfigVerifier.h"
#include "RemoteConfig/VerifiedConfigCache.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"
#include "Support/UrlComponents.h"

namespace kestrune {

namespace {

using Candidates = std::vector<std::optional<std::string>>;

// One candidate per array element (absent for a non-string), the text of a string, nothing otherwise.
Candidates jsonUrlCandidates(const JSONValue& value) {
    // An array yields one slot per element, so non-string elements leave empty slots that
    // normalizeRemoteUrls later skips.
    if (const auto* elements = value.arrayValue()) {
        Candidates candidates;
        for (const auto& element : *elements) {
            const auto* text = element.stringValue();
            candidates.push_back(text != nullptr ? std::optional<std::string>(*text) : std::nullopt);
        }
        return candidates;
    }
    if (const auto* text = value.stringValue()) {
        return {*text};
    }
    return {};
}

// A JSON array when the value starts with "[" (unreadable JSON gives nothing), else a comma list.
Candidates parseEnvUrls(const std::optional<std::string>& value) {
    // An unset variable and a blank one both give no candidates.
    if (!value) {
        return {};
    }
    const std::string trimmed = Unicode::trimWhitespaceAndNewlines(*value);
    if (trimmed.empty()) {
        return {};
    }
    // The first non-blank character alone selects JSON; malformed JSON then gives nothing and does
    // not fall back to comma splitting.
    if (trimmed.front() == '[') {
        try {
            return jsonUrlCandidates(PythonJSON::parse(trimmed));
        } catch (const PythonJSONError&) {
            return {};
        }
    }
    // Splits on every comma and trims each piece, keeping empty pieces: " a , b,,c" gives "a",
    // "b", "", "c". The last piece is taken when find returns npos; only normalizeRemoteUrls
    // decides which pieces survive.
    Candidates candidates;
    std::string_view rest = trimmed;
    while (true) {
        const auto comma = rest.find(',');
        candidates.push_back(Unicode::trimWhitespaceAndNewlines(rest.substr(0, comma)));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return candidates;
}

bool isUsableRemoteUrl(const std::string& text) {
    const auto components = UrlComponents::parse(text);
    // A URL needs a parsed scheme and a non-empty host; text that does not parse is refused.
    if (!components || !components->scheme || !components->host || components->host->empty()) {
        return false;
    }
    std::string scheme = *components->scheme;
    // ASCII-only lowercasing lets "HTTPS" or "Http" pass the scheme test, while the returned text
    // keeps its original case.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return scheme == "http" || scheme == "https";
}

// The trimmed texts of the usable http(s) URLs, as written, first occurrences in input order.
std::vector<std::string> normalizeRemoteUrls(const Candidates& candidates) {
    std::vector<std::string> urls;
    for (const auto& candidate : candidates) {
        if (!candidate) {
            continue;
        }
        std::string text = Unicode::trimWhitespaceAndNewlines(*candidate);
        if (isUsableRemoteUrl(text) && std::find(urls.begin(), urls.end(), text) == urls.end()) {
            urls.push_back(std::move(text));
        }
    }
    return urls;
}

std::string stateKey(const std::vector<std::string>& configuredUrls, const RemoteConfigContext& context,
                     const std::string& cacheDir) {
    // URLs are joined with NUL and the sections with \x01, so ["u1","u2"], site "s", folder "/c"
    // and path "/p" give "u1\0u2\x01s\x01/c\x01/p". Any change to the URLs, site id, cache folder
    // or site path changes the key and misses the memo.
    std::string key;
    for (std::size_t i = 0; i < configuredUrls.size(); ++i) {
        if (i > 0) {
            key += '\0';
        }
        key += configuredUrls[i];
    }
    key += '\x01';
    key += context.siteId;
    key += '\x01';
    key += cacheDir;
    key += '\x01';
    key += context.embeddedSitePath;
    return key;
}

}  // namespace

RemoteConfigService::RemoteConfigService(std::shared_ptr<RemoteConfigDownloader> downloader,
                                         std::shared_ptr<RemoteConfigEnvironment> environment,
                                         std::shared_ptr<WallClock> clock, RemoteConfigKeyTable trustedKeys,
                                         std::shared_ptr<RSASignatureVerifying> rsaVerifier)
    : downloader_(std::move(downloader)),
      environment_(std::move(environment)),
      clock_(std::move(clock)),
      trustedKeys_(std::move(trustedKeys)),
      rsaVerifier_(std::move(rsaVerifier)) {}

RemoteConfigResolution RemoteConfigService::resolveFromCache(const RemoteConfigContext& context) {
    // The setting is rebuilt from the environment and the site file on every call, so the memo is
    // reused only while all of them are unchanged.
    const std::lock_guard lock(mutex_);
    const Setting setting = settingFor(context);
    // A memo written by refresh under the same key is also returned here.
    if (memoKey_ == setting.key && memoResolution_) {
        return *memoResolution_;
    }
    RemoteConfigResolution resolution;
    // Without a configured URL the cache is not consulted at all.
    if (!setting.urls.empty()) {
        const VerifiedConfigCache cache(setting.cacheDirectory);
        if (const auto verified = verifiedCachedEnvelope(cache, context)) {
            // Rewriting from the verified envelope restores altered resource files and drops stale ones.
            resolution = rewrite(cache, *verified, cache.manifestSourceUrl(), context);
        }
    }
    // An empty resolution is memoised too, so a missing or unverifiable cache is not checked again
    // until the key changes or reset() runs.
    memoise(setting.key, resolution);
    return resolution;
}

RemoteConfigResolution RemoteConfigService::refresh(const RemoteConfigContext& context) {
    // A unique_lock is used because the loop releases and retakes the mutex around each download.
    std::unique_lock lock(mutex_);
    const Setting setting = settingFor(context);
    // With no URL, the empty resolution replaces any earlier memo and the cache folder is not
    // touched.
    if (setting.urls.empty()) {
        memoise(setting.key, RemoteConfigResolution::empty());
        return RemoteConfigResolution::empty();
    }
    const VerifiedConfigCache cache(setting.cacheDirectory);
    const auto cached = verifiedCachedEnvelope(cache, context);
    // The verified cached version becomes the minimum for downloads. With a cached version of 5, a
    // download with version 4 is refused and one with version 5 passes.
    const auto minConfigVersion =
        cached ? std::optional<std::int64_t>(cached->configVersion) : std::optional<std::int64_t>();

    for (const auto& url : setting.urls) {
        // Other operations may run while the download does.
        lock.unlock();
        std::optional<std::string> body;
        try {
            // A downloader that throws is treated like one that returned nothing, and the next URL
            // is tried.
            body = downloader_->fetch(url);
        } catch (...) {
        }
        lock.lock();
        if (!body) {
            continue;
        }
        try {
            // The size is checked first, so an oversized body is never parsed.
            if (body->size() > RemoteConfigConstants::maxBytes) {
                throw InvalidRemoteConfigError("remote config response is too large");
            }
            JSONValue envelope;
            try {
                envelope = PythonJSON::parseBytes(*body);
            } catch (const PythonJSONError&) {
                throw InvalidRemoteConfigError("remote config response is not valid JSON");
            }
            const auto verified =
                RemoteConfigVerifier::verify(envelope, context.fallbackSitePayload, context.siteId,
                                             minConfigVersion, trustedKeys_, *clock_, *rsaVerifier_);
            // The envelope is recorded with the URL it came from. The first URL that passes wins,
            // and later URLs are not contacted.
            const auto resolution = rewrite(cache, verified, url, context);
            memoise(setting.key, resolution);
            return resolution;
        } catch (const std::exception&) {
            // A failure in the size check, parsing, verification or the cache write moves on to
            // the next URL.
            continue;
        }
    }

    // Once every URL has failed, the cached envelope is rewritten with its recorded source URL;
    // without one, the result is the empty resolution.
    const auto resolution = cached ? rewrite(cache, *cached, cache.manifestSourceUrl(), context)
                                   : RemoteConfigResolution::empty();
    memoise(setting.key, resolution);
    return resolution;
}

std::optional<std::string> RemoteConfigService::resolveResourcePath(const std::string& name,
                                                                    const RemoteConfigContext& context) {
    const auto& names = RemoteConfigConstants::remoteResourceFilenames;
    // Unknown names are answered without building a setting or touching the cache.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return std::nullopt;
    }
    return resolveFromCache(context).resourcePath(name);
}

void RemoteConfigService::reset() {
    const std::lock_guard lock(mutex_);
    // Only the memo is cleared; the cache folder stays on disk, and the next resolveFromCache
    // re-verifies it.
    memoKey_.reset();
    memoResolution_.reset();
}

RemoteConfigService::Setting RemoteConfigService::settingFor(const RemoteConfigContext& context) const {
    Setting setting;
    // The cache folder depends on the site id and the key depends on both earlier results, so this
    // order is fixed.
    setting.urls = configuredRemoteConfigUrls(context.embeddedSitePath);
    setting.cacheDirectory = cacheDirectory(context.siteId);
    setting.key = stateKey(setting.urls, context, setting.cacheDirectory);
    return setting;
}

std::vector<std::string> RemoteConfigService::configuredRemoteConfigUrls(
    const std::string& embeddedSitePath) const {
    // The site file is read only when the environment gives no usable URL.
    if (auto urls = urlsFromEnvironment(); !urls.empty()) {
        return urls;
    }
    // Read from disk each time rather than from the context, which may carry an older parse.
    JSONValue site;
    try {
        // A missing, unreadable or unparsable site file gives no URLs rather than an error.
        site = PythonJSON::parseBytes(FileSystem::readFile(embeddedSitePath));
    } catch (const std::exception&) {
        return {};
    }
    const auto* members = site.objectValue();
    if (members == nullptr || members->empty()) {
        return {};
    }
    // The plural key is tried first. The singular key is read only when the plural one is absent
    // or yields no usable URL.
    if (const JSONValue* value = site[RemoteConfigConstants::remoteConfigUrlsKey]) {
        if (auto urls = normalizeRemoteUrls(jsonUrlCandidates(*value)); !urls.empty()) {
            return urls;
        }
    }
    if (const JSONValue* value = site[RemoteConfigConstants::remoteConfigUrlKey]) {
        return normalizeRemoteUrls(jsonUrlCandidates(*value));
    }
    return {};
}

std::vector<std::string> RemoteConfigService::urlsFromEnvironment() const {
    // The plural variable may hold a JSON array or a comma list. When it gives no usable URL, the
    // singular variable is read as one whole candidate, without comma splitting.
    auto urls =
        normalizeRemoteUrls(parseEnvUrls(environment_->variable(RemoteConfigConstants::remoteConfigUrlsEnv)));
    if (!urls.empty()) {
        return urls;
    }
    const auto single = environment_->variable(RemoteConfigConstants::remoteConfigUrlEnv);
    if (!single) {
        return {};
    }
    return normalizeRemoteUrls({*single});
}

std::string RemoteConfigService::cacheDirectory(const std::string& siteId) const {
    const auto configured = environment_->variable(RemoteConfigConstants::remoteConfigCacheDirEnv);
    // A blank value counts as unset; a non-blank one is returned untrimmed.
    if (configured && !Unicode::trimWhitespaceAndNewlines(*configured).empty()) {
        if (*configured == "~") {
            return environment_->homeDirectory();
        }
        // "~/x" becomes the home folder joined with "x"; "~user" or a "~" elsewhere in the value
        // is kept literally.
        if (configured->starts_with("~/")) {
            return FileSystem::join(environment_->homeDirectory(), std::string_view(*configured).substr(2));
        }
        return *configured;
    }
    // The default is the home folder, then ".kestrune", then the site id, then "remote", joined in
    // that order.
    return FileSystem::join(
        FileSystem::join(FileSystem::join(environment_->homeDirectory(), ".kestrune"), siteId), "remote");
}

std::optional<VerifiedRemoteConfig> RemoteConfigService::verifiedCachedEnvelope(
    const VerifiedConfigCache& cache, const RemoteConfigContext& context) const {
    const auto envelope = cache.loadEnvelopeJSON();
    if (!envelope) {
        return std::nullopt;
    }
    // No version floor is passed here, but expiry and site id are still checked, so an expired
    // cached envelope counts as no cache.
    try {
        return RemoteConfigVerifier::verify(*envelope, context.fallbackSitePayload, context.siteId,
                                            std::nullopt, trustedKeys_, *clock_, *rsaVerifier_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RemoteConfigResolution RemoteConfigService::rewrite(const VerifiedConfigCache& cache,
                                                    const VerifiedRemoteConfig& verified,
                                                    const std::optional<std::string>& sourceUrl,
                                                    const RemoteConfigContext& context) const {
    // A missing source URL is written as an empty string; the resolution holds the paths the cache
    // write returns.
    return RemoteConfigResolution{cache.write(verified, sourceUrl.value_or(""), context.siteId)};
}

void RemoteConfigService::memoise(const std::string& key, const RemoteConfigResolution& resolution) {
    // Key and resolution are replaced together, so resolveFromCache only ever sees a matching
    // pair.
    memoKey_ = key;
    memoResolution_ = resolution;
}

}  // namespace kestrune
