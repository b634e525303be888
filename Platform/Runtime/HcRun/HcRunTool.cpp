/*
 * Carries out the hcrun commands: it parses the arguments, reads the signal, opens a module image
 * and either lists its classes or runs one filter over the signal. RunCommand leads to RunFilter,
 * which picks RunDirect, calling the filter interface itself block by block, or RunCyclic, where
 * the object is fed through its data areas and driven by a simulated cyclic caller. Both modes let
 * ApplySettings find an order the object accepts before the change to OP. Errors travel up as
 * false with one line of text, while a raise stays in the session's frame until RunCommand reads
 * it there.
 */
#include "HcRunTool.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "HcOsSysControl.h"
#include "HcParameters.h"
#include "HcRunClasses.h"
#include "HcRunCodes.h"
#include "HcRunObject.h"

namespace HcRun
{
namespace
{
constexpr uint32_t kInputTypeDouble = 14;

// One parameter write, named as the user named it.
struct CSetting
{
    std::string name;
    std::string value;
    uint32_t pid;
    std::vector<uint8_t> bytes;
};

// The area number goes into the top byte of the parameter ID: area 2 adds the bits 0x02000000 to
// HC_PID_DATA_AREA.
uint32_t DataAreaPid(uint32_t area) { return HC_PID_DATA_AREA | (area << 24); }

// The operations every filter interface has, reached by their table positions.
HRESULT CallConfigure(void* filter, const void* record, bool* configured)
{
    // The filter pointer is passed again as the first argument, in the place of `this`. The
    // position and the signature must match the module's interface, since the cast leaves the
    // compiler nothing to check them by.
    return HcPlatform::TableEntry<HRESULT (*)(void*, const void*, bool*)>(filter, 3)(filter, record, configured);
}

HRESULT CallFilter(void* filter, const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    return HcPlatform::TableEntry<HRESULT (*)(void*, const double*, uint32_t, double*, uint32_t)>(filter, 4)(
        filter, input, inputBytes, output, outputBytes);
}

// Takes the user's settings apart against the class's parameters, each value by its type.
bool ParseSettings(CRunObject& object, const std::string& shortName, const std::vector<std::string>& sets,
                   std::vector<CSetting>& settings, std::string& error)
{
    for (const std::string& set : sets)
    {
        // The first '=' separates, so the value may contain more of them. An empty name is refused
        // here; an empty value is left to EncodeValue to judge.
        size_t equals = set.find('=');
        if (equals == std::string::npos || equals == 0)
        {
            error = "--set " + set + ": expected NAME=VALUE";
            return false;
        }
        CSetting setting{set.substr(0, equals), set.substr(equals + 1), 0, {}};
        CParameter parameter{};
        if (!FindParameter(shortName, setting.name, parameter))
        {
            error = shortName + " has no parameter " + setting.name + " (hcrun list shows the parameters)";
            return false;
        }
        // The parameter's own name replaces what the user typed, so later messages show that one.
        setting.name = parameter.name;
        setting.pid = parameter.pid;
        // hcrun blocks the signal by these two; they come from its own options.
        if (setting.pid == PID_Oversamples || setting.pid == PID_Channels)
        {
            error = "parameter " + setting.name + ": give it as " +
                    (setting.pid == PID_Oversamples ? "--samples" : "--channels");
            return false;
        }
        std::vector<uint8_t> current;
        // The bytes are not used any further. The read shows that this object answers for the
        // parameter before any setting is written.
        HRESULT result = object.ReadParameter(parameter.pid, current);
        if (HcFailed(result))
        {
            error = "parameter " + setting.name + ": reading it failed: " + ResultText(result);
            return false;
        }
        std::string valueError;
        if (!EncodeValue(setting.value, parameter, setting.bytes, valueError))
        {
            error = "parameter " + setting.name + ": " + valueError;
            return false;
        }
        settings.push_back(setting);
    }
    return true;
}

// The two dimensions of a block as 4-byte settings. Both callers put them ahead of the user's
// settings, so a new object is offered them first.
std::vector<CSetting> StartSettings(uint32_t samples, uint32_t channels)
{
    std::vector<CSetting> settings;
    auto add = [&settings](const char* name, uint32_t pid, uint32_t value) {
        CSetting setting{name, std::to_string(value), pid, std::vector<uint8_t>(4)};
        std::memcpy(setting.bytes.data(), &value, 4);
        settings.push_back(setting);
    };
    add("Oversamples", PID_Oversamples, samples);
    add("Channels", PID_Channels, channels);
    return settings;
}

std::string SettingText(const CSetting& setting) { return setting.name + "=" + setting.value; }

std::string ValueCount(size_t count) { return std::to_string(count) + (count == 1 ? " value" : " values"); }

// A list of doubles whose length the parameter does not have as it stands (an array's length
// follows the writes before it): false with the line that says so.
bool FitsTheParameter(CRunObject& object, const CSetting& setting, std::string& error)
{
    uint32_t size = 0;
    void* none = nullptr;
    HRESULT result = object.GetPara(setting.pid, &size, none);
    // Objects only when the two lengths differ and both are whole doubles: a parameter of 24 bytes
    // given 16 is reported as taking 3 values, 2 given. In the other cases, a failed size query
    // included, the write goes ahead and the module judges it.
    if ((HcFailed(result) && result != HC_E_NRP_SIZE) || size == setting.bytes.size() ||
        size % sizeof(double) != 0 || setting.bytes.size() % sizeof(double) != 0)
        return true;
    error = "parameter " + SettingText(setting) + " refused: it takes " + ValueCount(size / sizeof(double)) + ", " +
            std::to_string(setting.bytes.size() / sizeof(double)) + " given";
    return false;
}

// A code that tells of memory the module did not find, not of a value it refused.
bool IsOutOfMemory(HRESULT code)
{
    // When the code carries a record number, bits 12 to 15 are cleared before the comparison, so a
    // code ending in 0x300E is compared as one ending in 0x000E.
    const HRESULT plain =
        FoldedRecordNumber(code) != 0 ? static_cast<HRESULT>(static_cast<uint32_t>(code) & ~0xF000u) : code;
    return plain == FTR_E_ARRAY_GROWTH || plain == HC_E_NRP_OUT_OF_MEMORY || plain == E_OUTOFMEMORY;
}

// The settings written as a set: a write refused only because of a setting still to come (a
// value the others do not yet allow, an array whose length a count still to come sets) is
// tried again after the others, for as long as that lets another write through; a setting that
// the whole set still refuses is the error. A later setting of a parameter replaces an earlier
// one. `applied` receives the settings in the order they were taken.
bool ApplySettings(CRunObject& object, const std::vector<CSetting>& settings, std::vector<CSetting>& applied,
                   std::string& error)
{
    std::vector<CSetting> pending;
    for (size_t i = 0; i < settings.size(); ++i)
    {
        bool replaced = false;
        // Looks for a later setting with the same ID and drops this one if there is one. From
        // settings of A, B and A again, B and the second A remain, in that order.
        for (size_t later = i + 1; later < settings.size() && !replaced; ++later)
            replaced = settings[later].pid == settings[i].pid;
        if (!replaced)
            pending.push_back(settings[i]);
    }
    applied.clear();
    // Each round tries what the round before refused, in the same order. A round that gets nothing
    // through ends the loop, so n settings take at most n rounds. Say a count follows its array:
    // round one refuses the array and takes the count, and round two takes the array.
    while (!pending.empty())
    {
        std::vector<CSetting> refused;
        std::string firstRefusal;
        for (const CSetting& setting : pending)
        {
            std::string refusal;
            if (FitsTheParameter(object, setting, refusal))
            {
                HRESULT result =
                    object.SetPara(setting.pid, static_cast<uint32_t>(setting.bytes.size()), setting.bytes.data());
                // No text is set here, because RunCommand takes the message from the frame after a
                // raise.
                if (object.Frame().Raised())
                    return false;
                // Tested ahead of the retry, because it says nothing about the value: another
                // round would not cure it, and the user should not be told that the setting was
                // refused.
                if (IsOutOfMemory(result))
                {
                    error = "the module ran out of memory writing parameter " + SettingText(setting) + ": " +
                            ResultText(result);
                    return false;
                }
                if (HcSucceeded(result))
                {
                    applied.push_back(setting);
                    continue;
                }
                refusal = "parameter " + SettingText(setting) + " refused: " + ResultText(result);
            }
            // The first refusal of the round is the one reported. In the round that ends the loop
            // nothing was taken, so this refusal was given with all the accepted settings in
            // place.
            if (refused.empty())
                firstRefusal = refusal;
            refused.push_back(setting);
        }
        if (refused.size() == pending.size())
        {
            error = firstRefusal;
            return false;
        }
        pending.swap(refused);
    }
    return true;
}

// The list handed over with the change to OP: header, then the records back to back.
std::vector<uint8_t> BuildParameterList(const std::vector<CSetting>& settings)
{
    // The header has 12 bytes. The record count goes into bytes 4 and 5, and the others stay 0.
    std::vector<uint8_t> list(12, 0);
    uint16_t count = static_cast<uint16_t>(settings.size());
    std::memcpy(list.data() + 4, &count, 2);
    for (const CSetting& setting : settings)
    {
        // The head gives the true length of the value, without the padding added after it, so a
        // reader has to round up to find the next record.
        uint32_t head[3] = {0, setting.pid, static_cast<uint32_t>(setting.bytes.size())};
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(head);
        list.insert(list.end(), raw, raw + sizeof head);
        list.insert(list.end(), setting.bytes.begin(), setting.bytes.end());
        // Fills up to a multiple of 4 so that the next head starts on a 4-byte boundary of the
        // list: a value of 1 byte gets 3 zeros, one of 2 bytes gets 2, and one of 8 bytes gets
        // none.
        list.resize(list.size() + ((4 - setting.bytes.size() % 4) % 4), 0);
    }
    return list;
}

bool CreateObject(CImageSession& session, const CModuleClass& moduleClass, CRunObject& object, std::string& error)
{
    void* made = nullptr;
    HRESULT result = session.Create(moduleClass.classId, IID_IHcObject, &made);
    // A success code without an object counts as a failure too, as the calls below need one.
    if (HcFailed(result) || made == nullptr)
    {
        error = IsOutOfMemory(result) ? "the module ran out of memory creating " + moduleClass.shortName + ": "
                                      : "class " + moduleClass.shortName + " is not available: ";
        error += ResultText(result);
        return false;
    }
    // From here on the reference belongs to `object`, whose destructor gives it back on the
    // callers' error paths.
    object.Hold(static_cast<IHcObject*>(made));
    std::string name = "hcrun." + moduleClass.shortName;
    // These two calls hand back no result, so a raise inside them shows up in the frame alone.
    object.SetObjectId(kFilterOid);
    object.SetObjectName(name.c_str());
    return true;
}

// Drives the filter without a cyclic caller. The steps build on each other: the settings are
// written, the object goes to OP, its filter interface is fetched and configured with a record,
// and then it is called once per block. Whatever fails ends the run at once, and the local holders
// release the interface and the object.
bool RunDirect(CImageSession& session, const CModuleClass& moduleClass, const CRunOptions& options,
               uint32_t channels, const CSignal& input, CSignal& output, std::string& error)
{
    CRunObject object(session.Frame(), session.Broker());
    if (!CreateObject(session, moduleClass, object, error))
        return false;
    // The class info supplies the interface ID and goes into BuildRecord. The cyclic mode works
    // without it, hence the advice in the message.
    const HcFtrClassInfo* description = FindClassInfo(moduleClass.classId);
    if (description == nullptr || !description->built)
    {
        error = "no direct configuration of " + moduleClass.shortName + " is known; use --mode cyclic";
        return false;
    }
    std::vector<CSetting> settings;
    if (!ParseSettings(object, moduleClass.shortName, options.sets, settings, error))
        return false;
    std::vector<CSetting> all = StartSettings(options.samples, channels);
    all.insert(all.end(), settings.begin(), settings.end());
    std::vector<CSetting> applied;
    if (!ApplySettings(object, all, applied, error))
        return false;
    // No list goes along, because ApplySettings has already written the settings to this same
    // object.
    HRESULT result = object.SetState(OBJSTATE_OP, nullptr);
    if (HcFailed(result))
    {
        error = "the change to OP failed: " + ResultText(result);
        return false;
    }

    // Declared after `object` and so destroyed before it: the interface is released before the
    // object goes back to INIT.
    CRunInterface filter(session.Frame());
    result = object.QueryInterface(description->interfaceId, filter.Out());
    if (HcFailed(result))
    {
        error = moduleClass.shortName + " has no filter interface: " + ResultText(result);
        return false;
    }
    CRecord record;
    if (!BuildRecord(object, *description, record, error))
        return false;
    // The flag starts as false, so a call that raises or leaves it alone counts as not configured,
    // whatever the result code says.
    bool configured = false;
    result = session.Frame().Call("Configure", E_FAIL,
                                  [&] { return CallConfigure(filter.Get(), record.Data(), &configured); });
    if (HcFailed(result) || !configured)
    {
        error = "Configure failed: " + ResultText(result);
        return false;
    }

    // Channel-major blocks of S samples per channel.
    const uint32_t samples = options.samples;
    std::vector<double> in(static_cast<size_t>(samples) * channels);
    std::vector<double> out(in.size());
    // The filter takes lengths in bytes: 100 samples of 2 channels are 200 doubles, or 1600 bytes.
    const uint32_t bytes = static_cast<uint32_t>(in.size() * sizeof(double));
    output.header = input.header;
    output.rows.assign(input.rows.size(), std::vector<double>(channels));
    // RunFilter has made sure that the row count is a multiple of `samples`, so the last block is
    // full and first + i stays inside the rows. That check must hold for any new caller.
    for (size_t first = 0; first < input.rows.size(); first += samples)
    {
        // Turns rows into runs per channel. With 4 samples in a block, row 1 of channel 1 goes to
        // index 1 * 4 + 1 = 5; the loop after the call turns the output back the same way.
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < samples; ++i)
                in[c * samples + i] = input.rows[first + i][c];
        result = session.Frame().Call("Call", E_FAIL,
                                      [&] { return CallFilter(filter.Get(), in.data(), bytes, out.data(), bytes); });
        if (HcFailed(result))
        {
            error = "Call failed at sample " + std::to_string(first) + ": " + ResultText(result);
            return false;
        }
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < samples; ++i)
                output.rows[first + i][c] = out[c * samples + i];
    }
    return true;
}

