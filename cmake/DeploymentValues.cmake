# Values tied to a deployment. Empty means "not configured": Nubo never contacts a host that is
# not configured, and a secret never appears in the source tree.
set(NUBO_DEFAULT_MQTT_HOST "" CACHE STRING "Default cloud clipboard broker host (no scheme or port)")
set(NUBO_DEFAULT_MQTT_PASSWORD "" CACHE STRING "Default cloud clipboard broker password")
set(NUBO_DEFAULT_AI_KEY "" CACHE STRING "Default AI endpoint key")
set(NUBO_DEFAULT_AI_BASE_URL "" CACHE STRING "Default AI endpoint base URL")
set(NUBO_PROJECT_URL "" CACHE STRING "Project web page sent as HTTP-Referer to AI endpoints (empty: no header)")
set(NUBO_USAGE_HOST "" CACHE STRING "Host that receives the daily usage ping (https)")
set(NUBO_ANNOUNCEMENT_HOST "" CACHE STRING "Host the page reads announcements from")
set(NUBO_UPDATE_HOST "" CACHE STRING "Host the page checks for updates")
set(NUBO_CONTACT_ADDRESS "" CACHE STRING "Contact address shown in the settings")
set(NUBO_TUTORIAL_URL "" CACHE STRING "Tutorial address shown in the settings")
set(NUBO_UPDATE_PUBLIC_KEY "" CACHE STRING "Publisher's Ed25519 public key (hex) that signs installers")

configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/core/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/core/build_config.h @ONLY)
