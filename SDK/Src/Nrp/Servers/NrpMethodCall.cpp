/*
 * Runs one method of a controller object from a flat input block and leaves its results in a flat
 * output block. NrpCallMethod drives the sequence: it builds one record per parameter, points the
 * records into the two blocks, calls through registers or a stack image, closes the gaps between
 * the outputs and frees the records. The stages share nothing but NrpCallArgs, so their order is
 * fixed: unpacking needs the return size, the calls need the places, and packing needs what the
 * method left behind. By-reference parameters point straight into the blocks, so a method can
 * write to the input block too.
 */
#include "NrpMethodCall.h"

#include <cstring>

#include "HcOs.h"
#include "NrpIecTypes.h"
#include "NrpWatchServer.h"

namespace
{
// {18071995-0000-0000-0000-00000000001A}: a by-reference input as long as its terminated text.
const uint8_t STRING_TYPE_GUID[16] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A};

bool IsFloating(uint32_t dataType) { return dataType == 4 || dataType == 5; }

// The number of bound pairs sits in the flag word from bit 4 up; 0 means the parameter has no
// bounds.
uint32_t BoundDims(const NrpParameterEntry* p) { return (NrpParamFlags(p) & NRP_PARAMF_BOUNDS) >> 4; }

// The value of a count parameter: 1, 2 or 4 bytes, or the low 4 of 8.
bool ReadCount(const NrpArgRecord& record, uint64_t& count)
{
    // A count parameter without an input place has no value to read, so whatever depends on it
    // fails.
    if (record.input == nullptr)
        return false;
    switch (record.size)
    {
    case 1:
        count = record.input[0];
        return true;
    case 2:
        count = NrpGetU16(record.input, 0);
        return true;
    case 4:
    case 8:
        count = NrpGetU32(record.input, 0);
        return true;
    default:
        return false;
    }
}

// Elements of a parameter with d bound pairs {i32 lower, i32 upper}; false for a negative count
// or a product that does not fit 32 bits.
bool BoundElements(const uint8_t* pairs, uint32_t d, uint64_t& elements)
{
    elements = 1;
    for (uint32_t i = 0; i < d; ++i)
    {
        // Widening to 64 bits first keeps extreme bounds from overflowing. Bounds 1 and 10 give 10
        // elements; 0 and -1 give 0, which is accepted as an empty array.
        int64_t n = int64_t{NrpGetI32(pairs, 8 * i + 4)} - NrpGetI32(pairs, 8 * i) + 1;
        if (n < 0)
            return false;
        elements *= uint64_t(n);
        // Checking after each factor keeps the running product below 2^32, so the next
        // multiplication, by at most 2^32, still fits 64 bits.
        if (elements > UINT32_MAX)
            return false;
    }
    return true;
}

// Finds the bound-pair record of a parameter. These records follow the parameter records in
// parameter order, so the index is the number of earlier parameters with bounds. With three
// parameters, of which 0 and 2 have bounds, the pairs of parameter 2 are in records[4].
NrpArgRecord* ExtraRecord(NrpCallArgs& args, uint16_t parameter)
{
    uint16_t k = 0;
    for (uint16_t j = 0; j < parameter; ++j)
    {
        if (BoundDims(NrpMethodParameter(args.method, j)) != 0)
            ++k;
    }
    return &args.records[args.paramCount + k];
}
}  // namespace

