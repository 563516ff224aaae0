#pragma once
#include <QAbstractButton>
#include <QWidget>

namespace kestrune {

// The header of a disclosure group: a chevron (right when collapsed, down when expanded) in the muted
// tint and the label. A click, or Space while it has the focus, toggles it.
class DisclosureHeader final : public QAbstractButton {
    Q_OBJECT
public:
    explicit DisclosureHeader(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

// A label that shows or hides the content below it. It starts collapsed and keeps no binding to the model.
class DisclosureGroup final : public QWidget {
    Q_OBJECT
public:
    // `spacing` lies between the header and the content while expanded.
    DisclosureGroup(const QString& label, QWidget* content, int spacing, QWidget* parent = nullptr);
    bool isExpanded() const;
    void setExpanded(bool expanded);
    DisclosureHeader* header() const { return header_; }
    QWidget* content() const { return content_; }

private:
    DisclosureHeader* header_;
    QWidget* content_;
    QWidget* spacer_;
};

}  // namespace kestrune
