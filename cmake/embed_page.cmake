# cmake -DDIST_DIR=... -DOUTPUT=... -P embed_page.cmake
# Writes the asset table of bridge/page_assets.h with every file of the built page.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE _files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT _files)
if(NOT "index.html" IN_LIST _files)
  message(FATAL_ERROR "${DIST_DIR} holds no index.html: the page build did not run")
endif()

# Content type by file extension.
function(content_type ext out)
  set(_t "application/octet-stream")
  if(ext STREQUAL "html")
    set(_t "text/html; charset=utf-8")
  elseif(ext STREQUAL "js" OR ext STREQUAL "mjs")
    set(_t "text/javascript; charset=utf-8")
  elseif(ext STREQUAL "css")
    set(_t "text/css; charset=utf-8")
  elseif(ext STREQUAL "json")
    set(_t "application/json")
  elseif(ext STREQUAL "svg")
    set(_t "image/svg+xml")
  elseif(ext STREQUAL "png")
    set(_t "image/png")
  elseif(ext STREQUAL "jpg" OR ext STREQUAL "jpeg")
    set(_t "image/jpeg")
  elseif(ext STREQUAL "webp")
    set(_t "image/webp")
  elseif(ext STREQUAL "ico")
    set(_t "image/x-icon")
  elseif(ext STREQUAL "woff2")
    set(_t "font/woff2")
  elseif(ext STREQUAL "txt")
    set(_t "text/plain; charset=utf-8")
  endif()
  set(${out} "${_t}" PARENT_SCOPE)
endfunction()

set(_data "")
set(_table "")
set(_i 0)
foreach(_f IN LISTS _files)
  if(_f MATCHES "\\.map$")
    continue()
  endif()
  get_filename_component(_ext ${_f} LAST_EXT)
  string(SUBSTRING "${_ext}" 1 -1 _ext)
  string(TOLOWER "${_ext}" _ext)
  content_type("${_ext}" _type)
  file(READ ${DIST_DIR}/${_f} _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  # Every byte as \xNN: no escape can swallow the character after it.
  string(REGEX REPLACE "(..)" "\\\\x\\1" _escaped "${_hex}")
  string(APPEND _data "constexpr char kFile${_i}[] = \"${_escaped}\";\n")
  string(APPEND _table "    {\"/${_f}\", \"${_type}\", std::string_view(kFile${_i}, ${_size})},\n")
  math(EXPR _i "${_i} + 1")
endforeach()

set(_cpp "// Generated from the built page (ui/) by cmake/embed_page.cmake. Do not edit.
#include <array>

#include \"bridge/page_assets.h\"

namespace nubo {
namespace {

${_data}
constexpr std::array<PageAsset, ${_i}> kAssets{{
${_table}}};

}  // namespace

const PageAsset* find_page_asset(std::string_view path) {
  if (path == \"/\") path = \"/index.html\";
  for (const PageAsset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace nubo
")
file(WRITE ${OUTPUT}.tmp "${_cpp}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
