# The product's built-in constants: the realtime database, the identity service key, the built-in
# service account and the OAuth client. A release build sets real values with -D; the placeholders
# below build and test against the local cloud but cannot reach the real services.
#
# Values are judged by shape, not length: the database URL is https and ends in "/", the OAuth client
# ID is a Google one, nothing is empty, and nothing holds a character that cannot travel inside a C
# string literal on the compiler's command line (" \ and control characters).

set(KELVO_PLACEHOLDER_FIREBASE_DATABASE_URL "https://kelvo-restore-0000000-rtdb.firebaseio.com/")
set(KELVO_PLACEHOLDER_FIREBASE_API_KEY "AIzaSyPLACEHOLDER0000000000000000000000")
set(KELVO_PLACEHOLDER_SERVICE_LOGIN "svc01@kelvo.test")
set(KELVO_PLACEHOLDER_SERVICE_PASSWORD "Kelvo0Service00")
set(KELVO_PLACEHOLDER_OAUTH_CLIENT_ID "000000000000-placeholderplaceholderplaceholde.apps.googleusercontent.com")
set(KELVO_PLACEHOLDER_OAUTH_CLIENT_SECRET "GOCSPX-placeholder-placeholder-0000")
set(KELVO_BUILT_IN_CONSTANTS FIREBASE_DATABASE_URL FIREBASE_API_KEY SERVICE_LOGIN SERVICE_PASSWORD OAUTH_CLIENT_ID
                             OAUTH_CLIENT_SECRET)

# Problems (one text each) with the KELVO_<name> variables of the caller into ProblemsVar; the names
# still holding their placeholder into PlaceholdersVar.
function(kelvo_judge_built_in_constants ProblemsVar PlaceholdersVar)
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 _controls)
  set(_problems "")
  set(_placeholders "")
  foreach(_name IN LISTS KELVO_BUILT_IN_CONSTANTS)
    set(_value "${KELVO_${_name}}")
    if(_value STREQUAL "")
      list(APPEND _problems "KELVO_${_name} is empty")
      continue()
    endif()
    string(REGEX MATCH "[\"\\\\${_controls}]" _bad "${_value}")
    if(NOT _bad STREQUAL "")
      list(APPEND _problems "KELVO_${_name} holds a quote, a backslash or a control character")
    endif()
    if(_value STREQUAL "${KELVO_PLACEHOLDER_${_name}}")
      list(APPEND _placeholders "KELVO_${_name}")
    endif()
  endforeach()
  if(NOT KELVO_FIREBASE_DATABASE_URL MATCHES "^https://[^/]+/(.*/)?$")
    list(APPEND _problems "KELVO_FIREBASE_DATABASE_URL must be an https address ending in \"/\"")
  endif()
  if(NOT KELVO_OAUTH_CLIENT_ID MATCHES "^[^.].*\\.apps\\.googleusercontent\\.com$")
    list(APPEND _problems "KELVO_OAUTH_CLIENT_ID must end in \".apps.googleusercontent.com\"")
  endif()
  set(${ProblemsVar} "${_problems}" PARENT_SCOPE)
  set(${PlaceholdersVar} "${_placeholders}" PARENT_SCOPE)
endfunction()
