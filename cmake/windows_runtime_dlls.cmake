# Copies into a folder every DLL its programs and libraries import that is not
# a part of Windows: the MinGW runtime, FFmpeg's libraries and whatever those
# import in turn, found by walking the import tables with objdump -p.
#   cmake -DMXENCODE_RUNTIME_DIR=DIR -DMXENCODE_OBJDUMP=OBJDUMP
#         -DMXENCODE_DLL_DIRS="A;B" [-DMXENCODE_STRIP=STRIP]
#         -P windows_runtime_dlls.cmake
# With MXENCODE_STRIP the copies lose their debug information (the MinGW
# runtime's libstdc++ is mostly that).
# cmake --install runs it through install(CODE), with the installed bin/
# folder as DIR. A DLL found in none of those folders is taken to be
# Windows' own (KERNEL32.dll, msvcrt.dll, ...).

# A script of its own: the policies (IN_LIST, file(COPY_FILE)) of the project's CMake.
cmake_minimum_required(VERSION 3.21)

function(mxencode_imported_dlls file result)
  execute_process(COMMAND ${MXENCODE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE code
                  ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${MXENCODE_OBJDUMP} -p ${file} failed: ${error}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND names ${name})
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

# The path of the DLL `name` in MXENCODE_DLL_DIRS (names are compared
# without case, as Windows does), or "" when none holds it.
function(mxencode_find_dll name result)
  string(TOLOWER "${name}" wanted)
  foreach(dir ${MXENCODE_DLL_DIRS})
    file(GLOB candidates LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
    foreach(candidate ${candidates})
      get_filename_component(candidate_name ${candidate} NAME)
      string(TOLOWER "${candidate_name}" candidate_name)
      if(candidate_name STREQUAL wanted)
        set(${result} ${candidate} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

if(NOT IS_DIRECTORY "${MXENCODE_RUNTIME_DIR}")
  message(FATAL_ERROR "no folder ${MXENCODE_RUNTIME_DIR}")
endif()
# The plugin modules' imports come beside the program too: Windows looks for
# a loaded module's DLLs in the program's folder.
file(GLOB pending LIST_DIRECTORIES false "${MXENCODE_RUNTIME_DIR}/*.exe" "${MXENCODE_RUNTIME_DIR}/*.dll"
     "${MXENCODE_RUNTIME_DIR}/mxencode-plugins/*.dll")
set(seen "")
foreach(file ${pending})
  get_filename_component(name ${file} NAME)
  string(TOLOWER "${name}" name)
  list(APPEND seen ${name})
endforeach()

while(pending)
  list(POP_FRONT pending file)
  mxencode_imported_dlls(${file} imports)
  foreach(import ${imports})
    string(TOLOWER "${import}" key)
    if(key IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${key})
    mxencode_find_dll(${import} found)
    if(NOT found)
      continue()
    endif()
    get_filename_component(found_name ${found} NAME)
    message(STATUS "Runtime DLL: ${MXENCODE_RUNTIME_DIR}/${found_name} (from ${found})")
    # The file itself, not a symlink to it: the folder is zipped.
    file(REAL_PATH ${found} real)
    file(COPY_FILE ${real} ${MXENCODE_RUNTIME_DIR}/${found_name})
    if(MXENCODE_STRIP)
      execute_process(COMMAND ${MXENCODE_STRIP} --strip-debug ${MXENCODE_RUNTIME_DIR}/${found_name}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND pending ${MXENCODE_RUNTIME_DIR}/${found_name})
  endforeach()
endwhile()
