#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/TestProcess.h"

int main(int argc, char** argv) {
    kestrune::testing::prepareTestProcess();
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    kestrune::testing::finishTestProcess();
    return status;
}
