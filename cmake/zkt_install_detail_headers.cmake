# Runs at install time (from zkt_install.cmake): installs every detail/ header that an installed
# header of ZKT_SOURCE_DIR/zkt includes, directly or through another detail header.
file(GLOB_RECURSE public_headers RELATIVE ${ZKT_SOURCE_DIR} ${ZKT_SOURCE_DIR}/zkt/*.hpp)
list(FILTER public_headers EXCLUDE REGEX "/(test|detail)/")
set(pending ${public_headers})
set(needed_headers)
while(pending)
  list(POP_FRONT pending header)
  file(STRINGS ${ZKT_SOURCE_DIR}/${header} detail_includes
    REGEX "^[ \t]*#[ \t]*include[ \t]*<zkt/.*/detail/[^>]*>")
  foreach(line IN LISTS detail_includes)
    string(REGEX REPLACE "^.*<(zkt/[^>]*)>.*$" "\\1" needed "${line}")
    list(FIND needed_headers ${needed} seen)  # no IN_LIST: install scripts run without policies
    if(seen EQUAL -1)
      list(APPEND needed_headers ${needed})
      list(APPEND pending ${needed})
    endif()
  endforeach()
endwhile()
foreach(header IN LISTS needed_headers)
  get_filename_component(folder ${header} DIRECTORY)
  file(INSTALL ${ZKT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_PREFIX}/${ZKT_INCLUDE_DIR}/${folder})
endforeach()
