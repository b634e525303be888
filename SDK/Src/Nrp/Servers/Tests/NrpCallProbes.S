# Test callees at the level of processor instructions: what a method called through the call
# thunks finds in its registers and on its stack.
        .intel_syntax noprefix
        .text

# Records RSP at entry, RCX, RDX, R8, R9, XMM0..XMM3 and the stack slots of values 4 and 5;
# answers ProbeIntegerResult in RAX and ProbeDoubleResult in XMM0.
        .globl  RegisterProbe
        .type   RegisterProbe, @function
RegisterProbe:
        mov     [rip + ProbeRecord], rsp
        mov     [rip + ProbeRecord + 8], rcx
        mov     [rip + ProbeRecord + 16], rdx
        mov     [rip + ProbeRecord + 24], r8
        mov     [rip + ProbeRecord + 32], r9
        movq    [rip + ProbeRecord + 40], xmm0
        movq    [rip + ProbeRecord + 48], xmm1
        movq    [rip + ProbeRecord + 56], xmm2
        movq    [rip + ProbeRecord + 64], xmm3
        mov     rax, [rsp + 40]
        mov     [rip + ProbeRecord + 72], rax
        mov     rax, [rsp + 48]
        mov     [rip + ProbeRecord + 80], rax
        movq    xmm0, [rip + ProbeDoubleResult]
        mov     rax, [rip + ProbeIntegerResult]
        ret
        .size   RegisterProbe, . - RegisterProbe

# Records RSP at entry and RBX, copies the 64 bytes above its return address to ProbeImage and
# writes ProbeStackValue into the image at ProbeStackOffset.
        .globl  StackProbe
        .type   StackProbe, @function
StackProbe:
        mov     [rip + ProbeRecord], rsp
        mov     [rip + ProbeRecord + 8], rbx
        xor     rcx, rcx
        lea     rdx, [rip + ProbeImage]
1:      mov     al, [rsp + 8 + rcx]
        mov     [rdx + rcx], al
        inc     rcx
        cmp     rcx, 64
        jb      1b
        mov     rcx, [rip + ProbeStackOffset]
        mov     rax, [rip + ProbeStackValue]
        mov     [rsp + 8 + rcx], rax
        ret
        .size   StackProbe, . - StackProbe

        .data
        .globl  ProbeRecord, ProbeImage, ProbeIntegerResult, ProbeDoubleResult, ProbeStackOffset, ProbeStackValue
        .balign 16
ProbeRecord:        .zero 96
ProbeImage:         .zero 64
ProbeIntegerResult: .quad 0
ProbeDoubleResult:  .quad 0
ProbeStackOffset:   .quad 0
ProbeStackValue:    .quad 0

        .section .note.GNU-stack, "", @progbits
