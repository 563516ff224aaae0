#include <QApplication>
#include <QString>
#include <QThreadPool>

#include <curl/curl.h>

#include <memory>

#include "App/AppEnvironment.h"
#include "App/AppState.h"
#include "Bridge/QtExecutors.h"
#include "Bridge/TerminationSignals.h"
#include "Design/Theme.h"
#include "Features/Root/MainWindow.h"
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

        const kestrune::AppEnvironment& environment = kestrune::AppEnvironment::live();
        QApplication::setApplicationName(QString::fromStdString(environment.runtimeConfig.appName));
        QApplication::setApplicationDisplayName(
            QString::fromStdString(environment.runtimeConfig.windowTitle));
        {
            auto state = kestrune::AppState::make(environment, kestrune::makeQtSeams());
            kestrune::MainWindow window(state);
            QObject::connect(&termination, &kestrune::TerminationSignals::terminationRequested, &window,
                             &QWidget::close);
            window.show();
            window.resolveRuntimeConfig([] { return kestrune::AppEnvironment::resolveRuntimeConfig(); });
            status = QApplication::exec();
        }
        // The window and the view model are gone (a run they held is told to stop); what they started on
        // the pool finishes while the application still exists.
        QThreadPool::globalInstance()->waitForDone();
    }
    kestrune::BackgroundTasks::joinAll();
    curl_global_cleanup();
    return status;
}
