# Origins, digests and keys the program leaves to the build. Each is a cache variable, checked here and
# written into the generated header KestruneBuildSettings.h. Tests never rely on these values.

set(KESTRUNE_BUILD_DISPLAY_VERSION "" CACHE STRING
    "Version the application shows and reports; empty means the project version")
set(KESTRUNE_NVM_INSTALL_SCRIPT_URL "https://raw.githubusercontent.com/nvm-sh/nvm/v0.40.5/install.sh" CACHE STRING
    "nvm installer script of the pinned release")
set(KESTRUNE_NVM_INSTALL_SCRIPT_SHA256 "582070e4c44452c1d8d68e16fc786c2216ecba6bc6bf18dc280a03fdba6ed1a9" CACHE STRING
    "SHA-256 of the nvm installer script; a downloaded installer runs only when it matches")
set(KESTRUNE_NVM_NODE_MIRROR "https://npmmirror.com/mirrors/node/" CACHE STRING
    "Node.js release mirror handed to nvm (ends with a slash)")
set(KESTRUNE_NODE_SOURCE_NPMMIRROR "https://npmmirror.com/mirrors/node" CACHE STRING "Node.js download source 1")
set(KESTRUNE_NODE_SOURCE_TENCENT "https://mirrors.cloud.tencent.com/nodejs-release" CACHE STRING "Node.js download source 2")
set(KESTRUNE_NODE_SOURCE_HUAWEI "https://mirrors.huaweicloud.com/nodejs" CACHE STRING "Node.js download source 3")
set(KESTRUNE_NODE_SOURCE_OFFICIAL "https://nodejs.org/dist" CACHE STRING "Node.js project's distribution folder")
set(KESTRUNE_NODE_DOWNLOAD_PAGE_URL "https://nodejs.org/en/download" CACHE STRING "Node.js download page")
set(KESTRUNE_NPM_MIRROR_REGISTRY "https://registry.npmmirror.com" CACHE STRING "Domestic npm registry mirror (origin)")
set(KESTRUNE_NPM_PUBLIC_REGISTRY "" CACHE STRING
    "Public npm registry (origin); empty asks the build machine's npm for its built-in default")
set(KESTRUNE_REMOTE_CONFIG_KEY_ID "orvanta-auto-install" CACHE STRING "Key id of the trusted remote-configuration key")
set(KESTRUNE_REMOTE_CONFIG_KEY_MODULUS "" CACHE STRING
    "Modulus (base64url, no padding) of the trusted remote-configuration key; empty turns remote configuration off")
set(KESTRUNE_REMOTE_CONFIG_KEY_EXPONENT "AQAB" CACHE STRING
    "Public exponent (base64url, no padding) of the trusted remote-configuration key")

# The relay service this build belongs to. The defaults are reserved placeholder names, so a build never
# points at a real service by accident; a release build names its own.
set(KESTRUNE_SITE_HOST "api.zandrel.example" CACHE STRING "Host name of the relay service")
set(KESTRUNE_SITE_DOMAIN "zandrel.example" CACHE STRING "Domain of the relay service (forms the bundle identifier)")
set(KESTRUNE_SITE_ORIGIN "" CACHE STRING "https origin of the relay service; empty means https://<KESTRUNE_SITE_HOST>")
set(KESTRUNE_SITE_MODEL "gpt-5-codex" CACHE STRING "Model that the packaged Codex template selects")
set(KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY "" CACHE STRING
    "Public key (standard Base64 of 32 bytes) that sign-up and log-in seal their risk envelope to; empty: none packaged")
set(KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY_ID "" CACHE STRING
    "Id of KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY, as the relay service names it; set both or neither")

function(_kestrune_check_https name value)
    if(NOT value MATCHES "^https://[^/]" OR value MATCHES "[\"' \t\r\n\\\\]")
        message(FATAL_ERROR "${name} must be an https URL without quotes, blanks or backslashes: '${value}'")
    endif()
endfunction()

function(_kestrune_check_origin name value)
    _kestrune_check_https(${name} "${value}")
    if(NOT value MATCHES "^https://[^/]+$")
        message(FATAL_ERROR "${name} must be an origin without path or trailing slash: '${value}'")
    endif()
