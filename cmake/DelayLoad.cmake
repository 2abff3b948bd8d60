# Windows: system DLLs that are not "known DLLs" are delay-loaded, so that the loader never looks for
# them beside the program before its code runs (platform/win32/library_search_win32.cpp loads them
# from the system folder at their first call).
#
# brenlow_delay_import(<target> <dll>): an imported library <target> that takes the place of the
# import library lib<dll>.a, with every function of that import library delay-loaded from
# <DLL>.dll (dlltool -y over a module definition made from the import library's own names).
function(brenlow_delay_import target dll)
  find_library(BRENLOW_IMPORT_${dll} NAMES lib${dll}.a REQUIRED)
  if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "Delay-loaded imports need the toolchain's nm and dlltool")
  endif()
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${BRENLOW_IMPORT_${dll}}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "The names of ${BRENLOW_IMPORT_${dll}} cannot be read")
  endif()
  # Functions: the import library's code symbols (its data have an __imp_ pointer only).
  string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
  string(TOUPPER ${dll} upper)
  set(def "LIBRARY ${upper}.dll\nEXPORTS\n")
  foreach(line IN LISTS functions)
    string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${line}")
    string(APPEND def "${name}\n")
  endforeach()
  set(folder ${CMAKE_BINARY_DIR}/delay-import)
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/${dll}.def.new "${def}")
  file(COPY_FILE ${folder}/${dll}.def.new ${folder}/${dll}.def ONLY_IF_DIFFERENT)
  set(library ${folder}/lib${dll}_delay.a)
  if(NOT EXISTS ${library} OR ${folder}/${dll}.def IS_NEWER_THAN ${library})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${folder}/${dll}.def --dllname ${upper}.dll
                            --output-delaylib ${library}
                    RESULT_VARIABLE made ERROR_VARIABLE made_error)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "The delay-load library of ${upper}.dll cannot be made: ${made_error}")
    endif()
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()
