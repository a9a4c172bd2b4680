# make package-windows: the zip qusk-kit-windows-VERSION.zip in the Windows build directory,
# with the programs built for Windows, README.md, docs/ and the programs' man pages as plain
# text (scripts/windows-zip.sh); then its contents are checked
# (tests/install/windows_zip_check.sh).
#
# The programs of the zip, in one place: each is a target of the Windows build with a man page
# man/NAME.1.scd.
set(QUSK_WINDOWS_PROGRAMS qusk quskdump trvxsize quskls qusklab)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUSK_WINDOWS_MACHINE "x86-64")
else()
  set(QUSK_WINDOWS_MACHINE "Intel 80386")
endif()
set(QUSK_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/qusk-kit-windows-${PROJECT_VERSION}.zip)
set(QUSK_WINDOWS_EXES "")
foreach(program IN LISTS QUSK_WINDOWS_PROGRAMS)
  list(APPEND QUSK_WINDOWS_EXES $<TARGET_FILE:${program}>)
endforeach()
add_custom_target(
  package_windows
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/windows-zip.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${QUSK_WINDOWS_EXES}
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/windows_zip_check.sh ${QUSK_WINDOWS_ZIP}
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${QUSK_WINDOWS_MACHINE}
          ${QUSK_WINDOWS_PROGRAMS}
  DEPENDS ${QUSK_WINDOWS_PROGRAMS} qusk_man
  COMMENT "Making and checking qusk-kit-windows-${PROJECT_VERSION}.zip"
  VERBATIM)
