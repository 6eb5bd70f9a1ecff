# cmake -DUI_DIR=... -DDIST_DIR=... -DNPM=... [-DANNOUNCEMENT_HOST=...] -P build_page.cmake
# Installs the page's packages when they are missing or stale, then runs the Vite build.
# Several build folders share one ui/: the lock keeps one from reinstalling its packages while
# another builds.
cmake_minimum_required(VERSION 3.25)
file(LOCK ${UI_DIR}/.npm-install.lock GUARD PROCESS TIMEOUT 600)
set(_stamp ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${_stamp} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${_stamp})
  message(STATUS "Installing the page's packages (npm ci in ui/)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ui/ failed (${_rc}): the page cannot be built. "
                        "Run scripts/install-deps.sh, which installs node, npm and the packages.")
  endif()
endif()
set(ENV{VITE_ANNOUNCEMENT_HOST} "${ANNOUNCEMENT_HOST}")
execute_process(COMMAND ${NPM} run --silent build -- --outDir ${DIST_DIR} --emptyOutDir --logLevel warn
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Building the page in ui/ failed (${_rc})")
endif()
file(LOCK ${UI_DIR}/.npm-install.lock RELEASE)
