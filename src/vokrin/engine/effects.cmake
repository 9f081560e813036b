# Vocal effects of the voice chain: gate, compressor, chorus, preamp emulation and bit crusher.
zb_add_library(vokrin_effects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bitcrusher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preamp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocalchorus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocalcomp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocalgate.cpp
  PUBLIC_DEPS zorbel_dsp zorbel_core)
