# Installing the component: the libraries with their SONAMEs, the public
# headers, a pkg-config file and a CMake package, into any prefix. Installed
# files hold no path of the build tree: the libraries find each other through
# an RPATH relative to themselves, the package files through their own place.
#
# Distributions' usual switches are honoured: CMAKE_INSTALL_PREFIX and the
# GNUInstallDirs folders (CMAKE_INSTALL_LIBDIR ...), BUILD_TESTING=OFF (no
# tests), CMAKE_SKIP_INSTALL_RPATH, DESTDIR and `cmake --install --prefix`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(EML_INSTALL "Generate the install rules" ON)
option(BUILD_SHARED_LIBS "Shared libraries (OFF: the C interface as a static archive too)" ON)
option(EML_STATIC_LIBRARY "Also build and install libzepoemail.a, the C interface for static linking" OFF)
if(NOT BUILD_SHARED_LIBS)
  # The module and the runtime stay shared: the runtime loads the module at
  # run time, and a host and the module must share one runtime.
  message(STATUS "BUILD_SHARED_LIBS=OFF: libzepoemail.a is built; the component module "
                 "and the object runtime stay shared libraries")
  set(EML_STATIC_LIBRARY ON)
endif()
if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
  set(EML_TESTS OFF)
endif()

# The versions stated in the public header: the library's, which must be the
# project's, and the C interface's binary version, which is the SONAME.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/zepo_email.h eml_version_lines
     REGEX "^#define EML_(ABI_VERSION|VERSION_MAJOR|VERSION_MINOR|VERSION_PATCH) [0-9]+$")
