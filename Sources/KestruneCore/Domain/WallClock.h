#pragma once
#include <chrono>

namespace kestrune {

// The injectable source of the current time; components that stamp anything hold one and never read the
// system time themselves.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    std::chrono::system_clock::time_point now() const override;
};

// Every read returns the time it was made with.
class FixedWallClock final : public WallClock {
public:
    explicit FixedWallClock(std::chrono::system_clock::time_point now) : now_(now) {}
    std::chrono::system_clock::time_point now() const override { return now_; }

private:
    std::chrono::system_clock::time_point now_;
};

}  // namespace kestrune
