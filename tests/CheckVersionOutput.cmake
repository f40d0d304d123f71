# cmake -DPROGRAM=path -DEXPECTED=text -P CheckVersionOutput.cmake
# Runs `PROGRAM --version` and fails unless it exits 0 having printed exactly EXPECTED and a
# line feed on standard output, and nothing on standard error.
execute_process(COMMAND ${PROGRAM} --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} --version exited with ${status}: ${err}")
endif()
if(NOT out STREQUAL "${EXPECTED}\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --version printed '${out}' (and '${err}' on standard "
                      "error); expected '${EXPECTED}'")
endif()
