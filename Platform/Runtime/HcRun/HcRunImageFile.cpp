#include "HcRunImageFile.h"

#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace HcRun
{
namespace
{
template <typename T>
T ReadAt(const uint8_t* data, uint64_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// offset + length lies within size, without the sum wrapping.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

std::string Number(uint64_t value) { return std::to_string(value); }

// The machine of this program's own image.
uint16_t OwnMachine()
{
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr header{};
    if (!self.read(reinterpret_cast<char*>(&header), sizeof header))
        return 0;
    return header.e_machine;
}
}  // namespace

bool CheckImageBytes(const uint8_t* data, size_t size, uint16_t machine, std::string& why)
{
    if (size < sizeof(Elf64_Ehdr) || std::memcmp(data, ELFMAG, SELFMAG) != 0)
    {
        why = size < SELFMAG || std::memcmp(data, ELFMAG, SELFMAG) == 0 ? "it ends inside its header"
                                                                        : "it is no shared object";
        return false;
    }
    const Elf64_Ehdr header = ReadAt<Elf64_Ehdr>(data, 0);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN || header.e_version != EV_CURRENT ||
        (machine != 0 && header.e_machine != machine))
    {
        why = "it is no shared object for this machine";
        return false;
    }
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !Within(header.e_phoff, static_cast<uint64_t>(header.e_phnum) * sizeof(Elf64_Phdr), size))
    {
        why = "its program headers lie outside the file";
        return false;
    }
    if (header.e_shnum != 0 && (header.e_shentsize != sizeof(Elf64_Shdr) ||
                                !Within(header.e_shoff, static_cast<uint64_t>(header.e_shnum) * sizeof(Elf64_Shdr), size)))
    {
        why = "its section headers lie outside the file (it is cut short)";
        return false;
    }
    bool loads = false;
    bool dynamic = false;
    for (uint16_t i = 0; i < header.e_phnum; ++i)
    {
        const Elf64_Phdr segment = ReadAt<Elf64_Phdr>(data, header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC)
            continue;
        if (segment.p_filesz > segment.p_memsz || !Within(segment.p_offset, segment.p_filesz, size))
        {
            why = "segment " + Number(i) + " (bytes " + Number(segment.p_offset) + " to " +
                  Number(segment.p_offset + segment.p_filesz) + ") lies outside the file of " + Number(size) +
                  " bytes (it is cut short)";
            return false;
        }
        loads = loads || segment.p_type == PT_LOAD;
        dynamic = dynamic || segment.p_type == PT_DYNAMIC;
    }
    if (!loads || !dynamic)
    {
        why = "it has nothing to load or no dynamic section";
        return false;
    }
    return true;
}

bool CheckImageFile(const std::string& path, std::string& error)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
    {
        error = "cannot load the image " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxImageFile)
    {
        error = "cannot load the image " + path + ": " +
                (S_ISREG(info.st_mode) ? "larger than any module image" : "not a file");
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    std::ifstream file(path, std::ios::binary);
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    {
        error = "cannot read the image " + path;
        return false;
    }
    std::string why;
    if (!CheckImageBytes(bytes.data(), bytes.size(), OwnMachine(), why))
    {
        error = "the image " + path + " is not a complete module image: " + why;
        return false;
    }
    return true;
}

}  // namespace HcRun