endfunction()

# The public registry's origin is never written into the repository: npm knows its own default. Ask it
# with an empty home, empty user and global configuration files and an empty working folder, so nothing
# the build machine configured can leak in.
function(_kestrune_query_npm_registry out_var)
    find_program(KESTRUNE_NPM_EXECUTABLE npm)
    if(NOT KESTRUNE_NPM_EXECUTABLE)
        message(WARNING "npm not found: the public npm registry setting stays empty and the installer skips it")
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    set(work "${CMAKE_BINARY_DIR}/npm-registry-query")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}/home" "${work}/cwd")
    file(WRITE "${work}/userconfig" "")
    file(WRITE "${work}/globalconfig" "")
    execute_process(
        COMMAND env -i "PATH=$ENV{PATH}" "HOME=${work}/home" "${KESTRUNE_NPM_EXECUTABLE}" config get registry
                "--userconfig=${work}/userconfig" "--globalconfig=${work}/globalconfig"
        WORKING_DIRECTORY "${work}/cwd"
        OUTPUT_VARIABLE registry ERROR_VARIABLE error RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 120)
    file(REMOVE_RECURSE "${work}")
    if(NOT result EQUAL 0 OR registry STREQUAL "")
        message(WARNING "npm did not name its default registry (${result}): the public npm registry setting stays empty")
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    string(REGEX REPLACE "/+$" "" registry "${registry}")
    set(${out_var} "${registry}" PARENT_SCOPE)
endfunction()

if(KESTRUNE_NPM_PUBLIC_REGISTRY STREQUAL "")
    if(NOT DEFINED KESTRUNE_NPM_PUBLIC_REGISTRY_DETECTED)
        _kestrune_query_npm_registry(_kestrune_detected)
        set(KESTRUNE_NPM_PUBLIC_REGISTRY_DETECTED "${_kestrune_detected}" CACHE INTERNAL "npm's built-in registry")
    endif()
    set(KESTRUNE_NPM_PUBLIC_REGISTRY_EFFECTIVE "${KESTRUNE_NPM_PUBLIC_REGISTRY_DETECTED}")
else()
    set(KESTRUNE_NPM_PUBLIC_REGISTRY_EFFECTIVE "${KESTRUNE_NPM_PUBLIC_REGISTRY}")
endif()

foreach(name KESTRUNE_NVM_INSTALL_SCRIPT_URL KESTRUNE_NVM_NODE_MIRROR KESTRUNE_NODE_SOURCE_NPMMIRROR
             KESTRUNE_NODE_SOURCE_TENCENT KESTRUNE_NODE_SOURCE_HUAWEI KESTRUNE_NODE_SOURCE_OFFICIAL
             KESTRUNE_NODE_DOWNLOAD_PAGE_URL)
    _kestrune_check_https(${name} "${${name}}")
endforeach()
if(NOT KESTRUNE_NVM_NODE_MIRROR MATCHES "/$")
    message(FATAL_ERROR "KESTRUNE_NVM_NODE_MIRROR must end with a slash")
endif()
foreach(name KESTRUNE_NODE_SOURCE_NPMMIRROR KESTRUNE_NODE_SOURCE_TENCENT KESTRUNE_NODE_SOURCE_HUAWEI
             KESTRUNE_NODE_SOURCE_OFFICIAL)
    if(${name} MATCHES "/$")
        message(FATAL_ERROR "${name} must not end with a slash")
    endif()
endforeach()
_kestrune_check_origin(KESTRUNE_NPM_MIRROR_REGISTRY "${KESTRUNE_NPM_MIRROR_REGISTRY}")
if(NOT KESTRUNE_NPM_PUBLIC_REGISTRY_EFFECTIVE STREQUAL "")
    _kestrune_check_origin(KESTRUNE_NPM_PUBLIC_REGISTRY "${KESTRUNE_NPM_PUBLIC_REGISTRY_EFFECTIVE}")
