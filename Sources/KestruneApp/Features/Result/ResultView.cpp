/*
 * Builds the result stage as four stacked blocks in a scrolling page: the outcome card, a
 * DiagnosticsView of step statuses, the debug-report upload, and the action row with the support
 * status line below it. Each button forwards to one AppState action. Each AppStateSignals::changed
 * notification refreshes only the part it concerns, and the constructor calls showResult,
 * showUpload and showSupportStatus once to start from the current state. Whether the result names
 * a failed step decides which buttons show and which restart button is the default.
 */
#include "Features/Result/ResultView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <variant>

#include "Bridge/AppStateSignals.h"
#include "Design/BrandCard.h"
#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "Design/Symbols.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "Features/Diagnostics/DiagnosticsView.h"
#include "Support/UserAgent.h"

namespace kestrune {

namespace {

QString fromUtf8(std::string_view text) {
    // A string_view need not end in a null, so its length is passed explicitly.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// true gets the check seal in the success colour, and false gets the warning triangle in the
// danger colour.
SymbolLook outcomeLook(bool succeeded) {
    SymbolLook look;
    look.symbol = succeeded ? Symbol::checkmarkSealFill : Symbol::exclamationmarkTriangleFill;
    look.color = succeeded ? Theme::success : Theme::danger;
    look.rendering = SymbolRendering::hierarchical;
    return look;
}

// Lets the user select the text with the mouse or keyboard so messages and codes can be copied.
// The label is returned so the call can wrap its construction inline.
BrandLabel* selectable(BrandLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

}  // namespace

// An uploaded state gives a non-error line with the code and SHA256. A failed state gives an error
// line with the failure text. Any other alternative gives no line, and showUpload then hides the
// label.
std::optional<UploadStatusLine> debugUploadStatus(const AppState::DebugUploadState& state) {
    if (const auto* uploaded = std::get_if<AppState::DebugUploaded>(&state)) {
        return UploadStatusLine{QStringLiteral("已上传。请向客服提供：Code ") + fromUtf8(uploaded->code) +
                                    QStringLiteral(" / SHA256 ") + fromUtf8(uploaded->sha256),
                                false};
    }
    if (const auto* failed = std::get_if<AppState::DebugUploadFailed>(&state)) {
        return UploadStatusLine{QStringLiteral("上传失败：") + fromUtf8(failed->text) +
                                    QStringLiteral("。本地诊断报告仍可复制。"),
                                true};
    }
    return std::nullopt;
}

ResultView::ResultView(AppStateSignals& model, QWidget* parent) : StageView(parent), signals_(model) {
    setObjectName("resultView");
    QVBoxLayout* column = makeScrollingPage("resultScroll");
    column->parentWidget()->setObjectName("resultPage");
    column->setSpacing(Theme::Space::lg);

    // Block 1: the outcome.
    auto* outcome = new BrandCard(36, 32);
    outcome->setObjectName("outcomeCard");
    auto* outcomeContent = new QWidget;
    auto* outcomeColumn = new QVBoxLayout(outcomeContent);
    outcomeColumn->setContentsMargins(0, 0, 0, 0);
    outcomeColumn->setSpacing(Theme::Space::md);
    auto* headline = new QHBoxLayout;
    headline->setSpacing(Theme::Space::md);
    // Starts with the failure look; showResult sets the real look at the end of the constructor.
    icon_ = new SymbolView(outcomeLook(false), headlineIconSize);
    icon_->setObjectName("outcomeIcon");
    title_ = new BrandLabel(QString(), 20, QFont::Bold, Theme::textPrimary);
    title_->setObjectName("outcomeTitle");
    headline->addWidget(icon_);
    headline->addWidget(title_, 1);
    outcomeColumn->addLayout(headline);
    message_ = selectable(new BrandLabel(QString(), 14, QFont::Normal, Theme::textBody, true));
    message_->setObjectName("outcomeMessage");
    outcomeColumn->addWidget(message_);
    failedStep_ = new BrandLabel(QString(), 14, QFont::Medium, Theme::danger, true);
    failedStep_->setObjectName("failedStep");
    installerVersion_ = new BrandLabel(QString(), 13, QFont::Normal, Theme::textMuted, true);
    installerVersion_->setObjectName("installerVersion");
    // showResult shows both lines only when the result names a failed step.
    outcomeColumn->addWidget(failedStep_);
    outcomeColumn->addWidget(installerVersion_);
    outcome->setContent(outcomeContent);
    column->addWidget(outcome);

    // Block 2: the step status list.
    diagnostics_ = new DiagnosticsView(signals_.state().progress());
    column->addWidget(diagnostics_);

    // Block 3: the debug report, not a card.
    auto* report = new QWidget;
    report->setObjectName("debugReportSection");
    auto* reportColumn = new QVBoxLayout(report);
    reportColumn->setContentsMargins(0, 0, 0, 0);
    reportColumn->setSpacing(6);
    reportColumn->addWidget(new SectionHeader(QStringLiteral("调试信息")));
    reportColumn->addWidget(new BrandLabel(
        QStringLiteral("如需客服协助，可上传脱敏后的调试信息（不含 API Key、密码、充值码等敏感数据）。"), 12,
        QFont::Normal, Theme::textMuted, true));
    upload_ = new SecondaryButton(QStringLiteral("上传调试信息"));
    upload_->setObjectName("uploadButton");
    reportColumn->addWidget(upload_, 0, Qt::AlignLeft);
    // showUpload resets this colour on every call, choosing danger or success from the line's
    // isError.
    uploadStatus_ = selectable(new BrandLabel(QString(), 12, QFont::Normal, Theme::success, true));
    uploadStatus_->setObjectName("uploadStatus");
    reportColumn->addWidget(uploadStatus_);
    column->addWidget(report);

    // Block 4: the actions, with the support actions' outcome below them.
    auto* actions = new QWidget;
    actions->setObjectName("actionRow");
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, Theme::Space::xs, 0, 0);
    actionRow->setSpacing(Theme::Space::md);
    retry_ = new PrimaryButton(QStringLiteral("返回修改账号"));
    retry_->setObjectName("retryButton");
    copyReport_ = new SecondaryButton(QStringLiteral("复制支持报告"));
    copyReport_->setObjectName("copyReportButton");
    openLogs_ = new SecondaryButton(QStringLiteral("打开日志文件夹"));
    openLogs_->setObjectName("openLogsButton");
    // There are two restart buttons, and showResult keeps exactly one visible. The primary shows
    // when no step failed, and the secondary shows beside the retry button otherwise.
    restartPrimary_ = new PrimaryButton(QStringLiteral("重新开始"));
    restartPrimary_->setObjectName("restartButton");
    restartSecondary_ = new SecondaryButton(QStringLiteral("重新开始"));
    restartSecondary_->setObjectName("restartButton");
    actionRow->addWidget(retry_);
    actionRow->addWidget(copyReport_);
    actionRow->addWidget(openLogs_);
    actionRow->addStretch(1);
    actionRow->addWidget(restartPrimary_);
    actionRow->addWidget(restartSecondary_);
    column->addWidget(actions);
    supportStatus_ = selectable(new BrandLabel(QString(), 12, QFont::Normal, Theme::success, true));
    supportStatus_->setObjectName("supportStatus");
    column->addWidget(supportStatus_);
    // The content stays at the top; the action row ends it rather than sitting at the bottom of the pane.
    column->addStretch(1);

    // The lambdas below hold the AppState by reference, so it has to outlive this view's
    // connections.
    AppState& state = signals_.state();
    connect(retry_, &QAbstractButton::clicked, this, [&state] { state.retryFromAccount(); });
    connect(restartPrimary_, &QAbstractButton::clicked, this, [&state] { state.restart(); });
    connect(restartSecondary_, &QAbstractButton::clicked, this, [&state] { state.restart(); });
    connect(upload_, &QAbstractButton::clicked, this, [&state] { state.uploadDebugReport(); });
    connect(copyReport_, &QAbstractButton::clicked, this, [&state] { state.copySupportReport(); });
    connect(openLogs_, &QAbstractButton::clicked, this, [&state] { state.openLogsFolder(); });
    // Kinds of change this view does not display fall through to default and are ignored.
    connect(&signals_, &AppStateSignals::changed, this, [this](AppState::Change change) {
        switch (change) {
            case AppState::Change::result:
                showResult();
                break;
            case AppState::Change::progress:
                diagnostics_->setProgress(signals_.state().progress());
                break;
            case AppState::Change::debugUpload:
                showUpload();
                reveal(uploadStatus_);
                break;
            case AppState::Change::supportStatus:
                showSupportStatus();
                reveal(supportStatus_);
                break;
            default:
                break;
        }
    });
    showResult();
    showUpload();
    showSupportStatus();
}

QAbstractButton* ResultView::defaultButton() const {
    // isVisibleTo judges visibility relative to this view, so the answer is right even before the
    // view itself is shown.
    return restartPrimary_->isVisibleTo(this) ? static_cast<QAbstractButton*>(restartPrimary_)
                                              : restartSecondary_;
}

// Focus starts on the same restart button that defaultButton returns.
QWidget* ResultView::initialFocus() const {
    return defaultButton();
}

void ResultView::showResult() {
    const auto& result = signals_.state().result();
    // No result counts as not succeeded, and failedStep stays null unless a result names a step.
    const bool succeeded = result && result->succeeded;
    const InstallStep* failedStep = result && result->failedStep ? &*result->failedStep : nullptr;

    icon_->setLook(outcomeLook(succeeded));
    title_->setText(succeeded ? QStringLiteral("安装完成") : QStringLiteral("安装未完成"));
    // Set after the title so the icon picks up the new title text.
    icon_->setAccessibleName(title_->text());
    message_->setText(result ? QString::fromStdString(result->message) : QString());
    failedStep_->setVisible(failedStep != nullptr);
    installerVersion_->setVisible(failedStep != nullptr);
    // Example: a failed result that names a step shows the failed-step and version lines, the
    // retry button and the secondary restart, and hides the primary restart. A success, or a
    // failure with no step, shows only the primary restart among these buttons.
    if (failedStep) {
        failedStep_->setText(QStringLiteral("失败步骤：") + fromUtf8(displayName(*failedStep)));
        installerVersion_->setText(QStringLiteral("安装器版本：") +
                                   QString::fromStdString(UserAgent::displayVersion()));
    }
    retry_->setVisible(failedStep != nullptr);
    restartPrimary_->setVisible(failedStep == nullptr);
    restartSecondary_->setVisible(failedStep != nullptr);
}

void ResultView::showUpload() {
    const auto& upload = signals_.state().debugUpload();
    // While an upload is running, the button shows the uploading text and is disabled, so a second
    // upload cannot start from here.
    const bool uploading = std::holds_alternative<AppState::DebugUploading>(upload);
    upload_->setText(uploading ? QStringLiteral("上传中...") : QStringLiteral("上传调试信息"));
    upload_->setAccessibleName(upload_->text());
    upload_->setEnabled(!uploading);
    const auto line = debugUploadStatus(upload);
    // Hidden when debugUploadStatus gives no line, and the text is cleared in that case too.
    uploadStatus_->setVisible(line.has_value());
    uploadStatus_->setText(line ? line->text : QString());
    uploadStatus_->setTextColor(line && line->isError ? Theme::danger : Theme::success);
}

void ResultView::showSupportStatus() {
    const auto& status = signals_.state().supportStatus();
    // Follows the same pattern as the upload line: hidden when there is no status, danger colour
    // for an error and success colour otherwise.
    supportStatus_->setVisible(status.has_value());
    supportStatus_->setText(status ? QString::fromStdString(status->text) : QString());
    supportStatus_->setTextColor(status && status->isError ? Theme::danger : Theme::success);
}

}  // namespace kestrune
