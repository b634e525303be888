/*
 * Carries messages between ports and peers within one process and answers the calls a module makes
 * of its runtime. SendMessage puts a message in one of two lanes; the lane's thread resolves the
 * target, moves the message to the heap its receiver frees from and calls the receiver's entry.
 * m_lock guards endpoints, routes, lanes and traffic, but is not held during an entry; m_wake
 * announces work and m_idle the end of a delivery. Scripted results can replace the normal answer
 * of many calls. CRtOsServices and CRtCallRecord record what they are asked and answer with preset
 * values.
 */
#include "HcRtRouter.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The allocator the module code of this process has bound (HcOs.h), read without linking that
// code: programs without it (the command-line front end) have no such pointer.
#pragma weak RuntimeAllocator

namespace HcPlatform
{

namespace
{
constexpr uint64_t kHeaderBytes = sizeof(OvmHeader);

bool SameNetId(const OvmNetId& a, const OvmNetId& b) { return std::memcmp(a.b, b.b, sizeof a.b) == 0; }

// A relative id (bytes 0 to 3 zero, 4 and 5 not) stands for the local network with its last
// two bytes.
OvmNetId Resolved(const OvmNetId& id, const OvmNetId& local)
{
    // With the local id 10.1.2.3.1.1, the id 0.0.0.0.3.1 becomes 10.1.2.3.3.1; an id with anything
    // in its first four bytes comes back unchanged.
    OvmNetId resolved = id;
    if (id.b[0] == 0 && id.b[1] == 0 && id.b[2] == 0 && id.b[3] == 0 && id.b[4] != 0 && id.b[5] != 0)
        std::memcpy(resolved.b, local.b, 4);
    return resolved;
}

// New contents are garbage on purpose, as the runtime allocator's are.
void* TakeFromLedger(CBlockLedger& ledger, uint64_t size)
{
    if (size > SIZE_MAX)
        return nullptr;
    // An empty request still gets a block with an address of its own, while the ledger is told the
    // size asked for, 0. HeapOf has to allow for such blocks.
    size_t bytes = size != 0 ? static_cast<size_t>(size) : 1;
    void* block = std::malloc(bytes);
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0xCD, bytes);
    ledger.Add(block, size);
    return block;
}

// Only a block that the ledger still lists is freed; a foreign block or a second release does not
// reach std::free.
void GiveToLedger(CBlockLedger& ledger, void* block)
{
    if (block != nullptr && ledger.Remove(block))
        std::free(block);
}
}  // namespace

namespace
{
IHcAllocator* BoundRuntimeAllocator()
{
    // Where the weak symbol is not linked in, its address is null, so the address is tested before
    // the pointer stored there is read.
    IHcAllocator* const* bound = &::RuntimeAllocator;
    return bound != nullptr ? *bound : nullptr;
}
}  // namespace

bool CRtRouter::Key::operator<(const Key& other) const
{
    // Net id bytes decide first and the port only between equal ids, so one port number can exist
    // under several net ids.
    int order = std::memcmp(netId.b, other.netId.b, sizeof netId.b);
    return order != 0 ? order < 0 : port < other.port;
}

CRtRouter::CRtRouter(CRtControl& control, CRtAllocator& allocator)
    : CRtObject(control, "router", true), m_allocator(allocator)
{
}

// Ends the delivery threads, then frees what they left queued, and only then lets the ledgers
// report, so that undelivered messages do not count as leaks.
CRtRouter::~CRtRouter()
{
    std::deque<OvmHeader*> left;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_stop = true;
        m_wake.notify_all();
    }
    // Joined without m_lock, because a thread in the middle of a delivery needs the lock again
    // before it can see m_stop and leave.
    for (Lane& lane : m_lanes)
        if (lane.thread.joinable())
            lane.thread.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Lane& lane : m_lanes)
        {
            left.insert(left.end(), lane.queue.begin(), lane.queue.end());
            lane.queue.clear();
        }
        // Ports are expected to be unregistered by now; endpoints of peers are passed over.
        for (const auto& endpoint : m_endpoints)
            if (endpoint.second.family != Family::Peer)
                ReportFault("router: port " + std::to_string(endpoint.first.port) + " still registered at the end");
    }
    for (OvmHeader* message : left)
    {
        uint64_t size;
        GiveBlock(HeapOf(message, size), message);
    }
    // A message never given back is reported by the end-of-test check; the memory goes here.
    m_messages.ReportAndForgetLeaks();
    m_recordMessages.ReportAndForgetLeaks();
}

