// Carries the payload into the link. The section has no alignment, or the assembler would pad it.
        .section .payload, "a", @progbits
        .incbin PAYLOAD_FILE
