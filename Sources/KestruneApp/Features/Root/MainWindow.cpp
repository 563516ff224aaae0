#include "Features/Root/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include "Bridge/AppStateSignals.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"

#include "Features/Root/RootView.h"
#include "Features/Root/StageView.h"

namespace kestrune {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

const QKeySequence kAdvancedShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_L);

}  // namespace

MainWindow::MainWindow(std::shared_ptr<AppState> state, QWidget* parent)
    : QMainWindow(parent), signals_(std::make_unique<AppStateSignals>(std::move(state))) {
    setObjectName("mainWindow");
    setMinimumSize(minimumWindowSize);
    resize(initialWindowSize);
    setWindowTitle(fromUtf8(signals_->state().runtimeConfig().windowTitle));
    // The background runs on under the toolbar too.
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::windowBackground);
    setPalette(background);
    setAutoFillBackground(true);

    auto* toolbar = new QToolBar;
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setIconSize(QSize(16, 16));
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setAutoFillBackground(true);
    toolbar->setPalette(background);
    toolbar->setStyleSheet(
        QStringLiteral("QToolBar { border: none; background: %1; }").arg(Theme::windowBackground.name()));
    toolbar->setFixedHeight(40);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    SymbolLook wrench;
    wrench.symbol = Symbol::wrenchAndScrewdriver;
    wrench.color = Theme::accent;
    advanced_ =
        toolbar->addAction(QIcon(symbolPixmap(wrench, 16, devicePixelRatioF())), QStringLiteral("高级"));
    advanced_->setObjectName("advancedAction");
    // The button ends where the cards end.
    auto* trailing = new QWidget;
    trailing->setFixedWidth(18);
    toolbar->addWidget(trailing);
    advanced_->setShortcut(kAdvancedShortcut);
    advanced_->setShortcutContext(Qt::WindowShortcut);
    advanced_->setToolTip(
        QStringLiteral("高级 / 调试（%1）").arg(kAdvancedShortcut.toString(QKeySequence::NativeText)));
    addToolBar(Qt::TopToolBarArea, toolbar);
    connect(advanced_, &QAction::triggered, this, [this] { signals_->state().setShowAdvanced(true); });
    // A tool bar keeps its buttons out of the Tab order; this one belongs in it. It comes before the root
    // view in the window's chain, so Tab reaches it after the screen's last control and goes on to the
    // screen's first.
    advancedButton_ = toolbar->widgetForAction(advanced_);
    advancedButton_->setObjectName("advancedButton");
    advancedButton_->setFocusPolicy(Qt::TabFocus);
    advancedButton_->setAccessibleName(QStringLiteral("高级"));

    root_ = new RootView(*signals_);
    setCentralWidget(root_);
    // The first screen's own focus once the window is activated, not the first control in the window's Tab
    // order ("高级").
    if (QWidget* focus = root_->stageView()->initialFocus()) {
        focus->setFocus(Qt::OtherFocusReason);
    }

    closeDeadline_ = new QTimer(this);
    closeDeadline_->setSingleShot(true);
    connect(closeDeadline_, &QTimer::timeout, this, [this] {
        closeNow_ = true;
        close();
    });

    connect(signals_.get(), &AppStateSignals::changed, this, [this](AppState::Change change) {
        switch (change) {
            case AppState::Change::showAdvanced:
                showAdvancedSheet();
                break;
            case AppState::Change::runtimeConfig:
                setWindowTitle(fromUtf8(signals_->state().runtimeConfig().windowTitle));
                break;
            case AppState::Change::isRunning:
            case AppState::Change::lingeringRun:
                if (closing_ && !runIsActive()) {
                    closeNow_ = true;
                    // Out of the notification: the close tears the screens down.
                    QTimer::singleShot(0, this, &QWidget::close);
                }
                break;
            default:
                break;
        }
    });
    showAdvancedSheet();
}

MainWindow::~MainWindow() {
    // The screens listen to the signals object: they go first.
    delete sheet_;
    delete takeCentralWidget();
}

void MainWindow::resolveRuntimeConfig(ConfigResolver resolver) {
    QPointer<MainWindow> window(this);
    QThreadPool::globalInstance()->start([resolver = std::move(resolver), window] {
        RuntimeConfig config = resolver();
        QMetaObject::invokeMethod(
            qApp,
            [window, config = std::move(config)]() mutable {
                if (window) {
                    window->signals_->state().setRuntimeConfig(std::move(config));
                }
            },
            Qt::QueuedConnection);
    });
}

bool MainWindow::runIsActive() const {
    const AppState& state = signals_->state();
    return state.isRunning() || state.lingeringRun();
}

std::chrono::milliseconds MainWindow::closeWaitLimit() const {
    return closeDeadline_->isActive() ? closeDeadline_->intervalAsDuration() : std::chrono::milliseconds(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeNow_ || !runIsActive()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Stop the run first and keep drawing while it winds down; the process ends once it has.
    event->ignore();
    if (!closing_) {
        closing_ = true;
        signals_->state().cancelInstall();
        // Asked after the stop, when no further npm can start.
        closeDeadline_->start(AppState::codexChangeUnderway() ? codexChangeCloseGracePeriod
                                                              : closeGracePeriod);
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (QAbstractButton* button = root_->activeDefaultButton()) {
            button->click();
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::showAdvancedSheet() {
    const bool show = signals_->state().showAdvanced();
    if (show && !sheet_) {
        sheet_ = new AdvancedSheet(*signals_, this);
        connect(sheet_, &QDialog::finished, this, [this] {
            if (sheet_) {
                sheet_->deleteLater();
                sheet_ = nullptr;
            }
            signals_->state().setShowAdvanced(false);
            // The keyboard goes back to the window the sheet covered.
            activateWindow();
        });
        sheet_->open();
    } else if (!show && sheet_) {
        sheet_->reject();
    }
}

}  // namespace kestrune
