# Tcl/Tk 8.6, the insertion-ordered map and X11, all from the system.
find_package(PkgConfig REQUIRED)
if(WIN32)
  # The cross build points TCLTK_PREFIX at the Tcl/Tk built for Windows as static libraries: they
  # go into the programs, so that no DLL has to be found beside them.
  enable_language(RC)
  set(TCLTK_PREFIX "" CACHE PATH "Install prefix of Tcl/Tk 8.6 for Windows (static libraries)")
  # What was found under another prefix (an earlier build of Tcl/Tk) is looked for again.
  if(NOT "${TCLTK_PREFIX}" STREQUAL "${BRENLOW_TCLTK_PREFIX_FOUND}")
    unset(TCL_INCLUDE_DIR CACHE)
    unset(TCL_LIB CACHE)
    unset(TK_LIB CACHE)
    unset(TCL_STUB_LIB CACHE)
    set(BRENLOW_TCLTK_PREFIX_FOUND "${TCLTK_PREFIX}" CACHE INTERNAL "The prefix the Tcl/Tk paths were found in")
  endif()
  find_path(TCL_INCLUDE_DIR tcl.h PATHS ${TCLTK_PREFIX}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(TCL_LIB NAMES libtcl86.a PATHS ${TCLTK_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(TK_LIB NAMES libtk86.a PATHS ${TCLTK_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # Tk reaches Tcl through Tcl's stub table.
  find_library(TCL_STUB_LIB NAMES libtclstub86.a PATHS ${TCLTK_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
               REQUIRED)
  # System libraries from the system folder only: every executable starts with the code that sees
  # to it, and the system DLLs that are not known DLLs (the toolkit's netapi32 and userenv) are
  # delay-loaded, so that the loader looks for none of them before that code runs. So is Common
  # Controls: though the manifest takes it from the side-by-side store, its own start-up loads
  # uxtheme and others by name, which must not happen before the search order is fixed (the
  # side-by-side version is still the one loaded: the manifest's activation context applies to the
  # delayed load as well).
  include(${PROJECT_SOURCE_DIR}/cmake/DelayLoad.cmake)
  brenlow_delay_import(DelayNetapi32 netapi32)
  brenlow_delay_import(DelayUserenv userenv)
  brenlow_delay_import(DelayComctl32 comctl32)
  add_library(SystemLibrariesOnly INTERFACE)
  target_sources(SystemLibrariesOnly INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${PROJECT_SOURCE_DIR}/platform/win32/library_search_win32.cpp>)
  add_library(TclTk INTERFACE)
  target_include_directories(TclTk SYSTEM INTERFACE ${TCL_INCLUDE_DIR})
  target_compile_definitions(TclTk INTERFACE STATIC_BUILD)
  target_link_libraries(TclTk INTERFACE SystemLibrariesOnly ${TK_LIB} ${TCL_STUB_LIB} ${TCL_LIB} DelayNetapi32
                                        DelayUserenv ws2_32 gdi32 comdlg32 imm32 DelayComctl32 shell32 uuid ole32 oleaut32
                                        advapi32 user32 kernel32)
  # Every program that links Tk carries Tk's resources, with the application icon.
  include(${PROJECT_SOURCE_DIR}/packaging/windows/resources.cmake)
  target_sources(TclTk INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${PROJECT_SOURCE_DIR}/packaging/windows/tk_resources.rc>)
  target_include_directories(TclTk INTERFACE $<$<COMPILE_LANGUAGE:RC>:${BRENLOW_RESOURCE_DIR}>
                                            $<$<COMPILE_LANGUAGE:RC>:${TCLTK_PREFIX}/include/tk-rc>)
else()
  pkg_check_modules(TCL REQUIRED IMPORTED_TARGET tcl8.6)
  pkg_check_modules(TK REQUIRED IMPORTED_TARGET tk8.6)
  find_package(X11 REQUIRED)
  add_library(TclTk INTERFACE)
  target_include_directories(TclTk SYSTEM INTERFACE ${TCL_INCLUDE_DIRS} ${TK_INCLUDE_DIRS})
  target_link_libraries(TclTk INTERFACE tk8.6 tcl8.6)
endif()

# brenlow_header_library(<target> <alias> <header> <folder>): an interface target for a
# header-only library of the system. A cross build takes the build machine's copy: only the
# library's own folder is put on the include path, never the build machine's /usr/include as a whole.
function(brenlow_header_library target alias header folder)
  if(CMAKE_CROSSCOMPILING)
    find_path(${target}_HOST_DIR ${header} PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
    file(CREATE_LINK ${${target}_HOST_DIR}/${folder} ${CMAKE_BINARY_DIR}/host-headers/${folder} SYMBOLIC)
    set(dir ${CMAKE_BINARY_DIR}/host-headers)
  else()
    find_path(${target}_INCLUDE_DIR ${header} REQUIRED)
    set(dir ${${target}_INCLUDE_DIR})
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
  add_library(${alias} ALIAS ${target})
endfunction()

# The insertion-ordered map of the runtime's tables.
find_package(tsl-ordered-map QUIET)
if(NOT TARGET tsl::ordered_map)
  brenlow_header_library(tsl_ordered_map tsl::ordered_map tsl/ordered_map.h tsl)
endif()

# JSON for the console companion's reports.
find_package(nlohmann_json QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  brenlow_header_library(nlohmann_json_headers nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann)
endif()
