#pragma once
#include <optional>

#include <QString>

#include "App/AppState.h"
#include "Features/Root/StageView.h"

namespace kestrune {

class AppStateSignals;
class BrandLabel;
class DiagnosticsView;
class PrimaryButton;
class SecondaryButton;
class SymbolView;

// The status line under the upload button, or nothing while idle or uploading.
struct UploadStatusLine {
    QString text;
    bool isError = false;
    bool operator==(const UploadStatusLine&) const = default;
};
std::optional<UploadStatusLine> debugUploadStatus(const AppState::DebugUploadState& state);

// The result stage: the outcome card, the step status list, the debug-report upload and the actions (retry
// after a failed step, the two support actions and start over), in one vertical scroll area.
class ResultView final : public StageView {
    Q_OBJECT
public:
    explicit ResultView(AppStateSignals& model, QWidget* parent = nullptr);
    QAbstractButton* defaultButton() const override;
    QWidget* initialFocus() const override;

    static constexpr int headlineIconSize = 40;

private:
    void showResult();
    void showUpload();
    void showSupportStatus();

    AppStateSignals& signals_;
    SymbolView* icon_;
    BrandLabel* title_;
    BrandLabel* message_;
    BrandLabel* failedStep_;
    BrandLabel* installerVersion_;
    DiagnosticsView* diagnostics_;
    SecondaryButton* upload_;
    BrandLabel* uploadStatus_;
    PrimaryButton* retry_;
    SecondaryButton* copyReport_;
    SecondaryButton* openLogs_;
    PrimaryButton* restartPrimary_;
    SecondaryButton* restartSecondary_;
    BrandLabel* supportStatus_;
};

}  // namespace kestrune
