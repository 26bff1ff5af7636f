# The Windows build (cross-compiled with cmake/mingw-i686.cmake): the same
# program code as on Linux, over the real Windows API, GDI+, a libcurl built
# for Windows (LAUNCHER_WIN32_PREFIX) and a static libsodium built for
# Windows (LAUNCHER_SODIUM_PREFIX). platform/*.cpp is not compiled:
# platform/win32.h includes the system's headers here. No tests, tools or
# benchmarks: the Linux build runs those, and scripts/test-windows runs this
# build's launcher.exe (and the few programs at the end) under Wine.
if(NOT LAUNCHER_WIN32_PREFIX)
  message(FATAL_ERROR "LAUNCHER_WIN32_PREFIX must name the Windows libcurl (scripts/build-windows)")
endif()
if(NOT LAUNCHER_SODIUM_PREFIX)
  message(FATAL_ERROR "LAUNCHER_SODIUM_PREFIX must name the Windows libsodium (scripts/build-windows)")
endif()

# A release needs launcher.exe and libcurl.dll only: the C and C++ runtime
# (and libsodium) are linked in.
add_link_options(-static-libgcc -static-libstdc++ -static)

add_library(launcher_platform INTERFACE)
target_link_libraries(launcher_platform INTERFACE gdiplus shlwapi shell32 ole32 gdi32 user32 bcrypt)

add_library(CURL::libcurl UNKNOWN IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${LAUNCHER_WIN32_PREFIX}/lib/libcurl.dll.a
  INTERFACE_INCLUDE_DIRECTORIES ${LAUNCHER_WIN32_PREFIX}/include)

# libsodium goes into launcher.exe itself. SODIUM_STATIC makes its headers
# declare plain functions; its random numbers come from advapi32
# (SystemFunction036).
add_library(launcher::sodium STATIC IMPORTED)
set_target_properties(launcher::sodium PROPERTIES
  IMPORTED_LOCATION ${LAUNCHER_SODIUM_PREFIX}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${LAUNCHER_SODIUM_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1
  INTERFACE_LINK_LIBRARIES advapi32)

include(cmake/Launcher.cmake)
include_directories(${CMAKE_SOURCE_DIR})

add_subdirectory(transfer)
add_subdirectory(download)
add_subdirectory(update)
add_subdirectory(ui)

# The resources as a resource script for windres.
set(manifest ${CMAKE_SOURCE_DIR}/res/resources.manifest)
set(rc ${CMAKE_BINARY_DIR}/res/launcher.rc)
file(GLOB resource_files ${CMAKE_SOURCE_DIR}/res/*.png)
add_custom_command(
  OUTPUT ${rc}
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${rc}
          -DAPP_MANIFEST=${CMAKE_SOURCE_DIR}/res/launcher.exe.manifest
          -P ${CMAKE_SOURCE_DIR}/res/make_rc.cmake
  DEPENDS ${manifest} ${resource_files} ${CMAKE_SOURCE_DIR}/res/make_rc.cmake
          ${CMAKE_SOURCE_DIR}/res/manifest.cmake
          ${CMAKE_SOURCE_DIR}/res/launcher.exe.manifest
  COMMENT "Writing the resource script"
  VERBATIM)

file(GLOB app_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/*.cpp)
list(FILTER app_srcs EXCLUDE REGEX "/main(_windows)?\\.cpp$")
add_library(launcher_app STATIC ${app_srcs})
target_link_libraries(launcher_app PUBLIC launcher_update launcher_ui)

add_executable(launcher WIN32 ${CMAKE_SOURCE_DIR}/app/main_windows.cpp ${rc})
target_link_libraries(launcher PRIVATE launcher_app)
set_target_properties(launcher PROPERTIES OUTPUT_NAME launcher RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/app)
# The release: launcher.exe with libcurl.dll beside it.
add_custom_command(TARGET launcher POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LAUNCHER_WIN32_PREFIX}/bin/libcurl.dll
          ${CMAKE_BINARY_DIR}/app/libcurl.dll)

# Programs the Wine scenarios need: a hall that records its start, a
# runner that records a program's whole 32-bit exit code, and the
# benchmarks' trusting-launcher (launcher.exe whose https transfers trust the
# certificate file named by LAUNCHER_BENCH_CERTIFICATES) for the https one.
add_executable(trusting-launcher WIN32 ${CMAKE_SOURCE_DIR}/bench/trusting_launcher.cpp ${rc})
target_link_libraries(trusting-launcher PRIVATE launcher_app)
set_target_properties(trusting-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/wine-programs)
add_executable(varo tests/wine/programs/varo.cpp)
set_target_properties(varo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine-programs)
add_executable(exit-code tests/wine/programs/exit_code.cpp)
set_target_properties(exit-code PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/wine-programs)