// Filters one channel under a cyclic caller. The object that does the work gets its whole
// configuration as one list with the change to OP; after that a block is an input write, one cycle
// and an output read. RunFilter lets a single channel through to here, which is why the start
// settings say 1 and column 0 alone is used.
bool RunCyclic(CImageSession& session, const CModuleClass& moduleClass, const CRunOptions& options,
               const CSignal& input, CSignal& output, std::string& error)
{
    // The settings are tried on an object of their own first, so that a refusal names its
    // setting, and the list takes them in an order the object accepts.
    std::vector<CSetting> list;
    {
        // The braces end the trial object's life before the working object is created. `list`
        // outlives it and carries the accepted order over.
        CRunObject trial(session.Frame(), session.Broker());
        std::vector<CSetting> settings;
        if (!CreateObject(session, moduleClass, trial, error) ||
            !ParseSettings(trial, moduleClass.shortName, options.sets, settings, error))
            return false;
        std::vector<CSetting> all = StartSettings(options.samples, 1);
        all.insert(all.end(), settings.begin(), settings.end());
        if (!ApplySettings(trial, all, list, error))
            return false;
    }
    // These three join the list after the trial, when there was no cycle caller yet for an object
    // to attach to. Their values have 2, 4 and 1 bytes, so BuildParameterList pads the first and
    // the last.
    CSetting type{"InputDataType", std::to_string(kInputTypeDouble), PID_InputDataType, std::vector<uint8_t>(2)};
    int16_t typeCode = static_cast<int16_t>(kInputTypeDouble);
    std::memcpy(type.bytes.data(), &typeCode, 2);
    CSetting caller{"CallerOid", std::to_string(kCallerOid), PID_CallerOid, std::vector<uint8_t>(4)};
    std::memcpy(caller.bytes.data(), &kCallerOid, 4);
    CSetting attach{"AttachToCaller", "1", PID_AttachToCaller, std::vector<uint8_t>(1, 1)};
    list.push_back(type);
    list.push_back(caller);
    list.push_back(attach);
    std::vector<uint8_t> block = BuildParameterList(list);

    // Added before the change to OP, because the list tells the object to attach to the caller of
    // this ID.
    HcPlatform::CRtCycleCaller& cycleCaller = session.Runtime().AddCycleCaller(kCallerOid);
    CRunObject object(session.Frame(), session.Broker());
    if (!CreateObject(session, moduleClass, object, error))
        return false;
    HRESULT result = object.SetState(OBJSTATE_OP, block.data());
    if (HcFailed(result))
    {
        // Record numbers count from 1, so record 3 is list[2]. A 0 means that the code names no
        // record, and the comparison with the list's size keeps the lookup in range.
        uint32_t record = FoldedRecordNumber(result);
        error = "the change to OP failed: " + ResultText(result);
        if (IsOutOfMemory(result))
            error = "the module ran out of memory in the change to OP: " + ResultText(result);
        else if (record != 0 && record <= list.size())
            error += " at parameter " + SettingText(list[record - 1]);
        return false;
    }
    // The change to OP can succeed without a registration. Exactly one is needed, since each cycle
    // below must give exactly one result.
    if (cycleCaller.Registrations().size() != 1)
    {
        error = moduleClass.shortName + " did not register with the cyclic caller";
        return false;
    }

    const uint32_t samples = options.samples;
    const uint32_t bytes = samples * static_cast<uint32_t>(sizeof(double));
    std::vector<double> in(samples);
    std::vector<double> out(samples);
    output.header = input.header;
    output.rows.assign(input.rows.size(), std::vector<double>(1));
    for (size_t first = 0; first < input.rows.size(); first += samples)
    {
        for (uint32_t i = 0; i < samples; ++i)
            in[i] = input.rows[first + i][0];
        // The order within a block matters: the cycle works on the inputs written just before it,
        // and the outputs are read before the next block's cycle replaces them.
        result = object.SetPara(DataAreaPid(DataAreaInputs), bytes, in.data());
        if (HcFailed(result))
        {
            error = "writing the input area failed: " + ResultText(result);
            return false;
        }
        std::vector<HRESULT> results = cycleCaller.RunCycle();
        // The lone registration must answer with one result. An empty list has no code to show, so
        // the message uses E_FAIL for it.
        if (results.size() != 1 || HcFailed(results[0]))
        {
            error = "the cycle at sample " + std::to_string(first) +
                    " failed: " + ResultText(results.empty() ? E_FAIL : results[0]);
            return false;
        }
        // Goes in as the capacity of the buffer and is compared afterwards with the length
        // expected. A shorter answer is an error, because samples of the block before would remain
        // in `out`.
        uint32_t size = bytes;
        void* buffer = out.data();
        result = object.GetPara(DataAreaPid(DataAreaOutputs), &size, buffer);
        if (HcFailed(result) || size != bytes)
        {
            error = "reading the output area failed: " + ResultText(result);
            return false;
        }
        for (uint32_t i = 0; i < samples; ++i)
            output.rows[first + i][0] = out[i];
    }
    return true;
}

