#include "Design/LogConsole.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Design/Shapes.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {

constexpr int rowSpacing = 2;
constexpr int borderWidth = 1;

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A row is one text block, so characters that would open a new block become line breaks inside it, and the
// document's own frame markers cannot be smuggled in.
QString rowSafe(QString text) {
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (QChar& character : text) {
        const char16_t code = character.unicode();
        if (code == u'\n' || code == u'\r' || code == QChar::ParagraphSeparator) {
            character = QChar::LineSeparator;
        } else if (code == 0xFDD0 || code == 0xFDD1) {
            character = QChar::ReplacementCharacter;
        }
    }
    return text;
}

}  // namespace

QString LogConsole::line(const InstallEvent& event) {
    QString text = QStringLiteral("[") + fromUtf8(rawValue(event.step)) + QStringLiteral("] ") +
                   fromUtf8(rawValue(event.status)) + QStringLiteral(" — ") + fromUtf8(event.message);
    if (event.redactedDetail) {
        text += QStringLiteral(" (") + fromUtf8(*event.redactedDetail) + QStringLiteral(")");
    }
    return text;
}

QColor LogConsole::rowColor(Style style, InstallStatus status) {
    if (style == Style::advanced) {
        return Theme::textBody;
    }
    switch (status) {
        case InstallStatus::cancelled:
            return Theme::systemOrange;
        case InstallStatus::skipped:
            return Theme::textFaint;
        case InstallStatus::failed:
            return Theme::danger;
        default:
            return Theme::textBody;
    }
}

LogConsole::LogConsole(Style style, QWidget* parent)
    : QWidget(parent), style_(style), view_(new QTextEdit(this)) {
    setObjectName(QStringLiteral("logConsole"));
    view_->setObjectName(QStringLiteral("logConsoleText"));
    view_->setFrameShape(QFrame::NoFrame);
    view_->setReadOnly(true);
    view_->setAcceptRichText(false);
    view_->setUndoRedoEnabled(false);
    view_->setLineWrapMode(QTextEdit::WidgetWidth);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Selection by mouse only: keyboard selection would show a caret in a text nobody edits.
    view_->setTextInteractionFlags(style == Style::advanced ? Qt::TextSelectableByMouse
                                                            : Qt::NoTextInteraction);
    if (style == Style::progress) {
        view_->viewport()->setCursor(Qt::ArrowCursor);
    }
    view_->setFocusPolicy(Qt::StrongFocus);  // reachable by Tab, to scroll with the keyboard
    view_->setAccessibleName(QStringLiteral("安装日志"));
    QPalette colors = view_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colors.setColor(group, QPalette::Base, Qt::transparent);  // the console paints its own background
        colors.setColor(group, QPalette::Text, Theme::textBody);
    }
    view_->setPalette(colors);
    view_->viewport()->setAutoFillBackground(false);
    view_->document()->setDocumentMargin(Theme::Space::md);
    view_->document()->setDefaultFont(Theme::monospacedFont(
        style == Style::progress ? Theme::TextSize::callout : Theme::TextSize::caption));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(borderWidth, borderWidth, borderWidth, borderWidth);
    layout->addWidget(view_);
    setFocusProxy(view_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LogConsole::setEvents(std::span<const InstallEvent> events) {
    clear();
    appendEvents(events);
}

void LogConsole::appendEvents(std::span<const InstallEvent> events) {
    if (events.empty()) {
        return;
    }
    QTextCursor cursor(view_->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);  // inside the edit block the move needs no layout
    for (const InstallEvent& event : events) {
        QTextCharFormat characters;
        characters.setForeground(rowColor(style_, event.status));
        QTextBlockFormat block;
        block.setTopMargin(rowCount_ == 0 ? 0 : rowSpacing);
        if (rowCount_ == 0) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(characters);
        } else {
            cursor.insertBlock(block, characters);
        }
        cursor.insertText(rowSafe(style_ == Style::progress ? fromUtf8(event.message) : line(event)),
                          characters);
        ++rowCount_;
    }
    cursor.endEditBlock();
    // Asking for the size finishes the layout. Left lazy (nothing else asks when the rows cannot be
    // selected), every later append would lay out again up to the end, and an append would cost the whole
    // log.
    view_->document()->documentLayout()->documentSize();
}

void LogConsole::clear() {
    view_->document()->clear();
    rowCount_ = 0;
}

QString LogConsole::rowText(int row) const {
    if (row < 0 || row >= rowCount_) {
        return {};
    }
    return view_->document()->findBlockByNumber(row).text();
}

void LogConsole::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownBefore_) {
        // The view has just scrolled to its own cursor, which the first row pushed to the end of the log.
        shownBefore_ = true;
        view_->verticalScrollBar()->setValue(0);
    }
}

void LogConsole::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    fillRounded(painter, bounds, Theme::Radius::control, Theme::reportBackground);
    strokeInside(painter, bounds, Theme::Radius::control, Theme::reportBorder, borderWidth);
}

}  // namespace kestrune
