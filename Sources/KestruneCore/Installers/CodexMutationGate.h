#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune {

// Lets one change of the Codex CLI installation run at a time in this process: every npm run that changes
// it, and the check after it, happens between acquire() and release(). Waiters are served in arrival
// order. Thread-safe.
class CodexMutationGate {
public:
    using Token = std::string;  // a fresh random UUID per acquire()

    // The process-wide gate that the installer and the updater share.
    static const std::shared_ptr<CodexMutationGate>& shared();

    // Blocks until the caller holds the gate and returns the caller's token. Throws CancellationError,
    // without holding the gate, when the ambient stop token is stopped before the gate is handed over.
    Token acquire();
    // Frees the gate or hands it to the oldest waiter. A token that is not the owner's changes nothing.
    void release(const Token& token);

    // What the gate looks like now, for diagnostics and tests.
    std::optional<Token> owner() const;
    std::size_t waiterCount() const;

    // Only shared() makes one in the application; tests make their own.
    CodexMutationGate() = default;
    CodexMutationGate(const CodexMutationGate&) = delete;
    CodexMutationGate& operator=(const CodexMutationGate&) = delete;

private:
    void handOffLocked();

    mutable std::mutex mutex_;
    // One for all waiters: a hand-off wakes them all and each checks whether it is the new owner.
    std::condition_variable_any changed_;
    std::optional<Token> owner_;
    std::deque<Token> waiters_;
};

// Holds a token until destruction, so every path out of a mutation releases it.
class CodexMutationGateLease {
public:
    CodexMutationGateLease(std::shared_ptr<CodexMutationGate> gate, CodexMutationGate::Token token)
        : gate_(std::move(gate)), token_(std::move(token)) {}
    ~CodexMutationGateLease() { gate_->release(token_); }
    CodexMutationGateLease(const CodexMutationGateLease&) = delete;
    CodexMutationGateLease& operator=(const CodexMutationGateLease&) = delete;

private:
    std::shared_ptr<CodexMutationGate> gate_;
    CodexMutationGate::Token token_;
};

}  // namespace kestrune
