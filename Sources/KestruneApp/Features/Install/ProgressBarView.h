#pragma once
#include <QWidget>

namespace kestrune {

// A determinate linear progress bar: a rounded track with the done part in the accent colour.
class ProgressBarView final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBarView(QWidget* parent = nullptr);
    // Clamped to 0...1.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int barHeight = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

}  // namespace kestrune
