// Data types in JSON: the full description of one type, the collection of the types a type uses,
// and a small formatter of integer value texts.
#pragma once

#include <cstdint>

#include "NrpJson.h"
#include "NrpSymbolTable.h"
#include "NrpTypeNameMap.h"

// {"name", "type", "comment", "array", "items", "enums", "size", "attributes"}, each key only when
// the type has that part ("name" and "size" always). The writer's own answers are not looked at.
bool WriteDataTypeJson(CNrpJsonTextWriter& writer, const NrpDataTypeEntry* type);
// [{"name", "value"}] of an attribute list (its u16 count first); "value" only when not empty.
void WriteAttributeListJson(CNrpJsonTextWriter& writer, const uint8_t* list);

// Collects into the map every type that the entry uses, directly or through other types (not the
// entry itself). With `all` clear only types that themselves use others are entered. True when
// the entry names a type or has sub-items. Raises the out-of-memory exception.
bool CollectUsedTypes(const NrpSymbolData* table, uint8_t all, NrpTypeNameMap& map, const NrpDataTypeEntry* type);

// Mode 0 "{%d}", mode 1 "{16#%x}", mode m >= 2 "{16#" + (m - 1) zeros + "%x}". Answers the length
// of the text; the buffer holds at least 13 + m characters.
uint32_t FormatValueText(char* buffer, int32_t value, uint32_t mode);
// Sizes 1 and 2 sign- or zero-extended by the flag, 4 unsigned, 8 as 64 bits; any other size 0.
int64_t ReadIntegerValue(const void* address, uint32_t size, bool isSigned);
// Reads back what FormatValueText writes (its braces optional) at the text and moves the text
// on: a decimal value by the length it prints with "%d" (zero count 0), a "16#" value past the
// prefix, its leading zeros and the digits it prints with "%x" (zero count 1 + the zeros; for the
// value 0 the zeros are its digits). False for a text that is neither.
bool ParseValueText(const char*& text, int32_t& value, uint32_t& zeroCount);
// The decimal form only.
bool ParseDecimalValueText(const char*& text, int32_t& value);
