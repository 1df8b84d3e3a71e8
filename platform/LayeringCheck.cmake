# The layering of the platform, checked by the build: a product target (built as every module is, linking
# tarvikplatform) that includes a simulation seam or the test support does not compile. Each probe is a one-line source left out of
# the normal build; its test builds it and passes only when the compiler cannot find the seam's header. The probes
# share one build tree, so they run one at a time.
set(TARVIK_LAYERING_SEAMS
  machine/Clock.h
  nt/DriverLoader.h
  usb/HostController.h
  hardware/UsbDeviceModel.h
  pnp/PnpManager.h
  win32/TimerPeriods.h
  win32/MachineFiles.h
  win32/DeviceInterfaceChanges.h
  win32/WindowingTestHooks.h
  ks/FilterDirectory.h
  testing/MachineThreads.h)
foreach(seam IN LISTS TARVIK_LAYERING_SEAMS)
  string(MAKE_C_IDENTIFIER ${seam} id)
  set(probe layering_probe_${id})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layering/${probe}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${seam}\"\n")
  tarvik_library(${probe} OBJECT SOURCES ${source} LIBS tarvikplatform)
  set_target_properties(${probe} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_test(NAME PlatformLayering.ProductCannotInclude_${id}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
  string(REPLACE "." "\\." pattern ${seam})
  set_tests_properties(PlatformLayering.ProductCannotInclude_${id} PROPERTIES
    LABELS platform RESOURCE_LOCK tarvik_build_tree PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory")
endforeach()
