# Install step for the conf/ samples (run by cmake --install and cpack).
# Each sample of EASYNC_CONF_SAMPLES is installed with mode 0600, as it holds
# passwords, and only where the destination has no file of that name yet: a
# second install keeps an edited conf/app.ini. DESTDIR is honoured.
foreach(name app.ini conf.toml)
  set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/conf/${name}")
  if(EXISTS "${dest}")
    message(STATUS "Keeping: ${dest}")
  else()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/conf" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE FILES "${EASYNC_CONF_SAMPLES}/${name}")
  endif()
endforeach()
