// Calls of a controller program's methods described by the symbol table: the argument records
// unpacked from a client's input block, the register and stack-image contracts of x64 Windows
// with their two call thunks, and the packing of the results into the output block.
#pragma once

#include <cstdint>

#include "NrpSymbolFormats.h"

// One parameter (or the bound pairs of one) of a call.
struct NrpArgRecord
{
    uint8_t* input;   // the value, or the data a by-reference parameter passes
    uint8_t* output;  // where the parameter's result goes in the output block
    uint32_t size;
    uint32_t align;
    uint8_t byReference;
    uint8_t floating;
    uint8_t isInput;
    uint8_t returnPointer;
};
static_assert(sizeof(NrpArgRecord) == 32, "argument record");

constexpr uint32_t NRP_INLINE_ARG_RECORDS = 8;

struct NrpCallArgs
{
    const NrpMethodEntry* method;
    uint8_t* output;
    uint32_t returnSize;
    uint32_t returnAlign;
    uint8_t returnFloating;
    NrpArgRecord* records;
    uint16_t paramCount;
    uint16_t extraCount;
    uint32_t consumed;
    uint32_t reserved;
    NrpArgRecord inlineRecords[NRP_INLINE_ARG_RECORDS];
};

// A notification-method pair's record: this head, then twice the sum of both argument counts.
struct NrpNotificationMethods
{
    const NrpMethodEntry* first;
    const NrpMethodEntry* second;
    uint32_t firstCount;
    uint32_t secondCount;
    uint32_t secondResultSize;
    uint32_t reserved;
    uint8_t* Arguments() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Arguments() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(NrpNotificationMethods) == 32, "notification-method record");

// Fills the records; false when more than the inline records are needed and no memory is left.
bool NrpInitCallArgs(NrpCallArgs& args, const NrpMethodEntry* method, void* output, uint32_t returnSize);
void NrpFreeCallArgs(NrpCallArgs& args);
uint32_t NrpUnpackArgs(NrpCallArgs& args, uint32_t inputLength, const void* input, uint32_t outputLength,
                       void* output);
// Without blocks and with unlimited lengths: each record's input and output place as a 1-based
// offset into the input part and the output part of a block yet to be made (0: none); the sums
// are the consumed and reserved bytes.
uint32_t NrpUnpackArgPositions(NrpCallArgs& args);
uint32_t NrpRegisterCall(void* function, void* object, NrpCallArgs& args);
uint32_t NrpStackCall(void* function, void* object, NrpCallArgs& args, void* context);
// Output lengths after the call; answers the length of the packed output.
uint32_t NrpPackOutputs(NrpCallArgs& args, uint32_t& outputLength);

extern "C"
{
// Calls `function` with values 0..3 in RCX/RDX/R8/R9 (and XMM0..3), the rest on the stack after
// the 32-byte home area; when flags[count] is set, XMM0 is stored into values[count].
__attribute__((ms_abi)) uint64_t DynamicCallThunk(void* function, uint64_t count, uint64_t* values,
                                                  const uint8_t* flags);
// Calls `function` with the image at the stack top and the context in RBX; the image is copied
// back after the call.
__attribute__((ms_abi)) void StackImageCallThunk(void* function, void* image, uint64_t length, uint64_t reserve,
                                                 void* context);
}
