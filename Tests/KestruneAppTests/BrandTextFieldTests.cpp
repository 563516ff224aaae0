/*
 * Checks how BrandTextField and BrandSecureField draw, take focus, react when disabled, handle
 * Return, report edits and hide a password. It reads painted pixels through the WidgetTesting
 * helpers renderOf, countNear, firstInkColumn and pixelAt. Most pixel counts look only inside
 * textArea, so the border and its focus colour never count as text ink. Tests that need real focus
 * or a default button first place the field in a window or dialog and require showActive to
 * succeed. KeyRecorder acts as a parent window, so a test can see which keys the field passes up
 * without accepting them.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "Design/BrandTextField.h"
#include "Design/PrimaryButton.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Records the keys that reach it, and accepts none.
class KeyRecorder final : public QWidget {
public:
    // Keys in the order they arrived. The Return test compares this with a one-element vector, so
    // a second delivery would also fail.
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        // Ignoring leaves the event unaccepted after it has passed through here. This is what lets
        // the Return test assert that nothing along the way accepted it.
        event->ignore();
    }
};

// Insets the field by its paddings: the left by horizontalPadding - 2, the top by verticalPadding
// - 2, the right by horizontalPadding, and the bottom by verticalPadding - 2. With paddings of 12
// and 8 on a 240-wide field, the area runs from x 10 to x 227, since the inclusive right edge 239
// moves in by 12.
QRect textArea(const QWidget& field) {
    return field.rect().adjusted(BrandInputField::horizontalPadding - 2, BrandInputField::verticalPadding - 2,
                                 -BrandInputField::horizontalPadding, -BrandInputField::verticalPadding + 2);
}

}  // namespace

// The placeholder has to go away both when the user types and when the binding sets text
// (setBoundText). Ink counts Theme::placeholder pixels within a tolerance of 2.
TEST(BrandTextFieldTests, ThePlaceholderShowsExactlyWhileTheTextIsEmpty) {
    BrandTextField field(QStringLiteral("请输入用户名"));
    // A fixed width and the hinted height give textArea a known, non-empty size.
    field.resize(240, field.sizeHint().height());
    // Renders again on every call, so each check sees the field's current state rather than an
    // earlier image.
    const auto placeholderInk = [&field] {
        return countNear(renderOf(field), textArea(field), Theme::placeholder, 2);
    };

    EXPECT_TRUE(field.isPlaceholderShown());
    EXPECT_GT(placeholderInk(), 0);
    QTest::keyClicks(&field, QStringLiteral("a"));
    EXPECT_FALSE(field.isPlaceholderShown());
    EXPECT_EQ(placeholderInk(), 0);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_TRUE(field.isPlaceholderShown());
    EXPECT_GT(placeholderInk(), 0);
    field.setBoundText(QStringLiteral("x"));
    EXPECT_EQ(placeholderInk(), 0);
}

// The placeholder and the text are the same string, so their first ink columns can be compared
// pixel for pixel.
TEST(BrandTextFieldTests, ThePlaceholderSitsWhereTheTextWillBe) {
    BrandTextField field(QStringLiteral("Wxyz"));
    field.resize(240, field.sizeHint().height());
    // The column is the first one in textArea that differs from the input background. The result
    // is optional, so the test asserts that both columns exist before it dereferences them.
    const auto placeholderStart = firstInkColumn(renderOf(field), textArea(field), Theme::inputBackground);
    field.setText(QStringLiteral("Wxyz"));
    const auto textStart = firstInkColumn(renderOf(field), textArea(field), Theme::inputBackground);
    ASSERT_TRUE(placeholderStart && textStart);
    EXPECT_EQ(*placeholderStart, *textStart);
    // The text must start at the horizontal padding, within 2 px.
    EXPECT_NEAR(*textStart, BrandInputField::horizontalPadding, 2);
}

// A second field gives the focus somewhere to go, so the test can compare this field unfocused,
// focused and unfocused again.
TEST(BrandTextFieldTests, FocusChangesTheBorderButNotTheGeometryOrTheText) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new BrandTextField(QStringLiteral("other"));
    auto* field = new BrandTextField(QStringLiteral("邮箱"));
    layout->addWidget(other);
    layout->addWidget(field);
    field->setText(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(showActive(window));
    other->setFocus();
    const QRect geometry = field->geometry();
    // The caret rectangle's top is taken before focus. It must not move once the border thickens
    // to 1.5.
    const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QImage before = renderOf(*field);

    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(field->hasFocus());
    const QImage after = renderOf(*field);
    EXPECT_EQ(field->geometry(), geometry);
    EXPECT_EQ(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().top(), cursor.top());
    EXPECT_EQ(field->borderWidth(), 1.5);
    // Sampling the middle column of the top edge stays away from the corners.
    const int middle = geometry.width() / 2;
    EXPECT_TRUE(near(before.pixelColor(middle, 0), Theme::inputBorder));
    // Unfocused, row 1 is already background, so the resting border is one pixel thick.
    EXPECT_TRUE(near(before.pixelColor(middle, 1), Theme::inputBackground));
    EXPECT_TRUE(near(after.pixelColor(middle, 0), Theme::inputBorderFocus));
    EXPECT_FALSE(near(after.pixelColor(middle, 1), Theme::inputBackground, 20));  // the half pixel of 1.5

    other->setFocus();
    // pixelAt renders again, which shows that the border colour goes back once focus leaves.
    EXPECT_TRUE(near(pixelAt(*field, {middle, 0}), Theme::inputBorder));
}

// Each case pairs the enabled state with the background and text colours expected for it.
// Afterwards a shown window checks what happens when a focused field is disabled.
TEST(BrandTextFieldTests, ADisabledFieldHasItsDisabledColoursAndItsBorderStillFollowsFocus) {
    struct Case {
        bool enabled;
        QColor background, text;
    };
    for (const Case& c : {Case{true, Theme::inputBackground, Theme::textPrimary},
                          Case{false, Theme::inputDisabledBackground, Theme::textFaint}}) {
        SCOPED_TRACE(c.enabled ? "enabled" : "disabled");
        BrandTextField field(QStringLiteral("placeholder"));
        field.setText(QStringLiteral("HHHH"));
        field.resize(240, field.sizeHint().height());
        field.setEnabled(c.enabled);
        const QImage image = renderOf(field);
        // Twenty pixels from the right edge on the middle row lies past the short "HHHH" text, so
        // only background is there.
        EXPECT_TRUE(near(image.pixelColor(field.width() - 20, field.height() / 2), c.background));
        EXPECT_GT(countNear(image, textArea(field), c.text, 3), 0);
        if (!c.enabled) {
            // Even with a wide tolerance of 20, no primary-text pixel may remain once the field is
            // disabled.
            EXPECT_EQ(countNear(image, textArea(field), Theme::textPrimary, 20), 0);
        }
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new BrandTextField(QStringLiteral("x"));
    layout->addWidget(field);
    ASSERT_TRUE(showActive(window));
    field->setFocus();
    field->setEnabled(false);  // the toolkit drops the focus of a disabled widget; the look follows it
    // Comparing with hasFocus instead of with false keeps the check valid whichever way the
    // toolkit settles focus.
    EXPECT_EQ(field->isFocusedLook(), field->hasFocus());
}

// Return and Enter both go through the same path. The secure field is covered because it shares
// this handling.
TEST(BrandTextFieldTests, ReturnInAFieldIsNotAcceptedAndReachesTheWindow) {
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        SCOPED_TRACE(key);
        KeyRecorder window;
        auto* field = new BrandSecureField(QStringLiteral("请输入密码"), &window);
        field->setText(QStringLiteral("secret"));
        QSignalSpy returnPressed(field, &QLineEdit::returnPressed);
        QSignalSpy editingFinished(field, &QLineEdit::editingFinished);
        // The event is sent directly rather than through QTest, so the test still owns it and can
        // read isAccepted afterwards.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
        EXPECT_FALSE(press.isAccepted());
        // The parent received the key exactly once.
        EXPECT_EQ(window.keys, std::vector<int>{key});
        // Neither QLineEdit signal may fire, and the text must stay as it was.
        EXPECT_EQ(returnPressed.count(), 0);
        EXPECT_EQ(editingFinished.count(), 0);
        EXPECT_EQ(field->text(), QStringLiteral("secret"));
    }
}

// Although the field leaves Return unaccepted, a dialog's default button still has to be pressed,
// and only once.
TEST(BrandTextFieldTests, ReturnInAFieldPressesTheDialogsDefaultButton) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* field = new BrandTextField(QStringLiteral("x"));
    auto* done = new PrimaryButton(QStringLiteral("完成"));
    layout->addWidget(field);
    layout->addWidget(done);
    // The dialog presses only a button marked as default when Return reaches it.
    done->setDefault(true);
    int clicks = 0;
    QObject::connect(done, &QPushButton::clicked, [&clicks] { ++clicks; });
    ASSERT_TRUE(showActive(dialog));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

// setBoundText with the same text must change nothing, and textEdited must report only what the
// user types.
TEST(BrandTextFieldTests, TheBindingLeavesAnEqualTextAloneAndEditsReportOnlyTheUsersChanges) {
    BrandTextField field(QStringLiteral("x"));
    QSignalSpy edited(&field, &QLineEdit::textEdited);
    field.setBoundText(QStringLiteral("abcdef"));
    // If the second setBoundText replaced the text, QLineEdit would move the cursor to the end (6)
    // instead of leaving it at 2.
    field.setCursorPosition(2);
    field.setBoundText(QStringLiteral("abcdef"));
    EXPECT_EQ(field.cursorPosition(), 2);
    EXPECT_EQ(edited.count(), 0);
    QTest::keyClicks(&field, QStringLiteral("Z"));
    ASSERT_EQ(edited.count(), 1);
    // "Z" typed at position 2 lands between "ab" and "cdef".
    EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("abZcdef"));
}

// Three separate guards are checked: password echo, display text without the plain value, and the
// sensitive-data input-method hint.
TEST(BrandTextFieldTests, TheSecureFieldNeverShowsItsText) {
    BrandSecureField field(QStringLiteral("请输入密码"));
    field.setText(QStringLiteral("hunter2"));
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field.displayText().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(field.inputMethodHints().testFlag(Qt::ImhSensitiveData));
}
