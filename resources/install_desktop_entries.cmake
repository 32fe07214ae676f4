# Run by `cmake --install`: writes both menu entries with Exec naming the installed program by its
# full path, quoted as the desktop entry format asks when the path holds a space or another
# reserved character, and installs them (recorded in install_manifest.txt).
if(IS_ABSOLUTE "${VELMORA_ENTRY_BINDIR}")
  set(bindir "${VELMORA_ENTRY_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${VELMORA_ENTRY_BINDIR}")
endif()

set(entries "")
foreach(program velmora tanrik)
  set(path "${bindir}/${program}")
  if(path MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    # Inside quotes \ " ` $ take a backslash; the value's own escaping then doubles each backslash.
    string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" path "${path}")
    string(REPLACE "\\" "\\\\" path "${path}")
    set(path "\"${path}\"")
  endif()
  string(REPLACE "%" "%%" path "${path}")
  file(READ "${VELMORA_ENTRY_SOURCE}/${program}/${program}.desktop" entry)
  string(REPLACE "\nExec=${program}" "\nExec=${path}" entry "${entry}")
  file(WRITE "${VELMORA_ENTRY_WORK}/${program}.desktop" "${entry}")
  list(APPEND entries "${VELMORA_ENTRY_WORK}/${program}.desktop")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELMORA_ENTRY_DATADIR}/applications" TYPE FILE
     FILES ${entries})
