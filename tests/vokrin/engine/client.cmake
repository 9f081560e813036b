# vokrin_engine_tests: the plug-in client (description, presets, bank, processing entry points).
file(GLOB VOKRIN_ENGINE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/main*_test.cpp)
zb_add_test(vokrin_engine_tests LABELS engine
            SOURCES ${VOKRIN_ENGINE_TEST_SOURCES} ${PROJECT_SOURCE_DIR}/src/vokrin/engine/factorypresets.cpp
            DEPS vokrin_engine vokrin_noeditor zorbel_client zorbel_core zb_test_support)
if(TARGET vokrin_engine_tests)
  # VokrinClient's base has no type information in the RTTI-free libraries.
  target_compile_options(vokrin_engine_tests PRIVATE -fno-rtti)
  target_compile_definitions(vokrin_engine_tests PRIVATE
                             VOKRIN_FACTORY_BANK_FILE="${CMAKE_BINARY_DIR}/src/vokrin/engine/factorybank.fxb")
endif()
