# A cross build takes header-only packages from the build machine, but must not see the rest of
# its /usr/include: the package's folder is linked into a folder of its own.
find_path(PELMORA_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(PELMORA_NLOHMANN_JSON_INCLUDE AND NOT TARGET nlohmann_json::nlohmann_json)
  set(dir ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PELMORA_NLOHMANN_JSON_INCLUDE}/nlohmann ${dir}/nlohmann SYMBOLIC)
  # Defined before the package's own configuration, which then leaves it as it is.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${dir})
endif()
