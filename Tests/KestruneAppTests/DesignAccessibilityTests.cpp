/*
 * Checks that each design control exposes an accessible name and that Tab visits them in the order
 * they were laid out. The controls and the names are two parallel arrays, so index i gives both a
 * control and its expected name. For the radio, the fields and the buttons, the name matches the
 * label or placeholder passed in. The console's name comes from the console itself, since its
 * constructor takes only a style.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Design/BrandRadio.h"
#include "Design/BrandTextField.h"
#include "Design/LogConsole.h"
#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

TEST(DesignAccessibilityTests, EveryControlHasANameAndTabReachesItInOrder) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // This order is both the layout order and the expected Tab order.
    QWidget* controls[] = {
        new BrandRadio(QStringLiteral("注册"), true, [] {}),
        new BrandTextField(QStringLiteral("请输入用户名")),
        new BrandSecureField(QStringLiteral("请输入密码")),
        new SecondaryButton(QStringLiteral("获取验证码")),
        new PrimaryButton(QStringLiteral("开始安装")),
        new LogConsole(LogConsole::Style::advanced),
    };
    const char* names[] = {"注册", "请输入用户名", "请输入密码", "获取验证码", "开始安装", "安装日志"};
    for (QWidget* control : controls) {
        layout->addWidget(control);
    }
    ASSERT_TRUE(showActive(window));
    // Focus starts on the first control, and each loop pass then Tabs once to reach the next
    // index.
    controls[0]->setFocus();
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        SCOPED_TRACE(names[i]);
        // When a control has a focus proxy, focus and accessibility are checked on the proxy,
        // because that is the widget that actually receives focus.
        QWidget* focusTarget = controls[i]->focusProxy() ? controls[i]->focusProxy() : controls[i];
        EXPECT_EQ(QApplication::focusWidget(), focusTarget);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focusTarget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), names[i]);
        // Tab is sent from whatever currently holds focus, so a wrong stop makes the next index
        // fail too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}
