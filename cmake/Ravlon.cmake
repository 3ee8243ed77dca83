# Helpers shared by every CMakeLists.txt of the project.

# Adds a subdirectory when it holds a CMakeLists.txt, so that modules can be added one at a time.
function(ravlon_add_optional_subdirectory dir)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endfunction()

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
#   ravlon_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2])
function(ravlon_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        RAVLON_BINARY_DIR="${CMAKE_BINARY_DIR}"
        RAVLON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        RAVLON_TEST_PLUGIN_DIR="${CMAKE_BINARY_DIR}/tests/plugins")
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
        BUILD_WITH_INSTALL_RPATH OFF)
    if(T_LABELS)
        gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
