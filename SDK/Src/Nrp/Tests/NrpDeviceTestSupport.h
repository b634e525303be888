// Devices for the tests of the device base: one that records what it sends (bodies copied, the
// answers of its send operations chosen per test), and one that also records every indication
// and confirmation it is handed, as a line of text with its fields.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "NrpDevice.h"

namespace NrpTest
{

// Stands in for the transport: the three send operations it overrides all lead to Record, which
// copies the call into sent and picks the return value from answers. A test calls an operation of
// the base, lets the base build and send the body, and then reads sent to see exactly what would
// have left the device.
class CSendingDevice : public CNrpDeviceR0
{
public:
    enum Kind
    {
        kRequest,
        kRequestFrom,
        kResponse,
    };
    struct Sent
    {
        Kind kind;
        // Meaningful for kRequestFrom only; Record stores a zeroed address for the other two
        // kinds, which are sent without a source.
        OvmAddr source;
        OvmAddr target;
        uint32_t invokeId;
        uint16_t command;
        // A copy, because the base frees its body block after the send and the tests look at the
        // bytes later.
        std::vector<uint8_t> body;
    };

    // Each class with members of its own destroys as itself.
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }

    uint32_t SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* body) override
    {
        return Record(kRequest, nullptr, target, invokeId, command, length, body);
    }
    uint32_t SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                             uint32_t length, const void* body) override
    {
        return Record(kRequestFrom, source, target, invokeId, command, length, body);
    }
    uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* body) override
    {
        return Record(kResponse, nullptr, target, invokeId, command, length, body);
    }

    // The u32 at a byte of the nth body sent.
    uint32_t Word(size_t n, size_t at) const
    {
        // Copied with memcpy because the offset need not be aligned for a u32. A missing entry
        // makes at() throw, while the caller has to keep at + 4 within the body.
        uint32_t value = 0;
        std::memcpy(&value, sent.at(n).body.data() + at, sizeof value);
        return value;
    }

    // Grows over the whole life of the device, so a test that counts sends in a loop has to clear
    // it or expect the running total.
    std::vector<Sent> sent;
    // Answers of the next sends, in order; 0 once they are used up.
    std::deque<uint32_t> answers;

