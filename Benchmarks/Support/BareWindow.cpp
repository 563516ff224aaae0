// The baseline of the start-up benchmark: a Qt Widgets program that shows one empty main window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(960, 660);
    window.show();
    return QApplication::exec();
}