uint32_t CRtRouter::AddRef() { return CountedAddRef(); }

uint32_t CRtRouter::Release() { return CountedRelease(); }

HRESULT CRtRouter::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    void* found = nullptr;
    // Each cast picks the base that belongs to the id asked for, since the bases of one object may
    // lie at different addresses. The two memory services are found only while OfferMemoryServices
    // has them switched on.
    if (iid == IID_IHcUnknown || iid == IID_IOvmRouter)
        found = static_cast<IOvmRouter*>(this);
    else if (iid == IID_IHcMemoryServices2 && m_offerServices2)
        found = static_cast<IHcMemoryServices2*>(this);
    else if (iid == IID_IHcMemoryServices && m_offerServices)
        found = static_cast<IHcMemoryServices*>(this);
    return AnswerQuery(found, object);
}

void CRtRouter::Unexpected(const char* operation)
{
    Enter(operation);
    ReportFault(std::string("router: unexpected call of ") + operation);
}

void CRtRouter::RouterReserved3() { Unexpected("RouterReserved3"); }
void CRtRouter::RouterReserved4() { Unexpected("RouterReserved4"); }
void CRtRouter::RouterReserved11() { Unexpected("RouterReserved11"); }
void CRtRouter::RouterReserved17() { Unexpected("RouterReserved17"); }

uint32_t CRtRouter::RegisterPort(OvmPortInfo* port)
{
    Enter("RegisterPort", HexWord(reinterpret_cast<uintptr_t>(port)));
    HRESULT code;
    if (Scripted("RegisterPort", code))
        return 0;
    return Register(port, Family::Object);
}

// Differs from RegisterPort in the family, which lets HeapFor choose the record heap while no
// runtime allocator is bound. No scripted result is looked up here.
uint32_t CRtRouter::RegisterRecordPort(OvmPortInfo* port) { return Register(port, Family::Record); }

uint32_t CRtRouter::Register(OvmPortInfo* port, Family family)
{
    if (port == nullptr || port->receive == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    // An answer of 0 means failure, so it is given before any port number is used up or any
    // endpoint stored.
    if (m_registerAnswer == 0)
        return 0;
    uint16_t number = port->port;
    // A number set by RewriteNextPortNumber replaces even a port number the caller asked for.
    if (m_rewritePort != 0)
        number = m_rewritePort;
    // Port 0 asks for a free number. If m_nextPort is 40000 and taken, 40001 is tried next; once
    // that is given out, the search continues at 40002. The counter wraps at 16 bits, and 0 is
    // skipped.
    while (number == 0)
    {
        Key probe{m_netId, m_nextPort};
        if (m_nextPort != 0 && m_endpoints.count(probe) == 0)
            number = m_nextPort;
        ++m_nextPort;
    }
    Key key{m_netId, number};
    auto taken = m_endpoints.find(key);
    // The same receive record may register its port again and replaces its entry; another record
    // is refused.
    if (taken != m_endpoints.end() && taken->second.receive != port->receive)
        return 0;
    // Cleared only here, so a refused registration leaves the rewrite in force for the next one.
    m_rewritePort = 0;
    // The caller learns its number through its own structure, and the copy stored below already
    // holds it.
    port->port = number;
    m_endpoints[key] = Endpoint{port->receive, family, *port};
    return m_registerAnswer;
}

// After the return no other thread is inside the port's entry or will enter it, so the owner can
// let go of its receive record. The wait releases m_lock, which the running delivery needs in
// order to finish.
void CRtRouter::UnregisterPort(uint16_t port)
{
    Enter("UnregisterPort", std::to_string(port));
    std::unique_lock<std::mutex> guard(m_lock);
    Key key{m_netId, port};
    // A delivery running for the port ends first, unless the port unregisters from inside it.
    m_idle.wait(guard, [&] { return !DeliveringElsewhere(key); });
    m_endpoints.erase(key);
}

// Unlike a port, a peer brings its own net id and is never given a number; an address already in
// use is refused, even for the same receive record.
bool CRtRouter::AttachPeer(const OvmAddr& address, OvmReceiveRecord* receive)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Key key{address.netId, address.port};
    if (receive == nullptr || m_endpoints.count(key) != 0)
        return false;
    OvmPortInfo info{};
    info.port = address.port;
    info.receive = receive;
    m_endpoints[key] = Endpoint{receive, Family::Peer, info};
    return true;
}

