/*
 * Builds the account stage as one card of fields whose edits go straight to AppState setters, then
 * redraws from the model rather than from its own widgets. showForm, run on account or
 * lingeringRun changes, picks the selected radio, the visible rows, each field's text and the
 * start button's title and state. showVerification, run on verificationSend changes, sets the code
 * button and the status line. The constructor builds every widget first and calls both at the end,
 * so the screen starts from the model's current state.
 */
#include "Features/Account/AccountView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <variant>

#include "Bridge/AppStateSignals.h"
#include "Design/BrandCard.h"
#include "Design/BrandRadio.h"
#include "Design/BrandTextField.h"
#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "NewAPI/NewApiConstants.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

using Mode = AccountInput::Mode;

// Two overloads, so that both literals and the model's std::string values become QString as UTF-8.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A label over its control, 6 apart.
QWidget* labelled(QWidget* label, QWidget* control) {
    // The row has no parent yet; adding it to the caller's layout gives it one.
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(label);
    column->addWidget(control);
    return row;
}

}  // namespace

// Examples: API-key mode with only a tab is disabled after trimming; login with a username and
// password is enabled even with no e-mail; register with the same two fields stays disabled until
// an e-mail is entered.
bool accountStartDisabled(const AccountForm& form) {
    if (form.mode == Mode::apikey) {
        return Unicode::trimWhitespace(form.apiKey).empty();
    }
    if (form.username.empty() || form.password.empty()) {
        return true;
    }
    if (form.mode == Mode::login) {
        return false;
    }
    // Only register reaches this line, and it needs an e-mail as well.
    return form.email.empty();
}

QString accountStartTitle(Mode mode) {
    switch (mode) {
        case Mode::register_:
            return text("注册并开始安装");
        case Mode::login:
            return text("登录并开始安装");
        case Mode::apikey:
            return text("使用 API Key 安装");
    }
    // Reached only by a value outside the three modes, which gets an empty title.
    return {};
}

