#[=======================================================================[.rst:
FindSeccomp
-----------

Finds libseccomp, which turns a list of allowed system calls into a kernel filter.

Imported target
^^^^^^^^^^^^^^^

``Seccomp::Seccomp``
  The library, with its header.

Result variables
^^^^^^^^^^^^^^^^

``Seccomp_FOUND``, ``Seccomp_VERSION``.

Cache variables
^^^^^^^^^^^^^^^

``Seccomp_INCLUDE_DIR``, the folder that holds ``seccomp.h``; ``Seccomp_LIBRARY``.
#]=======================================================================]

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_Seccomp QUIET libseccomp)
endif()

find_path(Seccomp_INCLUDE_DIR NAMES seccomp.h HINTS ${PC_Seccomp_INCLUDE_DIRS})
find_library(Seccomp_LIBRARY NAMES seccomp HINTS ${PC_Seccomp_LIBRARY_DIRS})
set(Seccomp_VERSION ${PC_Seccomp_VERSION})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Seccomp
    REQUIRED_VARS Seccomp_LIBRARY Seccomp_INCLUDE_DIR
    VERSION_VAR Seccomp_VERSION)

if(Seccomp_FOUND AND NOT TARGET Seccomp::Seccomp)
    add_library(Seccomp::Seccomp UNKNOWN IMPORTED)
    set_target_properties(Seccomp::Seccomp PROPERTIES
        IMPORTED_LOCATION "${Seccomp_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Seccomp_INCLUDE_DIR}")
endif()
mark_as_advanced(Seccomp_INCLUDE_DIR Seccomp_LIBRARY)
