# The MQTT bridge's library (libmosquitto, MQTT 3.1.1 and 5) and its tests.
find_path(MOSQUITTO_INCLUDE_DIR mosquitto.h)
find_library(MOSQUITTO_LIBRARY mosquitto)
if(NOT MOSQUITTO_INCLUDE_DIR OR NOT MOSQUITTO_LIBRARY)
  message(FATAL_ERROR "lprgate needs libmosquitto-dev for its MQTT bridge")
endif()
target_include_directories(lprgate_core PRIVATE ${MOSQUITTO_INCLUDE_DIR})
target_link_libraries(lprgate_core PUBLIC ${MOSQUITTO_LIBRARY})
if(DURIRERA_TESTS AND NOT DURIRERA_FUZZ)
  # This folder comes before the top level's enable_testing().
  enable_testing()
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests/mqtt ${CMAKE_BINARY_DIR}/tests/lprgate_mqtt)
endif()