endif()
if(NOT KESTRUNE_NVM_INSTALL_SCRIPT_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESTRUNE_NVM_INSTALL_SCRIPT_SHA256 must be 64 lower-case hexadecimal characters")
endif()
string(LENGTH "${KESTRUNE_NVM_INSTALL_SCRIPT_SHA256}" _kestrune_digest_length)
if(NOT _kestrune_digest_length EQUAL 64)
    message(FATAL_ERROR "KESTRUNE_NVM_INSTALL_SCRIPT_SHA256 must be 64 lower-case hexadecimal characters")
endif()
if(NOT KESTRUNE_REMOTE_CONFIG_KEY_ID MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "KESTRUNE_REMOTE_CONFIG_KEY_ID must be letters, digits, '.', '_' or '-'")
endif()
foreach(name KESTRUNE_REMOTE_CONFIG_KEY_MODULUS KESTRUNE_REMOTE_CONFIG_KEY_EXPONENT)
    if(NOT ${name} MATCHES "^[A-Za-z0-9_-]*$")
        message(FATAL_ERROR "${name} must be base64url without padding")
    endif()
endforeach()
if(NOT KESTRUNE_BUILD_DISPLAY_VERSION MATCHES "^[A-Za-z0-9.+_ -]*$")
    message(FATAL_ERROR "KESTRUNE_BUILD_DISPLAY_VERSION may hold letters, digits, blanks and . + _ - only")
endif()

set(_kestrune_dns_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
foreach(name KESTRUNE_SITE_HOST KESTRUNE_SITE_DOMAIN)
    if(NOT ${name} MATCHES "^${_kestrune_dns_label}(\\.${_kestrune_dns_label})+$")
        message(FATAL_ERROR "${name} must be a dotted DNS name (letters, digits, '-' and '.'): '${${name}}'")
    endif()
endforeach()
if(KESTRUNE_SITE_ORIGIN STREQUAL "")
    set(KESTRUNE_SITE_ORIGIN_EFFECTIVE "https://${KESTRUNE_SITE_HOST}")
else()
    set(KESTRUNE_SITE_ORIGIN_EFFECTIVE "${KESTRUNE_SITE_ORIGIN}")
endif()
_kestrune_check_origin(KESTRUNE_SITE_ORIGIN "${KESTRUNE_SITE_ORIGIN_EFFECTIVE}")
# The origin decides where passwords go: it must name the very host the build was made for.
if(NOT KESTRUNE_SITE_ORIGIN_EFFECTIVE MATCHES "^https://([^/:@]+)(:[0-9]+)?$" OR
   NOT CMAKE_MATCH_1 STREQUAL KESTRUNE_SITE_HOST)
    message(FATAL_ERROR "KESTRUNE_SITE_ORIGIN must be https://${KESTRUNE_SITE_HOST} (optionally with a port): '${KESTRUNE_SITE_ORIGIN_EFFECTIVE}'")
endif()
if(NOT KESTRUNE_SITE_MODEL MATCHES "^[A-Za-z0-9][A-Za-z0-9._:-]*$")
    message(FATAL_ERROR "KESTRUNE_SITE_MODEL may hold letters, digits, '.', '_', ':' and '-' only: '${KESTRUNE_SITE_MODEL}'")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/KestruneSiteRiskKey.cmake")
kestrune_site_installer_risk_members("${KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY}"
                                     "${KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY_ID}"
                                     KESTRUNE_SITE_INSTALLER_RISK_MEMBERS _kestrune_risk_key_error)
if(_kestrune_risk_key_error)
    message(FATAL_ERROR "${_kestrune_risk_key_error}")
endif()
# Reverse-DNS bundle identifier: the domain's labels backwards, then the product word.
string(REPLACE "." ";" _kestrune_domain_labels "${KESTRUNE_SITE_DOMAIN}")
list(REVERSE _kestrune_domain_labels)
list(APPEND _kestrune_domain_labels "kestrune")
list(JOIN _kestrune_domain_labels "." KESTRUNE_SITE_BUNDLE_IDENTIFIER)

set(KESTRUNE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/KestruneBuildSettings.h.in"
               "${KESTRUNE_GENERATED_DIR}/KestruneBuildSettings.h" @ONLY)
