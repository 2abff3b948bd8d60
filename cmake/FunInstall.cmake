# The runtime as a library that a form outside this tree installs and uses: `cmake --install`
# (component `fun`) puts the library, the public headers (include/fun/), the CMake package
# (find_package(Fun CONFIG), target Fun::Fun) and the pkg-config file (fun.pc) in the usual places.
#
# Versions: the library takes the project's version; its SONAME (libfun.so.<major>) moves with the
# major version only, which moves when the ABI changes incompatibly (see the README).
#
# FUN_SHARED (on by default) installs libfun.so.<version>; off, the static libfun.a with the
# platform archive it needs (libfun_platform.a). The programs of this tree link the runtime
# statically either way (target Fun), so a shared runtime costs their start-up nothing.
#
# The Windows program carries the runtime inside itself; the library package is made on Linux. The
# sanitizer build makes no library to install either.
set(FUN_SOVERSION ${PROJECT_VERSION_MAJOR})
# The image modules of this version of the library (runtime/image/image_posix.cpp looks for them
# here, beside the library that holds its code).
set(FUN_MODULE_SUBDIR fun-${FUN_SOVERSION})
target_compile_definitions(Fun PRIVATE FUN_IMAGE_MODULE_SUBDIR="${FUN_MODULE_SUBDIR}")

# The reference: HTML made by Doxygen from the public headers into docs/reference/ of the build
# (target fun-reference; the test fun_reference runs it, and any warning fails it).
find_program(DOXYGEN_EXECUTABLE doxygen)
set(FUN_REFERENCE_DIR ${CMAKE_BINARY_DIR}/docs/reference)
file(MAKE_DIRECTORY ${FUN_REFERENCE_DIR})
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/fun-package/Doxyfile @ONLY)
if(DOXYGEN_EXECUTABLE)
  add_custom_target(fun-reference COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/fun-package/Doxyfile
                    COMMENT "The runtime's reference in ${FUN_REFERENCE_DIR}/html" VERBATIM)
endif()

if(WIN32 OR BRENLOW_SANITIZE)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(FUN_SHARED "Install the form runtime as a shared library (off: a static one)" ON)
set_target_properties(funplatform PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(FUN_SHARED)
  # The archive's objects, every one of them, in one shared library. It exports the runtime's and
  # the toolkit layer's names (namespaces Fun and tk) and hides the rest (the platform layer, the
  # image component, the C++ library's instantiations).
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fun-package/fun_shared.cpp
       CONTENT "// libfun.so is the archive Fun, linked whole; this unit adds nothing.\n")
  add_library(fun_shared SHARED ${CMAKE_BINARY_DIR}/fun-package/fun_shared.cpp)
  target_link_libraries(fun_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,Fun>" funplatform
                                   PUBLIC $<BUILD_INTERFACE:TclTk> Threads::Threads)
  target_include_directories(fun_shared INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_compile_features(fun_shared INTERFACE cxx_std_20)
  set(fun_exports ${PROJECT_SOURCE_DIR}/runtime/fun.map)
  target_link_options(fun_shared PRIVATE LINKER:--version-script=${fun_exports} LINKER:--no-undefined
                                         LINKER:-z,now)
  set_target_properties(fun_shared PROPERTIES OUTPUT_NAME fun EXPORT_NAME Fun VERSION ${PROJECT_VERSION}
                                              SOVERSION ${FUN_SOVERSION} LINK_DEPENDS ${fun_exports}
                                              LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  set(fun_library fun_shared)
  set(fun_installed fun_shared)
  set(FUN_PC_PRIVATE "")
else()
  set_target_properties(Fun PROPERTIES OUTPUT_NAME fun EXPORT_NAME Fun)
  set_target_properties(funplatform PROPERTIES OUTPUT_NAME fun_platform EXPORT_NAME FunPlatform)
  set(fun_library Fun)
  set(fun_installed Fun funplatform)
  set(dl_flag "")
  if(CMAKE_DL_LIBS)
    set(dl_flag " -l${CMAKE_DL_LIBS}")
  endif()
  set(FUN_PC_PRIVATE "Libs.private: -lfun_platform -lXext -lX11${dl_flag} -pthread")
endif()
add_library(Fun::Fun ALIAS ${fun_library})

install(TARGETS ${fun_installed} EXPORT FunTargets COMPONENT fun
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT fun
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/fun DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT fun
        FILES_MATCHING PATTERN "*.h")
# The image modules, opened at the first SetImage that needs them.
foreach(module fun_image_codecs fun_image_vips)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${FUN_MODULE_SUBDIR} COMPONENT fun)
  endif()
endforeach()

set(fun_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Fun)
install(EXPORT FunTargets NAMESPACE Fun:: DESTINATION ${fun_cmake_dir} COMPONENT fun)
set(FUN_SHARED_VALUE ${FUN_SHARED})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FunConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/fun-package/FunConfig.cmake INSTALL_DESTINATION ${fun_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/fun-package/FunConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/fun-package/FunConfig.cmake ${CMAKE_BINARY_DIR}/fun-package/FunConfigVersion.cmake
        DESTINATION ${fun_cmake_dir} COMPONENT fun)

# fun.pc finds its prefix from its own place, so that the installed tree can be moved.
file(RELATIVE_PATH FUN_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" FUN_PC_PREFIX "${FUN_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/fun.pc.in ${CMAKE_BINARY_DIR}/fun-package/fun.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/fun-package/fun.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT fun)

