/*
 * Builds the install stage inside one card and keeps it in step with the app state. Each
 * AppStateSignals::changed notification goes to showProgress, showLog or showRunning by its kind.
 * The constructor calls all three once so a view built during a run starts out current. The cancel
 * button forwards to cancelInstall on the state.
 */
#include "Features/Install/InstallProgressView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Bridge/AppStateSignals.h"
#include "Design/BrandCard.h"
#include "Design/LogConsole.h"
#include "Design/SecondaryButton.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "Features/Install/DisclosureGroup.h"
#include "Features/Install/ProgressBarView.h"
#include "Features/Root/LogMirror.h"

namespace kestrune {

namespace {
const char* const kPlaceholder = "正在准备安装...";
const char* const kCancelling = "正在取消...";
}  // namespace

InstallProgressView::InstallProgressView(AppStateSignals& model, QWidget* parent)
    : StageView(parent), signals_(model) {
    setObjectName("installView");
    auto* outer = new QVBoxLayout(this);
    // The card sits inside the margins that BrandCard reports for its shadow.
    outer->setContentsMargins(BrandCard::shadowMargins());
    auto* card = new BrandCard(36, 32);
    outer->addWidget(card);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::lg);
    column->addWidget(new CardTitle(QStringLiteral("正在安装")));

    message_ = new BrandLabel(QString(), 13, QFont::Medium, Theme::textBody, true);
    message_->setObjectName("installMessage");
    column->addWidget(message_);

    bar_ = new ProgressBarView;
    column->addWidget(bar_);

    console_ = new LogConsole(LogConsole::Style::progress);
    console_->setObjectName("installConsole");
    console_->setAccessibleName(QStringLiteral("详细日志"));
    // Caps the console at consoleMaximumHeight (220 px) however long the log grows.
    console_->setMaximumHeight(consoleMaximumHeight);
    detail_ = new DisclosureGroup(QStringLiteral("详细日志"), console_, Theme::Space::sm);
    detail_->setObjectName("detailLog");
    detail_->header()->setObjectName("detailLogToggle");
    column->addWidget(detail_);
    column->addStretch(1);

    auto* cancelRow = new QHBoxLayout;
    cancelRow->addStretch(1);
    cancel_ = new SecondaryButton(QStringLiteral("取消"));
    cancel_->setObjectName("cancelButton");
    cancelRow->addWidget(cancel_);
    column->addLayout(cancelRow);
    card->setContent(content);

    connect(cancel_, &QAbstractButton::clicked, this, [this] { signals_.state().cancelInstall(); });
    connect(&signals_, &AppStateSignals::changed, this, [this](AppState::Change change) {
        switch (change) {
            case AppState::Change::progress:
                showProgress();
                break;
            case AppState::Change::logAppended:
                showLog(false);
                break;
            case AppState::Change::logReset:
                showLog(true);
                break;
            case AppState::Change::isRunning:
                showRunning();
                break;
            // Both the message text and the button's enabled state depend on cancelRequested, so
            // both are refreshed.
            case AppState::Change::cancelRequested:
                showProgress();
                showRunning();
                break;
            default:
                break;
        }
    });
    showProgress();
    // true, so the console is filled from the whole log rather than appended to.
    showLog(true);
    showRunning();
}

void InstallProgressView::showProgress() {
    const AppState& state = signals_.state();
    const auto& last = state.progress().lastEvent;
    // Until the engine reports the stop itself, the click is acknowledged here.
    if (state.cancelRequested() && !(last && last->status == InstallStatus::cancelled)) {
        message_->setText(QString::fromUtf8(kCancelling));
    } else {
        // Before any event arrives, the placeholder shows.
        message_->setText(last ? QString::fromStdString(last->message) : QString::fromUtf8(kPlaceholder));
    }
    // The bar itself clamps the fraction and ignores non-finite values.
    bar_->setFraction(state.completionFraction());
}

void InstallProgressView::showLog(bool reset) {
    // With reset false, only the rows past those the console already holds are appended. With
    // reset true, or when the console holds more rows than the log, everything is redrawn.
    mirrorLog(*console_, signals_.state().log(), reset);
}

void InstallProgressView::showRunning() {
    // Absent, not disabled, once the run is over; disabled once asked, since a second click would add
    // nothing.
    cancel_->setVisible(signals_.state().isRunning());
    cancel_->setEnabled(!signals_.state().cancelRequested());
}

}  // namespace kestrune
