# Helpers shared by every CMakeLists.txt of the project.

# A plug-in shipped in <appdir>/plugins.
function(ravlon_add_plugin target)
    add_library(${target} MODULE ${ARGN})
    target_link_libraries(${target} PRIVATE qorsdk)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${RAVLON_APPDIR}/plugins
        INSTALL_RPATH "$ORIGIN/../lib")
endfunction()

# A plug-in's heavy half, lib<name>.so in <appdir>/plugins/backends (plugins/common/Backend.h),
# which the plug-in target loads only when it has something to read.
function(ravlon_add_plugin_backend target plugin name)
    add_library(${target} MODULE ${ARGN})
    target_link_libraries(${target} PRIVATE qorsdk)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${RAVLON_APPDIR}/plugins/backends
        INSTALL_RPATH "$ORIGIN/../../lib")
    # The plug-in is of no use without it.
    add_dependencies(${plugin} ${target})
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
    # gtest_discover_tests splits every list it is given in PROPERTIES, so that a test would
    # carry only the first label: the labels are set on the discovered tests afterwards.
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS PROPERTIES ${T_PROPERTIES}
                         DISCOVERY_TIMEOUT 60)
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    # An executable not built yet stands as one failing test, labelled too, so that a stage
    # that selects by label and misses a build fails instead of running less.
    file(WRITE ${label_file}
         "if(NOT DEFINED ${name}_TESTS)\n"
         "  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS \"${labels}\")\n"
         "elseif(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()
