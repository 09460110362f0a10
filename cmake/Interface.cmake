# The control interface, its GUIDs and the type library, generated from the IDL with widl. The
# header and GUID file are the public interface for host programs (build/<preset>/include).
set(QTZ_IDL ${CMAKE_SOURCE_DIR}/module/QTZUsMsk.idl)
set(QTZ_INCLUDE_OUT ${CMAKE_BINARY_DIR}/include)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QTZ_WIDL_LIBS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(QTZ_WIDL_LIBS /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()
set(QTZ_WIDL_FLAGS -I/usr/include/wine/wine/windows -L${QTZ_WIDL_LIBS})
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
