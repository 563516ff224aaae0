/*
 * Runs every request of the client. The URL is built from the normalized origin, the path and an
 * optional query. Headers carry JSON types, the stored session's public id and an optional bearer
 * key. The transport's answer is checked for size, status and the service's success flag before
 * its data member is returned. Error text is redacted with the caller's secrets and then clipped.
 * The stored session is guarded by a mutex, so it can be read and replaced from several threads.
 */
#include <stdexcept>
#include <string>

#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiError.h"
#include "NewAPI/NewApiRedaction.h"
#include "NewAPI/NewApiWire.h"
#include "NewAPI/NewApiWireKeys.h"
#include "Support/Cancellation.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"
#include "Support/UrlComponents.h"

namespace kestrune {

namespace {

std::string normalizedOrigin(std::string_view origin) {
    std::string text = Unicode::trimWhitespaceAndNewlines(origin);
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Every byte outside the unreserved characters is percent-encoded; a space then shows as "+", while a
// literal "+" keeps its escape so the service cannot read it as a space.
std::string encodeQueryComponent(std::string_view text) {
    const std::string encoded = Url::percentEncodeComponent(text);
    std::string result;
    result.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Example: "a b+c" encodes to "a%20b%2Bc" and leaves as "a+b%2Bc". A literal "%20" in the
        // text is first encoded to "%2520", so only real spaces turn into "+".
        if (encoded.compare(i, 3, "%20") == 0) {
            result += '+';
            i += 2;
        } else {
            result += encoded[i];
        }
    }
    return result;
}

std::string statusText(int status) {
    return std::to_string(status);
}

// An error page can be megabytes long: a message keeps its first characters and says that it was cut.
std::string clipped(std::string message) {
    constexpr std::size_t limit = NewApiConstants::maxErrorMessageLength;
    if (message.size() <= limit) {
        return message;
    }
    // A message of at most the limit in bytes returns before any grapheme counting. A longer one
    // is cut at the grapheme prefix length, so no character is split. With no prefix length, or
    // one covering the whole text, the message stays whole.
    const auto kept = Unicode::graphemePrefixLength(message, limit);
    if (!kept || *kept == message.size()) {
        return message;
    }
    message.resize(*kept);
    message.append(NewApiErrorMessages::clippedMessageMarker);
    return message;
}

}  // namespace

NewApiClient::NewApiClient(std::string_view apiOrigin, std::shared_ptr<NewApiTransport> transport,
                           double timeoutSeconds,
                           std::shared_ptr<InstallerRiskEnvelopeProviding> riskEnvelopeProvider)
    : apiOrigin_(normalizedOrigin(apiOrigin)),
      timeoutSeconds_(timeoutSeconds),
      transport_(std::move(transport)),
      riskEnvelopeProvider_(std::move(riskEnvelopeProvider)) {
    // Trailing slashes and whitespace are removed first, so an origin made only of slashes also
    // counts as empty.
    if (apiOrigin_.empty()) {
        throw NewApiError::client(std::string(NewApiErrorMessages::emptyOrigin));
    }
    if (!transport_) {
        throw std::invalid_argument("NewApiClient needs a transport");
    }
}

std::optional<NewApiSession> NewApiClient::session() const {
    // Returns a copy taken under the lock, so the caller never sees a session half replaced by
    // storeSession.
    std::lock_guard lock(sessionMutex_);
    return storedSession_;
}

void NewApiClient::storeSession(NewApiSession session) {
    std::lock_guard lock(sessionMutex_);
    storedSession_ = std::move(session);
}

std::optional<NewApiClient::QueryItems> NewApiClient::toPairs(const std::optional<HumanQuery>& humanQuery) {
    if (!humanQuery) {
        return std::nullopt;
    }
    // Each human-check entry becomes a name and value pair; buildUrl drops pairs whose value is
    // absent.
    return QueryItems(humanQuery->begin(), humanQuery->end());
}

std::string NewApiClient::buildUrl(std::string_view path, const std::optional<QueryItems>& query) const {
    // Leading slashes are dropped so the path joins the origin with exactly one slash.
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    std::string url = apiOrigin_;
    url += '/';
    url += path;
    if (!query) {
        return url;
    }
    bool first = true;
    for (const auto& [name, value] : *query) {
        // The separator follows the first kept item, so a query whose values are all absent adds
        // no "?".
        if (!value) {
            continue;
        }
        url += first ? '?' : '&';
        first = false;
        url += encodeQueryComponent(name);
        url += '=';
        url += encodeQueryComponent(*value);
    }
    return url;
}

std::optional<JSONValue> NewApiClient::request(std::string_view method, std::string_view path,
                                               const std::optional<JSONValue>& payload,
                                               const std::optional<QueryItems>& query, bool requireSession,
                                               const std::vector<std::optional<std::string>>& secrets,
                                               const std::optional<std::string>& authorizationBearer,
                                               bool returnRawBody) {
    // Redacted before it is clipped: a cut could leave the head of a secret that no longer matches.
    const auto fail = [&](const std::string& message) {
        return NewApiError::client(clipped(NewApiRedaction::redactText(message, secrets)));
    };

    NewApiHttpRequest outgoing;
    outgoing.method = std::string(method);
    outgoing.headers = {{"Accept", "application/json"}, {"User-Agent", NewApiConstants::userAgent()}};
    if (payload) {
        outgoing.body = PythonJSON::dumpsCanonical(*payload);
        outgoing.headers.push_back({"Content-Type", "application/json"});
    }
    // Thrown before any traffic, and unredacted, since the message carries no caller data.
    if (requireSession) {
        const auto current = session();
        if (!current) {
            throw NewApiError::client(std::string(NewApiErrorMessages::sessionRequired));
        }
        outgoing.headers.push_back({std::string(NewApiConstants::sessionHeaderName), current->publicId});
    }
    if (authorizationBearer && !authorizationBearer->empty()) {
        outgoing.headers.push_back({"Authorization", "Bearer " + *authorizationBearer});
    }
    outgoing.url = buildUrl(path, query);

    NewApiHttpResponse response;
    try {
        response = transport_->send(outgoing, timeoutSeconds_);
    } catch (const CancellationError&) {
        // Caught ahead of std::exception so cancellation is rethrown as such, not wrapped into a
        // client error.
        throw CancellationError();
    } catch (const NewApiError& error) {
        throw fail("NewAPI request failed for " + std::string(path) + ": " + error.message());
    } catch (const std::exception& error) {
        throw fail("NewAPI request failed for " + std::string(path) + ": " + error.what());
    }

    // A transport that read only the head of the body must not have it taken for the whole answer.
    if (response.truncated || response.body.size() > NewApiConstants::maxResponseBodyBytes) {
        throw NewApiError::client(std::string(NewApiErrorMessages::responseTooLarge));
    }

    const std::optional<JSONValue> parsed =
        NewApiWire::parseJsonResponse(Unicode::decodeLossy(response.body));
    const std::string httpFailure = "HTTP " + statusText(response.status) + " from " + std::string(path);

    // Raw mode treats anything below 500 as data to inspect. A 5xx answer joins the service's
    // message, when it has one, to the HTTP line.
    if (returnRawBody) {
        if (response.status < 500) {
            return parsed;
        }
        const std::string message = NewApiWire::errorMessage(parsed, "");
        throw fail(message.empty() ? httpFailure : httpFailure + ": " + message);
    }

    // Status 0 and every 2xx code count as success. Any other status fails with the service's
    // message, or else "HTTP <code> from <path>".
    const bool successStatus = response.status == 0 || (response.status >= 200 && response.status <= 299);
    if (!successStatus) {
        throw fail(NewApiWire::errorMessage(parsed, httpFailure));
    }
    if (!parsed || !parsed->isObject()) {
        return parsed;
    }
    // An answer without a success member is returned whole. With one, a falsy value is an error,
    // and a truthy one unwraps the data member, where absent or null data gives nullopt.
    const JSONValue* success = (*parsed)[NewApiWireKeys::success];
    if (success == nullptr) {
        return parsed;
    }
    if (!NewApiWire::truthy(success)) {
        throw fail(NewApiWire::errorMessage(parsed, NewApiErrorMessages::requestFailed));
    }
    const JSONValue* data = (*parsed)[NewApiWireKeys::data];
    if (data == nullptr || data->isNull()) {
        return std::nullopt;
    }
    return *data;
}

}  // namespace kestrune
