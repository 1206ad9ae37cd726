#[=======================================================================[.rst:
FindQGLViewer
-------------

Finds libQGLViewer, the 3D viewer widget for Qt, built for Qt 5. It ships no CMake
package of its own, and systems name it differently: ``QGLViewer-qt5`` on Linux
distributions, ``QGLViewer`` or ``QGLViewer2`` (its version appended by qmake) on
Windows, a ``QGLViewer.framework`` on macOS; debug builds add a ``d``.

Imported target
^^^^^^^^^^^^^^^

``QGLViewer::QGLViewer``
  The library, with its headers as system headers, and Qt 5 Widgets, OpenGL and Xml
  and the system's OpenGL, which it is built on. Where both a release and a debug
  library are found, each configuration links its own.

Result variables
^^^^^^^^^^^^^^^^

``QGLViewer_FOUND``, ``QGLViewer_VERSION``, ``QGLViewer_INCLUDE_DIRS``,
``QGLViewer_LIBRARIES``.

Cache variables
^^^^^^^^^^^^^^^

``QGLViewer_INCLUDE_DIR``, the folder that holds ``QGLViewer/qglviewer.h``;
``QGLViewer_LIBRARY_RELEASE`` and ``QGLViewer_LIBRARY_DEBUG``. Set them to point the
search at a library of your own, or give its prefix in ``CMAKE_PREFIX_PATH``.
#]=======================================================================]

find_package(Qt5 5.15 QUIET COMPONENTS Widgets OpenGL Xml)
find_package(OpenGL QUIET)

find_path(QGLViewer_INCLUDE_DIR NAMES QGLViewer/qglviewer.h PATH_SUFFIXES qt5)
find_library(QGLViewer_LIBRARY_RELEASE NAMES QGLViewer-qt5 QGLViewer QGLViewer2)
find_library(QGLViewer_LIBRARY_DEBUG
             NAMES QGLViewer-qt5d QGLViewerd QGLViewerd2)
include(SelectLibraryConfigurations)
select_library_configurations(QGLViewer)

# On macOS the include folder found may be the framework itself, its headers in Headers/.
set(config_header "${QGLViewer_INCLUDE_DIR}/QGLViewer/config.h")
if(QGLViewer_INCLUDE_DIR MATCHES "\\.framework$")
    set(config_header "${QGLViewer_INCLUDE_DIR}/Headers/config.h")
endif()
if(EXISTS "${config_header}")
    file(STRINGS "${config_header}" version_line
         REGEX "^#define QGLVIEWER_VERSION 0x[0-9a-fA-F]+")
    # 0x020800 is 2.8.0: one byte each.
    if(version_line MATCHES "0x([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])")
        math(EXPR major "0x${CMAKE_MATCH_1}")
        math(EXPR minor "0x${CMAKE_MATCH_2}")
        math(EXPR patch "0x${CMAKE_MATCH_3}")
        set(QGLViewer_VERSION "${major}.${minor}.${patch}")
    endif()
endif()
unset(config_header)
unset(version_line)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(QGLViewer
    REQUIRED_VARS QGLViewer_LIBRARY QGLViewer_INCLUDE_DIR
                  Qt5Widgets_FOUND Qt5OpenGL_FOUND Qt5Xml_FOUND OPENGL_FOUND
    VERSION_VAR QGLViewer_VERSION
    REASON_FAILURE_MESSAGE "QGLViewer for Qt 5 is packaged as libqglviewer-dev-qt5 on Debian")

if(QGLViewer_FOUND)
    set(QGLViewer_INCLUDE_DIRS "${QGLViewer_INCLUDE_DIR}")
    if(NOT TARGET QGLViewer::QGLViewer)
        add_library(QGLViewer::QGLViewer UNKNOWN IMPORTED)
        set_target_properties(QGLViewer::QGLViewer PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${QGLViewer_INCLUDE_DIR}"
            INTERFACE_LINK_LIBRARIES "Qt5::Widgets;Qt5::OpenGL;Qt5::Xml;OpenGL::GL")
        # Each configuration links its own library where both are found; the others
        # (RelWithDebInfo, MinSizeRel) take IMPORTED_LOCATION, the release one if any.
        foreach(config DEBUG RELEASE)
            set(location "${QGLViewer_LIBRARY_${config}}")
            if(NOT location)
                continue()
            endif()
            # A framework links through the library file inside it.
            if(location MATCHES "/([^/]+)\\.framework$")
                set(location "${location}/${CMAKE_MATCH_1}")
            endif()
            set_property(TARGET QGLViewer::QGLViewer APPEND PROPERTY
                         IMPORTED_CONFIGURATIONS ${config})
            set_target_properties(QGLViewer::QGLViewer PROPERTIES
                IMPORTED_LOCATION_${config} "${location}"
                IMPORTED_LOCATION "${location}")
        endforeach()
        unset(location)
    endif()
endif()

mark_as_advanced(QGLViewer_INCLUDE_DIR QGLViewer_LIBRARY_RELEASE QGLViewer_LIBRARY_DEBUG)