// Prepares args for one call and must come before every other function that takes them. A
// returnSize of 0 means the size the method declares. After false, records is null and
// NrpFreeCallArgs has nothing to free.
bool NrpInitCallArgs(NrpCallArgs& args, const NrpMethodEntry* method, void* output, uint32_t returnSize)
{
    args = NrpCallArgs{};
    args.method = method;
    args.output = static_cast<uint8_t*>(output);
    args.returnSize = returnSize != 0 ? returnSize : NrpMethodReturnSize(method);
    args.returnAlign = NrpMethodReturnAlign(method);
    args.returnFloating = IsFloating(NrpMethodReturnType(method)) ? 1 : 0;
    args.paramCount = NrpMethodParamCount(method);
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpParameterEntry* p = NrpMethodParameter(method, j);
        if (p != nullptr && BoundDims(p) != 0)
            ++args.extraCount;
    }
    // Added in 32 bits, because two 16-bit counts can exceed 65535 together.
    uint32_t records = uint32_t{args.paramCount} + args.extraCount;
    if (records <= NRP_INLINE_ARG_RECORDS)
    {
        // The pointer leads into args itself, so args must stay in place: a plain copy would still
        // use the records of the original.
        args.records = args.inlineRecords;
    }
    else
    {
        args.records = static_cast<NrpArgRecord*>(HcMemAllocate(uint64_t{records} * sizeof(NrpArgRecord), nullptr, 0));
        if (args.records == nullptr)
            return false;
        // Heap records need the zero state that the reset above gives the inline ones; later steps
        // read a null input or output as "no such place".
        std::memset(static_cast<void*>(args.records), 0, uint64_t{records} * sizeof(NrpArgRecord));
    }
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpParameterEntry* p = NrpMethodParameter(method, j);
        args.records[j].isInput = (p != nullptr && (NrpParamFlags(p) & NRP_PARAMF_IN) != 0) ? 1 : 0;
    }
    return true;
}

void NrpFreeCallArgs(NrpCallArgs& args)
{
    // Inline records are part of args and must not reach the heap. Clearing the pointer afterwards
    // makes a second call harmless.
    if (args.records != nullptr && args.records != args.inlineRecords)
        HcMemFree(args.records);
    args.records = nullptr;
}

namespace
{
// Without blocks a record gets its place as a 1-based offset into the block to come.
uint8_t* Place(uint8_t* block, uint64_t offset)
{
    // The added 1 keeps offset 0 apart from null: a first input at offset 0 becomes 1, and 0
    // remains free for "none".
    return block != nullptr ? block + offset : reinterpret_cast<uint8_t*>(uintptr_t(offset + 1));
}

// Walks the parameters in order with two cursors, c through the input and b through the output,
// and records each one's place and size. A failure leaves the records partly filled, so they are
// fit for a call only after 0.
uint32_t UnpackArgs(NrpCallArgs& args, uint32_t inputLength, uint8_t* input, uint32_t outputLength, uint8_t* output,
                    bool positions)
{
    uint64_t c = 0;
    // The return value takes the start of the output block, so the first output parameter begins
    // behind it.
    uint64_t b = args.returnSize;
    uint16_t extra = 0;
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpParameterEntry* p = NrpMethodParameter(args.method, j);
        if (p == nullptr)
            return NRPERR_NOT_FOUND;
        NrpArgRecord& r = args.records[j];
        uint32_t flags = NrpParamFlags(p);
        uint64_t length = NrpParamSize(p);
        bool byReference = (flags & NRP_PARAMF_BYREF) != 0;
        if (byReference)
        {
            uint16_t k = NrpParamLengthParam(p);
            uint32_t d = BoundDims(p);
            // k is the 1-based number of the count parameter, which has to come earlier because
            // its record is read here. For j = 2, k = 2 reads records[1], while k = 3 would name
            // the parameter itself and is refused.
            if (k != 0)
            {
                uint64_t count = 0;
                // Places hold no values yet: the count is not known.
                if (positions || k > j || !ReadCount(args.records[k - 1], count))
                    return NRPERR_INVALID_PARAMETER;
                length *= count;
            }
            else if (input != nullptr && d != 0)
            {
                if (output == nullptr)
                    return NRPERR_INVALID_PARAMETER;
                uint64_t pairBytes = uint64_t{d} * 8;
                if (c + pairBytes > inputLength)
                    return NRPERR_SIZE;
                uint64_t elements = 0;
                if (!BoundElements(input + c, d, elements))
                    return NRPERR_SIZE;
                length *= elements;
                // The pairs get a record of their own, since NrpPackOutputs needs them again after
                // the call. In both blocks they lie directly ahead of the array data.
                NrpArgRecord& pairs = args.records[args.paramCount + extra++];
                pairs.input = input + c;
                pairs.size = uint32_t(pairBytes);
                if ((flags & NRP_PARAMF_OUT) != 0)
                {
                    if (b + pairBytes > outputLength)
                        return NRPERR_SIZE;
                    pairs.output = output + b;
                    b += pairBytes;
                }
                c += pairBytes;
            }
            else if (std::memcmp(NrpParamGuid(p), STRING_TYPE_GUID, sizeof STRING_TYPE_GUID) == 0)
            {
                if (input == nullptr || c >= inputLength)
                    return NRPERR_SIZE;
                // The search ends with the input block, so text without a terminator is an error
                // and is not read past the end. The length includes the terminator: "abc" takes 4
                // bytes.
                const void* end = std::memchr(input + c, 0, inputLength - c);
                if (end == nullptr)
                    return NRPERR_SIZE;
                length = uint64_t(static_cast<const uint8_t*>(end) - (input + c)) + 1;
            }
            r.byReference = 1;
            r.returnPointer = (flags & NRP_PARAMF_RETURNPTR) != 0 ? 1 : 0;
        }
        // Has to come before the sums below and the narrowing into r.size. With length under 2^32,
        // neither c + length nor b + length can wrap in 64 bits.
        if (length > UINT32_MAX)
            return NRPERR_SIZE;
        if ((flags & NRP_PARAMF_IN) != 0)
        {
            if (c + length > inputLength)
                return NRPERR_SIZE;
            r.input = input != nullptr || positions ? Place(input, c) : nullptr;
            c += length;
        }
        if ((flags & NRP_PARAMF_OUT) != 0)
        {
            if ((output == nullptr && !positions) || b + length > outputLength)
                return NRPERR_SIZE;
            r.output = Place(output, b);
            if (!positions && byReference && r.input == nullptr && r.returnPointer == 0)
            {
                // The method writes straight into the answer.
                r.input = r.output;
                // Clears what the caller's block held before, so bytes the method leaves unwritten
                // are answered as 0.
                std::memset(r.output, 0, length);
            }
            b += length;
        }
        r.size = uint32_t(length);
        r.align = NrpParamAlign(p);
        r.floating = (!byReference && IsFloating(NrpParamDataType(p))) ? 1 : 0;
    }
    args.consumed = uint32_t(c);
    args.reserved = uint32_t(b);
    return 0;
}
}  // namespace

