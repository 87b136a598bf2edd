# Debian's libsoci-dev ships no CMake package; find the core and the backends we use.
find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
find_package(PostgreSQL REQUIRED)
find_library(SOCI_CORE_LIBRARY soci_core REQUIRED)
find_library(SOCI_SQLITE3_LIBRARY soci_sqlite3 REQUIRED)
find_library(SOCI_POSTGRESQL_LIBRARY soci_postgresql REQUIRED)
find_library(SOCI_ODBC_LIBRARY soci_odbc REQUIRED)

add_library(Soci::core UNKNOWN IMPORTED)
set_target_properties(Soci::core PROPERTIES
  IMPORTED_LOCATION "${SOCI_CORE_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${SOCI_INCLUDE_DIR}")
foreach(backend sqlite3 postgresql odbc)
  string(TOUPPER ${backend} upper)
  add_library(Soci::${backend} UNKNOWN IMPORTED)
  set_target_properties(Soci::${backend} PROPERTIES
    IMPORTED_LOCATION "${SOCI_${upper}_LIBRARY}"
    INTERFACE_LINK_LIBRARIES Soci::core)
endforeach()
set_property(TARGET Soci::postgresql APPEND PROPERTY INTERFACE_LINK_LIBRARIES PostgreSQL::PostgreSQL)

# SOCI's Oracle backend is not in Debian; with a SOCI built against Oracle's client (see the
# README), -DCORVALIS_ORACLE=ON adds the "Ora" driver.
option(CORVALIS_ORACLE "Build the Oracle driver (needs SOCI's oracle backend)" OFF)
if(CORVALIS_ORACLE)
  find_library(SOCI_ORACLE_LIBRARY soci_oracle REQUIRED)
  add_library(Soci::oracle UNKNOWN IMPORTED)
  set_target_properties(Soci::oracle PROPERTIES
    IMPORTED_LOCATION "${SOCI_ORACLE_LIBRARY}"
    INTERFACE_LINK_LIBRARIES Soci::core)
endif()
