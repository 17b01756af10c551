# Writes OUTPUT, a header with the source revision the program is built
# from (SHOW VERSION reports it, SAVE records it and RESTORE compares it),
# the commit time and the target architecture. Run at every build; the
# header changes only when the revision does.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
                OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE id_status ERROR_QUIET)
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%cI
                OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE time_status ERROR_QUIET)
if(NOT id_status EQUAL 0 OR id STREQUAL "")
  set(id "unknown")
endif()
if(NOT time_status EQUAL 0 OR time STREQUAL "")
  set(time "unknown")
endif()
set(text "// Generated at build time: the source revision of this build.\n#pragma once\n#define ZAR_REVISION_ID \"${id}\"\n#define ZAR_REVISION_TIME \"${time}\"\n#define ZAR_BUILD_ARCH \"${ARCH}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
