# Fails when a file includes a header of a room it may not see. A room is a
# top folder, or a folder of sound/ (sound/files/mp3 belongs to sound/files,
# sound/path/engines to sound/path). The picture (ARCHITECTURE.md) as
# rooms, each with the rooms it may include from besides itself:
set(sees_platform "")
set(sees_sound/base platform)
set(sees_sound/files sound/base platform)
set(sees_sound/chunks sound/base platform)
set(sees_sound/path sound/files sound/base platform)
set(sees_sound/parallel sound/path sound/files sound/base platform)
set(sees_sound/analysis sound/path sound/base platform)
set(sees_sound/session sound/analysis sound/chunks sound/parallel sound/path sound/files sound/base platform)
set(sees_sound/convert sound/analysis sound/parallel sound/path sound/files sound/base platform)
set(sees_cli sound/convert sound/analysis sound/path sound/files sound/base platform)
set(sees_widgets platform)
set(sees_screens widgets sound/session sound/analysis sound/chunks sound/path sound/files sound/base platform)
set(sees_app screens widgets cli sound/session sound/analysis sound/chunks sound/path sound/files sound/base platform)
# Run with -DZEL_SOURCE_DIR=<source tree>.
set(rooms platform sound/base sound/files sound/chunks sound/path sound/parallel sound/analysis
  sound/session sound/convert cli widgets screens app)

function(room_of path out)  # path relative to the source tree, or an include's text
  if(path MATCHES "^sound/([^/]+)/")
    set(${out} "sound/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(offences "")
file(GLOB_RECURSE files RELATIVE ${ZEL_SOURCE_DIR}
  ${ZEL_SOURCE_DIR}/platform/*.h ${ZEL_SOURCE_DIR}/platform/*.cpp
  ${ZEL_SOURCE_DIR}/sound/*.h ${ZEL_SOURCE_DIR}/sound/*.cpp
  ${ZEL_SOURCE_DIR}/cli/*.h ${ZEL_SOURCE_DIR}/cli/*.cpp
  ${ZEL_SOURCE_DIR}/widgets/*.h ${ZEL_SOURCE_DIR}/widgets/*.cpp
  ${ZEL_SOURCE_DIR}/screens/*.h ${ZEL_SOURCE_DIR}/screens/*.cpp
  ${ZEL_SOURCE_DIR}/app/*.h ${ZEL_SOURCE_DIR}/app/*.cpp)
foreach(file IN LISTS files)
  room_of(${file} from)
  list(FIND rooms "${from}" known_from)
  if(known_from EQUAL -1)
    list(APPEND offences "${file}: a folder the picture does not draw")
    continue()
  endif()
  file(STRINGS ${ZEL_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    if(target MATCHES "\\.\\./")
      list(APPEND offences "${file}: ${target} (name headers from the source tree, not with ../)")
      continue()
    endif()
    room_of(${target} to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    list(FIND rooms "${to}" known)
    list(FIND sees_${from} "${to}" allowed)
    if(known GREATER -1 AND allowed EQUAL -1)
      list(APPEND offences "${file}: ${target} (${from} may not see ${to})")
    elseif(known EQUAL -1 AND target MATCHES "^sound/")
      list(APPEND offences "${file}: ${target} (a room the picture does not draw)")
    endif()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Includes must follow the rooms and arrows of ARCHITECTURE.md:\n  ${text}")
endif()
