# Installing the program the way a Linux desktop finds it: the executable,
# its menu entry (which also claims the "zorvel" scheme), its icons in the
# hicolor theme and its AppStream record. The Debian package and the AppImage
# are both made from this install tree.
include(GNUInstallDirs)
set(_packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

install(TARGETS zorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# GTK names the window's class after the program's name, capitalised.
set(ZORVEL_WM_CLASS Zorvel)
configure_file(${_packaging}/com.zorvel.app.desktop ${CMAKE_CURRENT_BINARY_DIR}/com.zorvel.app.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/com.zorvel.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/com.zorvel.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME com.zorvel.app.png)
endforeach()
install(FILES ${_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Compressed as Debian keeps them, without a time stamp of their own.
foreach(_doc "changelog:${CMAKE_INSTALL_DOCDIR}" "zorvel.1:${CMAKE_INSTALL_MANDIR}/man1")
  string(REPLACE ":" ";" _doc "${_doc}")
  list(GET _doc 0 _file)
  list(GET _doc 1 _destination)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${_file}.gz
                     COMMAND sh -c "gzip -9n -c '${_packaging}/${_file}' > '${CMAKE_CURRENT_BINARY_DIR}/${_file}.gz'"
                     DEPENDS ${_packaging}/${_file} VERBATIM)
  list(APPEND _compressed_docs ${CMAKE_CURRENT_BINARY_DIR}/${_file}.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_file}.gz DESTINATION ${_destination})
endforeach()
# Part of the program's target, so that building it (as ./dev package does)
# makes them.
add_custom_target(zorvel_compressed_docs DEPENDS ${_compressed_docs})
add_dependencies(zorvel zorvel_compressed_docs)
add_test(NAME PackagingMetadata COMMAND ${_packaging}/tests/install_metadata_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(PackagingMetadata PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# The AppImage's runtime, with squashfuse, FUSE and the decompressors linked
# in: it needs nothing of the system beyond the C library (and fusermount3
# for a mount as an ordinary user; without it, it extracts the image).
pkg_check_modules(SQUASHFUSE_LL squashfuse_ll fuse3)
if(SQUASHFUSE_LL_FOUND)
  add_executable(zorvel-appimage-runtime ${_packaging}/appimage/runtime.c)
  set_target_properties(zorvel-appimage-runtime PROPERTIES UNITY_BUILD OFF)
  target_include_directories(zorvel-appimage-runtime PRIVATE ${SQUASHFUSE_LL_INCLUDE_DIRS})
  target_compile_options(zorvel-appimage-runtime PRIVATE -Wall -Wextra -Os)
  target_link_options(zorvel-appimage-runtime PRIVATE -s)
  target_link_libraries(zorvel-appimage-runtime PRIVATE
    -Wl,-Bstatic squashfuse_ll squashfuse fuse3 zstd lzma z lz4 lzo2 -Wl,-Bdynamic Threads::Threads dl)
  add_test(NAME AppImageRuns COMMAND ${_packaging}/tests/appimage_test.sh ${PROJECT_BINARY_DIR}
                                      $<TARGET_FILE:zorvel-appimage-runtime>)
  set_tests_properties(AppImageRuns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
else()
  message(STATUS "No squashfuse_ll or fuse3: the AppImage's runtime is not built (scripts/setup.sh installs them)")
endif()

# The same program reporting the next version, for the update tests to
# install over this one (a release build has no test settings to point it at
# a local update server).
if(ZORVEL_RELEASE)
  return()
endif()
set(ZORVEL_NEXT_TEST_VERSION 0.7.2 CACHE STRING "The version the update tests' newer program reports")
add_executable(zorvel-next-version ${CMAKE_CURRENT_SOURCE_DIR}/src/program/main.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/version/version.cpp)
set_target_properties(zorvel-next-version PROPERTIES UNITY_BUILD OFF)
target_compile_options(zorvel-next-version PRIVATE ${ZORVEL_WARNINGS})
target_compile_definitions(zorvel-next-version PRIVATE ZORVEL_VERSION="${ZORVEL_NEXT_TEST_VERSION}")
target_link_libraries(zorvel-next-version PRIVATE zorvel_desktop_core)
