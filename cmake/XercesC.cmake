# The XML parser under libqorxml. By default Xerces-C is built from Debian's source package
# (unpacked by setup.sh) without the network accessor, ICU or the message catalogue, as a static
# archive of hidden symbols: loading it then costs no further libraries and no relocations. The
# build tree gets its own copy of the source with two patches: the regular-expression tables are
# built when first used instead of in XMLPlatformUtils::Initialize (the built-in datatypes'
# patterns, whose compiling built them, compiled when first matched, and the builds counted),
# and a scan without validation keeps no list of each element's children (the report's rows
# are children of one element: the list grew with every row).
# RAVLON_SYSTEM_XERCES links the system's shared library instead, which gets Debian's security
# updates without a rebuild but costs several milliseconds of start-up.
option(RAVLON_SYSTEM_XERCES "Link the system's shared Xerces-C instead of building it" OFF)
set(RAVLON_XERCES_SOURCE_DIR /var/cache/ravlon-build/xerces-c CACHE PATH
    "Unpacked Debian source package of Xerces-C (setup.sh puts it there)")

if(RAVLON_SYSTEM_XERCES)
    find_package(XercesC 3.2 REQUIRED)
    add_library(ravlon_xerces INTERFACE)
    target_link_libraries(ravlon_xerces INTERFACE XercesC::XercesC)
    return()
endif()

if(NOT EXISTS ${RAVLON_XERCES_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No Xerces-C source in ${RAVLON_XERCES_SOURCE_DIR}: run ./setup.sh, "
                        "or configure with -DRAVLON_SYSTEM_XERCES=ON to use the system's library")
endif()

include(ExternalProject)
set(xerces_patches ${CMAKE_CURRENT_LIST_DIR}/xerces-c-lazy-ranges.patch
    ${CMAKE_CURRENT_LIST_DIR}/xerces-c-unvalidated-children.patch)
set(xerces_build ${CMAKE_BINARY_DIR}/xerces-c)
set(xerces_archive ${xerces_build}/src/libxerces-c.a)
# Debian's hardening flags; no sanitizer or coverage flags: the parser is not what is tested.
set(xerces_flags "-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fvisibility=hidden")
ExternalProject_Add(xerces_build
    URL ${RAVLON_XERCES_SOURCE_DIR}
    SOURCE_DIR ${CMAKE_BINARY_DIR}/xerces-c-source
    BINARY_DIR ${xerces_build}
    PREFIX ${CMAKE_BINARY_DIR}/xerces-c-stamp
    PATCH_COMMAND patch -p1 -s -i ${CMAKE_CURRENT_LIST_DIR}/xerces-c-lazy-ranges.patch
          COMMAND patch -p1 -s -i ${CMAKE_CURRENT_LIST_DIR}/xerces-c-unvalidated-children.patch
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=None
        -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
        -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DCMAKE_C_FLAGS=${xerces_flags}
        "-DCMAKE_CXX_FLAGS=${xerces_flags} -fvisibility-inlines-hidden"
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON
        -DBUILD_SHARED_LIBS=OFF
        -Dnetwork=OFF
        -Dtranscoder=gnuiconv
        -Dmessage-loader=inmemory
        -Dthreads=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${xerces_build} --target xerces-c
    BUILD_BYPRODUCTS ${xerces_archive}
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)

# A changed patch or a newer source package starts again from a fresh copy.
ExternalProject_Add_StepDependencies(xerces_build download ${xerces_patches}
    ${RAVLON_XERCES_SOURCE_DIR}/debian/changelog)

# The generated configuration header lives in the build tree; it must exist for the import.
file(MAKE_DIRECTORY ${xerces_build}/src ${CMAKE_BINARY_DIR}/xerces-c-source/src)
add_library(ravlon_xerces_archive STATIC IMPORTED)
set_target_properties(ravlon_xerces_archive PROPERTIES IMPORTED_LOCATION ${xerces_archive})
add_dependencies(ravlon_xerces_archive xerces_build)
add_library(ravlon_xerces INTERFACE)
# The patched parser counts its range-table builds (XercesRuntime.h).
target_compile_definitions(ravlon_xerces INTERFACE RAVLON_XERCES_PATCHED)
target_include_directories(ravlon_xerces SYSTEM INTERFACE
    ${CMAKE_BINARY_DIR}/xerces-c-source/src ${xerces_build}/src)
# Symbols of the archive stay inside the library that links it.
target_link_libraries(ravlon_xerces INTERFACE ravlon_xerces_archive Threads::Threads
    -Wl,--exclude-libs,libxerces-c.a)
