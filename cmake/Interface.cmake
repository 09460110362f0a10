# The control interface, its GUIDs and the type library, generated from the IDL with widl. The
# header and GUID file are the public interface for host programs (build/<preset>/include).
set(QTZ_IDL ${CMAKE_SOURCE_DIR}/module/QTZUsMsk.idl)
set(QTZ_INCLUDE_OUT ${CMAKE_BINARY_DIR}/include)
# widl needs the platform's IDL files (from libwine-dev) and, for the type library, stdole2.tlb
# of the target's bitness (from Wine); both are looked up once and cached.
find_path(QTZ_WINE_IDL_DIR NAMES strmif.idl oaidl.idl
  PATHS /usr/include/wine/wine/windows /usr/include/wine/windows /usr/local/include/wine/wine/windows
  DOC "Wine's platform IDL files, for widl"
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QTZ_WINE_TLB_HINTS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
    /usr/lib64/wine/x86_64-windows)
else()
  set(QTZ_WINE_TLB_HINTS /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows
    /usr/lib32/wine/i386-windows)
endif()
find_path(QTZ_WINE_TLB_DIR NAMES stdole2.tlb PATHS ${QTZ_WINE_TLB_HINTS}
  DOC "Wine's stdole2.tlb of the target's bitness, for widl"
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QTZ_WIDL_FLAGS -I${QTZ_WINE_IDL_DIR} -L${QTZ_WINE_TLB_DIR})
set(QTZ_TYPELIB ${CMAKE_BINARY_DIR}/typelib/QTZUsMsk.tlb)

add_custom_command(
  OUTPUT ${QTZ_INCLUDE_OUT}/QTZUsMsk.h ${QTZ_INCLUDE_OUT}/QTZUsMsk_i.c ${QTZ_TYPELIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QTZ_INCLUDE_OUT} ${CMAKE_BINARY_DIR}/typelib
  COMMAND ${QTZ_WIDL} ${QTZ_WIDL_FLAGS} -h -o ${QTZ_INCLUDE_OUT}/QTZUsMsk.h ${QTZ_IDL}
  COMMAND ${QTZ_WIDL} ${QTZ_WIDL_FLAGS} -u -o ${QTZ_INCLUDE_OUT}/QTZUsMsk_i.c ${QTZ_IDL}
  COMMAND ${QTZ_WIDL} ${QTZ_WIDL_FLAGS} -t -o ${QTZ_TYPELIB} ${QTZ_IDL}
  DEPENDS ${QTZ_IDL}
  COMMENT "Generating the control interface from QTZUsMsk.idl"
  VERBATIM)

add_library(qtz_interface STATIC ${QTZ_INCLUDE_OUT}/QTZUsMsk_i.c)
target_include_directories(qtz_interface PUBLIC ${QTZ_INCLUDE_OUT})
add_custom_target(qtz_typelib DEPENDS ${QTZ_TYPELIB})
