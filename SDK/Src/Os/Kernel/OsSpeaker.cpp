// Alarm melodies on the PC speaker, through channel 2 of the interval timer.
#include <ntddk.h>
#include "OsMem.h"

namespace
{
constexpr uintptr_t kTimerChannel2 = 0x42;
constexpr uintptr_t kTimerControl = 0x43;
constexpr uintptr_t kSpeakerGate = 0x61;
// Channel 2, low then high byte, square wave.
constexpr UCHAR kChannel2SquareWave = 0xB6;
// Bit 0 gates the timer to the speaker, bit 1 drives it.
constexpr UCHAR kSpeakerOn = 0x03;

constexpr int kTones = 9;
constexpr uint32_t kShortTone = 50000;
constexpr uint32_t kLongTone = 200000;

PUCHAR Port(uintptr_t number) { return reinterpret_cast<PUCHAR>(number); }

// The reads of the gate port are the delay: the melody must play where no timer runs.
void PlayMelody(const uint16_t (&divisors)[kTones], uint32_t toneReads, uint32_t lastToneReads)
{
    ULONG64 flags = __readeflags();
    _disable();
    for (int tone = 0; tone < kTones; ++tone)
    {
        WRITE_PORT_UCHAR(Port(kTimerControl), kChannel2SquareWave);
        WRITE_PORT_UCHAR(Port(kTimerChannel2), static_cast<UCHAR>(divisors[tone] & 0xFF));
        WRITE_PORT_UCHAR(Port(kTimerChannel2), static_cast<UCHAR>(divisors[tone] >> 8));
        WRITE_PORT_UCHAR(Port(kSpeakerGate), static_cast<UCHAR>(READ_PORT_UCHAR(Port(kSpeakerGate)) | kSpeakerOn));
        uint32_t reads = tone == kTones - 1 ? lastToneReads : toneReads;
        UCHAR last = 0;
        for (uint32_t i = 0; i < reads; ++i)
            last = READ_PORT_UCHAR(Port(kSpeakerGate));
        WRITE_PORT_UCHAR(Port(kSpeakerGate), static_cast<UCHAR>(last & ~kSpeakerOn));
    }
    __writeeflags(flags);
}
}  // namespace

void OsSpeakerAlarm()
{
    static const uint16_t divisors[kTones] = {0x1C47, 0x1672, 0x11D0, 0x0E23, 0x0B39, 0x08E8, 0x0711, 0x059C, 0x04B7};
    PlayMelody(divisors, kShortTone, kLongTone);
}

void OsSpeakerAlarmLong()
{
    static const uint16_t divisors[kTones] = {0x1DF6, 0x17C7, 0x12DF, 0x0EFA, 0x0BE3, 0x096F, 0x077D, 0x05F1, 0x04B7};
    PlayMelody(divisors, kLongTone, kLongTone);
}