// Text that fills the width still gets one space, so that columns do not run together: 3
// characters at width 3 come out as 4.
std::string Padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}
}  // namespace

bool ListClasses(CImageSession& session, std::ostream& out, std::string& error)
{
    std::vector<CModuleClass> classes = session.Classes();
    if (classes.empty())
    {
        error = "the module offers no classes";
        return false;
    }
    for (const CModuleClass& moduleClass : classes)
    {
        void* object = nullptr;
        // The object is made just to learn whether the class is available. The parameters below
        // come from tables, and the object is released at the end of the pass. A class that cannot
        // be created gets a note in its line and does not fail the command.
        HRESULT result = session.Create(moduleClass.classId, IID_IHcObject, &object);
        out << Padded(moduleClass.shortName, 20) << HcPlatform::GuidText(moduleClass.classId);
        if (HcFailed(result) || object == nullptr)
        {
            out << "  not available (" << ResultText(result) << ")\n";
            continue;
        }
        out << "\n";
        // Sizes and defaults as the class list describes them.
        const HcFtrClassInfo* info = FindClassInfo(moduleClass.classId);
        for (const CParameter& parameter : ParametersOf(moduleClass.shortName))
        {
            // The class's own default is preferred, and the parameter's general one serves when
            // there is no class info. The size is in bytes: an 8-byte type with a default count of
            // 3 is listed as 24.
            const void* value = info != nullptr ? HcFtrParaDefault(*info, parameter) : parameter.defaultValue;
            const uint32_t size = HcFtrParaSize(parameter.type) * parameter.defaultCount;
            out << "    " << Padded(parameter.name, 20) << Padded(std::to_string(size), 4)
                << DecodeValue(static_cast<const uint8_t*>(value), size, parameter.type) << "\n";
        }
        session.Frame().Call("Release", 0u, [&] { return static_cast<IHcObject*>(object)->Release(); });
    }
    return true;
}

