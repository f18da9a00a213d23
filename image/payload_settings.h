// How the build compresses a kernel. The link layout reads this too, to size the probability table.
#pragma once

// Contexts that repeat every four bytes, as MIPS instructions do.
#define PAYLOAD_LC 1
#define PAYLOAD_LP 2
#define PAYLOAD_PB 2

#define PAYLOAD_DICTIONARY_SIZE (8 << 20)
