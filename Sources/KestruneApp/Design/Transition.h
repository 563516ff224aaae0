#pragma once
#include <QObject>
#include <QVariant>
#include <QVariantAnimation>

#include <functional>

namespace kestrune {

// Tells every transition and spinner when Theme::setAnimationsEnabled changes.
class AnimationSwitch final : public QObject {
    Q_OBJECT
public:
    static AnimationSwitch& instance();

signals:
    void changed(bool enabled);
};

// One animated value of a control (a colour or a fraction) that eases out towards its latest target. With
// animations off, or a duration of 0, it jumps.
class Transition final : public QObject {
    Q_OBJECT
public:
    // `changed` runs whenever value() changes, typically QWidget::update.
    Transition(const QVariant& initial, std::function<void()> changed, QObject* parent);

    QVariant value() const { return value_; }
    QVariant target() const { return target_; }
    void animateTo(const QVariant& target, int durationMs);
    void jumpTo(const QVariant& target);

private:
    QVariantAnimation animation_;
    QVariant value_;
    QVariant target_;
    std::function<void()> changed_;
};

}  // namespace kestrune
