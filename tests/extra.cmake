# ---- asset store ------------------------------------------------------------------------------
# The asset store's tests read a table compiled by the same tool from a small fixture directory;
# the compiler's own pieces are tested from its library.
pellum_embed_assets(pellum_test_assets ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/assets pellum_fixture_assets)
foreach(test unit_asset_store_test unit_asset_protocol_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE pellum_test_assets)
  endif()
endforeach()
if(TARGET unit_embed_assets_test)
  target_link_libraries(unit_embed_assets_test PRIVATE pellum_asset_compiler)
endif()

# ---- GTK desktop layer ------------------------------------------------------------------------
# The accelerator conversion is pure text work but lives in the GTK layer's library.
if(TARGET unit_keybinder_accelerator_test)
  target_link_libraries(unit_keybinder_accelerator_test PRIVATE pellum_desktop_gtk)
endif()
# The lifecycle test spawns its second launch and watches it with GLib.
if(TARGET gui_desktop_lifecycle_test)
  target_link_libraries(gui_desktop_lifecycle_test PRIVATE PkgConfig::GTK)
  # GTK's flags (_REENTRANT) make the shared precompiled header unusable for it.
  set_target_properties(gui_desktop_lifecycle_test PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endif()
# ---- end of GTK desktop layer -----------------------------------------------------------------


# ---- shell GUI tests --------------------------------------------------------------------------
# The window test reads the shell's window over its own GDK connection to the display.
if(TARGET gui_shell_window_geometry_port8767_test)
  target_link_libraries(gui_shell_window_geometry_port8767_test PRIVATE PkgConfig::GTK)
  # GTK's flags (_REENTRANT) make the shared precompiled header unusable for it.
  set_target_properties(gui_shell_window_geometry_port8767_test PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endif()
# ---- end of shell GUI tests -------------------------------------------------------------------

# ---- agent supervision ------------------------------------------------------------------------
# The shell-window test runs the real executable and sends window-manager messages with Xlib.
if(TARGET gui_shell_window_port8767_test)
  add_dependencies(gui_shell_window_port8767_test pellum)
  target_link_libraries(gui_shell_window_port8767_test PRIVATE PkgConfig::X11)
endif()
# ---- end of agent supervision -----------------------------------------------------------------

# ---- quick launcher ---------------------------------------------------------------------------
# Checks that the GTK layer can grab every key the shortcut parser accepts.
if(TARGET unit_quick_accelerator_test)
  target_link_libraries(unit_quick_accelerator_test PRIVATE pellum_desktop_gtk)
endif()
# ---- end of quick launcher --------------------------------------------------------------------

# ---- tray menu over D-Bus ---------------------------------------------------------------------
# The tray test serves the status-notifier watcher itself with GDBus and closes the real
# shell's window with Xlib.
if(TARGET gui_tray_menu_port8767_test)
  add_dependencies(gui_tray_menu_port8767_test pellum)
  target_link_libraries(gui_tray_menu_port8767_test PRIVATE PkgConfig::GTK PkgConfig::X11)
  # GTK's flags (_REENTRANT) make the shared precompiled header unusable for it.
  set_target_properties(gui_tray_menu_port8767_test PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endif()
# ---- end of tray menu over D-Bus --------------------------------------------------------------

# ---- notifications ------------------------------------------------------------------------------
# The notification test serves a stalled notification server itself with GDBus.
if(TARGET gui_notification_server_test)
  target_link_libraries(gui_notification_server_test PRIVATE PkgConfig::GTK)
  # GTK's flags (_REENTRANT) make the shared precompiled header unusable for it.
  set_target_properties(gui_notification_server_test PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endif()
# ---- end of notifications -----------------------------------------------------------------------