AccountView::AccountView(AppStateSignals& model, QWidget* parent) : StageView(parent), signals_(model) {
    setObjectName("accountView");
    QVBoxLayout* pageLayout = makeScrollingPage("accountScroll");
    auto* card = new BrandCard(36, 32);
    pageLayout->addWidget(card);
    pageLayout->addStretch(1);

    // The radios' focus rings reach left of the column.
    const int ringRoom = BrandRadio::focusRingRoom().left();
    auto* content = new LayoutRoom(QMargins(ringRoom, 0, 0, 0));
    auto* column = new QVBoxLayout(content);
    // The column begins ringRoom to the right, which leaves that strip free for the radios' focus
    // rings.
    column->setContentsMargins(ringRoom, 0, 0, 0);
    column->setSpacing(Theme::Space::md);

    column->addWidget(new CardTitle(text("账号设置")));
    column->addWidget(
        new CardSubtitle(text("注册或登录后将自动完成安装、配置和诊断。密码和充值码不会显示在日志中。")));

    // A layout, not a widget of its own, so the radios' rings may use the column's room.
    auto* modeColumn = new QVBoxLayout;
    modeColumn->setContentsMargins(0, Theme::Space::xs, 0, 0);
    modeColumn->setSpacing(6);
    modeColumn->addWidget(new SectionHeader(text("账号方式")));
    auto* radios = new QHBoxLayout;
    radios->setSpacing(Theme::Space::xl);
    // Each callback only sets the mode in the model; showForm then marks the selected radio from
    // the model.
    registerMode_ =
        new BrandRadio(text("注册"), false, [this] { signals_.state().setAccountMode(Mode::register_); });
    loginMode_ =
        new BrandRadio(text("登录"), false, [this] { signals_.state().setAccountMode(Mode::login); });
    apiKeyMode_ = new BrandRadio(text("使用 API Key"), false,
                                 [this] { signals_.state().setAccountMode(Mode::apikey); });
    registerMode_->setObjectName("modeRegister");
    loginMode_->setObjectName("modeLogin");
    apiKeyMode_->setObjectName("modeApiKey");
    radios->addWidget(registerMode_);
    radios->addWidget(loginMode_);
    radios->addWidget(apiKeyMode_);
    radios->addStretch(1);
    modeColumn->addLayout(radios);
    column->addLayout(modeColumn);

    auto* fieldsHeader = new SectionHeader(text("账号信息"));
    fieldsHeader->setObjectName("accountFieldsHeader");
    fieldsHeader->setContentsMargins(0, Theme::Space::xs, 0, 0);
    column->addWidget(fieldsHeader);

    // Every row exists in every mode; a mode shows its own. Hidden rows take no space.
    username_ = addField(content, "usernameField", text("用户名"), new BrandTextField(QString()),
                         &AppState::setUsername);
    // addField places each field in a labelled row, so parentWidget() is that row, the unit
    // showForm shows or hides; findChild returns the row's FieldLabel, whose text changes with the
    // mode.
    usernameRow_ = username_->parentWidget();
    usernameLabel_ = usernameRow_->findChild<FieldLabel*>();
    password_ = addField(content, "passwordField", text("密码"), new BrandSecureField(text("请输入密码")),
                         &AppState::setPassword);
    passwordRow_ = password_->parentWidget();
    email_ = addField(content, "emailField", text("邮箱"), new BrandTextField(text("用于接收验证码")),
                      &AppState::setEmail);
    emailRow_ = email_->parentWidget();

    // The e-mail code: field and button side by side, the request's outcome below.
    codeGroup_ = new QWidget;
    codeGroup_->setObjectName("verificationGroup");
    auto* codeColumn = new QVBoxLayout(codeGroup_);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(6);
    codeColumn->addWidget(new FieldLabel(text("邮箱验证码")));
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(Theme::Space::sm);
    code_ = new BrandTextField(text("输入收到的验证码"));
    code_->setObjectName("verificationCodeField");
    code_->setAccessibleName(text("邮箱验证码"));
    // The code field is wired by hand because its row also holds the send button, but it updates
    // the model the same way addField does.
    connect(code_, &QLineEdit::textEdited, this,
            [this](const QString& value) { signals_.state().setVerificationCode(value.toStdString()); });
    sendCode_ = new SecondaryButton(text("获取验证码"));
    sendCode_->setObjectName("sendCodeButton");
    // The click only asks the model; the button's text, its enabled state and the status line
    // follow in showVerification.
    connect(sendCode_, &QAbstractButton::clicked, this,
            [this] { signals_.state().requestVerificationCode(); });
    // Stretch 1 gives the field all the spare width and keeps the button at its own size.
    codeRow->addWidget(code_, 1);
    codeRow->addWidget(sendCode_);
    codeColumn->addLayout(codeRow);
    verificationStatus_ = new BrandLabel(QString(), 12, QFont::Normal, Theme::textMuted, true);
    verificationStatus_->setObjectName("verificationStatus");
    verificationStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeColumn->addWidget(verificationStatus_);
    column->addWidget(codeGroup_);

    redeem_ = addField(content, "redeemCodeField", text("激活码（可选）"),
                       new BrandTextField(text("有充值码可在此填写，没有则留空")), &AppState::setRedeemCode);
    redeemRow_ = redeem_->parentWidget();
    apiKey_ = addField(
        content, "apiKeyField", text("API Key"),
        new BrandSecureField(text("粘贴已有 API Key（") + text(std::string(NewApiConstants::apiKeyPrefix)) +
                             text("... 或 NewAPI 令牌）")),
        &AppState::setApiKey);
    apiKeyRow_ = apiKey_->parentWidget();
    apiKeyHint_ = new BrandLabel(text("将直接使用该 Key 配置 Codex，并校验是否可用；不会注册或新建令牌。"),
                                 12, QFont::Normal, Theme::textMuted, true);
    apiKeyHint_->setObjectName("apiKeyHint");
    column->addWidget(apiKeyHint_);

    auto* buttonRow = new QWidget;
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, Theme::Space::lg, 0, 0);
    back_ = new SecondaryButton(text("返回"));
    back_->setObjectName("backButton");
    start_ = new PrimaryButton(QString());
    start_->setObjectName("startButton");
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(start_);
    column->addWidget(buttonRow);
    card->setContent(content);

    connect(back_, &QAbstractButton::clicked, this,
            [this] { signals_.state().setStage(AppState::Stage::welcome); });
    connect(start_, &QAbstractButton::clicked, this, [this] {
        // Return reaches here only through the window's default action, which checks the button; a click on
        // a disabled button never arrives. The model refuses a second start on its own.
        signals_.state().startInstall();
    });
    connect(&signals_, &AppStateSignals::changed, this, [this](AppState::Change change) {
        if (change == AppState::Change::account || change == AppState::Change::lingeringRun) {
            showForm();
        } else if (change == AppState::Change::verificationSend) {
            showVerification();
        }
    });
    showForm();
    showVerification();
}

