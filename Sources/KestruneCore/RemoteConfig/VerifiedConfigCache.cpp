/*
 * Stores a verified remote configuration in one site's cache folder and reads parts of it back.
 * `write` saves the envelope first, then goes through each known resource file, writing the ones
 * present and deleting stale ones, and saves the manifest last. A manifest written by a given call
 * therefore means every earlier step of that call succeeded. Reads go through `readJSONFile`,
 * which turns any read or parse failure into nothing. Every path is a name joined onto the folder
 * given at construction.
 */
#include "RemoteConfig/VerifiedConfigCache.h"

#include <exception>
#include <utility>

#include "RemoteConfig/RemoteConfigConstants.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"

namespace kestrune {

namespace {

// Any exception from reading or parsing maps to std::nullopt, so callers treat a broken file the
// same as an absent one.
std::optional<JSONValue> readJSONFile(const std::string& path) {
    try {
        return PythonJSON::parseBytes(FileSystem::readFile(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string jsonFileText(const JSONValue& value) {
    return PythonJSON::dumpsSortedIndent2(value) + "\n";
}

}  // namespace

VerifiedConfigCache::VerifiedConfigCache(std::string cacheDirectory)
    : cacheDirectory_(std::move(cacheDirectory)) {}

std::string VerifiedConfigCache::path(std::string_view name) const {
    return FileSystem::join(cacheDirectory_, name);
}

std::map<std::string, std::string> VerifiedConfigCache::write(const VerifiedRemoteConfig& verified,
                                                              const std::string& sourceUrl,
                                                              const std::string& siteId) const {
    try {
        FileSystem::createDirectories(cacheDirectory_);
        FileSystem::writeAtomically(path(RemoteConfigConstants::signedEnvelopeFilename),
                                    jsonFileText(verified.envelope));
        // The loop walks the fixed list of known names, not the resource map. A resource outside
        // that list is never written, and a known file the envelope lacks is removed.
        for (const auto name : RemoteConfigConstants::remoteResourceFilenames) {
            const auto resource = verified.resources.find(std::string(name));
            if (resource != verified.resources.end()) {
                FileSystem::writeAtomically(path(name), resource->second);
            } else if (FileSystem::exists(path(name)) && !FileSystem::removeFile(path(name))) {
                // A folder in the way is left alone, and the cache counts as unwritten.
                return {};
            }
        }
        // The manifest goes last, so if an earlier step throws or returns, the previous manifest
        // stays in place.
        FileSystem::writeAtomically(path(RemoteConfigConstants::manifestFilename),
                                    jsonFileText(manifest(sourceUrl, siteId, verified)));
    } catch (const std::exception&) {
        return {};
    }
    // This is built from the resource map and keeps only names whose file now exists. A resource
    // name outside the known list appears only if a file of that name already happens to be there.
    std::map<std::string, std::string> written;
    for (const auto& [name, text] : verified.resources) {
        if (FileSystem::exists(path(name))) {
            written.emplace(name, path(name));
        }
    }
    return written;
}

std::optional<JSONValue> VerifiedConfigCache::loadEnvelopeJSON() const {
    return readJSONFile(path(RemoteConfigConstants::signedEnvelopeFilename));
}

std::optional<std::string> VerifiedConfigCache::manifestSourceUrl() const {
    const auto manifest = readJSONFile(path(RemoteConfigConstants::manifestFilename));
    if (!manifest) {
        return std::nullopt;
    }
    // "source_url" is tried first. A missing or non-string value there falls through to the older
    // key.
    for (const std::string_view key :
         {std::string_view("source_url"), RemoteConfigConstants::remoteConfigUrlKey}) {
        if (const JSONValue* value = (*manifest)[key]; value != nullptr && value->stringValue() != nullptr) {
            return *value->stringValue();
        }
    }
    return std::nullopt;
}

JSONValue VerifiedConfigCache::manifest(const std::string& sourceUrl, const std::string& siteId,
                                        const VerifiedRemoteConfig& verified) {
    // The resource map is ordered by name, so the list comes out sorted.
    JSONValue::Array resources;
    // Only the names go into the manifest, not the file texts.
    for (const auto& [name, text] : verified.resources) {
        resources.push_back(JSONValue::string(name));
    }
    return JSONValue::object({
        {"version", JSONValue::integer(1)},
        {"source_url", JSONValue::string(sourceUrl)},
        {"site_id", JSONValue::string(siteId)},
        {"key_id", JSONValue::string(verified.keyId)},
        {"config_version", JSONValue::integer(verified.configVersion)},
        {"resources", JSONValue::array(std::move(resources))},
    });
}

}  // namespace kestrune
