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
