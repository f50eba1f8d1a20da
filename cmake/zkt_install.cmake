include(CMakePackageConfigHelpers)

install(TARGETS zkt EXPORT zktTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CLP provider joins the export when it was built; the package config then
# recreates its pkg-config dependency for consumers.
if(TARGET zkt_clp)
  set(ZKT_EXPORTS_CLP ON)
  install(TARGETS zkt_clp EXPORT zktTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(ZKT_EXPORTS_CLP OFF)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/zkt/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zkt
  FILES_MATCHING PATTERN "*.hpp"
  PATTERN "test" EXCLUDE
  PATTERN "detail" EXCLUDE)

# Headers in detail/ folders are the library's own. One is installed only when an installed
# header includes it, directly or through another such detail header.
file(GLOB_RECURSE zkt_public_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/zkt/*.hpp)
list(FILTER zkt_public_headers EXCLUDE REGEX "/(test|detail)/")
set(zkt_pending_headers ${zkt_public_headers})
set(zkt_needed_detail_headers)
while(zkt_pending_headers)
  list(POP_FRONT zkt_pending_headers header)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} detail_includes
    REGEX "^[ \t]*#[ \t]*include[ \t]*<zkt/.*/detail/[^>]*>")
  foreach(line IN LISTS detail_includes)
    string(REGEX REPLACE "^.*<(zkt/[^>]*)>.*$" "\\1" needed "${line}")
    if(NOT needed IN_LIST zkt_needed_detail_headers)
      list(APPEND zkt_needed_detail_headers ${needed})
      list(APPEND zkt_pending_headers ${needed})
    endif()
  endforeach()
endwhile()
foreach(header IN LISTS zkt_needed_detail_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
endforeach()

install(EXPORT zktTargets
  NAMESPACE zkt::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zkt)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zktConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zktConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zkt)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zktConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zktConfig.cmake ${PROJECT_BINARY_DIR}/zktConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zkt)
