// Preloaded into a Qt Widgets program (LD_PRELOAD) to time its start from the outside: when the program
// enters its event loop, the probe watches for the first paint of a top-level window, lets that paint finish,
// writes the monotonic time in nanoseconds to the descriptor named by KESTRUNE_PROBE_FD and ends the process.
// Nothing in the program under test knows about it.
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class FirstPaintWatcher final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            seen_ = true;
            // The window's children paint in the same pass; the timer fires once it is done.
            QTimer::singleShot(0, [] {
                const std::string line = std::to_string(monotonicNanoseconds()) + "\n";
                if (const char* fd = std::getenv("KESTRUNE_PROBE_FD")) {
                    [[maybe_unused]] const auto written = ::write(std::atoi(fd), line.data(), line.size());
                }
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

}  // namespace

int QApplication::exec() {
    using Exec = int (*)();
    static const auto real = reinterpret_cast<Exec>(dlsym(RTLD_NEXT, "_ZN12QApplication4execEv"));
    qApp->installEventFilter(new FirstPaintWatcher);
    return real();
}
