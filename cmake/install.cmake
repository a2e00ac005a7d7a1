# What `cmake --install` places under the prefix: the command with the module and the host
# library it loads, the host layer's headers with a CMake package and a pkg-config file for
# other host programs, the manual page and the shell completion. The installed command finds the
# module from its own location (PREFIX/bin/../LIBDIR/pelmora), so the prefix can move.
# The Python package has its own install rule in python/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELMORA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pelmora)
set(PELMORA_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pelmora)

install(TARGETS veskar_host EXPORT pelmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES host/veskar_api.h host/host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host)
# The module resolves the host's operations from the host library one folder up (or beside it,
# where another package puts the two together).
set_property(TARGET pelmora_module APPEND PROPERTY INSTALL_RPATH "$ORIGIN/.." "$ORIGIN")
install(TARGETS pelmora_module LIBRARY DESTINATION ${PELMORA_MODULE_INSTALL_DIR})

if(TARGET pelmora)
  set_property(TARGET pelmora PROPERTY INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH PELMORA_MODULE_FROM_BIN /${CMAKE_INSTALL_BINDIR}
    /${PELMORA_MODULE_INSTALL_DIR}/pelmora${PELMORA_MODULE_SUFFIX})
  if(NOT PELMORA_MODULE_FROM_BIN STREQUAL "../lib/pelmora/pelmora${PELMORA_MODULE_SUFFIX}")
    # The command looks there anyway; another library folder is added to where it looks.
    target_compile_definitions(pelmora PRIVATE
      PELMORA_INSTALLED_MODULE="${PELMORA_MODULE_FROM_BIN}")
  endif()
  install(TARGETS pelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(DEFINED PELMORA_MANUAL_PAGE)
    install(FILES ${PELMORA_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES cli/pelmora.bash RENAME pelmora
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# find_package(pelmora) gives the target pelmora::veskar_host and PELMORA_MODULE, the path of
# the installed extension module.
install(EXPORT pelmoraTargets NAMESPACE pelmora:: DESTINATION ${PELMORA_CMAKE_INSTALL_DIR})
configure_package_config_file(cmake/pelmoraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/pelmoraConfig.cmake
  INSTALL_DESTINATION ${PELMORA_CMAKE_INSTALL_DIR}
  PATH_VARS PELMORA_MODULE_INSTALL_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pelmoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pelmoraConfig.cmake ${CMAKE_BINARY_DIR}/pelmoraConfigVersion.cmake
  DESTINATION ${PELMORA_CMAKE_INSTALL_DIR})

# pkg-config: the prefix is found from the file's own place, so the prefix can move.
file(RELATIVE_PATH PELMORA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PELMORA_PC_TO_PREFIX "${PELMORA_PC_TO_PREFIX}")
configure_file(cmake/pelmora.pc.in ${CMAKE_BINARY_DIR}/pelmora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pelmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
