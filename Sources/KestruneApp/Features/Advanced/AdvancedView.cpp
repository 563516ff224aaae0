/*
 * Shows the full log in a card with a done button. AdvancedView mirrors the model's log into a
 * LogConsole, passing reset false on logAppended and true on logReset, and re-emits the button's
 * click as doneClicked. AdvancedSheet wraps one such view in a window-modal dialog that accepts
 * when done is clicked.
 */
#include "Features/Advanced/AdvancedView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Bridge/AppStateSignals.h"
#include "Design/BrandCard.h"
#include "Design/LogConsole.h"
#include "Design/PrimaryButton.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "Features/Root/LogMirror.h"

namespace kestrune {

AdvancedView::AdvancedView(AppStateSignals& model, QWidget* parent) : QWidget(parent), signals_(model) {
    setObjectName("advancedView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl, Theme::Space::xl);
    auto* card = new BrandCard(Theme::Space::xl, Theme::Space::xl);
    outer->addWidget(card);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::md);
    column->addWidget(new CardTitle(QStringLiteral("高级 / 调试")));
    console_ = new LogConsole(LogConsole::Style::advanced);
    console_->setObjectName("advancedConsole");
    console_->setAccessibleName(QStringLiteral("详细日志"));
    console_->setMinimumSize(consoleMinimumWidth, consoleMinimumHeight);
    // Stretch 1 lets the console take all of the card's spare height above the button row.
    column->addWidget(console_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    done_ = new PrimaryButton(QStringLiteral("完成"));
    done_->setObjectName("advancedDoneButton");
    buttons->addWidget(done_);
    column->addLayout(buttons);
    card->setContent(content);

    connect(done_, &QAbstractButton::clicked, this, &AdvancedView::doneClicked);
    // Only the two log changes reach the console; every other kind of change leaves it untouched.
    connect(&signals_, &AppStateSignals::changed, this, [this](AppState::Change change) {
        if (change == AppState::Change::logAppended) {
            showLog(false);
        } else if (change == AppState::Change::logReset) {
            showLog(true);
        }
    });
    // The first call passes reset true, so the console starts from the log as it stands when the
    // view is built.
    showLog(true);
}

void AdvancedView::showLog(bool reset) {
    mirrorLog(*console_, signals_.state().log(), reset);
}

AdvancedSheet::AdvancedSheet(AppStateSignals& model, QWidget* parent) : QDialog(parent) {
    setObjectName("advancedSheet");
    setWindowTitle(QStringLiteral("高级 / 调试"));
    setAccessibleName(windowTitle());
    // A sheet: the window behind it waits, the run goes on.
    setWindowModality(Qt::WindowModal);
    // autoFillBackground makes the dialog paint its Window role, which is set here to the wizard's
    // background.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::windowBackground);
    setPalette(background);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Built with the dialog as its parent, so the dialog owns the view and deletes it.
    view_ = new AdvancedView(model, this);
    layout->addWidget(view_);
    // Default and auto-default, so Return in the sheet presses Done and closes it through accept.
    view_->doneButton()->setDefault(true);
    view_->doneButton()->setAutoDefault(true);
    connect(view_, &AdvancedView::doneClicked, this, &QDialog::accept);
    resize(720, 560);
}

}  // namespace kestrune
