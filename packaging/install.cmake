# The install tree under a prefix (cmake --install build --prefix PREFIX, or scripts/package):
#
#   PREFIX/lib/pellum/               the tree that self-update replaces whole
#     pellum                         the shell
#     sidecar/vardin-agentd          the agent daemon, first of the shell's launch candidates
#     web-extensions/                the page channel's module, loaded into the web processes
#     .pellum-install                marks the directory as a tree an update may replace
#   PREFIX/bin/pellum                launcher: a link to lib/pellum/pellum
#   PREFIX/share/applications/app.vardin.desktop.desktop
#   PREFIX/share/icons/hicolor/{32x32,128x128,256x256}/apps/app.vardin.desktop.png
#
# Only lib/pellum/ travels in update packages; the launcher, desktop entry and icons stay as
# installed.
set(PELLUM_TREE_DIR lib/pellum)
set(PELLUM_APP_ID app.vardin.desktop)

install(TARGETS pellum RUNTIME DESTINATION ${PELLUM_TREE_DIR})
if(TARGET vardin-agentd)
  install(TARGETS vardin-agentd RUNTIME DESTINATION ${PELLUM_TREE_DIR}/sidecar)
endif()
# The shell looks for it in web-extensions/ beside its executable; without it no page call passes.
install(TARGETS pellum_page_channel LIBRARY DESTINATION ${PELLUM_TREE_DIR}/web-extensions)

# The packaging settings' icons by their pixel size (the @2x one is 256 pixels wide).
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME ${PELLUM_APP_ID}.png)
endforeach()

# The marker, the launcher and the desktop entry depend on the prefix chosen at install time.
install(CODE "
  set(PELLUM_TREE_DIR \"${PELLUM_TREE_DIR}\")
  set(PELLUM_APP_ID \"${PELLUM_APP_ID}\")
  set(PELLUM_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/app.vardin.desktop.desktop.in\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_prefix_files.cmake\")
")
