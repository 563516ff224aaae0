#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Where the remote-configuration service learns its URLs and cache folder. Thread-safe.
class RemoteConfigEnvironment {
public:
    virtual ~RemoteConfigEnvironment() = default;
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    virtual std::string homeDirectory() const = 0;
};

// The process environment as read at start-up, and the user's home folder: HOME when set and not empty,
// else the account's entry in the password database.
class SystemRemoteConfigEnvironment final : public RemoteConfigEnvironment {
public:
    explicit SystemRemoteConfigEnvironment(Environment environment = ProcessEnvironment::snapshot());

    std::optional<std::string> variable(std::string_view name) const override;
    std::string homeDirectory() const override;

private:
    Environment environment_;
};

}  // namespace kestrune
