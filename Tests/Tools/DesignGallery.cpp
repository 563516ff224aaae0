// Writes a PNG of every design control in every state, for a person to look at:
//   kestrune_design_gallery OUTPUT.png
// Not a test: nothing is checked here. Keep the PNG out of the repository.
#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "App/SiteResources.h"
#include "Design/BrandCard.h"
#include "Design/BrandImage.h"
#include "Design/BrandRadio.h"
#include "Design/BrandSidebar.h"
#include "Design/BrandTextField.h"
#include "Design/LogConsole.h"
#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "Design/StatusChip.h"
#include "Design/StatusIconView.h"
#include "Design/StepBadge.h"
#include "Design/Symbols.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "Engine/InstallProgressState.h"

using namespace kestrune;

namespace {

// Sends a synthetic enter event at local point (2, 2), so the widget draws its hover look without
// a pointer, which the offscreen platform lacks.
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(widget, &enter);
}

// Sends FocusIn directly without moving the real focus, so several fields can look focused in the
// same grab. The Tab reason matters for widgets that draw a ring only for keyboard focus.
void lookFocused(QWidget* widget, Qt::FocusReason reason = Qt::TabFocusReason) {
    QFocusEvent focus(QEvent::FocusIn, reason);
    QApplication::sendEvent(widget, &focus);
}

// Only one widget has the focus at a time: give it to each in turn and copy its part of the page.
void paintWithKeyboardFocus(QImage& image, QWidget& page, const std::vector<QWidget*>& widgets) {
    // The painter draws over the full-page grab already in image.
    QPainter painter(&image);
    for (QWidget* widget : widgets) {
        // setFocus moves the one real focus, and processEvents lets the widget repaint before its
        // rectangle, mapped into page coordinates, is grabbed. Each patch is painted in place, so
        // the earlier widgets keep their focused look in the image after they lose focus.
        widget->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect area(widget->mapTo(&page, QPoint(0, 0)), widget->size());
        painter.drawImage(area.topLeft(), page.grab(area).toImage());
    }
}

// Lays the widgets out left to right with no margins; the trailing stretch pushes them to the left
// edge. The host has no parent until the caller adds it to a layout.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = Theme::Space::md) {
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    return host;
}

// Stacks a small muted caption above the widget, with extra-small spacing between them.
QWidget* captioned(const QString& caption, QWidget* widget) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Space::xs);
    layout->addWidget(new BrandLabel(caption, 11, QFont::Normal, Theme::textMuted));
    layout->addWidget(widget);
    return host;
}

// Fills only step, status, message and detail; every other field keeps its default.
InstallEvent event(InstallStep step, InstallStatus status, const std::string& message,
                   std::optional<std::string> detail = std::nullopt) {
    InstallEvent result;
    result.step = step;
    result.status = status;
    result.message = message;
    result.redactedDetail = std::move(detail);
    return result;
}

