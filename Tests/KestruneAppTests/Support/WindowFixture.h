#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/AppState.h"
#include "Bridge/AppStateSignals.h"
#include "Design/Theme.h"
#include "Features/Root/MainWindow.h"
#include "Features/Root/RootView.h"
#include "Features/Root/StageView.h"
#include "KestruneAppModelTests/Support/AppStateFixture.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

namespace kestrune::testing {

// The real window over the model fixture's view model, whose UI work, background work and engine the test
// drives: nothing happens until settle() runs it, so every check sees one defined moment.
class WindowFixture : public AppStateFixture {
protected:
    void SetUp() override {
        AppStateFixture::SetUp();
        openWindow();
    }

    void TearDown() override {
        window.reset();
        AppStateFixture::TearDown();
    }

    void openWindow() {
        window = std::make_unique<MainWindow>(state);
        ASSERT_TRUE(showActive(*window));
        settle();
    }

    // The model's work, then the window's events, until both are quiet.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            AppStateFixture::settle();
            QApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }

    QAbstractButton* button(const char* name) const { return find<QAbstractButton>(name); }

    // Types into the focused widget the way a person does.
    void type(QWidget* field, const QString& text) {
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, text);
        settle();
    }

    void pressReturn(QWidget* target = nullptr) {
        QWidget* receiver = target ? target : QApplication::focusWidget();
        QTest::keyClick(receiver ? receiver : window.get(), Qt::Key_Return);
        settle();
    }

    void startRun() {
        state->setStage(AppState::Stage::account);
        state->setAccountMode(AccountInput::Mode::apikey);
        state->setApiKey("sk-test");
        state->startInstall();
        settle();
    }

    void yield(const std::vector<InstallEvent>& events) {
        for (const auto& each : events) {
            engine->sink().yield(each);
        }
        settle();
    }

    void finish(std::optional<InstallError> error = std::nullopt) {
        if (error) {
            engine->sink().finish(*error);
        } else {
            engine->sink().finish();
        }
        engine->release();
        settle();
    }

    std::unique_ptr<MainWindow> window;
};

}  // namespace kestrune::testing
