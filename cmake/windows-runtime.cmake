# Windows finds the DLLs a program needs beside it: the compiler's runtime (libgcc, libstdc++,
# winpthread) and the host library are copied into every folder that holds programs.
set(PELMORA_PROGRAM_DIRS ${CMAKE_BINARY_DIR}/cli ${CMAKE_BINARY_DIR}/tests ${CMAKE_BINARY_DIR}/fuzz
  ${CMAKE_BINARY_DIR}/bench)

set(PELMORA_WINDOWS_RUNTIME)
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the compiler's runtime ${dll} was not found")
  endif()
  list(APPEND PELMORA_WINDOWS_RUNTIME ${found})
endforeach()

foreach(dir ${PELMORA_PROGRAM_DIRS})
  file(COPY ${PELMORA_WINDOWS_RUNTIME} DESTINATION ${dir})
  add_custom_command(TARGET veskar_host POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:veskar_host> ${dir}/)
endforeach()
