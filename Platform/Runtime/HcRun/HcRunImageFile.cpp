/*
 * Decides whether a file or a byte buffer holds a complete 64-bit little-endian ELF shared object,
 * without loading it. Both entry points wrap their source in a read(offset, length, out) callable
 * and pass it to one template, CheckImage, which goes from the magic to the ELF header, the bounds
 * of the two header tables and then the program headers one by one. The first check that fails
 * puts its reason in `why` and ends the walk. The contents of segments are not looked at, just
 * their place in the file.
 */
#include "HcRunImageFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace HcRun
{
namespace
{
// offset + length lies within size, without the sum wrapping.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

std::string Number(uint64_t value) { return std::to_string(value); }

// The machine of this program's own image.
uint16_t OwnMachine()
{
    // /proc/self/exe is the running program's own file, so its e_machine is the one a loadable
    // image must have. When it cannot be read the result is 0, and CheckImage then takes any
    // machine.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr header{};
    if (!self.read(reinterpret_cast<char*>(&header), sizeof header))
        return 0;
    return header.e_machine;
}

// The checks on an image of `size` bytes, of which read(offset, length, out) fetches the
// headers: only they are read, whatever the size of the image.
template <typename Read>
bool CheckImage(uint64_t size, Read read, uint16_t machine, std::string& why)
{
    unsigned char magic[SELFMAG] = {};
    if (size < sizeof(Elf64_Ehdr) || !read(0, SELFMAG, magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0)
    {
        // Tells a cut-off ELF file from something else. SELFMAG is 4, so a file of 3 bytes, or one
        // of 20 bytes that starts with the magic, ends inside its header, while 20 bytes of plain
        // text are no shared object.
        bool elf = size >= SELFMAG && read(0, SELFMAG, magic) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
        why = size < SELFMAG || elf ? "it ends inside its header" : "it is no shared object";
        return false;
    }
    Elf64_Ehdr header;
    if (!read(0, sizeof header, &header))
    {
        why = "its header cannot be read";
        return false;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN || header.e_version != EV_CURRENT ||
        (machine != 0 && header.e_machine != machine))
    {
        why = "it is no shared object for this machine";
        return false;
    }
    // The entry size must equal the struct, because the loop below steps through the table by
    // sizeof(Elf64_Phdr). e_phnum has 16 bits, so the widened product cannot overflow.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !Within(header.e_phoff, static_cast<uint64_t>(header.e_phnum) * sizeof(Elf64_Phdr), size))
    {
        why = "its program headers lie outside the file";
        return false;
    }
    // An image can be loaded without section headers, so a count of 0 passes. Linkers usually put
    // this table near the end of the file, which makes it a good sign of a cut-off tail even when
    // the segments are whole.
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
        Elf64_Phdr segment;
        if (!read(header.e_phoff + i * sizeof(Elf64_Phdr), sizeof segment, &segment))
        {
            why = "its program headers cannot be read";
            return false;
        }
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC)
            continue;
        // A segment may take more memory than file bytes, as .bss does, but not less. With
        // p_offset 4096 and p_filesz 1000 the file needs at least 5096 bytes.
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
}  // namespace

bool CheckImageBytes(const uint8_t* data, size_t size, uint16_t machine, std::string& why)
{
    auto read = [&](uint64_t offset, uint64_t length, void* out) {
        if (!Within(offset, length, size))
            return false;
        std::memcpy(out, data + offset, static_cast<size_t>(length));
        return true;
    };
    return CheckImage(size, read, machine, why);
}

bool CheckImageFile(const std::string& path, std::string& error)
{
    // Without waiting for a writer, should the path be a pipe.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
    {
        // The text is built before close, which may change errno.
        error = "cannot load the image " + path + ": " + std::strerror(errno);
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    auto read = [&](uint64_t offset, uint64_t length, void* out) {
        // pread takes the offset with the call, so the order of reads does not matter. A short
        // read counts as a failure, for instance when the file shrinks after fstat.
        return ::pread(descriptor, out, static_cast<size_t>(length), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(length);
    };
    std::string why;
    // The file type is tested first, so CheckImage does not read from a pipe, a device or a
    // directory. `why` stays empty then, and the message below takes the case of its own.
    bool sound = S_ISREG(info.st_mode) && CheckImage(static_cast<uint64_t>(info.st_size), read, OwnMachine(), why);
    ::close(descriptor);
    if (!S_ISREG(info.st_mode))
        error = "cannot load the image " + path + ": not a file";
    else if (!sound)
        error = "the image " + path + " is not a complete module image: " + why;
    return sound;
}

}  // namespace HcRun
