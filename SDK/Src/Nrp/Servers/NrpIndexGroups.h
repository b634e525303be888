// Index groups of the watch server's symbol services.
#pragma once

#include <cstdint>

constexpr uint32_t NRP_IG_HANDLE_BY_NAME = 0xF003;
constexpr uint32_t NRP_IG_VALUE_BY_NAME = 0xF004;
constexpr uint32_t NRP_IG_VALUE_BY_HANDLE = 0xF005;
constexpr uint32_t NRP_IG_RELEASE_HANDLE = 0xF006;
constexpr uint32_t NRP_IG_INFO_BY_NAME = 0xF007;
constexpr uint32_t NRP_IG_SYMBOL_VERSION = 0xF008;
constexpr uint32_t NRP_IG_ENTRY_BY_NAME = 0xF009;
constexpr uint32_t NRP_IG_SYMBOL_UPLOAD = 0xF00B;
constexpr uint32_t NRP_IG_UPLOAD_INFO = 0xF00C;
constexpr uint32_t NRP_IG_SYMBOL_DOWNLOAD = 0xF00D;
constexpr uint32_t NRP_IG_TYPE_UPLOAD = 0xF00E;
constexpr uint32_t NRP_IG_UPLOAD_INFO2 = 0xF00F;
constexpr uint32_t NRP_IG_TYPE_BY_NAME = 0xF011;
constexpr uint32_t NRP_IG_ADDRESS_BY_HANDLE = 0xF012;
constexpr uint32_t NRP_IG_VALUE_BY_HANDLE_LAYOUT = 0xF018;
constexpr uint32_t NRP_IG_PROPERTY = 0xF019;
constexpr uint32_t NRP_IG_SYMBOL_DATA = 0xF01C;
constexpr uint32_t NRP_IG_LINK_SYMBOL = 0xF01D;
constexpr uint32_t NRP_IG_LINK_HANDLE = 0xF01E;
constexpr uint32_t NRP_IG_JSON = 0xF070;
constexpr uint32_t NRP_IG_SUM_READ = 0xF080;
constexpr uint32_t NRP_IG_SUM_READ_LEN = 0xF083;
constexpr uint32_t NRP_IG_TIME_MODE = 0xF088;
constexpr uint32_t NRP_IG_CLIENT_HAS_WATCH = 0xF090;
constexpr uint32_t NRP_IG_WATCH_TABLE = 0xF091;

// A sum-read request entry: group, offset, length.
constexpr uint32_t NRP_SUM_ENTRY = 12;
// The longest type name that a type lookup by name takes, with its NUL.
constexpr uint32_t NRP_TYPE_NAME_CHARS = 500;
