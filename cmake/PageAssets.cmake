# Builds the ui/ page with Vite and compiles its files into the binary as the asset table of
# bridge/page_assets.h. Included by src/bridge/CMakeLists.txt; sets NUBO_PAGE_ASSETS_SOURCE.
find_program(NUBO_NPM npm)
find_program(NUBO_NODE node)
if(NOT NUBO_NPM OR NOT NUBO_NODE)
  message(FATAL_ERROR "The page in ui/ needs node and npm to build: run scripts/install-deps.sh")
endif()

set(_ui_dir ${PROJECT_SOURCE_DIR}/ui)
set(_dist ${CMAKE_BINARY_DIR}/ui_dist)
set(_out ${CMAKE_BINARY_DIR}/generated/bridge/page_assets.cpp)

file(GLOB_RECURSE _ui_inputs CONFIGURE_DEPENDS
  ${_ui_dir}/src/*
  ${_ui_dir}/public/*)
list(APPEND _ui_inputs ${_ui_dir}/index.html ${_ui_dir}/package.json ${_ui_dir}/package-lock.json
                       ${_ui_dir}/vite.config.ts ${_ui_dir}/tsconfig.json)

# Build values the page reads; a change rebuilds it.
set(_ui_env ${CMAKE_BINARY_DIR}/generated/bridge/page_env.txt)
file(CONFIGURE OUTPUT ${_ui_env} CONTENT "VITE_ANNOUNCEMENT_HOST=${NUBO_ANNOUNCEMENT_HOST}\n")

# NUBO_PAGE_DIST: a page already built from these same sources (another build folder's
# ui_dist); it is embedded as it stands instead of being built again.
set(NUBO_PAGE_DIST "" CACHE PATH "A built page to embed instead of building ui/ again")
if(NUBO_PAGE_DIST)
  if(NOT EXISTS ${NUBO_PAGE_DIST}/index.html)
    message(FATAL_ERROR "NUBO_PAGE_DIST=${NUBO_PAGE_DIST} holds no built page (index.html)")
  endif()
  file(GLOB_RECURSE _dist_files CONFIGURE_DEPENDS ${NUBO_PAGE_DIST}/*)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${NUBO_PAGE_DIST} -DOUTPUT=${_out}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_page.cmake
    DEPENDS ${_dist_files} ${PROJECT_SOURCE_DIR}/cmake/embed_page.cmake
    COMMENT "Embedding the page built in ${NUBO_PAGE_DIST}"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${_ui_dir} -DDIST_DIR=${_dist} -DNPM=${NUBO_NPM}
            -DANNOUNCEMENT_HOST=${NUBO_ANNOUNCEMENT_HOST} -P ${PROJECT_SOURCE_DIR}/cmake/build_page.cmake
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${_dist} -DOUTPUT=${_out}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_page.cmake
    DEPENDS ${_ui_inputs} ${_ui_env} ${PROJECT_SOURCE_DIR}/cmake/build_page.cmake
            ${PROJECT_SOURCE_DIR}/cmake/embed_page.cmake
    COMMENT "Building the page (ui/) and embedding it"
    VERBATIM)
endif()

set(NUBO_PAGE_ASSETS_SOURCE ${_out})
