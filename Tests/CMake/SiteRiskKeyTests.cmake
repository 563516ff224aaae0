# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P SiteRiskKeyTests.cmake
# The installer-risk key settings: which pairs configure accepts, and the site.json they produce.
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/KestruneSiteRiskKey.cmake")

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(SEND_ERROR "${what}:\n  expected '${expected}'\n  actual   '${actual}'")
    endif()
endfunction()

# 32 bytes 0x00..0x1f, in standard Base64.
set(good_key "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")
set(good_id "relay-2026.1")

# Accepted pairs: both set, also without the padding; both empty writes nothing.
kestrune_site_installer_risk_members("${good_key}" "${good_id}" members error)
expect_equal("good pair: error" "${error}" "")
expect_equal("good pair: members" "${members}"
    "  \"installer_risk_public_key_base64\": \"${good_key}\",\n  \"installer_risk_public_key_id\": \"${good_id}\",\n")
kestrune_site_installer_risk_members("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8" "k" members error)
expect_equal("unpadded key: error" "${error}" "")
kestrune_site_installer_risk_members("" "" members error)
expect_equal("neither: error" "${error}" "")
expect_equal("neither: members" "${members}" "")

# Refused: every case names the setting and writes nothing.
set(refused
    "bad key: 31 bytes|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==|k|PUBLIC_KEY must be"
    "bad key: stray bits in the last character|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=|k|PUBLIC_KEY must be"
    "bad key: base64url alphabet|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_|k|PUBLIC_KEY must be"
    "bad key: a quote|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\"h8=|k|PUBLIC_KEY must be"
    "key without id|${good_key}||must be set together"
    "id without key||k|must be set together"
    "id with a blank|${good_key}|my key|PUBLIC_KEY_ID must hold"
    "id with a quote|${good_key}|a\"b|PUBLIC_KEY_ID must hold"
    "id with a backslash|${good_key}|a\\b|PUBLIC_KEY_ID must hold"
    "id with a tab|${good_key}|a\tb|PUBLIC_KEY_ID must hold")
foreach(row IN LISTS refused)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 key)
    list(GET fields 2 id)
    list(GET fields 3 reason)
    kestrune_site_installer_risk_members("${key}" "${id}" members error)
    string(FIND "${error}" "${reason}" at)
    if(at EQUAL -1)
        message(SEND_ERROR "${name}: expected an error containing '${reason}', got '${error}'")
    endif()
    expect_equal("${name}: members" "${members}" "")
endforeach()

# The packaged site.json carries both members beside everything else and stays valid JSON.
set(KESTRUNE_SITE_HOST "api.relay.example")
set(KESTRUNE_SITE_BUNDLE_IDENTIFIER "example.relay.kestrune")
set(KESTRUNE_SITE_ORIGIN_EFFECTIVE "https://api.relay.example")
foreach(pair "with;${good_key};${good_id}" "without;;")
    list(GET pair 0 name)
    list(GET pair 1 key)
    list(GET pair 2 id)
    kestrune_site_installer_risk_members("${key}" "${id}" KESTRUNE_SITE_INSTALLER_RISK_MEMBERS error)
    configure_file("${SOURCE_DIR}/Resources/site/site.json.in" "${WORK_DIR}/${name}/site.json" @ONLY)
    file(READ "${WORK_DIR}/${name}/site.json" json)
    string(JSON origin ERROR_VARIABLE json_error GET "${json}" api_origin)
    expect_equal("site.json ${name} the key: JSON error" "${json_error}" "NOTFOUND")
    expect_equal("site.json ${name} the key: api_origin" "${origin}" "https://api.relay.example")
    string(JSON urls LENGTH "${json}" remote_config_urls)
    expect_equal("site.json ${name} the key: remote_config_urls" "${urls}" "0")
    # A member that is not there reads back as "<member>-NOTFOUND".
    string(JSON read_key ERROR_VARIABLE key_error GET "${json}" installer_risk_public_key_base64)
    string(JSON read_id ERROR_VARIABLE id_error GET "${json}" installer_risk_public_key_id)
    if(name STREQUAL "with")
        expect_equal("site.json with the key: key" "${read_key}" "${good_key}")
        expect_equal("site.json with the key: id" "${read_id}" "${good_id}")
    else()
        expect_equal("site.json without the key: key absent" "${read_key}" "installer_risk_public_key_base64-NOTFOUND")
        expect_equal("site.json without the key: id absent" "${read_id}" "installer_risk_public_key_id-NOTFOUND")
    endif()
endforeach()