void CRtRouter::DetachPeer(const OvmAddr& address)
{
    std::unique_lock<std::mutex> guard(m_lock);
    Key key{address.netId, address.port};
    m_idle.wait(guard, [&] { return !DeliveringElsewhere(key); });
    m_endpoints.erase(key);
}

// Takes over the message: from here on the router delivers or frees it. A block that no heap
// claims is reported and left alone, since nothing tells how to free it.
void CRtRouter::SendMessage(void* message)
{
    Enter("SendMessage", HexWord(reinterpret_cast<uintptr_t>(message)));
    OvmHeader* header = static_cast<OvmHeader*>(message);
    uint64_t size = 0;
    Heap heap = header != nullptr ? HeapOf(header, size) : Heap::None;
    if (heap == Heap::None)
    {
        ReportFault("router: a message sent that no message heap served");
        return;
    }
    // A block the header does not fit in is taken as it stands no further.
    if (size != 0 && (size < kHeaderBytes || kHeaderBytes + header->dataLength > size))
    {
        // Reached when the block is smaller than a header, or when the header announces, say, 100
        // data bytes and the block has room for 60. A size of 0 means unknown and skips the test.
        // The message is recorded as undelivered, with header bytes beyond the block as zeros, and
        // freed below.
        std::lock_guard<std::mutex> guard(m_lock);
        OvmHeader copy{};
        std::memcpy(&copy, header, static_cast<size_t>(size < kHeaderBytes ? size : kHeaderBytes));
        m_traffic.push_back(Delivery{copy, false, OvmAddr{}});
    }
    else
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Messages of one lane keep their order; those of different lanes can overtake each other.
        int lane = LaneOf(header);
        StartThreadLocked(lane);
        m_lanes[lane].queue.push_back(header);
        m_wake.notify_all();
        return;
    }
    GiveBlock(heap, header);
}

// Traffic from or to a peer has a lane of its own, so a port's entry that blocks in lane 0 until a
// peer answers does not hold up that answer. Needs m_lock for the endpoints.
int CRtRouter::LaneOf(const OvmHeader* message) const
{
    for (const OvmAddr& end : {message->source, message->target})
    {
        auto found = m_endpoints.find(Key{end.netId, end.port});
        if (found != m_endpoints.end() && found->second.family == Family::Peer)
            return 1;
    }
    return 0;
}

bool CRtRouter::DeliveringElsewhere(const Key& key) const
{
    // Two keys are equal when neither sorts before the other. The calling thread's own lane is
    // left out: an entry that unregisters its own port would otherwise wait for itself.
    for (const Lane& lane : m_lanes)
        if (lane.delivering && lane.threadId != std::this_thread::get_id() &&
            !(lane.deliveringTo < key || key < lane.deliveringTo))
            return true;
    return false;
}

// A lane gets its thread with its first message, and none once the router is stopping.
void CRtRouter::StartThreadLocked(int lane)
{
    Lane& own = m_lanes[lane];
    if (own.thread.joinable() || m_stop)
        return;
    own.thread = std::thread([this, lane] { DeliveryThread(lane); });
    // Stored under m_lock, which the new thread needs before its first delivery, so
    // DeliveringElsewhere does not meet a delivering lane without its id.
    own.threadId = own.thread.get_id();
}

