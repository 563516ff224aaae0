#pragma once
#include "Features/Root/StageView.h"

class QLabel;

namespace kestrune {

class AppStateSignals;
class BrandLabel;
class PrimaryButton;

// The first stage: the site's logo and titles, one line of description and the button that moves on to the
// account screen. Starts no work of its own.
class WelcomeView final : public StageView {
    Q_OBJECT
public:
    explicit WelcomeView(AppStateSignals& model, QWidget* parent = nullptr);
    QAbstractButton* defaultButton() const override;
    QWidget* initialFocus() const override;

    static constexpr int logoHeight = 72;

private:
    void showConfiguration();

    AppStateSignals& signals_;
    QLabel* logo_ = nullptr;
    BrandLabel* title_;
    BrandLabel* subtitle_;
    PrimaryButton* start_;
};

}  // namespace kestrune
