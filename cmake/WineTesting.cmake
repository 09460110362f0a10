# Test programs of the Windows presets run under Wine, in a prefix of their own inside the build tree.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QTZ_WINE_ARCH win64)
else()
  set(QTZ_WINE_ARCH win32)
endif()
set(QTZ_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QTZ_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QTZ_WINE_PREFIX} ${QTZ_WINE_ARCH})
set(CMAKE_CROSSCOMPILING_EMULATOR ${QTZ_WINE_RUN})
