# Runs at install time (see install.cmake): writes what names the prefix chosen then.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(WRITE "${root}/${PELLUM_TREE_DIR}/.pellum-install" "")
message(STATUS "Installing: ${root}/${PELLUM_TREE_DIR}/.pellum-install")

file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${root}/bin/pellum")
file(CREATE_LINK "../${PELLUM_TREE_DIR}/pellum" "${root}/bin/pellum" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/pellum -> ../${PELLUM_TREE_DIR}/pellum")

# Exec holds the launcher's absolute path, quoted as the desktop entry format wants it: inside
# double quotes, '"', '`', '$' and '\' take a backslash, and every backslash of the result is
# doubled once more by the format's string escaping.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/pellum")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(PELLUM_EXEC "\"${exec}\"")
configure_file("${PELLUM_DESKTOP_TEMPLATE}" "${root}/share/applications/${PELLUM_APP_ID}.desktop" @ONLY)
message(STATUS "Installing: ${root}/share/applications/${PELLUM_APP_ID}.desktop")
