# The shipped files that name the format versions' MIME types, checked
# against the table of format versions (server/format_versions.txt, read by
# cmake/Deliverables.cmake): desktop/freedesktop/plyx.xml (a mime-type element with its
# glob and comment per version), desktop/freedesktop/plyx.thumbnailer (MimeType) and
# programs/kde/plyxthumbnail.json (KPlugin's MimeTypes) each name exactly the
# table's types. Prints "not ok" with what differs, and fails, otherwise.
# usage: cmake -D PLYX_SOURCE_DIR=DIR -P format_versions_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${PLYX_SOURCE_DIR}/cmake/Deliverables.cmake)

set(failures 0)
# Compares the MIME types a file names with the table's, in any order.
function(expect_types file found)
  set(expected ${PLYX_MIME_TYPES})
  list(SORT expected)
  list(SORT found)
  list(JOIN found " " found_text)
  list(JOIN expected " " expected_text)
  if(found STREQUAL expected)
    message("ok - ${file} names ${expected_text}")
  else()
    message("not ok - ${file} names ${found_text}; the table of format versions has ${expected_text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# desktop/freedesktop/plyx.xml: each mime-type element, with its version's comment and glob.
file(READ ${PLYX_SOURCE_DIR}/desktop/freedesktop/plyx.xml rest)
set(found "")
while(TRUE)
  string(FIND "${rest}" "<mime-type " start)
  if(start EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "</mime-type>" end)
  string(SUBSTRING "${rest}" 0 ${end} element)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  string(REGEX REPLACE "^<mime-type type=\"([^\"]*)\".*" "\\1" type "${element}")
  list(APPEND found "${type}")
  string(REGEX REPLACE "^application/x-plyx" "" version "${type}")
  if(NOT element MATCHES "<comment>PLYX document, format version ${version}</comment>" OR
     NOT element MATCHES "<glob pattern=\"\\*\\.plyx${version}\"/>")
    message("not ok - desktop/freedesktop/plyx.xml: ${type} without the comment and glob of format version ${version}")
    math(EXPR failures "${failures} + 1")
  endif()
endwhile()
expect_types(desktop/freedesktop/plyx.xml "${found}")

# desktop/freedesktop/plyx.thumbnailer: the entry's MimeType list.
file(READ ${PLYX_SOURCE_DIR}/desktop/freedesktop/plyx.thumbnailer text)
string(REGEX MATCH "(^|\n)MimeType=[^\n]*" found "${text}")
string(REGEX REPLACE "^\n?MimeType=|;$" "" found "${found}")
expect_types(desktop/freedesktop/plyx.thumbnailer "${found}")

# programs/kde/plyxthumbnail.json: KPlugin's MimeTypes.
file(READ ${PLYX_SOURCE_DIR}/programs/kde/plyxthumbnail.json text)
string(JSON count LENGTH "${text}" KPlugin MimeTypes)
set(found "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON type GET "${text}" KPlugin MimeTypes ${i})
    list(APPEND found "${type}")
  endforeach()
endif()
expect_types(programs/kde/plyxthumbnail.json "${found}")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the files that name the format versions differ from the table")
endif()