// Checks the class, the channels and the block length before an object is created. RunDirect and
// RunCyclic index the rows on the strength of these checks and do not repeat them.
bool RunFilter(CImageSession& session, const CRunOptions& options, const CSignal& input, CSignal& output,
               std::string& error)
{
    CModuleClass moduleClass;
    if (!session.FindClass(options.className, moduleClass))
    {
        error = "unknown class " + options.className + " (hcrun list shows the classes)";
        return false;
    }
    const uint32_t columns = static_cast<uint32_t>(input.Channels());
    // ParseCount refuses a 0 from the user, so 0 here means that no channel count was given and
    // the input's columns decide.
    const uint32_t channels = options.channels != 0 ? options.channels : columns;
    if (channels != columns)
    {
        error = "--channels " + std::to_string(channels) + " but the input has " + std::to_string(columns) + " columns";
        return false;
    }
    // The test for 0 comes first, because the remainder would divide by it. With blocks of 256
    // samples, 1024 rows make 4 blocks, while 1000 rows are refused: a last short block is not
    // padded.
    if (options.samples == 0 || input.rows.size() % options.samples != 0)
    {
        error = "the input's " + std::to_string(input.rows.size()) + " rows are not a whole number of blocks of --samples " +
                std::to_string(options.samples);
        return false;
    }
    if (options.cyclic)
    {
        if (channels != 1)
        {
            error = "--mode cyclic filters one channel; the input has " + std::to_string(channels);
            return false;
        }
        return RunCyclic(session, moduleClass, options, input, output, error);
    }
    return RunDirect(session, moduleClass, options, channels, input, output, error);
}

