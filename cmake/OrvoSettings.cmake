# The publisher's build settings. All are fixed into the executables; nothing is read at run time.
set(ORVO_RELEASE_ORIGIN "" CACHE STRING
    "Release origin: https scheme and host (and optional port), no path, no trailing slash")
set(ORVO_PINNED_KEY "" CACHE STRING
    "Pinned release key: 60 characters of base64 of an Ed25519 SubjectPublicKeyInfo (orvo-release keygen prints it)")

# Windows shows it in the files' properties; the release's own version is the manifest's business.
set(ORVO_EXECUTABLE_VERSION "${PROJECT_VERSION}.0" CACHE STRING
    "File and product version of both executables: four numbers from 0 to 65535, such as 10.9.1.0")

function(orvo_check_release_origin value)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  if(NOT value MATCHES "^https://(${label}(\\.${label})*)(:([0-9]+))?$")
    message(FATAL_ERROR
      "ORVO_RELEASE_ORIGIN must be an https origin without path or trailing slash, "
      "such as https://releases.example.com or https://127.0.0.1:8443; got \"${value}\"")
  endif()
  if(CMAKE_MATCH_5)
    if(CMAKE_MATCH_5 MATCHES "^0" OR CMAKE_MATCH_5 GREATER 65535)
      message(FATAL_ERROR "ORVO_RELEASE_ORIGIN has an invalid port: \"${value}\"")
    endif()
  endif()
endfunction()

function(orvo_check_pinned_key value)
  # The DER header of an Ed25519 SubjectPublicKeyInfo is fixed (RFC 8410), so its base64 is too;
  # 32 key bytes follow, whose canonical base64 ends in a character with two zero low bits and "=".
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 60 OR NOT value MATCHES "^MCowBQYDK2VwAyEA[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR
      "ORVO_PINNED_KEY must be 60 characters of canonical base64 that decode to an Ed25519 "
      "SubjectPublicKeyInfo (as printed by orvo-release keygen); got \"${value}\"")
  endif()
endfunction()

# A version resource holds each number in 16 bits; a leading zero would read differently in the
# resource script (octal) than in the text.
function(orvo_check_executable_version value)
  set(number "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)")
  set(valid FALSE)
  if(value MATCHES "^${number}\\.${number}\\.${number}\\.${number}$")
    set(valid TRUE)
    foreach(part IN ITEMS "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}")
      if(part GREATER 65535)
        set(valid FALSE)
      endif()
    endforeach()
  endif()
  if(NOT valid)
    message(FATAL_ERROR
      "ORVO_EXECUTABLE_VERSION must be four numbers from 0 to 65535 joined by dots, without leading "
      "zeros, such as 10.9.1.0; got \"${value}\"")
  endif()
endfunction()

if(WIN32)
  if(ORVO_RELEASE_ORIGIN STREQUAL "" OR ORVO_PINNED_KEY STREQUAL "")
    message(FATAL_ERROR
      "The Windows build needs -DORVO_RELEASE_ORIGIN=https://host and -DORVO_PINNED_KEY=<60 base64 "
      "characters>; run orvo-release keygen to make a key")
  endif()
endif()
if(NOT ORVO_RELEASE_ORIGIN STREQUAL "")
  orvo_check_release_origin("${ORVO_RELEASE_ORIGIN}")
endif()
if(NOT ORVO_PINNED_KEY STREQUAL "")
  orvo_check_pinned_key("${ORVO_PINNED_KEY}")
endif()
orvo_check_executable_version("${ORVO_EXECUTABLE_VERSION}")
