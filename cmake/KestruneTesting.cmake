# Test binaries by label, found by file name:
#   Tests/KestruneCoreTests/**/<Unit>Tests.cpp             unit         (pure, fast)
#   Tests/KestruneCoreTests/**/<Unit>IntegrationTests.cpp  integration  (real /bin/sh, loopback servers, temp files)
#   Tests/KestruneCoreTests/**/<Unit>SerialTests.cpp       integration, run alone (timing-sensitive)
#   Tests/EndToEnd/*Tests.cpp                              e2e, run alone
#   Tests/KestruneAppModelTests/**/*Tests.cpp              unit         (the Qt-free view model and composition root)
#   Tests/KestruneAppTests/**/*Tests.cpp                   gui          (offscreen Qt widgets)
#   Tests/EndToEndApp/*Tests.cpp                           e2e, run alone (the real window against loopback peers)
#   Tests/CMake/*Tests.cmake                               unit         (the build's CMake functions, cmake -P)
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(KESTRUNE_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${KESTRUNE_TEST_HOME}")

# Every test runs in a sandbox: its own HOME, UTC, and none of the settings of the developer's shell that
# could point an installer at the real world. The test main also drops every KESTRUNE_* and npm_config_*.
set(KESTRUNE_TEST_ENVIRONMENT
    "HOME=set:${KESTRUNE_TEST_HOME}"
    "TZ=set:UTC"
    "ASAN_OPTIONS=set:abort_on_error=1:detect_leaks=1"
    "UBSAN_OPTIONS=set:print_stacktrace=1"
    "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/Tests/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/Tests/tsan.supp:print_suppressions=0"
    "NVM_DIR=unset:"
    "CURL_CA_BUNDLE=unset:"
    "http_proxy=unset:" "https_proxy=unset:" "all_proxy=unset:" "no_proxy=unset:"
    "HTTP_PROXY=unset:" "HTTPS_PROXY=unset:" "ALL_PROXY=unset:" "NO_PROXY=unset:"
    "npm_config_registry=unset:" "npm_config_prefix=unset:" "npm_config_cache=unset:"
    "npm_config_userconfig=unset:" "npm_config_globalconfig=unset:"
    "NPM_CONFIG_REGISTRY=unset:" "NPM_CONFIG_PREFIX=unset:"
    "KESTRUNE_NODE_MIRROR=unset:" "KESTRUNE_NPM_REGISTRY=unset:" "KESTRUNE_NVM_INSTALL_URL=unset:"
    "KESTRUNE_REMOTE_CONFIG_URLS=unset:" "KESTRUNE_REMOTE_CONFIG_URL=unset:"
    "KESTRUNE_REMOTE_CONFIG_CACHE_DIR=unset:" "KESTRUNE_INSTALLER_RISK_DEBUG=unset:"
    "KESTRUNE_INSTALLER_RISK_PUBLIC_KEY=unset:" "KESTRUNE_INSTALLER_RISK_PUBLIC_KEY_ID=unset:"
    "QT_QPA_PLATFORM=set:offscreen")

file(GLOB KESTRUNE_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/Support/*.cpp")
add_library(kestrune_test_support STATIC ${KESTRUNE_TEST_SUPPORT_SOURCES})
target_include_directories(kestrune_test_support PUBLIC "${CMAKE_SOURCE_DIR}/Tests")
target_link_libraries(kestrune_test_support PUBLIC kestrune_core GTest::gtest GTest::gmock PkgConfig::HTTPLIB)
target_compile_definitions(kestrune_test_support PUBLIC
    KESTRUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KESTRUNE_BINARY_DIR="${CMAKE_BINARY_DIR}")
kestrune_apply_compiler_settings(kestrune_test_support)

# The mains live in targets of their own, so a binary gets exactly one.
add_library(kestrune_test_main STATIC "${CMAKE_SOURCE_DIR}/Tests/Main/TestMain.cpp")
target_link_libraries(kestrune_test_main PUBLIC kestrune_test_support)
kestrune_apply_compiler_settings(kestrune_test_main)

# kestrune_add_test_binary(name label timeout serial main sources...)
function(kestrune_add_test_binary name label timeout serial main)
    set(sources ${ARGN})
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${main} kestrune_test_support)
    kestrune_apply_compiler_settings(${name})
    set(properties LABELS ${label} TIMEOUT ${timeout})
    if(serial)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    # Listed when ctest runs, so a build never executes test code.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
    # gtest_discover_tests flattens list-valued properties, so the sandbox is applied by a script of our own
    # that CTest reads after the discovered tests.
    set(sandbox_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_sandbox.cmake")
    file(GENERATE OUTPUT "${sandbox_script}" CONTENT
"set(tests_file \"${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake\")
if(EXISTS \"\${tests_file}\")
  file(STRINGS \"\${tests_file}\" lines REGEX \"^add_test\\\\(\")
  foreach(line IN LISTS lines)
    if(line MATCHES \"^add_test\\\\(\\\\[=\\\\[(.*)\\\\]=\\\\]  \")
      set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES ENVIRONMENT_MODIFICATION \"${KESTRUNE_TEST_ENVIRONMENT}\")
    endif()
  endforeach()
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${sandbox_script}")
endfunction()

file(GLOB_RECURSE _core_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/KestruneCoreTests/*Tests.cpp")
set(_unit ${_core_tests})
set(_integration ${_core_tests})
set(_serial ${_core_tests})
list(FILTER _unit EXCLUDE REGEX "(Integration|Serial)Tests\\.cpp$")
list(FILTER _integration INCLUDE REGEX "IntegrationTests\\.cpp$")
list(FILTER _serial INCLUDE REGEX "SerialTests\\.cpp$")
kestrune_add_test_binary(kestrune_unit_tests unit 60 FALSE kestrune_test_main ${_unit})
kestrune_add_test_binary(kestrune_integration_tests integration 300 FALSE kestrune_test_main ${_integration})
kestrune_add_test_binary(kestrune_serial_tests integration 300 TRUE kestrune_test_main ${_serial})

file(GLOB_RECURSE _e2e_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/EndToEnd/*Tests.cpp")
kestrune_add_test_binary(kestrune_e2e_tests e2e 600 TRUE kestrune_test_main ${_e2e_tests})

file(GLOB_RECURSE _app_model_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/KestruneAppModelTests/*Tests.cpp")
kestrune_add_test_binary(kestrune_app_model_tests unit 60 FALSE kestrune_test_main ${_app_model_tests})
if(TARGET kestrune_app_model_tests)
    target_link_libraries(kestrune_app_model_tests PRIVATE kestrune_app_model)
endif()

if(KESTRUNE_BUILD_APP)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    add_library(kestrune_gui_test_main STATIC "${CMAKE_SOURCE_DIR}/Tests/Main/GuiTestMain.cpp")
    target_link_libraries(kestrune_gui_test_main PUBLIC kestrune_test_support kestrune_app_lib Qt6::Test)
    kestrune_apply_compiler_settings(kestrune_gui_test_main)

    file(GLOB_RECURSE _gui_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/KestruneAppTests/*Tests.cpp")
    kestrune_add_test_binary(kestrune_gui_tests gui 60 FALSE kestrune_gui_test_main ${_gui_tests})
    file(GLOB_RECURSE _e2e_app_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/EndToEndApp/*Tests.cpp")
    kestrune_add_test_binary(kestrune_e2e_app_tests e2e 600 TRUE kestrune_gui_test_main ${_e2e_app_tests})
    foreach(target kestrune_gui_tests kestrune_e2e_app_tests)
        if(TARGET ${target})
            set_target_properties(${target} PROPERTIES AUTOMOC ON)
            # The installed-layout test installs the real program.
            add_dependencies(${target} kestrune)
        endif()
    endforeach()
endif()

# Tests of the build's own CMake functions, each a script run with `cmake -P`.
file(GLOB _cmake_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/CMake/*Tests.cmake")
foreach(script IN LISTS _cmake_tests)
    get_filename_component(name "${script}" NAME_WE)
    add_test(NAME CMake.${name}
             COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
                     "-DWORK_DIR=${CMAKE_BINARY_DIR}/cmake-tests/${name}" -P "${script}")
    set_tests_properties(CMake.${name} PROPERTIES LABELS unit TIMEOUT 60)
endforeach()

# Tests whose subject is the local time zone run once more under a zone other than UTC.
if(TARGET kestrune_unit_tests)
    add_test(NAME SupportReportRendererZone.StampIsLocalTime.CST-8
             COMMAND kestrune_unit_tests --gtest_filter=SupportReportRendererZone.*)
    set_tests_properties(SupportReportRendererZone.StampIsLocalTime.CST-8 PROPERTIES
        LABELS unit TIMEOUT 60 ENVIRONMENT_MODIFICATION "${KESTRUNE_TEST_ENVIRONMENT};TZ=set:CST-8")
endif()

# A picture of every design control in every state, for a person to look at; built with the tests, never run
# by CTest: `kestrune_design_gallery OUTPUT.png`.
if(KESTRUNE_BUILD_APP)
    add_executable(kestrune_design_gallery "${CMAKE_SOURCE_DIR}/Tests/Tools/DesignGallery.cpp")
    target_link_libraries(kestrune_design_gallery PRIVATE kestrune_app_lib)
    kestrune_apply_compiler_settings(kestrune_design_gallery)
endif()

# A picture of each stage of the wizard at the window's initial size, for a person to look at and for the
# README's screenshots; built with the tests, never run by CTest: `kestrune_screens OUTPUT_FOLDER`.
if(KESTRUNE_BUILD_APP)
    add_executable(kestrune_screens "${CMAKE_SOURCE_DIR}/Tests/Tools/Screens.cpp")
    target_include_directories(kestrune_screens PRIVATE "${CMAKE_SOURCE_DIR}/Tests")
    target_link_libraries(kestrune_screens PRIVATE kestrune_app_lib Qt6::Test)
    kestrune_apply_compiler_settings(kestrune_screens)
endif()
