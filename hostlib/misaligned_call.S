/* uint32_t CallAsHost(const void* routine, const uint32_t* arguments, uint32_t argument_count,
 *                     uint32_t misalignment, uint32_t ecx, int32_t* removed)
 * Pushes the arguments last first so that the stack pointer at the call is
 * misaligned by the given number of bytes against 16, loads ECX with `ecx` (a
 * cdecl routine must not read it) and EAX with a marker, calls the routine
 * and returns its EAX; stores in *removed the bytes of arguments the routine
 * took off the stack itself: 0 for cdecl, where the caller removes them. */
#if defined(_WIN32)
#define SYMBOL _CallAsHost
#else
#define SYMBOL CallAsHost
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
        andl    $-16, %edi
        subl    %edx, %edi              /* the stack pointer at the call */
        leal    (%edi,%ebx), %esp
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%esi,%ecx,4)
        jmp     1b
2:      movl    24(%ebp), %ecx
        movl    $0xA5A5A5A5, %eax
        call    *8(%ebp)
        movl    %esp, %edx
        subl    %edi, %edx              /* what the routine removed */
        movl    28(%ebp), %ecx
        movl    %edx, (%ecx)
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
