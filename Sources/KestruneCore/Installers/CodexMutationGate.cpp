/*
 * Keeps one owner token and a first-in, first-out queue of waiting tokens under one mutex.
 * acquire() takes a free gate at once, otherwise queues and sleeps until a hand-off names it owner
 * or its stop token fires. release() and the cancelled-owner path both go through handOffLocked,
 * which passes the gate to the front of the queue.
 */
#include "Installers/CodexMutationGate.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "Support/Cancellation.h"

namespace kestrune {
namespace {

// The gate only compares tokens for equality; a fresh random UUID per acquire keeps them apart.
CodexMutationGate::Token randomUUID() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

// A function-local static, so the one gate is built once, thread-safely, on first use.
const std::shared_ptr<CodexMutationGate>& CodexMutationGate::shared() {
    static const std::shared_ptr<CodexMutationGate> gate = std::make_shared<CodexMutationGate>();
    return gate;
}

CodexMutationGate::Token CodexMutationGate::acquire() {
    const StopToken stopToken = currentStopToken();
    // An already cancelled caller is refused before it can take the gate or queue for it.
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }
    Token token = randomUUID();

    std::unique_lock lock(mutex_);
    if (!owner_) {
        owner_ = token;
        return token;
    }
    waiters_.push_back(token);
    // The stop-token wait registers a stop callback that only notifies; everything else happens here,
    // on the waiting thread, under the gate's own lock.
    changed_.wait(lock, stopToken, [&] { return owner_ == token; });
    // The wait ends because this token became owner or because stop was requested; ownership is
    // checked first, since both can hold.
    if (owner_ == token) {
        if (stopToken.stop_requested()) {
            // Chosen just as the caller was cancelled: the gate must not stay with a caller that leaves.
            handOffLocked();
            throw CancellationError();
        }
        return token;
    }
    // Cancelled while still queued: the token leaves the queue so no later hand-off names a caller
    // that has left.
    if (const auto found = std::find(waiters_.begin(), waiters_.end(), token); found != waiters_.end()) {
        waiters_.erase(found);
    }
    throw CancellationError();
}

void CodexMutationGate::release(const Token& token) {
    std::lock_guard lock(mutex_);
    if (owner_ == token) {
        handOffLocked();
    }
}

std::optional<CodexMutationGate::Token> CodexMutationGate::owner() const {
    std::lock_guard lock(mutex_);
    return owner_;
}

std::size_t CodexMutationGate::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void CodexMutationGate::handOffLocked() {
    // With no one waiting the gate becomes free, and there is no one to wake.
    if (waiters_.empty()) {
        owner_.reset();
        return;
    }
    owner_ = std::move(waiters_.front());
    waiters_.pop_front();
    changed_.notify_all();
}

}  // namespace kestrune