void CRtRouter::DeliveryThread(int lane)
{
    Lane& own = m_lanes[lane];
    std::function<void()> start;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copied and called without the lock, once per thread and before its first message; a hook
        // set later does not reach a thread that has passed this point.
        start = m_threadStart;
    }
    if (start)
        start();
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;)
    {
        m_wake.wait(guard, [&] { return m_stop || !own.queue.empty(); });
        // Stopping goes before delivering; the destructor frees what is still queued.
        if (m_stop)
            break;
        OvmHeader* message = own.queue.front();
        own.queue.pop_front();
        Key key{};
        Endpoint endpoint{};
        bool found = Resolve(message->target, key, endpoint);
        // The header is copied now because the receiver may already have freed the message when
        // its entry returns.
        m_traffic.push_back(Delivery{*message, found, OvmAddr{key.netId, key.port}});
        // Until the message is handed over or freed, the router is not idle.
        own.delivering = true;
        own.deliveringTo = key;
        // Entries run unlocked so that they can send, register or unregister themselves. The
        // endpoint is a copy and stays readable whatever happens to the map.
        guard.unlock();
        uint64_t size;
        Heap from = HeapOf(message, size);
        if (!found)
            GiveBlock(from, message);
        else
        {
            OvmHeader* delivered = message;
            // A receiver frees through its own heap, so a message from another one is copied over
            // first. A peer's answer from AllocateMessage, sent to a port while a runtime
            // allocator is bound, moves from the object heap to the runtime heap.
            Heap to = HeapFor(endpoint.family);
            if (from != to)
            {
                delivered = static_cast<OvmHeader*>(TakeBlock(to, kHeaderBytes + message->dataLength));
                if (delivered != nullptr)
                    std::memcpy(delivered, message, static_cast<size_t>(kHeaderBytes + message->dataLength));
                // The original goes back even if no copy could be made; the message is then lost,
                // though Traffic lists it as found.
                GiveBlock(from, message);
            }
            // From this call on the message belongs to the receiver.
            if (delivered != nullptr)
                endpoint.receive->entry(endpoint.receive->context, delivered);
        }
        guard.lock();
        own.delivering = false;
        m_idle.notify_all();
    }
}

// An exact address wins. Otherwise a message for another network goes to the local port of the
// first route to it: with a route for 5.1.2.3.1.1 by port 1000, a message to port 851 there
// reaches local port 1000 with its header unchanged. If that port is not registered, no later
// route is tried.
bool CRtRouter::Resolve(const OvmAddr& target, Key& key, Endpoint& endpoint) const
{
    key = Key{target.netId, target.port};
    auto found = m_endpoints.find(key);
    if (found == m_endpoints.end() && !SameNetId(target.netId, m_netId))
    {
        // Another network: the port that routes to it takes the message as it is addressed.
        OvmNetId network = Resolved(target.netId, m_netId);
        for (const OvmRouteInfo& route : m_routes)
        {
            if (SameNetId(route.target, network))
            {
                key = Key{m_netId, route.port};
                found = m_endpoints.find(key);
                break;
            }
        }
    }
    if (found == m_endpoints.end())
        return false;
    endpoint = found->second;
    return true;
}

// Covers the lanes only: a message already handed to a peer may still wait in the peer's queue. An
// entry must not call this, because its own lane counts as delivering until it returns.
void CRtRouter::WaitIdle()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_idle.wait(guard, [&] {
        for (const Lane& lane : m_lanes)
            if (!lane.queue.empty() || lane.delivering)
                return false;
        return true;
    });
}

// Finds the heap a block came from by asking the ledgers in turn. A size of 0 can also belong to
// an empty block, so IsLive settles that case.
CRtRouter::Heap CRtRouter::HeapOf(const void* block, uint64_t& size) const
{
    size = m_messages.SizeOf(block);
    if (size != 0 || m_messages.IsLive(block))
        return Heap::Object;
    size = m_recordMessages.SizeOf(block);
    if (size != 0 || m_recordMessages.IsLive(block))
        return Heap::Record;
    IHcAllocator* bound = BoundRuntimeAllocator();
    if (bound == nullptr)
        return Heap::None;
    // What neither ledger knows is taken to be the bound allocator's. Its size can be looked up
    // only if that is the router's own allocator; for another one 0 stands for unknown.
    size = bound == static_cast<IHcAllocator*>(&m_allocator) ? m_allocator.Ledger().SizeOf(block) : 0;
    return Heap::Runtime;
}

// Peers release through ReleaseMessage, which serves only the object heap, so they get that heap
// even while a runtime allocator is bound.
CRtRouter::Heap CRtRouter::HeapFor(Family family) const
{
    if (family == Family::Peer)
        return Heap::Object;
    if (BoundRuntimeAllocator() != nullptr)
        return Heap::Runtime;
    return family == Family::Record ? Heap::Record : Heap::Object;
}

// Copies made for a delivery do not pass through the failure count of the two ledgers, so an
// injected failure hits only the calls of AllocateMessage and AllocateRecordMessage.
void* CRtRouter::TakeBlock(Heap heap, uint64_t size)
{
    switch (heap)
    {
    case Heap::Object: return TakeFromLedger(m_messages, size);
    case Heap::Record: return TakeFromLedger(m_recordMessages, size);
    case Heap::Runtime:
    {
        IHcAllocator* bound = BoundRuntimeAllocator();
        return bound != nullptr ? bound->AllocateMessage(static_cast<int64_t>(size), nullptr) : nullptr;
    }
    case Heap::None: break;
    }
    return nullptr;
}

