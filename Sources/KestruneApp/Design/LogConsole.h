#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include <span>
#include <vector>

#include "Domain/InstallEvent.h"

class QTextEdit;

namespace kestrune {

// A framed, scrolling list of install events, one row per event in list order (two equal events are two
// rows). The progress style shows each event's message in the callout-size fixed-width font, coloured by
// its status, and cannot be selected; the advanced style shows line(event) for every event in the
// caption-size fixed-width font and lets the user select text with the mouse and copy it (no caret). Rows
// wrap; nothing is markup.
//
// It never scrolls by itself: a console shown after its events arrived starts at its first row, rows are
// added at the bottom and the scroll position stays where the user left it. Appending costs the new rows
// only, so a log of a hundred thousand events stays cheap.
//
// The owner mirrors its log: setEvents for the whole list, appendEvents when the log grows, clear when it
// is reset.
class LogConsole final : public QWidget {
    Q_OBJECT
public:
    enum class Style { progress, advanced };

    explicit LogConsole(Style style, QWidget* parent = nullptr);

    // "[<step>] <status> — <message>", then " (<detail>)" when the event carries a detail, even an empty one.
    static QString line(const InstallEvent& event);
    static QColor rowColor(Style style, InstallStatus status);

    Style style() const { return style_; }
    void setEvents(std::span<const InstallEvent> events);
    void appendEvents(std::span<const InstallEvent> events);
    void clear();

    int rowCount() const { return rowCount_; }
    // The text of a row as shown (line breaks inside a message show as U+2028).
    QString rowText(int row) const;
    // The scrolling text: its vertical scroll bar, its selection.
    QTextEdit* textView() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Style style_;
    QTextEdit* view_;
    int rowCount_ = 0;
    bool shownBefore_ = false;
};

}  // namespace kestrune
