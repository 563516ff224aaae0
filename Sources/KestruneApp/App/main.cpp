#include <QApplication>
#include <QMainWindow>
#include <QString>

#include <curl/curl.h>

#include "Support/BackgroundTasks.h"

namespace {
// The built-in site's window title, shown until the wizard's screens are in place.
constexpr const char* kWindowTitle = "Varnelo API Kestrune";
}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    {
        QApplication application(argc, argv);
        QMainWindow window;
        window.setWindowTitle(QString::fromUtf8(kWindowTitle));
        window.resize(960, 640);
        window.show();
        status = QApplication::exec();
    }
    kestrune::BackgroundTasks::joinAll();
    curl_global_cleanup();
    return status;
}
