# ---- GTK desktop layer ------------------------------------------------------------------------
# The accelerator conversion is pure text work but lives in the GTK layer's library.
if(TARGET unit_keybinder_accelerator_test)
  target_link_libraries(unit_keybinder_accelerator_test PRIVATE pellum_desktop_gtk)
endif()
# ---- end of GTK desktop layer -----------------------------------------------------------------
