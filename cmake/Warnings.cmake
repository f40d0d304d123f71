# One interface target that every project target links: the warning set, and the Qt safety
# defines for the window code.
add_library(plinvar_warnings INTERFACE)
target_compile_options(plinvar_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                  -Wnon-virtual-dtor -Wformat=2)
if(PLINVAR_WERROR)
  target_compile_options(plinvar_warnings INTERFACE -Werror)
endif()
target_compile_definitions(plinvar_warnings INTERFACE QT_NO_CAST_FROM_ASCII
                                                      QT_NO_CONTEXTLESS_CONNECT)
