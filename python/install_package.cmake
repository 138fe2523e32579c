# The Python package into the interpreter's own dist-packages directory under the prefix (lib/python3.X/...
# or lib/python3/...), else into PREFIX/lib/python3/dist-packages; VARNOCK_PYTHON_SITE_DIR, when set, instead.
# Run by make install after python/CMakeLists.txt has set the varnock_python_* variables.
set(site_dir "${varnock_python_site_dir}")
if(NOT site_dir)
  set(site_dir "${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages")
  foreach(entry IN LISTS varnock_python_path)
    if(entry MATCHES "^${CMAKE_INSTALL_PREFIX}/lib/python3[^/]*/dist-packages$")
      set(site_dir "${entry}")
      break()
    endif()
  endforeach()
endif()
file(INSTALL ${varnock_python_files} DESTINATION "${site_dir}/varnock")
list(FIND varnock_python_path "${site_dir}" on_path)
if(on_path GREATER -1)
  message(STATUS "The Python package varnock is in $ENV{DESTDIR}${site_dir}/varnock")
else()
  message(STATUS "The Python package varnock is in $ENV{DESTDIR}${site_dir}/varnock, which ${varnock_python} "
                 "imports with PYTHONPATH=${site_dir}")
endif()