uint32_t NrpUnpackArgs(NrpCallArgs& args, uint32_t inputLength, const void* input, uint32_t outputLength,
                       void* output)
{
    // The const is dropped because by-reference parameters hand out pointers into this block. A
    // caller that needs its input unchanged has to pass a copy.
    return UnpackArgs(args, inputLength, static_cast<uint8_t*>(const_cast<void*>(input)), outputLength,
                      static_cast<uint8_t*>(output), false);
}

// Works for fixed layouts. Inputs of 4 and 8 bytes get the places 1 and 5, with 12 bytes consumed.
// A counted parameter fails with NRPERR_INVALID_PARAMETER and a string with NRPERR_SIZE, as their
// lengths depend on data.
uint32_t NrpUnpackArgPositions(NrpCallArgs& args)
{
    return UnpackArgs(args, UINT32_MAX, nullptr, UINT32_MAX, nullptr, true);
}

// Builds one 8-byte value per argument and calls through DynamicCallThunk. A result above 8 bytes
// goes through a pointer passed ahead of the object. With a 16-byte result and two parameters the
// values are output, object, first, second, and values[4] is the spare for XMM0.
uint32_t NrpRegisterCall(void* function, void* object, NrpCallArgs& args)
{
    const bool hidden = args.returnSize > 8;
    const uint64_t count = 1 + (hidden ? 1 : 0) + args.paramCount;
    auto* values = static_cast<uint64_t*>(HcMemAllocate((count + 1) * sizeof(uint64_t), nullptr, 0));
    auto* flags = static_cast<uint8_t*>(HcMemAllocate(count + 1, nullptr, 0));
    if (values == nullptr || flags == nullptr)
    {
        if (values != nullptr)
            HcMemFree(values);
        if (flags != nullptr)
            HcMemFree(flags);
        return NRPERR_NO_MEMORY;
    }
    // Short values fill just the low bytes of their slot; the zeros supply the rest, and also
    // stand in for a by-value parameter without input.
    std::memset(values, 0, (count + 1) * sizeof(uint64_t));
    std::memset(flags, 0, count + 1);
    uint64_t n = 0;
    if (hidden)
        values[n++] = reinterpret_cast<uintptr_t>(args.output);
    values[n++] = reinterpret_cast<uintptr_t>(object);
    for (uint16_t j = 0; j < args.paramCount; ++j, ++n)
    {
        const NrpArgRecord& r = args.records[j];
        if (r.byReference != 0)
            values[n] = reinterpret_cast<uintptr_t>(r.input);
        else if (r.input != nullptr)
            std::memcpy(&values[n], r.input, r.size < 8 ? r.size : 8);
        flags[n] = r.floating;
    }
    // n now equals count, so this is the extra flag that tells the thunk whether to save XMM0.
    flags[n] = args.returnFloating;
    uint64_t result = DynamicCallThunk(function, n, values, flags);
    // A larger result was already written through the hidden pointer, and a size of 0 means there
    // is nothing to copy.
    if (args.returnSize >= 1 && args.returnSize <= 8)
    {
        // A floating-point result comes back in XMM0: a REAL32 in its low 4 bytes as it is.
        const void* from = args.returnFloating != 0 ? static_cast<const void*>(&values[n]) : &result;
        std::memcpy(args.output, from, args.returnSize);
    }
    HcMemFree(values);
    HcMemFree(flags);
    return 0;
}

