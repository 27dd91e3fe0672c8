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
