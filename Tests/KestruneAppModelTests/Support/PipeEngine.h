#pragma once
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Engine/InstallEventStream.h"
#include "Engine/InstallerEngine.h"

namespace kestrune::testing {

// An engine whose producer side is the test: each run hands its sink to the test, which yields and ends
// the stream when it likes. Dropping the sink counts as the run's thread ending.
class PipeEngine final : public InstallerEngine {
public:
    InstallEventStream run(const AccountInput& input) const override {
        auto pipe = InstallEventPipe::make();
        std::lock_guard lock(mutex_);
        inputs_.push_back(input);
        sink_ = pipe.sink;
        return std::move(pipe.stream);
    }

    // The sink of the latest run.
    const InstallEventSink& sink() const {
        std::lock_guard lock(mutex_);
        return *sink_;
    }
    // Lets go of the latest run's sink, as a finished run thread does.
    void release() {
        std::lock_guard lock(mutex_);
        sink_.reset();
    }
    std::size_t runs() const {
        std::lock_guard lock(mutex_);
        return inputs_.size();
    }
    AccountInput lastInput() const {
        std::lock_guard lock(mutex_);
        return inputs_.back();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<AccountInput> inputs_;
    mutable std::optional<InstallEventSink> sink_;
};

}  // namespace kestrune::testing
