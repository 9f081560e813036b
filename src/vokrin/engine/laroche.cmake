# The peak-locked phase vocoder of the pitch engines "Vokrin3" and "Vokrin2".
zb_add_library(vokrin_laroche
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/laroche.cpp ${CMAKE_CURRENT_LIST_DIR}/laroche_avx2.cpp
  PUBLIC_DEPS zorbel_fft zorbel_dsp zorbel_core)
if(WIN32)
  # GCC for Windows cannot align the stack to 32 bytes for spilled AVX registers; the assembler
  # then encodes those spills without an alignment requirement.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/laroche_avx2.cpp PROPERTIES
                              COMPILE_OPTIONS "-Wa,-muse-unaligned-vector-move")
endif()
