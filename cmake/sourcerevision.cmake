# Writes OUTPUT with the revision of the checkout at SOURCE_DIR, 40 zeros
# outside a git checkout. The file changes only with the revision.
execute_process(COMMAND git rev-parse HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE revision
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
    string(REPEAT 0 40 revision)
endif()
file(CONFIGURE OUTPUT "${OUTPUT}"
    CONTENT "#define TOLVANE_SOURCE_REVISION \"${revision}\"\n")
