#pragma once
#include <QMetaType>
#include <QObject>

#include <memory>

#include "App/AppState.h"

namespace kestrune {

// The widgets' view of the model: every change of AppState arrives here as a signal, on the UI thread,
// after the change. Holds no state of the run; widgets read it from state() and call its operations.
class AppStateSignals final : public QObject {
    Q_OBJECT

public:
    // Becomes the state's one listener until it is destroyed.
    explicit AppStateSignals(std::shared_ptr<AppState> state, QObject* parent = nullptr);
    ~AppStateSignals() override;

    AppState& state() const { return *state_; }

signals:
    void changed(kestrune::AppState::Change change);

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace kestrune

Q_DECLARE_METATYPE(kestrune::AppState::Change)
