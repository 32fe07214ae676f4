# Installs BUILD_DIR into a fresh PREFIX and checks that every path in EXPECTED ("|"-separated,
# relative to PREFIX) is there, that the menu entries name the installed programs, that the
# shared-mime-info database built from the installed entry maps the song extension, in either
# letter case, to the song type, and that Velmora is the program the refreshed "Open with" cache
# gives for it; then that the uninstall target's script leaves no file in PREFIX.
file(REMOVE_RECURSE ${PREFIX})
# The install writes BUILD_DIR's install_manifest.txt: keep the user's own (what their uninstall
# removes) and take the test's aside before anything can fail.
set(manifest ${BUILD_DIR}/install_manifest.txt)
set(user_manifest "")
if(EXISTS ${manifest})
  file(READ ${manifest} user_manifest)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${PREFIX}.manifest)
endif()
if(NOT user_manifest STREQUAL "")
  file(WRITE ${manifest} "${user_manifest}")
endif()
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

# PREFIX holds a space, so Exec quotes the path (the desktop entry format's own rule).
foreach(entry "velmora|\"${PREFIX}/bin/velmora\" %f" "tanrik|\"${PREFIX}/bin/tanrik\"")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 want)
  file(STRINGS ${PREFIX}/share/applications/${program}.desktop exec REGEX "^Exec=")
  if(NOT exec STREQUAL "Exec=${want}")
    message(FATAL_ERROR "${program}.desktop: '${exec}', expected 'Exec=${want}'")
  endif()
endforeach()
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${PREFIX}/share/applications/velmora.desktop
                          ${PREFIX}/share/applications/tanrik.desktop
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "error|warning|hint")
    message(FATAL_ERROR "the installed menu entries do not validate: ${out}")
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PREFIX}.manifest -P ${UNINSTALL_SCRIPT}
                RESULT_VARIABLE rc OUTPUT_QUIET)
file(GLOB_RECURSE left ${PREFIX}/*)
if(NOT rc EQUAL 0 OR left)
  message(FATAL_ERROR "the uninstall (${rc}) left: ${left}")
endif()
if(EXISTS ${PREFIX}/share/velmora)
  message(FATAL_ERROR "the uninstall left the songs' folder")
endif()
