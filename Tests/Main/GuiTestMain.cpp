#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "Design/Theme.h"
#include "Support/TestProcess.h"

// Widget tests: one QApplication for the whole binary, offscreen unless the caller picked a platform (test
// discovery runs this binary at build time, where there may be no display), in the application's look.
int main(int argc, char** argv) {
    kestrune::testing::prepareTestProcess();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status = 0;
    {
        QApplication application(argc, argv);
        kestrune::Theme::applyTo(application);
        // Every look is checked at its end state; a test that needs the transitions turns them back on.
        kestrune::Theme::setAnimationsEnabled(false);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    kestrune::testing::finishTestProcess();
    return status;
}
