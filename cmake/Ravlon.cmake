# Helpers shared by every CMakeLists.txt of the project.

# A plug-in shipped in <appdir>/plugins.
function(ravlon_add_plugin target)
    add_library(${target} MODULE ${ARGN})
    target_link_libraries(${target} PRIVATE qorsdk)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${RAVLON_APPDIR}/plugins
        INSTALL_RPATH "$ORIGIN/../lib")
endfunction()

# A plug-in used only by tests; it never goes into <appdir>/plugins.
function(ravlon_add_test_plugin target)
    add_library(${target} MODULE ${ARGN})
    target_link_libraries(${target} PRIVATE qorsdk)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins
        BUILD_WITH_INSTALL_RPATH OFF)
endfunction()

# A GoogleTest executable registered with CTest. Usage:
#   ravlon_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2]
#                   [PROPERTIES name value ...])
# Every test carries the name of its folder as a label (ctest -L dpkg), then LABELS (e2e for
# the suites that run the built binary). The test-support library is always linked.
# PROPERTIES are further CTest properties of every test it holds (FIXTURES_REQUIRED, ...).
function(ravlon_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} ravlon_testsupport GTest::gtest
                                          GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        RAVLON_BINARY_DIR="${CMAKE_BINARY_DIR}"
        RAVLON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        RAVLON_TEST_PLUGIN_DIR="${CMAKE_BINARY_DIR}/tests/plugins")
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
        BUILD_WITH_INSTALL_RPATH OFF)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(labels ${folder} ${T_LABELS})
    list(REMOVE_DUPLICATES labels)
    gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" ${T_PROPERTIES}
                         DISCOVERY_TIMEOUT 60)
endfunction()
