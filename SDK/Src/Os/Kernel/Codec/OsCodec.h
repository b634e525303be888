// Text encodings of raw bytes for the JSON symbol service: Base64 (RFC 4648, standard or URL-safe
// alphabet, with or without '=' padding) and lower-case hexadecimal. Pure code shared by the
// kernel and the CE build. Every function works on the caller's buffers, allocates nothing,
// never writes at or past the given buffer length, and answers a buffer that is too small with 0.
// Texts are zero-terminated; each character is taken as an unsigned byte.
#pragma once

#include <cstdint>

// Characters that Base64Encode needs for n bytes, the terminating zero included; 0 when the
// count cannot be represented.
uint64_t Base64EncodedSize(uint64_t count, bool noPadding);
uint64_t Base64EncodedSizeOfText(const char* text, bool noPadding);
// Characters written, the terminator not counted; 0 when the buffer has no room for all of them
// and the terminator (the characters written up to then stay, unterminated).
uint64_t Base64Encode(const void* bytes, uint64_t length, char* buffer, uint64_t bufferLength, bool noPadding,
                      bool urlSafe);
// Decodes up to the first '=' or the first character outside the alphabet; a final group of 2 or
// 3 characters gives 1 or 2 bytes, a single one none. With a null buffer only counts. Bytes
// decoded, or 0 when the buffer is full before a byte; a zero follows the data when there is
// room for it.
uint64_t Base64Decode(const char* text, void* buffer, uint64_t bufferLength, bool urlSafe);
// 0 to 63 for a character of the alphabet; a character below '0' that is not in it gives its code
// plus 4 (so test with Base64IsValid first); any other character 64.
uint32_t Base64CharValue(char character, bool urlSafe);
// Characters of the alphabet followed by nothing but '='; the empty text is valid.
bool Base64IsValid(const char* text, bool urlSafe);

// Two digits per byte and a terminator; 0 when 2 x length is not below the buffer length.
uint64_t HexEncode(const void* bytes, uint64_t length, char* buffer, uint64_t bufferLength);
// length / 2 bytes, high digit first, either case, no terminator; 0 for an odd length, a buffer
// shorter than length / 2 or a character that is no hex digit (the bytes before it stay).
uint64_t HexDecode(const char* text, void* buffer, uint64_t bufferLength);
// An even number of hex digits.
bool HexIsValid(const char* text);
uint64_t HexDecodedSize(const char* text);
