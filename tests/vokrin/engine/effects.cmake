# Tests of the vocal effects (gate, compressor, chorus, preamp, bit crusher).
zb_add_test(vokrin_effects_tests LABELS engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bitcrusher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/effects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preamp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocalchorus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocalcomp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocalgate_test.cpp
  DEPS vokrin_effects zorbel_core zb_test_support)
