#pragma once
#include <QWidget>

#include "App/AppState.h"

class QAbstractButton;
class QHBoxLayout;

namespace kestrune {

class AppStateSignals;
class BrandLabel;
class BrandSidebar;
class StageView;

// The window's content: the background, the site's header (on every stage but the first), the step
// sidebar and the current stage's screen, rebuilt whenever the stage changes.
class RootView final : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppStateSignals& model, QWidget* parent = nullptr);

    QWidget* header() const { return header_; }
    BrandSidebar* sidebar() const { return sidebar_; }
    StageView* stageView() const { return stage_; }
    AppState::Stage shownStage() const { return shownStage_; }
    // The current stage's default button while it is shown and enabled, else null.
    QAbstractButton* activeDefaultButton() const;

    static constexpr int sidebarWidth = 210;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStage();
    void showConfiguration();
    StageView* makeStage(AppState::Stage stage);

    AppStateSignals& signals_;
    QWidget* header_;
    BrandLabel* headerTitle_;
    BrandLabel* headerSubtitle_;
    BrandSidebar* sidebar_;
    QHBoxLayout* row_;
    StageView* stage_ = nullptr;
    AppState::Stage shownStage_ = AppState::Stage::welcome;
};

}  // namespace kestrune
