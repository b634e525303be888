// Directories of the CE stand-in, in a real directory tree below a temporary root.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "HcCeControl.h"
#include "HcCeStandIn.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
struct State
{
    std::mutex lock;
    std::string root;  // made on first use
    std::vector<std::u16string> calls;
};

// Goes with the image that carries the stand-in.
State& S()
{
    static State state;
    return state;
}

// Caller holds the lock.
const std::string& Root()
{
    if (S().root.empty())
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/hc-ce-root-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            ReportFault("the CE stand-in cannot make its directory root");
        else
            S().root = pattern;
    }
    return S().root;
}

// Caller holds the lock. Every path lies below the root, with or without a leading separator.
std::string HostPath(const std::u16string& path)
{
    std::string text = Root() + "/";
    for (char c : Detail::Narrow(path))
        text += c == '\\' ? '/' : c;
    return text;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }
}  // namespace

std::vector<std::u16string> DirectoryCalls()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().calls;
}

bool DirectoryExists(const std::u16string& path)
{
    std::lock_guard<std::mutex> guard(S().lock);
    struct stat information;
    std::string host = HostPath(path);
    return stat(host.c_str(), &information) == 0 && S_ISDIR(information.st_mode);
}

namespace Detail
{
void ResetFiles()
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (!S().root.empty())
        nftw(S().root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    S().root.clear();
    S().calls.clear();
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*)
{
    if (path == nullptr)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(S().lock);
    S().calls.push_back(path);
    std::string host = HostPath(path);
    int result = mkdir(host.c_str(), 0700);
    int error = errno;
    guard.unlock();
    if (result == 0)
        return TRUE;
    SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS : error == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
}
