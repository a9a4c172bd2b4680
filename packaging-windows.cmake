# make package-windows: the zip qusk-kit-windows-VERSION.zip in the Windows build directory,
# with the programs built for Windows so far, README.md, docs/ and the programs' man pages as
# plain text (scripts/windows-zip.sh); then its contents are checked
# (tests/install/windows_zip_check.sh).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUSK_WINDOWS_MACHINE "x86-64")
else()
  set(QUSK_WINDOWS_MACHINE "Intel 80386")
endif()
set(QUSK_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/qusk-kit-windows-${PROJECT_VERSION}.zip)
add_custom_target(
  package_windows
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/windows-zip.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} $<TARGET_FILE:quskdump> $<TARGET_FILE:trvxsize>
          $<TARGET_FILE:quskls>
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/windows_zip_check.sh ${QUSK_WINDOWS_ZIP}
          ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${QUSK_WINDOWS_MACHINE} quskdump trvxsize quskls
  DEPENDS quskdump trvxsize quskls qusk_man
  COMMENT "Making and checking qusk-kit-windows-${PROJECT_VERSION}.zip"
  VERBATIM)
