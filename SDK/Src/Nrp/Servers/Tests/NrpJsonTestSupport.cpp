/*
 * Sends the reader's parse events straight into the writer with no document in between, so keys
 * stay in their order and a key given twice is printed twice.
 */
#include "NrpJsonTestSupport.h"

namespace NrpTest
{
std::string NormalJson(const std::string& text)
{
    NrpJsonBuffer buffer(NrpJsonAllocator());
    rapidjson::Writer<NrpJsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, CNrpJsonAllocator> writer(
        buffer, NrpJsonAllocator());
    NrpJsonReader reader(NrpJsonAllocator());
    rapidjson::StringStream stream(text.c_str());
    rapidjson::ParseResult parsed = reader.Parse<NRP_JSON_PARSE_COPY>(stream, writer);
    if (!parsed)
        return "<not JSON: " + text + ">";
    return std::string(buffer.GetString(), buffer.GetSize());
}
}  // namespace NrpTest
