# The format versions and the deliverables, read from their one table,
# server/format_versions.txt; a row that is not well-formed stops the
# configuration. Included by the build and by tests/server/format_versions_test.cmake
# (cmake -P). Sets:
#   PLYX_FORMAT_VERSIONS         every format version, as the table lists them
#   PLYX_CLSID_<version>         its CLSID, "{...}" in upper case
#   PLYX_MIME_TYPES              "application/x-plyx<version>" of each version
#   PLYX_MODULE_PREFIX_<KIND>    module names by processor: the prefix, then the version
#   PLYX_DELIVERABLES_<KIND>     module name and format version, pair by pair,
# where KIND is X64 and X86 (the Windows modules, as the table's columns
# say) or NATIVE (one module per format version).
set(PLYX_FORMAT_VERSIONS_TABLE "${CMAKE_CURRENT_LIST_DIR}/../server/format_versions.txt")
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PLYX_FORMAT_VERSIONS_TABLE}")
endif()

set(PLYX_MODULE_PREFIX_X64 peek64_plyx)
set(PLYX_MODULE_PREFIX_X86 peek32_plyx)
set(PLYX_MODULE_PREFIX_NATIVE peek_plyx)

set(PLYX_FORMAT_VERSIONS "")
set(PLYX_MIME_TYPES "")
foreach(kind IN ITEMS X64 X86 NATIVE)
  set(PLYX_DELIVERABLES_${kind} "")
endforeach()
file(STRINGS "${PLYX_FORMAT_VERSIONS_TABLE}" rows REGEX "^[^#]")
# The registry form, {8-4-4-4-12 hex digits} (CMake's expressions count no repeats).
set(clsid_form "")
foreach(digits IN ITEMS 8 4 4 4 12)
  string(REPEAT "[0-9A-F]" ${digits} group)
  list(APPEND clsid_form "${group}")
endforeach()
list(JOIN clsid_form "-" clsid_form)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${PLYX_FORMAT_VERSIONS_TABLE}: not version, CLSID, x86-64, i386: ${row}")
  endif()
  list(GET fields 0 version)
  list(GET fields 1 clsid)
  list(GET fields 2 x64)
  list(GET fields 3 x86)
  # One digit: the extension, the display name and the registry strings
  # hold the version as one.
  if(NOT version MATCHES "^[1-9]$" OR version IN_LIST PLYX_FORMAT_VERSIONS)
    message(FATAL_ERROR "${PLYX_FORMAT_VERSIONS_TABLE}: not a new format version from 1 to 9: ${row}")
  endif()
  if(NOT clsid MATCHES "^{${clsid_form}}$")
    message(FATAL_ERROR "${PLYX_FORMAT_VERSIONS_TABLE}: not a CLSID in upper-case registry form: ${row}")
  endif()
  if(NOT x64 MATCHES "^(yes|no)$" OR NOT x86 MATCHES "^(yes|no)$")
    message(FATAL_ERROR "${PLYX_FORMAT_VERSIONS_TABLE}: the x86-64 and i386 columns say yes or no: ${row}")
  endif()
  list(APPEND PLYX_FORMAT_VERSIONS ${version})
  set(PLYX_CLSID_${version} "${clsid}")
  list(APPEND PLYX_MIME_TYPES "application/x-plyx${version}")
  list(APPEND PLYX_DELIVERABLES_NATIVE ${PLYX_MODULE_PREFIX_NATIVE}${version} ${version})
  if(x64 STREQUAL "yes")
    list(APPEND PLYX_DELIVERABLES_X64 ${PLYX_MODULE_PREFIX_X64}${version} ${version})
  endif()
  if(x86 STREQUAL "yes")
    list(APPEND PLYX_DELIVERABLES_X86 ${PLYX_MODULE_PREFIX_X86}${version} ${version})
  endif()
endforeach()
if(NOT PLYX_FORMAT_VERSIONS)
  message(FATAL_ERROR "${PLYX_FORMAT_VERSIONS_TABLE} lists no format version")
endif()
