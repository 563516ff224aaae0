#pragma once
#include <QDialog>

class QAbstractButton;

namespace kestrune {

class AppStateSignals;
class LogConsole;
class PrimaryButton;

// The advanced sheet's content: the whole log, one full selectable line per event, and "完成", which
// closes the sheet (also by Return). It follows the log while it is open.
class AdvancedView final : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedView(AppStateSignals& model, QWidget* parent = nullptr);
    LogConsole* console() const { return console_; }
    PrimaryButton* doneButton() const { return done_; }

    static constexpr int consoleMinimumWidth = 480;
    static constexpr int consoleMinimumHeight = 320;

signals:
    void doneClicked();

private:
    void showLog(bool reset);

    AppStateSignals& signals_;
    LogConsole* console_;
    PrimaryButton* done_;
};

// The sheet over the window, open while the view model's showAdvanced is true; closing it in any way sets
// that back to false.
class AdvancedSheet final : public QDialog {
    Q_OBJECT
public:
    explicit AdvancedSheet(AppStateSignals& model, QWidget* parent);
    AdvancedView* view() const { return view_; }

private:
    AdvancedView* view_;
};

}  // namespace kestrune
