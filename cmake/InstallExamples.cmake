# Installs the nightly-run examples naming the program where this install
# put it: ExecStart= of the unit and the cron line's PATH take the install's
# own bin directory (run at install time, when the prefix of
# "cmake --install --prefix" and DESTDIR are known).
set(bindir "${CMAKE_INSTALL_PREFIX}/${QUORVANE_BINDIR}")
set(to "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUORVANE_DOCDIR}/examples")
file(MAKE_DIRECTORY "${to}")
file(READ "${QUORVANE_SOURCE_DIR}/examples/quorvane.service" unit)
string(REPLACE "ExecStart=/usr/bin/quorvane " "ExecStart=${bindir}/quorvane " unit "${unit}")
file(WRITE "${to}/quorvane.service" "${unit}")
file(READ "${QUORVANE_SOURCE_DIR}/examples/quorvane.cron" cron)
if(NOT bindir STREQUAL "/usr/bin")
  string(REPLACE "PATH=/usr/bin:/bin" "PATH=${bindir}:/usr/bin:/bin" cron "${cron}")
endif()
file(WRITE "${to}/quorvane.cron" "${cron}")
message(STATUS "Installing: ${to}/quorvane.service and quorvane.cron (the program in ${bindir})")
