# The library's server threads run its code for as long as the server runs,
# whether or not the application still holds the library. On Linux the
# library is never unmapped once loaded (-z nodelete), so a dlclose without
# SocketClose leaves the threads their code; on Windows each thread holds a
# reference of its own (platform/win32.cpp).
if(NOT WIN32)
  target_link_options(DURIRera PRIVATE -Wl,-z,nodelete)
endif()
