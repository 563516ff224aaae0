# The installer-risk key of the relay service: the public key (standard Base64 of exactly 32 bytes) that sign-up
# and log-in envelopes are sealed to, and its id. Usable in script mode (cmake -P) as well, which is how its
# test calls it.
#
# kestrune_site_installer_risk_members(KEY ID OUT_MEMBERS OUT_ERROR)
#   OUT_MEMBERS: the two site.json members, each on its own line indented by two blanks and ending with ",\n",
#                or empty when both KEY and ID are empty.
#   OUT_ERROR:   empty when the pair is usable, else why not (nothing is written then).
function(kestrune_site_installer_risk_members key id out_members out_error)
    set(${out_members} "" PARENT_SCOPE)
    set(${out_error} "" PARENT_SCOPE)
    if(key STREQUAL "" AND id STREQUAL "")
        return()
    endif()
    if(key STREQUAL "" OR id STREQUAL "")
        set(${out_error}
            "KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY and KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY_ID must be set together"
            PARENT_SCOPE)
        return()
    endif()
    # 32 bytes are 43 Base64 characters, the last carrying only 2 bits, plus an optional "=".
    string(REPEAT "[A-Za-z0-9+/]" 42 body)
    if(NOT key MATCHES "^${body}[AEIMQUYcgkosw048]=?$")
        set(${out_error} "KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY must be the standard Base64 of exactly 32 bytes: '${key}'"
            PARENT_SCOPE)
        return()
    endif()
    # The id goes into the JSON text as it stands, so nothing in it may need escaping.
    string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 controls)
    if(id MATCHES "[\"\\\\ ${controls}]")
        set(${out_error}
            "KESTRUNE_SITE_INSTALLER_RISK_PUBLIC_KEY_ID must hold no quote, backslash, blank or control character: '${id}'"
            PARENT_SCOPE)
        return()
    endif()
    set(${out_members}
        "  \"installer_risk_public_key_base64\": \"${key}\",\n  \"installer_risk_public_key_id\": \"${id}\",\n"
        PARENT_SCOPE)
endfunction()
