// Unpacks the payload's LZMA stream.
#pragma once

enum class DecodeResult { Failure, Success };

// Writes `unpacked_size` bytes from KERNEL_ADDRESS up, from the input and with the parameters that
// an accepted header left in `loader_state`. Fails if the input runs out, if a match reaches back
// before the first byte, or if the stream's end marker comes too early.
[[nodiscard]] DecodeResult decode_payload();