foreach(line ${eml_version_lines})
  string(REGEX REPLACE "^#define (EML_[A-Z_]+) ([0-9]+)$" "\\1;\\2" pair "${line}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  set(${name}_FROM_HEADER ${value})
endforeach()
if(NOT "${EML_VERSION_MAJOR_FROM_HEADER}.${EML_VERSION_MINOR_FROM_HEADER}" STREQUAL "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  message(FATAL_ERROR "include/zepo_email.h states version "
          "${EML_VERSION_MAJOR_FROM_HEADER}.${EML_VERSION_MINOR_FROM_HEADER}, the project ${PROJECT_VERSION}")
endif()
set(EML_ABI_VERSION ${EML_ABI_VERSION_FROM_HEADER})
set(EML_PACKAGE_VERSION ${EML_VERSION_MAJOR_FROM_HEADER}.${EML_VERSION_MINOR_FROM_HEADER}.${EML_VERSION_PATCH_FROM_HEADER})
# The object runtime's binary version (its C++ interfaces in zepo_runtime*.h).
set(EML_RUNTIME_ABI_VERSION 1)

set(EML_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zepoemail)
set(EML_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZepoEmail)

# The RPATH of an installed file in `folder` (relative to the prefix) that
# must find the libraries of CMAKE_INSTALL_LIBDIR.
function(eml_relative_rpath folder out)
  file(RELATIVE_PATH up /x/${folder} /x/${CMAKE_INSTALL_LIBDIR})
  if(up STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${up}" PARENT_SCOPE)
  endif()
endfunction()

# eml_install_host(TARGET): a program for users (a command-line host),
# installed into bin and finding the libraries relative to itself.
function(eml_install_host target)
  if(NOT EML_INSTALL)
    return()
  endif()
  eml_relative_rpath(${CMAKE_INSTALL_BINDIR} rpath)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endfunction()

# eml_install_beside_module(TARGET): a plugin the module loads from its own
# folder (the dialogs' toolkit plugin), installed beside it.
function(eml_install_beside_module target)
  if(NOT EML_INSTALL)
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
endfunction()

# eml_install_data(FILE...): files installed into share/zepoemail (the type
# library text, for instance).
function(eml_install_data)
  foreach(file ${ARGN})
    get_filename_component(path ${file} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY EML_INSTALL_DATA_FILES ${path})
  endforeach()
endfunction()

# The SONAMEs, and the rules for what every build has: run once the whole
# tree is read, so that it sees every target.
function(eml_install_package)
  if(EML_FUZZ OR NOT TARGET zepoemail)
    return()
  endif()
  set_target_properties(zepoemail PROPERTIES
    VERSION ${EML_ABI_VERSION}.${EML_VERSION_MINOR_FROM_HEADER}.${EML_VERSION_PATCH_FROM_HEADER}
    SOVERSION ${EML_ABI_VERSION}
    INSTALL_RPATH "$ORIGIN"
    EXPORT_NAME Email)
  set_target_properties(eml_runtime PROPERTIES
    VERSION ${EML_RUNTIME_ABI_VERSION}.${EML_VERSION_MINOR_FROM_HEADER}.${EML_VERSION_PATCH_FROM_HEADER}
    SOVERSION ${EML_RUNTIME_ABI_VERSION}
    INSTALL_RPATH "$ORIGIN"
    EXPORT_NAME Runtime)
  set(EML_STATIC_NEEDS_RUNTIME OFF)
  if(EML_STATIC_LIBRARY)
    eml_static_c_library()
  endif()
  eml_type_library_texts()
  set(EML_PC_LIBS_PRIVATE "-lstdc++ -lm")
  set(EML_STATIC_LINK_LIBRARIES "stdc++;m")
  if(EML_STATIC_NEEDS_RUNTIME)
    set(EML_PC_LIBS_PRIVATE "-lzeporuntime ${EML_PC_LIBS_PRIVATE}")
    set(EML_STATIC_LINK_LIBRARIES "ZepoEmail::Runtime;${EML_STATIC_LINK_LIBRARIES}")
  endif()
  if(NOT EML_INSTALL)
    return()
  endif()
  install(TARGETS zepoemail eml_runtime EXPORT ZepoEmailTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
            NAMELINK_COMPONENT Development
    INCLUDES DESTINATION ${EML_INSTALL_INCLUDEDIR})
  file(GLOB public_headers ${PROJECT_SOURCE_DIR}/include/*.h)
  install(FILES ${public_headers} DESTINATION ${EML_INSTALL_INCLUDEDIR} COMPONENT Development)

  # The CMake package: find_package(ZepoEmail CONFIG) gives ZepoEmail::Email
  # (the C interface) and ZepoEmail::Runtime (the object runtime).
  install(EXPORT ZepoEmailTargets NAMESPACE ZepoEmail:: DESTINATION ${EML_INSTALL_CMAKEDIR}
          COMPONENT Development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZepoEmailConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/ZepoEmailConfig.cmake
    INSTALL_DESTINATION ${EML_INSTALL_CMAKEDIR}
    PATH_VARS EML_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ZepoEmailConfigVersion.cmake
    VERSION ${EML_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/ZepoEmailConfig.cmake
                ${PROJECT_BINARY_DIR}/package/ZepoEmailConfigVersion.cmake
          DESTINATION ${EML_INSTALL_CMAKEDIR} COMPONENT Development)

  # pkg-config (zepoemail for the C interface, zeporuntime for hosts of the
  # objects): the prefix is found from the file's own place, so the prefix
  # given to `cmake --install --prefix` holds.
  eml_relative_path_to_prefix(${CMAKE_INSTALL_LIBDIR}/pkgconfig pc_prefix)
  set(pc_prefix "\${pcfiledir}/${pc_prefix}")
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  foreach(pc zepoemail zeporuntime)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
  endforeach()

  # What a newcomer reads, and the example host.
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT Development PATTERN "Doxyfile*" EXCLUDE PATTERN "*.cmake" EXCLUDE
            PATTERN "man" EXCLUDE)
  endif()
  # Man pages: docs/man/<name>.<section> into share/man/man<section>.
  file(GLOB man_pages ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
  foreach(page ${man_pages})
    string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section "${page}")
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT Runtime)
  endforeach()
  # Data files other parts add with eml_install_data (the type library text).
  get_property(data_files GLOBAL PROPERTY EML_INSTALL_DATA_FILES)
  if(data_files)
    install(FILES ${data_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/zepoemail COMPONENT Runtime)
  endif()
  # The reference, when the doc target has made it.
  install(DIRECTORY ${PROJECT_BINARY_DIR}/doc/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference
          OPTIONAL COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/compose_and_load.c
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT Development)
endfunction()

# libzepoemail.a: the module's own entry points and every component library
# of the shared module in one archive, for hosts of the C interface that link
# statically (with -lstdc++ -lm; pkg-config --static says so).
function(eml_static_c_library)
  add_library(eml_module_static STATIC ${PROJECT_SOURCE_DIR}/src/module.cpp
                                       ${PROJECT_SOURCE_DIR}/src/module_info.cpp)
  target_include_directories(eml_module_static PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                       ${PROJECT_SOURCE_DIR}/include)
  set(inputs $<TARGET_FILE:eml_module_static>)
  set(targets eml_module_static)
  foreach(sub base platform text codecs parser compose writer transport engine result_codes automation dialogs server)
    if(TARGET eml_${sub})
      get_target_property(type eml_${sub} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND inputs $<TARGET_FILE:eml_${sub}>)
        list(APPEND targets eml_${sub})
      endif()
    endif()
  endforeach()
  set(archive ${PROJECT_BINARY_DIR}/lib/libzepoemail.a)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DOUTPUT=${archive} "-DINPUTS=${inputs}"
            -P ${PROJECT_SOURCE_DIR}/cmake/static_archive.cmake
    DEPENDS ${targets} ${inputs} ${PROJECT_SOURCE_DIR}/cmake/static_archive.cmake
    COMMENT "Static C interface libzepoemail.a" VERBATIM)
  add_custom_target(zepoemail_static ALL DEPENDS ${archive})
  # The objects inside call the runtime library, which stays shared.
  get_target_property(module_links zepoemail LINK_LIBRARIES)
  if("eml_runtime" IN_LIST module_links)
    set(EML_STATIC_NEEDS_RUNTIME ON PARENT_SCOPE)
  endif()
  if(EML_INSTALL)
    install(FILES ${archive} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  endif()
endfunction()

# The type libraries' texts (the module's "TYPELIB" resources) as files of
# share/zepoemail, written by a build tool from the same source.
function(eml_type_library_texts)
  if(NOT TARGET eml_automation OR NOT EXISTS ${PROJECT_SOURCE_DIR}/src/automation/email_library.h)
    return()
  endif()
  add_executable(eml_type_library_text ${PROJECT_SOURCE_DIR}/src/type_library_text.cpp)
  target_link_libraries(eml_type_library_text PRIVATE eml_automation)
  set(texts ${PROJECT_BINARY_DIR}/share/ZPEmlLib.txt ${PROJECT_BINARY_DIR}/share/ZPVariantLib.txt)
  add_custom_command(OUTPUT ${texts}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share
    COMMAND eml_type_library_text ${texts}
    DEPENDS eml_type_library_text COMMENT "Type library texts" VERBATIM)
  add_custom_target(eml_type_library_texts ALL DEPENDS ${texts})
  eml_install_data(${texts})
endfunction()

# "../.." from a folder two levels below the prefix.
function(eml_relative_path_to_prefix folder out)
  file(RELATIVE_PATH up /x/${folder} /x)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(${out} "${up}" PARENT_SCOPE)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL eml_install_package)

# The reference of the C interface (Doxygen): `cmake --build <dir> --target
# doc`, never part of the default build; warnings fail it.
find_program(EML_DOXYGEN NAMES doxygen)
if(EML_DOXYGEN AND NOT EML_FUZZ)
  set(EML_DOC_OUTPUT ${PROJECT_BINARY_DIR}/doc)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  set(EML_DOC_COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${EML_DOXYGEN}
      -DDOXYFILE=${PROJECT_BINARY_DIR}/Doxyfile -DOUTPUT=${EML_DOC_OUTPUT}
      -P ${PROJECT_SOURCE_DIR}/docs/doxygen.cmake)
  add_custom_target(doc COMMAND ${EML_DOC_COMMAND}
    DEPENDS ${PROJECT_SOURCE_DIR}/include/zepo_email.h
    COMMENT "Reference of the C interface (doxygen)" VERBATIM)
endif()
