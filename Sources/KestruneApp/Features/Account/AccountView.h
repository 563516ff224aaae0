#pragma once
#include <QString>

#include "App/AccountForm.h"
#include "App/AppState.h"
#include "Features/Root/StageView.h"

class QWidget;

namespace kestrune {

class AppStateSignals;
class BrandInputField;
class BrandLabel;
class BrandRadio;
class FieldLabel;
class PrimaryButton;
class SecondaryButton;

// Whether the start button stays disabled for this form: an API key counts once something is left after
// trimming blanks (space separators and tabs, not line breaks); the other modes count only truly empty
// fields, and never look at the verification or redeem code.
bool accountStartDisabled(const AccountForm& form);
// The start button's title in each mode.
QString accountStartTitle(AccountInput::Mode mode);

// The second stage: how the installer gets its key, the fields of that mode, the e-mail code request and
// the start of the installation. Every value lives in the view model's form; the screen keeps none.
class AccountView final : public StageView {
    Q_OBJECT
public:
    explicit AccountView(AppStateSignals& model, QWidget* parent = nullptr);
    QAbstractButton* defaultButton() const override;
    QWidget* initialFocus() const override;

private:
    BrandInputField* addField(QWidget* host, const char* objectName, const QString& label,
                              BrandInputField* field, void (AppState::*setter)(std::string));
    void showForm();
    void showVerification();

    AppStateSignals& signals_;
    BrandRadio* registerMode_;
    BrandRadio* loginMode_;
    BrandRadio* apiKeyMode_;
    QWidget* usernameRow_;
    FieldLabel* usernameLabel_;
    BrandInputField* username_;
    QWidget* passwordRow_;
    BrandInputField* password_;
    QWidget* emailRow_;
    BrandInputField* email_;
    QWidget* codeGroup_;
    BrandInputField* code_;
    SecondaryButton* sendCode_;
    BrandLabel* verificationStatus_;
    QWidget* redeemRow_;
    BrandInputField* redeem_;
    QWidget* apiKeyRow_;
    BrandInputField* apiKey_;
    BrandLabel* apiKeyHint_;
    SecondaryButton* back_;
    PrimaryButton* start_;
};

}  // namespace kestrune
