# The Windows VST3 deliverable: Vokrin.vst3/Contents/x86_64-win/Vokrin.vst3, a DLL that exports
# only the module entries of cmake/exports/vst3.def and imports only system DLLs (the C++ runtime,
# libgcc and winpthread are linked in). Copied to dist/windows after each link. It takes the
# plug-in's editor (vokrin_editor) once the tree has it, and the editor link without an editor
# until then.
target_sources(zorbel_vst3 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/view_win32.cpp)

set(ZB_VST3_WIN_BUNDLE ${CMAKE_BINARY_DIR}/Vokrin.vst3)
zb_add_plugin(vokrin_vst3
  OUTPUT_NAME Vokrin
  SUFFIX .vst3
  OUTPUT_DIR ${ZB_VST3_WIN_BUNDLE}/Contents/x86_64-win
  EXPORT_MAP ${PROJECT_SOURCE_DIR}/cmake/exports/vst3.def
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_win32.cpp
  DEPS zorbel_vst3 vokrin_engine $<IF:$<TARGET_EXISTS:vokrin_editor>,vokrin_editor,vokrin_noeditor>)
zb_copy_bundle_to_dist(vokrin_vst3 ${ZB_VST3_WIN_BUNDLE} ${PROJECT_SOURCE_DIR}/dist/windows/Vokrin.vst3)
