# The page's build output embedded into the program as a compressed table.
#   zorvel_embed_assets  host tool: dist directory -> generated table source
#   zorvel_page_assets   static library with embedded_page_assets()
# With ZORVEL_BUILD_PAGE the page is built with npm into the build tree
# whenever its sources change; without it the files are taken from
# ZORVEL_PAGE_DIST as they are.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(OpenSSL REQUIRED)

set(_zorvel_native_dir ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(_zorvel_web_dir ${CMAKE_CURRENT_LIST_DIR}/../../web ABSOLUTE)

add_executable(zorvel_embed_assets ${_zorvel_native_dir}/tools/embed_assets.cpp)
target_compile_options(zorvel_embed_assets PRIVATE ${ZORVEL_WARNINGS})
target_include_directories(zorvel_embed_assets PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/page-names)
target_link_libraries(zorvel_embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::BROTLIDEC OpenSSL::Crypto)

# The page's files are listed once, in the page's page-assets.json, which its
# bundler reads too: the files to embed, and the scripts whose digests the
# page's policy carries, in the policy's order. The list becomes a header for
# the embedding tool and the tests.
set(_zorvel_page_list ${_zorvel_web_dir}/page-assets.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zorvel_page_list})
file(READ ${_zorvel_page_list} _zorvel_page_json)
string(JSON _zorvel_page GET "${_zorvel_page_json}" page)
set(_zorvel_page_files ${_zorvel_page})
set(_zorvel_page_scripts "")
foreach(group scripts styles public)
  string(JSON _count LENGTH "${_zorvel_page_json}" ${group})
  math(EXPR _last "${_count} - 1")
  foreach(i RANGE ${_last})
    if(group STREQUAL "public")
      string(JSON _file GET "${_zorvel_page_json}" ${group} ${i})
    else()
      string(JSON _file GET "${_zorvel_page_json}" ${group} ${i} file)
    endif()
    list(APPEND _zorvel_page_files ${_file})
    if(group STREQUAL "scripts")
      list(APPEND _zorvel_page_scripts ${_file})
    endif()
  endforeach()
endforeach()

function(_zorvel_page_names_array out files)
  set(text "")
  foreach(file IN LISTS files)
    string(APPEND text "    \"/${file}\",\n")
  endforeach()
  list(LENGTH files count)
  set(${out} "std::array<std::string_view, ${count}>{\n${text}}" PARENT_SCOPE)
endfunction()
_zorvel_page_names_array(_zorvel_files_array "${_zorvel_page_files}")
_zorvel_page_names_array(_zorvel_scripts_array "${_zorvel_page_scripts}")
set(_zorvel_page_names_dir ${CMAKE_CURRENT_BINARY_DIR}/page-names)
file(CONFIGURE OUTPUT ${_zorvel_page_names_dir}/page_asset_names.h CONTENT
"// Generated from the page's page-assets.json; not to be edited.
#pragma once

#include <array>
#include <string_view>

namespace zorvel::desktop::page_asset_names {

// The page itself.
inline constexpr std::string_view kPage = \"/${_zorvel_page}\";
// Every embedded file, in the order of the table.
inline constexpr auto kFiles = ${_zorvel_files_array};
// The scripts whose digests the page's policy carries, in its order.
inline constexpr auto kScripts = ${_zorvel_scripts_array};

}  // namespace zorvel::desktop::page_asset_names
")

if(ZORVEL_BUILD_PAGE)
  find_program(ZORVEL_NPM npm REQUIRED)
  # Built into the build tree so that several build trees never share one
  # output directory.
  set(_zorvel_page_dist ${CMAKE_CURRENT_BINARY_DIR}/page-dist)
  file(GLOB_RECURSE _zorvel_page_sources CONFIGURE_DEPENDS
    ${_zorvel_web_dir}/src/* ${_zorvel_web_dir}/public/*)
  list(FILTER _zorvel_page_sources EXCLUDE REGEX "\\.test\\.[jt]sx?$")
  file(GLOB _zorvel_page_config CONFIGURE_DEPENDS
    ${_zorvel_web_dir}/vite.config.* ${_zorvel_web_dir}/tsconfig*)
  list(TRANSFORM _zorvel_page_files PREPEND ${_zorvel_page_dist}/ OUTPUT_VARIABLE _zorvel_page_outputs)
  add_custom_command(
    OUTPUT ${_zorvel_page_outputs}
    COMMAND ${CMAKE_COMMAND} -DNPM=${ZORVEL_NPM} -DWEB_DIR=${_zorvel_web_dir} -DOUT_DIR=${_zorvel_page_dist}
            -P ${_zorvel_native_dir}/tools/build_page.cmake
    DEPENDS ${_zorvel_page_sources} ${_zorvel_page_config}
            ${_zorvel_web_dir}/index.html ${_zorvel_web_dir}/package.json ${_zorvel_web_dir}/package-lock.json
            ${_zorvel_page_list}
            ${_zorvel_native_dir}/tools/build_page.cmake
    COMMENT "Building the page"
    VERBATIM)
else()
  set(ZORVEL_PAGE_DIST ${_zorvel_web_dir}/dist CACHE PATH "Built page to embed when the page is not built here")
  set(_zorvel_page_dist ${ZORVEL_PAGE_DIST})
  list(TRANSFORM _zorvel_page_files PREPEND ${_zorvel_page_dist}/ OUTPUT_VARIABLE _zorvel_page_outputs)
endif()

set(_zorvel_page_table ${CMAKE_CURRENT_BINARY_DIR}/page_assets_table.cpp)
add_custom_command(
  OUTPUT ${_zorvel_page_table}
  COMMAND zorvel_embed_assets ${_zorvel_page_dist} ${_zorvel_page_table}
  DEPENDS zorvel_embed_assets ${_zorvel_page_outputs}
  COMMENT "Embedding the page's assets"
  VERBATIM)

add_library(zorvel_page_assets STATIC ${_zorvel_page_table})
target_include_directories(zorvel_page_assets PUBLIC ${_zorvel_native_dir}/src ${_zorvel_page_names_dir})
# The lookup beside the table decompresses entries and draws nonces.
target_link_libraries(zorvel_page_assets PUBLIC PkgConfig::BROTLIDEC OpenSSL::Crypto)
# Answers are the shell's asset type once the shell library is built.
if(TARGET zorvel_webshell)
  target_link_libraries(zorvel_page_assets PUBLIC zorvel_webshell)
endif()

# The lookup's tests compress their own fixtures; only the test runner needs
# the encoder, and it is declared after this file is included.
function(_zorvel_page_assets_link_tests)
  if(TARGET zorvel_desktop_tests)
    target_link_libraries(zorvel_desktop_tests PRIVATE PkgConfig::BROTLIENC)
  endif()
endfunction()
cmake_language(DEFER CALL _zorvel_page_assets_link_tests)
