# Run by `cmake --install`: writes the desktop entry with the installed
# program's full path in Exec=, since the prefix is only known now. Set
# before: SKRIVO_BINDIR, SKRIVO_DATADIR (relative to the prefix, or
# absolute), SKRIVO_DESKTOP_IN (the template), SKRIVO_STAGING (a folder of
# the build).
foreach(kind BINDIR DATADIR)
  if(IS_ABSOLUTE "${SKRIVO_${kind}}")
    set(dir_${kind} "${SKRIVO_${kind}}")
  else()
    set(dir_${kind} "${CMAKE_INSTALL_PREFIX}/${SKRIVO_${kind}}")
  endif()
endforeach()

set(exec "${dir_BINDIR}/skrivo")
if(exec MATCHES "[\t\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name ${exec}: it holds a tab or a line break")
endif()
# A path with anything but plain characters goes in double quotes, with
# the four characters that are special there escaped ...
if(NOT exec MATCHES "^[A-Za-z0-9/._+,@:-]+$")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
# ... then the escapes of a string value, and the field codes' own.
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")

configure_file("${SKRIVO_DESKTOP_IN}" "${SKRIVO_STAGING}/skrivo.desktop" @ONLY)
file(INSTALL DESTINATION "${dir_DATADIR}/applications" TYPE FILE FILES "${SKRIVO_STAGING}/skrivo.desktop")
