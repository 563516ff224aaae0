/*
 * Builds the window's content: a header with the configuration's title and subtitle, and a row
 * holding the step sidebar and the current stage's screen, all painted on the window background.
 * One handler on AppStateSignals::changed routes each change: a stage change rebuilds the screen,
 * a progress change refreshes the sidebar, a runtime-config change refreshes the header text, and
 * other changes are ignored. The constructor fills the header and the screen once itself, so the
 * view is complete before any change arrives.
 */
#include "Features/Root/RootView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Bridge/AppStateSignals.h"
#include "Design/BrandSidebar.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "Features/Account/AccountView.h"
#include "Features/Install/InstallProgressView.h"
#include "Features/Result/ResultView.h"
#include "Features/Welcome/WelcomeView.h"

namespace kestrune {

RootView::RootView(AppStateSignals& model, QWidget* parent) : QWidget(parent), signals_(model) {
    setObjectName("rootView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(Theme::Space::lg);

    header_ = new QWidget;
    header_->setObjectName("rootHeader");
    auto* headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(2);
    headerTitle_ = new BrandLabel(QString(), 22, QFont::Bold, Theme::textPrimary, true);
    headerTitle_->setObjectName("headerTitle");
    headerSubtitle_ = new BrandLabel(QString(), 13, QFont::Normal, Theme::textMuted, true);
    headerSubtitle_->setObjectName("headerSubtitle");
    headerColumn->addWidget(headerTitle_);
    headerColumn->addWidget(headerSubtitle_);
    column->addWidget(header_);

    row_ = new QHBoxLayout;
    row_->setSpacing(20);
    // The sidebar starts from the state's current progress; later values reach it only through the
    // progress case below.
    sidebar_ = new BrandSidebar(signals_.state().progress());
    sidebar_->setObjectName("sidebar");
    // The surface is 210 wide; the widget also holds its shadow.
    sidebar_->setFixedWidth(sidebarWidth + BrandCard::shadowMargins().left() +
                            BrandCard::shadowMargins().right());
    row_->addWidget(sidebar_);
    // Stretch factor 1 gives the row all the height the header leaves.
    column->addLayout(row_, 1);

    // Bound to this view as context, so the handler is dropped when the view is destroyed.
    connect(&signals_, &AppStateSignals::changed, this, [this](AppState::Change change) {
        switch (change) {
            case AppState::Change::stage:
                showStage();
                break;
            case AppState::Change::progress:
                sidebar_->setProgress(signals_.state().progress());
                break;
            case AppState::Change::runtimeConfig:
                showConfiguration();
                break;
            default:
                break;
        }
    });
    // Configuration first, then stage: no change signal replays the state's current values, so
    // these calls show them at construction.
    showConfiguration();
    showStage();
}

QAbstractButton* RootView::activeDefaultButton() const {
    // Null when no screen exists yet or it has no default button; a hidden or disabled button also
    // yields null, so the window's Return key then does nothing.
    QAbstractButton* button = stage_ ? stage_->defaultButton() : nullptr;
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::windowBackground);
}

void RootView::showConfiguration() {
    const RuntimeConfig& config = signals_.state().runtimeConfig();
    headerTitle_->setText(QString::fromStdString(config.headerTitle));
    headerSubtitle_->setText(QString::fromStdString(config.subtitle));
}

void RootView::showStage() {
    const AppState::Stage stage = signals_.state().stage();
    // A repeated stage change keeps the current screen and its input; only the first call, with
    // stage_ still null, builds a screen for the default welcome value.
    if (stage_ && stage == shownStage_) {
        return;
    }
    const bool hadFocus = stage_ && stage_->isAncestorOf(QApplication::focusWidget());
    if (hadFocus) {
        // Hidden with the focus inside, the old screen would hand it along the window's Tab order to "高级".
        QApplication::focusWidget()->clearFocus();
    }
    if (stage_) {
        // The change may come from a click inside the old screen: it goes once control is back in the loop.
        row_->removeWidget(stage_);
        stage_->hide();
        // Detached at once, so it no longer counts among this view's children while its deletion
        // waits.
        stage_->setParent(nullptr);
        stage_->deleteLater();
    }
    shownStage_ = stage;
    // The header shows on every stage but welcome, whose own card carries the titles.
    header_->setVisible(stage != AppState::Stage::welcome);
    stage_ = makeStage(stage);
    // Stretch 1: the screen takes all the row's width beside the fixed-width sidebar.
    row_->addWidget(stage_, 1);
    // Shown now rather than on the next turn of the event loop, so a key pressed at once finds its button.
    stage_->show();
    // Focus moves into the new screen only when the old one held it or the window is active, so a
    // stage change in a background window does not pull focus into it.
    if (QWidget* focus = stage_->initialFocus(); focus && (hadFocus || isActiveWindow())) {
        focus->setFocus(Qt::OtherFocusReason);
    }
}

StageView* RootView::makeStage(AppState::Stage stage) {
    switch (stage) {
        case AppState::Stage::welcome:
            return new WelcomeView(signals_);
        case AppState::Stage::account:
            return new AccountView(signals_);
        case AppState::Stage::install:
            return new InstallProgressView(signals_);
        case AppState::Stage::result:
            return new ResultView(signals_);
    }
    // Reached only for a value outside the four cases; a welcome screen stands in so stage_ is
    // never null.
    return new WelcomeView(signals_);
}

}  // namespace kestrune