// Calls a method that takes its arguments and leaves its results in one memory image. Example: a
// 2-byte input, an 8-byte result aligned to 8 and a 4-byte output lie at 8, 16 and 24, so length
// is 28 and padded is 32.
uint32_t NrpStackCall(void* function, void* object, NrpCallArgs& args, void* context)
{
    if (function == nullptr || (object == nullptr && args.paramCount != 0))
        return NRPERR_INVALID_PARAMETER;
    // Image: the object, the parameters that have an input, the return value, the pure outputs.
    uint64_t offsets[256];
    uint64_t* at = args.paramCount <= 256
                       ? offsets
                       : static_cast<uint64_t*>(HcMemAllocate(uint64_t{args.paramCount} * sizeof(uint64_t), nullptr, 0));
    if (at == nullptr)
        return NRPERR_NO_MEMORY;
    auto slotSize = [](const NrpArgRecord& r) -> uint64_t { return r.byReference != 0 ? 8 : r.size; };
    auto slotAlign = [](const NrpArgRecord& r) -> uint32_t { return r.byReference != 0 ? 8 : r.align; };
    uint64_t length = 8;
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpArgRecord& r = args.records[j];
        if (r.input == nullptr)
            continue;
        at[j] = AlignUp(length, slotAlign(r));
        length = at[j] + slotSize(r);
    }
    // Limits the alignment of the return value to 8: 4 stays 4, and 16 becomes (15 & 7) + 1 = 8.
    uint64_t returnAt = args.returnAlign != 0 ? AlignUp(length, ((args.returnAlign - 1) & 7) + 1) : length;
    length = returnAt + args.returnSize;
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpArgRecord& r = args.records[j];
        if (r.input != nullptr)
            continue;
        at[j] = AlignUp(length, slotAlign(r));
        length = at[j] + slotSize(r);
    }
    // The image becomes the top of the stack, which x64 Windows wants aligned to 16 bytes at a
    // call.
    uint64_t padded = (length + 15) & ~uint64_t{15};
    auto* image = static_cast<uint8_t*>(HcMemAllocate(padded, nullptr, 0));
    if (image == nullptr)
    {
        if (at != offsets)
            HcMemFree(at);
        return NRPERR_NO_MEMORY;
    }
    std::memset(image, 0, padded);
    std::memcpy(image, &object, sizeof object);
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpArgRecord& r = args.records[j];
        if (r.input == nullptr)
            continue;
        if (r.byReference != 0)
            std::memcpy(image + at[j], &r.input, sizeof r.input);
        else
            std::memcpy(image + at[j], r.input, r.size);
    }
    StackImageCallThunk(function, image, length, padded, context);
    if (args.returnSize != 0)
        std::memcpy(args.output, image + returnAt, args.returnSize);
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        NrpArgRecord& r = args.records[j];
        if (r.input != nullptr || r.output == nullptr)
            continue;
        // The method left a pointer in the slot. Storing it as the input makes NrpPackOutputs
        // fetch the data from there.
        if (r.returnPointer != 0)
            std::memcpy(&r.input, image + at[j], sizeof r.input);
        else
            std::memcpy(r.output, image + at[j], r.size);
    }
    HcMemFree(image);
    if (at != offsets)
        HcMemFree(at);
    return 0;
}

