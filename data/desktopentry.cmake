# Writes the desktop entry OUTPUT from INPUT, with the media types that the program
# MIME_TYPES prints for MimeType=.
execute_process(COMMAND ${MIME_TYPES} OUTPUT_VARIABLE MIME_TYPES
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR MIME_TYPES STREQUAL "")
    message(FATAL_ERROR "No picture types from the toolkit: ${status}")
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
