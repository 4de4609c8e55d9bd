// forwardToEntry1 for AArch64, AAPCS64 calling convention.
//
// The first argument (x0) points at the effect record; entry 1 is the
// pointer-sized word at offset 8. x16 is the intra-procedure-call scratch
// register: no argument lives in it, and a branch through x16 may land on
// the "bti c" pad of an ordinary function.

    .text
    .globl  forwardToEntry1
    .hidden forwardToEntry1
    .type   forwardToEntry1, %function
    .p2align 2
forwardToEntry1:
    .cfi_startproc
#if defined(__ARM_FEATURE_BTI_DEFAULT) && __ARM_FEATURE_BTI_DEFAULT
    hint    #34                 // bti c
#endif
    ldr     x16, [x0, #8]
    br      x16
    .cfi_endproc
    .size   forwardToEntry1, .-forwardToEntry1

// Branch-target identification and pointer authentication are marked per
// object; an object without the marking would switch them off for the
// whole module. The jump leaves the return address untouched, so there is
// nothing to sign.
#if (defined(__ARM_FEATURE_BTI_DEFAULT) && __ARM_FEATURE_BTI_DEFAULT) || \
    (defined(__ARM_FEATURE_PAC_DEFAULT) && __ARM_FEATURE_PAC_DEFAULT)
    .section .note.gnu.property, "a"
    .p2align 3
    .long   4                   // name size
    .long   16                  // descriptor size
    .long   5                   // NT_GNU_PROPERTY_TYPE_0
    .asciz  "GNU"
    .long   0xc0000000          // GNU_PROPERTY_AARCH64_FEATURE_1_AND
    .long   4
#if defined(__ARM_FEATURE_BTI_DEFAULT) && __ARM_FEATURE_BTI_DEFAULT && \
    defined(__ARM_FEATURE_PAC_DEFAULT) && __ARM_FEATURE_PAC_DEFAULT
    .long   3                   // BTI and PAC
#elif defined(__ARM_FEATURE_BTI_DEFAULT) && __ARM_FEATURE_BTI_DEFAULT
    .long   1                   // BTI
#else
    .long   2                   // PAC
#endif
    .p2align 3
#endif

    .section .note.GNU-stack, "", %progbits
