// forwardToEntry1 for x86-64, System V calling convention.
//
// The first argument (%rdi) points at the effect record; entry 1 is the
// pointer-sized word at offset 8. The jump goes through memory so that no
// register is written: %rax in particular is left alone, because a variadic
// target reads the number of vector arguments from %al.

    .text
    .globl  forwardToEntry1
    .hidden forwardToEntry1
    .type   forwardToEntry1, @function
    .p2align 4
forwardToEntry1:
    .cfi_startproc
#if defined(__CET__) && (__CET__ & 1)
    endbr64
#endif
    jmp     *8(%rdi)
    .cfi_endproc
    .size   forwardToEntry1, .-forwardToEntry1

// A build with control-flow enforcement marks every object; an object
// without the marking would switch the feature off for the whole module.
#if defined(__CET__)
    .section .note.gnu.property, "a"
    .p2align 3
    .long   4                   // name size
    .long   16                  // descriptor size
    .long   5                   // NT_GNU_PROPERTY_TYPE_0
    .asciz  "GNU"
    .long   0xc0000002          // GNU_PROPERTY_X86_FEATURE_1_AND
    .long   4
    .long   (__CET__ & 3)       // IBT and shadow stack, as the build asks
    .p2align 3
#endif

    .section .note.GNU-stack, "", @progbits
