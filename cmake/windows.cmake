# What the Windows build needs besides the cross compiler: Windows 7 APIs
# and above (WSAPoll, inet_pton, CancelSynchronousIo), windows.h without its
# min/max macros, M_PI with -std=c++17, and the header-only libraries from the build machine.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX _USE_MATH_DEFINES)

# CLI11 and nlohmann-json are headers only. Only their own folders are put
# on the include path, never the build machine's whole /usr/include.
set(HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(entry "CLI;CLI/CLI.hpp" "nlohmann;nlohmann/json.hpp")
  list(GET entry 0 folder)
  list(GET entry 1 probe)
  find_path(${folder}_HOST_INCLUDE ${probe} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${folder}_HOST_INCLUDE)
    message(FATAL_ERROR "${probe} not found: install libcli11-dev and nlohmann-json3-dev")
  endif()
  file(MAKE_DIRECTORY ${HOST_HEADERS})
  if(NOT EXISTS ${HOST_HEADERS}/${folder})
    file(CREATE_LINK ${${folder}_HOST_INCLUDE}/${folder} ${HOST_HEADERS}/${folder} SYMBOLIC)
  endif()
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${HOST_HEADERS})
set(CLI11_FOUND TRUE)
set(nlohmann_json_FOUND TRUE)
