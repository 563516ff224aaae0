#pragma once
#include <exception>
#include <string>
#include <utility>

namespace kestrune {

// A remote-configuration download that brought no body; `what()` is the reason.
class RemoteConfigFetchError : public std::exception {
public:
    explicit RemoteConfigFetchError(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

    bool operator==(const RemoteConfigFetchError& other) const { return reason_ == other.reason_; }

private:
    std::string reason_;
};

}  // namespace kestrune