BrandInputField* AccountView::addField(QWidget* host, const char* objectName, const QString& label,
                                       BrandInputField* field, void (AppState::*setter)(std::string)) {
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    auto* fieldLabel = new FieldLabel(label);
    fieldLabel->setBuddy(field);
    QWidget* row = labelled(fieldLabel, field);
    // host must already have a QVBoxLayout, because the static_cast does not check.
    static_cast<QVBoxLayout*>(host->layout())->addWidget(row);
    // textEdited fires only on user edits and not on programmatic text changes, so writing the
    // model's value back in showForm never loops into the setter.
    connect(field, &QLineEdit::textEdited, this,
            [this, setter](const QString& edited) { (signals_.state().*setter)(edited.toStdString()); });
    return field;
}

QAbstractButton* AccountView::defaultButton() const {
    return start_;
}

QWidget* AccountView::initialFocus() const {
    // In API-key mode the username row is hidden, so focus goes to the key field instead.
    return signals_.state().account().mode == Mode::apikey ? static_cast<QWidget*>(apiKey_) : username_;
}

void AccountView::showForm() {
    const AccountForm& form = signals_.state().account();
    const bool apikey = form.mode == Mode::apikey;
    const bool registering = form.mode == Mode::register_;

    registerMode_->setSelected(form.mode == Mode::register_);
    loginMode_->setSelected(form.mode == Mode::login);
    apiKeyMode_->setSelected(apikey);

    // Only registration asks for a plain user name; the other modes accept either a name or an
    // e-mail in the same field.
    const QString usernameLabel = registering ? text("用户名") : text("用户名 / 邮箱");
    usernameLabel_->setText(usernameLabel);
    username_->setAccessibleName(usernameLabel);
    username_->setPlaceholder(registering ? text("请输入用户名") : text("请输入用户名或邮箱"));

    // Register shows username, password, e-mail, code and redeem code; login drops e-mail and
    // code; API-key shows only the key field and its hint.
    usernameRow_->setVisible(!apikey);
    passwordRow_->setVisible(!apikey);
    emailRow_->setVisible(registering);
    codeGroup_->setVisible(registering);
    redeemRow_->setVisible(!apikey);
    apiKeyRow_->setVisible(apikey);
    apiKeyHint_->setVisible(apikey);

    // Only a value that differs reaches a field, so typing never moves the cursor.
    username_->setBoundText(text(form.username));
    password_->setBoundText(text(form.password));
    email_->setBoundText(text(form.email));
    code_->setBoundText(text(form.verificationCode));
    redeem_->setBoundText(text(form.redeemCode));
    apiKey_->setBoundText(text(form.apiKey));

    // The accessible name follows the title, so a screen reader announces the same mode-specific
    // text.
    start_->setText(accountStartTitle(form.mode));
    start_->setAccessibleName(start_->text());
    // A stopped run whose thread still works refuses a new start: the button says so rather than a click
    // that does nothing.
    start_->setEnabled(!accountStartDisabled(form) && !signals_.state().lingeringRun());
}

void AccountView::showVerification() {
    const auto& send = signals_.state().verificationSend();
    // Sent and failed each carry a message to show; any other alternative hides the status line.
    const bool sending = std::holds_alternative<AppState::VerificationSending>(send);
    sendCode_->setText(sending ? text("发送中...") : text("获取验证码"));
    sendCode_->setAccessibleName(sendCode_->text());
    if (sending && sendCode_->hasFocus()) {
        // A disabled button hands its focus on along the chain, and the page would scroll after it.
        code_->setFocus(Qt::OtherFocusReason);
    }
    // Disabled while sending, so a second request cannot be started before the first one answers.
    sendCode_->setEnabled(!sending);
    if (const auto* sent = std::get_if<AppState::VerificationSent>(&send)) {
        verificationStatus_->setText(text(sent->text));
        // The colour is set every time because the same label shows both success and failure.
        verificationStatus_->setTextColor(Theme::success);
        verificationStatus_->setVisible(true);
    } else if (const auto* failed = std::get_if<AppState::VerificationFailed>(&send)) {
        verificationStatus_->setText(text(failed->text));
        verificationStatus_->setTextColor(Theme::danger);
        verificationStatus_->setVisible(true);
    } else {
        // Cleared as well as hidden, so no earlier message stays in the label.
        verificationStatus_->clear();
        verificationStatus_->setVisible(false);
    }
}

}  // namespace kestrune
