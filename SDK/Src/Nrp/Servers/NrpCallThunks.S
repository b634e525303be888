# The two call thunks of the method calls, in the x64 Windows calling convention (the functions
# are declared ms_abi on every host): DynamicCallThunk(function, count, values, flags) and
# StackImageCallThunk(function, image, length, reserve, context).
        .intel_syntax noprefix
        .text

        .globl  DynamicCallThunk
        .type   DynamicCallThunk, @function
DynamicCallThunk:
        push    rbp
        mov     rbp, rsp
        push    rbx
        push    rsi
        push    rdi
        push    r12
        push    r13
        sub     rsp, 8                  # 16-byte aligned from here
        mov     r12, rcx                # function
        mov     r13, rdx                # value count
        mov     rsi, r8                 # values
        mov     rdi, r9                 # flags
        mov     rax, r13                # home area + the values, an even number of slots
        add     rax, 1
        and     rax, -2
        lea     rax, [rax*8 + 32]
        sub     rsp, rax
        mov     rcx, 4                  # values 4.. go right after the home area
1:      cmp     rcx, r13
        jae     2f
        mov     rax, [rsi + rcx*8]
        mov     [rsp + rcx*8], rax
        inc     rcx
        jmp     1b
2:      # Values 0..3 go to the registers of their position; each is loaded as 64 bits into
        # both the integer and the floating-point register, so a REAL32 keeps its bits.
        cmp     r13, 3
        jbe     3f
        mov     r9, [rsi + 24]
        movq    xmm3, r9
3:      cmp     r13, 2
        jbe     4f
        mov     r8, [rsi + 16]
        movq    xmm2, r8
4:      cmp     r13, 1
        jbe     5f
        mov     rdx, [rsi + 8]
        movq    xmm1, rdx
5:      cmp     r13, 0
        je      6f
        mov     rcx, [rsi]
        movq    xmm0, rcx
6:      call    r12
        cmp     byte ptr [rdi + r13], 0
        je      7f
        movq    [rsi + r13*8], xmm0
7:      lea     rsp, [rbp - 40]
        pop     r13
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbx
        pop     rbp
        ret
        .size   DynamicCallThunk, . - DynamicCallThunk

        .globl  StackImageCallThunk
        .type   StackImageCallThunk, @function
StackImageCallThunk:
        push    rbp
        mov     rbp, rsp
        push    rbx
        push    rsi
        push    rdi
        push    r12                     # 16-byte aligned from here
        mov     rbx, [rbp + 48]         # the fifth argument: the method context
        mov     r12, rcx                # function
        mov     rsi, rdx                # image
        mov     rdi, r8                 # used length
        lea     rax, [r9 + 16 + 15]     # the reserve + 16, rounded to 16
        and     rax, -16
        sub     rsp, rax
        xor     r11, r11                # image to the stack top
1:      cmp     r11, rdi
        jae     2f
        mov     al, [rsi + r11]
        mov     [rsp + r11], al
        inc     r11
        jmp     1b
2:      call    r12
        xor     r11, r11                # and back
3:      cmp     r11, rdi
        jae     4f
        mov     al, [rsp + r11]
        mov     [rsi + r11], al
        inc     r11
        jmp     3b
4:      lea     rsp, [rbp - 32]
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbx
        pop     rbp
        ret
        .size   StackImageCallThunk, . - StackImageCallThunk

        .section .note.GNU-stack, "", @progbits
