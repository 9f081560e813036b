# The peak-locked phase vocoder of the pitch engines "Vokrin3" and "Vokrin2".
zb_add_library(vokrin_laroche
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/laroche.cpp
  PUBLIC_DEPS zorbel_fft zorbel_dsp zorbel_core)
