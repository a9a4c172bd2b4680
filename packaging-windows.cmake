# make package-windows: the zip qusk-kit-windows-VERSION.zip in the Windows build directory,
# with the programs built for Windows so far, README.md, docs/ and the man pages as plain text
# (man -l over the scdoc output, no formatting characters), made by scripts/windows-zip.sh.
find_program(QUSK_ZIP zip)
add_custom_target(
  package_windows
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/windows-zip.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} $<TARGET_FILE:quskdump> $<TARGET_FILE:trvxsize>
  DEPENDS quskdump trvxsize qusk_man
  COMMENT "Making qusk-kit-windows-${PROJECT_VERSION}.zip"
  VERBATIM)