// Moves the outputs together once their real lengths are known. If 20 bytes were reserved for ten
// 2-byte elements and the count is now 3, 6 bytes are written and the next output starts 14 bytes
// earlier.
uint32_t NrpPackOutputs(NrpCallArgs& args, uint32_t& outputLength)
{
    uint64_t write = args.returnSize;
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpParameterEntry* p = NrpMethodParameter(args.method, j);
        NrpArgRecord& r = args.records[j];
        uint32_t flags = NrpParamFlags(p);
        if ((flags & NRP_PARAMF_OUT) == 0)
            continue;
        uint64_t actual = NrpParamSize(p);
        if (r.byReference != 0)
        {
            uint16_t k = NrpParamLengthParam(p);
            uint32_t d = BoundDims(p);
            if (k != 0)
            {
                // The count as the method left it.
                uint64_t count = 0;
                if (!ReadCount(args.records[k - 1], count))
                    return NRPERR_INVALID_PARAMETER;
                actual *= count;
            }
            else if (d != 0)
            {
                NrpArgRecord* pairs = ExtraRecord(args, j);
                uint64_t elements = 0;
                BoundElements(pairs->input, d, elements);
                actual *= elements;
                std::memmove(args.output + write, pairs->input, pairs->size);
                write += pairs->size;
            }
        }
        // A method may raise its count, but no more than the reserved bytes can be answered.
        if (actual > r.size)
            actual = r.size;
        const uint8_t* from = r.output;
        // For by-reference data with its own input place, or a returned pointer, the result lies
        // where input points; other results are already in the output block.
        if (r.byReference != 0 && r.input != nullptr && r.input != r.output)
            from = r.input;
        // Source and target can overlap when an output slides down within the same block, hence
        // memmove.
        if (from != nullptr && actual != 0)
            std::memmove(args.output + write, from, actual);
        write += actual;
    }
    outputLength = uint32_t(write);
    return 0;
}

uint32_t CNrpWatchServerR0::NrpCallMethod(const NrpMethodEntry* method, void* object, uint32_t inputLength,
                                          const void* input, uint32_t* outputLength, void* output, void* context,
                                          uint32_t adjustObject, uint32_t returnSizeFromOutput)
{
    if (object == nullptr)
        return NRPERR_NOT_PERMITTED;
    if (outputLength == nullptr)
        return uint32_t(E_POINTER);
    NrpCallArgs args;
    if (!NrpInitCallArgs(args, method, output, returnSizeFromOutput != 0 ? *outputLength : 0))
        return NRPERR_NO_MEMORY;
    uint32_t result = 0;
    // The object begins with the pointer to its method table; the slot is checked against the
    // table's size before it is used.
    void* const* table = *static_cast<void* const* const*>(object);
    uint32_t slot = NrpMethodSlot(method);
    void* function = nullptr;
    if (table != nullptr && slot < NrpFunctionTableSize(object))
        function = table[slot];
    // The room for the return value is checked here because unpacking compares lengths just for
    // output parameters; a method without them would pass it with a block that is too small.
    if (function == nullptr)
        result = NRPERR_INVALID_STATE;
    else if (*outputLength < args.returnSize)
        result = NRPERR_SIZE;
    if (result == 0)
        result = NrpUnpackArgs(args, inputLength, input, *outputLength, output);
    // The input must be used up exactly: 6 bytes for a single 4-byte parameter are refused before
    // the method runs.
    if (result == 0 && args.consumed != inputLength)
        result = NRPERR_SIZE;
    if (result == 0)
    {
        if ((NrpMethodFlags(method) & NRP_METHODF_STACKIMAGE) != 0)
        {
            void* self = object;
            // Here table[0] is read as a signed distance, not as a function. Subtracting it turns
            // the given pointer into the one the method expects: with 16 in the table, 0x1010
            // becomes 0x1000.
            if (adjustObject != 0)
                self = static_cast<uint8_t*>(object) - reinterpret_cast<intptr_t>(table[0]);
            result = NrpStackCall(function, self, args, context);
        }
        else
        {
            result = NrpRegisterCall(function, object, args);
        }
    }
    // On success outputLength changes from the room available to the packed length; after an error
    // it keeps the caller's value.
    if (result == 0)
        result = NrpPackOutputs(args, *outputLength);
    NrpFreeCallArgs(args);
    return result;
}
