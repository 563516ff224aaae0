/*
 * Tests the account screen through real widgets on WindowFixture, plus a table test of the
 * accountStartDisabled rule. The widget tests click radios, type, press keys and then settle,
 * checking the widgets against the AppState they drive. They cover which rows each mode shows and
 * how the start button is titled and enabled. They also cover how typed values and the cursor hold
 * up, how the verification-code button and status follow the request, tab reach and focus
 * hand-off, radio geometry, and a stopped run that is still lingering.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Design/BrandRadio.h"
#include "Design/BrandTextField.h"
#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "Design/TextStyles.h"
#include "Features/Account/AccountView.h"
#include "KestruneAppTests/Support/WindowFixture.h"

namespace kestrune::testing {
namespace {

using Mode = AccountInput::Mode;

// Email and API key default to empty, and the verification and redeem codes stay at AccountForm's
// defaults.
AccountForm form(Mode mode, std::string username, std::string password, std::string email = {},
                 std::string apiKey = {}) {
    AccountForm result;
    result.mode = mode;
    result.username = std::move(username);
    result.password = std::move(password);
    result.email = std::move(email);
    result.apiKey = std::move(apiKey);
    return result;
}

// In apikey mode the key decides alone: empty or only spaces, tabs and U+3000 disables, but a line
// break counts as content. Login needs a username and password, where blanks count as filled.
// Register also needs an e-mail.
TEST(AccountStartRule, FollowsTheModesFields) {
    struct Case {
        const char* name;
        AccountForm form;
        bool disabled;
    };
    // Both codes are set empty or blank to show that register enables without either.
    AccountForm withCodes = form(Mode::register_, "u", "p", "e");
    withCodes.verificationCode = "";
    withCodes.redeemCode = " ";
    const Case cases[] = {
        {"apikey empty", form(Mode::apikey, "", "", "", ""), true},
        {"apikey blanks, tab, ideographic space", form(Mode::apikey, "", "", "", " \t\u3000"), true},
        {"apikey with blanks around", form(Mode::apikey, "", "", "", " k "), false},
        {"apikey line break counts", form(Mode::apikey, "", "", "", "\n"), false},
        {"apikey ignores the other fields", form(Mode::apikey, "u", "p", "e", ""), true},
        {"login blanks are filled", form(Mode::login, " ", " "), false},
        {"login empty username", form(Mode::login, "", "p"), true},
        {"login empty password", form(Mode::login, "u", ""), true},
        {"login never looks at the e-mail", form(Mode::login, "u", "p", ""), false},
        {"register empty e-mail", form(Mode::register_, "u", "p", ""), true},
        {"register needs no code", withCodes, false},
        {"register empty username", form(Mode::register_, "", "p", "e"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accountStartDisabled(c.form), c.disabled);
    }
}

class AccountViewTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The view under test exists only once the model is on the account stage and the UI work
        // has run.
        state->setStage(AppState::Stage::account);
        settle();
    }

    // The field's label is a sibling, so the row is the field's parent.
    QWidget* row(const char* field) const { return find(field)->parentWidget(); }
    // A widget that cannot be found counts as not shown.
    bool shown(const char* name) const { return find(name) && find(name)->isVisible(); }
};

TEST_F(AccountViewTest, EachModeShowsItsRowsAndStartTitle) {
    struct Case {
        Mode mode;
        const char* radio;
        std::vector<const char*> visible;
        std::vector<const char*> hidden;
        const char* usernameLabel;
        const char* start;
    };
    const Case cases[] = {
        {Mode::register_,
         "modeRegister",
         {"usernameField", "passwordField", "emailField", "verificationCodeField", "sendCodeButton",
          "redeemCodeField"},
         {"apiKeyField", "apiKeyHint"},
         "用户名",
         "注册并开始安装"},
        {Mode::login,
         "modeLogin",
         {"usernameField", "passwordField", "redeemCodeField"},
         {"emailField", "verificationCodeField", "sendCodeButton", "apiKeyField", "apiKeyHint"},
         "用户名 / 邮箱",
         "登录并开始安装"},
        {Mode::apikey,
         "modeApiKey",
         {"apiKeyField", "apiKeyHint"},
         {"usernameField", "passwordField", "emailField", "verificationCodeField", "redeemCodeField"},
         nullptr,
         "使用 API Key 安装"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Each case clicks its radio; the checks then require that radio alone to be selected.
        QTest::mouseClick(find<BrandRadio>(c.radio), Qt::LeftButton);
        settle();
        EXPECT_EQ(state->account().mode, c.mode);
        for (const char* name : {"modeRegister", "modeLogin", "modeApiKey"}) {
            EXPECT_EQ(find<BrandRadio>(name)->isSelected(), std::string(name) == c.radio) << name;
        }
        for (const char* name : c.visible) {
            EXPECT_TRUE(shown(name)) << name;
        }
        for (const char* name : c.hidden) {
            EXPECT_FALSE(shown(name)) << name;
        }
        // API key mode has no username row, so its label is not checked.
        if (c.usernameLabel) {
            EXPECT_EQ(row("usernameField")->findChild<FieldLabel*>()->text(),
                      QString::fromUtf8(c.usernameLabel));
        }
        EXPECT_EQ(button("startButton")->text(), QString::fromUtf8(c.start));
    }
    // The secrets are masked; the redeem code is not.
    EXPECT_NE(qobject_cast<BrandSecureField*>(find("passwordField")), nullptr);
    EXPECT_NE(qobject_cast<BrandSecureField*>(find("apiKeyField")), nullptr);
    EXPECT_NE(qobject_cast<BrandTextField*>(find("redeemCodeField")), nullptr);
}

TEST_F(AccountViewTest, TypedValuesSurviveModeSwitchesAndGoingBack) {
    // Values are typed in register mode and then must survive a switch to login and back, and a
    // trip to welcome and back.
    type(find("usernameField"), "demo");
    type(find("emailField"), "a@b.c");
    type(find("verificationCodeField"), "123456");
    QTest::mouseClick(find<BrandRadio>("modeLogin"), Qt::LeftButton);
    settle();
    EXPECT_EQ(find<BrandInputField>("usernameField")->text(), "demo");
    QTest::mouseClick(find<BrandRadio>("modeRegister"), Qt::LeftButton);
    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->stage(), AppState::Stage::welcome);
    state->setStage(AppState::Stage::account);
    settle();
    EXPECT_EQ(find<BrandInputField>("usernameField")->text(), "demo");
    EXPECT_EQ(find<BrandInputField>("emailField")->text(), "a@b.c");
    EXPECT_EQ(find<BrandInputField>("verificationCodeField")->text(), "123456");
    // The code is kept in the model too, not only in the widget.
    EXPECT_EQ(state->account().verificationCode, "123456");
}

TEST_F(AccountViewTest, TypingKeepsTheCursorWhereItIs) {
    auto* field = find<BrandInputField>("usernameField");
    // For example, "abcd" with the cursor at 2 plus an "X" gives "abXcd". The cursor must land at
    // 3 after the model's update comes back, not jump to the end.
    type(field, "abcd");
    field->setCursorPosition(2);
    QTest::keyClicks(field, "X");
    settle();
    EXPECT_EQ(state->account().username, "abXcd");
    EXPECT_EQ(field->cursorPosition(), 3);
}

TEST_F(AccountViewTest, TheVerificationButtonAndStatusFollowTheRequest) {
    auto* send = button("sendCodeButton");
    auto* status = find<BrandLabel>("verificationStatus");
    EXPECT_EQ(send->text(), "获取验证码");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(status->isVisible());

    // A blank address fails at once, in the danger colour.
    QTest::mouseClick(send, Qt::LeftButton);
    settle();
    EXPECT_EQ(status->text(), "请先填写邮箱地址。");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->textColor(), Theme::danger);

    // While sending: "发送中...", disabled, no status line.
    state->setEmail("a@b.c");
    QTest::mouseClick(send, Qt::LeftButton);
    // Only UI work runs here; the background request stays queued, so the busy state can be seen.
    while (ui->drain() > 0) {
    }
    // Lets Qt apply the widget updates the drained UI work made.
    QApplication::processEvents();
    EXPECT_EQ(send->text(), "发送中...");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(status->isVisible());
    // The background request now runs and fails, because the fixture has no client maker yet.
    settle();
    // The widget tests have no service: the request fails with the client maker's error.
    EXPECT_EQ(send->text(), "获取验证码");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(status->text(), "no client in this test");
    EXPECT_EQ(status->textColor(), Theme::danger);

    // Sent: the model's text in the success colour, and the button asks again.
    useTransport();
    // The scripted transport answers the next request with success.
    transport->answer(200, R"({"success":true})");
    QTest::mouseClick(send, Qt::LeftButton);
    settle();
    EXPECT_EQ(status->text(), "验证码已发送至 a@b.c，请查收邮件。");
    EXPECT_EQ(status->textColor(), Theme::success);
    EXPECT_EQ(send->text(), "获取验证码");
    EXPECT_TRUE(send->isEnabled());
}

TEST_F(AccountViewTest, ReturnStartsOnlyWhileTheStartButtonIsEnabledAlsoFromAField) {
    QTest::mouseClick(find<BrandRadio>("modeApiKey"), Qt::LeftButton);
    settle();
    auto* key = find<BrandInputField>("apiKeyField");
    key->setFocus(Qt::TabFocusReason);
    // Pasted, as a tab cannot be typed into a field.
    for (const QString& typed : {QString(" \t"), QString::fromUtf8("\u3000")}) {
        key->insert(typed);
        settle();
        EXPECT_FALSE(button("startButton")->isEnabled());
        pressReturn(key);
        EXPECT_EQ(engine->runs(), 0u);
    }
    type(key, "k ");
    EXPECT_TRUE(button("startButton")->isEnabled());
    pressReturn(key);
    EXPECT_EQ(engine->runs(), 1u);
    EXPECT_EQ(state->stage(), AppState::Stage::install);
    // The engine gets the key exactly as typed, with its leading blanks and trailing space, not
    // trimmed.
    EXPECT_EQ(engine->lastInput().apiKey, " \t\u3000k ");
    finish();
}

TEST_F(AccountViewTest, EveryFieldAndButtonIsReachedByTab) {
    QTest::mouseClick(find<BrandRadio>("modeRegister"), Qt::LeftButton);
    settle();
    find("modeRegister")->setFocus(Qt::TabFocusReason);
    std::vector<QString> reached;
    // Sixteen Tab presses starting from modeRegister. Each listed name must be reached at least
    // once, in any order.
    for (int step = 0; step < 16; ++step) {
        reached.push_back(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (const char* name : {"modeLogin", "modeApiKey", "usernameField", "passwordField", "emailField",
                             "verificationCodeField", "sendCodeButton", "redeemCodeField", "backButton"}) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), QString(name)), reached.end()) << name;
    }
}

TEST_F(AccountViewTest, AFocusedCodeButtonThatBecomesBusyHandsTheFocusToTheCodeFieldWithoutScrolling) {
    state->setAccountMode(Mode::register_);
    state->setEmail("a@example.com");
    settle();
    auto* scroll = find<QScrollArea>("accountScroll");
    auto* send = button("sendCodeButton");
    send->setFocus(Qt::TabFocusReason);
    // The scroll position is read before the press, so any scroll caused by the focus move would
    // show.
    const int before = scroll->verticalScrollBar()->value();
    QTest::keyClick(send, Qt::Key_Space);  // the request stays in flight: the fixture runs nothing yet
    QApplication::processEvents();
    ASSERT_FALSE(send->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), find("verificationCodeField"));
    // Focus moves to the code field without the scroll area moving.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), before);
    settle();
}

TEST_F(AccountViewTest, TheRadiosMarksLineUpWithTheColumnAndTheirFocusRingsFitInside) {
    const QWidget* title = find("accountFieldsHeader");
    // Header's left edge in window coordinates is the column the first radio's mark must match.
    const int column = title->mapTo(window.get(), QPoint(0, 0)).x();
    for (const char* name : {"modeRegister", "modeLogin", "modeApiKey"}) {
        SCOPED_TRACE(name);
        auto* radio = find<BrandRadio>(name);
        const QRect before = radio->geometry();
        radio->setFocus(Qt::TabFocusReason);
        settle();
        // Focusing a radio must not change its geometry, and its ring must fit inside its own
        // rect.
        EXPECT_EQ(radio->geometry(), before);
        EXPECT_TRUE(QRectF(radio->rect()).contains(radio->focusRingRect()));
        if (std::string(name) == "modeRegister") {
            EXPECT_EQ(radio->mapTo(window.get(), radio->markRect().topLeft()).x(), column);
        }
    }
}

TEST_F(AccountViewTest, StartIsDisabledAndReturnDoesNothingWhileAStoppedRunLingers) {
    startRun();
    yield({event(InstallStep::installCodexCLI, InstallStatus::running, "npm")});
    state->cancelInstall();
    ui->advance(AppState::stopGracePeriod);  // the engine never ends: the model lets go of it
    settle();
    // Leaves the install stage for the account form while the old run is still lingering.
    state->retryFromAccount();
    settle();
    ASSERT_TRUE(state->lingeringRun());
    ASSERT_EQ(state->stage(), AppState::Stage::account);
    ASSERT_FALSE(accountStartDisabled(state->account()));  // the form itself is complete
    // With a complete form, the lingering run alone keeps start disabled.
    EXPECT_FALSE(button("startButton")->isEnabled());
    // Return on the window must not start anything: the stage stays and the engine still shows one
    // run.
    pressReturn(window.get());
    EXPECT_EQ(state->stage(), AppState::Stage::account);
    EXPECT_EQ(engine->runs(), 1u);

    engine->release();  // the old run's thread ends
    settle();
    // Once the old sink is released, the lingering flag clears, start enables, and Return starts
    // the install.
    EXPECT_FALSE(state->lingeringRun());
    EXPECT_TRUE(button("startButton")->isEnabled());
    pressReturn(window.get());
    EXPECT_EQ(state->stage(), AppState::Stage::install);
    finish();
}

}  // namespace
}  // namespace kestrune::testing
