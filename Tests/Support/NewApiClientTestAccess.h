/*
 * Lets tests call the client's private request pipeline, URL building, query conversion and
 * session storage directly. Each static method only forwards to the client, so a test can check
 * one step without going through a public operation.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NewAPI/NewApiClient.h"

namespace kestrune {

// Reaches the client's private request pipeline, as the operations built on it do.
struct NewApiClientTestAccess {
    // The defaults describe a plain GET of /api/x with no payload, query, secrets or bearer, and
    // with requireSession and raw off, so a test sets only the fields it varies.
    struct Call {
        std::string method = "GET";
        std::string path = "/api/x";
        std::optional<JSONValue> payload;
        std::optional<NewApiClient::QueryItems> query;
        bool requireSession = false;
        std::vector<std::optional<std::string>> secrets;
        std::optional<std::string> bearer;
        bool raw = false;
    };

    static std::optional<JSONValue> request(NewApiClient& client, const Call& call) {
        // The fields are passed in the order of the pipeline's own parameters, and the client's
        // result is returned unchanged.
        return client.request(call.method, call.path, call.payload, call.query, call.requireSession,
                              call.secrets, call.bearer, call.raw);
    }
    static std::string buildUrl(const NewApiClient& client, std::string_view path,
                                const std::optional<NewApiClient::QueryItems>& query) {
        return client.buildUrl(path, query);
    }
    static std::optional<NewApiClient::QueryItems> toPairs(
        const std::optional<NewApiClient::HumanQuery>& query) {
        return NewApiClient::toPairs(query);
    }
    static void signIn(NewApiClient& client, std::string publicId) {
        // Only the public id varies; the second session field is fixed and the third is left
        // empty.
        client.storeSession(NewApiSession{std::move(publicId), "someone", std::nullopt});
    }
};

}  // namespace kestrune
