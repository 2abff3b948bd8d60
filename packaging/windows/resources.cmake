# The Windows programs' resources: the application icon, made from Brenlow.svg when the build is
# configured, the events' message table, and per program a manifest and a version resource.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(BRENLOW_RESOURCE_DIR ${CMAKE_BINARY_DIR}/windows-resources)
set(BRENLOW_ICON ${BRENLOW_RESOURCE_DIR}/Brenlow.ico)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Brenlow.svg)
file(MAKE_DIRECTORY ${BRENLOW_RESOURCE_DIR}/icon)
set(icon_images "")
foreach(size 16 24 32 48 64 256)
  set(png ${BRENLOW_RESOURCE_DIR}/icon/${size}.png)
  execute_process(COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_CURRENT_LIST_DIR}/Brenlow.svg
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND icon_images ${png})
endforeach()
# The largest image stays PNG-compressed inside the icon, as Windows expects from 256 pixels on.
list(POP_BACK icon_images large)
execute_process(COMMAND ${ICOTOOL} -c -o ${BRENLOW_ICON} ${icon_images} --raw=${large} COMMAND_ERROR_IS_FATAL ANY)

# The message table of the events (events.mc), compiled by windmc when the build is configured into
# the binary table that each program's resources hold.
find_program(WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/events.mc)
file(MAKE_DIRECTORY ${BRENLOW_RESOURCE_DIR}/events)
execute_process(COMMAND ${WINDMC} -r ${BRENLOW_RESOURCE_DIR}/events -h ${BRENLOW_RESOURCE_DIR}/events
                        ${CMAKE_CURRENT_LIST_DIR}/events.mc COMMAND_ERROR_IS_FATAL ANY)
set(BRENLOW_EVENTS_TABLE ${BRENLOW_RESOURCE_DIR}/events/MSG00409.bin)

foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    set(v_${part} 0)
  else()
    set(v_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()
set(BRENLOW_FILE_VERSION "${v_MAJOR}.${v_MINOR}.${v_PATCH}.${v_TWEAK}")
set(BRENLOW_FILE_VERSION_COMMAS "${v_MAJOR},${v_MINOR},${v_PATCH},${v_TWEAK}")
# The packages' version (major.minor.patch, as the installer wants it), for scripts/build-windows.
file(WRITE ${CMAKE_BINARY_DIR}/package-version.txt "${v_MAJOR}.${v_MINOR}.${v_PATCH}\n")

# brenlow_windows_resources(<target> <file name without .exe> <execution level> <description>
#                           [ICON]): the manifest (the execution level asInvoker or
# requireAdministrator) and the version resource; ICON adds the application icon (a program that
# links Tk has it already, as Tk's window icon).
function(brenlow_windows_resources target name level description)
  cmake_parse_arguments(PARSE_ARGV 4 arg "ICON" "" "")
  set(BRENLOW_RES_NAME ${name})
  set(BRENLOW_RES_LEVEL ${level})
  set(BRENLOW_RES_DESCRIPTION ${description})
  set(BRENLOW_RES_ICON 0)
  if(arg_ICON)
    set(BRENLOW_RES_ICON 1)
  endif()
  set(BRENLOW_RES_MANIFEST ${BRENLOW_RESOURCE_DIR}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.manifest.in ${BRENLOW_RES_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.rc.in ${BRENLOW_RESOURCE_DIR}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${BRENLOW_RESOURCE_DIR}/${name}.rc)
  set_property(SOURCE ${BRENLOW_RESOURCE_DIR}/${name}.rc DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               APPEND PROPERTY OBJECT_DEPENDS ${BRENLOW_RES_MANIFEST} ${BRENLOW_ICON} ${BRENLOW_EVENTS_TABLE})
endfunction()
