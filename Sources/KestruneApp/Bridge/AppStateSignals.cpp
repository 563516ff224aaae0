#include "Bridge/AppStateSignals.h"

#include <utility>

namespace kestrune {

AppStateSignals::AppStateSignals(std::shared_ptr<AppState> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {
    // Queued connections carry the value across threads and event-loop turns.
    qRegisterMetaType<kestrune::AppState::Change>();
    state_->setListener([this](AppState::Change change) { emit changed(change); });
}

AppStateSignals::~AppStateSignals() {
    state_->setListener(nullptr);
}

}  // namespace kestrune
