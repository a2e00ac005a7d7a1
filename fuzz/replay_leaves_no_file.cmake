# Runs the corpus replay with its own temporary folder and fails when anything is left in it.
#   cmake -DREPLAY=<replay program> -DCORPUS=<corpus folder> -DSCRATCH=<empty folder to use>
#         -P replay_leaves_no_file.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${SCRATCH}" "${REPLAY}" "${CORPUS}"
  RESULT_VARIABLE status
  OUTPUT_QUIET
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the replay failed (${status}):\n${errors}")
endif()
file(GLOB left "${SCRATCH}/*")
if(left)
  message(FATAL_ERROR "the replay left files behind: ${left}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
