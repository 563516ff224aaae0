/*
 * Turns SIGTERM and SIGINT into a byte written to one end of a socket pair, which a socket
 * notifier on the other end turns into terminationRequested in the event loop. Both ends live in
 * file-scope state shared by the handler and the object, which is why only one object may exist at
 * a time.
 */
#include "Bridge/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune {

namespace {

// The handler may only write a byte: everything else happens when the event loop reads it.
int wakeFds[2] = {-1, -1};

void onTerminationSignal(int) {
    // errno is saved and restored because write may change it while the interrupted code sits
    // between a call and its errno check.
    const int saved = errno;
    const char byte = 1;
    // The socket is nonblocking, so a full buffer drops the byte instead of blocking the handler;
    // one pending byte is enough to wake the loop.
    [[maybe_unused]] const auto written = ::write(wakeFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // On failure no notifier or handler is set up, so both signals keep their default action and
    // terminationRequested is never emitted.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, wakeFds) != 0) {
        return;
    }
    for (const int fd : wakeFds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier_ = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Drains all pending bytes, so several signals that arrive before the loop runs give a
        // single emission.
        while (::read(wakeFds[1], buffer, sizeof buffer) > 0) {
        }
        emit terminationRequested();
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes slow system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The handlers are back to default before the descriptors close, so a late signal never writes
    // to a closed or reused descriptor.
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : wakeFds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

}  // namespace kestrune