void CRtRouter::GiveBlock(Heap heap, void* block)
{
    switch (heap)
    {
    case Heap::Object: GiveToLedger(m_messages, block); break;
    case Heap::Record: GiveToLedger(m_recordMessages, block); break;
    case Heap::Runtime:
    {
        IHcAllocator* bound = BoundRuntimeAllocator();
        if (bound != nullptr)
            bound->Free(block, nullptr);
        break;
    }
    case Heap::None: break;
    }
}

void* CRtRouter::AllocateMessage(uintptr_t size, uintptr_t port, uintptr_t extra)
{
    Enter("AllocateMessage", HexWord(size) + " " + HexWord(port) + " " + HexWord(extra));
    HRESULT code;
    // A scripted result ends the test early, so such a call does not advance the ledger's failure
    // count.
    if (Scripted("AllocateMessage", code) || m_messages.CountCallAndCheckFailure())
        return nullptr;
    return TakeFromLedger(m_messages, size);
}

void CRtRouter::ReleaseMessage(uintptr_t message, uintptr_t port, uintptr_t extra)
{
    Enter("ReleaseMessage", HexWord(message) + " " + HexWord(port) + " " + HexWord(extra));
    GiveToLedger(m_messages, reinterpret_cast<void*>(message));
}

void* CRtRouter::AllocateRecordMessage(uint32_t size)
{
    if (m_recordMessages.CountCallAndCheckFailure())
        return nullptr;
    return TakeFromLedger(m_recordMessages, size);
}

void CRtRouter::ReleaseRecordMessage(void* message) { GiveToLedger(m_recordMessages, message); }

HRESULT CRtRouter::Pass(const char* operation, int slot, uintptr_t a, uintptr_t b, uintptr_t c)
{
    Enter(operation, HexWord(a) + " " + HexWord(b) + " " + HexWord(c));
    // Recorded before the script is asked, so calls made to fail are listed too.
    m_passCalls.push_back(PassCall{slot, a, b, c});
    HRESULT code;
    if (Scripted(operation, code))
        return code;
    // A result set for the slot applies to every call of it; a slot without one succeeds.
    auto found = m_passResults.find(slot);
    return found != m_passResults.end() ? found->second : S_OK;
}

HRESULT CRtRouter::RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c) { return Pass("RouterPassB", 10, a, b, c); }
HRESULT CRtRouter::RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c) { return Pass("RouterPassA", 15, a, b, c); }
HRESULT CRtRouter::RouterPassC(uintptr_t a, uintptr_t b, uintptr_t c) { return Pass("RouterPassC", 18, a, b, c); }

void CRtRouter::AddRoute(void* route)
{
    Enter("AddRoute", HexWord(reinterpret_cast<uintptr_t>(route)));
    if (route == nullptr)
        return;
    OvmRouteInfo record;
    // The route is copied, so the caller's structure is not needed after the call.
    std::memcpy(&record, route, sizeof record);
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes.push_back(record);
}

void CRtRouter::RemoveRoute(void* route)
{
    Enter("RemoveRoute", HexWord(reinterpret_cast<uintptr_t>(route)));
    if (route == nullptr)
        return;
    OvmNetId target;
    // Only the net id at the start of the route is read, and every route to that network is
    // removed, whatever its port.
    std::memcpy(&target, route, sizeof target);
    std::lock_guard<std::mutex> guard(m_lock);
    target = Resolved(target, m_netId);
    for (auto it = m_routes.begin(); it != m_routes.end();)
        it = SameNetId(it->target, target) ? m_routes.erase(it) : std::next(it);
}

// Does not reserve the number: it is only free at this moment, and the advanced counter keeps the
// next search from starting with it again.
uint16_t CRtRouter::AllocatePortNumber()
{
    Enter("AllocatePortNumber");
    std::lock_guard<std::mutex> guard(m_lock);
    for (;;)
    {
        uint16_t number = m_nextPort++;
        if (number != 0 && m_endpoints.count(Key{m_netId, number}) == 0)
            return number;
    }
}

void CRtRouter::GetLocalNetId(OvmNetId* netId)
{
    Enter("GetLocalNetId");
    if (netId != nullptr)
        *netId = LocalNetId();
}

