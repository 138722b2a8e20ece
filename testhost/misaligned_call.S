/* uint32_t CallWithMisalignedStack(const void* routine, const uint32_t* arguments,
 *                                  uint32_t argument_count, uint32_t misalignment)
 * Pushes the arguments last first so that the stack pointer at the call is
 * misaligned by the given number of bytes against 16, calls the routine
 * cdecl-style and returns its EAX, which holds a marker before the call. */
#if defined(_WIN32)
#define SYMBOL _CallWithMisalignedStack
#else
#define SYMBOL CallWithMisalignedStack
        .section .note.GNU-stack,"",@progbits
#endif
        .text
        .globl SYMBOL
SYMBOL:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    12(%ebp), %esi          /* arguments */
        movl    16(%ebp), %ecx          /* argument_count */
        movl    20(%ebp), %edx          /* misalignment */
        leal    0(,%ecx,4), %ebx        /* bytes of arguments */
        movl    %esp, %edi
        subl    $64, %edi
        andl    $-16, %edi              /* the stack pointer at the call ... */
        subl    %edx, %edi              /* ... misaligned as asked */
        leal    (%edi,%ebx), %esp       /* so that pushing the arguments ends there */
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%esi,%ecx,4)
        jmp     1b
2:      movl    $0xA5A5A5A5, %eax      /* a routine that sets only AL shows it */
        call    *8(%ebp)
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
