#pragma once
#include <QObject>

class QSocketNotifier;

namespace kestrune {

// Turns SIGTERM and SIGINT into a Qt signal on the UI thread, so a session manager or a terminal ends the
// program the way closing its window does (a running installation is stopped first). One per process.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kestrune