// Belongs before the first registration: endpoints keep the net id they were stored under, while
// UnregisterPort and IsRegistered look under the current one.
void CRtRouter::SetLocalNetId(const OvmNetId& netId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_netId = netId;
}

OvmNetId CRtRouter::LocalNetId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_netId;
}

void CRtRouter::SetNextPortNumber(uint16_t port)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nextPort = port;
}

void CRtRouter::RewriteNextPortNumber(uint16_t port)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rewritePort = port;
}

void CRtRouter::SetRegisterAnswer(uint32_t answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_registerAnswer = answer;
}

void CRtRouter::SetDeliveryThreadStart(std::function<void()> start)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_threadStart = std::move(start);
}

std::vector<CRtRouter::Delivery> CRtRouter::Traffic() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_traffic;
}

std::vector<OvmRouteInfo> CRtRouter::Routes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_routes;
}

std::map<uint16_t, OvmPortInfo> CRtRouter::Registrations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<uint16_t, OvmPortInfo> registrations;
    // Peers are left out because the result is keyed by port number alone.
    for (const auto& endpoint : m_endpoints)
        if (endpoint.second.family != Family::Peer)
            registrations[endpoint.first.port] = endpoint.second.info;
    return registrations;
}

bool CRtRouter::IsRegistered(uint16_t port) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_endpoints.count(Key{m_netId, port}) != 0;
}

CRtRouter::Family CRtRouter::FamilyOf(uint16_t port) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_endpoints.find(Key{m_netId, port});
    // An unregistered port also gives Peer, so IsRegistered has to tell the two apart.
    return found != m_endpoints.end() ? found->second.family : Family::Peer;
}

// One body for both interfaces: the assignment converts the same allocator object to the base
// asked for. The caller's pointer is cleared before the script is consulted, so a scripted result
// leaves it null.
template <typename Allocator>
HRESULT CRtRouter::HandOutAllocator(const char* operation, Allocator** allocator)
{
    Enter(operation);
    if (allocator == nullptr)
        return E_POINTER;
    *allocator = nullptr;
    HRESULT code;
    if (Scripted(operation, code))
        return code;
    *allocator = &m_allocator;
    return S_OK;
}

HRESULT CRtRouter::GetAllocator(IHcAllocator** allocator) { return HandOutAllocator("GetAllocator", allocator); }

HRESULT CRtRouter::GetAllocator2(IHcAllocator2** allocator) { return HandOutAllocator("GetAllocator2", allocator); }

void CRtRouter::OfferMemoryServices(bool services, bool services2)
{
    m_offerServices = services;
    m_offerServices2 = services2;
}

CRtOsServices::CRtOsServices(CRtControl& control) : CRtObject(control, "os", true) {}

uint32_t CRtOsServices::AddRef() { return CountedAddRef(); }

uint32_t CRtOsServices::Release() { return CountedRelease(); }

HRESULT CRtOsServices::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    // Offered objects come before the object's own ids, so an offer can replace even those. The
    // caller receives a reference of its own, hence the AddRef.
    for (const auto& offered : m_offered)
    {
        if (offered.first == iid)
        {
            offered.second->AddRef();
            *object = offered.second;
            return S_OK;
        }
    }
    bool known = iid == IID_IHcUnknown || iid == IID_IHcOsServices;
    return AnswerQuery(known ? static_cast<IHcOsServices*>(this) : nullptr, object);
}

void CRtOsServices::Unexpected(const char* operation)
{
    Enter(operation);
    ReportFault(std::string("os: unexpected call of ") + operation);
}

void CRtOsServices::OsReserved3() { Unexpected("OsReserved3"); }
void CRtOsServices::OsReserved4() { Unexpected("OsReserved4"); }
void CRtOsServices::OsReserved5() { Unexpected("OsReserved5"); }
void CRtOsServices::OsReserved6() { Unexpected("OsReserved6"); }
void CRtOsServices::OsReserved7() { Unexpected("OsReserved7"); }
void CRtOsServices::OsReserved8() { Unexpected("OsReserved8"); }
void CRtOsServices::OsReserved9() { Unexpected("OsReserved9"); }
void CRtOsServices::OsReserved10() { Unexpected("OsReserved10"); }
void CRtOsServices::OsReserved11() { Unexpected("OsReserved11"); }
void CRtOsServices::OsReserved12() { Unexpected("OsReserved12"); }
void CRtOsServices::OsReserved13() { Unexpected("OsReserved13"); }
void CRtOsServices::OsReserved14() { Unexpected("OsReserved14"); }
void CRtOsServices::OsReserved15() { Unexpected("OsReserved15"); }
void CRtOsServices::OsReserved16() { Unexpected("OsReserved16"); }
void CRtOsServices::OsReserved17() { Unexpected("OsReserved17"); }
void CRtOsServices::OsReserved18() { Unexpected("OsReserved18"); }
void CRtOsServices::OsReserved19() { Unexpected("OsReserved19"); }