namespace
{
const char* const kUsage =
    "usage: hcrun list [--image PATH]\n"
    "       hcrun run --class NAME [--set NAME=VALUE]... [--channels N] [--samples S]\n"
    "                 [--mode direct|cyclic] --input IN.csv --output OUT.csv [--image PATH]\n";

bool ParseCount(const std::string& option, const std::string& text, uint32_t& value, std::string& error)
{
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    // strtoull takes a minus sign and wraps the value around, hence the look at the first
    // character. In "12x" the end pointer stops at the x, and a number too large for the type
    // comes back as its maximum, which the 32-bit limit refuses.
    if (text.empty() || text[0] == '-' || *end != '\0' || parsed == 0 || parsed > UINT32_MAX)
    {
        error = option + " " + text + ": expected a positive whole number";
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}
}  // namespace

// Returns 0 for success or requested help, 2 for a command line it cannot use and 1 when the work
// itself failed. `faultCount` may be null, and faults are then not checked.
int RunCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               size_t (*faultCount)())
{
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h")
    {
        (arguments.empty() ? err : out) << kUsage;
        return arguments.empty() ? 2 : 0;
    }
    const std::string command = arguments[0];
    if (command != "list" && command != "run")
    {
        err << "hcrun: unknown command " << command << "\n" << kUsage;
        return 2;
    }
    CRunOptions options;
    std::string image = DefaultImagePath();
    std::string inputPath;
    std::string outputPath;
    std::string error;
    const char* const runOptions[] = {"--class", "--set", "--channels", "--samples", "--mode", "--input", "--output"};
    for (size_t i = 1; i < arguments.size(); ++i)
    {
        const std::string& option = arguments[i];
        // `list` takes --image alone. The other options are known to `run` only, so "hcrun list
        // --set X=1" is turned down as an unknown option.
        bool known = option == "--image";
        for (const char* runOption : runOptions)
            known = known || (command == "run" && option == runOption);
        if (!known)
        {
            err << "hcrun: " << (option.compare(0, 2, "--") == 0 ? "unknown option " : "unexpected argument ") << option
                << "\n" << kUsage;
            return 2;
        }
        if (i + 1 >= arguments.size())
        {
            err << "hcrun: " << option << " needs a value\n" << kUsage;
            return 2;
        }
        // Steps over the value, so the loop's own increment lands on the next option. The value is
        // taken as it stands, even if it begins with "--".
        const std::string& value = arguments[++i];
        if (option == "--image")
            image = value;
        else if (command == "run" && option == "--class")
            options.className = value;
        else if (command == "run" && option == "--set")
            options.sets.push_back(value);
        else if (command == "run" && option == "--channels")
            known = ParseCount(option, value, options.channels, error);
        else if (command == "run" && option == "--samples")
            known = ParseCount(option, value, options.samples, error);
        else if (command == "run" && option == "--mode")
        {
            // From here `known` tells whether the value was acceptable. The text below is set in
            // either case, but printed only when it was not.
            known = value == "direct" || value == "cyclic";
            options.cyclic = value == "cyclic";
            error = "--mode " + value + ": expected direct or cyclic";
        }
        else if (command == "run" && option == "--input")
            inputPath = value;
        else if (command == "run" && option == "--output")
            outputPath = value;
        if (!known)
        {
            err << "hcrun: " << error << "\n" << kUsage;
            return 2;
        }
    }
    if (command == "run" && (options.className.empty() || inputPath.empty() || outputPath.empty()))
    {
        err << "hcrun: run needs --class, --input and --output\n" << kUsage;
        return 2;
    }

    CSignal input;
    // Read before the image is opened, so that a bad input file ends the run without loading the
    // module.
    if (command == "run" && !ReadCsv(inputPath, input, error))
    {
        err << "hcrun: " << error << "\n";
        return 1;
    }
    CSignal output;
    bool done = false;
    size_t leftBlocks = 0;
    // Taken before the runtime and the session exist, so that blocks held earlier are not counted
    // against the module.
    const size_t blocksBefore = HcPlatform::OsSysLedger().LiveCount();
    {
        // The session refers to the runtime and is declared after it, so it is destroyed first.
        // The block ends ahead of the second count, because memory still held by either of them
        // would look like a leak.
        HcPlatform::CSimRuntime runtime;
        CImageSession session(runtime);
        if (session.Open(image, error))
        {
            done = command == "list" ? ListClasses(session, out, error)
                                     : RunFilter(session, options, input, output, error);
            // Closed before the frame is examined, so that a raise during unbinding or unloading
            // fails the run as well.
            session.Close();
        }
        // What the module raised stopped at the runtime's frame and ended the run there.
        if (runtime.Frame().Raised())
        {
            // Replaces any earlier text, since an error such as a failed call may be just the
            // E_FAIL that the frame gave for this raise.
            error = RaiseText(runtime.Frame().First());
            done = false;
        }
    }
    leftBlocks = HcPlatform::OsSysLedger().LiveCount() - blocksBefore;
    // This check and the ones after it apply only while the run still counts as done, so the first
    // cause keeps its message.
    if (done && leftBlocks != 0)
    {
        error = "the module left " + std::to_string(leftBlocks) + " memory blocks behind";
        done = false;
    }
    if (done && faultCount != nullptr && faultCount() != 0)
    {
        error = "the run ended with allocator or reference faults";
        done = false;
    }
    // The output is written last, after the module is gone and the checks have passed, so a run
    // that failed before this point does not touch the output file.
    if (done && command == "run" && !WriteCsv(outputPath, output, error))
        done = false;
    if (!done)
    {
        err << "hcrun: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace HcRun
