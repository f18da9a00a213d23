/*
 * Defines the one record that the boot steps share, and checks its size on 32-bit targets.
 */
#include "boot/loader_state.h"

#include "boot/memory_map.h"

static_assert(sizeof(void*) != 4 || sizeof(LoaderState) == LOADER_STATE_SIZE,
              "startup clears LOADER_STATE_SIZE bytes");

volatile LoaderState loader_state;
