# orvo_check_info_page_url(URL): stops the configure when a launcher built with URL as its info
# page address would never fetch it. The component drops one leading "http://" or "https://" (any
# letter case), takes the text before the first "/" as the host, and connects only to a host of
# letters, digits, ".", "-" and "_", on port 80 or 443 (webupdate::SplitURL,
# platform::IsValidHostName).
#
# Also runs as a script, for the tests: cmake -DORVO_INFO_PAGE_URL=URL -P cmake/InfoPageUrl.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(orvo_check_info_page_url url)
  set(rest "${url}")
  set(problem "")
  string(TOLOWER "${rest}" lower)
  if(lower MATCHES "^http://")
    string(SUBSTRING "${rest}" 7 -1 rest)
  elseif(lower MATCHES "^https://")
    string(SUBSTRING "${rest}" 8 -1 rest)
  endif()
  string(FIND "${rest}" "/" slash)
  if(slash EQUAL -1)
    set(problem "there is no \"/\" after the host")
  else()
    string(SUBSTRING "${rest}" 0 ${slash} host)
    if(NOT host MATCHES "^[A-Za-z0-9._-]+$")
      string(CONCAT problem "the host \"${host}\" is not a plain host name (letters, digits, "
                            "\".\", \"-\" and \"_\" only: no port, no user, no other scheme)")
    endif()
  endif()
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "ORVO_INFO_PAGE_URL \"${url}\" is an address the launcher refuses: "
                        "${problem}. It fetches its info page only from http://HOST/PATH on "
                        "port 80 or https://HOST/PATH on port 443, for example "
                        "http://updates.example.com/Orvo/metatags.tags")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvo_check_info_page_url("${ORVO_INFO_PAGE_URL}")
endif()