HRESULT CRtOsServices::GetHoldFlag(uint32_t* flag)
{
    Enter("GetHoldFlag");
    if (flag == nullptr)
        return E_POINTER;
    HRESULT code;
    if (Scripted("GetHoldFlag", code))
        return code;
    *flag = m_holdFlag;
    return S_OK;
}

HRESULT CRtOsServices::GetOsFlag(uint32_t* word, uintptr_t a, uintptr_t b)
{
    Enter("GetOsFlag", HexWord(a) + " " + HexWord(b));
    if (word == nullptr)
        return E_POINTER;
    // The value passed in is kept before it is overwritten, and also when the script then makes
    // the call fail.
    m_osFlagEntry.push_back(*word);
    HRESULT code;
    if (Scripted("GetOsFlag", code))
        return code;
    *word = m_osFlag;
    return S_OK;
}

// The time stands still at the preset value; reading it does not advance it, and no scripted
// result is looked up.
uint64_t CRtOsServices::GetSystemTime(uintptr_t a, uintptr_t b)
{
    Enter("GetSystemTime", HexWord(a) + " " + HexWord(b));
    m_timeCalls.push_back(TimeCall{a, b});
    return m_systemTime;
}

CRtCallRecord::CRtCallRecord(CRtControl& control, IHcUnknown* runtime) : m_control(control), m_context{0, this}
{
    // The record carries a pointer to m_context, through which ServiceQuery finds this object
    // again, so the object must not move.
    m_record.context = &m_context;
    m_record.serviceQuery = ServiceQuery;
    m_entry.version = 2;
    m_entry.runtime = runtime;
    m_entry.entryCall = CallEntry;
    // The newest record becomes the one that CallEntry serves.
    CurrentCallRecord().store(this);
}

CRtCallRecord::~CRtCallRecord()
{
    CRtCallRecord* self = this;
    // Clears the pointer only if it still names this object: if A is made, then B, and A is
    // destroyed, B stays current. The exchange writes to its first argument on failure, hence the
    // local variable.
    CurrentCallRecord().compare_exchange_strong(self, nullptr);
}

std::atomic<CRtCallRecord*>& CRtCallRecord::CurrentCallRecord()
{
    static std::atomic<CRtCallRecord*> current{nullptr};
    return current;
}

uintptr_t CRtCallRecord::CallEntry(void* context, uintptr_t a, uintptr_t b, uintptr_t c)
{
    // The context is recorded but not used to find the object, so a call that comes after the
    // record is gone is reported instead of reaching a dead object.
    CRtCallRecord* self = CurrentCallRecord().load();
    if (self == nullptr)
    {
        ReportFault("entry record: called with no runtime alive");
        return 0;
    }
    self->m_control.log.Add("entry.Call " + HexWord(a) + " " + HexWord(b) + " " + HexWord(c));
    std::lock_guard<std::mutex> guard(self->m_entryLock);
    self->m_entryCalls.push_back(EntryCall{context, a, b, c});
    return self->m_entryResult;
}

std::vector<CRtCallRecord::EntryCall> CRtCallRecord::EntryCalls() const
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    return m_entryCalls;
}

void* CRtCallRecord::ServiceQuery(void* context, uint32_t code, uintptr_t a, uintptr_t b)
{
    CRtCallRecord* self = static_cast<RecordContext*>(context)->self;
    self->m_control.log.Add("record.ServiceQuery " + Hex32(code) + " " + HexWord(a) + " " + HexWord(b));
    self->m_queries.push_back(QueryCall{context, code, a, b});
    HRESULT result;
    bool answerNull;
    // A scripted entry makes the answer null whatever result it carries, since this function has
    // no code to return.
    if (self->m_control.script.Take("record.ServiceQuery", result, answerNull))
        return nullptr;
    // The entry lives inside this object, so the pointer is good only as long as the object is.
    return code == HC_SERVICE_CODE_RUNTIME ? &self->m_entry : nullptr;
}

}  // namespace HcPlatform
