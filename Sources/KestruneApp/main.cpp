#include <QApplication>
#include <QMainWindow>
#include <QString>

#include <curl/curl.h>

#include "App/AppEnvironment.h"
#include "Bridge/TerminationSignals.h"
#include "Design/Theme.h"
#include "Support/BackgroundTasks.h"

int main(int argc, char** argv) {
    // Before any thread exists: libcurl's global set-up is not thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    {
        QApplication application(argc, argv);
        kestrune::Theme::applyTo(application);
        // Before the window exists, so a session that ends it as soon as it appears still ends it cleanly.
        kestrune::TerminationSignals termination;
        const auto& environment = kestrune::AppEnvironment::live();
        QApplication::setApplicationName(QString::fromStdString(environment.runtimeConfig.appName));
        QApplication::setApplicationDisplayName(
            QString::fromStdString(environment.runtimeConfig.windowTitle));
        QMainWindow window;
        window.setWindowTitle(QString::fromStdString(environment.runtimeConfig.windowTitle));
        window.resize(960, 660);
        QObject::connect(&termination, &kestrune::TerminationSignals::terminationRequested, &window,
                         [&window] { window.close(); });
        window.show();
        status = QApplication::exec();
    }
    kestrune::BackgroundTasks::joinAll();
    curl_global_cleanup();
    return status;
}
