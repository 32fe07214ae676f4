# Installs BUILD_DIR into a fresh PREFIX and checks that every path in EXPECTED ("|"-separated,
# relative to PREFIX) is there, and that the shared-mime-info database built from the installed
# entry maps the song extension, in either letter case, to the song type, and that Velmora is the
# program the refreshed "Open with" cache gives for it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

string(REPLACE "|" ";" expected "${EXPECTED}")
set(missing "")
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    list(APPEND missing ${path})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

foreach(n 16 24 32 48 64 128 256)
  foreach(program velmora tanrik)
    # A PNG's width and height are the big-endian words at offsets 16 and 20.
    file(READ ${PREFIX}/share/icons/hicolor/${n}x${n}/apps/${program}.png header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 32 16 size)
    math(EXPR want "${n}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" want "${want}")
    string(LENGTH "${want}" len)
    while(len LESS 8)
      string(PREPEND want "0")
      math(EXPR len "${len} + 1")
    endwhile()
    if(NOT size STREQUAL "${want}${want}")
      message(FATAL_ERROR "${program}.png in ${n}x${n} is not ${n} by ${n}: ${size}")
    endif()
  endforeach()
endforeach()

if(UPDATE_MIME_DATABASE)
  execute_process(COMMAND ${UPDATE_MIME_DATABASE} ${PREFIX}/share/mime RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "[Ww]arning|[Ee]rror")
    message(FATAL_ERROR "update-mime-database: ${rc} ${err}")
  endif()
  file(READ ${PREFIX}/share/mime/globs2 globs)
  # Globs match either letter case unless flagged "cs", so one unflagged *.cpz covers *.CPZ too.
  if(NOT globs MATCHES ":application/x-velmora-cpz:\\*\\.cpz\n")
    message(FATAL_ERROR "globs2 does not map *.cpz in either case to the song type:\n${globs}")
  endif()
  if(globs MATCHES "velmora-cpz:\\*\\.[Cc][Pp][Pp]")
    message(FATAL_ERROR "the song type claims C++ sources")
  endif()
endif()

# The install refreshed the "Open with" cache: song files go to Velmora.
if(EXISTS ${PREFIX}/share/applications/mimeinfo.cache)
  file(READ ${PREFIX}/share/applications/mimeinfo.cache cache)
  if(NOT cache MATCHES "application/x-velmora-cpz=velmora.desktop;")
    message(FATAL_ERROR "mimeinfo.cache does not send song files to Velmora:\n${cache}")
  endif()
elseif(UPDATE_DESKTOP_DATABASE)
  message(FATAL_ERROR "the install did not refresh share/applications/mimeinfo.cache")
endif()