private:
    uint32_t Record(Kind kind, const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                    uint32_t length, const void* body)
    {
        // The target is dereferenced unconditionally and must not be null; a null source becomes
        // an all-zero address.
        Sent entry{kind, source != nullptr ? *source : OvmAddr{}, *target, invokeId, command, {}};
        const uint8_t* bytes = static_cast<const uint8_t*>(body);
        // With length 0 the body pointer is not used, so a send without a body may pass null.
        if (length != 0)
            entry.body.assign(bytes, bytes + length);
        // Recorded before the answer is chosen, so a send that is told to fail still counts. The
        // tests of the repeated Read answer depend on this.
        sent.push_back(entry);
        if (answers.empty())
            return 0;
        uint32_t answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Replaces the default services of the base by overrides that note the call and return 0. Nothing
// is answered from an indication here, so an entry in sent means that the base itself responded
// before any indication was reached.
class CListeningDevice : public CSendingDevice
{
public:
    std::vector<std::string> calls;

    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }

    // There are no fields, yet the line ends in a blank, since Note puts one after the invoke id;
    // expected texts must include it.
    uint32_t ReadDeviceInfoIndication(const OvmAddr* s, uint32_t i) override { return Note("ReadDeviceInfo", s, i, ""); }
    uint32_t WriteControlIndication(const OvmAddr* s, uint32_t i, uint16_t state, uint16_t device, uint32_t length,
                                    const void* data) override
    {
        return Note("WriteControl", s, i, Fields("%u %u %u", state, device, length) + Bytes(data, length));
    }
    uint32_t ReadStateIndication(const OvmAddr* s, uint32_t i) override { return Note("ReadState", s, i, ""); }
    uint32_t WriteIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset, uint32_t length,
                             const void* data) override
    {
        // Group and offset are in hex, the length in decimal: group 0xF005, offset 0x10 and three
        // bytes give "f005 10 3 a0a1a2".
        return Note("Write", s, i, Fields("%x %x %u", group, offset, length) + Bytes(data, length));
    }
    uint32_t ReadIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset, uint32_t length) override
    {
        return Note("Read", s, i, Fields("%x %x %u", group, offset, length));
    }
    uint32_t ReadWriteIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset, uint32_t readLength,
                                 uint32_t writeLength, const void* data) override
    {
        // The bytes printed run to writeLength; readLength only states how much the sender wants
        // back.
        return Note("ReadWrite", s, i,
                    Fields("%x %x %u %u", group, offset, readLength, writeLength) + Bytes(data, writeLength));
    }
    uint32_t AddDeviceNotificationIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset,
                                             const NrpNotificationAttrib* a) override
    {
        // The attributes are read through the pointer without a test for null. The reserved bytes
        // are printed too, so that a decoder that drops them is noticed.
        return Note("AddDeviceNotification", s, i,
                    Fields("%x %x %u %u %u %u", group, offset, a->length, a->transMode, a->maxDelay, a->cycleTime) +
                        Bytes(a->reserved, sizeof a->reserved));
    }
    uint32_t DeleteDeviceNotificationIndication(const OvmAddr* s, uint32_t i, uint32_t handle) override
    {
        return Note("DeleteDeviceNotification", s, i, Fields("%u", handle));
    }
    uint32_t DeviceNotificationIndication(const OvmAddr* s, uint32_t i, uint32_t length, const void* data) override
    {
        return Note("DeviceNotification", s, i, Fields("%u", length) + Bytes(data, length));
    }

    void ReadDeviceInfoConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, const char* name,
                                    uint32_t version) override
    {
        // The name is read up to its NUL, so the base has to hand over a terminated string. A null
        // name prints as null without quotes, which keeps it apart from an empty one.
        Note("ReadDeviceInfoC", s, i, Fields("%x %u ", r, version) + (name != nullptr ? "'" + std::string(name) + "'" : "null"));
    }
    void WriteControlConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override
    {
        Note("WriteControlC", s, i, Fields("%x", r));
    }
    void ReadStateConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint16_t state, uint16_t device) override
    {
        Note("ReadStateC", s, i, Fields("%x %u %u", r, state, device));
    }
    void WriteConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override { Note("WriteC", s, i, Fields("%x", r)); }
    void ReadConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint32_t length, const void* data) override
    {
        // Null data prints as null, whereas a valid pointer with length 0 adds nothing, so the two
        // cases give different lines.
        Note("ReadC", s, i, Fields("%x %u", r, length) + (data == nullptr ? " null" : Bytes(data, length)));
    }
    void ReadWriteConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint32_t length, const void* data) override
    {
        Note("ReadWriteC", s, i, Fields("%x %u", r, length) + (data == nullptr ? " null" : Bytes(data, length)));
    }
    void AddDeviceNotificationConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint32_t handle) override
    {
        Note("AddDeviceNotificationC", s, i, Fields("%x %u", r, handle));
    }
    void DeleteDeviceNotificationConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override
    {
        Note("DeleteDeviceNotificationC", s, i, Fields("%x", r));
    }
    void DeviceNotificationConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override
    {
        Note("DeviceNotificationC", s, i, Fields("%x", r));
    }

private:
    template <typename... Args>
    static std::string Fields(const char* format, Args... args)
    {
        // Longer text would be cut at 127 characters. The widest format used here, two hex and
        // four decimal u32 values with blanks, needs at most 61, and data bytes are formatted one
        // at a time.
        char text[128];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }
    // The bytes in hex, after a blank.
    static std::string Bytes(const void* data, uint32_t length)
    {
        std::string text;
        // The blank belongs to the first byte, so length 0 gives an empty string and data is not
        // touched.
        for (uint32_t i = 0; i < length; ++i)
            text += Fields(i == 0 ? " %02x" : "%02x", static_cast<const uint8_t*>(data)[i]);
        return text;
    }
    uint32_t Note(const char* what, const OvmAddr* source, uint32_t invokeId, const std::string& fields)
    {
        // The port is decimal and the invoke id hex: port 0x8001 with id 0x44 starts the line as
        // "Write 32769:44 ".
        calls.push_back(std::string(what) + Fields(" %u:%x ", source->port, invokeId) + fields);
        // Indications pass this 0 on as their own result; confirmations drop it.
        return 0;
    }
};

}  // namespace NrpTest
