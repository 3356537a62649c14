# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the time of
# every entry of the .deb, unless the caller of cpack chose one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PLYX_SOURCE_DATE_EPOCH}")
endif()