// Covers running, succeeded, skipped, failed and cancelled. It includes an empty detail, a message
// containing an HTML tag and markdown-style markers, and a long unbroken path, so the picture
// shows how each console renders such text.
std::vector<InstallEvent> sampleLog() {
    return {
        event(InstallStep::loadRemoteConfig, InstallStatus::running, "正在读取远程配置"),
        event(InstallStep::loadRemoteConfig, InstallStatus::succeeded, "远程配置已加载",
              "https://relay.example"),
        event(InstallStep::checkSystem, InstallStatus::succeeded, "系统检查通过", ""),
        event(InstallStep::redeemCode, InstallStatus::skipped, "未填写激活码，跳过"),
        event(InstallStep::installNode, InstallStatus::failed,
              "安装 Node.js 失败：<img src=file:///etc/passwd> **bold**", "exit 1"),
        event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消"),
        event(InstallStep::runDiagnostics, InstallStatus::running,
              "A very long message that has to wrap inside the console because it is much wider than the box "
              "it is shown in, and it keeps going for a while: "
              "/home/user/.nvm/versions/node/v24.0.0/lib/node_modules/@scope/package-with-a-long-name/bin/x"),
    };
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2. A failed save exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    Theme::applyTo(application);
    // With animations off, the grabs show final states rather than mid-transition frames.
    Theme::setAnimationsEnabled(false);

    QWidget page;
    page.setAutoFillBackground(true);
    auto* columns = new QHBoxLayout(&page);
    columns->setContentsMargins(28, 24, 28, 24);
    columns->setSpacing(20);

    // Column 1: the sidebar in two states.
    InstallProgressState progress(
        std::vector<InstallStep>(installStepAllCases.begin(), installStepAllCases.end()));
    // One step per status — succeeded, failed, skipped, cancelled, running — so one sidebar shows
    // every badge; the remaining steps stay in their initial state.
    progress.apply(event(InstallStep::loadRemoteConfig, InstallStatus::succeeded, ""));
    progress.apply(event(InstallStep::checkSystem, InstallStatus::succeeded, ""));
    progress.apply(event(InstallStep::authenticateAccount, InstallStatus::failed, ""));
    progress.apply(event(InstallStep::redeemCode, InstallStatus::skipped, ""));
    progress.apply(event(InstallStep::getOrCreateAPIKey, InstallStatus::cancelled, ""));
    progress.apply(event(InstallStep::checkNode, InstallStatus::running, ""));
    auto* sidebar = new BrandSidebar(progress);
    // The shadow margins are added so the card's visible body stays 210 wide. The narrow copy at
    // 130 shows how the sidebar copes when squeezed.
    sidebar->setFixedWidth(210 + BrandCard::shadowMargins().left() + BrandCard::shadowMargins().right());
    auto* narrow = new BrandSidebar(progress);
    narrow->setFixedWidth(130);
    auto* sidebars = new QWidget;
    auto* sidebarsLayout = new QHBoxLayout(sidebars);
    sidebarsLayout->setContentsMargins(0, 0, 0, 0);
    sidebarsLayout->setSpacing(20);
    sidebarsLayout->addWidget(sidebar);
    sidebarsLayout->addWidget(narrow);
    columns->addWidget(sidebars);

    // Column 2: the controls on a card.
    auto* controls = new BrandCard(36, 32);
    auto* controlsContent = new QWidget;
    auto* stack = new QVBoxLayout(controlsContent);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Theme::Space::md);
    stack->addWidget(new CardTitle(QStringLiteral("账号设置 CardTitle")));
    stack->addWidget(
        new CardSubtitle(QStringLiteral("注册或登录后将自动完成安装、配置和诊断。密码和充值码不会显示在日志中"
                                        "。CardSubtitle wraps onto further lines "
                                        "rather than being cut short, and <b>markup</b> stays literal.")));
    stack->addWidget(new SectionHeader(QStringLiteral("账号方式 SectionHeader")));

    // The buttons are all built at rest. Hover, pressed and disabled are applied only after the
    // page is shown and laid out; focus is given last, in paintWithKeyboardFocus.
    auto* primaryRest = new PrimaryButton(QStringLiteral("开始配置"));
    auto* primaryHover = new PrimaryButton(QStringLiteral("悬停 hover"));
    auto* primaryPressed = new PrimaryButton(QStringLiteral("按下 pressed"));
    auto* primaryDisabled = new PrimaryButton(QStringLiteral("禁用 disabled"));
    auto* primaryFocus = new PrimaryButton(QStringLiteral("焦点 focus"));
    auto* secondaryRest = new SecondaryButton(QStringLiteral("获取验证码"));
    auto* secondaryHover = new SecondaryButton(QStringLiteral("悬停 hover"));
    auto* secondaryPressed = new SecondaryButton(QStringLiteral("按下 pressed"));
    auto* secondaryDisabled = new SecondaryButton(QStringLiteral("禁用 disabled"));
    auto* secondaryFocus = new SecondaryButton(QStringLiteral("焦点 focus"));
    stack->addWidget(row({primaryRest, primaryHover, primaryPressed, primaryDisabled, primaryFocus}));
    stack->addWidget(
        row({secondaryRest, secondaryHover, secondaryPressed, secondaryDisabled, secondaryFocus}));

    // The empty lambdas are the radios' callbacks; nothing reacts to a click in this gallery.
    auto* radioOn = new BrandRadio(QStringLiteral("注册"), true, [] {});
    auto* radioOff = new BrandRadio(QStringLiteral("登录"), false, [] {});
    auto* radioOther = new BrandRadio(QStringLiteral("使用 API Key"), false, [] {});
    auto* radioFocus = new BrandRadio(QStringLiteral("焦点 focus"), false, [] {});
    stack->addWidget(row({radioOn, radioOff, radioOther, radioFocus}, Theme::Space::xl));

    auto* fieldEmpty = new BrandTextField(QStringLiteral("请输入用户名"));
    auto* fieldText = new BrandTextField(QStringLiteral("请输入用户名"));
    fieldText->setText(QStringLiteral("alice 爱丽丝"));
    auto* fieldFocused = new BrandTextField(QStringLiteral("用于接收验证码"));
    auto* fieldFocusedText = new BrandTextField(QStringLiteral("用于接收验证码"));
    fieldFocusedText->setText(QStringLiteral("alice@example.com"));
    auto* fieldDisabled = new BrandTextField(QStringLiteral("禁用 disabled, empty"));
    fieldDisabled->setEnabled(false);
    auto* fieldDisabledText = new BrandTextField(QStringLiteral("x"));
    fieldDisabledText->setText(QStringLiteral("禁用 disabled with text"));
    fieldDisabledText->setEnabled(false);
    auto* secureEmpty = new BrandSecureField(QStringLiteral("请输入密码"));
    auto* secureText = new BrandSecureField(QStringLiteral("请输入密码"));
    secureText->setText(QStringLiteral("hunter2"));
    auto* fields = new QWidget;
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(Theme::Space::md);
    grid->setVerticalSpacing(Theme::Space::sm);
    // Pairs of caption and field. The loop below places them two per row.
    const std::pair<QString, QWidget*> cells[] = {
        {QStringLiteral("用户名 (empty)"), fieldEmpty},
        {QStringLiteral("用户名 (text)"), fieldText},
        {QStringLiteral("邮箱 (focused, empty)"), fieldFocused},
        {QStringLiteral("邮箱 (focused)"), fieldFocusedText},
        {QStringLiteral("disabled"), fieldDisabled},
        {QStringLiteral("disabled"), fieldDisabledText},
        {QStringLiteral("密码 (secure, empty)"), secureEmpty},
        {QStringLiteral("密码 (secure)"), secureText},
    };
    int index = 0;
    for (const auto& [label, field] : cells) {
        auto* cell = new QWidget;
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(6);
        cellLayout->addWidget(new FieldLabel(label));
        cellLayout->addWidget(field);
        // Row index / 2, column index % 2. For example, index 5 (fieldDisabledText) lands in row
        // 2, column 1.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    stack->addWidget(fields);

    // Symbols in both renderings and three sizes.
    auto* symbols = new QWidget;
    auto* symbolGrid = new QGridLayout(symbols);
    symbolGrid->setContentsMargins(0, 0, 0, 0);
    symbolGrid->setSpacing(Theme::Space::sm);
    // One column per symbol and one row per colour, rendering and size combination. The first row
    // uses the default rendering at 16 px.
    const Symbol allSymbols[] = {Symbol::circle,
                                 Symbol::circleFill,
                                 Symbol::checkmark,
                                 Symbol::checkmarkCircleFill,
                                 Symbol::xmarkCircleFill,
                                 Symbol::minusCircle,
                                 Symbol::slashCircle,
                                 Symbol::checkmarkSealFill,
                                 Symbol::exclamationmarkTriangleFill,
                                 Symbol::wrenchAndScrewdriver};
    int column = 0;
    for (const Symbol symbol : allSymbols) {
        symbolGrid->addWidget(new SymbolView({symbol, Theme::accent}, 16), 0, column, Qt::AlignCenter);
        symbolGrid->addWidget(new SymbolView({symbol, Theme::success, SymbolRendering::hierarchical}, 24), 1,
                              column, Qt::AlignCenter);
        symbolGrid->addWidget(new SymbolView({symbol, Theme::danger, SymbolRendering::hierarchical}, 40), 2,
                              column, Qt::AlignCenter);
        symbolGrid->addWidget(new SymbolView({symbol, Theme::textBody, SymbolRendering::monochrome}, 40), 3,
                              column, Qt::AlignCenter);
        ++column;
    }
    // The stretch after the last column keeps the symbols packed to the left.
    symbolGrid->setColumnStretch(column, 1);
    stack->addWidget(
        captioned(QStringLiteral("symbols: monochrome 16 / hierarchical 24, 40 / monochrome 40"), symbols));

    // Status icons, chips and badges for every status.
    auto* statuses = new QWidget;
    auto* statusGrid = new QGridLayout(statuses);
    statusGrid->setContentsMargins(0, 0, 0, 0);
    statusGrid->setHorizontalSpacing(Theme::Space::lg);
    statusGrid->setVerticalSpacing(Theme::Space::sm);
    column = 0;
    // One column per status. Rows hold the icon, the chip, the inactive badge and the active
    // badge.
    for (const InstallStatus status : installStatusAllCases) {
        statusGrid->addWidget(new StatusIconView(status), 0, column, Qt::AlignCenter);
        statusGrid->addWidget(new StatusChip(status), 1, column, Qt::AlignLeft);
        statusGrid->addWidget(new StepBadge(status, false), 2, column, Qt::AlignCenter);
        statusGrid->addWidget(new StepBadge(status, true), 3, column, Qt::AlignCenter);
        ++column;
    }
    statusGrid->setColumnStretch(column, 1);
    stack->addWidget(
        captioned(QStringLiteral("StatusIconView / StatusChip / StepBadge / StepBadge active"), statuses));

    const QImage logo = brandLogo();
    auto* logoLabel = new QLabel;
    // A null logo shows a text placeholder, so a missing image is visible in the picture.
    if (!logo.isNull()) {
        logoLabel->setPixmap(QPixmap::fromImage(logo).scaledToHeight(72, Qt::SmoothTransformation));
    } else {
        logoLabel->setText(QStringLiteral("(no logo)"));
    }
    stack->addWidget(captioned(QStringLiteral("brandLogo, 72 high"), logoLabel));
    stack->addStretch(1);
    controls->setContent(controlsContent);
    columns->addWidget(controls, 3);

    // Column 3: both consoles, an empty one and a narrow card.
    auto* consoles = new QWidget;
    auto* consoleStack = new QVBoxLayout(consoles);
    consoleStack->setContentsMargins(0, 0, 0, 0);
    consoleStack->setSpacing(Theme::Space::lg);
    // Fixed height 220, so the sample log overflows and wraps inside a small box.
    auto* progressConsole = new LogConsole(LogConsole::Style::progress);
    progressConsole->setEvents(sampleLog());
    progressConsole->setFixedHeight(220);
    auto* advancedConsole = new LogConsole(LogConsole::Style::advanced);
    std::vector<InstallEvent> longLog;
    // 40 copies of the 7 sample events, 280 in all, give the advanced console enough content to
    // scroll.
    for (int i = 0; i < 40; ++i) {
        for (const auto& item : sampleLog()) {
            longLog.push_back(item);
        }
    }
    advancedConsole->setEvents(longLog);
    advancedConsole->setMinimumSize(480, 320);
    // Never given events, so the picture shows the empty state.
    auto* emptyConsole = new LogConsole(LogConsole::Style::progress);
    emptyConsole->setFixedHeight(60);
    auto* narrowCard = new BrandCard(Theme::Space::xl, Theme::Space::xl);
    narrowCard->setContent(new SectionHeader(QStringLiteral("narrow content sits at the leading edge")));
    consoleStack->addWidget(captioned(QStringLiteral("LogConsole progress"), progressConsole));
    consoleStack->addWidget(captioned(QStringLiteral("LogConsole advanced (scrolled)"), advancedConsole));
    consoleStack->addWidget(captioned(QStringLiteral("LogConsole empty"), emptyConsole));
    consoleStack->addWidget(narrowCard);
    consoleStack->addStretch(1);
    columns->addWidget(consoles, 2);

    // Fixed size and an event round, so geometry and layout exist before states are applied and
    // before the scroll maximum is read.
    page.resize(1760, 1100);
    page.show();
    QApplication::processEvents();

    hover(primaryHover);
    hover(secondaryHover);
    primaryPressed->setDown(true);
    secondaryPressed->setDown(true);
    primaryDisabled->setEnabled(false);
    secondaryDisabled->setEnabled(false);
    lookFocused(fieldFocused);
    lookFocused(fieldFocusedText);
    // Scrolls to a third of the way down. This only works after layout, since the maximum is 0
    // until the text has been laid out.
    advancedConsole->textView()->verticalScrollBar()->setValue(
        advancedConsole->textView()->verticalScrollBar()->maximum() / 3);
    QApplication::processEvents();

    // Activates the window so the setFocus calls in paintWithKeyboardFocus give real focus.
    page.activateWindow();
    QApplication::processEvents();
    // The page is grabbed whole, then the keyboard-focus patches are painted over it.
    QImage image = page.grab().toImage();
    paintWithKeyboardFocus(image, page, {primaryFocus, secondaryFocus, radioFocus});
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
