# Tcl/Tk 8.6, the insertion-ordered map and X11, all from the system.
find_package(PkgConfig REQUIRED)
if(WIN32)
  # The cross build points TCLTK_PREFIX at the Tcl/Tk built for Windows.
  set(TCLTK_PREFIX "" CACHE PATH "Install prefix of Tcl/Tk 8.6 for Windows")
  find_path(TCL_INCLUDE_DIR tcl.h PATHS ${TCLTK_PREFIX}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(TCL_LIB NAMES tcl86 PATHS ${TCLTK_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(TK_LIB NAMES tk86 PATHS ${TCLTK_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(TclTk INTERFACE)
  target_include_directories(TclTk SYSTEM INTERFACE ${TCL_INCLUDE_DIR})
  target_link_libraries(TclTk INTERFACE ${TK_LIB} ${TCL_LIB})
else()
  pkg_check_modules(TCL REQUIRED IMPORTED_TARGET tcl8.6)
  pkg_check_modules(TK REQUIRED IMPORTED_TARGET tk8.6)
  find_package(X11 REQUIRED)
  add_library(TclTk INTERFACE)
  target_include_directories(TclTk SYSTEM INTERFACE ${TCL_INCLUDE_DIRS} ${TK_INCLUDE_DIRS})
  target_link_libraries(TclTk INTERFACE tk8.6 tcl8.6)
endif()

find_package(tsl-ordered-map QUIET)
if(NOT TARGET tsl::ordered_map AND CMAKE_CROSSCOMPILING)
  # The header-only map of the build machine serves the cross build too; only its own folder is
  # put on the include path, never the build machine's /usr/include as a whole.
  find_path(TSL_HOST_DIR tsl/ordered_map.h PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
  file(CREATE_LINK ${TSL_HOST_DIR}/tsl ${CMAKE_BINARY_DIR}/host-headers/tsl SYMBOLIC)
  set(TSL_ORDERED_MAP_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-headers)
endif()
if(NOT TARGET tsl::ordered_map)
  find_path(TSL_ORDERED_MAP_INCLUDE_DIR tsl/ordered_map.h REQUIRED)
  add_library(tsl_ordered_map INTERFACE)
  target_include_directories(tsl_ordered_map SYSTEM INTERFACE ${TSL_ORDERED_MAP_INCLUDE_DIR})
  add_library(tsl::ordered_map ALIAS tsl_ordered_map)
endif()

# JSON for the console companion's reports (header-only).
find_package(nlohmann_json QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  if(CMAKE_CROSSCOMPILING)
    # As with the ordered map: the build machine's header-only library, its own folder only.
    find_path(NLOHMANN_HOST_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
    file(CREATE_LINK ${NLOHMANN_HOST_DIR}/nlohmann ${CMAKE_BINARY_DIR}/host-headers/nlohmann SYMBOLIC)
    set(NLOHMANN_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-headers)
  else()
    find_path(NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
  endif()
  add_library(nlohmann_json_headers INTERFACE)
  target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${NLOHMANN_INCLUDE_DIR})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
endif()
