/*
 * Eases one QVariant towards a target with an OutQuad QVariantAnimation, copying each frame into
 * value_ and calling the owner's callback. Turning animations off through the process-wide
 * AnimationSwitch makes every Transition jump straight to its target.
 */
#include "Design/Transition.h"

#include <QEasingCurve>

#include <utility>

#include "Design/Theme.h"

namespace kestrune {

AnimationSwitch& AnimationSwitch::instance() {
    static AnimationSwitch* const shared = new AnimationSwitch;  // lives as long as the process
    return *shared;
}

Transition::Transition(const QVariant& initial, std::function<void()> changed, QObject* parent)
    : QObject(parent), value_(initial), target_(initial), changed_(std::move(changed)) {
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        value_ = value;
        changed_();
    });
    connect(&AnimationSwitch::instance(), &AnimationSwitch::changed, this, [this](bool enabled) {
        if (!enabled) {
            jumpTo(target_);
        }
    });
}

void Transition::animateTo(const QVariant& target, int durationMs) {
    // Asking again for the same target while it is running, or once it has been reached, does
    // nothing, so repeated calls never restart the easing.
    if (target == target_ && (animation_.state() == QAbstractAnimation::Running || value_ == target)) {
        return;
    }
    if (durationMs <= 0 || !Theme::animationsEnabled()) {
        jumpTo(target);
        return;
    }
    target_ = target;
    animation_.stop();
    animation_.setDuration(durationMs);
    // Starting from what is on screen now keeps a reversed transition smooth.
    animation_.setStartValue(value_);
    animation_.setEndValue(target);
    animation_.start();
}

void Transition::jumpTo(const QVariant& target) {
    // The stop comes first so that a running animation cannot deliver a later frame over the new
    // value; changed_ runs only if the value really moves.
    animation_.stop();
    target_ = target;
    if (value_ != target) {
        value_ = target;
        changed_();
    }
}

}  // namespace kestrune
